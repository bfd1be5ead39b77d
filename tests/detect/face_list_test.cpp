// Grouping of raw hits, the face list's update and final merge, and compaction.
#include <gtest/gtest.h>

#include <vector>

#include "detect/detector_internal.h"
#include "tests/support/counting_mem.h"

using namespace vpl_detect;

namespace {

// Fixture for the face list tests: a fresh block store over a counting allocator, an engine for a
// 200 x 200 working image, and a list with room for 5 faces plus slack. TearDown expects no live
// blocks, so each test is a leak check too. The engine and the list hold raw pointers into the
// fixture's vectors, so a test must not make those vectors reallocate after SetUp.
class FaceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        mem_ = counting_.handle();
        store_ = VIS_CreateBlockStore(0, mem_);
        ASSERT_NE(store_, nullptr);
        e_ = {};
        e_.maxFaces = 5;
        e_.exportLimit = 5;
        e_.workW = e_.workH = 200;
        e_.orientation = 1;
        e_.setAside = NewList();
        // The mask has half the working image's resolution, 100 x 100 against 200 x 200, so a face
        // at x = 40 starts at mask column 20. All ones means no area has been cleared yet.
        mask_.assign(100 * 100, 1);
        maskHeader_ = {28, 100, 100, VIS_DEPTH_8U, 1, 100, mask_.data()};
        e_.skinMask = &maskHeader_;
        const int cap = 5 + kFaceListSlack;
        rects_.assign(cap, FaceRect{0, 0, 0, 0});
        valid_.assign(cap, 0);
        verified_.assign(cap, 0);
        poses_.assign(cap, 0);
        faces_ = {0, rects_.data(), valid_.data(), verified_.data(), poses_.data()};
    }
    void TearDown() override {
        // The lists live in the store and are not released one by one, so the store must go before
        // live blocks are counted.
        VIS_ReleaseBlockStore(&store_, mem_);
        EXPECT_EQ(counting_.liveBlocks(), 0u);
    }
    Sequence* NewList() { return VIS_CreateSequence(0, 56, sizeof(FaceCandidate), store_, mem_); }
    // A failed ASSERT returns from this helper only, not from the test that called it. The item
    // order is score, pose, x, y, width, height, count.
    void Fill(Sequence* s, const std::vector<FaceCandidate>& items) {
        for (const FaceCandidate& c : items) ASSERT_EQ(ListPush(s, c, mem_), Status::kOk);
    }
    std::vector<FaceCandidate> Items(const Sequence* s) {
        std::vector<FaceCandidate> out;
        for (int i = 0; i < ListSize(s); ++i) out.push_back(*ListAt(s, i));
        return out;
    }
    // Appends a face already marked valid, with no check against the capacity. Corners are
    // inclusive: {80, 80, 119, 119} is 40 wide. A test that needs a rejected face clears valid_
    // afterwards.
    void AddFace(FaceRect r, int pose, int verified) {
        int i = faces_.count++;
        rects_[i] = r;
        valid_[i] = 1;
        verified_[i] = verified;
        poses_[i] = pose;
    }

    vpl_test::CountingMem counting_;
    MemHandle mem_ = nullptr;
    BlockStore* store_ = nullptr;
    DetectorEngine e_;
    std::vector<uint8_t> mask_;
    ImageHeader maskHeader_;
    std::vector<FaceRect> rects_;
    std::vector<int32_t> valid_, verified_, poses_;
    DetectorFaceList faces_;
};

// Compares all seven fields exactly, so a rounding difference of one pixel in a merged box fails a
// test.
bool Same(const FaceCandidate& a, const FaceCandidate& b) {
    return a.score == b.score && a.pose == b.pose && a.x == b.x && a.y == b.y &&
           a.width == b.width && a.height == b.height && a.count == b.count;
}

}  // namespace

