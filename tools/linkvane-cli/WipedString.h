#pragma once

#include <string>
#include <string_view>

namespace linkvane::cli {

// A string for a secret: its bytes, to the end of the storage they were ever in, are
// overwritten when it goes or is moved from, so that freed memory does not keep them.
// Storage it outgrows is not wiped: reserve what it may need before it is filled.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string_view text) : text_(text) {}
    WipedString(WipedString&& other) noexcept;
    WipedString& operator=(WipedString&& other) noexcept;
    ~WipedString() { wipe(); }

    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;

    const std::string& text() const { return text_; }
    // For filling it in place.
    std::string& text() { return text_; }

private:
    void wipe() noexcept;

    std::string text_;
};

} // namespace linkvane::cli
