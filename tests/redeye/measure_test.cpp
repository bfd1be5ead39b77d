// Measurement kernels of the partner and pairing searches, on generated pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "picture_fixture.h"
#include "redeye/sampling.h"

namespace {

using rde_test::Picture;
using rde_test::Yuv;

// Feeds small generated pictures with known pixels to the measurement kernels and compares counts,
// differences, maps and means with values worked out by hand. The kernels come in a packed (UYVY)
// and a semi-planar (NV12) form, and most tests pick one by format so that both must meet the same
// expectations. Outputs are often preset to a value no correct call leaves behind, which shows
// whether a kernel wrote them. The later tests compare redness ratios with ratioOf and use guarded
// buffers or exactly sized planes to catch access outside the permitted range.
TEST(RedEyeMeasures, NeutralGreyCountsOnlyInTheSparseCount) {
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        Picture grey(format, 32, 32, [](int, int) { return Yuv{160, 127, 129}; });
        int32_t mean = 0;
        const FaceRect all{0, 0, 31, 31};
        EXPECT_GT(RDE_CountRedPixels(&grey.image, &all, 1, &mean), 0);
        // Identity rotation (sine 0, cosine 1024 at shift 10) about (10, 10), y negated.
        const FaceRect box{0, 0, 3, 3};
        // The second coordinate is negated, so {10, -10} is picture column 10, row 10, and the
        // inclusive box 0..3 covers 4 x 4 = 16 points.
        const int32_t origin[2] = {10, -10};
        // Both counters start at 7, so the expected 16 and 0 can only be reached if the call
        // resets them instead of adding to them.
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
        // The luma repeats every 16 columns and rises by 10 per column within a period.
        Picture pic(format, 64, 32, [](int x, int y) { return Yuv{(x % 16) * 10 + y, 128, 128}; });
        const FaceRect box{0, 0, 3, 3};
        const int32_t a[2] = {4, -4}, b[2] = {20, -4}, c[2] = {21, -4};
        int32_t samples = 0, sad = -1;
        const auto cost = format == RDE_FORMAT_UYVY ? RDE_SymmetryCostPacked : RDE_SymmetryCostSemiPlanar;
        EXPECT_EQ(cost(&pic.image, 0, 1024, 10, &box, a, b, &samples, &sad), 1);
        EXPECT_EQ(samples, 16);
        // The second box is shifted and not mirrored: columns 4..7 meet 20..23. A mirrored reading
        // would pair column 4 with 23 and give a sum above 0.
        EXPECT_EQ(sad, 0);  // 16 columns apart: the same luma
        EXPECT_EQ(cost(&pic.image, 0, 1024, 10, &box, a, c, &samples, &sad), 1);
        // Columns 4..7 now meet 21..24, which is 5..8 within the period, so each of the 16 samples
        // differs by 10 with no wrap.
        EXPECT_EQ(sad, 16 * 10);
    }
}

TEST(RedEyeMeasures, StripAndTemplateDifferences) {
    // Strips 10 x 8 and 7 x 8: strip 2 is resampled at columns 0, 0, 1, 2, 2, 3, 4, 4, 5, 6.
    std::vector<uint8_t> s1(16 * 8, 0), s2(16 * 8, 0);
    // Strip 1 stays 0, so the sum is simply that of the sampled strip 2 values. Output column x
    // reads x * 7 / 10, the listed columns add up to 27, and each is worth 10 over 8 rows: 2160.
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
    // Byte 1 of each chroma row is the V of the first pair. Rows 0 and 1 share the chroma row with
    // 10, rows 2 and 3 the one with 20, while equal lumas add nothing: 2 x 60 halved is 60.
    cC[1] = 10;
    cC[8 + 1] = 20;
    EXPECT_EQ(RDE_TemplateSadSemiPlanar(tY.data(), tC.data(), cY.data(), cC.data(), 2, 4, 8, 8, 1, 2),
              (2u * (10 + 10 + 20 + 20)) >> 1);
    // Packed: twice the V difference and both lumas of each pair.
    std::vector<uint8_t> a(4 * 16, 0), b(4 * 16, 0);
    b[2] = 10;  // V of the first pair of row 0
    b[1] = 3;   // its Y0
    // The sum 2 x 10 + 3 = 23 is halved and rounded down to 11.
    EXPECT_EQ(RDE_TemplateSadPacked(a.data(), b.data(), 4, 4, 16, 1, 2), (2 * 10 + 3) >> 1);
}

