// The working-memory pool laid over the caller's buffer, its reciprocal tables, and the
// subsystem's small integer routines.
#pragma once

#include <cstdint>

extern "C" {

// Last-in, first-out pool. The header (usable size, block count, one offset per block)
// grows upward from the buffer's start; blocks are carved downward from the usable end.
struct StackPool {
    int32_t usableSize;
    int32_t blockCount;
    int32_t offsets[1];  // blockCount entries follow in the buffer
};

// The pool's first block: four reciprocal tables of 256, 256, 256 and 1,024 entries.
enum {
    RDE_RECIP_Q22 = 0,     // 4194304 / (i + 1)
    RDE_RECIP_255Q15 = 256,  // 8355840 / (i + 1)
    RDE_RECIP_Q12 = 512,   // 4096 / i, entry 0 = 0
    RDE_RECIP_Q15 = 768,   // 32768 / i, entry 0 = 0
    RDE_RECIP_ENTRIES = 1792
};
struct RecipTables {
    int32_t q22[256];
    int32_t red255[256];
    int32_t q12[256];
    int32_t q15[1024];
};
static_assert(sizeof(RecipTables) == 7168, "the reciprocal tables are 7,168 bytes");

int32_t RDE_PoolInit(StackPool* pool, uint32_t size);
void* RDE_PoolPush(StackPool* pool, uint32_t length);
void RDE_PoolPop(StackPool* pool, const void* block);
void* RDE_PoolFirstBlock(StackPool* pool);
int32_t RDE_PoolFreeBytes(const StackPool* pool);
void RDE_PoolClear(StackPool* pool);
void RDE_BuildRecipTables(StackPool* pool);

uint32_t* RDE_Sub64(uint32_t out[2], uint32_t aLow, int32_t aHigh, uint32_t bLow, int32_t bHigh);
uint32_t* RDE_Mul64(uint32_t out[2], uint32_t a, uint32_t b);
uint32_t RDE_Div64By32(uint32_t low, uint32_t high, uint32_t divisor);
uint32_t RDE_Isqrt64(uint32_t low, uint32_t high);
int32_t RDE_Isqrt32(uint32_t value);
int32_t RDE_Isqrt(int32_t value);
int32_t RDE_PairCount(int32_t n);
int32_t RDE_FloorLog2(uint32_t n);

}  // extern "C"

namespace rde {

inline const RecipTables* recip(StackPool* pool) {
    return static_cast<const RecipTables*>(RDE_PoolFirstBlock(pool));
}

// Blocks start on 4-byte boundaries. A record holding pointers needs 8 on a 64-bit host:
// pushRecord takes 4 bytes more there and returns the aligned start inside the block, and
// popRecord gives such a block back from either start.
inline void* pushRecord(StackPool* pool, uint32_t length) {
    if (alignof(void*) <= 4) return RDE_PoolPush(pool, length);
    if (length > 0xFFFFFFF0u) return nullptr;
    auto* raw = static_cast<uint8_t*>(RDE_PoolPush(pool, length + 4));
    if (raw == nullptr) return nullptr;
    return raw + (reinterpret_cast<uintptr_t>(raw) & 4u);
}
inline void popRecord(StackPool* pool, const void* record) {
    if (record == nullptr) return;
    const int32_t before = pool->blockCount;
    RDE_PoolPop(pool, record);
    // The block started 4 bytes below the aligned record: an earlier block always lies
    // above the top one, so this cannot give back anything else.
    if (alignof(void*) > 4 && pool->blockCount == before) RDE_PoolPop(pool, static_cast<const uint8_t*>(record) - 4);
}

// A pool block that is given back when the scope ends; blocks must nest.
class PoolBlock {
public:
    PoolBlock(StackPool* pool, uint32_t length) : pool_(pool), block_(RDE_PoolPush(pool, length)) {}
    ~PoolBlock() {
        if (block_ != nullptr) RDE_PoolPop(pool_, block_);
    }
    PoolBlock(const PoolBlock&) = delete;
    PoolBlock& operator=(const PoolBlock&) = delete;
    template <typename T>
    T* as() const {
        return static_cast<T*>(block_);
    }
    explicit operator bool() const { return block_ != nullptr; }

private:
    StackPool* pool_;
    void* block_;
};

}  // namespace rde
