/*
 * Compares the corner response of VIS_CornerMinEigen with a slow double-precision version that
 * works on the whole image at once. plainResponse goes from derivatives to products to block sums
 * to the smaller eigenvalue, while response runs the library on a destination with guard rows.
 * Further tests use shapes whose response is known beforehand. The last one checks that refused
 * arguments and failed allocations leave the destination bytes as they were.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;
using vtest::clampi;
using vtest::Image;

// Whole-image response: Sobel derivatives of the border-replicated source, products,
// block sums with replicated borders, then the smaller eigenvalue times the scale.
std::vector<double> plainResponse(Image& src, int block, int aperture) {
    const int w = src.hdr.width, h = src.hdr.height;
    // Aperture 1 is the plain [-1, 0, 1] difference without smoothing.
    const int n = aperture == 1 ? 3 : aperture;
    // These initial values serve aperture 1 as they are; larger apertures overwrite them, and 8
    // entries are enough for the 7-tap kernels.
    int kx[8] = {0, 1, 0}, kd[8] = {-1, 0, 1};
    if (aperture > 1) {
        VIS_BuildDerivKernel(kx, 0, aperture, VIS_FILTER_INT, 0);
        VIS_BuildDerivKernel(kd, 1, aperture, VIS_FILTER_INT, 0);
    }
    const int r = n / 2;
    std::vector<double> xx(w * h), yy(w * h), xy(w * h), out(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = 0, dy = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    int v = src.at(clampi(x - r + i, 0, w - 1), clampi(y - r + j, 0, h - 1));
                    // The 2D kernel is the product of two rows: difference along x times smoothing
                    // along y for dx, and the reverse for dy.
                    dx += kd[i] * kx[j] * v;
                    dy += kx[i] * kd[j] * v;
                }
            xx[y * w + x] = dx * dx, yy[y * w + x] = dy * dy, xy[y * w + x] = dx * dy;
        }
    double s = std::pow(2.0, aperture - 1);
    // Aperture 3 with block 3 gives s = 4 and a scale of 1 / (16 * 255 * 9) = 1 / 36720.
    double scale = 1.0 / (s * s * 255 * block * block);
    // An even block reaches further to the left and up: block 2 covers x - 1 and x.
    const int b = block / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0, c = 0, bb = 0;
            for (int j = 0; j < block; ++j)
                for (int i = 0; i < block; ++i) {
                    // The clamp here repeats the border's products, not source pixels, so the
                    // derivatives are not computed outside the image.
                    int k = clampi(y - b + j, 0, h - 1) * w + clampi(x - b + i, 0, w - 1);
                    a += xx[k], c += yy[k], bb += xy[k];
                }
            // With both diagonal sums halved, the next line is the smaller eigenvalue of the
            // matrix [a bb; bb c] as it was before halving.
            a /= 2, c /= 2;
            out[y * w + x] = ((a + c) - std::sqrt((a - c) * (a - c) + bb * bb)) * scale;
        }
    return out;
}

Image response(CountingMem& mem, Image& src, int block, int aperture) {
    Image dst(src.hdr.width, src.hdr.height + 2, VIS_DEPTH_32F, 1, 0, 0x7F);
    // Only the header shrinks; the buffer keeps its 0x7F rows below the image.
    dst.hdr.height = src.hdr.height;  // the two rows after it show writes past the end
    VIS_CornerMinEigen(mem.handle(), &src.hdr, &dst.hdr, block, aperture);
    return dst;
}

TEST(CornerResponse, MatchesTheWholeImageComputation) {
    CountingMem mem;
    struct Case {
        int w, h, block, aperture;
    } cases[] = {{1, 1, 3, 3},  {9, 1, 3, 3},  {7, 2, 3, 3}, {13, 9, 3, 3}, {21, 40, 3, 3},
                 {67, 45, 3, 3}, {17, 30, 5, 5}, {11, 25, 2, 3}, {12, 19, 7, 1}};
    uint32_t seed = 60;
    for (const auto& c : cases) {
        Image src(c.w, c.h);
        src.randomize(seed++);
        Image got = response(mem, src, c.block, c.aperture);
        std::vector<double> want = plainResponse(src, c.block, c.aperture);
        // The tolerance is relative to the strongest response; the small floor keeps it above zero
        // when the whole response is 0, as for the 1 x 1 image.
        double peak = 1e-6;
        for (double v : want) peak = std::max(peak, std::fabs(v));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_NEAR(got.px<float>(x, y), want[y * c.w + x], peak * 2e-5)
                    << c.w << "x" << c.h << " at " << x << "," << y;
        for (int x = 0; x < c.w * 4; ++x) ASSERT_EQ(got.row(c.h)[x], 0x7F) << "row past the image";
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(CornerResponse, FlatEdgesAndCorners) {
    CountingMem mem;
    Image flat(12, 10), edge(12, 10), square(20, 20);
    flat.fill(90);
    // Brightness changes along x alone, so yy and xy are 0 and the smaller eigenvalue is exactly
    // 0, however strong the edge is.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) edge.at(x, y) = x < 6 ? 10 : 200;
    square.fill(0);
    for (int y = 6; y < 14; ++y)
        for (int x = 6; x < 14; ++x) square.at(x, y) = 255;
    Image f = response(mem, flat, 3, 3), e = response(mem, edge, 3, 3), s = response(mem, square, 3, 3);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            ASSERT_EQ(f.px<float>(x, y), 0.0f);
            ASSERT_EQ(e.px<float>(x, y), 0.0f);
        }
    // Along a side, away from the corners: nothing; around each corner: a response.
    for (int y = 9; y <= 10; ++y) EXPECT_EQ(s.px<float>(6, y), 0.0f);
    for (int x = 9; x <= 10; ++x) EXPECT_EQ(s.px<float>(x, 13), 0.0f);
    const int corners[4][2] = {{6, 6}, {13, 6}, {6, 13}, {13, 13}};
    for (const auto& c : corners) EXPECT_GT(s.px<float>(c[0], c[1]), 0.01f) << c[0] << "," << c[1];
    EXPECT_EQ(s.px<float>(1, 1), 0.0f);
}

TEST(CornerResponse, EigenvalueOfAUnitBlock) {
    // Halved sums of 18360 each and a root of 0 give 36720, which the scale for aperture 3 and
    // block 3 turns into 1.
    float x = 36720, y = 36720, xy = 0, out = -1;
    VIS_MinEigenValues(reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&y), reinterpret_cast<uint8_t*>(&xy),
                       1, 4, reinterpret_cast<uint8_t*>(&out), 4, 1, 1.0f / 36720.0f);
    EXPECT_FLOAT_EQ(out, 1.0f);
    int32_t bytes = 0;
    VIS_CornerBufferSize(10, 3, 3, &bytes);
    EXPECT_EQ(bytes, 12 * 8 * 12);
}

TEST(CornerResponse, RefusalsAndOutOfMemoryLeaveTheDestination) {
    Image src(16, 12), rgb(16, 12, VIS_DEPTH_8U, 3);
    src.randomize(5);
    struct Case {
        const char* name;
        Image* s;
        Image dst;
        int block, aperture, failAt;
    };
    Case cases[] = {{"colour source", &rgb, Image(16, 12, VIS_DEPTH_32F, 1, 0, 0x3C), 3, 3, 0},
                    {"byte destination", &src, Image(16, 12, VIS_DEPTH_8U, 1, 0, 0x3C), 3, 3, 0},
                    {"size mismatch", &src, Image(15, 12, VIS_DEPTH_32F, 1, 0, 0x3C), 3, 3, 0},
                    {"even aperture", &src, Image(16, 12, VIS_DEPTH_32F, 1, 0, 0x3C), 3, 4, 0}};
    for (auto& c : cases) {
        CountingMem mem;
        // The copy takes the whole buffer, so a stray write outside the image rows would show as
        // well.
        std::vector<uint8_t> before = c.dst.buf;
        VIS_CornerMinEigen(mem.handle(), &c.s->hdr, &c.dst.hdr, c.block, c.aperture);
        EXPECT_EQ(c.dst.buf, before) << c.name;
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
    // The destination must stay as it was for each of the six refusals, so those allocations have
    // to come before the first write to it.
    for (int failAt = 1; failAt <= 6; ++failAt) {
        CountingMem mem;
        Image dst(16, 12, VIS_DEPTH_32F, 1, 0, 0x3C);
        std::vector<uint8_t> before = dst.buf;
        mem.failAt(failAt);
        VIS_CornerMinEigen(mem.handle(), &src.hdr, &dst.hdr, 3, 3);
        EXPECT_EQ(dst.buf, before) << failAt;
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

}  // namespace
