#include "engine/HeapMemory.h"

#include <malloc.h>

namespace engine {

HeapUse heapUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return {info.uordblks + info.hblkhd, info.arena + info.hblkhd};
}

} // namespace engine
