#include "WipedString.h"

#include <openssl/crypto.h>

namespace linkvane::cli {

WipedString::WipedString(WipedString&& other) noexcept : text_(std::move(other.text_))
{
    // A short string is copied, not moved: the other one still holds its bytes.
    other.wipe();
}

WipedString& WipedString::operator=(WipedString&& other) noexcept
{
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void WipedString::wipe() noexcept
{
    // Grown to its capacity first (which does not reallocate), so that bytes beyond its
    // current end, left there by an earlier, longer content, are wiped too.
    text_.resize(text_.capacity());
    OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
}

} // namespace linkvane::cli
