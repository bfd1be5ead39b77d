// Pool blocks for records that hold pointers or 64-bit words: the pool aligns its blocks
// to 4 bytes, so a block that comes back off an 8-byte boundary is taken again 4 bytes
// longer, which moves its start down to the boundary. Given back with RDE_PoolPop as usual.
#pragma once

#include <cstdint>

#include "redeye/pool.h"

namespace rde {

inline void* pushAligned(StackPool* pool, uint32_t length) {
    void* block = RDE_PoolPush(pool, length);
    if (block != nullptr && (reinterpret_cast<uintptr_t>(block) & 7u) != 0) {
        RDE_PoolPop(pool, block);
        block = RDE_PoolPush(pool, length + 4);
    }
    return block;
}

}  // namespace rde
