// Component labelling, relabelling, growth and measures on small generated masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patch_fixture.h"
#include "picture_fixture.h"
#include "redeye/labelling.h"

namespace {

struct Pool {
    std::vector<uint32_t> words = std::vector<uint32_t>(409600 / 4);
    Pool() { EXPECT_EQ(RDE_PoolInit(pool(), 409600), 0); }
    StackPool* pool() { return reinterpret_cast<StackPool*>(words.data()); }
};

// A mask from rows of '#' (1) and '.' (0).
struct Mask {
    int32_t w, h;
    std::vector<uint8_t> bytes;
    explicit Mask(const std::vector<std::string>& rows)
        : w(static_cast<int32_t>(rows[0].size())), h(static_cast<int32_t>(rows.size())) {
        for (const auto& r : rows)
            for (const char c : r) bytes.push_back(c == '#' ? 1 : 0);
    }
};

std::vector<int> mapOf(const LabelContext& ctx) { return std::vector<int>(ctx.map, ctx.map + ctx.width * ctx.height); }

TEST(RedEyeLabelling, ConnectivityShapesAndOrder) {
    Pool p;
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int32_t connectivity;
        int32_t count;
        std::vector<int> areas;
    };
    const Case cases[] = {
        {"empty", {"....", "...."}, 4, 0, {}},
        {"corner 4", {"#...", ".#..", "...."}, 4, 2, {1, 1}},
        {"corner 8", {"#...", ".#..", "...."}, 8, 1, {2}},
        // The right arm's top run is met first in its row (rows are scanned right to left).
        {"U", {"#..#", "#..#", "####"}, 4, 1, {8}},
        {"order", {"#.#.", "....", ".##."}, 4, 3, {1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mask m(c.rows);
        LabelContext ctx;
        ASSERT_NE(RDE_LabelContextInit(p.pool(), &ctx, 0, 0, m.w, m.h, m.w, m.h, 500), nullptr);
        EXPECT_EQ(RDE_LabelComponents(p.pool(), &ctx, m.bytes.data(), c.connectivity, 1, 1), c.count);
        for (size_t i = 0; i < c.areas.size(); ++i) {
            EXPECT_EQ(ctx.components[i].area, c.areas[i]) << i;
            EXPECT_EQ(ctx.components[i].label, static_cast<int32_t>(i));
        }
        if (c.count == 0) {
            EXPECT_EQ(mapOf(ctx), std::vector<int>(m.w * m.h, 0));
        }
        RDE_LabelContextFree(p.pool(), &ctx);
        EXPECT_EQ(p.pool()->blockCount, 1);
    }
    // Right to left within a row: the right-hand blob of the first row is component 1.
    const Mask m({"#.#.", "....", ".##."});
    LabelContext ctx;
    RDE_LabelContextInit(p.pool(), &ctx, 0, 0, m.w, m.h, m.w, m.h, 500);
    RDE_LabelComponents(p.pool(), &ctx, m.bytes.data(), 4, 1, 1);
    EXPECT_EQ(mapOf(ctx), (std::vector<int>{2, 0, 1, 0, 0, 0, 0, 0, 0, 3, 3, 0}));
    EXPECT_EQ(ctx.components[2].minX, 1);
    EXPECT_EQ(ctx.components[2].maxX, 2);
    EXPECT_EQ(ctx.components[2].minY, 2);
    RDE_LabelContextFree(p.pool(), &ctx);
}

TEST(RedEyeLabelling, CapacityTwoLabelsOneRunFamily) {
    Pool p;
    const Mask m({"#.#", "#.#", "###"});
    LabelContext ctx;
    RDE_LabelContextInit(p.pool(), &ctx, 0, 0, m.w, m.h, m.w, m.h, 2);
    // One run entry: the first run met (right column, row 0) and what joins it later.
    EXPECT_EQ(RDE_LabelComponents(p.pool(), &ctx, m.bytes.data(), 4, 1, 1), 1);
    EXPECT_EQ(mapOf(ctx), (std::vector<int>{0, 0, 1, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(ctx.components[0].area, 5);
    RDE_LabelContextFree(p.pool(), &ctx);
}

TEST(RedEyeLabelling, RelabelJoinsAndRenumbers) {
    Pool p;
    const Mask m({"##..##", "......", "##..##"});
    LabelContext ctx;
    RDE_LabelContextInit(p.pool(), &ctx, 0, 0, m.w, m.h, m.w, m.h, 500);
    ASSERT_EQ(RDE_LabelComponents(p.pool(), &ctx, m.bytes.data(), 4, 1, 1), 4);
    // A growth joins the two left blobs through the middle row.
    ctx.map[6] = 1;
    ctx.map[7] = 1;
    EXPECT_EQ(RDE_RelabelComponents(p.pool(), &ctx, 4), 3);
    EXPECT_EQ(ctx.components[0].area, 6);
    EXPECT_EQ(ctx.components[0].maxY, 2);
    EXPECT_EQ(mapOf(ctx), (std::vector<int>{1, 1, 0, 0, 2, 2, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 3, 3}));
    // 8-connectivity joins diagonal neighbours, 4-connectivity does not.
    const Mask d({"#.", ".#"});
    LabelContext dc;
    RDE_LabelContextInit(p.pool(), &dc, 0, 0, 2, 2, 2, 2, 500);
    RDE_LabelComponents(p.pool(), &dc, d.bytes.data(), 4, 1, 1);
    EXPECT_EQ(RDE_RelabelComponents(p.pool(), &dc, 4), 2);
    EXPECT_EQ(RDE_RelabelComponents(p.pool(), &dc, 8), 1);
    EXPECT_EQ(dc.components[0].area, 2);
    RDE_LabelContextFree(p.pool(), &dc);
    RDE_LabelContextFree(p.pool(), &ctx);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

using rde_test::Patch;

TEST(RedEyeGrowth, TrimmingSpreadBoundary) {
    Pool p;
    const auto* t = static_cast<const RecipTables*>(RDE_PoolFirstBlock(p.pool()));
    // Five pixels in a row, luma 100; one weak red pixel at the end.
    for (const int weakCr : {160, 150}) {
        Patch patch(5, 1, [&](int x, int) { return rde_test::Yuv{100, 128, x == 4 ? weakCr : 180}; });
        const int32_t e = rde::ratioMeasure(*t, 100, 180), d = rde::ratioMeasure(*t, 100, weakCr);
        const std::vector<uint8_t> ones(5, 1);
        LabelContext ctx;
        RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 5, 1, 5, 1, 500);
        RDE_LabelComponents(p.pool(), &ctx, ones.data(), 4, 1, 1);
        // At the threshold the component stays whole; one below, the weak pixel goes.
        RDE_TrimWeakRedPixels(p.pool(), &ctx, &patch.patch, e - d);
        EXPECT_EQ(ctx.map[4], 1);
        RDE_TrimWeakRedPixels(p.pool(), &ctx, &patch.patch, e - d - 1);
        EXPECT_EQ(ctx.map[4], 0) << weakCr;
        EXPECT_EQ(ctx.map[0], 1);
        EXPECT_EQ(ctx.components[0].area, 5);  // records are not updated
        RDE_LabelContextFree(p.pool(), &ctx);
    }
    // Four pixels are never trimmed.
    Patch small(4, 1, [](int x, int) { return rde_test::Yuv{100, 128, x == 3 ? 130 : 200}; });
    const std::vector<uint8_t> ones(4, 1);
    LabelContext ctx;
    RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 4, 1, 4, 1, 500);
    RDE_LabelComponents(p.pool(), &ctx, ones.data(), 4, 1, 1);
    RDE_TrimWeakRedPixels(p.pool(), &ctx, &small.patch, 0);
    EXPECT_EQ(ctx.map[3], 1);
    RDE_LabelContextFree(p.pool(), &ctx);
}

TEST(RedEyeGrowth, RedGrowthOnlyTakesRedPixels) {
    Pool p;
    // A red seed in the middle; around it red pixels, pixels with Cr at 128, and pixels whose
    // |Cb - 128| is not below Cr - 128.
    Patch patch(16, 16, [](int x, int y) {
        const int dx = x - 8, dy = y - 8;
        if (dx * dx + dy * dy <= 2) return rde_test::Yuv{80, 120, 190};
        if (x < 4) return rde_test::Yuv{80, 128, 128};
        if (y < 4) return rde_test::Yuv{80, 188, 188};
        return rde_test::Yuv{82, 122, 186};
    });
    std::vector<uint8_t> mask(256, 0);
    for (int y = 7; y <= 9; ++y)
        for (int x = 7; x <= 9; ++x) mask[y * 16 + x] = (x - 8) * (x - 8) + (y - 8) * (y - 8) <= 2 ? 1 : 0;
    LabelContext ctx;
    RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 16, 16, 16, 16, 500);
    ASSERT_EQ(RDE_LabelComponents(p.pool(), &ctx, mask.data(), 4, 1, 1), 1);
    EXPECT_EQ(RDE_GrowRedComponents(p.pool(), &ctx, &patch.patch, 12, 32, 32, 400), 1);
    EXPECT_GT(ctx.components[0].area, 9);
    int labelled = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (ctx.map[y * 16 + x] == 0) continue;
            ++labelled;
            EXPECT_GT(patch.cr[y * 16 + x], 128) << x << "," << y;
            EXPECT_LT(std::abs(patch.cb[y * 16 + x] - 128), patch.cr[y * 16 + x] - 128) << x << "," << y;
        }
    }
    EXPECT_EQ(labelled, ctx.components[0].area);
    RDE_LabelContextFree(p.pool(), &ctx);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeGrowth, FullSpanStackStopsTheFill) {
    Pool p;
    // A comb of 1,200 red teeth joined along the bottom row: the bottom row's span pushes a
    // span per tooth, more than the 1,024 the stack holds, and the fill stops there.
    const int W = 2400, H = 20;
    Patch patch(W, H, [](int x, int y) {
        return (x % 2 == 0 || y == H - 1) ? rde_test::Yuv{80, 122, 186} : rde_test::Yuv{80, 128, 128};
    });
    std::vector<uint8_t> mask(W * H, 0);
    mask[(H - 1) * W + 0] = 1;
    LabelContext ctx;
    ASSERT_NE(RDE_LabelContextInit(p.pool(), &ctx, 0, 0, W, H, W, H, 500), nullptr);
    RDE_LabelComponents(p.pool(), &ctx, mask.data(), 4, 1, 1);
    // Widen the box so that the whole comb lies in the growth window.
    ctx.components[0].minX = 0;
    ctx.components[0].maxX = W - 1;
    ctx.components[0].minY = 0;
    RDE_GrowRedComponents(p.pool(), &ctx, &patch.patch, 12, 32, 1 << 20, 1 << 20);
    int labelled = 0;
    for (int i = 0; i < W * H; ++i) labelled += ctx.map[i] != 0;
    EXPECT_EQ(labelled, ctx.components[0].area);
    EXPECT_GT(labelled, 1);
    EXPECT_LT(labelled, (W / 2) * (H - 1) + W);  // less than the whole comb
    RDE_LabelContextFree(p.pool(), &ctx);
    EXPECT_EQ(p.pool()->blockCount, 1);
}

TEST(RedEyeGrowth, SpreadProbeStopsAtLimits) {
    Pool p;
    // A pupil in flat skin of its own colour: the probe runs to the area limit.
    Patch fading(48, 48, [](int, int) { return rde_test::Yuv{90, 120, 170}; });
    // A pupil behind a sharp edge: nothing joins.
    Patch sharp(48, 48, [](int x, int y) {
        const int dx = x - 24, dy = y - 24;
        return dx * dx + dy * dy <= 4 ? rde_test::Yuv{60, 110, 200} : rde_test::Yuv{160, 120, 140};
    });
    std::vector<uint8_t> mask(48 * 48, 0);
    for (int y = 22; y <= 26; ++y)
        for (int x = 22; x <= 26; ++x) mask[y * 48 + x] = (x - 24) * (x - 24) + (y - 24) * (y - 24) <= 4 ? 1 : 0;
    for (const Patch* patch : {&fading, &sharp}) {
        LabelContext ctx;
        RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 48, 48, 48, 48, 500);
        RDE_LabelComponents(p.pool(), &ctx, mask.data(), 4, 1, 1);
        const LabelComponent before = ctx.components[0];
        RDE_ProbeComponentSpread(p.pool(), &ctx, &patch->patch, 6, 6, 32, 400);
        const LabelComponent& c = ctx.components[0];
        if (patch == &sharp) {
            EXPECT_EQ(c.area, before.area);
            EXPECT_EQ(c.minX, before.minX);
            EXPECT_EQ(c.maxY, before.maxY);
        } else {
            EXPECT_TRUE(c.area >= 400 || c.maxX - c.minX >= 32 || c.maxY - c.minY >= 32) << c.area;
        }
        // The probe never writes the map.
        int labelled = 0;
        for (int i = 0; i < 48 * 48; ++i) labelled += ctx.map[i] != 0;
        EXPECT_EQ(labelled, before.area);
        RDE_LabelContextFree(p.pool(), &ctx);
    }
}