// The group's box is the rounded mean of its members: x (10+12+11)/3 = 11, y 32/3 = 10.67 gives
// 11, sides 62/3 = 20.67 give 21. The score is the highest member's, 9, not a mean, and count
// becomes 3. The pose comes out as 15 although two of the three hits carry 17. Grouped hits leave
// the input list.
TEST_F(FaceListTest, GroupingAveragesAFrontalGroup) {
    Sequence* in = NewList();
    Sequence* out = NewList();
    Fill(in, {{5, 16, 10, 10, 20, 20, 1}, {9, 17, 12, 10, 20, 20, 1}, {7, 17, 11, 12, 22, 22, 1}});
    ASSERT_EQ(FDT_GroupCandidates(mem_, in, out, &e_, 1), Status::kOk);
    auto groups = Items(out);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(Same(groups[0], FaceCandidate{9, 15, 11, 11, 21, 21, 3}));
    EXPECT_EQ(ListSize(in), 0);
}

// A hit without a neighbour is handed back in the input list instead of forming a group of one.
// The raw frontal code 16 comes back as 15, while pose 17 keeps its code. Code 32 belongs to
// orientation 2, since orientation n starts at 16n - 1, and this pass runs for orientation 1.
TEST_F(FaceListTest, GroupingReturnsSinglesAndOtherOrientations) {
    Sequence* in = NewList();
    Sequence* out = NewList();
    const FaceCandidate other{4, 32, 150, 150, 20, 20, 1};
    Fill(in, {{3, 16, 10, 10, 20, 20, 1}, {6, 17, 100, 10, 20, 20, 1}, other});
    ASSERT_EQ(FDT_GroupCandidates(mem_, in, out, &e_, 1), Status::kOk);
    EXPECT_EQ(ListSize(out), 0);
    auto back = Items(in);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_TRUE(Same(back[0], FaceCandidate{3, 15, 10, 10, 20, 20, 1}));  // frontal single
    EXPECT_TRUE(Same(back[1], FaceCandidate{6, 17, 100, 10, 20, 20, 1}));
    EXPECT_TRUE(Same(back[2], other));  // orientation 2, set aside unchanged
}

TEST_F(FaceListTest, GroupingWithoutMemoryReportsIt) {
    bool grouped = false;
    // Moves the first refused allocation one request later on each round, so every allocation
    // grouping makes is refused once. The loop ends at the first round in which nothing was
    // refused.
    for (int n = 1; n <= 8 && !grouped; ++n) {
        Sequence* in = NewList();
        Sequence* out = NewList();
        // Filled before failFrom, so the refusals hit grouping's own requests and not the setup.
        Fill(in, {{5, 16, 10, 10, 20, 20, 1}, {9, 17, 12, 10, 20, 20, 1}});
        counting_.failFrom(n);
        const Status st = FDT_GroupCandidates(mem_, in, out, &e_, 1);
        const int asked = counting_.calls();
        counting_.reset();
        // A refused allocation is reported; a call that was refused nothing groups.
        grouped = asked < n;
        EXPECT_EQ(st, grouped ? Status::kOk : Status::kNoMemory) << n;
        if (grouped) {
            EXPECT_EQ(ListSize(out), 1);
        }
    }
    // Without this check the loop could run out after eight refusals and never show a successful
    // grouping.
    EXPECT_TRUE(grouped);
}

TEST_F(FaceListTest, UnverifiedFaceTakesTheBestCandidateAtItsOwnSize) {
    AddFace({80, 80, 119, 119}, 15, 0);  // 40 wide
    Sequence* g = NewList();
    // Width 20, score 100: q = 0.25, v = (int)(0.8875 x 100) = 88 beats width 40, score 80.
    Fill(g, {{80, 15, 84, 84, 40, 40, 2}, {100, 15, 92, 90, 20, 20, 2}});
    ASSERT_EQ(FDT_UpdateFaceList(&faces_, &e_, g, e_.setAside, mem_, nullptr, nullptr, 0), Status::kOk);
    EXPECT_EQ(faces_.count, 1);
    // Re-sized to the face's side about the candidate's centre (102, 100).
    EXPECT_EQ(rects_[0].left, 82);
    EXPECT_EQ(rects_[0].top, 80);
    EXPECT_EQ(rects_[0].right, 121);
    EXPECT_EQ(rects_[0].bottom, 119);
    // Both candidates match the one face, so the loser is consumed as well and does not become a
    // second face.
    EXPECT_EQ(ListSize(g), 0);
}