TEST(RedEyeMeasures, RednessMaps) {
    struct Case {
        int y, cr, value;
    };
    // In these maps neutral chroma (Cr 128) gives 0, unlike the ratio maps tested further down,
    // where it gives 128.
    for (const Case c : {Case{10, 200, 255}, Case{100, 128, 0}, Case{100, 138, 25}, Case{250, 160, 37}}) {
        SCOPED_TRACE(testing::Message() << c.y << " " << c.cr);
        Picture semi(RDE_FORMAT_NV12, 8, 8, [&](int, int) { return Yuv{c.y, 128, c.cr}; });
        Picture packed(RDE_FORMAT_UYVY, 8, 8, [&](int, int) { return Yuv{c.y, 128, c.cr}; });
        uint8_t map[16];
        // The histogram has to start at zero here, while the sum starts at -1 and must still end
        // at exactly 16 times the value, so the kernel sets it.
        int32_t hist[256] = {}, sum = -1;
        RDE_RednessMapHistogramSemiPlanar(map, hist, &sum, semi.image.planes[0], semi.image.planes[1], 4, 4, 8, 8,
                                          semi.image.pitches[0], semi.image.pitches[1]);
        EXPECT_EQ(map[5], c.value);
        // The 8 x 8 source is reduced to a 4 x 4 map, and a uniform picture puts its 16 entries
        // into one bin.
        EXPECT_EQ(hist[c.value], 16);
        EXPECT_EQ(sum, 16 * c.value);
        int32_t hist2[256] = {}, sum2 = -1;
        RDE_RednessMapHistogramPacked(map, hist2, &sum2, packed.image.data, 4, 4, 8, 8, packed.image.pitch);
        EXPECT_EQ(map[15], c.value);
        EXPECT_EQ(sum2, 16 * c.value);
    }
}

}  // namespace

namespace {

using rde_test::ExactPicture;
using rde_test::Guarded;

// The redness ratio as the kernels define it, for expected values of generated pictures.
int ratioOf(int y, int v) { return std::min(255, std::max(0, (v - 128) * 128 / (y + 1) + 128)); }

using RatioMapFn = int32_t (*)(const RedEyeImage*, const FaceRect*, int32_t, uint8_t*);
using CircleFn = int32_t (*)(const RedEyeImage*, const FaceRect*, int32_t, int32_t, int32_t, int32_t*, int32_t*);

// The two forms share one signature, so a test can pick the kernel by format and keep a single set
// of expected values.
RatioMapFn ratioMapFor(int32_t format) {
    return format == RDE_FORMAT_UYVY ? RDE_RednessRatioMapPacked : RDE_RednessRatioMapSemiPlanar;
}
CircleFn circleFor(int32_t format) {
    return format == RDE_FORMAT_UYVY ? RDE_CircleRednessPacked : RDE_CircleRednessSemiPlanar;
}

TEST(RedEyeRednessRatio, WorkedRatiosAndTheBrightSkip) {
    struct Case {
        int y, v, ratio, circle;  // circle: the mean both sides give (0 when luma above 200 is skipped)
    };
    const Case cases[] = {
        {128, 128, 128, 128},  // neutral chroma
        {100, 200, 219, 219},  // 72 x 128 / 101 = 91
        {10, 120, 35, 35},     // -1024 / 11 truncates toward zero to -93
        {0, 255, 255, 255},    // 16,256 + 128, clamped
        {0, 0, 0, 0},          // -16,384 + 128, clamped
        {200, 160, 148, 148},  // luma 200 still counts
        {201, 160, 148, 0},    // luma above 200 is skipped: both sides empty
        {255, 0, 64, 0},
    };
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << format << ": " << c.y << " " << c.v);
            Picture pic(format, 8, 8, [&](int, int) { return Yuv{c.y, 128, c.v}; });
            const FaceRect box{0, 0, 7, 7};
            Guarded map(64);
            // The ratio divides by luma + 1, so luma 0 is a valid divisor case. Truncation shows
            // at luma 10, V 120: -93 + 128 = 35, where rounding down would give 34.
            ASSERT_EQ(ratioMapFor(format)(&pic.image, &box, 0, map.data()), 0);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(map.data()[k], c.ratio) << k;
            EXPECT_TRUE(map.intact());
            int32_t in = -1, out = -1;
            // A circle of radius 2 about (3, 3) leaves pixels of the 8 x 8 box on both sides, so a
            // mean of 0 comes from skipped or clamped pixels and not from an empty side.
            ASSERT_EQ(circleFor(format)(&pic.image, &box, 3, 3, 2, &in, &out), 0);
            EXPECT_EQ(in, c.circle);
            EXPECT_EQ(out, c.circle);
        }
    }
}

