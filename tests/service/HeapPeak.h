#pragma once

#include <cstddef>

namespace linkvane::test {

// The heap this program holds through operator new (every standard container and
// string): the bytes held now, and the most held at once since the last resetHeapPeak.
// Linked into a test binary of its own, which replaces operator new and delete.
std::size_t heapInUse();
std::size_t heapPeak();
void resetHeapPeak();

} // namespace linkvane::test
