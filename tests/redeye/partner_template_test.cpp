// Partner search boxes and the template matcher: cone boxes, matcher geometry, shifts and
// memory level, the candidate-mask quota, matches in painted faces and pool shortages.
#include <gtest/gtest.h>

#include <vector>

#include "partner_fixture.h"
#include "patch_fixture.h"
#include "redeye/partner_template.h"

namespace {

using rde_test::paintedEyes;
using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

RedEyeImage sized(int32_t format, int32_t w, int32_t h) {
    RedEyeImage im{};
    im.width = w;
    im.height = h;
    im.format = format;
    return im;
}

RedEyeResult eye(int32_t x, int32_t y, int32_t r) {
    RedEyeResult e = rde_test::eyeRecord(x, y, r, 2, RDE_SOURCE_REGION);
    e.partner = -1;
    return e;
}

bool same(const FaceRect& a, const FaceRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(RedEyePartnerBoxes, ConeBoxes) {
    struct Case {
        int32_t format, w, h, x, y, r, axisY, axisX;
        int32_t count;
        FaceRect first, second;
    };
    const Case cases[] = {
        // Template 360..439 x 260..339, a = 80, offsets (75, 27) and (75, -27); the second box
        // would start at column -15.
        {RDE_FORMAT_NV12, 1000, 800, 400, 300, 13, 0, 1, 2, {510, 125, 815, 475}, {0, 125, 289, 475}},
        {RDE_FORMAT_NV12, 1000, 800, 400, 300, 13, 0, -1, 2, {510, 125, 815, 475}, {0, 125, 289, 475}},
        // Near the left border the second box is narrower than the template and not laid.
        {RDE_FORMAT_NV12, 1000, 800, 180, 300, 13, 0, 1, 1, {290, 125, 595, 475}, {}},
        // A vertical axis: the cones above and below the eye.
        {RDE_FORMAT_NV12, 1000, 800, 400, 300, 13, 1, 0, 2, {226, 0, 575, 190}, {226, 410, 575, 715}},
        // Odd height: the boxes reach the last row.
        {RDE_FORMAT_NV12, 1000, 401, 400, 300, 13, 0, 1, 2, {510, 125, 815, 400}, {0, 125, 289, 400}},
        // Odd width: the first box ends on an odd column inside the picture.
        {RDE_FORMAT_NV12, 701, 800, 400, 300, 13, 0, 1, 2, {510, 125, 699, 475}, {0, 125, 289, 475}},
        // No room on either side.
        {RDE_FORMAT_NV12, 120, 800, 60, 300, 13, 0, 1, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const RedEyeImage image = sized(c.format, c.w, c.h);
        const RedEyeResult e = eye(c.x, c.y, c.r);
        FaceRect t{};
        ASSERT_EQ(RDE_PartnerTemplateBox(&e, c.w, c.h, &t), 1);
        TestPool p;
        PartnerContext* ctx = RDE_PartnerContextCreate(p.pool(), nullptr, 75, 0, &image, c.x, c.y, c.r, c.axisY,
                                                       c.axisX, &t);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(RDE_BuildPartnerBoxes(ctx), 1);
        EXPECT_EQ(ctx->searchBoxCount, c.count) << c.w << "x" << c.h << " " << c.x;
        if (c.count > 0) {
            EXPECT_TRUE(same(ctx->searchBox[0], c.first)) << ctx->searchBox[0].left << " " << ctx->searchBox[0].top << " " << ctx->searchBox[0].right << " " << ctx->searchBox[0].bottom;
        }
        if (c.count > 1) {
            EXPECT_TRUE(same(ctx->searchBox[1], c.second)) << ctx->searchBox[1].left << " " << ctx->searchBox[1].top << " " << ctx->searchBox[1].right << " " << ctx->searchBox[1].bottom;
        }
        if (c.count == 0) {
            EXPECT_EQ(RDE_MatchPartnerBoxes(ctx), 0);
        }
        RDE_PartnerContextFree(ctx);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // A template box without size lays no box.
    const RedEyeImage image = sized(RDE_FORMAT_NV12, 1000, 800);
    const FaceRect empty{100, 100, 99, 150};
    TestPool p;
    PartnerContext* ctx = RDE_PartnerContextCreate(p.pool(), nullptr, 75, 0, &image, 100, 120, 5, 0, 1, &empty);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(RDE_BuildPartnerBoxes(ctx), 0);
    EXPECT_EQ(ctx->searchBoxCount, 0);
    RDE_PartnerContextFree(ctx);
}

TEST(RedEyeTemplateMatcher, GeometryShiftsAndSizes) {
    struct Case {
        FaceRect t, s;
        bool made;
        int32_t sx, sy, twc, thc, swc, shc, sadShift;
        FaceRect grownSearch;
    };
    const Case cases[] = {
        {{360, 260, 439, 339}, {510, 125, 815, 475}, true, 2, 3, 19, 9, 76, 43, 2, {510, 125, 815, 475}},
        // Taller than wide.
        {{100, 100, 129, 159}, {200, 100, 399, 299}, true, 1, 1, 14, 29, 99, 99, 0, {200, 100, 399, 299}},
        {{100, 100, 139, 139}, {200, 100, 399, 299}, true, 1, 2, 19, 9, 99, 49, 1, {200, 100, 399, 299}},
        {{0, 0, 127, 127}, {200, 0, 599, 399}, true, 3, 4, 15, 7, 49, 24, 3, {200, 0, 599, 399}},
        // 4 x 6 is grown to 6 x 8 and refused by the size test.
        {{100, 100, 103, 105}, {200, 100, 399, 299}, false, 0, 0, 0, 0, 0, 0, 0, {}},
        // A search box narrower than the template grows by (80 - 71 + 1) / 2 each side.
        {{360, 260, 439, 339}, {500, 300, 570, 379}, true, 2, 3, 19, 9, 19, 9, 2, {496, 300, 575, 379}},
        // ... and after alignment a 70-wide box is still narrower: refused.
        {{360, 260, 439, 339}, {500, 300, 569, 379}, false, 0, 0, 0, 0, 0, 0, 0, {}},
        // Inverted boxes.
        {{360, 260, 359, 339}, {500, 300, 570, 379}, false, 0, 0, 0, 0, 0, 0, 0, {}},
        {{360, 260, 439, 339}, {500, 300, 570, 299}, false, 0, 0, 0, 0, 0, 0, 0, {}},
    };
    const RedEyeImage image = sized(RDE_FORMAT_NV12, 1000, 800);
    for (const Case& c : cases) {
        TestPool p;
        TemplateMatcher* m = RDE_TemplateMatcherCreate(p.pool(), &image, &c.t, &c.s);
        ASSERT_EQ(m != nullptr, c.made) << c.t.left << " " << c.s.right;
        if (m == nullptr) {
            EXPECT_EQ(p.pool()->blockCount, 1);
            continue;
        }
        EXPECT_EQ(m->horizontalShift, c.sx);
        EXPECT_EQ(m->verticalShift, c.sy);
        int32_t w = 0, h = 0;
        RDE_TemplateCoarseSize(m, &w, &h);
        EXPECT_EQ(w, c.twc);
        EXPECT_EQ(h, c.thc);
        RDE_SearchCoarseSize(m, &w, &h);
        EXPECT_EQ(w, c.swc);
        EXPECT_EQ(h, c.shc);
        EXPECT_EQ(RDE_TemplateSadStep(m), c.sadShift);
        EXPECT_TRUE(same(m->searchBox, c.grownSearch));
        RDE_TemplateMatcherFree(m);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
}

TEST(RedEyeTemplateMatcher, MemoryLevel) {
    // Search 306 x 351: 3 sw sh = 322,218 bytes. With about 100 kB free the search is
    // quartered once (template 40 x 40 at that level); with about 4 kB four times (5 x 5:
    // refused); a pool with nothing left ends the quartering too.
    const RedEyeImage image = sized(RDE_FORMAT_NV12, 1000, 800);
    const FaceRect t{360, 260, 439, 339}, s{510, 125, 815, 475};
    struct Case {
        int32_t free;
        bool made;
    };
    const Case cases[] = {{400000, true}, {100000, true}, {21000, true}, {4096, false}, {0, false}};
    for (const Case& c : cases) {
        TestPool p(7168 + 64 + 128 + static_cast<size_t>(c.free));
        // Leave about c.free bytes once the matcher record is taken.
        const int32_t extra = RDE_PoolFreeBytes(p.pool()) - c.free - 128;
        void* filler = extra > 0 ? RDE_PoolPush(p.pool(), static_cast<uint32_t>(extra)) : nullptr;
        TemplateMatcher* m = RDE_TemplateMatcherCreate(p.pool(), &image, &t, &s);
        EXPECT_EQ(m != nullptr, c.made) << c.free;
        RDE_TemplateMatcherFree(m);
        if (filler != nullptr) RDE_PoolPop(p.pool(), filler);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
}

TEST(RedEyeTemplateMatcher, CandidateQuota) {
    struct Case {
        std::vector<std::pair<int, int>> bins;  // (bin, count)
        int32_t positions;
        int32_t threshold;
    };
    const Case cases[] = {
        // 200 positions: quota 2. One position at 28, four at 10: the count reaches 2 at bin
        // 10, so only the one above it is kept.
        {{{28, 1}, {10, 4}, {0, 195}}, 200, 10},
        // Ties at the quota's bin are left out: two at 50 give a threshold of 50.
        {{{50, 2}, {0, 198}}, 200, 50},
        {{{0, 200}}, 200, 0},
        // 9 positions: quota 10 is never reached, every position is kept.
        {{{0, 9}}, 9, -1},
        {{{255, 1}, {3, 79}}, 80, 255},
        {{{255, 1}, {3, 159}}, 160, 3},
    };
    for (const Case& c : cases) {
        int32_t hist[256] = {};
        for (const auto& b : c.bins) hist[b.first] = b.second;
        EXPECT_EQ(rde::candidateThreshold(hist, c.positions), c.threshold) << c.positions;
    }
}

class RedEyeTemplateMatch : public ::testing::TestWithParam<int32_t> {
protected:
    // One face, eyes 70 pixels apart, radius 5: the template around the right eye.
    Picture pic{GetParam(), 320, 200, [](int x, int y) { return paintedEyes(x, y, {{120, 100}, {190, 101}}, 5); }};
    TestPool pool;
    FaceRect templateBox{};
    PartnerContext* context(RedEyeProgressFn progress = nullptr) {
        const RedEyeResult e = eye(190, 101, 5);
        EXPECT_EQ(RDE_PartnerTemplateBox(&e, pic.image.width, pic.image.height, &templateBox), 1);
        return RDE_PartnerContextCreate(pool.pool(), progress, 80, 4, &pic.image, 190, 101, 5, 0, 1, &templateBox);
    }
};

TEST_P(RedEyeTemplateMatch, FindsTheOtherEye) {
    PartnerContext* ctx = context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(same(templateBox, {174, 86, 205, 117}));
    ASSERT_EQ(RDE_LocatePartnerBox(ctx), 1);
    const FaceRect& b = ctx->partnerBox;
    EXPECT_EQ(b.right - b.left + 1, 32);
    EXPECT_EQ(b.bottom - b.top + 1, 32);
    // The match is reported one coarse step up and left of where it was measured: the box
    // still holds the other eye's pupil.
    EXPECT_LE(b.left + 5, 120);
    EXPECT_GE(b.right - 5, 120);
    EXPECT_LE(b.top + 5, 100);
    EXPECT_GE(b.bottom - 5, 100);
    EXPECT_EQ(ctx->mask, nullptr);
    RDE_PartnerContextFree(ctx);
    EXPECT_EQ(pool.pool()->blockCount, 1);
    EXPECT_TRUE(pic.intact());
}

int32_t gCalls = 0;
int32_t gAnswer = 0;
int32_t answer(int32_t percent, int32_t user, void*) {
    EXPECT_EQ(percent, 80);
    EXPECT_EQ(user, 4);
    ++gCalls;
    return gAnswer;
}

TEST_P(RedEyeTemplateMatch, CallbackAndPoolShortages) {
    // The matcher asks the callback for the positions it evaluates on coarse rows 0, 16, ...;
    // any non-zero answer ends it. A search box of 3 x 3 positions: all nine are evaluated,
    // three of them on row 0.
    const FaceRect small{100, 81, 135, 120};
    for (int32_t a : {0, -8, 3}) {
        gCalls = 0;
        gAnswer = a;
        PartnerContext* ctx = context(answer);
        ASSERT_NE(ctx, nullptr);
        TemplateMatcher* m = RDE_TemplateMatcherCreate(pool.pool(), &pic.image, &ctx->templateBox, &small);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->searchCoarseWidth - m->templateCoarseWidth + 1, 3);
        EXPECT_EQ(m->searchCoarseHeight - m->templateCoarseHeight + 1, 3);
        int32_t zero = -1, c = 0;
        FaceRect best{};
        EXPECT_EQ(RDE_MatchTemplate(ctx, m, &zero, &c, &best), a == 0 ? 1 : 0) << a;
        EXPECT_EQ(gCalls, a == 0 ? 3 : 1) << a;
        EXPECT_EQ(ctx->mask, nullptr);
        RDE_TemplateMatcherFree(m);
        RDE_PartnerContextFree(ctx);
        EXPECT_EQ(pool.pool()->blockCount, 1);
    }
    // The mask maps and histograms, at every budget from none to enough.
    PartnerContext* ctx = context();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(RDE_BuildPartnerBoxes(ctx), 1);
    TemplateMatcher* m = RDE_TemplateMatcherCreate(pool.pool(), &pic.image, &ctx->templateBox, &ctx->searchBox[0]);
    ASSERT_NE(m, nullptr);
    ctx->horizontalShift = m->horizontalShift;
    ctx->verticalShift = m->verticalShift;
    const int32_t depth = pool.pool()->blockCount;
    const int32_t cells = m->searchCoarseWidth * m->searchCoarseHeight;
    int32_t built = 0;
    for (int32_t budget = 8; budget <= 5 * cells + 1100; budget += 4) {
        const int32_t extra = RDE_PoolFreeBytes(pool.pool()) - budget;
        void* filler = RDE_PoolPush(pool.pool(), static_cast<uint32_t>(extra));
        ASSERT_NE(filler, nullptr);
        int32_t zero = -1, c = 0;
        FaceRect best{};
        const int32_t ok = RDE_MatchTemplate(ctx, m, &zero, &c, &best);
        EXPECT_EQ(zero, 0);
        EXPECT_EQ(ctx->mask, nullptr);
        EXPECT_EQ(pool.pool()->blockCount, depth + 1) << budget;
        built += ok;
        RDE_PoolPop(pool.pool(), filler);
    }
    EXPECT_GT(built, 0);
    RDE_TemplateMatcherFree(m);
    RDE_PartnerContextFree(ctx);
    EXPECT_EQ(pool.pool()->blockCount, 1);
}

TEST_P(RedEyeTemplateMatch, NoEvaluatedPositionCostsTheMaximum) {
    // A uniform search box: every position's value is 0, the quota is reached at bin 0 and no
    // position lies above it, so nothing is evaluated.
    Picture flat(GetParam(), 320, 200, [](int, int) { return Yuv{160, 110, 150}; });
    const FaceRect t{100, 80, 131, 111};
    const FaceRect s{150, 60, 297, 139};
    PartnerContext* ctx = RDE_PartnerContextCreate(pool.pool(), nullptr, 80, 4, &flat.image, 115, 95, 5, 0, 1, &t);
    ASSERT_NE(ctx, nullptr);
    TemplateMatcher* m = RDE_TemplateMatcherCreate(pool.pool(), &flat.image, &t, &s);
    ASSERT_NE(m, nullptr);
    int32_t zero = -1, c = 0;
    FaceRect best{1, 1, 1, 1};
    ASSERT_EQ(RDE_MatchTemplate(ctx, m, &zero, &c, &best), 1);
    EXPECT_EQ(c, INT32_MAX);
    EXPECT_EQ(best.left, 0);
    EXPECT_EQ(best.top, 0);
    EXPECT_EQ(best.right, m->templateCoarseWidth - 1);
    RDE_TemplateMatcherFree(m);
    RDE_PartnerContextFree(ctx);
    EXPECT_EQ(pool.pool()->blockCount, 1);
}

TEST(RedEyeTemplateMatcher, OddLastRowOfSemiPlanarPictures) {
    // 121 rows: the chroma plane has 60 rows, so row 120 has none of its own. A search box down
    // to row 120 with 3 x 3 positions, all evaluated: the last row of positions covers row 120,
    // and the difference reads its chroma rows one behind, inside the plane (planes of exact
    // size, for the address sanitizer).
    const Picture source(RDE_FORMAT_NV12, 320, 121, [](int x, int y) { return paintedEyes(x, y, {{60, 100}, {116, 104}}, 5); });
    rde_test::ExactPicture pic(source);
    const FaceRect t{44, 84, 75, 115};
    const FaceRect s{100, 81, 135, 120};
    TestPool pool;
    PartnerContext* ctx = RDE_PartnerContextCreate(pool.pool(), nullptr, 80, 0, &pic.image, 60, 100, 5, 0, 1, &t);
    ASSERT_NE(ctx, nullptr);
    TemplateMatcher* m = RDE_TemplateMatcherCreate(pool.pool(), &pic.image, &t, &s);
    ASSERT_NE(m, nullptr);
    ctx->horizontalShift = m->horizontalShift;
    ctx->verticalShift = m->verticalShift;
    ASSERT_EQ(m->searchCoarseHeight - m->templateCoarseHeight + 1, 3);
    int32_t zero = -1, c = 0;
    FaceRect best{};
    ASSERT_EQ(RDE_MatchTemplate(ctx, m, &zero, &c, &best), 1);
    EXPECT_LT(c, INT32_MAX);
    RDE_TemplateMatcherFree(m);
    RDE_PartnerContextFree(ctx);
    EXPECT_EQ(pool.pool()->blockCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, RedEyeTemplateMatch, ::testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12));

}  // namespace
