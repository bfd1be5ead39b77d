// The two cascade formats of the locator: loaders, binding numbers, window evaluation and scans.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "landmarks/haar_cascade.h"
#include "landmarks/upright_cascade.h"
#include "tests/landmarks/fixtures.h"
#include "tests/support/counting_mem.h"

namespace {

using loc_test::table;

// Builds a one-channel 8-bit image from tightly packed pixels, which must hold at least w x h
// bytes. The rows are copied one at a time because the image's pitch may be wider than w, so one
// block copy could put later rows in the wrong place. The caller owns the image and must release
// it through the same mem handle.
ImageHeader* greyImage(MemHandle mem, int32_t w, int32_t h, const std::vector<uint8_t>& pixels) {
    ImageHeader* img = VIS_CreateImageHeap(VIS_SetPair(w, h), VIS_DEPTH_8U, 1, mem);
    for (int32_t y = 0; y < h; ++y) std::memcpy(img->data + y * img->pitch, pixels.data() + y * w, w);
    return img;
}

// The root is rounded down, so the cases sit on both sides of perfect squares: 1599 gives 39
// because 40 x 40 = 1600 is already too large. The largest input checks the top of the unsigned
// range, where 65535 squared still fits and 65536 squared would be 2^32.
TEST(UprightCascade, ExactSquareRootTable) {
    const struct {
        uint32_t v;
        int32_t root;
    } cases[] = {{0, 0}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {1600, 40}, {1599, 39}, {4294967295u, 65535}};
    for (const auto& c : cases) EXPECT_EQ(LOC_IntSqrt32Exact(c.v), c.root) << c.v;
}

// The second argument selects the size formula and the first scales it. With 3 and class 0 the
// result is 2088 x 3 + 33888 = 40152 bytes. The constants are written out so that a change to the
// block layout shows up here.
TEST(UprightCascade, BlockSizeByClass) {
    EXPECT_EQ(LOC_UprightBlockSize(3, 1), 145240);
    EXPECT_EQ(LOC_UprightBlockSize(3, 0), 2088 * 3 + 33888);
    EXPECT_EQ(LOC_UprightBlockSize(3, 2), 12888 * 3 + 85256);
    EXPECT_EQ(LOC_UprightBlockSize(3, 7), 43218 * 3 + 95750);
}

TEST(UprightCascade, EyeShapedModelLoadsFromExactlyItsBytes) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::eyeShapedModel();
    ASSERT_EQ(model.size(), 59740u);
    UprightRectCascade* c = LOC_LoadUprightCascade(mem.handle(), model.data(), 59740, 3, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->stageCount, 8);
    EXPECT_EQ(c->stageLimit, 8);
    EXPECT_EQ(c->windowWidth, 20);
    const int32_t counts[8] = {5, 10, 20, 30, 40, 50, 60, 70};
    // The per-kind counts have to add up to the stage's classifier count, the same rule whose
    // violation the loader refuses in the next test.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c->stages[i].count, counts[i]);
        int32_t sum = 0;
        for (int32_t k : c->stages[i].kindCount) sum += k;
        EXPECT_EQ(sum, counts[i]);
    }
    // The loaded stage keeps its threshold less one, here -66924254. For integer sums, sum >
    // threshold - 1 is the same test as sum >= threshold, so equality passes.
    EXPECT_EQ(c->stages[0].thresholdMinus1, -66924253 - 1);
    // The stored bias is subtracted from 8192, giving 3748244. 8192 is half of 2^14, so the
    // rounding term for the later shift by 14 is already part of the bias.
    EXPECT_EQ(c->stages[0].weak[0].bias, 8192 - (-3740052));
    // These are the squares of 36, 31 and 27, the inner window sides that the scales test measures
    // through the corner offsets.
    const int64_t areas[3] = {1296, 961, 729};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c->areas[k], areas[k]);
    // The cascade goes back with a single VIS_Free, while a Haar cascade has its own release
    // function.
    VIS_Free(&c, mem.handle());
    // One byte short fails, and leaves nothing behind.
    EXPECT_EQ(LOC_LoadUprightCascade(mem.handle(), model.data(), 59739, 3, 1), nullptr);
    // Zero live blocks after a refused load shows that the loader gives back whatever it had taken
    // before it failed.
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Starts from a model that loads and breaks one rule at a time, so a refusal can be traced to that
// rule. In the rectangle case r0 starts at x = 7, and a width of 15 would end it at 22, beyond the
// 20-pixel window.
TEST(UprightCascade, LoaderRefusesTablesThatBreakTheFormat) {
    vpl_test::CountingMem mem;
    struct Case {
        const char* what;
        size_t offset;  // byte to overwrite in the passing model
        uint32_t value;
        int width;
    };
    // Layout of the one-classifier LineY model: 16 header, 52 stage head, then r0, r1.
    const std::vector<Case> cases = {
        {"kind counts not adding up", 16, 2, 4},
        {"rectangle outside the window", 68 + 2, 15, 1},
        {"stage count zero", 4, 0, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> model = loc_test::passingUprightModel();
        // Writes the value low byte first, as the model stores it. The value 2 with width 4
        // becomes the bytes 2, 0, 0, 0, while width 1 touches a single byte and leaves its
        // neighbours as they were.
        for (int i = 0; i < c.width; ++i) model[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        EXPECT_EQ(LOC_LoadUprightCascade(mem.handle(), model.data(), static_cast<uint32_t>(model.size()), 3, 1), nullptr)
            << c.what;
    }
    // A shifted pair whose two rectangles differ in width, a transposed pair of equal widths.
    std::vector<loc_test::UprightStageSpec> shifted = {{{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0}};
    std::vector<uint8_t> m = loc_test::uprightModel(shifted);
    // The offset adds up as 68 bytes of header and stage head, 4 bytes of r0, then 2 to pass r1's
    // x and y.
    m[68 + 4 + 2] = 5;  // r1 width 5 against r0 width 4
    EXPECT_EQ(LOC_LoadUprightCascade(mem.handle(), m.data(), static_cast<uint32_t>(m.size()), 3, 1), nullptr);
    std::vector<loc_test::UprightStageSpec> transposed = {{{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}};
    m = loc_test::uprightModel(transposed);
    m[68 + 4 + 2] = 6;  // r1 width equal to r0 width
    EXPECT_EQ(LOC_LoadUprightCascade(mem.handle(), m.data(), static_cast<uint32_t>(m.size()), 3, 1), nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Checks the scales by themselves first, then the offsets that binding and scale selection derive
// from them.
TEST(UprightCascade, ScalesStepsAndInnerWindows) {
    double s[16];
    ASSERT_EQ(LOC_UprightScales(3, s), 3);
    // The expected values match falling powers of 1.15, from the fifth to the third, in Q10 and
    // cut off rather than rounded: 1.15^3 x 1024 = 1557.376 becomes 1557.
    const int32_t t[3] = {2059, 1790, 1557};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<int32_t>(s[k] * 1024), t[k]);
    EXPECT_NEAR(s[0], 2.0113571875, 1e-9);

    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::passingUprightModel();
    UprightRectCascade* c = LOC_LoadUprightCascade(mem.handle(), model.data(), static_cast<uint32_t>(model.size()), 3, 1);
    ASSERT_NE(c, nullptr);
    // A sum image has one more row and column than its source, so 69 belongs to a 68-pixel patch.
    // Its pixels are left unset because the test reads offsets and no sums.
    ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(69, 69), VIS_DEPTH_32S, 1, mem.handle());
    ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(69, 69), VIS_DEPTH_32S, 1, mem.handle());
    LOC_BindUprightCascade(c, sum, sq);
    // Each side is 18 model pixels scaled in Q10 with rounding: (18 x 2059 + 512) >> 10 = 36, and
    // 1790 and 1557 give 31 and 27 in the same way.
    const int32_t inner[3] = {36, 31, 27};
    for (int k = 0; k < 3; ++k) {
        // Binding must come first, since the corner offsets depend on the row length of the bound
        // sum image. The offsets count elements, not bytes: one row down is 69. Selecting a later
        // scale leaves the classifier tables of the first one in place, which is why tables[0] can
        // still be checked after the loop.
        LOC_SetUprightWindowScale(c, s[k]);
        EXPECT_EQ(c->corner[4], 2 + 2 * 69) << k;
        EXPECT_EQ(c->corner[5] - c->corner[4], inner[k]) << k;
        EXPECT_EQ(c->corner[6] - c->corner[4], inner[k] * 69) << k;
    }
    // The first classifier: LineY r0 = (7, 8, 6, 3) at t = 2059 anchors at (S(7), S(8)) = (14, 16).
    EXPECT_EQ(c->stages[0].tables[0][0].a, 14 + 16 * 69);
    VIS_ReleaseImage(&sum, mem.handle());
    VIS_ReleaseImage(&sq, mem.handle());
    VIS_Free(&c, mem.handle());
}

// Follows one cascade through a full scan: hit counts and positions, images that give no hits,
// then failing allocations. The cascade is reused throughout, so a scan must leave it fit for the
// next one.
TEST(UprightCascade, PositionGridsOnA68SquarePatch) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::passingUprightModel();
    UprightRectCascade* c = LOC_LoadUprightCascade(mem.handle(), model.data(), static_cast<uint32_t>(model.size()), 3, 1);
    ASSERT_NE(c, nullptr);
    // Noise gives the windows some variance. On a uniform image the scan reports nothing even with
    // a model that passes everything, as the flat patch below shows.
    ImageHeader* img = greyImage(mem.handle(), 68, 68, loc_test::noise(68, 68, 7));
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    // Raw hits (no grouping): every window passes, and a passing window skips the next
    // position: rows x ceil(columns / 2) per scale, grids 13, 16 and 18 with windows 40, 35, 30.
    Sequence* hits = LOC_DetectUprightObjects(img, c, store, mem.handle(), 0);
    ASSERT_NE(hits, nullptr);
    int32_t perSize[3] = {0, 0, 0};
    const int32_t sizes[3] = {40, 35, 30};
    for (int32_t i = 0; i < hits->total; ++i) {
        const auto* g = static_cast<const UprightGroup*>(VIS_GetSequenceItem(hits, i, nullptr));
        for (int k = 0; k < 3; ++k) perSize[k] += g->width == sizes[k] ? 1 : 0;
    }
    // 13 columns with every second one skipped leave 7, so this scale gives 91 hits. The other two
    // give 128 and 162.
    EXPECT_EQ(perSize[0], 13 * 7);
    EXPECT_EQ(perSize[1], 16 * 8);
    EXPECT_EQ(perSize[2], 18 * 9);
    // Positions (i x step + 512) >> 10 in Q10 steps of 2059 (windows of 40) and 2048 (30).
    std::vector<int32_t> columns40, rows40, columns30;
    // Looking along the top row and the left column separates the two step rules. Columns advance
    // by 4 because a hit skips the next position, while rows advance by 2 because nothing is
    // skipped there. Column index 12 at step 2059 lands on (24708 + 512) >> 10 = 24. The 30-pixel
    // windows step by 2048 although their own scale is 1557.
    for (int32_t i = 0; i < hits->total; ++i) {
        const auto* g = static_cast<const UprightGroup*>(VIS_GetSequenceItem(hits, i, nullptr));
        if (g->width == 40 && g->y == 0) columns40.push_back(g->x);
        if (g->width == 40 && g->x == 0) rows40.push_back(g->y);
        if (g->width == 30 && g->y == 0) columns30.push_back(g->x);
    }
    EXPECT_EQ(columns40, (std::vector<int32_t>{0, 4, 8, 12, 16, 20, 24}));
    EXPECT_EQ(rows40, (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}));
    EXPECT_EQ(columns30, (std::vector<int32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32}));
    // The hits live in the store, so hits and the records read from it must not be used after
    // this.
    VIS_ClearBlockStore(store, mem.handle());

    // Below 33 pixels no scale fits: an empty result, not a null one.
    ImageHeader* small = greyImage(mem.handle(), 32, 40, loc_test::noise(32, 40, 3));
    Sequence* none = LOC_DetectUprightObjects(small, c, store, mem.handle(), 2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->total, 0);
    // A uniform patch has no variance anywhere: no hits.
    ImageHeader* flat = greyImage(mem.handle(), 68, 68, std::vector<uint8_t>(68 * 68, 90));
    Sequence* flatHits = LOC_DetectUprightObjects(flat, c, store, mem.handle(), 0);
    ASSERT_NE(flatHits, nullptr);
    EXPECT_EQ(flatHits->total, 0);
    // Every allocation of the scan refused in turn, on a fresh store whose first block the
    // result itself needs: null only when that block is refused, otherwise a result Sequence
    // (emptied when the grouping ran short), and nothing left behind.
    for (int32_t neighbours : {0, 2}) {
        BlockStore* fresh = VIS_CreateBlockStore(0, mem.handle());
        const size_t before = mem.liveBlocks();
        // Resets the call counter after the store exists, so that total counts the scan's own
        // allocations and not the store's.
        mem.reset();
        ASSERT_NE(LOC_DetectUprightObjects(img, c, fresh, mem.handle(), neighbours), nullptr);
        const int total = mem.calls();
        VIS_ReleaseBlockStore(&fresh, mem.handle());
        // Without a lower bound the loop below could run too few times, or not at all, and still
        // succeed.
        ASSERT_GT(total, 3);
        for (int n = 1; n <= total; ++n) {
            fresh = VIS_CreateBlockStore(0, mem.handle());
            // Armed after the store is created, so n = 1 is the scan's first allocation. The reset
            // after the scan disarms it again, which keeps the fault out of the clean-up and the
            // next round.
            mem.failAt(n);
            Sequence* partial = LOC_DetectUprightObjects(img, c, fresh, mem.handle(), neighbours);
            mem.reset();
            if (n == 1) {
                EXPECT_EQ(partial, nullptr) << "the result's own block refused";
            } else {
                EXPECT_NE(partial, nullptr) << "allocation " << n << " of " << total;
            }
            VIS_ReleaseBlockStore(&fresh, mem.handle());
            // The figure in before was taken while a fresh store was alive. That store is one
            // block and is now released, hence one less.
            EXPECT_EQ(mem.liveBlocks(), before - 1) << "allocation " << n;
        }
    }
    VIS_ReleaseBlockStore(&store, mem.handle());
    VIS_ReleaseImage(&img, mem.handle());
    VIS_ReleaseImage(&small, mem.handle());
    VIS_ReleaseImage(&flat, mem.handle());
    VIS_Free(&c, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// With a single classifier whose bins all hold 5000, the stage sum is 5000 whatever the pixels
// are. Threshold 5000 then passes with score 5000 - 5000 = 0, and 5001 is the smallest threshold
// that fails.
TEST(UprightCascade, StageSumEqualToThresholdPasses) {
    vpl_test::CountingMem mem;
    for (int32_t threshold : {5000, 5001}) {
        const std::vector<uint8_t> model =
            loc_test::uprightModel({{{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, threshold}}, 5000);
        UprightRectCascade* c =
            LOC_LoadUprightCascade(mem.handle(), model.data(), static_cast<uint32_t>(model.size()), 3, 1);
        ImageHeader* img = greyImage(mem.handle(), 40, 40, loc_test::noise(40, 40, 11));
        ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(41, 41), VIS_DEPTH_32S, 1, mem.handle());
        ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(41, 41), VIS_DEPTH_32S, 1, mem.handle());
        VIS_Integral(img, sum, sq);
        // The order matters: the sums are filled, the cascade is bound to them, and the scale is
        // selected before the window runs. The index 2 passed to the run has to name the same
        // scale as s[2].
        LOC_BindUprightCascade(c, sum, sq);
        double s[16];
        LOC_UprightScales(3, s);
        LOC_SetUprightWindowScale(c, s[2]);
        // The starting value is one that a pass cannot leave behind here, so an untouched score
        // can be told from a written 0.
        int32_t score = -7;
        const int32_t r = LOC_RunUprightCascade(c, 0, 0, 2, &score);
        EXPECT_EQ(r, threshold == 5000 ? 1 : 0) << threshold;
        EXPECT_EQ(score, threshold == 5000 ? 0 : -7) << "a failing stage leaves the score alone";
        VIS_ReleaseImage(&img, mem.handle());
        VIS_ReleaseImage(&sum, mem.handle());
        VIS_ReleaseImage(&sq, mem.handle());
        VIS_Free(&c, mem.handle());
    }
}

// bin = (gain * ((8192 - stored bias + g * f) >> 14) + 2^20) >> 21, limited to 0..47.
TEST(UprightCascade, BinOfAFeatureValue) {
    int32_t kinds[1] = {LOC_KIND_EDGE_X};
    int32_t bins[48];
    // Each bin holds its own index, so the stage's return value is the bin number that was chosen.
    for (int i = 0; i < 48; ++i) bins[i] = i;
    const struct {
        int32_t storedBias, gain, g;
        int32_t bin;
    } cases[] = {
        {8192 - 32768, 5 << 21, 1000, 10},   // (32768 + 10,000) >> 14 = 2, times 5
        {8192, 1 << 21, 1000, 0},            // 10,000 >> 14 = 0
        {8192 - 16384 * 20, 3 << 21, 1000, 47},  // 60 limited to 47
        {8192 + 16384 * 2, 5 << 21, 0, 0},   // negative limited to 0
    };
    // Sum-image corners with an EdgeX response f = 10: box(0, 1, 3) - box(1, 1, 3).
    const int32_t I[6] = {0, 0, 0, 0, 10, 10};
    // The stage is built by hand, without the loader, so the bias conversion is repeated here. In
    // the first case it gives 32768. The 2 left after the shift is multiplied by 5, and the gain's
    // 21 fraction bits are shifted out again, leaving 10.
    for (const auto& c : cases) {
        WeakParams weak = {8192 - c.storedBias, c.gain};
        // The entry is an anchor, a step to the right and a step down within I, read as two rows
        // of three. The first box is 0 - 0 - 0 + 10 = 10, the second 0 - 0 - 10 + 10 = 0, so f =
        // 10.
        UprightBoundRect entry = {0, 1, 3, 0, 0, 0};
        UprightRectStage stage = {};
        stage.count = 1;
        stage.kindCount[LOC_KIND_EDGE_X] = 1;
        stage.kinds = kinds;
        stage.weak = &weak;
        stage.bins = bins;
        EXPECT_EQ(LOC_EvalUprightStage(&stage, &entry, I, c.g, 0), c.bin) << c.storedBias;
    }
}

// For a width of 20 the position may differ by a fifth, 4 pixels, either way. The size limit works
// from both sides: 20 x 1.2 = 24 is the largest match, and downwards 17 x 1.2 = 20.4 still reaches
// 20 while 16 x 1.2 = 19.2 does not.
TEST(UprightCascade, SimilarRectsBounds) {
    const int32_t a[4] = {10, 10, 20, 20};
    for (int32_t x = 4; x <= 16; ++x) {
        const int32_t b[4] = {x, 10, 20, 20};
        EXPECT_EQ(LOC_SimilarRects(a, b, nullptr), x >= 6 && x <= 14 ? 1 : 0) << x;
    }
    for (int32_t w = 15; w <= 26; ++w) {
        const int32_t b[4] = {10, 10, w, w};
        EXPECT_EQ(LOC_SimilarRects(a, b, nullptr), w >= 17 && w <= 24 ? 1 : 0) << w;
    }
}

TEST(HaarCascade, ShapedModelsLoadToTheirDeclaredSizes) {
    vpl_test::CountingMem mem;
    struct Case {
        std::vector<uint8_t> model;
        size_t stored;
        uint32_t declared;
        int32_t stages, stumps;
    };
    // The declared size is 160 bytes plus 24 for each stage and 144 for each stump. The nose model
    // has 160 + 24 x 8 + 144 x 249 = 36208. It describes the loaded form, so it is much larger
    // than the stored bytes.
    const Case cases[] = {{loc_test::noseShapedModel(), 8819, 36208, 8, 249},
                          {loc_test::mouthShapedModel(), 10597, 44104, 7, 304},
                          {loc_test::faceShapedModel(), 19824, 82096, 12, 567}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.model.size(), c.stored);
        EXPECT_EQ(LOC_HaarDeclaredSize(c.stages, c.stumps), c.declared);
#if UINTPTR_MAX == 0xFFFFFFFFu
        // The declared size assumes 4-byte pointers, so the real block is compared with it only on
        // a 32-bit build.
        EXPECT_EQ(LOC_HaarBlockBytes(c.stages, c.stumps), c.declared);
#endif
        const ModelTable t = table(c.model);
        HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
        ASSERT_NE(h, nullptr);
        // The tag marks a loaded cascade. The release function leaves a block alone when its first
        // field holds something else.
        EXPECT_EQ(h->tag, 160);
        EXPECT_EQ(h->stageCount, c.stages);
        int32_t stumps = 0;
        for (int32_t i = 0; i < h->stageCount; ++i) stumps += h->stages[i].count;
        EXPECT_EQ(stumps, c.stumps);
        LOC_ReleaseHaarCascade(&h, mem.handle());
        // Release also clears the caller's pointer, which makes a second release through it
        // harmless.
        EXPECT_EQ(h, nullptr);
        const ModelTable shorter = {c.model.data(), static_cast<uint32_t>(c.model.size() - 1)};
        EXPECT_EQ(LOC_LoadHaarCascade(mem.handle(), &shorter), nullptr);
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(HaarCascade, DeclaredSizeTooSmallRefusesTheLoad) {
    vpl_test::CountingMem mem;
    // Two stages with 3 + 2 stumps need 160 + 48 + 720 = 928 bytes. The model declares 927, so the
    // load has to fail on the declared size although the data itself is complete.
    const std::vector<uint8_t> model = loc_test::haarModel({{3, 1, -1.0}, {2, 0, -1.0}}, 18, 13, 0.8, -0.7, -0.02,
                                                           160 + 24 * 2 + 144 * 5 - 1);
    const ModelTable t = table(model);
    EXPECT_EQ(LOC_LoadHaarCascade(mem.handle(), &t), nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(HaarCascade, FirstNoseStumpAndBinding) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::noseShapedModel();
    const ModelTable t = table(model);
    HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
    ASSERT_NE(h, nullptr);
    // Stage thresholds are held in Q40, and 1099511627776 is 2^40.
    EXPECT_EQ(h->stages[0].threshold, static_cast<int64_t>(std::llround(-1.248487 * 1099511627776.0)));
    EXPECT_EQ(h->stages[0].twoRects, 0);  // its stumps have three rectangles
    EXPECT_EQ(h->stages[4].twoRects, 1);
    ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(41, 31), VIS_DEPTH_32S, 1, mem.handle());
    ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(41, 31), VIS_DEPTH_32S, 1, mem.handle());
    LOC_PrepareHaarScale(h, sum, sq, 1.0, 0);
    // The area used for normalising leaves out a one-pixel border: the 18 x 13 window counts as 16
    // x 11 = 176.
    EXPECT_EQ(h->area, 16 * 11);
    EXPECT_EQ(h->scaledWidth, 18);
    // Weight of a second rectangle: 2 / A in Q20.
    const HaarScaledFeature& f = *h->stages[4].stumps[0].scaled;
    // 2 / 176 in Q20 is about 11915.6. The tolerance of 1 accepts it rounded either way.
    EXPECT_NEAR(f.rect[1].weight, 2.0 / 176.0 * 1048576.0, 1.0);
    // A null first corner marks the third rectangle as absent, in keeping with the stage's
    // twoRects flag.
    EXPECT_EQ(f.rect[2].corner[0], nullptr);
    VIS_ReleaseImage(&sum, mem.handle());
    VIS_ReleaseImage(&sq, mem.handle());
    LOC_ReleaseHaarCascade(&h, mem.handle());
}

TEST(HaarCascade, ReleaseLeavesAForeignPointerAlone) {
    vpl_test::CountingMem mem;
    // The array is 160 bytes with 7 as its first value, so the tag can be read but does not match.
    // Release must then neither free the memory nor change the pointer.
    int32_t notACascade[40] = {7};
    HaarCascade* p = reinterpret_cast<HaarCascade*>(notACascade);
    LOC_ReleaseHaarCascade(&p, mem.handle());
    EXPECT_EQ(p, reinterpret_cast<HaarCascade*>(notACascade));
    HaarCascade* none = nullptr;
    LOC_ReleaseHaarCascade(&none, mem.handle());
    LOC_ReleaseHaarCascade(nullptr, mem.handle());
    EXPECT_EQ(mem.badFrees(), 0);
}

// Stage sums at the edge of the 10^-4 margin: one stump whose two leaves are equal makes the
// sum exactly the leaf.
TEST(HaarCascade, MarginsOfThePlainAndTheScoringEvaluator) {
    vpl_test::CountingMem mem;
    const double leaf = 0.5;
    // The margin is 10^-4 in Q40 rounded to a whole number, 109951163, so the cases land exactly
    // on the limits. The plain evaluator asks for sum >= threshold + margin, the scoring one for
    // sum >= threshold - margin. A shift of 4 units of 2^-40 is enough to turn either result.
    const double eps = 109951163.0 / 1099511627776.0;
    struct Case {
        double threshold;
        int32_t plain;   // result of the plain evaluator
        int32_t scored;  // result of the scoring one
    };
    const Case cases[] = {
        {leaf - eps, 1, 1},                  // sum = threshold + margin: plain passes
        {leaf - eps + 1.0 / 1099511627776.0 * 4, 0, 1},
        {leaf + eps, 0, 1},                  // sum = threshold - margin: scoring passes
        {leaf + eps + 4.0 / 1099511627776.0, 0, 0},
    };
    ImageHeader* img = greyImage(mem.handle(), 18, 13, loc_test::noise(18, 13, 5));
    ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(19, 14), VIS_DEPTH_32S, 1, mem.handle());
    ImageHeader* sq = VIS_CreateImageHeap(VIS_SetPair(19, 14), VIS_DEPTH_32S, 1, mem.handle());
    VIS_Integral(img, sum, sq);
    for (const Case& c : cases) {
        // Both leaves hold the same value, so the stump adds 0.5 whichever way it decides, and the
        // noise image matters only for having variance.
        const std::vector<uint8_t> model = loc_test::haarModel({{1, 0, c.threshold}}, 18, 13, leaf, leaf);
        const ModelTable t = table(model);
        HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
        ASSERT_NE(h, nullptr);
        // Ties the cascade to the sum images and the scale, and has to be done for each newly
        // loaded cascade before a window is run.
        LOC_PrepareHaarScale(h, sum, sq, 1.0, 0);
        EXPECT_EQ(LOC_RunHaarCascadeAt(h, 0, 0, 0), c.plain) << c.threshold;
        int64_t score = 0;
        EXPECT_EQ(LOC_RunHaarCascadeAtMasked(h, 0, 0, 0, &score), c.scored) << c.threshold;
        LOC_ReleaseHaarCascade(&h, mem.handle());
    }
    // A flat window: -1 from both, score 0.
    ImageHeader* flat = greyImage(mem.handle(), 18, 13, std::vector<uint8_t>(18 * 13, 77));
    // Overwrites the sums of the noise image, so the checks above must be finished by now.
    VIS_Integral(flat, sum, sq);
    const std::vector<uint8_t> model = loc_test::passingHaarModel(18, 13);
    const ModelTable t = table(model);
    HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
    LOC_PrepareHaarScale(h, sum, sq, 1.0, 0);
    // Starts away from 0 to show that a flat window does write the score, unlike a failing stage
    // of the upright cascade.
    int64_t score = 5;
    EXPECT_EQ(LOC_RunHaarCascadeAt(h, 0, 0, 0), -1);
    EXPECT_EQ(LOC_RunHaarCascadeAtMasked(h, 0, 0, 0, &score), -1);
    EXPECT_EQ(score, 0);
    LOC_ReleaseHaarCascade(&h, mem.handle());
    // The loop variable is a copy, so the four outer pointers keep their old values and must not
    // be used afterwards.
    for (ImageHeader* i : {img, sum, sq, flat}) VIS_ReleaseImage(&i, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(HaarScan, TooSmallAnImageGivesNoResult) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::passingHaarModel(18, 13);
    const ModelTable t = table(model);
    HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    // Mode 2 minimum window 18 x 13: an image 20 wide leaves (20 - 18 - 2) / 2 = 0 columns.
    ImageHeader* img = greyImage(mem.handle(), 20, 40, loc_test::noise(20, 40, 1));
    // Starts at a value the scan must replace, since the count has to be 0 when no result comes
    // back.
    int32_t found = 9;
    EXPECT_EQ(LOC_DetectHaarObjects(mem.handle(), img, nullptr, h, store, 1.3, 2, &found, nullptr, 0, 0), nullptr);
    EXPECT_EQ(found, 0);
    // By the same formula this size leaves (36 - 18 - 2) / 2 = 8 columns and (32 - 13 - 2) / 2 = 8
    // rows at the smallest window.
    ImageHeader* wide = greyImage(mem.handle(), 36, 32, loc_test::noise(36, 32, 2));
    Sequence* hits = LOC_DetectHaarObjects(mem.handle(), wide, nullptr, h, store, 1.3, 2, &found, nullptr, 0, 0);
    ASSERT_NE(hits, nullptr);
    EXPECT_EQ(found, 1);
    EXPECT_GE(hits->total, 1);
    // The scan changes stageCount while it works. If it were not put back, the next call on the
    // same cascade would run with the wrong number of stages.
    EXPECT_EQ(h->stageCount, 3) << "the first pass's stage count is restored";
    // Both arrays have 2 entries, the capacity passed to the call. Here the results are copied out
    // to the caller instead of being returned as a Sequence.
    FaceRect out[2];
    int32_t counts[2] = {-1, -1};
    EXPECT_GE(LOC_DetectWithHaarCascade(mem.handle(), wide, nullptr, h, out, 2, counts, nullptr, 0, 0), 1);
    EXPECT_GE(counts[0], 1);
    VIS_ReleaseBlockStore(&store, mem.handle());
    VIS_ReleaseImage(&img, mem.handle());
    VIS_ReleaseImage(&wide, mem.handle());
    LOC_ReleaseHaarCascade(&h, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(HaarScan, SameHitAndCloseness) {
    const HaarHit a = VIS_MakeHitRecord(10, 10, 20, 20);
    // This record sits on every limit at once: for width 20 the position may move by 4 and the
    // width may grow to 24. The two changes that follow each go one past a limit.
    HaarHit b = VIS_MakeHitRecord(14, 6, 24, 24);
    EXPECT_EQ(LOC_SameHaarHit(&a, &b, nullptr), 1);
    b.x = 15;
    EXPECT_EQ(LOC_SameHaarHit(&a, &b, nullptr), 0);
    b = VIS_MakeHitRecord(10, 10, 25, 25);
    EXPECT_EQ(LOC_SameHaarHit(&a, &b, nullptr), 0);
    // The sameness rule's (int)(0.2 w + 0.5) and (int)(1.2 w + 0.5), for every width.
    for (int32_t w = 0; w <= 3000; ++w) {
        // The width sweep catches rounding differences that a few samples could miss. For w = 8
        // the shift is (int)2.1 = 2 and the largest width (int)10.1 = 10. At w = 0 both are 0, so
        // equal records match and one more pixel fails.
        const HaarHit p = VIS_MakeHitRecord(100, 100, w, w);
        const int32_t d = static_cast<int32_t>(0.2 * w + 0.5), big = static_cast<int32_t>(1.2 * w + 0.5);
        HaarHit q = VIS_MakeHitRecord(100 + d, 100 - d, big, big);
        EXPECT_EQ(LOC_SameHaarHit(&p, &q, nullptr), 1) << w;
        q.x = 100 + d + 1;
        EXPECT_EQ(LOC_SameHaarHit(&p, &q, nullptr), 0) << w;
        q = VIS_MakeHitRecord(100, 100, big + 1, big + 1);
        EXPECT_EQ(LOC_SameHaarHit(&p, &q, nullptr), 0) << w;
    }
    // Closer than two fifths of the mean width.
    HaarHit c = VIS_MakeHitRecord(17, 10, 20, 20);
    // The limit for a mean width of 20 is 8 and is itself excluded: a distance of 7 is close, 8 is
    // not.
    EXPECT_TRUE(LOC_HaarHitsClose(&a, &c));
    c.x = 18;
    EXPECT_FALSE(LOC_HaarHitsClose(&a, &c));
}

}  // namespace

#include "models/landmark_models.h"

namespace {

// The compiled-in tables, once trained, pass the loaders and consume exactly their bytes.
TEST(CompiledModels, TrainedTablesLoad) {
    vpl_test::CountingMem mem;
    // A table without data is skipped, so the test also passes when the models have not been
    // trained.
    if (LandmarkEyeModel.data != nullptr) {
        UprightRectCascade* c =
            LOC_LoadUprightCascade(mem.handle(), LandmarkEyeModel.data, LandmarkEyeModel.size, 3, 1);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->windowWidth, 20);
        EXPECT_EQ(c->windowHeight, 20);
        VIS_Free(&c, mem.handle());
        EXPECT_EQ(LOC_LoadUprightCascade(mem.handle(), LandmarkEyeModel.data, LandmarkEyeModel.size - 1, 3, 1), nullptr);
    }
    for (const ModelTable* t : {&LandmarkNoseModel, &LandmarkMouthModel, &LandmarkFaceModel}) {
        if (t->data == nullptr) continue;
        HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), t);
        ASSERT_NE(h, nullptr);
        LOC_ReleaseHaarCascade(&h, mem.handle());
        // Taking off one byte and expecting a refusal shows that the loader needs the table to its
        // very end.
        const ModelTable shorter = {t->data, t->size - 1};
        EXPECT_EQ(LOC_LoadHaarCascade(mem.handle(), &shorter), nullptr);
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
