#include "service/DeviceIndex.h"

namespace linkvane::service {

bool DeviceIndex::stillDescribes(const List& list) const
{
    // Records are only ever appended in place: the same storage, at least as many records,
    // and the last one indexed still where it was, with its id. Taking records out moves a
    // later one (or a new one) into that place; a rebuilt list has storage of its own.
    if (list.data() != data_ || list.size() < count_)
        return false;
    if (count_ == 0)
        return true;
    const TQVLDevice* last = list[count_ - 1].get();
    return last == last_ && last->id == lastId_;
}

void DeviceIndex::rebuild(const List& list)
{
    positions_.clear();
    count_ = 0;
    takeAppended(list);
}

void DeviceIndex::takeAppended(const List& list)
{
    for (std::size_t i = count_; i < list.size(); ++i)
        positions_[list[i]->id] = i; // a later record of the same id wins
    data_ = list.data();
    count_ = list.size();
    last_ = count_ ? list[count_ - 1].get() : nullptr;
    lastId_ = last_ ? last_->id : 0;
}

TQVLDevice* DeviceIndex::find(const List& list, std::int32_t devid)
{
    if (!stillDescribes(list))
        rebuild(list);
    else if (list.size() > count_)
        takeAppended(list);
    const auto found = positions_.find(devid);
    if (found == positions_.end())
        return nullptr;
    TQVLDevice* device = list[found->second].get();
    // A record's id changed in place: look again from scratch.
    if (device->id != devid) {
        rebuild(list);
        const auto again = positions_.find(devid);
        return again == positions_.end() ? nullptr : list[again->second].get();
    }
    return device;
}

} // namespace linkvane::service
