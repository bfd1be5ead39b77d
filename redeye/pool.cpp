// The working-memory pool and the integer routines of red-eye removal.
#include "redeye/pool.h"

#include <cstddef>

namespace {

uint8_t* base(const StackPool* pool) { return reinterpret_cast<uint8_t*>(const_cast<StackPool*>(pool)); }

// Offset of the lowest block taken, or the usable end when none is.
int64_t poolEnd(const StackPool* pool) {
    // Blocks are carved downward, so the newest offset is also the lowest and marks where the free
    // gap ends.
    return pool->blockCount > 0 ? pool->offsets[pool->blockCount - 1] : pool->usableSize;
}

}  // namespace

extern "C" int32_t RDE_PoolInit(StackPool* pool, uint32_t size) {
    if (pool == nullptr || size < 8) return -1;
    // The end address is trimmed to a multiple of 4. Since RDE_PoolPush also rounds lengths to 4,
    // each block then starts on a 4-byte boundary.
    const uint32_t misalign = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(pool) + size) & 3u);
    // Room for the header, one offset and the reciprocal tables, or nothing is laid out.
    const uint64_t usable = size - misalign;
    // The least usable size is 12 + 7168 = 7180 bytes. The upper bound keeps offsets within
    // int32_t.
    if (usable > 0x7FFFFFFFu || usable < 12u + sizeof(RecipTables)) return -1;
    pool->usableSize = static_cast<int32_t>(usable);
    pool->blockCount = 0;
    RDE_BuildRecipTables(pool);
    return pool->blockCount == 1 ? 0 : -1;
}

extern "C" void* RDE_PoolPush(StackPool* pool, uint32_t length) {
    if (pool == nullptr) return nullptr;
    const int64_t c = pool->blockCount;
    const int64_t end = poolEnd(pool);
    // Rounded up in 64 bits, 5 becomes 8 and a length near 2^32 cannot wrap to a small number.
    const int64_t need = (static_cast<int64_t>(length) + 3) & ~static_cast<int64_t>(3);
    // Free room below the lowest block, less the header after the push (one more offset).
    const int64_t free = end - 4 * (c + 3);
    // The sign test matters for a zero length, whose need of 0 must not hide a header that no
    // longer fits.
    if (free < 0 || need > free) return nullptr;
    const int64_t start = end - need;
    pool->offsets[c] = static_cast<int32_t>(start);
    pool->blockCount = static_cast<int32_t>(c + 1);
    return base(pool) + start;
}

extern "C" void RDE_PoolPop(StackPool* pool, const void* block) {
    if (pool == nullptr || pool->blockCount == 0) return;
    // A block that is not the newest is ignored, so blocks must be popped in reverse order.
    // rde::popRecord relies on this no-op when it tries two addresses.
    if (block == base(pool) + pool->offsets[pool->blockCount - 1]) --pool->blockCount;
}

extern "C" void* RDE_PoolFirstBlock(StackPool* pool) {
    if (pool == nullptr || pool->blockCount == 0) return nullptr;
    return base(pool) + pool->offsets[0];
}

// The next block's header entry is already deducted, so the result is the largest length
// RDE_PoolPush would accept now; a negative result means nothing fits. The pool must not be null.
extern "C" int32_t RDE_PoolFreeBytes(const StackPool* pool) {
    const int64_t free = poolEnd(pool) - 4 * (static_cast<int64_t>(pool->blockCount) + 3);
    return static_cast<int32_t>(free & ~static_cast<int64_t>(3));
}

extern "C" void RDE_PoolClear(StackPool* pool) {
    // This drops the reciprocal tables too. RDE_BuildRecipTables must make the next push, since
    // rde::recip takes whatever block is first.
    if (pool != nullptr) pool->blockCount = 0;
}

