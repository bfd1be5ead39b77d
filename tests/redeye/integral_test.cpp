// Integral images of turned patches and radial energy profiles.
#include <gtest/gtest.h>

#include <vector>

#include "redeye/integral.h"

namespace {

// Hand-computed sums pin down two routines that write through a caller's buffer. The first case
// table turns a small source by code and compares running sums; the second accumulates squared
// pixel values outward from the centre. Buffers start at -1, so an entry left unwritten shows up.
TEST(RedEyeIntegral, TurnsAndUnknownCodes) {
    const uint8_t one[1] = {7};
    for (const int32_t code : {0, 2, 4, -2}) {
        int32_t out = 0;
        EXPECT_EQ(RDE_IntegralImageRotated(one, 1, 1, &out, code), 1);
        EXPECT_EQ(out, 7) << code;
    }
    // 3 x 2 source: 1 2 3 / 4 5 6.
    const uint8_t s[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        int32_t code;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {0, {1, 3, 6, 5, 12, 21}},
        {4, {6, 11, 15, 9, 16, 21}},  // turned: 6 5 4 / 3 2 1
        {2, {3, 9, 5, 16, 6, 21}},    // turned 2 x 3: 3 6 / 2 5 / 1 4
        {-2, {4, 5, 9, 12, 15, 21}},  // turned 2 x 3: 4 1 / 5 2 / 6 3
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out(6, -1);
        RDE_IntegralImageRotated(s, 3, 2, out.data(), c.code);
        EXPECT_EQ(out, c.expected) << c.code;
    }
    // Code 1 also returns 1, so the return value cannot reveal that nothing was written; only the
    // -1 fill does.
    std::vector<int32_t> untouched(6, -1);
    EXPECT_EQ(RDE_IntegralImageRotated(s, 3, 2, untouched.data(), 1), 1);
    EXPECT_EQ(untouched, std::vector<int32_t>(6, -1));
}

TEST(RedEyeIntegral, RadialProfiles) {
    std::vector<int32_t> bins(256, -1);
    const uint8_t four[4] = {1, 2, 3, 4};
    RDE_RadialEnergyProfile(four, 2, 2, bins.data());
    EXPECT_EQ(bins[0], 0);
    // Bins are cumulative: 1 + 4 + 9 + 16 = 30 is reached here and carried through to bin 255.
    EXPECT_EQ(bins[1], 30);
    EXPECT_EQ(bins[255], 30);
    std::vector<uint8_t> patch(36, 0);
    patch[2 * 6 + 3] = 9;  // next to the centre (3, 3)
    patch[0] = 2;          // ring 3
    RDE_RadialEnergyProfile(patch.data(), 6, 6, bins.data());
    EXPECT_EQ(bins[1], 81);
    EXPECT_EQ(bins[2], 81);
    // The corner lies 3 columns and 3 rows from the centre and adds 2 x 2, giving 81 + 4.
    EXPECT_EQ(bins[3], 85);
    EXPECT_EQ(bins[200], 85);
}

}  // namespace
