// The working-memory pool, its reciprocal tables and the integer routines.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "redeye/pool.h"

namespace {

// Exercises the pool and the integer routines against hand-computed results. Buffer supplies
// zeroed, word-aligned storage that each test lays out with RDE_PoolInit before pushing or
// popping. Blocks grow downwards from the tables at the top while the header's offsets grow
// upwards, and the tests pin both ends of that layout.
struct Buffer {
    std::vector<uint32_t> words;
    // The spare word matters when a test passes a larger size than it asked for: 409,600 bytes
    // give 102,401 words, or 409,604 bytes, so a later init with 409,603 stays inside.
    explicit Buffer(size_t bytes) : words((bytes + 3) / 4 + 1, 0) {}
    StackPool* pool() { return reinterpret_cast<StackPool*>(words.data()); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
};

TEST(RedEyePool, InitLaysTheTablesOrRefuses) {
    Buffer b(409600);
    EXPECT_EQ(RDE_PoolInit(b.pool(), 7), -1);
    // Too small for the tables: refused without a layout.
    EXPECT_EQ(RDE_PoolInit(b.pool(), 7000), -1);
    ASSERT_EQ(RDE_PoolInit(b.pool(), 409600), 0);
    EXPECT_EQ(b.pool()->usableSize, 409600);
    EXPECT_EQ(b.pool()->blockCount, 1);
    EXPECT_EQ(RDE_PoolFirstBlock(b.pool()), b.bytes() + 409600 - 7168);
    RDE_PoolClear(b.pool());
    EXPECT_EQ(RDE_PoolFirstBlock(b.pool()), nullptr);
    // A buffer ending at 4k + 3 loses its last three bytes.
    ASSERT_EQ(RDE_PoolInit(b.pool(), 409603), 0);
    EXPECT_EQ(b.pool()->usableSize, 409600);
}

TEST(RedEyePool, ReciprocalTableEntries) {
    Buffer b(16384);
    ASSERT_EQ(RDE_PoolInit(b.pool(), 16384), 0);
    const auto* t = static_cast<const int32_t*>(RDE_PoolFirstBlock(b.pool()));
    struct Entry {
        int index;
        int32_t value;
    };
    // The expected values fit four runs with truncated division: 4194304 / (i + 1) from 0, 8355840
    // / (i + 1) from 256, 4096 / i from 512 and 32768 / i from 768, where i counts from the start
    // of the run and i = 0 holds 0 in the last two. Entry 793 is i = 25: 32768 / 25 = 1310.
    for (const Entry e : {Entry{0, 4194304}, Entry{255, 16384}, Entry{256, 8355840}, Entry{511, 32640},
                          Entry{512, 0}, Entry{513, 4096}, Entry{767, 16}, Entry{768, 0}, Entry{793, 1310},
                          Entry{1791, 32}}) {
        EXPECT_EQ(t[e.index], e.value) << e.index;
    }
}

TEST(RedEyePool, PushesPopsAndFreeBytes) {
    Buffer b(8192);
    ASSERT_EQ(RDE_PoolInit(b.pool(), 8192), 0);
    // The fourth header word is the offset the next push will need, counted in advance: 8192 -
    // 7168 - 16 leaves 1,008.
    StackPool* p = b.pool();
    // Header: two words and one offset per block; the tables take 7,168 bytes.
    EXPECT_EQ(RDE_PoolFreeBytes(p), 8192 - 7168 - 4 * 4);
    uint8_t* one = static_cast<uint8_t*>(RDE_PoolPush(p, 1));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one, b.bytes() + 8192 - 7168 - 4);
    uint8_t* empty = static_cast<uint8_t*>(RDE_PoolPush(p, 0));
    // A zero-length block shares its neighbour's address yet counts as a block, so popping that
    // address must remove just the top one.
    EXPECT_EQ(empty, one);
    EXPECT_EQ(p->blockCount, 3);
    RDE_PoolPop(p, empty);
    uint8_t* eight = static_cast<uint8_t*>(RDE_PoolPush(p, 5));
    EXPECT_EQ(eight, one - 8);
    // Out of order: nothing; in order: both.
    RDE_PoolPop(p, one);
    EXPECT_EQ(p->blockCount, 3);
    RDE_PoolPop(p, eight);
    RDE_PoolPop(p, one);
    EXPECT_EQ(p->blockCount, 1);
    RDE_PoolPop(p, one);  // not the table block: nothing
    EXPECT_EQ(p->blockCount, 1);
    // The whole free room fits, one byte more does not (and leaves the pool unchanged).
    const int32_t free = RDE_PoolFreeBytes(p);
    EXPECT_EQ(RDE_PoolPush(p, static_cast<uint32_t>(free) + 1), nullptr);
    EXPECT_EQ(p->blockCount, 1);
    ASSERT_NE(RDE_PoolPush(p, static_cast<uint32_t>(free)), nullptr);
    // Pushing all 1,008 bytes uses the reserved offset word as well; the word for a further block
    // is then lacking, hence -4, and even a zero-length push fails.
    EXPECT_EQ(RDE_PoolFreeBytes(p), -4);
    EXPECT_EQ(RDE_PoolPush(p, 0), nullptr);
}

TEST(RedEyePool, HugeLengthsNeverWrapIntoAFit) {
    Buffer b(409600);
    ASSERT_EQ(RDE_PoolInit(b.pool(), 409600), 0);
    // Rounding 0xFFFFFFFD up to a multiple of four in 32 bits gives 0, which would pass for an
    // empty block; 0x80000000 would turn negative as a signed length.
    for (const uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFDu, 0x80000000u, 0xFFFFFFF0u}) {
        EXPECT_EQ(RDE_PoolPush(b.pool(), length), nullptr) << length;
    }
    EXPECT_EQ(b.pool()->blockCount, 1);
}