extern "C" void RDE_BuildRecipTables(StackPool* pool) {
    auto* t = static_cast<RecipTables*>(RDE_PoolPush(pool, sizeof(RecipTables)));
    if (t == nullptr) return;
    for (int32_t i = 0; i < 256; ++i) {
        // Entries are truncated, so a scaled product can fall just short of the true quotient: 3 *
        // q22[2] is 4194303, which shifted right by 22 gives 0, not 1.
        t->q22[i] = 4194304 / (i + 1);
        t->red255[i] = 8355840 / (i + 1);
        t->q12[i] = i == 0 ? 0 : 4096 / i;
    }
    for (int32_t i = 0; i < 1024; ++i) t->q15[i] = i == 0 ? 0 : 32768 / i;
}

extern "C" uint32_t* RDE_Sub64(uint32_t out[2], uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh) {
    // The low word comes first. {0, 1} minus {1, 0} borrows and leaves {0xFFFFFFFF, 0}; the high
    // words are subtracted unsigned so that overflow wraps.
    const uint32_t borrow = aLow < bLow ? 1u : 0u;
    out[0] = aLow - bLow;
    out[1] = static_cast<uint32_t>(aHigh) - static_cast<uint32_t>(bHigh) - borrow;
    return out;
}

extern "C" uint32_t* RDE_Mul64(uint32_t out[2], uint32_t a, uint32_t b) {
    const uint64_t p = static_cast<uint64_t>(a) * b;
    out[0] = static_cast<uint32_t>(p);
    out[1] = static_cast<uint32_t>(p >> 32);
    return out;
}

// Binary long division: high holds the running remainder while quotient bits enter low from the
// right. The quotient fits 32 bits when high starts below the divisor.
extern "C" uint32_t RDE_Div64By32(uint32_t low, uint32_t high, uint32_t divisor) {
    for (int round = 0; round < 32; ++round) {
        // The bit shifted out of high is the remainder's 33rd bit. When it is set the remainder
        // exceeds the divisor, and the wrapping subtraction still gives the right result.
        const uint32_t out = high >> 31;
        high = (high << 1) | (low >> 31);
        low <<= 1;
        if (out != 0 || high >= divisor) {
            high -= divisor;
            low += 1;
        }
    }
    return low;
}

extern "C" int32_t RDE_Isqrt32(uint32_t value) {
    uint32_t root = 0;
    if (value >= 0x40000000u) {
        value -= 0x40000000u;
        root = 0x40000000u;
    }
    // Finds one root bit per step, rounding down. For 10, m = 4 leaves 6 with root 4, then m = 1
    // leaves 1 with root 3.
    for (uint32_t m = 0x10000000u; m != 0; m >>= 2) {
        const uint32_t t = root + m;
        root >>= 1;
        if (t <= value) {
            value -= t;
            root |= m;
        }
    }
    return static_cast<int32_t>(root);
}

extern "C" uint32_t RDE_Isqrt64(uint32_t low, uint32_t high) {
    if (low == 0 && high == 0) return 0;
    if (high == 0) return static_cast<uint32_t>(RDE_Isqrt32(low));
    int digits = 0;
    for (uint32_t h = high; h != 0; h >>= 2) ++digits;
    // With d base-4 digits in high, the root is below 2^(16 + d), so this start is not under it:
    // high = 1 starts at 0x1FFFF.
    uint32_t x = 0xFFFFFFFFu >> (16 - digits);
    uint32_t p = x;
    for (int round = 0; round < 15; ++round) {
        p = x;
        const uint32_t q = RDE_Div64By32(low, high, p);
        // Averages p and q without a 33-bit sum; 5 and 7 give 2 + 3 + 1 = 6.
        x = (p >> 1) + (q >> 1) + ((p & q & 1u) != 0 ? 1u : 0u);
        if (x == p) break;
    }
    return p;
}

extern "C" int32_t RDE_Isqrt(int32_t value) { return RDE_Isqrt32(static_cast<uint32_t>(value)); }

extern "C" int32_t RDE_PairCount(int32_t n) {
    // The product is formed in 64 bits; the result fits int32_t up to n = 65536.
    return n > 1 ? static_cast<int32_t>(static_cast<int64_t>(n) * (n - 1) / 2) : 0;
}

extern "C" int32_t RDE_FloorLog2(uint32_t n) {
    // 0 and 1 both give 0, and 9 gives 3.
    int32_t k = 0;
    while (n > 1) {
        n >>= 1;
        ++k;
    }
    return k;
}
