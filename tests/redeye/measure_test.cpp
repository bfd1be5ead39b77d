// Measurement kernels of the partner and pairing searches, on generated pictures.
#include <gtest/gtest.h>

#include <vector>

#include "picture_fixture.h"
#include "redeye/sampling.h"

namespace {

using rde_test::Picture;
using rde_test::Yuv;

TEST(RedEyeMeasures, NeutralGreyCountsOnlyInTheSparseCount) {
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        Picture grey(format, 32, 32, [](int, int) { return Yuv{160, 127, 129}; });
        int32_t mean = 0;
        const FaceRect all{0, 0, 31, 31};
        EXPECT_GT(RDE_CountRedPixels(&grey.image, &all, 1, &mean), 0);
        // Identity rotation (sine 0, cosine 1024 at shift 10) about (10, 10), y negated.
        const FaceRect box{0, 0, 3, 3};
        const int32_t origin[2] = {10, -10};
        uint32_t samples = 7, red = 7;
        const auto count = format == RDE_FORMAT_UYVY ? RDE_CountRedInRotatedBoxPacked : RDE_CountRedInRotatedBoxSemiPlanar;
        EXPECT_EQ(count(&grey.image, 0, 1024, 10, &box, origin, &samples, &red), 1);
        EXPECT_EQ(samples, 16u);
        EXPECT_EQ(red, 0u);
        Picture red1(format, 32, 32, [](int, int) { return Yuv{100, 100, 200}; });
        EXPECT_EQ(count(&red1.image, 0, 1024, 10, &box, origin, &samples, &red), 1);
        EXPECT_EQ(red, 16u);
        // Points beyond the picture are skipped; a missing argument gives 0.
        const int32_t far[2] = {30, -10};
        EXPECT_EQ(count(&red1.image, 0, 1024, 10, &box, far, &samples, &red), 1);
        EXPECT_EQ(samples, 8u);
        EXPECT_EQ(count(&red1.image, 0, 1024, 10, nullptr, origin, &samples, &red), 0);
    }
}

TEST(RedEyeMeasures, SymmetryOfTranslatedBoxes) {
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        Picture pic(format, 64, 32, [](int x, int y) { return Yuv{(x % 16) * 10 + y, 128, 128}; });
        const FaceRect box{0, 0, 3, 3};
        const int32_t a[2] = {4, -4}, b[2] = {20, -4}, c[2] = {21, -4};
        int32_t samples = 0, sad = -1;
        const auto cost = format == RDE_FORMAT_UYVY ? RDE_SymmetryCostPacked : RDE_SymmetryCostSemiPlanar;
        EXPECT_EQ(cost(&pic.image, 0, 1024, 10, &box, a, b, &samples, &sad), 1);
        EXPECT_EQ(samples, 16);
        EXPECT_EQ(sad, 0);  // 16 columns apart: the same luma
        EXPECT_EQ(cost(&pic.image, 0, 1024, 10, &box, a, c, &samples, &sad), 1);
        EXPECT_EQ(sad, 16 * 10);
    }
}

TEST(RedEyeMeasures, StripAndTemplateDifferences) {
    // Strips 10 x 8 and 7 x 8: strip 2 is resampled at columns 0, 0, 1, 2, 2, 3, 4, 4, 5, 6.
    std::vector<uint8_t> s1(16 * 8, 0), s2(16 * 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 7; ++x) s2[y * 16 + x] = static_cast<uint8_t>(10 * x);
    EXPECT_EQ(RDE_StripSadSemiPlanar(s1.data(), s2.data(), 16, 10, 7, 8, 8), 8 * 10 * 27);
    // The packed strip compares the luma bytes of pixel pairs.
    std::vector<uint8_t> p1(32 * 8, 0), p2(32 * 8, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 7; ++x) p2[y * 32 + (x / 2) * 4 + (x % 2 ? 3 : 1)] = static_cast<uint8_t>(10 * x);
    EXPECT_EQ(RDE_StripSadPacked(p1.data(), p2.data(), 32, 10, 7, 8, 8), 8 * 10 * 27);
    // Template SAD with step 1: chroma rows advance after rows 1, 3, 5.
    std::vector<uint8_t> tY(4 * 8, 50), cY(4 * 8, 50), tC(2 * 8, 0), cC(2 * 8, 0);
    cC[1] = 10;
    cC[8 + 1] = 20;
    EXPECT_EQ(RDE_TemplateSadSemiPlanar(tY.data(), tC.data(), cY.data(), cC.data(), 2, 4, 8, 8, 1, 2),
              (2u * (10 + 10 + 20 + 20)) >> 1);
    // Packed: twice the V difference and both lumas of each pair.
    std::vector<uint8_t> a(4 * 16, 0), b(4 * 16, 0);
    b[2] = 10;  // V of the first pair of row 0
    b[1] = 3;   // its Y0
    EXPECT_EQ(RDE_TemplateSadPacked(a.data(), b.data(), 4, 4, 16, 1, 2), (2 * 10 + 3) >> 1);
}

TEST(RedEyeMeasures, RednessMaps) {
    struct Case {
        int y, cr, value;
    };
    for (const Case c : {Case{10, 200, 255}, Case{100, 128, 0}, Case{100, 138, 25}, Case{250, 160, 37}}) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.cr);
        Picture semi(RDE_FORMAT_NV12, 8, 8, [&](int, int) { return Yuv{c.y, 128, c.cr}; });
        Picture packed(RDE_FORMAT_UYVY, 8, 8, [&](int, int) { return Yuv{c.y, 128, c.cr}; });
        uint8_t map[16];
        int32_t hist[256] = {}, sum = -1;
        RDE_RednessMapHistogramSemiPlanar(map, hist, &sum, semi.image.planes[0], semi.image.planes[1], 4, 4, 8, 8,
                                          semi.image.pitches[0], semi.image.pitches[1]);
        EXPECT_EQ(map[5], c.value);
        EXPECT_EQ(hist[c.value], 16);
        EXPECT_EQ(sum, 16 * c.value);
        int32_t hist2[256] = {}, sum2 = -1;
        RDE_RednessMapHistogramPacked(map, hist2, &sum2, packed.image.data, 4, 4, 8, 8, packed.image.pitch);
        EXPECT_EQ(map[15], c.value);
        EXPECT_EQ(sum2, 16 * c.value);
    }
}

}  // namespace
