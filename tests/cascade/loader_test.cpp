// Loaders and release of both formats: area tables, weak parameters, mirrors that
// borrow from their parent, block sizes, and memory given back on every path.
#include <gtest/gtest.h>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "tests/cascade/fixtures.h"
#include "tests/support/counting_mem.h"

namespace {

// Loads cascades from streams made by the model writer, then checks the fields the loaders fill
// in, the memory they take and what release gives back. Loaded holds a stream as 32-bit words and
// has to outlive the cascades made from it, because they keep pointers into those words. The tests
// hand a counting allocator to the load and release calls and ask it afterwards what is still
// live. A mirror is loaded after its parent, which the loader takes as its second argument.
struct Loaded {
    std::vector<uint32_t> words;
    const void* data() const { return words.data(); }
};

// Copying into words gives the loaders 32-bit aligned data. Keep the result in a named variable:
// the pointer from data() dies with it.
Loaded words(const std::vector<uint8_t>& bytes) { return Loaded{cas::toWords(bytes)}; }

TEST(CascadeLoader, AreaTablesPerScaleCount) {
    std::mt19937 rng(10);
    const auto point = words(cas::writePointModel(fx::randomPointModel(rng, 2, 3)));
    const auto rect = words(cas::writeRectModel(fx::randomRectModel(rng, 2, {1, 6}, 1)));
    struct Case { int32_t scales; std::vector<int32_t> areas; };
    // The areas are the squares of 37, 31, 26, 22 and 18, largest first. A smaller scale count
    // drops entries from the front, so the last one stays 324 = 18 x 18.
    const Case cases[] = {
        {1, {324}},
        {3, {676, 484, 324}},
        {5, {1369, 961, 676, 484, 324}},
    };
    vpl_test::CountingMem mem;
    for (const auto& c : cases) {
        PointCascade* p = CAS_LoadPointCascade(mem.handle(), nullptr, point.data(), c.scales);
        RectCascade* r = CAS_LoadRectCascade(mem.handle(), nullptr, rect.data(), c.scales);
        ASSERT_TRUE(p != nullptr && r != nullptr);
        EXPECT_EQ(std::vector<int32_t>(p->areas, p->areas + c.scales), c.areas);
        EXPECT_EQ(std::vector<int32_t>(r->areas, r->areas + c.scales), c.areas);
        EXPECT_EQ(p->scaleCount, c.scales);
        EXPECT_EQ(p->windowWidth, 20);
        EXPECT_EQ(r->windowHeight, 20);
        // Release takes the address of the pointer but does not clear it, so p and r dangle from
        // here on. The check below may compare p but must not follow it.
        CAS_ReleasePointCascade(&p, 0, mem.handle(), 0, nullptr);
        CAS_ReleaseRectCascade(&r, 0, mem.handle(), 0, nullptr);
        EXPECT_NE(p, nullptr);  // the caller's pointer stays as it was
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(CascadeLoader, RectWeakParametersAndGeometry) {
    cas::RectModelDesc m;
    m.stages.resize(1);
    struct Case { int32_t stored, loaded; };
    // Loading turns the stored bias into 8192 - bias, in 32 bits that wrap: -1000000 gives 8192 +
    // 1000000 = 1008192, and INT32_MIN gives 0x2000 + 0x80000000 = 0x80002000.
    const Case cases[] = {{-1000000, 1008192}, {8192, 0}, {0, 8192}, {INT32_MIN, static_cast<int32_t>(0x80002000u)}};
    // The four features share one kind, so grouping by kind leaves them in this order and weak[i]
    // below belongs to cases[i].
    for (const auto& c : cases) {
        cas::RectFeatureDesc f;
        f.kind = CAS_RECT_SHIFTED_PAIR;
        f.rects[0] = RectWord{1, 2, 3, 4};
        f.rects[1] = RectWord{1, 9, 3, 4};
        f.bias = c.stored;
        f.gain = 77;
        m.stages[0].features.push_back(f);
    }
    m.stages[0].threshold = -123;
    const auto w = words(cas::writeRectModel(m));
    vpl_test::CountingMem mem;
    RectCascade* r = CAS_LoadRectCascade(mem.handle(), nullptr, w.data(), 5);
    ASSERT_NE(r, nullptr);
    const RectStage& s = r->stages[0];
    EXPECT_EQ(s.threshold, -123);
    EXPECT_EQ(s.featureCount, 4);
    EXPECT_EQ(s.kindCounts[CAS_RECT_SHIFTED_PAIR - 1], 4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(s.weak[i].bias, cases[i].loaded);
        EXPECT_EQ(s.weak[i].gain, 77);
        // A feature takes three geometry entries even when it has two rectangles, as here, so its
        // second rectangle sits at 3 * i + 1.
        EXPECT_EQ(s.geometry[3 * i + 1].rect.y, 9);
    }
    // One kind only: both table pointers placed, the second group right after the
    // (empty) first.
    EXPECT_EQ(s.firstTables, s.secondTables);
    CAS_ReleaseRectCascade(&r, 0, mem.handle(), 0, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(CascadeLoader, MirrorsBorrowTheirParentsWeights) {
    std::mt19937 rng(11);
    const auto pointParent = cas::writePointModel(fx::randomPointModel(rng, 4, 5));
    const auto pointMirror = cas::mirrorPointStream(pointParent.data(), pointParent.size());
    const auto rectParent = cas::writeRectModel(fx::randomRectModel(rng, 3, {1, 2, 5, 7, 10}, 2));
    const auto rectMirror = cas::mirrorRectStream(rectParent.data(), rectParent.size());
    const auto pp = words(pointParent), pm = words(pointMirror), rp = words(rectParent), rm = words(rectMirror);
    vpl_test::CountingMem mem;
    PointCascade* p = CAS_LoadPointCascade(mem.handle(), nullptr, pp.data(), 3);
    // Needs p loaded first, and pp alive as long as q: the weights q takes over from p lie in the
    // parent's words.
    PointCascade* q = CAS_LoadPointCascade(mem.handle(), p, pm.data(), 3);
    RectCascade* r = CAS_LoadRectCascade(mem.handle(), nullptr, rp.data(), 5);
    RectCascade* s = CAS_LoadRectCascade(mem.handle(), r, rm.data(), 5);
    ASSERT_TRUE(p && q && r && s);
    auto insideOf = [](const void* ptr, const Loaded& l) {
        const auto* b = reinterpret_cast<const uint8_t*>(l.words.data());
        const auto* x = static_cast<const uint8_t*>(ptr);
        // The end is excluded: a pointer just past the last word does not count as inside.
        return x >= b && x < b + 4 * l.words.size();
    };
    for (int32_t i = 0; i < p->stageCount; ++i) {
        EXPECT_EQ(q->stages[i].weak, p->stages[i].weak);
        EXPECT_EQ(q->stages[i].tables, p->stages[i].tables);
        EXPECT_TRUE(insideOf(q->stages[i].points, pm));
        EXPECT_EQ(q->stages[i].threshold, p->stages[i].threshold);
    }
    for (int32_t i = 0; i < r->stageCount; ++i) {
        // A rect mirror is mixed: the score tables of the second group come from the parent, those
        // of the first group from the mirror's own stream.
        EXPECT_EQ(s->stages[i].secondTables, r->stages[i].secondTables);
        EXPECT_TRUE(insideOf(s->stages[i].firstTables, rm));
        EXPECT_NE(s->stages[i].weak, r->stages[i].weak);  // its own copy of the pairs
    }
    // Parent first, then the mirror: neither frees the other's blocks.
    CAS_ReleasePointCascade(&p, 0, mem.handle(), 0, nullptr);
    CAS_ReleasePointCascade(&q, 0, mem.handle(), 0, nullptr);
    CAS_ReleaseRectCascade(&r, 0, mem.handle(), 0, nullptr);
    CAS_ReleaseRectCascade(&s, 0, mem.handle(), 0, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(CascadeLoader, PointTotalsAndBlockSizes) {
    // The stage sizes of the frontal scan model: 585 features.
    const int32_t perStage[] = {3, 10, 15, 20, 30, 40, 52, 65, 75, 85, 90, 100};
    std::mt19937 rng(12);
    cas::PointModelDesc m;
    int32_t points = 0;
    for (int32_t n : perStage) {
        // randomPointModel gives all its stages the same size, so the model is put together from
        // one-stage models. The sum over f.points is the N of the offset tables below.
        auto one = fx::randomPointModel(rng, 1, n);
        for (const auto& f : one.stages[0].features) points += static_cast<int32_t>(f.points.size());
        m.stages.push_back(one.stages[0]);
    }
    const auto bytes = cas::writePointModel(m);
    // A header of 16 bytes, 24 a stage, 2 a point and 104 a feature: 8 for bias and gain, 96 for
    // 48 scores of 16 bits.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(16 + 12 * 24 + 2 * points + 104 * 585));
    const auto w = words(bytes);
    vpl_test::CountingMem mem;
    PointCascade* p = CAS_LoadPointCascade(mem.handle(), nullptr, w.data(), 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 5u);
    // The five blocks are the cascade, five areas, the stages and two offset sets. A set has a
    // 4-byte entry per point for each of four orientations, which makes 16 bytes a point. Points,
    // weights and scores add nothing, as they are read in place from w.
    EXPECT_EQ(mem.liveBytes(), sizeof(PointCascade) + 5 * 4 + 12 * sizeof(PointStage) + 2 * 16 * static_cast<size_t>(points));
    // Orientation o's table of stage i starts o x N entries plus the points before i in.
    int32_t before = 0;
    for (int32_t i = 0; i < 12; ++i) {
        for (int o = 0; o < 4; ++o) {
            EXPECT_EQ(p->stages[i].offsets1[o] - p->stages[0].offsets1[0], o * points + before);
            EXPECT_EQ(p->stages[i].offsets2[o] - p->stages[0].offsets2[0], o * points + before);
        }
        // Kind index k has 2 * (k + 1) points a feature, so kind counts 1, 1, 1, 0 would add 2 + 4
        // + 6 = 12. This follows the checks because `before` covers earlier stages only.
        before += 2 * p->stages[i].kindCounts[0] + 4 * p->stages[i].kindCounts[1] + 6 * p->stages[i].kindCounts[2] +
                  8 * p->stages[i].kindCounts[3];
    }
    // Lowered after loading, as the detector does: release still frees everything.
    p->stageCount = 10;
    CAS_ReleasePointCascade(&p, 0, mem.handle(), 0, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(CascadeLoader, ReleaseKeepsBlocksInsideTheGivenRange) {
    std::mt19937 rng(13);
    const auto w = words(cas::writePointModel(fx::randomPointModel(rng, 2, 4)));
    vpl_test::CountingMem mem;
    PointCascade* p = CAS_LoadPointCascade(mem.handle(), nullptr, w.data(), 1);
    ASSERT_NE(p, nullptr);
    // Read before the release, since p cannot be followed afterwards. The first orientation of
    // stage 0 starts the whole set, so this is also the address to free.
    int32_t* set1 = p->stages[0].offsets1[0];
    int32_t* set2 = p->stages[0].offsets2[0];
    CAS_ReleasePointCascade(&p, 0, mem.handle(), 0, set1);  // range of one address, both ends included
    // The block at set1 is the one survivor of five, and freeing it is now up to the caller.
    EXPECT_EQ(mem.liveBlocks(), 1u);
    MemFree(mem.handle(), set1);
    (void)set2;
    PointCascade* none = nullptr;
    CAS_ReleasePointCascade(&none, 0, mem.handle(), 0, nullptr);
    CAS_ReleasePointCascade(nullptr, 0, mem.handle(), 0, nullptr);
    RectCascade* noRect = nullptr;
    CAS_ReleaseRectCascade(&noRect, 0, mem.handle(), 0, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(CascadeLoader, RectReleaseAfterTheStageCountWasLowered) {
    std::mt19937 rng(14);
    const auto w = words(cas::writeRectModel(fx::randomRectModel(rng, 6, {1, 5, 6, 7}, 2)));
    vpl_test::CountingMem mem;
    RectCascade* r = CAS_LoadRectCascade(mem.handle(), nullptr, w.data(), 5);
    ASSERT_NE(r, nullptr);
    // Release must not depend on this count to find its blocks: anything left behind for stages 2
    // to 5 would still be live below.
    r->stageCount = 2;
    CAS_ReleaseRectCascade(&r, 0, mem.handle(), 0, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(CascadeLoader, AFailedAllocationGivesNullAndKeepsNothing) {
    std::mt19937 rng(15);
    const auto pp = words(cas::writePointModel(fx::randomPointModel(rng, 3, 4)));
    const auto rp = words(cas::writeRectModel(fx::randomRectModel(rng, 3, {1, 3, 5, 7, 11}, 1)));
    vpl_test::CountingMem mem;
    struct Case { const char* name; std::function<bool()> load; };
    const Case cases[] = {
        {"point", [&] {
             PointCascade* p = CAS_LoadPointCascade(mem.handle(), nullptr, pp.data(), 3);
             // Releasing before the result is tested works because p keeps its value. After a
             // failed load p is null and nothing is freed.
             CAS_ReleasePointCascade(&p, 0, mem.handle(), 0, nullptr);
             return p != nullptr;
         }},
        {"rect", [&] {
             RectCascade* r = CAS_LoadRectCascade(mem.handle(), nullptr, rp.data(), 5);
             CAS_ReleaseRectCascade(&r, 0, mem.handle(), 0, nullptr);
             return r != nullptr;
         }},
    };
    for (const auto& c : cases) {
        mem.reset();
        ASSERT_TRUE(c.load()) << c.name;
        const int allocations = mem.calls();
        // Guards the loop below, which would prove nothing if no allocations had been counted.
        EXPECT_GE(allocations, 5) << c.name;
        // Each round fails a later allocation, so the loader is stopped at every step and must
        // return whatever it had taken by then.
        for (int n = 1; n <= allocations; ++n) {
            mem.failAt(n);
            EXPECT_FALSE(c.load()) << c.name << " allocation " << n;
            EXPECT_EQ(mem.liveBlocks(), 0u) << c.name << " allocation " << n;
        }
        mem.reset();
    }
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(CascadeLoader, RefusesStreamsWithoutStagesAndBadScaleCounts) {
    std::vector<uint32_t> empty = {0, 0, 20, 20};
    vpl_test::CountingMem mem;
    EXPECT_EQ(CAS_LoadPointCascade(mem.handle(), nullptr, empty.data(), 3), nullptr);
    EXPECT_EQ(CAS_LoadRectCascade(mem.handle(), nullptr, empty.data(), 3), nullptr);
    EXPECT_EQ(CAS_LoadPointCascade(mem.handle(), nullptr, nullptr, 3), nullptr);
    // With one stage claimed, the zero scale count is what remains to refuse. The vector ends
    // after its four header words, so the loader has to turn back before it reads a stage.
    empty[1] = 1;
    EXPECT_EQ(CAS_LoadRectCascade(mem.handle(), nullptr, empty.data(), 0), nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
