// Binding of both formats: the worked geometries, turned and mirrored windows that
// score as the upright one does, and reads that never leave the window.
#include <gtest/gtest.h>

#include <algorithm>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "tests/cascade/fixtures.h"
#include "tests/support/counting_mem.h"

namespace {

// Lists the kinds in ascending order. Models generated from it therefore hold their features in
// the order in which the bound tables are walked below.
const std::vector<int32_t> kAllKinds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Length in words of one bound entry. An entry starts with an anchor offset, a step along x and a
// step along y already multiplied by the stride. Kinds 6 and up add the anchor of a second
// rectangle, and kind 7 also adds that rectangle's own two steps, because its sides are swapped.
// Entries follow one another with no marker, so a wrong length here misreads the entries after it.
int32_t boundWords(int32_t kind) { return kind == 7 ? 6 : (kind >= 6 ? 4 : 3); }

// Only the checker fills the third rectangle. Bias, gain and scores keep their defaults, so
// features made here serve the geometry tests and not the ones that compare scores.
cas::RectFeatureDesc rectFeature(int32_t kind, RectWord a, RectWord b, RectWord c = RectWord{}) {
    cas::RectFeatureDesc f;
    f.kind = kind;
    f.rects[0] = a;
    f.rects[1] = b;
    f.rects[2] = c;
    return f;
}

// Owns a loaded cascade together with the words it was loaded from and the allocator that served
// it. The destructor body runs before the members are destroyed, so words and mem are still there
// during the release. A mirror is loaded with its parent's cascade: declare the parent first, so
// that it is released last.
struct RectModel {
    std::vector<uint32_t> words;
    RectCascade* c = nullptr;
    vpl_test::CountingMem mem;
    RectModel(const cas::RectModelDesc& d, int32_t scales, RectCascade* parent = nullptr, bool mirror = false)
        : words(cas::toWords(cas::writeRectModel(d, mirror))) {
        c = CAS_LoadRectCascade(mem.handle(), parent, words.data(), scales);
    }
    ~RectModel() { CAS_ReleaseRectCascade(&c, 0, mem.handle(), 0, nullptr); }
};

// Same ownership as RectModel, but it takes a finished byte stream, so the output of the writer
// and of the stream mirror can both be loaded.
struct PointModel {
    std::vector<uint32_t> words;
    PointCascade* c = nullptr;
    vpl_test::CountingMem mem;
    PointModel(const std::vector<uint8_t>& bytes, int32_t scales, PointCascade* parent = nullptr)
        : words(cas::toWords(bytes)) {
        c = CAS_LoadPointCascade(mem.handle(), parent, words.data(), scales);
    }
    ~PointModel() { CAS_ReleasePointCascade(&c, 0, mem.handle(), 0, nullptr); }
};

// Hand-worked tables at scale index 0, a factor of 2123 / 1024. For the edge, width 8 becomes
// (2123 * 8 + 512) >> 10 = 17, and its half rounds up to 9. The middle at x = 6 becomes 12, so the
// rectangle starts at 12 - 9 = 3, and y = 3 becomes 6.
TEST(CascadeRectBinding, WorkedGeometriesAtTheLargestOfFiveScales) {
    cas::RectModelDesc d;
    d.stages.resize(1);
    // Listed in ascending kind order. The first three kinds take three words each, which puts the
    // four entries at words 0, 3, 6 and 9, the positions the cases name.
    d.stages[0].features = {
        rectFeature(CAS_RECT_EDGE_X, {2, 3, 8, 6}, {2, 3, 4, 6}),
        rectFeature(CAS_RECT_LINE_X, {1, 2, 9, 4}, {4, 2, 3, 4}),
        rectFeature(CAS_RECT_CHECKER, {4, 4, 8, 6}, {4, 4, 4, 3}, {8, 7, 4, 3}),
        rectFeature(CAS_RECT_END_QUARTER_X, {2, 5, 16, 4}, {14, 5, 4, 4}),
    };
    RectModel m(d, 5);
    ASSERT_NE(m.c, nullptr);
    // An integral has one row and one column more than its image, so 51 x 51 stands for a 50 x 50
    // crop. Zeros will do, because only offsets are compared here and no sums.
    std::vector<int32_t> sum(51 * 51, 0);
    const ImageHeader sumHdr = fx::header(51, 51, VIS_DEPTH_32S, 51 * 4, sum.data());
    CAS_BindRectCascade(m.c, &sumHdr, &sumHdr, &sumHdr);
    const RectStage& s = m.c->stages[0];
    auto at = [](int32_t x, int32_t y) { return x + 51 * y; };
    struct Case { int32_t o, word; std::vector<int32_t> expect; };
    // The window side is 41 here. The upright edge spans x 3 to 21 and y 6 to 18; orientation 2
    // takes it to x 6 to 18 and y 20 to 38, so the anchor (18, 38) is its bottom-right corner. The
    // steps swap to 12 and 9 with the axes.
    const Case cases[] = {
        // EdgeX: a = 9, H = 12, anchors per orientation.
        {1, 0, {at(3, 6), 9, 12 * 51}},
        {2, 0, {at(18, 38), 12, 9 * 51}},
        {3, 0, {at(23, 3), 12, 9 * 51}},
        {4, 0, {at(38, 35), 9, 12 * 51}},
        // LineX: a = 6, H = 8.
        {1, 3, {at(2, 4), 6, 8 * 51}},
        // Checker: a = 9, b = 6; top-right anchor when turned.
        {1, 6, {at(8, 9), 9, 6 * 51}},
        {2, 6, {at(21, 15), 6, 9 * 51}},
        {4, 6, {at(33, 32), 9, 6 * 51}},
        // EndQuarterX: rest at (4, 10), 3 x 8 wide, quarter at (29, 10): a pixel apart.
        {1, 9, {at(4, 10), 8, 8 * 51, at(29, 10)}},
    };
    for (const auto& c : cases) {
        const int32_t* e = s.bound[c.o - 1][0] + c.word;
        EXPECT_EQ(std::vector<int32_t>(e, e + c.expect.size()), c.expect) << "orientation " << c.o << " word " << c.word;
    }
}

// Bound rectangles of one entry as integral coordinates they read, from the entry's
// anchors and steps as each orientation's evaluator reads them.
struct Span { int32_t x0, y0, x1, y1; };

// Splits an offset back into coordinates. The 8 lets a corner slightly left of column 0 come out
// as a negative x and not as the end of the row above: with stride 64, offset 190 gives y = 3 and
// x = -2. The 16 added rows keep the dividend positive, so the division floors for small negative
// rows too. The steps may be negative, hence the min and max.
Span span(int32_t p, int32_t du, int32_t dv, int32_t stride) {
    const int32_t y = (p + 16 * stride + 8) / stride - 16;  // floor, x in [-8, stride - 8)
    const int32_t x = p - y * stride;
    return Span{std::min(x, x + du), std::min(y, y + dv), std::max(x, x + du), std::max(y, y + dv)};
}

// Rebuilds the rectangles an evaluator would touch from one entry. The first span covers the whole
// first rectangle, which is several steps long for most kinds; kinds 6 and up yield a second span.
std::vector<Span> readSpans(int32_t kind, int32_t o, const int32_t* e, int32_t stride) {
    // The y step is stored multiplied by the stride, so the division is exact.
    const int32_t p = e[0], u = e[1], v = e[2] / stride;
    std::vector<Span> out;
    const bool turned = o == 2 || o == 3;
    const int32_t sg = o == 4 ? -1 : 1;
    // Units along x and y of the first (or only) rectangle, upright.
    int32_t nu = 1, nv = 1;
    // Kinds 6 and 7 fall to the default: their first rectangle is a single unit. Kind 10 counts
    // three units, not four, because its first rectangle is the rest without the quarter.
    switch (kind) {
        case 1: nu = 2; break;
        case 2: nv = 2; break;
        case 3: case 8: case 10: nu = 3; break;
        case 4: case 9: nv = 3; break;
        case 5: nu = nv = 2; break;
        case 11: nv = 4; break;
        default: break;
    }
    // The steps in the entry already follow the turned axes, so the unit counts have to change
    // places with them. The edge of kind 1 at orientation 2 has steps 12 and 9 and measures 12 x
    // 18.
    if (turned) std::swap(nu, nv);
    if (kind == 5 && turned) {
        out.push_back(span(p, -2 * u, 2 * v, stride));  // top-right anchor
    } else if ((kind == 1 && o == 2) || (kind == 2 && o == 3)) {
        out.push_back(span(p, -nu * u, -nv * v, stride));  // bottom-right anchor
    } else {
        out.push_back(span(p, sg * nu * u, sg * nv * v, stride));
    }
    // Kind 7 brings its own steps for the second rectangle. The other kinds reuse the steps of the
    // first, and at orientation 4 both rectangles run up and to the left from their anchors.
    if (kind >= 6) {
        const int32_t u2 = kind == 7 ? e[4] : u, v2 = kind == 7 ? e[5] / stride : v;
        out.push_back(span(e[3], sg * u2, sg * v2, stride));
    }
    return out;
}

// At scale 1.0 the rounding leaves stored coordinates as they are, so the bound table can be
// checked directly against the geometry words. The model is loaded with a single scale, which
// makes index 0 the unscaled window.
TEST(CascadeRectBinding, AtScaleOneTheBoundFeaturesAreTheStoredRectangles) {
    std::mt19937 rng(20);
    const auto d = fx::randomRectModel(rng, 1, kAllKinds, 6);
    RectModel m(d, 1);
    std::vector<int32_t> sum(64 * 21, 0);
    const ImageHeader sumHdr = fx::header(64, 21, VIS_DEPTH_32S, 64 * 4, sum.data());
    CAS_BindRectCascade(m.c, &sumHdr, &sumHdr, &sumHdr);
    const RectStage& s = m.c->stages[0];
    const int32_t* e4 = s.bound[3][0];
    const int32_t* e1 = s.bound[0][0];
    for (int32_t j = 0; j < s.featureCount; ++j) {
        const int32_t kind = d.stages[0].features[j].kind;  // written in kind order already
        // The geometry array keeps three slots per feature, whether or not the kind uses the
        // third.
        const RectWord& w0 = s.geometry[3 * j].rect;
        const RectWord& w1 = s.geometry[3 * j + 1].rect;
        // Orientation 1: the top-left corner of the first bound rectangle, and the
        // part's for the pair kinds.
        const Span a = readSpans(kind, 1, e1, 64)[0];
        // Kind 10 binds the rest and the quarter apart. When the quarter lies on the left, the
        // rest starts one quarter further right: a feature at x = 2 with a quarter 4 wide has its
        // first rectangle at x = 6.
        const bool restMoves = kind == CAS_RECT_END_QUARTER_X && w1.x == w0.x;
        const bool pair = kind == CAS_RECT_SHIFTED_PAIR || kind == CAS_RECT_TRANSPOSED_PAIR;
        if (kind == CAS_RECT_LINE_X || kind == CAS_RECT_LINE_Y || pair) {
            if (!pair) {
                EXPECT_EQ(a.x0 + 64 * a.y0, w0.x + 64 * w0.y) << "kind " << kind;
            }
        } else {
            EXPECT_EQ(a.x0, w0.x + (restMoves ? w1.width : 0)) << "kind " << kind;
            EXPECT_EQ(a.y0, w0.y) << "kind " << kind;
        }
        // Orientation 4 anchors: (20 - x, 20 - y) of the upright top-left corners.
        if (!pair && kind < CAS_RECT_SHIFTED_PAIR) {
            // These are corner coordinates of the integral, so a half turn takes x to 20 - x. The
            // 19 - x form would apply to pixels.
            EXPECT_EQ(e4[0], (20 - a.x0) + 64 * (20 - a.y0)) << "kind " << kind;
        }
        // The packed word of orientation 1 holds the first anchor and the steps.
        const uint32_t word = (*s.packed[0])[j];
        // Four fields of five bits are checked: x from bit 0, y from bit 10, the x step from bit
        // 20 and the y step from bit 25. With stride 64 an anchor at (3, 6) is offset 387, and 387
        // % 64 = 3, 387 / 64 = 6.
        EXPECT_EQ(static_cast<int32_t>(word & 31), e1[0] % 64) << "kind " << kind;
        EXPECT_EQ(static_cast<int32_t>((word >> 10) & 31), e1[0] / 64) << "kind " << kind;
        EXPECT_EQ(static_cast<int32_t>((word >> 20) & 31), e1[1]) << "kind " << kind;
        EXPECT_EQ(static_cast<int32_t>((word >> 25) & 31), e1[2] / 64) << "kind " << kind;
        // Entry lengths differ by kind, so both cursors have to advance by the length of the kind
        // just checked.
        e1 += boundWords(kind);
        e4 += boundWords(kind);
    }
}

// Features whose rounding overshoots the scaled window at some scale: a full-width
// edge, the (0, y, 4, h) edge that starts a pixel early at scale 1.728, and pairs
// and quarters against the borders.
cas::RectModelDesc borderModel(std::mt19937& rng) {
    cas::RectModelDesc d = fx::randomRectModel(rng, 2, kAllKinds, 8);
    auto& f = d.stages[0].features;
    // At the largest scale the width 20 becomes 41 and its half rounds up to 21. Two halves are 42
    // pixels, one more than the window's 41.
    f.push_back(rectFeature(CAS_RECT_EDGE_X, {0, 0, 20, 20}, {0, 0, 10, 20}));
    // With factor 1769 the width 4 becomes 7 and its half 4, while the middle at x = 2 becomes 3.
    // The rectangle would start at 3 - 4 = -1.
    f.push_back(rectFeature(CAS_RECT_EDGE_X, {0, 3, 4, 5}, {0, 3, 2, 5}));
    f.push_back(rectFeature(CAS_RECT_EDGE_Y, {0, 0, 20, 20}, {0, 0, 20, 10}));
    f.push_back(rectFeature(CAS_RECT_CHECKER, {0, 0, 20, 20}, {0, 0, 10, 10}, {10, 10, 10, 10}));
    f.push_back(rectFeature(CAS_RECT_LINE_X, {1, 0, 18, 20}, {7, 0, 6, 20}));
    f.push_back(rectFeature(CAS_RECT_SHIFTED_PAIR, {0, 0, 10, 10}, {10, 10, 10, 10}));
    f.push_back(rectFeature(CAS_RECT_TRANSPOSED_PAIR, {13, 0, 7, 3}, {10, 3, 3, 7}));
    f.push_back(rectFeature(CAS_RECT_END_QUARTER_X, {0, 17, 20, 3}, {0, 17, 5, 3}));
    f.push_back(rectFeature(CAS_RECT_END_QUARTER_X, {3, 1, 16, 19}, {15, 1, 4, 19}));
    f.push_back(rectFeature(CAS_RECT_END_QUARTER_Y, {19, 0, 1, 20}, {19, 15, 1, 5}));
    f.push_back(rectFeature(CAS_RECT_END_THIRD_X, {5, 19, 15, 1}, {15, 19, 5, 1}));
    // The border features were appended after the highest kind. Sorting restores kind order, and
    // the stable sort keeps the order within a kind, so description and bound table can be walked
    // side by side.
    std::stable_sort(f.begin(), f.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
    return d;
}

TEST(CascadeRectBinding, NoBoundReadLeavesTheWindowAtAnyScaleOrOrientation) {
    std::mt19937 rng(21);
    const auto d = borderModel(rng);
    std::string error;
    // The model itself has to be valid, so that an overshoot can only come from scaling and not
    // from a rectangle that was outside to begin with.
    ASSERT_TRUE(cas::checkRectModel(d, &error)) << error;
    RectModel m(d, 5);
    // The stride of 64 is wider than the largest window, 41. A read past the right edge then shows
    // up as x = 42 and does not wrap into the next row.
    std::vector<int32_t> sum(64 * 51, 0);
    const ImageHeader sumHdr = fx::header(64, 51, VIS_DEPTH_32S, 64 * 4, sum.data());
    CAS_BindRectCascade(m.c, &sumHdr, &sumHdr, &sumHdr);
    // Side 20 at the five scales, rounded like the features: (2123 * 20 + 512) >> 10 = 41.
    const int32_t sides[5] = {41, 35, 29, 24, 20};
    for (int32_t i = 0; i < m.c->stageCount; ++i) {
        const RectStage& s = m.c->stages[i];
        for (int32_t k = 0; k < 5; ++k) {
            for (int32_t o = 1; o <= 4; ++o) {
                const int32_t* e = s.bound[o - 1][k];
                // The table carries no kind of its own. Walking kindCounts in ascending order is
                // what tells where entries of one length end and the next begin.
                for (int32_t kind = 1; kind <= 11; ++kind) {
                    for (int32_t n = 0; n < s.kindCounts[kind - 1]; ++n) {
                        for (const Span& r : readSpans(kind, o, e, 64)) {
                            // An end coordinate equal to the side is still inside: a window of 41
                            // pixels is summed from integral columns 0 to 41.
                            EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= sides[k] && r.y1 <= sides[k])
                                << "kind " << kind << " scale " << k << " orientation " << o << ": " << r.x0 << ","
                                << r.y0 << " .. " << r.x1 << "," << r.y1;
                        }
                        e += boundWords(kind);
                    }
                }
            }
        }
    }
}

// The upright bound rectangles of a feature at scale t as the format's rounding
// gives them, before any move into the window: {x, y, w, h} of the first (or only)
// rectangle and of the second.
struct Upright {
    int32_t r[2][4];
    int32_t count;
};

// An independent statement of the rounding, used as the expected value. Halved and thirded kinds
// are placed around a scaled inner edge and grow outwards in equal units. That keeps the parts the
// same size, but it is also what can push the outer edge past the window.
Upright specUpright(const cas::RectFeatureDesc& f, int32_t t) {
    // Ten-bit fixed point, rounded to nearest.
    auto S = [t](int32_t v) { return (t * v + 512) >> 10; };
    auto half = [&](int32_t v) { return (S(v) + 1) >> 1; };
    // 1365 / 4096 stands in for a third: a scaled width of 19 gives (19 * 1365 + 2048) >> 12 = 6.
    auto third = [&](int32_t v) { return (S(v) * 1365 + 2048) >> 12; };
    // Scales and divides by four in one shift. The 512 is only an eighth of the divisor, so the
    // result rounds up only from a fraction of 0.875: width 16 at factor 2123 is 8.29 and gives 8.
    auto quarter = [t](int32_t v) { return (t * v + 512) >> 12; };
    const int32_t x0 = f.rects[0].x, y0 = f.rects[0].y, w0 = f.rects[0].width, h0 = f.rects[0].height;
    const int32_t x1 = f.rects[1].x, y1 = f.rects[1].y, w1 = f.rects[1].width, h1 = f.rects[1].height;
    Upright u{};
    u.count = f.kind >= CAS_RECT_SHIFTED_PAIR ? 2 : 1;
    auto set = [&](int i, int32_t x, int32_t y, int32_t w, int32_t h) {
        u.r[i][0] = x; u.r[i][1] = y; u.r[i][2] = w; u.r[i][3] = h;
    };
    switch (f.kind) {
        case 1: { const int32_t a = half(w0); set(0, S(x0 + w1) - a, S(y0), 2 * a, S(h1)); break; }
        case 2: { const int32_t b = half(h0); set(0, S(x0), S(y0 + h1) - b, S(w1), 2 * b); break; }
        case 3: { const int32_t a = third(w0); set(0, S(x1) - a, S(y1), 3 * a, S(h1)); break; }
        case 4: { const int32_t b = third(h0); set(0, S(x1), S(y1) - b, S(w1), 3 * b); break; }
        case 5: { const int32_t a = half(w0), b = half(h0); set(0, S(f.rects[2].x) - a, S(f.rects[2].y) - b, 2 * a, 2 * b); break; }
        case 6: {
            const int32_t a = (S(2 * w0) + 1) >> 1, b = (S(2 * h0) + 1) >> 1;
            // Pairs in one column, in one row or half a height apart have both corners scaled on
            // their own. The diagonal pairs below are both placed from the one corner they share,
            // so rounding can open no gap between them.
            if (x1 == x0 || y1 == y0 || y1 - y0 == (h0 >> 1)) { set(0, S(x0), S(y0), a, b); set(1, S(x1), S(y1), a, b); }
            else if (x0 < x1) { set(1, S(x1), S(y1), a, b); set(0, S(x1) - a, S(y1) - b, a, b); }
            else { set(0, S(x1 + w1), S(y1) - b, a, b); set(1, S(x1 + w1) - a, S(y1), a, b); }
            break;
        }
        case 7: {
            const int32_t A = S(w0), B = S(h0);
            // The second rectangle has the sides of the first swapped, B wide and A high. Both are
            // laid out from the scaled common corner, as for the diagonal pairs of kind 6.
            if (x0 < x1) { set(1, S(x1), S(y1), B, A); set(0, S(x1) - A, S(y1) - B, A, B); }
            else { set(0, S(x1 + w1), S(y1) - B, A, B); set(1, S(x1 + w1) - B, S(y1), B, A); }
            break;
        }
        case 8: { const int32_t a = third(w0); set(0, S(x0), S(y0), 3 * a, S(h1)); set(1, S(x1), S(y0), a, S(h1)); break; }
        case 9: { const int32_t b = third(h0); set(0, S(x0), S(y0), S(w1), 3 * b); set(1, S(x0), S(y1), S(w1), b); break; }
        case 10: {
            // With the quarter on the left, the rest starts where a quarter of rounded width ends.
            // With it on the right, the quarter's own corner is scaled separately, so the two can
            // end up a pixel apart.
            const int32_t q = quarter(w0);
            set(0, x1 == x0 ? S(x0) + q : S(x0), S(y0), 3 * q, S(h1));
            set(1, S(x1), S(y0), q, S(h1));
            break;
        }
        default: { const int32_t q = quarter(h0); set(0, S(x0), S(y0), S(w1), 4 * q); set(1, S(x0), S(y1), S(w1), q); break; }
    }
    return u;
}

// Ties the move into the window to need. A feature whose rounded rectangles fit must be bound
// exactly there, and one that overshoots must be bound somewhere else. Where it goes is not
// checked here, only that it differs.
TEST(CascadeRectBinding, FeaturesThatFitAreBoundExactlyAsRoundedAndOnlyTheOthersMove) {
    std::mt19937 rng(27);
    const auto d = borderModel(rng);
    RectModel m(d, 5);
    std::vector<int32_t> sum(64 * 51, 0);
    const ImageHeader sumHdr = fx::header(64, 51, VIS_DEPTH_32S, 64 * 4, sum.data());
    CAS_BindRectCascade(m.c, &sumHdr, &sumHdr, &sumHdr);
    // The five scales times 1024, cut to integers: 1.728 * 1024 = 1769.47 gives 1769.
    const int32_t ts[5] = {2123, 1769, 1474, 1228, 1024};
    const int32_t sides[5] = {41, 35, 29, 24, 20};
    int32_t moved = 0, exact = 0;
    for (int32_t i = 0; i < m.c->stageCount; ++i) {
        const RectStage& s = m.c->stages[i];
        auto features = d.stages[i].features;
        std::stable_sort(features.begin(), features.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t* e = s.bound[0][k];
            for (const auto& f : features) {
                const Upright u = specUpright(f, ts[k]);
                bool fits = true;
                // Both rectangles of a two-part feature have to fit. One that overshoots makes the
                // whole feature count as moved.
                for (int32_t r = 0; r < u.count; ++r) {
                    fits = fits && u.r[r][0] >= 0 && u.r[r][1] >= 0 && u.r[r][0] + u.r[r][2] <= sides[k] &&
                           u.r[r][1] + u.r[r][3] <= sides[k];
                }
                const auto spans = readSpans(f.kind, 1, e, 64);
                bool same = true;
                for (int32_t r = 0; r < u.count; ++r) {
                    same = same && spans[r].x0 == u.r[r][0] && spans[r].y0 == u.r[r][1] &&
                           spans[r].x1 == u.r[r][0] + u.r[r][2] && spans[r].y1 == u.r[r][1] + u.r[r][3];
                }
                if (fits) {
                    EXPECT_TRUE(same) << "kind " << f.kind << " scale index " << k;
                    ++exact;
                } else {
                    EXPECT_FALSE(same) << "kind " << f.kind << " scale index " << k;
                    ++moved;
                }
                e += boundWords(f.kind);
            }
        }
    }
    // Guards against an empty test. There are 187 features at five scales, 935 cases in all, and
    // both branches above must have been taken often enough.
    EXPECT_GT(moved, 10);  // the border features do overshoot
    EXPECT_GT(exact, 10 * moved);
}

TEST(CascadeRectBinding, WindowsAtTheCropCornersStayInsideTheIntegral) {
    // The detector's 50 x 50 crop: a 51 x 51 sum in a buffer of exactly that size,
    // windows at both ends of the crop in every orientation and at every scale.
    std::mt19937 rng(22);
    RectModel m(borderModel(rng), 5);
    const fx::Image crop = fx::randomImage(50, 50, rng);
    fx::Integral32 in(crop);
    CAS_BindRectCascade(m.c, &in.sumHdr, &in.sqHdr, &in.sumHdr);
    const double scales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
    const int32_t sides[5] = {41, 35, 29, 24, 20};
    int32_t passed = 0;
    for (int32_t k = 0; k < 5; ++k) {
        // The window scale is set apart from the index k handed to the run, so scales[k] and k
        // have to name the same scale.
        CAS_SetRectWindowScale(m.c, scales[k]);
        for (int32_t o = 1; o <= 4; ++o) {
            // The second position puts the window's far corner on the crop's: 50 - 41 = 9 at the
            // largest scale, which ends at integral index 50, the last of 51.
            for (int32_t at : {0, 50 - sides[k]}) {
                int32_t score = 0;
                passed += CAS_RunRectCascade(m.c, at, at, o, k, &score) == 1;
            }
        }
    }
    EXPECT_EQ(passed, 5 * 4 * 2);  // thresholds far below any score: every run passes
}

// A cascade of one stage per kind, so that every comparison pins one kind.
cas::RectModelDesc stagePerKind(std::mt19937& rng, int32_t perKind) {
    cas::RectModelDesc d;
    for (int32_t kind : kAllKinds) {
        auto one = fx::randomRectModel(rng, 1, {kind}, perKind);
        d.stages.push_back(one.stages[0]);
    }
    return d;
}

// Turns an image and expects the matching orientation to give the score of the upright one. The
// stages are evaluated directly with a given factor first, then whole cascades are run.
TEST(CascadeRectBinding, TurnedWindowsScoreAsTheUprightOne) {
    std::mt19937 rng(23);
    const auto d = stagePerKind(rng, 12);
    RectModel m(d, 5);
    const int32_t sides[5] = {41, 35, 29, 24, 20};
    for (int trial = 0; trial < 6; ++trial) {
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t W = sides[k];
            const fx::Image up = fx::randomImage(W, W, rng, trial * 30, 255 - trial * 10);
            fx::Integral32 upIn(up);
            CAS_BindRectCascade(m.c, &upIn.sumHdr, &upIn.sqHdr, &upIn.sumHdr);
            // One made-up factor serves both sides of a comparison, so a difference can only come
            // from the rectangles and not from the window's statistics.
            const int32_t factor = 15000 + 3000 * trial;
            for (int32_t o = 2; o <= 4; ++o) {
                // The bound entries are offsets and the evaluator is handed the sum table itself.
                // An image of the same size can therefore be scored without binding again.
                const fx::Image t = fx::turned(up, o);
                fx::Integral32 tIn(t);  // same stride: the tables serve both
                for (int32_t i = 0; i < m.c->stageCount; ++i) {
                    const RectStage* s = &m.c->stages[i];
                    const int32_t want = CAS_EvalRectStageOrient1(s, s->bound[0][k], factor, upIn.sum.data());
                    int32_t got;
                    if (o == 2) got = CAS_EvalRectStageOrient2(s, s->bound[1][k], factor, tIn.sum.data());
                    else if (o == 3) got = CAS_EvalRectStageOrient3(s, s->bound[2][k], factor, tIn.sum.data());
                    else got = CAS_EvalRectStageOrient4(s, s->bound[3][k], factor, tIn.sum.data());
                    EXPECT_EQ(got, want) << "kind " << d.stages[i].features[0].kind << " orientation " << o
                                         << " scale index " << k << " trial " << trial;
                }
            }
        }
    }
    // Whole runs at scale 1.0, where the inner window is the same for every turn.
    CAS_SetRectWindowScale(m.c, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        const fx::Image up = fx::randomImage(20, 20, rng);
        fx::Integral32 upIn(up);
        CAS_BindRectCascade(m.c, &upIn.sumHdr, &upIn.sqHdr, &upIn.sumHdr);
        CAS_SetRectWindowScale(m.c, 1.0);
        // want and got start from different values, so a run that wrote no score could not pass
        // the comparison.
        int32_t want = -1;
        const int32_t wantResult = CAS_RunRectCascade(m.c, 0, 0, 1, 4, &want);
        EXPECT_EQ(wantResult, 1);
        for (int32_t o = 2; o <= 4; ++o) {
            const fx::Image t = fx::turned(up, o);
            fx::Integral32 tIn(t);
            CAS_BindRectCascade(m.c, &tIn.sumHdr, &tIn.sqHdr, &tIn.sumHdr);
            // The run takes no image and works on whatever was bound last, so the turned integral
            // is bound and the scale set again before each run.
            CAS_SetRectWindowScale(m.c, 1.0);
            int32_t got = -2;
            EXPECT_EQ(CAS_RunRectCascade(m.c, 0, 0, o, 4, &got), wantResult);
            EXPECT_EQ(got, want) << "orientation " << o;
        }
    }
}