// In orientation 1 a single hit is enough for admission, in orientation 2 it takes two. A count of
// three admits the face as already verified; below that it enters unverified.
TEST_F(FaceListTest, AdmissionByOrientationAndCount) {
    struct Case {
        int orientation, count, admitted, verified;
    } cases[] = {{1, 2, 1, 0}, {2, 2, 1, 0}, {2, 1, 0, 0}, {1, 1, 1, 0}, {1, 3, 1, 1}, {3, 3, 1, 1}};
    for (const Case& c : cases) {
        // Run by hand so that each case starts with an empty face list and a full mask. The store
        // of the case before is released and leak-checked here; gtest's own TearDown handles the
        // last one.
        TearDown();
        SetUp();
        e_.orientation = c.orientation;
        Sequence* g = NewList();
        // The lowest pose code of the orientation: 15, 31 or 47.
        const int pose = c.orientation * 16 - 1;
        Fill(g, {{50, pose, 40, 60, 30, 30, c.count}});
        ASSERT_EQ(FDT_UpdateFaceList(&faces_, &e_, g, e_.setAside, mem_, nullptr, nullptr, 0), Status::kOk);
        EXPECT_EQ(faces_.count, c.admitted) << c.orientation << "/" << c.count;
        // A candidate that is turned down stays in the list, an admitted one leaves it.
        EXPECT_EQ(ListSize(g), 1 - c.admitted);
        if (c.admitted) {
            EXPECT_EQ(verified_[0], c.verified);
            EXPECT_EQ(poses_[0], pose);
            EXPECT_EQ(rects_[0].left, 40);
            EXPECT_EQ(rects_[0].bottom, 89);
            // A verified admission clears its mask square: columns 20..34, rows 30..43.
            int cleared = 0;
            for (uint8_t b : mask_) cleared += b == 0;
            EXPECT_EQ(cleared, c.verified ? 15 * 14 : 0);
            if (c.verified) {
                EXPECT_EQ(mask_[30 * 100 + 20], 0);
                EXPECT_EQ(mask_[43 * 100 + 34], 0);
                // The face covers rows 60 to 89, which halve to 30 to 44, yet the clearing stops
                // at row 43. This pins that bound.
                EXPECT_EQ(mask_[44 * 100 + 20], 1);
            }
        }
    }
}

// The small box spans 60 to 81 inside 20 to 119. Its higher score, 90 against 50, does not save
// it, and it is removed from the list rather than kept for later.
TEST_F(FaceListTest, NestedBoxesAreDroppedAndTheFullListStopsAdmission) {
    Sequence* g = NewList();
    // A small box deep inside a big one is dropped; the big one is admitted.
    Fill(g, {{50, 15, 20, 20, 100, 100, 2}, {90, 15, 60, 60, 22, 22, 2}});
    ASSERT_EQ(FDT_UpdateFaceList(&faces_, &e_, g, e_.setAside, mem_, nullptr, nullptr, 0), Status::kOk);
    ASSERT_EQ(faces_.count, 1);
    EXPECT_EQ(rects_[0].left, 20);
    EXPECT_EQ(ListSize(g), 0);
    // With the list full nothing more is admitted: candidates stay in play.
    for (int i = 1; i < 5; ++i) AddFace({0, 0, 0, 0}, 15, 1);
    // This box lies apart from the admitted face and has two hits, so only the full list can keep
    // it out.
    Sequence* more = NewList();
    Fill(more, {{70, 15, 150, 20, 30, 30, 2}});
    ASSERT_EQ(FDT_UpdateFaceList(&faces_, &e_, more, e_.setAside, mem_, nullptr, nullptr, 0), Status::kOk);
    EXPECT_EQ(faces_.count, 5);
    EXPECT_EQ(ListSize(more), 1);
}