TEST(RedEyeGrowth, MeasuresInsideAndAround) {
    Pool p;
    Patch patch(4, 4, [](int x, int y) {
        return x >= 1 && x <= 2 && y >= 1 && y <= 2 ? rde_test::Yuv{100, 120, 200} : rde_test::Yuv{150, 126, 140};
    });
    std::vector<uint8_t> mask(16, 0);
    mask[5] = mask[6] = mask[9] = mask[10] = 1;
    LabelContext ctx;
    RDE_LabelContextInit(p.pool(), &ctx, 0, 0, 4, 4, 4, 4, 500);
    RDE_LabelComponents(p.pool(), &ctx, mask.data(), 4, 1, 1);
    RDE_MeasureComponentColours(p.pool(), &ctx, &patch.patch);
    const LabelComponent& c = ctx.components[0];
    EXPECT_EQ(c.meanLuma, 100);
    EXPECT_EQ(c.meanCr, 72);
    EXPECT_EQ(c.meanCb, -8);
    EXPECT_EQ(c.lumaAround, 150);
    RDE_MeasureComponentBrightRed(p.pool(), &ctx, &patch.patch);
    EXPECT_EQ(c.rednessIn, (200 + 100) >> 1);
    EXPECT_EQ(c.rednessAround, (140 + 150) >> 1);
    // A window holding only the component: redness around stays 0.
    const std::vector<uint8_t> all(16, 1);
    RDE_LabelComponents(p.pool(), &ctx, all.data(), 4, 1, 1);
    RDE_MeasureComponentRedness(p.pool(), &ctx, &patch.patch);
    EXPECT_EQ(ctx.components[0].rednessAround, 0);
    RDE_MeasureComponentColours(p.pool(), &ctx, &patch.patch);
    EXPECT_EQ(ctx.components[0].rednessAround, 0);
    // A dropped component is not measured.
    ctx.components[0].label = -1;
    ctx.components[0].rednessIn = 77;
    RDE_MeasureComponentRedness(p.pool(), &ctx, &patch.patch);
    EXPECT_EQ(ctx.components[0].rednessIn, 77);
    RDE_LabelContextFree(p.pool(), &ctx);
}

