/*
 * Checks the row and column filters from the bottom up: kernel values, the creation and release of
 * filter states, and then whole images through VIS_Smooth and VIS_RunSobelFilter. Expected images
 * come from plain loops with replicated borders or from small inputs worked out by hand. Each
 * refusal is checked for its visible result, a null state or an untouched destination. Most tests
 * allocate through a CountingMem, which must have no live blocks left once everything is released.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;
using vtest::clampi;
using vtest::Image;

// The larger kernels are the size 3 ones smoothed again: 1 2 1 convolved with -1 0 1 gives the
// 5-tap row -1 -2 0 2 1, and with 1 -2 1 it gives 1 0 -2 0 1. Size -1 selects the Scharr pair, -1
// 0 1 and 3 10 3.
TEST(DerivKernels, BinomialAndDifferenceRows) {
    struct Case {
        int order, size;
        std::vector<int32_t> k;
        int32_t kind;
    } cases[] = {{1, -1, {-1, 0, 1}, 10},
                 {0, -1, {3, 10, 3}, 17},
                 {0, 3, {1, 2, 1}, 5},
                 {1, 3, {-1, 0, 1}, 10},
                 {2, 3, {1, -2, 1}, 13},
                 {0, 1, {1}, 1},
                 {0, 5, {1, 4, 6, 4, 1}, 1},
                 {1, 5, {-1, -2, 0, 2, 1}, 2},
                 {2, 5, {1, 0, -2, 0, 1}, 1},
                 {0, 7, {1, 6, 15, 20, 15, 6, 1}, 1},
                 {1, 7, {-1, -4, -5, 0, 5, 4, 1}, 2},
                 {2, 7, {1, 2, -1, -4, -1, 2, 1}, 1}};
    for (const auto& c : cases) {
        int32_t buf[16] = {};
        EXPECT_EQ(VIS_BuildDerivKernel(buf, c.order, c.size, VIS_FILTER_INT, 0), c.kind);
        EXPECT_EQ(std::vector<int32_t>(buf, buf + c.k.size()), c.k) << c.order << "/" << c.size;
    }
    int32_t buf[8] = {};
    // A 3-tap kernel can't hold a third derivative, and -1 reports the refusal.
    EXPECT_EQ(VIS_BuildDerivKernel(buf, 3, 3, VIS_FILTER_INT, 0), -1);
    // Flipping changes the signs of the row but not the returned value, which stays 10.
    EXPECT_EQ(VIS_BuildDerivKernel(buf, 1, 3, VIS_FILTER_INT, 1), 10);
    EXPECT_EQ(buf[0], 1);  // flipped odd order
    VIS_BuildDerivKernel(buf, 0, 3, VIS_FILTER_FLOAT, 0);
    float f;
    // Float kernels are written into the same int32 buffer as raw bits; memcpy reads them back
    // without breaking the aliasing rules.
    std::memcpy(&f, &buf[1], 4);
    EXPECT_EQ(f, 2.0f);
}

// Aperture 1 filters along one axis only, hence 3 x 1 or 1 x 3, and refuses a mixed derivative.
// Aperture -1 accepts a first derivative in one direction, not in both. Even, oversized and
// negative requests give no state.
TEST(FilterStates, SobelAperturesAcceptedAndRefused) {
    CountingMem mem;
    struct Case {
        int aperture, dx, dy;
        bool ok;
        int kw, kh;
    } cases[] = {{3, 1, 0, true, 3, 3},  {3, 1, 1, true, 3, 3},  {1, 1, 0, true, 3, 1},  {1, 0, 1, true, 1, 3},
                 {1, 1, 1, false, 0, 0}, {4, 1, 0, false, 0, 0}, {9, 1, 0, false, 0, 0}, {-1, 1, 0, true, 3, 3},
                 {-1, 1, 1, false, 0, 0}, {5, 3, 0, false, 0, 0}, {7, 2, 2, true, 7, 7}, {3, -1, 0, false, 0, 0}};
    for (const auto& c : cases) {
        FilterState* st = nullptr;
        VIS_CreateSobelState(mem.handle(), 32, VIS_FILTER_INT, c.aperture, 0, c.dx, c.dy, &st);
        ASSERT_EQ(st != nullptr, c.ok) << c.aperture << " " << c.dx << " " << c.dy;
        if (st == nullptr) continue;
        EXPECT_EQ(st->kw, c.kw);
        EXPECT_EQ(st->kh, c.kh);
        EXPECT_EQ(st->ax, c.kw / 2);
        VIS_ReleaseFilterState(&st, mem.handle());
        EXPECT_EQ(st, nullptr);
    }
    FilterState* st = nullptr;
    VIS_CreateSobelState(mem.handle(), 32, VIS_FILTER_INT, 3, 1, 0, 1, &st);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->flip, 1);
    // 5 and 10 are the values DerivKernels expects for size 3 with orders 0 and 1: smoothing along
    // x in the low byte, the derivative along y in the next.
    EXPECT_EQ(st->flags, 5 + 256 * 10 + 65536);
    VIS_ReleaseFilterState(&st, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(FilterStates, RefusedArgumentsLeaveOutNull) {
    CountingMem mem;
    struct Case {
        // Each row breaks one rule, among them zero width, five channels, an empty kernel and
        // anchors at 3 or -1 for a 3-tap kernel. The last width is too large for its byte size to
        // fit in 32 bits once multiplied by 4 channels.
        int maxw, type, ch, kw, kh, ax, ay;
    } cases[] = {{0, 9, 1, 3, 3, 1, 1}, {8, 2, 1, 3, 3, 1, 1}, {8, 9, 5, 3, 3, 1, 1}, {8, 9, 1, 0, 3, 0, 1},
                 {8, 9, 1, 3, 3, 3, 1}, {8, 9, 1, 3, 3, 1, -1}, {0x7FFFFFFF, 9, 4, 3, 3, 1, 1}};
    for (const auto& c : cases) {
        // Starts as a non-null pointer that must not be used, so a null afterwards proves that the
        // call wrote it.
        FilterState* st = reinterpret_cast<FilterState*>(&mem);
        VIS_CreateFilterState(mem.handle(), c.maxw, c.type, c.ch, c.kw, c.kh, c.ax, c.ay, nullptr, 65536, &st);
        EXPECT_EQ(st, nullptr);
    }
    FilterState* st = nullptr;
    mem.failAt(1);
    VIS_CreateFilterState(mem.handle(), 8, 9, 1, 3, 3, 1, 1, nullptr, 65536, &st);
    EXPECT_EQ(st, nullptr);
    mem.failAt(1);
    VIS_CreateSobelState(mem.handle(), 8, VIS_FILTER_INT, 3, 0, 1, 0, &st);
    EXPECT_EQ(st, nullptr);
    mem.failAt(1);
    VIS_CreateBoxSumState(mem.handle(), 8, VIS_FILTER_FLOAT, 3, &st);
    EXPECT_EQ(st, nullptr);
    // With the second allocation refused, the first block already exists and has to be given back;
    // the count at the end would show a leak.
    for (int failAt = 1; failAt <= 2; ++failAt) {
        mem.failAt(failAt);
        VIS_CreateSmoothState(mem.handle(), 8, VIS_FILTER_FLOAT, 1, 5, 5, VIS_SMOOTH_GAUSSIAN, &st);
        EXPECT_EQ(st, nullptr);
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Plain box mean with replicated borders and the (sum + d / 2) / d rounding.
Image plainBoxMean(Image& src, int kw, int kh) {
    const int w = src.hdr.width, h = src.hdr.height, c = src.hdr.channels;
    // A one-row image is averaged along x alone, so d below becomes kw.
    if (h == 1) kh = 1;
    Image out(w, h, VIS_DEPTH_8U, c);
    // Even kernels reach further to the left and up: kw = 4 covers x - 2 to x + 1.
    const int ax = kw / 2, ay = kh / 2, d = kw * kh;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < c; ++ch) {
                int s = 0;
                for (int j = 0; j < kh; ++j)
                    for (int i = 0; i < kw; ++i)
                        s += src.row(clampi(y - ay + j, 0, h - 1))[clampi(x - ax + i, 0, w - 1) * c + ch];
                // Adding d / 2 rounds to the nearest value: a sum of 255 over 9 pixels gives 259 /
                // 9 = 28.
                out.row(y)[x * c + ch] = static_cast<uint8_t>((s + d / 2) / d);
            }
    return out;
}

TEST(BoxMean, MatchesThePlainMeanOnRandomImages) {
    CountingMem mem;
    uint32_t seed = 21;
    // The list includes an even-sized kernel and kernels with a single row or column.
    struct K {
        int kw, kh;
    } kernels[] = {{3, 3}, {5, 5}, {1, 3}, {3, 1}, {4, 2}, {9, 9}};
    for (int ch : {1, 3, 4})
        for (auto d : vtest::referenceSizes())
            for (auto k : kernels) {
                Image src(d.w, d.h, VIS_DEPTH_8U, ch);
                src.randomize(seed++);
                Image dst(d.w, d.h, VIS_DEPTH_8U, ch);
                VIS_Smooth(mem.handle(), &src.hdr, &dst.hdr, VIS_SMOOTH_BOX_MEAN, k.kw, k.kh);
                Image want = plainBoxMean(src, k.kw, k.kh);
                for (int y = 0; y < d.h; ++y)
                    ASSERT_EQ(std::memcmp(dst.row(y), want.row(y), dst.rowBytes()), 0)
                        << ch << "ch " << d.w << "x" << d.h << " kernel " << k.kw << "x" << k.kh << " row " << y;
                // In place gives the same.
                VIS_Smooth(mem.handle(), &src.hdr, &src.hdr, VIS_SMOOTH_BOX_MEAN, k.kw, k.kh);
                for (int y = 0; y < d.h; ++y) ASSERT_EQ(std::memcmp(src.row(y), want.row(y), src.rowBytes()), 0);
            }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(BoxMean, WorkedExamples) {
    CountingMem mem;
    Image flat(6, 6);
    flat.fill(123);
    VIS_Smooth(mem.handle(), &flat.hdr, &flat.hdr, VIS_SMOOTH_BOX_MEAN, 3, 3);
    EXPECT_EQ(flat.at(0, 0), 123);
    EXPECT_EQ(flat.at(3, 2), 123);
    Image spot(7, 7), out(7, 7);
    spot.fill(0);
    spot.at(3, 3) = 255;
    VIS_Smooth(mem.handle(), &spot.hdr, &out.hdr, VIS_SMOOTH_BOX_MEAN, 3, 3);
    // Each window that contains the spot sees 255 once, and 255 / 9 rounds to 28.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(out.at(x, y), std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 28 : 0);
    Image corner(5, 5);
    corner.fill(0);
    corner.at(0, 0) = 90;
    Image cornerOut(5, 5);
    VIS_Smooth(mem.handle(), &corner.hdr, &cornerOut.hdr, VIS_SMOOTH_BOX_MEAN, 3, 3);
    // Replication makes the window at (0, 0) see the corner pixel four times: (360 + 4) / 9 = 40.
    // The window at (1, 1) sees it once: 94 / 9 = 10.
    EXPECT_EQ(cornerOut.at(0, 0), 40);
    EXPECT_EQ(cornerOut.at(1, 1), 10);
    // One row: the kernel height is 1 and the mean divides by the width alone.
    Image row(5, 1), rowOut(5, 1);
    row.fill(0);
    row.at(2, 0) = 90;
    VIS_Smooth(mem.handle(), &row.hdr, &rowOut.hdr, VIS_SMOOTH_BOX_MEAN, 3, 3);
    // (90 + 1) / 3 = 30; dividing by 9 would have given 10.
    EXPECT_EQ(std::vector<int>(rowOut.buf.begin(), rowOut.buf.begin() + 5), (std::vector<int>{0, 30, 30, 30, 0}));
}

TEST(BoxSumFloat, MatchesPlainSums) {
    CountingMem mem;
    Image src(13, 9, VIS_DEPTH_32F), dst(13, 9, VIS_DEPTH_32F), mean(13, 9, VIS_DEPTH_32F);
    std::mt19937 rng(5);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) src.px<float>(x, y) = static_cast<float>(rng() % 1000) / 8.0f;
    VIS_Smooth(mem.handle(), &src.hdr, &dst.hdr, VIS_SMOOTH_BOX_SUM, 3, 5);
    VIS_Smooth(mem.handle(), &src.hdr, &mean.hdr, VIS_SMOOTH_BOX_MEAN, 3, 5);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            double s = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -1; i <= 1; ++i) s += src.px<float>(clampi(x + i, 0, 12), clampi(y + j, 0, 8));
            ASSERT_NEAR(dst.px<float>(x, y), s, 1e-3) << x << "," << y;
            ASSERT_NEAR(mean.px<float>(x, y), s / 15, 1e-4) << x << "," << y;
        }
}

// A single bright pixel spreads into the kernel itself, so the output can be read as the products
// of the row and column weights.
TEST(Gaussian, ThreeTapAndComputedKernels) {
    CountingMem mem;
    Image img(7, 7, VIS_DEPTH_32F);
    auto impulse = [&]() {
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 7; ++x) img.px<float>(x, y) = x == 3 && y == 3 ? 1.0f : 0.0f;
    };
    impulse();
    VIS_Smooth(mem.handle(), &img.hdr, &img.hdr, VIS_SMOOTH_GAUSSIAN, 3, 3);
    // These weights and their products are powers of two, which is why exact comparison works:
    // 0.25 in the centre, 0.0625 at the corners.
    const float k3[3] = {0.25f, 0.5f, 0.25f};
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            float want = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? k3[x - 2] * k3[y - 2] : 0.0f;
            ASSERT_EQ(img.px<float>(x, y), want) << x << "," << y;
        }
    // Three channels take the 3-tap row pass as (2 x centre + left + right) x 0.25.
    Image rgb(5, 5, VIS_DEPTH_32F, 3);
    // Pixel (2, 2) holds 4, 8 and 12 in its three channels, so a mix-up of channels would show;
    // the centre becomes 1, 2 and 3.
    for (int y = 0; y < 5; ++y)
        for (int i = 0; i < 15; ++i) rgb.px<float>(i, y) = (y == 2 && i / 3 == 2) ? (i % 3 + 1) * 4.0f : 0.0f;
    VIS_Smooth(mem.handle(), &rgb.hdr, &rgb.hdr, VIS_SMOOTH_GAUSSIAN, 3, 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                float want = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1 ? (c + 1) * 4.0f * k3[x - 1] * k3[y - 1] : 0.0f;
                ASSERT_EQ(rgb.px<float>(x * 3 + c, y), want) << x << "," << y << " ch " << c;
            }
    Image big(11, 11, VIS_DEPTH_32F);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x) big.px<float>(x, y) = x == 5 && y == 5 ? 1.0f : 0.0f;
    VIS_Smooth(mem.handle(), &big.hdr, &big.hdr, VIS_SMOOTH_GAUSSIAN, 9, 1);
    // Half of a symmetric kernel, outermost weight first, read back to front for i > 4. The values
    // fit a Gaussian with sigma 1.7: 0.1973893 / 0.2346719 = 0.841 = exp(-1 / 5.78).
    const double k9[5] = {0.0183523, 0.0494566, 0.1174658, 0.1973893, 0.2346719};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(big.px<float>(1 + i, 5), k9[i < 5 ? i : 8 - i], 5e-8) << i;
    double total = 0;
    for (int i = 0; i < 9; ++i) total += big.px<float>(1 + i, 5);
    // Weights that add up to 1 keep the overall brightness.
    EXPECT_NEAR(total, 1.0, 1e-6);
}

// Being even in one direction is enough to refuse a Gaussian, as 4 x 3 and 3 x 6 show, while the
// box mean accepts 4 x 2. For the box types, the depth decides: bytes have a mean but no sum.
TEST(Smooth, UnsupportedCombinationsLeaveTheDestination) {
    CountingMem mem;
    struct Case {
        const char* name;
        uint32_t depth;
        int type, kw, kh;
        int dw;
    } cases[] = {{"box sum of bytes", VIS_DEPTH_8U, 0, 3, 3, 8},    {"gaussian of bytes", VIS_DEPTH_8U, 2, 3, 3, 8},
                 {"16-bit mean", VIS_DEPTH_16S, 1, 3, 3, 8},        {"64-bit mean", VIS_DEPTH_64F, 1, 3, 3, 8},
                 {"type 3", VIS_DEPTH_32F, 3, 3, 3, 8},             {"type 4", VIS_DEPTH_32F, 4, 0, 0, 8},
                 {"even gaussian 2", VIS_DEPTH_32F, 2, 2, 2, 8},    {"even gaussian 4", VIS_DEPTH_32F, 2, 4, 3, 8},
                 {"even gaussian 6", VIS_DEPTH_32F, 2, 3, 6, 8},    {"even gaussian 8", VIS_DEPTH_32F, 2, 8, 8, 8},
                 {"size mismatch", VIS_DEPTH_8U, 1, 3, 3, 7},       {"zero kernel", VIS_DEPTH_8U, 1, 0, 3, 8}};
    for (const auto& c : cases) {
        Image src(8, 6, c.depth), dst(c.dw, 6, c.depth, 1, 0, 0x42);
        src.randomize(2);
        std::vector<uint8_t> before = dst.buf;
        VIS_Smooth(mem.handle(), &src.hdr, &dst.hdr, c.type, c.kw, c.kh);
        EXPECT_EQ(dst.buf, before) << c.name;
    }
    // One, three and four channels are handled by the box mean; two are refused.
    Image two(8, 6, VIS_DEPTH_8U, 2), twoOut(8, 6, VIS_DEPTH_8U, 2, 0, 0x42);
    std::vector<uint8_t> before = twoOut.buf;
    VIS_Smooth(mem.handle(), &two.hdr, &twoOut.hdr, 1, 3, 3);
    EXPECT_EQ(twoOut.buf, before);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Smooth, OutOfMemoryLeavesTheDestination) {
    // Both allocations must succeed before the first output row is written.
    for (int failAt = 1; failAt <= 2; ++failAt) {
        CountingMem mem;
        Image src(9, 9, VIS_DEPTH_32F), dst(9, 9, VIS_DEPTH_32F, 1, 0, 0x42);
        std::vector<uint8_t> before = dst.buf;
        mem.failAt(failAt);
        VIS_Smooth(mem.handle(), &src.hdr, &dst.hdr, VIS_SMOOTH_GAUSSIAN, 3, 3);
        EXPECT_EQ(dst.buf, before);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

TEST(SobelRunner, RampGivesConstantDerivativeAndReplicatedBorders) {
    CountingMem mem;
    Image src(6, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) src.at(x, y) = static_cast<uint8_t>(x * 2);
    FilterState* st = nullptr;
    VIS_CreateSobelState(mem.handle(), 6, VIS_FILTER_INT, 3, 0, 1, 0, &st);
    ASSERT_NE(st, nullptr);
    std::vector<int16_t> out(6 * 4, 99);
    // The height is both input and output: the runner leaves the number of rows it produced there,
    // 4 on success and 0 when it refuses the state.
    int32_t size[2] = {6, 4};
    VIS_RunSobelFilter(src.hdr.data, src.hdr.pitch, reinterpret_cast<uint8_t*>(out.data()), 12, size, st, 0);
    EXPECT_EQ(size[1], 4);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::vector<int16_t>(out.begin() + y * 6, out.begin() + y * 6 + 6),
                  (std::vector<int16_t>{8, 16, 16, 16, 16, 8}));
    // Float Sobel states are refused by the int32 runner.
    FilterState* fst = nullptr;
    VIS_CreateSobelState(mem.handle(), 6, VIS_FILTER_FLOAT, 3, 0, 1, 0, &fst);
    ASSERT_NE(fst, nullptr);
    // Set again before the refused call, so that the 0 found afterwards must come from the runner.
    size[1] = 4;
    std::vector<int16_t> untouched(out);
    VIS_RunSobelFilter(src.hdr.data, src.hdr.pitch, reinterpret_cast<uint8_t*>(out.data()), 12, size, fst, 0);
    EXPECT_EQ(size[1], 0);
    EXPECT_EQ(out, untouched);
    VIS_ReleaseFilterState(&st, mem.handle());
    VIS_ReleaseFilterState(&fst, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