// The mirrored model reads the image as it is, and the parent reads the image flipped left to
// right. Scores are compared stage by stage at scale 1.0, the one scale both were loaded with.
TEST(CascadeRectBinding, AMirrorScoresAWindowAsItsParentScoresTheFlippedWindow) {
    std::mt19937 rng(24);
    const auto d = stagePerKind(rng, 10);
    RectModel parent(d, 1);
    RectModel mirror(cas::mirrorRectModel(d), 1, parent.c, true);
    ASSERT_TRUE(parent.c && mirror.c);
    for (int trial = 0; trial < 10; ++trial) {
        const fx::Image img = fx::randomImage(20, 20, rng);
        const fx::Image flipped = fx::flippedLeftRight(img);
        fx::Integral32 in(img), fin(flipped);
        CAS_BindRectCascade(mirror.c, &in.sumHdr, &in.sqHdr, &in.sumHdr);
        CAS_BindRectCascade(parent.c, &fin.sumHdr, &fin.sqHdr, &fin.sumHdr);
        const int32_t factor = 12000 + 2500 * trial;
        for (int32_t i = 0; i < parent.c->stageCount; ++i) {
            const RectStage* ps = &parent.c->stages[i];
            const RectStage* ms = &mirror.c->stages[i];
            EXPECT_EQ(CAS_EvalRectStageOrient1(ms, ms->bound[0][0], factor, in.sum.data()),
                      CAS_EvalRectStageOrient1(ps, ps->bound[0][0], factor, fin.sum.data()))
                << "kind " << d.stages[i].features[0].kind;
            // A left-right flip maps orientations 1 and 4 to themselves but exchanges 2 and 3, so
            // only the first two can be compared under the same number.
            EXPECT_EQ(CAS_EvalRectStageOrient4(ms, ms->bound[3][0], factor, in.sum.data()),
                      CAS_EvalRectStageOrient4(ps, ps->bound[3][0], factor, fin.sum.data()))
                << "kind " << d.stages[i].features[0].kind;
        }
    }
}

