/*
 * Pins the exact results of the small arithmetic helpers and record makers, mostly at negative
 * inputs, at multiples of the alignment and with arguments wider than a byte.
 */
#include <gtest/gtest.h>

#include "vision/vision.h"

namespace {

TEST(StaticHelpers, RoundAddsHalfAndTruncatesTowardZero) {
    // Adding 0.5 and then cutting the fraction moves negatives upwards: -1.4 becomes -0.9 and
    // gives 0, -2.5 becomes -2.0 and gives -2.
    struct Case {
        double x;
        int32_t want;
    } cases[] = {{-0.5, 0}, {-1.4, 0}, {-1.5, -1}, {-2.4, -1}, {-2.5, -2}, {0.5, 1}, {2.5, 3}, {1.49, 1}, {0.0, 0}};
    for (const auto& c : cases) EXPECT_EQ(VIS_Round(c.x), c.want) << c.x;
}

TEST(StaticHelpers, TruncAndAlignUp) {
    EXPECT_EQ(VIS_Trunc(-1.9), -1);
    EXPECT_EQ(VIS_Trunc(1.9), 1);
    // An exact multiple stays as it is, and -1 rounds up to 0.
    struct Case {
        int32_t a, b, want;
    } cases[] = {{0, 8, 0}, {8064, 8, 8064}, {8065, 8, 8072}, {1, 32, 32}, {33, 32, 64}, {-1, 8, 0}};
    for (const auto& c : cases) EXPECT_EQ(VIS_AlignUp(c.a, c.b), c.want) << c.a << "," << c.b;
}

TEST(StaticHelpers, PackBytesKeepsOnlyLowBytes) {
    // The first argument lands in the lowest byte, cut from 0x1FF to 0xFF.
    EXPECT_EQ(VIS_PackBytes4(0x1FF, 2, 3, 4), 0x040302FFu);
    EXPECT_EQ(VIS_PackBytes4(-1, 0, 0, 0x180), 0x800000FFu);
}

TEST(StaticHelpers, RecordMakersFillTheirShapes) {
    VisHitRecord h = VIS_MakeHitRecord(1, 2, 3, 4);
    EXPECT_EQ(h.score, 0);
    // Each field gets its own decimal digit, so swapped fields change the sum.
    EXPECT_EQ(h.x + h.y * 10 + h.width * 100 + h.height * 1000, 4321);
    EXPECT_EQ(h.count, 0);
    VisEyeHit e = VIS_MakeEyeHit(5, 6, 7, 8, 9);
    EXPECT_EQ(e.zero, 0);
    EXPECT_EQ(e.n, 9);
    EXPECT_EQ(e.height, 8);
    VisCandidateRecord c = VIS_MakeCandidateRecord(1, 2, 3, 4);
    EXPECT_EQ(c.score, 0);
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.height, 4);
    VisRect r = VIS_MakeRect(1, 2, 3, 4);
    EXPECT_EQ(r.left + r.top + r.right + r.bottom, 10);
    ImageSize s = VIS_SetPair(640, 480);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
}

}  // namespace
