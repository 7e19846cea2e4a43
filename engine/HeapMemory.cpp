#include "engine/HeapMemory.h"

#include <malloc.h>

#include <cstdint>

// The program's own allocator, where it is linked in, answers through its control
// call; without it (tests, sanitizer builds) the C library's figures are read.
extern "C" int mallctl(const char* name, void* old, std::size_t* oldLength, void* value, std::size_t length)
    __attribute__((weak));

namespace engine {

HeapUse heapUse()
{
    if (mallctl) {
        std::uint64_t epoch = 1; // its statistics are a snapshot taken when the epoch moves
        std::size_t length = sizeof epoch;
        mallctl("epoch", &epoch, &length, &epoch, length);
        std::size_t allocated = 0;
        std::size_t resident = 0;
        length = sizeof allocated;
        if (mallctl("stats.allocated", &allocated, &length, nullptr, 0) == 0
            && mallctl("stats.resident", &resident, &length, nullptr, 0) == 0)
            return {allocated, resident};
    }
    const struct mallinfo2 info = ::mallinfo2();
    return {info.uordblks + info.hblkhd, info.arena + info.hblkhd};
}

} // namespace engine