// ---------------------------------------------------------------------------
// Point format

cas::PointModelDesc onePointFeature(std::vector<uint16_t> points) {
    cas::PointModelDesc d;
    d.stages.resize(1);
    cas::PointFeatureDesc f;
    f.points = std::move(points);
    d.stages[0].features.push_back(f);
    return d;
}

// A point on plane k stands for a block of 2^k pixels a side, named by its top-left corner, so a
// turn has to allow for the block size. The point at column 2, row 5 of plane 3 has 20 - 8 = 12 to
// turn within: orientation 2 takes it to column 5, row 12 - 2 = 10.
TEST(CascadePointBinding, WorkedOffsetsInFourOrientations) {
    const uint16_t origin = 0;
    const uint16_t far = static_cast<uint16_t>(3 << 10 | 5 << 5 | 2);
    PointModel m(cas::writePointModel(onePointFeature({origin, far})), 3);
    ASSERT_NE(m.c, nullptr);
    const fx::Image img = fx::constantImage(30, 25, 7);
    fx::Planes planes(img, 32);
    // The pitch of 32 differs from the width of 30, so offsets computed from the width would fail.
    // The planes lie one after another, 25 rows of 32 bytes apart.
    const int32_t P = 32, S = 25 * 32;
    CAS_BindPointCascade(m.c, nullptr, nullptr, nullptr, &planes.set);
    struct Case { int32_t o, first, second; };
    const Case cases[] = {
        {1, 0, 3 * S + 5 * P + 2},
        {2, 19 * P, 3 * S + 10 * P + 5},
        {3, 19, 3 * S + 2 * P + 7},
        {4, 19 * P + 19, 3 * S + 7 * P + 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m.c->stages[0].offsets1[c.o - 1][0], c.first) << c.o;
        EXPECT_EQ(m.c->stages[0].offsets1[c.o - 1][1], c.second) << c.o;
    }
}