TEST(RedEyeMaths, RootsLogsAndPairs) {
    struct Root {
        uint32_t v;
        int32_t root;
    };
    for (const Root r : {Root{0, 0}, Root{1, 1}, Root{3, 1}, Root{4, 2}, Root{99, 9}, Root{0x40000000u, 32768},
                         Root{0xFFFFFFFFu, 65535}, Root{4294836225u, 65535}}) {
        EXPECT_EQ(RDE_Isqrt32(r.v), r.root) << r.v;
    }
    EXPECT_EQ(RDE_Isqrt(-1), 65535);
    EXPECT_EQ(RDE_Isqrt64(0, 0), 0u);
    EXPECT_EQ(RDE_Isqrt64(0, 256), 1u << 20);  // 2^40
    EXPECT_EQ(RDE_Isqrt64(12345, 0), 111u);
    // (2^16 + 1)^2 - 1: the iteration settles one above the floor.
    const uint64_t v = (65537ull * 65537ull) - 1;
    EXPECT_EQ(RDE_Isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)), 65537u);
    EXPECT_EQ(RDE_FloorLog2(0), 0);
    EXPECT_EQ(RDE_FloorLog2(1), 0);
    EXPECT_EQ(RDE_FloorLog2(2), 1);
    EXPECT_EQ(RDE_FloorLog2(1023), 9);
    EXPECT_EQ(RDE_FloorLog2(0x80000000u), 31);
    EXPECT_EQ(RDE_PairCount(1), 0);
    EXPECT_EQ(RDE_PairCount(4), 6);
    // The formula n(n - 1) / 2 would give 6 for -3, so negative counts need their own answer.
    EXPECT_EQ(RDE_PairCount(-3), 0);
    uint32_t out[2];
    RDE_Mul64(out, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0xFFFFFFFEu);
    // Words go low first: 2^32 - 1 must borrow from the high word, leaving 0xFFFFFFFF and 0.
    RDE_Sub64(out, 0, 1, 1, 0);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(RDE_Div64By32(0, 1, 3), 1431655765u);
    EXPECT_EQ(RDE_Div64By32(100, 0, 7), 14u);
}

}  // namespace
