/*
 * Keeps the doubling base apart from the randomly cut pause it returns, so a cut never slows the
 * doubling.
 */
#include "Backoff.h"

#include <algorithm>

namespace linkvane::cli {

std::chrono::milliseconds Backoff::next()
{
    const auto base = base_;
    base_ = std::min(base_ * 2, kLongest);
    ++attempt_;
    // Both ends are included: a base of 1000 ms gives a pause of 750 to 1000 ms.
    std::uniform_int_distribution<std::chrono::milliseconds::rep> cut(0, base.count() / 4);
    return base - std::chrono::milliseconds(cut(random_));
}

void Backoff::reset()
{
    base_ = kFirst;
    attempt_ = 0;
}

} // namespace linkvane::cli