// The packed form keeps two offsets in one 32-bit word, the first point in the low half and the
// second in the high half. Plane 3 starts at 3 * 8300 = 24900, so its row 1 is at 25000.
TEST(CascadePointBinding, PackedPairsAndTheSixteenBitBound) {
    // Plane pitch 100 and height 83: offsets 100 (plane 0 row 1) and 25000 (plane 3 row 1).
    PointModel m(cas::writePointModel(onePointFeature({1 << 5, static_cast<uint16_t>(3 << 10 | 1 << 5)})), 3);
    const fx::Image small = fx::constantImage(100, 83, 1);
    fx::Planes set1(small, 100);
    const fx::Image big = fx::constantImage(200, 120, 1);
    fx::Planes set2(big, 200);  // plane 3 at 3 x 24000 bytes: past 16 bits
    EXPECT_EQ(CAS_BindPointCascadePacked(m.c, nullptr, nullptr, nullptr, &set1.set, &set1.set), CAS_BIND_OK);
    const auto* packed = reinterpret_cast<const uint32_t*>(m.c->stages[0].offsets1[0]);
    EXPECT_EQ(packed[0], 25000u * 65536u + 100u);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(m.c->stages[0].offsets2[0])[0], 25000u * 65536u + 100u);

    // The sets fail separately: the first keeps its usable offsets while the second is refused.
    // Its tables held 25000 and 100 from the bind before, so the zeros below show that they were
    // cleared in all four orientations.
    EXPECT_EQ(CAS_BindPointCascadePacked(m.c, nullptr, nullptr, nullptr, &set1.set, &set2.set), CAS_BIND_SET2_TOO_LARGE);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(m.c->stages[0].offsets1[0])[0], 25000u * 65536u + 100u);
    for (int o = 0; o < 4; ++o) EXPECT_EQ(reinterpret_cast<const uint32_t*>(m.c->stages[0].offsets2[o])[0], 0u);
    // When neither set fits, the result carries both flags at once.
    EXPECT_EQ(CAS_BindPointCascadePacked(m.c, nullptr, nullptr, nullptr, &set2.set, &set2.set),
              CAS_BIND_SET1_TOO_LARGE | CAS_BIND_SET2_TOO_LARGE);
}