// With room for one face, the admission order picks it: the highest score, the centre
// nearest the working image's centre, or the widest; equal candidates go in list order.
TEST_F(FaceListTest, AdmissionOrderChoosesWhichFaceIsAdmittedFirst) {
    const std::vector<FaceCandidate> candidates = {
        {300, 15, 10, 10, 30, 30, 2},    // highest score, far from the centre
        {100, 15, 85, 85, 30, 30, 2},    // centred on (100, 100)
        {200, 15, 140, 10, 50, 50, 2},   // widest
        {100, 15, 85, 150, 50, 50, 2},   // as wide as the one before, later in the list
    };
    struct Case {
        int32_t order;
        // Orders 7 and -1 are outside 0 to 2: the setter still returns 0 but stores order 0, so
        // the highest score wins, at left 10.
        int32_t wantLeft;
    } cases[] = {{0, 10}, {1, 85}, {2, 140}, {7, 10}, {-1, 10}};
    FaceDetector d = {&e_, &faces_, &e_.view};
    for (const Case& c : cases) {
        ASSERT_EQ(FDT_SetNewFacePriority(&d, c.order), 0);
        EXPECT_EQ(e_.admissionOrder, c.order >= 0 && c.order <= 2 ? c.order : 0);
        e_.maxFaces = 1;
        // Resetting the count is enough to empty the list here, as the next admission overwrites
        // slot 0.
        faces_.count = 0;
        Sequence* g = NewList();
        Fill(g, candidates);
        ASSERT_EQ(FDT_UpdateFaceList(&faces_, &e_, g, e_.setAside, mem_, nullptr, nullptr, 0), Status::kOk);
        ASSERT_EQ(faces_.count, 1) << c.order;
        EXPECT_EQ(rects_[0].left, c.wantLeft) << "order " << c.order;
        EXPECT_EQ(ListSize(g), 3);  // the others stay in play
    }
    // The final merge admits in the same order.
    ASSERT_EQ(FDT_SetNewFacePriority(&d, 1), 0);
    faces_.count = 0;
    // Clears the valid mark left by the loop above. Assigning the same size keeps the vector's
    // storage, so the pointer in faces_ stays good.
    valid_.assign(valid_.size(), 0);
    Sequence* h = NewList();
    // Both scores are above the merge's bar of 100, so the order alone decides: the centred box
    // wins with 150 against 900.
    Fill(h, {{900, 15, 10, 10, 30, 30, 1}, {150, 15, 85, 85, 30, 30, 1}});
    ASSERT_EQ(FDT_MergeFinalFaces(mem_, h, e_.setAside, &faces_, &e_), Status::kOk);
    ASSERT_EQ(faces_.count, 1);
    EXPECT_EQ(rects_[0].left, 85);
    // A null detector, or one without a face list, gives code 2.
    EXPECT_EQ(FDT_SetNewFacePriority(nullptr, 1), 2);
    FaceDetector broken = {&e_, nullptr, &e_.view};
    EXPECT_EQ(FDT_SetNewFacePriority(&broken, 1), 2);
}

// The bar is strict: a score of 100 is left out and 101 gets in. Single hits are enough here, and
// they enter unverified. Admission goes by score, so the hit of 500 takes slot 0 although it is
// last in the list.
TEST_F(FaceListTest, FinalMergeAdmitsOnlyStrongHits) {
    Sequence* h = NewList();
    Fill(h, {{100, 15, 20, 20, 30, 30, 1}, {101, 15, 120, 20, 30, 30, 1}, {500, 16, 60, 120, 30, 30, 1}});
    EXPECT_EQ(FDT_MergeFinalFaces(mem_, h, e_.setAside, &faces_, &e_), Status::kOk);
    ASSERT_EQ(faces_.count, 2);
    EXPECT_EQ(poses_[0], 16);  // a raw frontal hit keeps pose 0
    EXPECT_EQ(OrientationFromPoseCode(poses_[0]), 1);  // and exports the upright code
    EXPECT_EQ(rects_[0].left, 60);
    EXPECT_EQ(rects_[1].left, 120);
    EXPECT_EQ(verified_[0], 0);
}

