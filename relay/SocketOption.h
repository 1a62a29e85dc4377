#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>

namespace linkvane::relay {

// An integer socket option that Asio does not name, in the form its set_option takes.
template <int Level, int Name> class IntSocketOption {
public:
    explicit IntSocketOption(int value) : value_(value) {}
    template <class Protocol> int level(const Protocol&) const { return Level; }
    template <class Protocol> int name(const Protocol&) const { return Name; }
    template <class Protocol> const void* data(const Protocol&) const { return &value_; }
    template <class Protocol> std::size_t size(const Protocol&) const { return sizeof(value_); }

private:
    int value_;
};

} // namespace linkvane::relay
