// Integer roots, the variance factor, the weak-learner bins and the stage margin rule.
#include <gtest/gtest.h>

#include <cmath>

#include "cascade/arith.h"
#include "cascade/cascade.h"

namespace {

TEST(CascadeArithmetic, SqrtTableHoldsSixteenTimesTheRootRoundedDown) {
    for (int i = 0; i < 256; ++i) {
        const int32_t t = SqrtTable[i];
        EXPECT_LE(t * t, 256 * i) << i;
        EXPECT_GT((t + 1) * (t + 1), 256 * i) << i;
    }
}

TEST(CascadeArithmetic, IntSqrt32Cases) {
    struct Case { int32_t v, root; };
    const Case cases[] = {
        {-5, -1}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {255, 15}, {256, 16}, {288, 16}, {289, 16}, {323, 17},
        {1023, 31}, {1024, 32}, {65535, 255}, {65536, 256}, {1000000, 996}, {1073741824, 32768},
        {2147483647, 46080}, {INT32_MIN, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(CAS_IntSqrt32(c.v), c.root) << c.v;
}

TEST(CascadeArithmetic, IntSqrt32NeverExceedsTheRootAndIsExactUpTo288) {
    for (int64_t v = 0; v < (int64_t(1) << 31); v = v < 5000 ? v + 1 : v * 1.0007 + 1) {
        const int64_t r = CAS_IntSqrt32(static_cast<int32_t>(v));
        const int64_t exact = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
        EXPECT_LE(r, exact) << v;
        if (v <= 288) {
            EXPECT_EQ(r, exact) << v;
        }
        if (v >= 1) {
            EXPECT_GE(r, 1) << v;
        }
        EXPECT_GE(r * 17, exact * 16) << v;  // short by a seventeenth at most
    }
}

TEST(CascadeArithmetic, IntSqrt64IsTheExactFloorRoot) {
    struct Case { uint64_t v, root; };
    const Case cases[] = {
        {0, 0}, {1, 1}, {3, 1}, {4, 2}, {uint64_t(1) << 32, 65536}, {(uint64_t(1) << 40) - 1, 1048575},
        {uint64_t(1) << 40, 1048576}, {1706516100, 41310}, {(uint64_t(1) << 60) - 1, (uint64_t(1) << 30) - 1},
        {uint64_t(123456789) * 123456789, 123456789}, {uint64_t(123456789) * 123456789 - 1, 123456788},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CAS_IntSqrt64(static_cast<uint32_t>(c.v), static_cast<uint32_t>(c.v >> 32)), c.root) << c.v;
    }
}

TEST(CascadeArithmetic, VarianceFactors) {
    struct Case { int64_t v; int32_t factor; };
    const Case cases[] = {
        {1, 0x10000000},
        {323, 15790320},                     // one sample 1 in 324 zeros: root 17
        {1706516100, 268435456 / 40960},     // half 0, half 255: table root 40960
        {int64_t(1) << 31, 268435456 / 46340},  // from 2^31 on the exact root
        {int64_t(1) << 40, 256},
    };
    for (const auto& c : cases) EXPECT_EQ(cas::varianceFactor(c.v), c.factor) << c.v;
}

TEST(CascadeArithmetic, WeakLearnerBins) {
    struct Case { int32_t bias, gain, factor, resp, bin; };
    const Case cases[] = {
        {0, 1 << 21, 1 << 14, 3, 3},
        {0, 1 << 21, 1 << 14, -1, 0},      // f = -2^20: bin -1 read as 0
        {0, 1 << 21, 1 << 14, 60, 47},     // beyond the table: its last entry
        {0, 1 << 21, 0, 1000, 0},          // flat window: the bias alone
        {5 << 14, 1 << 21, 0, 1000, 5},
        {0, 1 << 20, 1 << 14, 1, 1},       // half a bin rounds up
        {0, (1 << 20) - 2, 1 << 14, 1, 0},
        {0, 1 << 21, 0x10000000, 16, 0},   // factor x resp wraps to 0
        {0, 1000, 0x10000000, 9, 0},       // wraps negative: clamped to 0
        {0, 0x40000000, 1 << 14, 2, 0},    // gain x u wraps to -2^31
        {0, 0x40000000, 1 << 14, 1, 47},   // gain x u = 2^30
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cas::weakBin(c.bias, c.gain, c.factor, c.resp), c.bin)
            << c.bias << " " << c.gain << " " << c.factor << " " << c.resp;
    }
}

}  // namespace