// Both hits score 900, so position alone separates them: the first covers 30 to 49 by 40 to 59,
// inside the face at 20 to 59, and is skipped. The rejected face is removed as well, which leaves
// two old faces and one new one.
TEST_F(FaceListTest, FinalMergeSkipsHitsInsideKnownFacesAndCompacts) {
    AddFace({20, 20, 59, 59}, 15, 1);
    AddFace({0, 0, 0, 0}, 15, 1);
    valid_[1] = 0;  // rejected by verification
    AddFace({100, 100, 139, 139}, 15, 1);
    Sequence* h = NewList();
    Fill(h, {{900, 15, 30, 40, 20, 20, 1}, {900, 15, 150, 20, 20, 20, 1}});
    ASSERT_EQ(FDT_MergeFinalFaces(mem_, h, e_.setAside, &faces_, &e_), Status::kOk);
    ASSERT_EQ(faces_.count, 3);
    EXPECT_EQ(rects_[1].left, 100);  // the hole took the last valid entry
    EXPECT_EQ(rects_[2].left, 150);  // the hit outside every face
}

// Slots 0, 2 and 4 are valid. Hole 1 takes the last valid entry, slot 4, with its pose 15 + 4 =
// 19; hole 3 then lies past the end. Compaction therefore does not keep the order of the faces.
TEST_F(FaceListTest, CompactionFillsHolesFromTheEnd) {
    for (int i = 0; i < 5; ++i) AddFace({i, i, i + 20, i + 20}, 15 + i, 0);
    valid_[1] = valid_[3] = 0;
    FDT_CompactFaceList(&faces_, &e_);
    EXPECT_EQ(faces_.count, 3);
    EXPECT_EQ(rects_[0].left, 0);
    EXPECT_EQ(rects_[1].left, 4);
    EXPECT_EQ(poses_[1], 19);
    EXPECT_EQ(rects_[2].left, 2);
    // Slot 4 was valid before its entry moved, so its mark has to be cleared too, or the same face
    // would be marked twice.
    EXPECT_EQ(valid_[3] + valid_[4], 0);
}

TEST_F(FaceListTest, UpdateWithoutMemoryReportsIt) {
    Sequence* g = NewList();
    Fill(g, {{50, 15, 40, 60, 30, 30, 2}});
    // Refuses the very first request. The update must then leave its inputs as they were: no face
    // admitted, the candidate still in its list.
    counting_.failFrom(1);
    EXPECT_EQ(FDT_UpdateFaceList(&faces_, &e_, g, e_.setAside, mem_, nullptr, nullptr, 0), Status::kNoMemory);
    counting_.reset();
    EXPECT_EQ(faces_.count, 0);
    EXPECT_EQ(ListSize(g), 1);
}

// 40% of 200 is 80, which is 4 x 20, hence the new lowest scale of 4. The bound follows the widest
// face, so the later one, 100 wide, does not pull it back down.
TEST_F(FaceListTest, AFoundFaceRaisesTheLowestScale) {
    e_.lowestScale = 0.9999999999999998;
    AddFace({10, 10, 209, 209}, 15, 1);  // 200 wide: windows below 40% of it are not searched
    FDT_UpdateMinScale(&e_, &faces_);
    EXPECT_EQ(e_.lowestScale, static_cast<double>(4.0f));
    EXPECT_EQ(e_.widestFace, 200);
    AddFace({0, 0, 99, 99}, 15, 1);  // narrower faces change nothing
    FDT_UpdateMinScale(&e_, &faces_);
    EXPECT_EQ(e_.lowestScale, 4.0);
}