// At scale 1.0 the corners lie at 1 and 19 in both directions, one pixel inside the 20 x 20
// window.
TEST(CascadePointBinding, WindowCornersOfScaleOne) {
    PointModel m(cas::writePointModel(onePointFeature({0, 1})), 3);
    std::vector<uint16_t> scan(512 * 40, 0);
    std::vector<uint32_t> squares(512 * 40, 0);
    std::vector<int64_t> wide(512 * 40, 0);
    const ImageHeader scanHdr = fx::header(512, 40, VIS_DEPTH_16S, 1024, scan.data());
    const ImageHeader sqHdr = fx::header(512, 40, VIS_DEPTH_32S, 2048, squares.data());
    const ImageHeader wideHdr = fx::header(512, 40, VIS_DEPTH_64S, 4096, wide.data());
    const auto* base = reinterpret_cast<const uint8_t*>(scan.data());
    CAS_BindPointCascade(m.c, &scanHdr, &sqHdr, &scanHdr, nullptr);
    CAS_SetPointWindowScale(m.c, 1.0);
    // Byte offsets in a table of 2-byte entries with a pitch of 1024. The first is 1024 + 2, and
    // the last is 19 * 1024 + 19 * 2 = 19494.
    const int32_t bytes[4] = {1026, 1062, 19458, 19494};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(m.c->scanCorners[i]) - base, bytes[i]);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(m.c->firstCorners[i]) - base, bytes[i]);
        // Entry size and pitch are both double those of the sums, so the byte offsets double too.
        EXPECT_EQ(m.c->squaredCorners[i] - reinterpret_cast<const uint8_t*>(squares.data()), 2 * bytes[i]);
    }
    CAS_SetPointWindowScale(m.c, 0.0);  // no change
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(m.c->scanCorners[3]) - base, 19494);
    // Squares may also come as 64-bit entries. After this bind the scale is set again, and the
    // corner must then follow the new pitch and entry size.
    CAS_BindPointCascade(m.c, &scanHdr, &wideHdr, &scanHdr, nullptr);
    CAS_SetPointWindowScale(m.c, 1.0);
    EXPECT_EQ(m.c->squaredCorners[3] - reinterpret_cast<const uint8_t*>(wide.data()), 19 * 4096 + 19 * 8);
}

