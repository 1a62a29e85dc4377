#include "service/DeviceListReader.h"

#include <string_view>

#include "common/WireText.h"

namespace linkvane::service {

namespace {

// The members an entry is read from, in the order they are read.
enum Member : std::size_t { kName, kSn, kId, kSupports, kConnected };
constexpr std::array<std::string_view, 5> kMemberNames = {"name", "sn", "id", "supports", "connected"};

// The longest name and serial number kept: longer ones are cut and end in "…".
constexpr std::size_t kNameCharacters = 256;
constexpr std::size_t kSerialCharacters = 64;

} // namespace

bool DeviceListReader::arrive(Arrival kind)
{
    switch (depth()) {
    case 0:
        sawArray_ = kind == Arrival::Array;
        return sawArray_;
    case 1:
        // An element: only an object is an entry (reading a member of anything else fails).
        if (!reading_)
            return true;
        inEntry_ = kind == Arrival::Object;
        if (!inEntry_)
            stopReading(memberNotFound(std::string(kMemberNames[kName])).what());
        return true;
    case 2:
        next_.reset();
        return true;
    default:
        return true;
    }
}

bool DeviceListReader::start_object(std::size_t)
{
    // A used member that is an object counts as its kind, for the error of reading it.
    if (wanted())
        keep(json::object());
    return arrive(Arrival::Object) && enter();
}

bool DeviceListReader::start_array(std::size_t)
{
    if (wanted())
        keep(json::array());
    return arrive(Arrival::Array) && enter();
}

bool DeviceListReader::string(json::string_t& value)
{
    // Only a used member's text is kept, a name or a serial number only as far as it is
    // shown; the parser's buffer is left to it for the next text.
    if (wanted() && (*next_ == kName || *next_ == kSn))
        keep(boundedText(value, *next_ == kName ? kNameCharacters : kSerialCharacters));
    else if (wanted())
        keep(std::move(value));
    return arrive(Arrival::Scalar);
}

bool DeviceListReader::key(json::string_t& name)
{
    next_.reset();
    if (depth() != 2 || !inEntry_)
        return true;
    for (std::size_t i = 0; i < kMembers; ++i)
        if (name == kMemberNames[i] && !members_[i]) // of repeated members, the first counts
            next_ = i;
    return true;
}

bool DeviceListReader::end_object()
{
    leave();
    if (depth() == 1 && inEntry_) {
        inEntry_ = false;
        finishEntry();
    }
    return true;
}

bool DeviceListReader::end_array()
{
    leave();
    return true;
}

void DeviceListReader::finishEntry()
{
    const auto member = [this](std::size_t which) -> json& {
        if (!members_[which])
            throw memberNotFound(std::string(kMemberNames[which]));
        return *members_[which];
    };
    // A text member's string is taken over, not copied.
    const auto text = [&member](std::size_t which) {
        json& found = member(which);
        return found.is_string() ? std::move(found.get_ref<std::string&>()) : jsonString(found);
    };
    try {
        DeviceEntry entry;
        entry.name = text(kName);
        entry.sn = text(kSn);
        entry.id = jsonInt(member(kId));
        entry.supports = jsonInt(member(kSupports));
        entry.connected = jsonInt(member(kConnected));
        answer_.entries.push_back(std::move(entry));
    } catch (const JsonReadError& error) {
        stopReading(error.what());
    }
    members_ = {};
}

void DeviceListReader::stopReading(const std::string& why)
{
    reading_ = false;
    answer_.error = why;
}

} // namespace linkvane::service
