/*
 * Checks VIS_Resize with interpolation 0 (nearest) and 1 (bilinear) against small tables worked
 * out by hand and against plainBilinear, whose output must match byte for byte. Other tests cover
 * equal sizes, 32-bit elements, and refused or memory-starved calls, which must leave the
 * destination as it was. The CountingMem handed to the calls shows whether their working memory
 * was given back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;
using vtest::Image;

// The bilinear rule written out plainly: float positions, Q8 weights, Q16 rounding,
// the last source column interpolated vertically only.
void plainBilinear(Image& src, Image& dst) {
    const int sw = src.hdr.width, sh = src.hdr.height, dw = dst.hdr.width, dh = dst.hdr.height, c = src.hdr.channels;
    for (int j = 0; j < dh; ++j) {
        // Results are compared exactly, and another order of float operations could shift a weight
        // by one. Positions carry no half-pixel offset, so 2 rows stretched to 4 sit at 0, 0.5, 1
        // and 1.5.
        float fy = static_cast<float>(sh) * static_cast<float>(j) / static_cast<float>(dh);
        int iy = static_cast<int>(fy);
        // The weight runs from 0 to 256 inclusive: a fraction of 0.5 gives 128, and one of 0.999
        // rounds up to 256, which takes the lower row whole.
        int wy = static_cast<int>((fy - iy) * 256.0f + 0.5);
        const uint8_t* r0 = src.row(iy);
        // The last row blends with itself, which avoids reading below the image.
        const uint8_t* r1 = iy < sh - 1 ? src.row(iy + 1) : r0;
        for (int i = 0; i < dw; ++i) {
            float fx = static_cast<float>(sw) * static_cast<float>(i) / static_cast<float>(dw);
            int ix = static_cast<int>(fx);
            int wx = static_cast<int>((fx - ix) * 256.0f + 0.5);
            for (int ch = 0; ch < c; ++ch) {
                int v;
                // The last source column has no right neighbour, so reading ix + 1 would leave the
                // row; with sw = 1 this branch handles every column.
                if (ix >= sw - 1) {
                    int a = r0[(sw - 1) * c + ch], b = r1[(sw - 1) * c + ch];
                    v = (a * 256 + (b - a) * wy + 128) >> 8;
                } else {
                    int a = r0[ix * c + ch], b = r1[ix * c + ch];
                    int top = a * 256 + (r0[(ix + 1) * c + ch] - a) * wx;
                    int bottom = b * 256 + (r1[(ix + 1) * c + ch] - b) * wx;
                    // Two Q8 weights multiply to Q16, so half is 0x8000. For 0 and 200 with wx =
                    // 128 and wy = 0, top is 25600; times 256 plus 0x8000 is 6586368, and the
                    // shift gives 100.
                    v = (top * 256 + (bottom - top) * wy + 0x8000) >> 16;
                }
                dst.row(j)[i * c + ch] = static_cast<uint8_t>(v);
            }
        }
    }
}

std::vector<int> resizedRow(std::vector<int> values, int dw, int interpolation) {
    Image src(static_cast<int>(values.size()), 1);
    for (size_t i = 0; i < values.size(); ++i) src.at(static_cast<int>(i), 0) = static_cast<uint8_t>(values[i]);
    Image dst(dw, 1);
    CountingMem mem;
    VIS_Resize(mem.handle(), &src.hdr, &dst.hdr, interpolation);
    std::vector<int> out;
    for (int i = 0; i < dw; ++i) out.push_back(dst.at(i, 0));
    EXPECT_EQ(mem.liveBlocks(), 0u);
    return out;
}

TEST(ResizeNearest, ColumnTablesRoundHalvesDown) {
    // Positions are i * sw / dw, rounded to the nearest column with halves going down: 10 to 4
    // gives 0, 2.5, 5, 7.5 and so 0, 2, 5, 7. For 1 to 3 the position 0.67 would round to 1 but is
    // held at the last column, 0.
    struct Case {
        int sw, dw;
        std::vector<int> cols;
    } cases[] = {{2, 4, {0, 0, 1, 1}}, {4, 2, {0, 2}},         {10, 4, {0, 2, 5, 7}},
                 {3, 2, {0, 1}},       {3, 5, {0, 1, 1, 2, 2}}, {1, 3, {0, 0, 0}}};
    for (const auto& c : cases) {
        std::vector<int> ids;
        for (int i = 0; i < c.sw; ++i) ids.push_back(i * 10);
        std::vector<int> want;
        for (int col : c.cols) want.push_back(col * 10);
        EXPECT_EQ(resizedRow(ids, c.dw, 0), want) << c.sw << " to " << c.dw;
    }
}

TEST(ResizeBilinear, ColumnWeightsAndEdgeColumns) {
    // In the last case the single output column sits at position 0 and ignores the 255, where an
    // average would give 85.
    struct Case {
        std::vector<int> src;
        int dw;
        std::vector<int> want;
    } cases[] = {
        {{0, 200}, 4, {0, 100, 200, 200}},    // columns 0,0,1,1 weights 0,128,0,128; edge from 2
        {{0, 100, 200}, 2, {0, 150}},         // columns 0,1 weights 0,128; no edge column
        {{90}, 3, {90, 90, 90}},              // one column: all edge
        {{0, 255, 0}, 1, {0}},
    };
    for (const auto& c : cases) EXPECT_EQ(resizedRow(c.src, c.dw, 1), c.want);
}

TEST(ResizeBilinear, MatchesThePlainRuleOnRandomImages) {
    CountingMem mem;
    uint32_t seed = 3;
    for (int ch : {1, 2, 3, 4}) {
        for (auto d : vtest::referenceSizes()) {
            // A slight reduction, an enlargement and a fixed tiny target: a 12x12 source would go
            // to 11x11, 25x15 and 3x2.
            for (auto t : {vtest::Dims{d.w * 5 / 6 + 1, d.h * 5 / 6 + 1}, vtest::Dims{d.w * 2 + 1, d.h + 3},
                           vtest::Dims{3, 2}}) {
                Image src(d.w, d.h, VIS_DEPTH_8U, ch);
                src.randomize(seed++);
                Image got(t.w, t.h, VIS_DEPTH_8U, ch), want(t.w, t.h, VIS_DEPTH_8U, ch);
                VIS_Resize(mem.handle(), &src.hdr, &got.hdr, 1);
                plainBilinear(src, want);
                ASSERT_EQ(got.buf, want.buf) << ch << "ch " << d.w << "x" << d.h << " to " << t.w << "x" << t.h;
            }
        }
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Resize, EqualSizesCopyEveryPixel) {
    CountingMem mem;
    for (int interpolation : {0, 1}) {
        for (auto depth : {VIS_DEPTH_8U, VIS_DEPTH_32F}) {
            Image src(13, 7, depth, 3), dst(13, 7, depth, 3, 0, 0);
            src.randomize(interpolation + 5);
            VIS_Resize(mem.handle(), &src.hdr, &dst.hdr, interpolation);
            // Matching sizes do not turn this combination into a plain copy.
            if (depth == VIS_DEPTH_32F && interpolation == 1) {
                // No bilinear worker for float images: left untouched.
                EXPECT_EQ(dst.row(0)[0], 0);
                continue;
            }
            for (int y = 0; y < 7; ++y)
                ASSERT_EQ(std::memcmp(src.row(y), dst.row(y), src.rowBytes()), 0) << interpolation << " " << depth;
        }
    }
}

TEST(Resize, NearestCopiesWholeElements) {
    CountingMem mem;
    Image src(3, 2, VIS_DEPTH_32S), dst(5, 3, VIS_DEPTH_32S);
    // The base 0x01020300 makes the upper bytes of an element differ from each other, so copying
    // single bytes instead of whole elements would show.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) src.px<int32_t>(x, y) = 1000 * y + x + 0x01020300;
    VIS_Resize(mem.handle(), &src.hdr, &dst.hdr, 0);
    const int cols[5] = {0, 1, 1, 2, 2}, rows[3] = {0, 1, 1};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.px<int32_t>(x, y), 1000 * rows[y] + cols[x] + 0x01020300);
}

TEST(Resize, RefusalsAndOutOfMemoryLeaveTheDestination) {
    CountingMem mem;
    Image src(8, 8), src16(8, 8, VIS_DEPTH_16S);
    src.randomize(1);
    struct Case {
        const char* name;
        Image* s;
        Image dst;
        // failAt picks the allocation that fails; 0 marks the cases refused for their types.
        // Nearest needs its table, bilinear two tables and then its rows. A number past the last
        // allocation would let the call succeed and change dst.
        int interpolation, failAt;
    };
    Case cases[] = {{"type mismatch", &src, Image(4, 4, VIS_DEPTH_8U, 3, 0, 0x11), 0, 0},
                    {"16-bit bilinear", &src16, Image(4, 4, VIS_DEPTH_16S, 1, 0, 0x11), 1, 0},
                    {"nearest table", &src, Image(4, 4, VIS_DEPTH_8U, 1, 0, 0x11), 0, 1},
                    {"bilinear table 1", &src, Image(4, 4, VIS_DEPTH_8U, 1, 0, 0x11), 1, 1},
                    {"bilinear table 2", &src, Image(4, 4, VIS_DEPTH_8U, 1, 0, 0x11), 1, 2},
                    {"bilinear rows", &src, Image(4, 4, VIS_DEPTH_8U, 1, 0, 0x11), 1, 3}};
    for (auto& c : cases) {
        std::vector<uint8_t> before = c.dst.buf;
        mem.failAt(c.failAt);
        VIS_Resize(mem.handle(), &c.s->hdr, &c.dst.hdr, c.interpolation);
        EXPECT_EQ(c.dst.buf, before) << c.name;
        EXPECT_EQ(mem.liveBlocks(), 0u) << c.name;
    }
}

}  // namespace
