/*
 * Checks structuring elements and the erosion and dilation that use them. Elements are turned into
 * text grids for comparison, and filtered images are compared with plainMorph, a direct minimum or
 * maximum over the set cells with coordinates clamped to the image. Operation 0 erodes and 1
 * dilates throughout. Elements live on the memory handle and must be released before the live
 * block count is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;
using vtest::clampi;
using vtest::Image;

std::vector<std::string> gridOf(const StructElement* e) {
    std::vector<std::string> rows;
    for (int y = 0; y < e->rows; ++y) {
        std::string r;
        // Cells are stored row by row, and a nonzero value, negative ones included, counts as set.
        for (int x = 0; x < e->cols; ++x) r += e->values[y * e->cols + x] ? 'X' : '.';
        rows.push_back(r);
    }
    return rows;
}

TEST(StructElement, EllipseRowSpans) {
    CountingMem mem;
    // With even sides the centre column is cols / 2, so a 4-wide ellipse has its tip in column 2.
    // With a single row just the centre cell is set.
    struct Case {
        int cols, rows;
        std::vector<std::string> grid;
    } cases[] = {{5, 5, {"..X..", ".XXX.", "XXXXX", ".XXX.", "..X.."}},
                 {4, 4, {"..X.", "XXXX", "XXXX", "..X."}},
                 {3, 1, {".X."}},
                 {1, 1, {"X"}}};
    for (const auto& c : cases) {
        StructElement* e = VIS_CreateStructElement(mem.handle(), c.cols, c.rows, 0, 0, VIS_SHAPE_ELLIPSE, nullptr);
        ASSERT_NE(e, nullptr);
        // An ellipse is stored as a custom grid, so later code sees its cells and not the shape
        // that was asked for.
        EXPECT_EQ(e->shape, VIS_SHAPE_CUSTOM);
        EXPECT_EQ(gridOf(e), c.grid) << c.cols << "x" << c.rows;
        EXPECT_EQ(VIS_ReleaseStructElement(&e, mem.handle()), 0);
        EXPECT_EQ(e, nullptr);
    }
    for (int cols = 1; cols <= 12; ++cols)
        for (int rows = 1; rows <= 12; ++rows) {
            StructElement* e = VIS_CreateStructElement(mem.handle(), cols, rows, 0, 0, VIS_SHAPE_ELLIPSE, nullptr);
            ASSERT_NE(e, nullptr);
            auto g = gridOf(e);
            // Rows must mirror from top to bottom at all 144 sizes. Left to right is not checked,
            // because even widths are lopsided, as in "..X.".
            for (int y = 0; y < rows; ++y) ASSERT_EQ(g[y], g[rows - 1 - y]) << cols << "x" << rows;
            VIS_ReleaseStructElement(&e, mem.handle());
        }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(StructElement, ShapesAndRefusals) {
    CountingMem mem;
    StructElement* cross = VIS_CreateStructElement(mem.handle(), 3, 3, 1, 1, VIS_SHAPE_CROSS, nullptr);
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(gridOf(cross), (std::vector<std::string>{".X.", "XXX", ".X."}));
    // A custom shape without values has all its cells set.
    StructElement* full = VIS_CreateStructElement(mem.handle(), 2, 3, 1, 2, VIS_SHAPE_CUSTOM, nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(gridOf(full), (std::vector<std::string>{"XX", "XX", "XX"}));
    const int32_t vals[4] = {0, 5, -2, 0};
    StructElement* custom = VIS_CreateStructElement(mem.handle(), 2, 2, 0, 0, VIS_SHAPE_CUSTOM, vals);
    EXPECT_EQ(gridOf(custom), (std::vector<std::string>{".X", "X."}));
    // An anchor must lie in 0 to cols - 1 and 0 to rows - 1, so 3 is already outside a 3-wide
    // element. Empty sides and unknown shape codes are refused too.
    struct Case {
        int cols, rows, ax, ay, shape;
    } refused[] = {{3, 3, 3, 1, 0}, {3, 3, 1, 3, 0}, {3, 3, -1, 1, 0}, {3, 3, 1, -1, 0},
                   {0, 3, 0, 0, 0}, {3, 0, 0, 0, 0}, {3, 3, 1, 1, 5},  {3, 3, 1, 1, -1}};
    for (const auto& c : refused)
        EXPECT_EQ(VIS_CreateStructElement(mem.handle(), c.cols, c.rows, c.ax, c.ay, c.shape, nullptr), nullptr);
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateStructElement(mem.handle(), 3, 3, 1, 1, 0, nullptr), nullptr);
    VIS_ReleaseStructElement(&cross, mem.handle());
    VIS_ReleaseStructElement(&full, mem.handle());
    VIS_ReleaseStructElement(&custom, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Plain minimum or maximum over the set cells, coordinates clamped into the image.
Image plainMorph(Image& src, int kw, int kh, int ax, int ay, const std::vector<int>& cells, bool erode) {
    const int w = src.hdr.width, h = src.hdr.height;
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The start value is neutral: 255 cannot lower a minimum and 0 cannot raise a maximum.
            int m = erode ? 255 : 0;
            for (int j = 0; j < kh; ++j)
                for (int i = 0; i < kw; ++i) {
                    // An empty cell list stands for a full rectangle.
                    if (!cells.empty() && !cells[j * kw + i]) continue;
                    // The anchor cell falls on the pixel itself, and both operations use the same
                    // offsets without mirroring. At x = 0 with ax = 1, cell 0 asks for column -1
                    // and reads column 0.
                    int v = src.at(clampi(x - ax + i, 0, w - 1), clampi(y - ay + j, 0, h - 1));
                    m = erode ? std::min(m, v) : std::max(m, v);
                }
            out.at(x, y) = static_cast<uint8_t>(m);
        }
    return out;
}

TEST(Morphology, RectanglesMatchThePlainDefinitionAndTouchNothingElse) {
    CountingMem mem;
    // Even sides and off-centre anchors are included because a centred odd element would hide a
    // mirrored offset: {4, 3, 3, 2} reads columns x - 3 to x.
    struct El {
        int kw, kh, ax, ay;
    } elements[] = {{1, 3, 0, 1}, {3, 3, 1, 1}, {5, 5, 2, 2}, {3, 1, 0, 0}, {2, 2, 1, 0}, {4, 3, 3, 2}, {1, 1, 0, 0}};
    uint32_t seed = 40;
    for (int op = 0; op < 2; ++op)
        for (auto d : vtest::referenceSizes())
            for (auto el : elements) {
                // Leaves 4 to 7 padding bytes per row, for example 12 for a width of 5, so that
                // writes past the width can be seen.
                const int pitch = (d.w + 7) & ~3;
                Image src(d.w, d.h, VIS_DEPTH_8U, 1, pitch, 0xA1);
                src.randomize(seed++);
                Image dst(d.w, d.h, VIS_DEPTH_8U, 1, pitch, 0xB2);
                std::vector<uint8_t> srcBefore = src.buf;
                StructElement* e = VIS_CreateStructElement(mem.handle(), el.kw, el.kh, el.ax, el.ay, 0, nullptr);
                VIS_Morphology(mem.handle(), &src.hdr, &dst.hdr, e, 1, op);
                Image want = plainMorph(src, el.kw, el.kh, el.ax, el.ay, {}, op == 0);
                EXPECT_EQ(src.buf, srcBefore);
                for (int y = 0; y < d.h; ++y) {
                    ASSERT_EQ(std::memcmp(dst.row(y), want.row(y), d.w), 0)
                        << "op " << op << " " << d.w << "x" << d.h << " el " << el.kw << "x" << el.kh;
                    // The padding must still hold its fill value, so a row may not be written in
                    // wider steps than the image has pixels.
                    for (int x = d.w; x < pitch; ++x) ASSERT_EQ(dst.row(y)[x], 0xB2);
                }
                VIS_ReleaseStructElement(&e, mem.handle());
            }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Morphology, InPlaceColumnErosionOfTheLocator) {
    CountingMem mem;
    Image img(9, 6);
    img.randomize(77);
    // Has to be computed before the erosion, which overwrites img. An output row needs the
    // original row above it, so the in-place call may not read back rows it has already replaced.
    Image want = plainMorph(img, 1, 3, 0, 1, {}, true);
    StructElement* e = VIS_CreateStructElement(mem.handle(), 1, 3, 0, 1, VIS_SHAPE_RECT, nullptr);
    VIS_Erode(mem.handle(), &img.hdr, &img.hdr, e, 1);
    for (int y = 0; y < 6; ++y) ASSERT_EQ(std::memcmp(img.row(y), want.row(y), 9), 0);
    VIS_ReleaseStructElement(&e, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Morphology, CrossesGridsAndPasses) {
    CountingMem mem;
    Image src(23, 17);
    src.randomize(8);
    auto run = [&](const StructElement* e, int iterations, int op) {
        Image out(23, 17, VIS_DEPTH_8U, 1, 0, 0);
        // The known fill shows later whether a run wrote anything at all.
        out.fill(0x5A);
        VIS_Morphology(mem.handle(), &src.hdr, &out.hdr, e, iterations, op);
        return out;
    };
    auto same = [](Image& a, Image& b) {
        // Compares the visible width alone, since padding bytes are not part of the result.
        for (int y = 0; y < a.hdr.height; ++y)
            if (std::memcmp(a.row(y), b.row(y), a.hdr.width) != 0) return false;
        return true;
    };
    StructElement* cross = VIS_CreateStructElement(mem.handle(), 3, 3, 1, 1, VIS_SHAPE_CROSS, nullptr);
    StructElement* r3 = VIS_CreateStructElement(mem.handle(), 3, 3, 1, 1, VIS_SHAPE_RECT, nullptr);
    StructElement* r5 = VIS_CreateStructElement(mem.handle(), 5, 5, 2, 2, VIS_SHAPE_RECT, nullptr);
    StructElement* ell = VIS_CreateStructElement(mem.handle(), 5, 5, 2, 2, VIS_SHAPE_ELLIPSE, nullptr);
    StructElement* one = VIS_CreateStructElement(mem.handle(), 1, 1, 0, 0, VIS_SHAPE_RECT, nullptr);
    for (int op = 0; op < 2; ++op) {
        Image c = run(cross, 1, op), cw = plainMorph(src, 3, 3, 1, 1, {0, 1, 0, 1, 1, 1, 0, 1, 0}, op == 0);
        EXPECT_TRUE(same(c, cw)) << "cross " << op;
        // Each 3 x 3 pass reaches one pixel, so two passes reach two and must equal one 5 x 5
        // pass, also at the clamped borders.
        Image two = run(r3, 2, op), five = run(r5, 1, op);
        EXPECT_TRUE(same(two, five)) << "passes " << op;
        // A null element stands for a 3 x 3 rectangle anchored at its centre.
        Image none = run(nullptr, 1, op), three = run(r3, 1, op);
        EXPECT_TRUE(same(none, three)) << "default element " << op;
        Image e = run(ell, 1, op);
        std::vector<int> cells;
        // The cells come from the element itself, so this checks the filter and not the ellipse's
        // outline.
        for (int i = 0; i < 25; ++i) cells.push_back(ell->values[i] != 0);
        Image ew = plainMorph(src, 5, 5, 2, 2, cells, op == 0);
        EXPECT_TRUE(same(e, ew)) << "ellipse " << op;
        // A single cell has one candidate per pixel, so both operations reduce to a copy.
        Image copy = run(one, 1, op);
        EXPECT_TRUE(same(copy, src));
        // Zero passes do not even copy the source: the fill value stays.
        Image untouched = run(r3, 0, op);
        EXPECT_EQ(untouched.at(4, 4), 0x5A);
    }
    for (StructElement** e : {&cross, &r3, &r5, &ell, &one}) VIS_ReleaseStructElement(e, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Morphology, RefusalsAndOutOfMemoryLeaveTheDestination) {
    CountingMem mem;
    Image src(10, 8), rgb(10, 8, VIS_DEPTH_8U, 3), f(10, 8, VIS_DEPTH_32F);
    src.randomize(3);
    // Each case owns its destination, because the format and size of that image are what most
    // cases get wrong.
    struct Case {
        const char* name;
        Image* s;
        Image dst;
        int failAt;
    };
    Case cases[] = {{"three channels", &rgb, Image(10, 8, VIS_DEPTH_8U, 3, 0, 0x66), 0},
                    {"float", &f, Image(10, 8, VIS_DEPTH_32F, 1, 0, 0x66), 0},
                    {"size mismatch", &src, Image(9, 8, VIS_DEPTH_8U, 1, 0, 0x66), 0},
                    {"type mismatch", &src, Image(10, 8, VIS_DEPTH_32F, 1, 0, 0x66), 0},
                    {"no memory", &src, Image(10, 8, VIS_DEPTH_8U, 1, 0, 0x66), 1}};
    for (auto& c : cases) {
        std::vector<uint8_t> before = c.dst.buf;
        // Just the last case arms a failure. Its images are valid and match, so the missing memory
        // is the one thing that can stop the call.
        mem.failAt(c.failAt);
        VIS_Erode(mem.handle(), &c.s->hdr, &c.dst.hdr, nullptr, 1);
        EXPECT_EQ(c.dst.buf, before) << c.name;
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
