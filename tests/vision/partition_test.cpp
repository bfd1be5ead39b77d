/*
 * Runs VIS_PartitionSequence over small sequences and checks the class count, the labels and how
 * often the predicate was asked. Tests push {id, 0} pairs into a sequence, pass relate with a
 * Relation as its user pointer, and read the result through labelsOf. Expected labels come from
 * hand-written tables or a flood fill; further tests cover negative ids, refused arguments and
 * failing allocations.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;

// Elements are int32 pairs {id, group}; the predicate reads a relation table.
struct Relation {
    std::function<bool(int, int)> similar;
    int calls = 0;
};

// Adapts the C callback to the std::function: user must point to a Relation, and just the first
// int32 of a pair reaches the predicate, so the second cannot affect a result.
int32_t relate(const void* a, const void* b, void* user) {
    auto* r = static_cast<Relation*>(user);
    ++r->calls;
    return r->similar(static_cast<const int32_t*>(a)[0], static_cast<const int32_t*>(b)[0]) ? 1 : 0;
}

std::vector<int32_t> labelsOf(const Sequence* labels) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < labels->total; ++i)
        out.push_back(*static_cast<const int32_t*>(VIS_GetSequenceItem(labels, i, nullptr)));
    return out;
}

struct PartitionFixture : ::testing::Test {
    void SetUp() override { store = VIS_CreateBlockStore(0, mem.handle()); }
    // With a null store argument the labels still have to land in this store, because nothing else
    // is released before the count.
    void TearDown() override {
        VIS_ReleaseBlockStore(&store, mem.handle());
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
    Sequence* elements(const std::vector<int32_t>& ids) {
        Sequence* s = VIS_CreateSequence(0, 56, 8, store, mem.handle());
        for (int32_t id : ids) {
            int32_t e[2] = {id, 0};
            VIS_PushSequence(s, e, mem.handle());
        }
        return s;
    }
    CountingMem mem;
    BlockStore* store = nullptr;
};

TEST_F(PartitionFixture, ClassesFollowThePredicate) {
    // Labels number the classes by their first element. a + b == 3 holds for ids 1 and 2 alone,
    // giving {0, 1, 1}; the one-way case joins 0 and 1 although (1, 0) is false; the chain puts 0
    // and 2 together through 1.
    struct Case {
        const char* name;
        int n;
        std::function<bool(int, int)> similar;
        int classes;
        std::vector<int32_t> labels;
    } cases[] = {
        {"empty", 0, [](int, int) { return true; }, 0, {}},
        {"single", 1, [](int, int) { return true; }, 1, {0}},
        {"none similar", 4, [](int, int) { return false; }, 4, {0, 1, 2, 3}},
        {"b~c only", 3, [](int a, int b) { return a + b == 3; }, 2, {0, 1, 1}},
        {"one-way a->b", 3, [](int a, int b) { return a == 0 && b == 1; }, 2, {0, 0, 1}},
        {"chain", 3, [](int a, int b) { return a - b == 1 || b - a == 1; }, 1, {0, 0, 0}},
        {"pairs", 6, [](int a, int b) { return a / 2 == b / 2; }, 3, {0, 0, 1, 1, 2, 2}},
        {"interleaved", 6, [](int a, int b) { return a % 2 == b % 2; }, 2, {0, 1, 0, 1, 0, 1}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> ids;
        for (int i = 0; i < c.n; ++i) ids.push_back(i);
        Sequence* s = elements(ids);
        Relation rel{c.similar};
        Sequence* labels = nullptr;
        int32_t k = VIS_PartitionSequence(mem.handle(), s, nullptr, &labels, relate, &rel, 0);
        EXPECT_EQ(k, c.classes) << c.name;
        ASSERT_NE(labels, nullptr) << c.name;
        EXPECT_EQ(labelsOf(labels), c.labels) << c.name;
        // Matches one call per ordered pair of different elements, so n = 3 costs 6 calls even
        // where the chain merges everything, and n = 0 or 1 costs none.
        EXPECT_EQ(rel.calls, c.n * (c.n - 1)) << c.name;
    }
}

TEST_F(PartitionFixture, MatchesConnectedComponentsOnRandomRelations) {
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        // Sizes run from 5 to 138 while values stay within 0 to 399, so later rounds are denser
        // and form longer chains of values less than 12 apart.
        const int n = 5 + round * 7;
        std::vector<int32_t> ids;
        std::vector<int> value(n);
        for (int i = 0; i < n; ++i) ids.push_back(i), value[i] = static_cast<int>(rng() % 400);
        Sequence* s = elements(ids);
        Relation rel{[&](int a, int b) { return std::abs(value[a] - value[b]) < 12; }};
        Sequence* labels = nullptr;
        int32_t k = VIS_PartitionSequence(mem.handle(), s, store, &labels, relate, &rel, 0);
        // Reference: flood fill, classes numbered by first element.
        std::vector<int> ref(n, -1);
        int classes = 0;
        for (int i = 0; i < n; ++i) {
            if (ref[i] >= 0) continue;
            std::vector<int> stack{i};
            ref[i] = classes;
            while (!stack.empty()) {
                int a = stack.back();
                stack.pop_back();
                // Marking b as it is pushed keeps it from entering the stack a second time.
                for (int b = 0; b < n; ++b)
                    if (ref[b] < 0 && (rel.similar(a, b) || rel.similar(b, a))) ref[b] = classes, stack.push_back(b);
            }
            ++classes;
        }
        ASSERT_EQ(k, classes) << "round " << round;
        std::vector<int32_t> got = labelsOf(labels);
        for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], ref[i]) << "round " << round << " element " << i;
    }
}

TEST_F(PartitionFixture, FreeSetElementsGetMinusOne) {
    Sequence* s = elements({0, -1, 2, -3});
    Relation rel{[](int, int) { return true; }};
    Sequence* labels = nullptr;
    // With the last argument 1, elements whose first int32 is negative get label -1 and are left
    // out of the comparisons; the two others cost 2 * 1 = 2 calls.
    EXPECT_EQ(VIS_PartitionSequence(mem.handle(), s, nullptr, &labels, relate, &rel, 1), 1);
    EXPECT_EQ(labelsOf(labels), (std::vector<int32_t>{0, -1, 0, -1}));
    EXPECT_EQ(rel.calls, 2);
}

TEST_F(PartitionFixture, BadArgumentsGiveNoClasses) {
    Sequence* s = elements({0, 1});
    Relation rel{[](int, int) { return true; }};
    // labels starts at a recognisable address, so a refused call that wrote to it would show in
    // the last check.
    Sequence* labels = reinterpret_cast<Sequence*>(&rel);
    EXPECT_EQ(VIS_PartitionSequence(mem.handle(), s, nullptr, nullptr, relate, &rel, 0), 0);
    EXPECT_EQ(VIS_PartitionSequence(mem.handle(), nullptr, nullptr, &labels, relate, &rel, 0), 0);
    EXPECT_EQ(VIS_PartitionSequence(mem.handle(), s, nullptr, &labels, nullptr, &rel, 0), 0);
    EXPECT_EQ(labels, reinterpret_cast<Sequence*>(&rel));
}

TEST(PartitionMemory, OutOfMemoryGivesNoClassesAndNoLabels) {
    bool sawFailure = false, sawSuccess = false;
    // failAt(n) makes the nth later allocation fail. The range has to reach past the number of
    // allocations the partition makes, or sawSuccess stays false.
    for (int failAt = 1; failAt <= 12; ++failAt) {
        CountingMem mem;
        BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
        Sequence* s = VIS_CreateSequence(0, 56, 8, store, mem.handle());
        // Enough elements that the node sequence needs several blocks.
        for (int32_t i = 0; i < 1500; ++i) {
            int32_t e[2] = {i, 0};
            VIS_PushSequence(s, e, mem.handle());
        }
        mem.failAt(failAt);
        Relation rel{[](int a, int b) { return a / 500 == b / 500; }};
        // Starting from a non-null pointer shows that a call out of memory sets labels to null
        // itself, unlike a call refused for its arguments.
        Sequence* labels = reinterpret_cast<Sequence*>(&rel);
        int32_t k = VIS_PartitionSequence(mem.handle(), s, nullptr, &labels, relate, &rel, 0);
        if (labels == nullptr) {
            EXPECT_EQ(k, 0);
            sawFailure = true;
        } else {
            EXPECT_EQ(k, 3);
            EXPECT_EQ(labels->total, 1500);
            sawSuccess = true;
        }
        mem.reset();
        VIS_ReleaseBlockStore(&store, mem.handle());
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

}  // namespace