TEST(RedEyeGrowth, MarkingRedPixels) {
    Patch patch(8, 8, [](int x, int) { return x < 4 ? rde_test::Yuv{90, 128, 180} : rde_test::Yuv{90, 200, 180}; });
    std::vector<uint8_t> map(64, 200), mask(64, 0);
    RDE_MarkRedPixelsCentral(&patch.patch, map.data(), mask.data(), 100);
    int marked = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool expect = y >= 2 && y < 6 && x >= 2 && x < 4;
            EXPECT_EQ(mask[y * 8 + x], expect ? 255 : 0) << x << "," << y;
            marked += mask[y * 8 + x] != 0;
        }
    }
    EXPECT_EQ(marked, 8);
    const PupilCandidate box{0, 0, 0, 0, 0, 0, 2};
    std::fill(mask.begin(), mask.end(), 0);
    RDE_MarkRedPixelsInBox(&patch.patch, map.data(), mask.data(), 100, &box, 1);
    EXPECT_EQ(mask[0], 255);
    EXPECT_EQ(mask[9], 255);
    EXPECT_EQ(mask[2], 0);
    RDE_MarkRedPixelsInBox(&patch.patch, map.data(), mask.data(), 250, nullptr, 0);
    EXPECT_EQ(mask[3], 0);
}

}  // namespace