// Loads one stream twice, because a cascade's tables hold either single offsets or packed pairs.
// Both forms must reproduce the upright score of the single-offset form.
TEST(CascadePointBinding, TurnedWindowsScoreAsTheUprightOne) {
    std::mt19937 rng(25);
    const auto bytes = cas::writePointModel(fx::randomPointModel(rng, 6, 25));
    PointModel m(bytes, 3);
    PointModel packed(bytes, 3);
    for (int trial = 0; trial < 12; ++trial) {
        const fx::Image up = fx::randomImage(20, 20, rng, 0, 255 - 15 * trial);
        fx::Planes upPlanes(up, 24);
        CAS_BindPointCascade(m.c, nullptr, nullptr, nullptr, &upPlanes.set);
        ASSERT_EQ(CAS_BindPointCascadePacked(packed.c, nullptr, nullptr, nullptr, &upPlanes.set, &upPlanes.set), CAS_BIND_OK);
        const int32_t factor = 9000 + 4000 * trial;
        for (int32_t o = 2; o <= 4; ++o) {
            fx::Planes tPlanes(fx::turned(up, o), 24);  // same geometry: the tables serve both
            for (int32_t i = 0; i < m.c->stageCount; ++i) {
                const PointStage* s = &m.c->stages[i];
                const PointStage* ps = &packed.c->stages[i];
                // Offsets are counted from the start of plane 0, so one base pointer reaches the
                // four planes in the shared buffer.
                const int32_t want = CAS_EvalPointStage(s, s->offsets1[0], factor, upPlanes.buf.data());
                EXPECT_EQ(CAS_EvalPointStage(s, s->offsets1[o - 1], factor, tPlanes.buf.data()), want) << o;
                EXPECT_EQ(CAS_EvalPointStagePacked(ps, reinterpret_cast<const uint32_t*>(ps->offsets1[o - 1]), factor,
                                                   tPlanes.buf.data()),
                          want)
                    << o;
            }
        }
    }
}