TEST(RedEyeRednessRatio, MapSamplesByShift) {
    struct Case {
        int32_t format;
        FaceRect box;
        int32_t shift, mapW, mapH, columnStep, rowStep;
    };
    // Map sizes round up, since sampling starts at the box's first pixel: 9 rows at step 2 give 5,
    // and 12 rows at step 8 give 2. For UYVY a shift above 0 steps over whole pairs, so shift 1
    // moves 4 columns but only 2 rows.
    const Case cases[] = {
        {RDE_FORMAT_UYVY, {2, 1, 9, 6}, 0, 8, 6, 1, 1},     // both pixels of every pair
        {RDE_FORMAT_UYVY, {2, 1, 17, 8}, 1, 4, 4, 4, 2},    // first pixel of every second pair, every second row
        {RDE_FORMAT_UYVY, {0, 0, 23, 11}, 2, 3, 3, 8, 4},   // 12 pairs, 12 rows
        {RDE_FORMAT_UYVY, {4, 2, 23, 9}, 5, 1, 1, 64, 32},  // a step beyond the box: its first pixel
        {RDE_FORMAT_NV12, {1, 1, 8, 6}, 0, 8, 6, 1, 1},
        {RDE_FORMAT_NV12, {1, 0, 10, 8}, 1, 5, 5, 2, 2},
        {RDE_FORMAT_NV12, {0, 0, 23, 11}, 3, 3, 2, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " shift " << c.shift);
        // Distinct lumas along both axes, low enough for distinct ratios.
        Picture pic(c.format, 24, 12, [](int x, int y) { return Yuv{2 * x + 3 * y, 128, 160}; });
        // The buffer has exactly the expected size, so one map entry too many lands in the guard.
        Guarded map(static_cast<size_t>(c.mapW) * c.mapH);
        ASSERT_EQ(ratioMapFor(c.format)(&pic.image, &c.box, c.shift, map.data()), 0);
        for (int i = 0; i < c.mapH; ++i) {
            for (int j = 0; j < c.mapW; ++j) {
                const int x = c.box.left + j * c.columnStep, y = c.box.top + i * c.rowStep;
                ASSERT_EQ(map.data()[i * c.mapW + j], ratioOf(pic.luma(x, y), pic.cr(x, y))) << i << " " << j;
            }
        }
        EXPECT_TRUE(map.intact());
    }
}

