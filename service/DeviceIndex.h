#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "service/QVLDevice.h"

namespace linkvane::service {

// Finds a device record by id in a list of records, in constant time on average, without
// being told when the list changes. It keeps the position of every id it has seen and
// takes in records appended since; any other change of the list (records taken out,
// the list rebuilt or moved) is noticed and the index made anew. Records keep their ids
// and their order, as the device list's do. Over a list merge that looks up and appends
// each of n records, the work is linear in n.
class DeviceIndex {
public:
    using List = std::vector<std::unique_ptr<TQVLDevice>>;

    // The last record of list with that id, or nullptr.
    TQVLDevice* find(const List& list, std::int32_t devid);

private:
    bool stillDescribes(const List& list) const;
    void rebuild(const List& list);
    void takeAppended(const List& list);

    std::unordered_map<std::int32_t, std::size_t> positions_;
    const std::unique_ptr<TQVLDevice>* data_ = nullptr;
    std::size_t count_ = 0;
    const TQVLDevice* last_ = nullptr;
    std::int32_t lastId_ = 0;
};

} // namespace linkvane::service
