#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "service/AnswerSax.h"
#include "service/DeviceListAnswer.h"

namespace linkvane::service {

// Reads a list answer from its parse events straight into device entries, without a
// value tree: each event costs constant work, and what is kept is the entries. Levels:
// the list (1), its entries (2), their members (3). A member that is an object or an
// array counts only as its kind; what it holds, and every member not used, is passed
// over unread, down to kMaxAnswerDepth; an answer nesting deeper is no device list.
class DeviceListReader : public AnswerSax {
public:
    explicit DeviceListReader(DeviceListAnswer& answer) : answer_(answer) {}

    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(json::number_unsigned_t value) { return scalar(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return scalar(value); }
    bool string(json::string_t& value);
    bool start_object(std::size_t);
    bool key(json::string_t& name);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();

    // Whether the answer's one value opened as an array.
    bool sawArray() const { return sawArray_; }

private:
    static constexpr std::size_t kMembers = 5;

    enum class Arrival { Scalar, Object, Array };

    // A value at the current level, a scalar or a container that opens: false ends the
    // reading (an answer that is no list).
    bool arrive(Arrival kind);
    // Whether the value arriving is a used member of an entry, and keeping it.
    bool wanted() const { return depth() == 2 && inEntry_ && next_; }
    void keep(json value) { members_[*next_] = std::move(value); }
    template <class Value> bool scalar(Value&& value)
    {
        if (wanted())
            keep(json(std::forward<Value>(value)));
        return arrive(Arrival::Scalar);
    }
    void finishEntry();
    void stopReading(const std::string& why);

    DeviceListAnswer& answer_;
    bool sawArray_ = false;
    bool reading_ = true;                               // no element has failed yet
    bool inEntry_ = false;                              // the object open at level 2 is an entry being read
    std::optional<std::size_t> next_;                   // the used member whose value comes next
    std::array<std::optional<json>, kMembers> members_; // the entry's, in reading order
};

} // namespace linkvane::service