TEST(RedEyeRednessRatio, RefusedArgumentsWriteNothing) {
    // The odd sizes matter: column 16 of the 17-wide packed picture has no complete pair, and row
    // 8 of the 9-high semi-planar one has no chroma row.
    Picture packed(RDE_FORMAT_UYVY, 17, 9, [](int, int) { return Yuv{100, 128, 200}; });
    Picture semi(RDE_FORMAT_NV12, 16, 9, [](int, int) { return Yuv{100, 128, 200}; });
    struct Case {
        const char* what;
        int32_t format;
        FaceRect box;
        // Boxes with an odd left or an even right are fine for the circle, and it takes no shift,
        // so those cases expect 0 from it.
        int32_t shift, mapCode, circleCode;  // the circle needs no whole pairs
    };
    const Case cases[] = {
        {"odd left", RDE_FORMAT_UYVY, {1, 0, 5, 3}, 0, RDE_ERR_FORMAT, 0},
        {"even right", RDE_FORMAT_UYVY, {0, 0, 4, 3}, 0, RDE_ERR_FORMAT, 0},
        {"last column of an odd width", RDE_FORMAT_UYVY, {0, 0, 16, 3}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"below the picture", RDE_FORMAT_UYVY, {0, 0, 5, 9}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"left of the picture", RDE_FORMAT_UYVY, {-2, 0, 5, 3}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"inverted", RDE_FORMAT_UYVY, {6, 0, 3, 3}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"negative shift", RDE_FORMAT_UYVY, {0, 0, 5, 3}, -1, RDE_ERR_INVALID_ARG, 0},
        {"shift too large", RDE_FORMAT_UYVY, {0, 0, 5, 3}, RDE_RATIO_MAX_SHIFT + 1, RDE_ERR_INVALID_ARG, 0},
        {"last row of an odd height", RDE_FORMAT_NV12, {0, 0, 5, 8}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"right of the picture", RDE_FORMAT_NV12, {0, 0, 16, 3}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"above the picture", RDE_FORMAT_NV12, {0, -1, 5, 3}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"inverted rows", RDE_FORMAT_NV12, {0, 4, 5, 3}, 0, RDE_ERR_FORMAT, RDE_ERR_FORMAT},
        {"negative shift", RDE_FORMAT_NV12, {0, 0, 5, 3}, -3, RDE_ERR_INVALID_ARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RedEyeImage& image = c.format == RDE_FORMAT_UYVY ? packed.image : semi.image;
        // With no usable bytes, a single write by a refused map call touches the guard.
        Guarded map(0);
        EXPECT_EQ(ratioMapFor(c.format)(&image, &c.box, c.shift, map.data()), c.mapCode);
        EXPECT_TRUE(map.intact());
        int32_t in = -1, out = -1;
        EXPECT_EQ(circleFor(c.format)(&image, &c.box, 2, 2, 1, &in, &out), c.circleCode);
        // An accepted circle does write its means, so the preset is checked only after a refusal.
        if (c.circleCode != 0) {
            EXPECT_EQ(in, -1);
        }
    }
    // Another code, a record that does not describe its picture, missing pointers, a negative radius.
    const FaceRect box{0, 0, 5, 3};
    Guarded map(0);
    int32_t in = -1, out = -1;
    EXPECT_EQ(RDE_RednessRatioMapPacked(&semi.image, &box, 0, map.data()), RDE_ERR_FORMAT);
    EXPECT_EQ(RDE_RednessRatioMapSemiPlanar(&packed.image, &box, 0, map.data()), RDE_ERR_FORMAT);
    EXPECT_EQ(RDE_CircleRednessPacked(&semi.image, &box, 2, 2, 1, &in, &out), RDE_ERR_FORMAT);
    EXPECT_EQ(RDE_CircleRednessSemiPlanar(&packed.image, &box, 2, 2, 1, &in, &out), RDE_ERR_FORMAT);
    RedEyeImage shortPitch = packed.image;
    // A row of 17 packed pixels needs 34 bytes. The copied record claims 33, so it must be refused
    // although the pixels themselves are unchanged.
    shortPitch.pitch = 2 * 17 - 1;
    EXPECT_EQ(RDE_RednessRatioMapPacked(&shortPitch, &box, 0, map.data()), RDE_ERR_FORMAT);
    EXPECT_EQ(RDE_CircleRednessPacked(&shortPitch, &box, 2, 2, 1, &in, &out), RDE_ERR_FORMAT);
    EXPECT_EQ(RDE_RednessRatioMapPacked(nullptr, &box, 0, map.data()), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RednessRatioMapSemiPlanar(&semi.image, nullptr, 0, map.data()), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_RednessRatioMapSemiPlanar(&semi.image, &box, 0, nullptr), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_CircleRednessSemiPlanar(&semi.image, &box, 2, 2, -1, &in, &out), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_CircleRednessPacked(&packed.image, &box, 2, 2, 1, nullptr, &out), RDE_ERR_INVALID_ARG);
    // The presets survive the whole series of refusals, including the call where only one of the
    // two outputs was missing.
    EXPECT_EQ(in, -1);
    EXPECT_EQ(out, -1);
    EXPECT_TRUE(map.intact());
}

TEST(RedEyeCircleRedness, InsideAndOutsideTheCircle) {
    // Luma 100 within 3 pixels of (8, 8) (squared distance 9 included), 40 elsewhere, one
    // highlight of luma 250 at the centre; Cr 42 everywhere.
    const auto pixel = [](int x, int y) {
        // The centre is given in picture coordinates: the pattern is drawn about (8, 8) and the
        // circle call passes the same point, although the box starts at (2, 2).
        const int d2 = (x - 8) * (x - 8) + (y - 8) * (y - 8);
        return Yuv{d2 == 0 ? 250 : d2 <= 9 ? 100 : 40, 128, 170};
    };
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        Picture pic(format, 18, 16, pixel);
        const FaceRect box{2, 2, 15, 13};
        int32_t in = -1, out = -1;
        ASSERT_EQ(circleFor(format)(&pic.image, &box, 8, 8, 3, &in, &out), 0);
        // 42 x 128 / 101 = 53, so the inside mean is 181. Outside, 42 x 128 / 41 = 131 exceeds the
        // range and is clamped to 255.
        EXPECT_EQ(in, ratioOf(100, 170));   // the highlight is skipped
        EXPECT_EQ(out, ratioOf(40, 170));   // 255: the ring at distance 3 is inside
        // A circle beyond the box leaves its inside empty (mean 0).
        ASSERT_EQ(circleFor(format)(&pic.image, &box, 100, 100, 0, &in, &out), 0);
        EXPECT_EQ(in, 0);
        // The box has 14 x 12 = 168 pixels, 29 of them within distance 3. Without the bright
        // centre, 28 at 181 and 139 at 255 remain: 40,513 / 167 = 242.
        EXPECT_EQ(out, (28 * ratioOf(100, 170) + (14 * 12 - 29) * ratioOf(40, 170)) / (14 * 12 - 1));
    }
}

