#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "service/DeviceIndex.h"

namespace linkvane::service {
namespace {

using List = DeviceIndex::List;

// What findDevice has always answered: the last record with that id, by a walk of the list.
TQVLDevice* walk(const List& list, std::int32_t devid)
{
    TQVLDevice* found = nullptr;
    for (const auto& device : list)
        if (device->id == devid)
            found = device.get();
    return found;
}

void append(List& list, std::int32_t id)
{
    list.push_back(std::make_unique<TQVLDevice>());
    list.back()->id = id;
}

void eraseId(List& list, std::int32_t id)
{
    std::erase_if(list, [id](const auto& device) { return device->id == id; });
}

// Every change a list of records goes through, in place or not, each followed by a look-up
// of every id that was ever in it (and one that never was) against the walk.
TEST(DeviceIndex, AnswersAsAWalkOfTheListAfterEveryChange)
{
    const struct {
        const char* what;
        std::function<void(List&)> change;
    } steps[] = {
        {"first records",
         [](List& l) {
             for (int id : {1, 2, 3, 4})
                 append(l, id);
         }},
        {"one appended", [](List& l) { append(l, 5); }},
        {"the last erased in place", [](List& l) { eraseId(l, 5); }},
        {"the first erased, one appended: same size",
         [](List& l) {
             eraseId(l, 1);
             append(l, 6);
         }},
        {"the last erased, one appended: same size",
         [](List& l) {
             eraseId(l, 6);
             append(l, 7);
         }},
        {"a middle one erased, two appended",
         [](List& l) {
             eraseId(l, 3);
             append(l, 8);
             append(l, 9);
         }},
        {"rebuilt without one, as a merge's removal does",
         [](List& l) {
             List kept;
             for (auto& device : l)
                 if (device->id != 8)
                     kept.push_back(std::move(device));
             l = std::move(kept);
         }},
        {"a second record of an id: the later one wins", [](List& l) { append(l, 4); }},
        {"many appended, the storage moved",
         [](List& l) {
             for (int id = 100; id < 1100; ++id)
                 append(l, id);
         }},
        {"emptied", [](List& l) { l.clear(); }},
        {"filled again",
         [](List& l) {
             append(l, 2);
             append(l, 1);
         }},
    };
    List list;
    DeviceIndex index;
    for (const auto& step : steps) {
        step.change(list);
        for (std::int32_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 555, 1099, 5000})
            EXPECT_EQ(index.find(list, id), walk(list, id)) << step.what << ", id " << id;
    }
}

} // namespace
} // namespace linkvane::service