TEST(CascadePointBinding, AMirrorScoresAWindowAsItsParentScoresTheFlippedWindow) {
    std::mt19937 rng(26);
    const auto parentBytes = cas::writePointModel(fx::randomPointModel(rng, 5, 20));
    PointModel parent(parentBytes, 3);
    // Here the serialized stream is mirrored, not the description as in the rectangle test.
    PointModel mirror(cas::mirrorPointStream(parentBytes.data(), parentBytes.size()), 3, parent.c);
    for (int trial = 0; trial < 10; ++trial) {
        const fx::Image img = fx::randomImage(20, 20, rng);
        fx::Planes planes(img, 20), flipped(fx::flippedLeftRight(img), 20);
        CAS_BindPointCascade(parent.c, nullptr, nullptr, nullptr, &flipped.set);
        CAS_BindPointCascade(mirror.c, nullptr, nullptr, nullptr, &planes.set);
        const int32_t factor = 10000 + 3000 * trial;
        for (int32_t i = 0; i < parent.c->stageCount; ++i) {
            // As with rectangles, the flip would exchange orientations 2 and 3, so only 1 and 4
            // compare like with like.
            for (int32_t o : {1, 4}) {
                EXPECT_EQ(CAS_EvalPointStage(&mirror.c->stages[i], mirror.c->stages[i].offsets1[o - 1], factor, planes.buf.data()),
                          CAS_EvalPointStage(&parent.c->stages[i], parent.c->stages[i].offsets1[o - 1], factor, flipped.buf.data()));
            }
        }
    }
}

}  // namespace
