#pragma once

#include <cstddef>

namespace engine {

// What the allocator has: bytes handed out and not yet freed, and bytes it holds
// from the system (those handed out, and freed ones it has kept), over all of the
// program's heaps and its large blocks. With the program's own allocator, what it
// holds is counted in the pages of it that are resident.
struct HeapUse {
    std::size_t inUse = 0;
    std::size_t held = 0;
};
HeapUse heapUse();

} // namespace engine
