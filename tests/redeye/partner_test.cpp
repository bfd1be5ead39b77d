// The partner-eye stage: template boxes, the partner loop with its percentages, limits and
// callbacks, partners found in painted faces, and searches at every edge of small pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "partner_fixture.h"
#include "patch_fixture.h"
#include "redeye/pairing.h"
#include "redeye/partner_template.h"
#include "redeye/search.h"

namespace {

using rde_test::ExactPicture;
using rde_test::paintedEyes;
using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

// Partner links are indices into the result list, so a lone eye needs -1; 0 would point at the
// first result. The tone level goes into the top byte of pupilTone, as 40 does for ringTone.
RedEyeResult eye(int32_t x, int32_t y, int32_t r, uint32_t level = 160) {
    RedEyeResult e = rde_test::eyeRecord(x, y, r, 2, RDE_SOURCE_REGION);
    e.partner = -1;
    e.pupilTone = level << 24;
    e.ringTone = 40u << 24;
    return e;
}

TEST(RedEyePartner, TemplateBoxes) {
    struct Case {
        int32_t w, h, x, y, r;
        int32_t ok;
        FaceRect box;
    };
    // The expected boxes fit a reach of three radii to each side, clipped to the picture, with the
    // left and top edges made even and the right and bottom edges odd. For x = 400, r = 13 that is
    // 361..439, widened to 360..439. In a picture 101 columns wide, x = 95 with r = 4 reaches 107,
    // is clipped to 100, would become 101 and so falls back to 99.
    const Case cases[] = {
        {1000, 800, 400, 300, 13, 1, {360, 260, 439, 339}},
        {1000, 800, 20, 10, 13, 1, {0, 0, 59, 49}},        // starts at column 0 and row 0
        {1000, 800, 401, 301, 13, 1, {362, 262, 441, 341}},  // even right edge made odd
        {100, 80, 95, 50, 4, 1, {82, 38, 99, 63}},          // even width: ends on the last column
        // Odd width and height: the odd edge would fall one past the picture; it ends on the
        // column and row before the last instead.
        {101, 61, 95, 58, 4, 1, {82, 46, 99, 59}},
        {101, 61, 100, 60, 2, 1, {94, 54, 99, 59}},
        {2, 2, 1, 1, 1, 1, {0, 0, 1, 1}},
        {3, 3, 2, 2, 1, 1, {0, 0, 1, 1}},
        {1000, 1, 400, 0, 3, 0, {390, 0, 409, -1}},  // one row: empty
        {1, 100, 0, 50, 3, 0, {0, 40, -1, 59}},      // one column: empty
    };
    for (const Case& c : cases) {
        const RedEyeResult e = eye(c.x, c.y, c.r);
        FaceRect b{};
        // The four edges are compared for refused boxes as well, so the function has to write its
        // result even when it returns 0; the one-row picture must give bottom = -1.
        EXPECT_EQ(RDE_PartnerTemplateBox(&e, c.w, c.h, &b), c.ok) << c.w << "x" << c.h << " " << c.x;
        EXPECT_EQ(b.left, c.box.left) << c.x;
        EXPECT_EQ(b.top, c.box.top) << c.x;
        EXPECT_EQ(b.right, c.box.right) << c.x;
        EXPECT_EQ(b.bottom, c.box.bottom) << c.x;
        if (c.ok) {
            EXPECT_LT(b.right, c.w);
            EXPECT_LT(b.bottom, c.h);
        }
    }
}

TEST(RedEyePartner, ContextRefusals) {
    RedEyeImage image{};
    image.width = 200;
    image.height = 100;
    image.format = RDE_FORMAT_NV12;
    const FaceRect box{10, 10, 49, 49};
    struct Case {
        bool pool, box;
        int32_t x, y, r, ay, ax;
        bool made;
    };
    // The eye's centre must lie inside the 200 x 100 picture (199, 99 is the last accepted
    // position), the radius must be at least 1, and the axis must not be (0, 0), though a negative
    // component is accepted. Pool and template box are both required.
    const Case cases[] = {
        {true, true, 30, 30, 5, 0, 1, true},   {false, true, 30, 30, 5, 0, 1, false},
        {true, false, 30, 30, 5, 0, 1, false}, {true, true, -1, 30, 5, 0, 1, false},
        {true, true, 200, 30, 5, 0, 1, false}, {true, true, 30, 100, 5, 0, 1, false},
        {true, true, 199, 99, 5, 0, 1, true},  {true, true, 30, 30, 0, 0, 1, false},
        {true, true, 30, 30, 5, 0, 0, false},  {true, true, 30, 30, 5, -1, 0, true},
    };
    for (const Case& c : cases) {
        TestPool p;
        PartnerContext* ctx = RDE_PartnerContextCreate(c.pool ? p.pool() : nullptr, nullptr, 75, 3, &image, c.x, c.y,
                                                       c.r, c.ay, c.ax, c.box ? &box : nullptr);
        EXPECT_EQ(ctx != nullptr, c.made) << c.x << "," << c.y << " r" << c.r;
        if (ctx != nullptr) {
            EXPECT_EQ(ctx->searchBoxCount, 0);
            EXPECT_EQ(ctx->mask, nullptr);
            EXPECT_EQ(ctx->percentage, 75);
            EXPECT_EQ(ctx->user, 3);
            EXPECT_EQ(ctx->templateBox.right, 49);
            RDE_PartnerContextFree(ctx);
        }
        // An idle pool already counts one block, so 1 means that everything taken was given back.
        // It is checked after refusals too: a refused context may leave nothing behind.
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // A full pool.
    TestPool tiny(7168 + 64);
    // With no room for the context the call must return null and leave the block count as it was.
    EXPECT_EQ(RDE_PartnerContextCreate(tiny.pool(), nullptr, 75, 0, &image, 30, 30, 5, 0, 1, &box), nullptr);
    EXPECT_EQ(tiny.pool()->blockCount, 1);
}

// The callback below is a plain function and gets a null context here, so it shares its state with
// the tests through these globals. A test has to clear gPercents before each run it wants to look
// at.
std::vector<int32_t> gPercents;
// Percentages start at 75, so -1 matches none of them and the callback lets the run go on.
int32_t gStopAt = -1;
int32_t gStopCode = 0;
// Both the partner loop and the template matcher call this with the current eye's percentage, so
// the same value can be recorded many times in a row. The 9 shows that the user value is passed
// through unchanged.
int32_t record(int32_t percent, int32_t user, void* context) {
    EXPECT_EQ(user, 9);
    EXPECT_EQ(context, nullptr);
    gPercents.push_back(percent);
    return percent == gStopAt ? gStopCode : 0;
}

// The stage on a flat picture, where no search finds anything: only its loop is seen.
struct FlatStage {
    Picture pic{RDE_FORMAT_NV12, 1300, 120, [](int, int) { return Yuv{160, 110, 150}; }};
    TestPool pool;
    // The cascade is built in the pool's memory, so pool must stay declared before it: members are
    // initialised in order of declaration, and the destructor body frees the cascade while the
    // pool still exists.
    LutCascade* modelA = RDE_BuildVerifierA(pool.pool());
    ~FlatStage() { RDE_FreeLutCascade(pool.pool(), modelA); }
    int32_t run(std::vector<RedEyeResult>& r, int32_t count, int32_t maxResults, int32_t* removed) {
        // Only the recorded percentages are reset here. gStopAt keeps its value, so a test that
        // sets it must put it back to -1 or later runs on this stage may be stopped.
        gPercents.clear();
        return RDE_PairAndCompleteEyes(pool.pool(), modelA, record, 9, &pic.image, r.data(), count, maxResults,
                                       removed);
    }
};

TEST(RedEyePartner, LoopPercentagesAndLimits) {
    FlatStage s;
    ASSERT_NE(s.modelA, nullptr);
    const int32_t depth = s.pool.pool()->blockCount;
    // Eyes of radius 1, 40 pixels apart: beyond 30 radii, so none is paired.
    auto row = [](int32_t n) {
        std::vector<RedEyeResult> r;
        // Thirty eyes end at x = 20 + 40 * 29 = 1180, which is why the flat picture is 1300
        // columns wide.
        for (int32_t i = 0; i < n; ++i) r.push_back(eye(20 + 40 * i, 60, 1));
        // The stage gets a bare pointer and a limit, so the list needs room for the largest
        // maxResults in the table, 40. Entries from count onwards are free slots, not results.
        r.resize(40);
        return r;
    };
    struct Case {
        int32_t count, maxResults;
        std::vector<int32_t> percents;
    };
    // With 30 eyes, 25 / 30 is 0 in integers, yet the step must still be 1. The values run 75, 76
    // and so on, reach 99 at k = 24 and stay there for the last six eyes.
    std::vector<int32_t> thirty;
    for (int32_t k = 0; k < 30; ++k) thirty.push_back(std::min(75 + k, 99));
    const Case cases[] = {
        {1, 10, {75}},            // a single result is searched
        {3, 10, {75, 83, 91}},    // step 25 / 3 = 8
        {30, 40, thirty},         // step 1, capped at 99
        {3, 3, {}},               // the list is full: nothing searched
        {3, 4, {75, 83, 91}},
    };
    for (const Case& c : cases) {
        std::vector<RedEyeResult> r = row(c.count);
        int32_t removed = -1;
        EXPECT_EQ(s.run(r, c.count, c.maxResults, &removed), 0) << c.count;
        EXPECT_EQ(removed, 0);
        // The whole list must match, so each searched eye accounts for exactly one call here;
        // calls from the matcher would show up as repeated percentages.
        EXPECT_EQ(gPercents, c.percents) << c.count;
        EXPECT_EQ(s.pool.pool()->blockCount, depth);
    }
    // Two paired results and nothing else: no search, nothing removed.
    std::vector<RedEyeResult> pair{eye(100, 60, 4), eye(140, 60, 4)};
    int32_t removed = -1;
    // The two eyes are 40 pixels, or ten radii, apart and become each other's partner. The return
    // value counts only results added by a search, so it is 0 although a pair was made.
    EXPECT_EQ(s.run(pair, 2, 10, &removed), 0);
    EXPECT_EQ(pair[0].partner, 1);
    EXPECT_EQ(pair[1].partner, 0);
    EXPECT_TRUE(gPercents.empty());
    EXPECT_EQ(removed, 0);
    // Missing arguments and a one-column picture: nothing runs, the list is unchanged.
    std::vector<RedEyeResult> one{eye(100, 60, 4)};
    EXPECT_EQ(RDE_PairAndCompleteEyes(s.pool.pool(), nullptr, record, 9, &s.pic.image, one.data(), 1, 10, &removed), 0);
    EXPECT_EQ(RDE_PairAndCompleteEyes(nullptr, s.modelA, record, 9, &s.pic.image, one.data(), 1, 10, &removed), 0);
    RedEyeImage narrow = s.pic.image;
    narrow.width = 1;
    EXPECT_EQ(RDE_PairAndCompleteEyes(s.pool.pool(), s.modelA, record, 9, &narrow, one.data(), 1, 10, &removed), 0);
    // Still -1 after all three calls, so none of them touched the known eye.
    EXPECT_EQ(one[0].partner, -1);
    EXPECT_EQ(s.pool.pool()->blockCount, depth);
}

TEST(RedEyePartner, OnlyFiveStraysPerPairAreCompared) {
    // Eyes 80 apart (q = 20); unpaired results 31 to 35 and then 60 below the midpoint: the
    // sixth is never compared, so the farthest of the first five goes.
    TestPool p;
    std::vector<RedEyeResult> r{eye(100, 100, 4), eye(180, 100, 4)};
    // The pair is linked by hand because the stray removal is called on its own, without the
    // pairing step that would set these links. The results added next keep the -1 from eye() and
    // so count as unpaired.
    r[0].partner = 1;
    r[1].partner = 0;
    for (int32_t d : {31, 32, 33, 34, 35, 60}) r.push_back(eye(140, 100 + d, 1));
    ASSERT_EQ(RDE_RemoveStrayEyes(p.pool(), r.data(), 8), 1);
    // The result 35 below the midpoint (y = 135, index 6) is removed and the one at y = 160 moves
    // down from index 7 to 6. The others keep their order, so the list has no gap.
    const int32_t kept[] = {131, 132, 133, 134, 160};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(r[2 + i].centreY, kept[i]) << i;
    EXPECT_EQ(p.pool()->blockCount, 1);
}

// The known left eyes are 320 pixels, or 64 radii, apart, beyond the 30 radii within which eyes
// are paired. They therefore stay single and each needs a search for its own partner, 60 pixels to
// the right.
class RedEyePartnerFaces : public ::testing::TestWithParam<int32_t> {
protected:
    // Two faces, eyes 60 pixels apart, radius 5.
    Picture pic{GetParam(), 640, 240,
                [](int x, int y) { return paintedEyes(x, y, {{130, 110}, {190, 110}, {450, 110}, {510, 110}}, 5); }};
    TestPool pool;
    LutCascade* modelA = RDE_BuildVerifierA(pool.pool());
    ~RedEyePartnerFaces() override { RDE_FreeLutCascade(pool.pool(), modelA); }

    // The two left eyes as the region search finds them.
    std::vector<RedEyeResult> leftEyes() {
        std::vector<uint8_t> buffer(RDE_DETECT_WORK_BYTES);
        RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
        std::vector<RedEyeResult> found(10);
        // Each face box holds both eyes of its face, so the detector may report the right eyes as
        // well; the loop below drops those.
        RedEyeFace faces[2] = {{100, 60, 219, 199, 1, 0}, {420, 60, 539, 199, 1, 0}};
        const int32_t n = RDE_DetectEyes(&pic.image, nullptr, &work, found.data(), 10, nullptr, 0, faces, 2, 0);
        std::vector<RedEyeResult> left;
        for (int32_t i = 0; i < n; ++i) {
            // A value equals its own clamp only if it lies in the range: 130 stays 130 and is
            // kept, while 190 becomes 140 and is dropped.
            if (found[i].centreX == std::clamp(found[i].centreX, 120, 140) ||
                found[i].centreX == std::clamp(found[i].centreX, 440, 460)) {
                left.push_back(found[i]);
                // A link set by the detector would be an index into found, which means nothing in
                // the new, shorter list.
                left.back().partner = -1;
            }
        }
        // Sorting puts the first face at index 0 and the second at index 1, whatever order the
        // detector reports; the tests rely on this when they expect partner k at index 2 + k.
        std::sort(left.begin(), left.end(), [](const RedEyeResult& a, const RedEyeResult& b) {
            return a.centreX < b.centreX;
        });
        // Ten entries match the maxResults passed to the stage, which appends behind the known
        // eyes. If an eye was not detected, its slot is a zeroed record, which the checks on
        // centreX / 100 reject without reading past the end.
        left.resize(10);
        return left;
    }
};

TEST_P(RedEyePartnerFaces, PartnersFoundAndLinked) {
    ASSERT_NE(modelA, nullptr);
    std::vector<RedEyeResult> r = leftEyes();
    ASSERT_EQ(r[0].centreX / 100, 1);
    ASSERT_EQ(r[1].centreX / 100, 4);
    // The stage changes the list in place, so the known eyes are copied first for the comparison
    // with their partners.
    const std::vector<RedEyeResult> before = r;
    const int32_t depth = pool.pool()->blockCount;
    int32_t removed = -1;
    gStopAt = -1;
    gPercents.clear();
    const int32_t added = RDE_PairAndCompleteEyes(pool.pool(), modelA, record, 9, &pic.image, r.data(), 2, 10, &removed);
    ASSERT_EQ(added, 2);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(pool.pool()->blockCount, depth);
    // Partners are appended in the order of their known eyes, from index 2 on, and the link must
    // run both ways: entry 2 points to 0 and entry 0 to 2.
    for (int32_t k = 0; k < 2; ++k) {
        const RedEyeResult& p = r[2 + k];
        EXPECT_NEAR(p.centreX, k == 0 ? 190 : 510, 2) << k;
        EXPECT_NEAR(p.centreY, 110, 2) << k;
        EXPECT_NEAR(p.radius, 5, 2) << k;
        EXPECT_EQ(p.partner, k);
        EXPECT_EQ(r[k].partner, 2 + k);
        // The rest of the record is the known eye's.
        EXPECT_EQ(p.kind, before[k].kind);
        EXPECT_EQ(p.source, before[k].source);
        EXPECT_EQ(p.strength, before[k].strength);
        EXPECT_EQ(p.radiusScale, before[k].radiusScale);
        EXPECT_NE(p.pupilTone, 0u);
    }
    EXPECT_TRUE(pic.intact());
}

TEST_P(RedEyePartnerFaces, CallbackEndsTheLoop) {
    // Two unpaired eyes: percentages 75 and 87. The matcher asks the callback too, with the
    // percentage of its eye.
    struct Case {
        int32_t code;
        int32_t added;
        int32_t firstPartner;  // of the first eye afterwards
    };
    // The step is 25 / 2 = 12, so the stop code comes at 87, when the first eye's search is over.
    // With -8 the partner at index 2 is kept and counted; with 5 the count returns to 0 and the
    // first eye's link to -1.
    const Case cases[] = {
        {-8, 1, 2},  // ends the loop, the first partner stays
        {5, 0, -1},  // ends the stage: the first partner is not counted and no link points at it
        {0, 2, 2},
    };
    const int32_t depth = pool.pool()->blockCount;
    for (const Case& c : cases) {
        std::vector<RedEyeResult> r = leftEyes();
        gStopAt = 87;
        gStopCode = c.code;
        gPercents.clear();
        int32_t removed = -1;
        const int32_t added =
            RDE_PairAndCompleteEyes(pool.pool(), modelA, record, 9, &pic.image, r.data(), 2, 10, &removed);
        EXPECT_EQ(added, c.added) << c.code;
        EXPECT_EQ(removed, 0);
        EXPECT_EQ(r[0].partner, c.firstPartner) << c.code;
        if (c.code != 0) {
            EXPECT_EQ(r[1].partner, -1) << c.code;
        }
        // No link may reach past the results that are counted. After code 5 only two entries are
        // valid, so a leftover link to index 2 would fail here.
        for (int32_t i = 0; i < 2 + added; ++i) EXPECT_LT(r[i].partner, 2 + added) << c.code;
        // front() and back() are undefined on an empty vector, so the test has to stop here if
        // nothing was recorded.
        ASSERT_FALSE(gPercents.empty());
        EXPECT_EQ(gPercents.front(), 75);
        // For the stop codes this also shows that nothing asks the callback at a later percentage.
        // The number of calls in between depends on the matcher and is left open.
        EXPECT_EQ(gPercents.back(), 87);
        EXPECT_EQ(pool.pool()->blockCount, depth);
    }
    // The globals outlive this test, and the flat-stage tests do not set gStopAt themselves.
    gStopAt = -1;
}

TEST_P(RedEyePartnerFaces, EveryPoolShortageFailsThatEyeCleanly) {
    std::vector<RedEyeResult> r = leftEyes();
    RedEyeResult found{};
    {
        TestPool big;
        // With ample memory the search must succeed; otherwise the failures at small budgets below
        // would prove nothing about the pool.
        ASSERT_EQ(RDE_SearchPartner(big.pool(), nullptr, 75, 0, &pic.image, &r[0], &found), 1);
    }
    // Budgets from nothing up to what the whole search needs.
    int32_t successes = 0;
    // Steps of 16 bytes let the memory run out at different points of the search. Each budget gets
    // a fresh pool, so one failure cannot influence the next run.
    for (int32_t budget = 0; budget <= 38400; budget += 16) {
        TestPool p(7168 + 64 + budget);
        RedEyeResult out{};
        const int32_t got = RDE_SearchPartner(p.pool(), nullptr, 75, 0, &pic.image, &r[0], &out);
        EXPECT_EQ(p.pool()->blockCount, 1) << budget;
        if (got == 1) {
            ++successes;
            // The matcher falls back to a coarser level when little memory is free, so a search
            // can succeed on a tight budget with a slightly different centre. The tolerance is 3
            // here, against 2 for the full pool.
            EXPECT_NEAR(out.centreX, 190, 3) << budget;
        }
    }
    EXPECT_GT(successes, 0);
    EXPECT_TRUE(pic.intact());
}

// UYVY keeps chroma in the same rows as luma, while NV12 has a separate chroma plane of half the
// height, so the two formats read their chroma by different addressing.
INSTANTIATE_TEST_SUITE_P(Formats, RedEyePartnerFaces, ::testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12));

class RedEyePartnerEdges : public ::testing::TestWithParam<int32_t> {};

TEST_P(RedEyePartnerEdges, EyesAtEveryEdgeOfSmallPictures) {
    // Planes of exactly the picture's size; eyes at every edge and corner.
    const int32_t sizes[][2] = {{2, 2}, {3, 3}, {7, 5}, {64, 48}, {65, 49}, {321, 241}};
    TestPool pool;
    LutCascade* modelA = RDE_BuildVerifierA(pool.pool());
    ASSERT_NE(modelA, nullptr);
    const int32_t depth = pool.pool()->blockCount;
    // Even and odd sizes are mixed because an odd last row or column has no full chroma pair of
    // its own.
    for (const auto& s : sizes) {
        const int32_t w = s[0], h = s[1];
        const std::vector<std::pair<int, int>> centres{{w / 4, h / 2}, {w - 1, h - 1}, {0, 0}};
        // w / 20 is 0 for pictures narrower than 20 columns, so the painted radius is raised to 1.
        const Picture source(GetParam(), w, h, [&](int x, int y) { return paintedEyes(x, y, centres, std::max(1, w / 20)); });
        ExactPicture pic(source);
        // In the 2 x 2 picture these positions coincide (0, 1, 1, 0, 1), which merely repeats some
        // runs.
        const int32_t xs[] = {0, 1, w / 2, w - 2, w - 1};
        const int32_t ys[] = {0, 1, h / 2, h - 2, h - 1};
        for (int32_t x : xs) {
            for (int32_t y : ys) {
                // Radius 13 would reach 39 pixels to each side, so in the small pictures the
                // template box is cut down to the picture itself.
                for (int32_t r : {1, 3, 13}) {
                    std::vector<RedEyeResult> list{eye(std::max(x, 0), std::max(y, 0), r)};
                    list.resize(3);
                    RedEyeResult out{};
                    const int32_t got = RDE_SearchPartner(pool.pool(), nullptr, 75, 0, &pic.image, &list[0], &out);
                    // Whether a partner is found this close to the edge is left open; the return
                    // value only has to be one of the two defined ones.
                    EXPECT_TRUE(got == 0 || got == 1);
                    int32_t removed = -1;
                    const int32_t added = RDE_PairAndCompleteEyes(pool.pool(), modelA, nullptr, 0, &pic.image,
                                                                  list.data(), 1, 3, &removed);
                    EXPECT_GE(added, 0);
                    // One known eye can gain at most one partner, even though the list has two
                    // free slots.
                    EXPECT_LE(added, 1);
                    if (added == 1) {
                        EXPECT_EQ(list[1].partner, 0);
                        EXPECT_GE(list[1].centreX, 0);
                        EXPECT_LT(list[1].centreX, w);
                    }
                    EXPECT_EQ(pool.pool()->blockCount, depth) << w << "x" << h;
                }
            }
        }
    }
    // This fixture has no destructor to free the cascade. The checks inside the loops are EXPECTs,
    // which do not leave the test, so this line is reached even when one of them fails.
    RDE_FreeLutCascade(pool.pool(), modelA);
}

INSTANTIATE_TEST_SUITE_P(Formats, RedEyePartnerEdges, ::testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12));

}  // namespace