TEST(RedEyeRednessRatio, WholePicturesOnExactPlanes) {
    // Boxes reaching every edge of planes of exactly the picture's size (odd sizes keep
    // their last column or row out, where chroma is missing), and a pitch that is not a
    // multiple of 4.
    struct Case {
        int32_t format, w, h, pad;
    };
    for (const Case c : {Case{RDE_FORMAT_UYVY, 16, 7, 0}, Case{RDE_FORMAT_UYVY, 15, 6, 0},
                         Case{RDE_FORMAT_UYVY, 10, 5, 3}, Case{RDE_FORMAT_NV12, 16, 8, 0},
                         Case{RDE_FORMAT_NV12, 15, 9, 0}, Case{RDE_FORMAT_NV12, 10, 6, 3}}) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.w << " x " << c.h << " pad " << c.pad);
        const Picture source(c.format, c.w, c.h, [](int x, int y) { return Yuv{5 * x + y, 128, 150 + x}; }, c.pad);
        ExactPicture pic(source);
        // UYVY needs only whole pairs, so just its width is rounded down to even. NV12 shares
        // chroma between two rows as well, so 15 x 9 becomes 14 x 8.
        const int32_t w = c.w & ~1, h = c.format == RDE_FORMAT_NV12 ? c.h & ~1 : c.h;
        const FaceRect box{0, 0, w - 1, h - 1};
        for (const int32_t shift : {0, 1}) {
            const int32_t columnStep = shift == 0 ? 1 : c.format == RDE_FORMAT_UYVY ? 4 : 2;
            const int32_t rowStep = 1 << shift;
            // Rounding up counts the sample at column 0: width 10 at step 4 gives 3 samples, the
            // last at column 8, still inside the picture.
            const int32_t mapW = (w + columnStep - 1) / columnStep, mapH = (h + rowStep - 1) / rowStep;
            std::vector<uint8_t> map(static_cast<size_t>(mapW) * mapH);
            ASSERT_EQ(ratioMapFor(c.format)(&pic.image, &box, shift, map.data()), 0);
            const int x = (mapW - 1) * columnStep, y = (mapH - 1) * rowStep;  // the last sample
            EXPECT_EQ(map.back(), ratioOf(source.luma(x, y), source.cr(x, y)));
        }
        int32_t in = -1, out = -1;
        // The circle sits on the last usable pixel, so most of it lies outside the box and its
        // reads must stay within the planes.
        ASSERT_EQ(circleFor(c.format)(&pic.image, &box, w - 1, h - 1, 2, &in, &out), 0);
        // Cr is at least 150 and luma stays below 200, so a correct mean is above the neutral 128,
        // while an empty side would give 0.
        EXPECT_GT(in, 128);
        EXPECT_GT(out, 128);
    }
}

}  // namespace