// Three hits close together form a face under the orientation of their pose code. Raw frontal
// codes 48 and 64 come out as 47 and 63, while 17, 33 and 67 stay. The lone hit at (150, 150)
// never becomes a face, not even when orientation 2 is the one that is found.
TEST_F(FaceListTest, FallbackOffersEachOrientationsHitsUnderItsOwnOrientation) {
    struct Case {
        int pose;          // of three hits at one place
        int found, orientation, facePose;
    } cases[] = {{17, kFoundByFallback, 1, 17}, {33, kFoundByFallback, 2, 33}, {48, kFoundByFallback, 3, 47},
                 {64, kFoundByFallback, 4, 63}, {67, kFoundByFallback, 4, 67}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Must follow SetUp, which resets the engine and replaces the store these lists are
        // allocated from.
        e_.hits = NewList();
        for (Sequence*& g : e_.grouped) g = NewList();
        e_.found = kNotFound;
        Fill(e_.hits, {{5, c.pose, 40, 40, 30, 30, 1}, {6, c.pose, 42, 40, 30, 30, 1},
                       {7, c.pose, 41, 43, 32, 32, 1}, {9, 33, 150, 150, 24, 24, 1}});
        ASSERT_EQ(FDT_FallbackGrouping(mem_, &e_, &faces_, store_, nullptr, 0), Status::kOk);
        EXPECT_EQ(e_.found, c.found) << c.pose;
        EXPECT_EQ(e_.orientation, c.orientation) << c.pose;
        ASSERT_EQ(faces_.count, 1) << c.pose;
        EXPECT_EQ(poses_[0], c.facePose);
        EXPECT_EQ(verified_[0], 1);  // three hits
        // The mean of 40, 42 and 41.
        EXPECT_EQ(rects_[0].left, 41);
    }
}

// One hit each for orientations 1, 2 and 4, too far apart to group. The update would admit a
// single upright candidate, but the fallback returns singles to the hit list instead, and the
// orientation ends at 1 again.
TEST_F(FaceListTest, FallbackWithOnlySingleHitsFindsNothingAndKeepsThem) {
    e_.hits = NewList();
    for (Sequence*& g : e_.grouped) g = NewList();
    Fill(e_.hits, {{5, 17, 40, 40, 30, 30, 1}, {6, 33, 120, 40, 30, 30, 1}, {7, 64, 40, 120, 30, 30, 1}});
    ASSERT_EQ(FDT_FallbackGrouping(mem_, &e_, &faces_, store_, nullptr, 0), Status::kOk);
    EXPECT_EQ(e_.found, kNotFound);
    EXPECT_EQ(e_.orientation, 1);
    EXPECT_EQ(faces_.count, 0);
    EXPECT_EQ(ListSize(e_.hits), 3);  // back for the final merge
}

TEST_F(FaceListTest, FallbackWithoutMemoryReportsIt) {
    e_.hits = NewList();
    for (Sequence*& g : e_.grouped) g = NewList();
    Fill(e_.hits, {{5, 17, 40, 40, 30, 30, 1}});
    // A new store, because store_ already holds memory from the lists above that might serve the
    // request without asking the allocator. It is created before failFrom so that its own creation
    // succeeds.
    BlockStore* fresh = VIS_CreateBlockStore(0, mem_);
    counting_.failFrom(1);
    EXPECT_EQ(FDT_FallbackGrouping(mem_, &e_, &faces_, fresh, nullptr, 0), Status::kNoMemory);
    counting_.reset();
    // The failed call must not lose the hit.
    EXPECT_EQ(ListSize(e_.hits), 1);
    // TearDown releases only store_, so this one would otherwise count as a leak.
    VIS_ReleaseBlockStore(&fresh, mem_);
}

// A face of another orientation is neither rejected nor marked verified, and its box does not
// move.
TEST_F(FaceListTest, VerificationPassesOverFacesOfAnotherOrientation) {
    for (Sequence*& g : e_.grouped) g = NewList();
    AddFace({20, 20, 59, 59}, 33, 0);  // orientation 2, met in a pass of orientation 1
    ASSERT_EQ(FDT_VerifyNewFaces(mem_, &faces_, &e_), Status::kOk);
    EXPECT_EQ(valid_[0], 1);
    EXPECT_EQ(verified_[0], 0);
    EXPECT_EQ(rects_[0].right, 59);
}
