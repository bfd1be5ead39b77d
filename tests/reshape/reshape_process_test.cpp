// The face loop: key points from the caller and the cache, progress and cancel, the cache
// after a call, allocation failures, and no write outside the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reshape/reshape_internal.h"
#include "tests/reshape/test_picture.h"
#include "tests/support/counting_mem.h"

namespace {

using namespace vpl_reshape;
using reshape_test::TestPicture;
using vpl_test::CountingMem;

// The loops over these values reshape a picture in each one and expect FRS_OK. 0x201 is absent
// because FRS_Process refuses it; RefusesPicturesItCannotWorkOn covers that.
const uint32_t kFormats[] = {0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802};

// Four key points of a synthetic upright face filling the square (x, y, side): eye
// corners at a third of the height, mouth corners at three quarters.
std::vector<int32_t> keyPointsFor(int32_t x, int32_t y, int32_t side) {
    // The result is x, y pairs in the order left eye, right eye, left mouth corner, right mouth
    // corner, so index 6 is the x of the right mouth corner. Divisions truncate: (10, 10, 80)
    // gives (26, 36), (74, 36), (34, 70), (66, 70).
    return {x + side / 5,     y + side / 3,     x + 4 * side / 5, y + side / 3,
            x + 3 * side / 10, y + 3 * side / 4, x + 7 * side / 10, y + 3 * side / 4};
}

// The same points turned with the picture: the face's own left eye corner stays first.
std::vector<int32_t> turnKeyPoints(const std::vector<int32_t>& upright, int32_t orientation, int32_t w,
                                   int32_t h) {
    // w and h are the size of the stored picture, while the input points lie in the upright frame,
    // which is h wide and w high for orientations 2 and 3. Callers must swap the sides before they
    // place the face.
    std::vector<int32_t> out(upright.size());
    for (size_t k = 0; k < upright.size(); k += 2) {
        const int32_t x = upright[k], y = upright[k + 1];
        switch (orientation) {
        // The -1 maps column 0 to the last row, h - 1, and not to h, which would be outside. In a
        // 512x384 picture the upright point (230, 382) becomes (382, 153).
        case 2: out[k] = y; out[k + 1] = h - 1 - x; break;          // top to the left edge
        case 3: out[k] = w - 1 - y; out[k + 1] = x; break;          // top to the right edge
        case 4: out[k] = w - 1 - x; out[k + 1] = h - 1 - y; break;  // upside down
        default: out[k] = x; out[k + 1] = y; break;
        }
    }
    return out;
}

// Ties an engine to its own counting allocator, so every test that uses it also checks for leaks.
// The destructor body frees the engine while mem is still alive, then expects no live block and no
// bad free.
struct Engine {
    CountingMem mem;
    ReshapeEngine* engine = nullptr;
    // EXPECT and not ASSERT: a fatal GoogleTest assertion returns from its function and cannot be
    // used in a constructor.
    Engine() { EXPECT_EQ(FRS_Init(mem.handle(), &engine), FRS_OK); }
    ~Engine() {
        FRS_Uninit(engine);
        EXPECT_EQ(mem.liveBlocks(), 0u);
        EXPECT_EQ(mem.badFrees(), 0);
    }
};

// Runs one face in place, since the work image passed on is null. Without keys the engine gets a
// null pointer and a count of 0, and has to find the points itself, from its cache if an entry
// fits.
int32_t reshape(ReshapeEngine* engine, TestPicture& pic, const FaceRect& face, int32_t orientation,
                const std::vector<int32_t>* keys, ProgressCallback progress = nullptr, int32_t user = 0) {
    // The struct only points at the caller's face, orientation and keys, which outlive the call.
    // The last member counts points, not integers: 8 integers make 4 points.
    const ReshapeFaces faces = {&face, &orientation, 1, keys != nullptr ? keys->data() : nullptr,
                                keys != nullptr ? static_cast<int32_t>(keys->size() / 2) : 0};
    return FRS_Process(engine, &pic.image(), &faces, nullptr, progress, user);
}

// Shared between record() and the tests, and kept from one test to the next. A test that passes
// record must clear the list and set g_cancelAt first, or it counts older reports.
std::vector<int32_t> g_reports;
int32_t g_cancelAt = 0;
// Cancels by returning 1 at report number g_cancelAt, counted from 1. The push comes first, so the
// size is at least 1 when compared and g_cancelAt = 0 never cancels.
int32_t record(int32_t percent, int32_t, int32_t) {
    g_reports.push_back(percent);
    return static_cast<int32_t>(g_reports.size()) == g_cancelAt ? 1 : 0;
}

TEST(ReshapeProcess, LevelsAreClampedAndZeroZeroIsRefused) {
    Engine e;
    struct Case {
        int32_t slim, eyes, status, mode, storedSlim, storedEyes;
    };
    // The rows run in order on one engine. A slim level of -5 is accepted and stored as 30, not as
    // 0. The refused 0/0 must leave that 30/0 and the mode as they were, so the second row repeats
    // the first row's stored values. The third row caps 150 at 100.
    const Case cases[] = {
        {-5, 0, FRS_OK, FRS_MODE_SLIM, 30, 0},
        {0, 0, FRS_ERR_INVALID_ARG, FRS_MODE_SLIM, 30, 0},
        {150, 150, FRS_OK, FRS_MODE_BOTH, 100, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FRS_SetLevels(e.engine, c.slim, c.eyes), c.status);
        EXPECT_EQ(engineMode(e.engine), c.mode);
        EXPECT_EQ(engineSlimLevel(e.engine), c.storedSlim);
        EXPECT_EQ(engineEyeLevel(e.engine), c.storedEyes);
    }
}

TEST(ReshapeProcess, UninitLeavesThePointerDestroyClearsIt) {
    CountingMem mem;
    ReshapeEngine* engine = nullptr;
    ASSERT_EQ(FRS_Init(mem.handle(), &engine), FRS_OK);
    // Serves as a plain address to compare with, here and in the loop below; it is not
    // dereferenced after the engine is freed.
    ReshapeEngine* kept = engine;
    EXPECT_EQ(FRS_Uninit(engine), FRS_OK);
    EXPECT_EQ(engine, kept);
    ASSERT_EQ(FRS_CreateEngine(mem.handle(), &engine), FRS_OK);
    // Takes the address of the pointer and so can null it, which makes the repeated call two lines
    // below harmless. FRS_Uninit gets the pointer by value and leaves the caller with a stale one.
    EXPECT_EQ(FRS_DestroyEngine(&engine), FRS_OK);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(FRS_DestroyEngine(&engine), FRS_OK);
    EXPECT_EQ(FRS_DestroyEngine(nullptr), FRS_OK);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    // Every allocation of creation can fail; nothing is left behind and the pointer is kept.
    for (int n = 1; n <= 5; ++n) {
        // Makes the n-th allocation from here on fail. The bound of 5 matches creation's
        // allocations: with fewer, the last round would succeed and fail the status check; a sixth
        // would go untested, so raise the bound with it.
        mem.failAt(n);
        // Starts from a non-null address, so that a failed creation that stored null would be
        // noticed too.
        ReshapeEngine* untouched = kept;
        EXPECT_EQ(FRS_Init(mem.handle(), &untouched), FRS_ERR_NO_MEMORY) << n;
        EXPECT_EQ(untouched, kept);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

TEST(ReshapeProcess, SkippedFacesChangeNothingAndLeaveZeroCacheEntries) {
    Engine e;
    TestPicture pic(0x801, 64, 64);
    pic.fillNoise(1);
    const TestPicture before(pic);
    const FaceRect faces[3] = {{0, 0, 40, 40}, {1, 1, 20, 20}, {2, 2, 30, 30}};
    // The orientations that get reshaped in these tests are 1 to 4. The value 0 and the values on
    // either side of the range make the engine pass over the face without an error.
    const int32_t orientations[3] = {0, 5, -1};
    const ReshapeFaces list = {faces, orientations, 3, nullptr, 0};
    g_reports.clear();
    g_cancelAt = 0;
    EXPECT_EQ(FRS_Process(e.engine, &pic.image(), &list, nullptr, &record, 0), FRS_OK);
    EXPECT_TRUE(pic.samePixels(before));
    // A skipped face adds no report of its own; only the closing 100 arrives.
    EXPECT_EQ(g_reports, std::vector<int32_t>{100});
    // Skipped faces still take a slot, so a cache index equals the index in the caller's list.
    // Their entries are zero, and orientation 0 marks them as holding no face.
    ASSERT_EQ(e.engine->cache.count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e.engine->cache.orientations[i], 0);
        EXPECT_EQ(e.engine->cache.rects[i].right, 0);
        EXPECT_EQ(e.engine->cache.points[i].point[3].y, 0);
    }
}

TEST(ReshapeProcess, RefusesKeyPointBlocksOtherThanFourOrSixteenAndPointsOutside) {
    Engine e;
    TestPicture pic(0x501, 96, 96);
    pic.fillNoise(2);
    const TestPicture before(pic);
    const FaceRect face = {10, 10, 90, 90};
    for (size_t count : {1u, 5u, 8u, 15u}) {
        // The count is in points, so the vector needs twice as many integers. All the points are
        // at (50, 50), inside the 96x96 picture.
        std::vector<int32_t> keys(2 * count, 50);
        EXPECT_EQ(reshape(e.engine, pic, face, 1, &keys), FRS_ERR_INVALID_ARG) << count;
    }
    std::vector<int32_t> outside = keyPointsFor(10, 10, 80);
    outside[6] = 96;  // right mouth corner one column past the picture
    EXPECT_EQ(reshape(e.engine, pic, face, 1, &outside), FRS_ERR_INVALID_ARG);
    EXPECT_TRUE(pic.samePixels(before));
    // Sixteen points a face: points 0, 7, 8 and 10 are taken.
    std::vector<int32_t> sixteen(32, 0);
    const std::vector<int32_t> four = keyPointsFor(10, 10, 80);
    const int at[4] = {0, 7, 8, 10};
    for (int k = 0; k < 4; ++k) {
        // Moves point k of the four to slot at[k] of the sixteen. For k = 1, the right eye corner
        // (74, 36) goes to point 7, which is integers 14 and 15. The twelve other points stay at
        // (0, 0), which is inside the picture, and must not influence the result.
        sixteen[2 * at[k]] = four[2 * k];
        sixteen[2 * at[k] + 1] = four[2 * k + 1];
    }
    // Copied after the refused calls and before the first successful one, so both key-point
    // layouts start from the same pixels.
    TestPicture viaFour(pic);
    EXPECT_EQ(reshape(e.engine, pic, face, 1, &sixteen), FRS_OK);
    EXPECT_EQ(reshape(e.engine, viaFour, face, 1, &four), FRS_OK);
    EXPECT_TRUE(pic.samePixels(viaFour));
    // Without this check the comparison above would also pass if neither call had done anything.
    EXPECT_FALSE(pic.samePixels(before));
}

TEST(ReshapeProcess, RefusesPicturesItCannotWorkOn) {
    Engine e;
    const FaceRect face = {4, 4, 60, 60};
    const std::vector<int32_t> keys = keyPointsFor(4, 4, 56);
    TestPicture rgb(0x201, 64, 64);
    rgb.fillNoise(3);
    const TestPicture before(rgb);
    const int32_t upright = 1;
    const ReshapeFaces list = {&face, &upright, 1, keys.data(), 4};
    // The face, orientation and key points are valid, so the format is what gets refused. It is
    // tried with a work image and then in place, because both ways must be turned down before a
    // pixel changes.
    EXPECT_EQ(FRS_Process(e.engine, &rgb.image(), &list, &rgb.image(), nullptr, 0), FRS_ERR_INVALID_ARG);
    EXPECT_EQ(FRS_Process(e.engine, &rgb.image(), &list, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    EXPECT_TRUE(rgb.samePixels(before));
    // A plane missing or a pitch too small for a row.
    TestPicture nv12(0x801, 64, 64);
    // A copy of the descriptor, so nulling a plane pointer here leaves nv12 itself whole for the
    // cases that follow.
    ImageBuffer broken = nv12.image();
    broken.plane[1] = nullptr;
    EXPECT_EQ(FRS_Process(e.engine, &broken, &list, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    broken = nv12.image();
    // One less than the 64 bytes that a row of the first plane needs.
    broken.pitch[0] = 63;
    EXPECT_EQ(FRS_Process(e.engine, &broken, &list, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    const ReshapeFaces negative = {&face, &upright, -1, nullptr, 0};
    EXPECT_EQ(FRS_Process(e.engine, &nv12.image(), &negative, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
}

TEST(ReshapeProcess, WorkImageReceivesTheReshapedCopyAndThePictureStays) {
    Engine e;
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        TestPicture pic(format, 96, 80);
        pic.fillNoise(format);
        const TestPicture before(pic);
        // Has padding that the source lacks, so the two pitches differ and rows must be copied
        // each by its own pitch. The guards then show whether anything spilled past a row.
        TestPicture work(format, 96, 80, 8);
        // Copied before the first call. Reshaping it in place gives the expected content for the
        // work image.
        TestPicture inPlace(pic);
        const FaceRect face = {8, 4, 88, 76};
        const std::vector<int32_t> keys = keyPointsFor(16, 4, 64);
        const int32_t upright = 1;
        const ReshapeFaces list = {&face, &upright, 1, keys.data(), 4};
        ASSERT_EQ(FRS_Process(e.engine, &pic.image(), &list, &work.image(), nullptr, 0), FRS_OK);
        ASSERT_EQ(FRS_Process(e.engine, &inPlace.image(), &list, nullptr, nullptr, 0), FRS_OK);
        EXPECT_TRUE(pic.samePixels(before));
        EXPECT_TRUE(work.samePixels(inPlace));
        EXPECT_TRUE(work.guardsIntact());
        EXPECT_FALSE(work.samePixels(before));
        // Two columns narrower than the source: a work image must match the picture's size or the
        // call is refused.
        TestPicture other(format, 94, 80);
        EXPECT_EQ(FRS_Process(e.engine, &pic.image(), &list, &other.image(), nullptr, 0), FRS_ERR_INVALID_ARG);
    }
}

TEST(ReshapeProcess, CachedKeyPointsServeALaterCallWithoutTheLocator) {
    Engine e;
    const FaceRect face = {20, 10, 100, 90};
    const std::vector<int32_t> keys = keyPointsFor(20, 10, 80);
    TestPicture first(0x801, 128, 112);
    first.fillNoise(4);
    ASSERT_EQ(reshape(e.engine, first, face, 1, &keys), FRS_OK);
    e.mem.reset();
    TestPicture withKeys(0x801, 128, 112);
    withKeys.fillNoise(5);
    // Copied before withKeys is reshaped, so the keyed and the cached call work on the same input.
    TestPicture second(withKeys);
    ASSERT_EQ(reshape(e.engine, withKeys, face, 1, &keys), FRS_OK);
    // The reference count for a call that gets its key points from the caller. It is measured on
    // the second call, after the first has filled the cache, so that both counted calls start from
    // the same state.
    const int keyedAllocations = e.mem.calls();
    e.mem.reset();
    // A rectangle within 2 pixels, another picture, no key points: the cache answers, and
    // the call allocates exactly what a call with key points does (the locator would take
    // blocks of its own).
    const FaceRect moved = {22, 8, 99, 92};
    // The sides differ from the cached ones by 2, -2, -1 and 2, which is still a match. The pixels
    // must equal the keyed run although the rectangle differs, so the key points decide the shape
    // and the rectangle only finds the entry.
    EXPECT_EQ(reshape(e.engine, second, moved, 1, nullptr), FRS_OK);
    EXPECT_EQ(e.mem.calls(), keyedAllocations);
    EXPECT_TRUE(second.samePixels(withKeys));
    // The cache now holds the moved rectangle as given, with the cached key points.
    EXPECT_EQ(e.engine->cache.rects[0].left, 22);
    EXPECT_EQ(e.engine->cache.points[0].point[0].x, keys[0]);
    // Another orientation does not use the cache.
    TestPicture third(0x801, 128, 112);
    third.fillNoise(6);
    const TestPicture thirdBefore(third);
    e.mem.reset();
    // Whether a face is found in noise is left open. The rule checked is that a call which does
    // not return FRS_OK has not touched the picture.
    const int32_t status = reshape(e.engine, third, face, 2, nullptr);
    if (status != FRS_OK) {
        EXPECT_TRUE(third.samePixels(thirdBefore));
    }
}

TEST(ReshapeProcess, ProgressSequencesOfTheThreeModes) {
    // head and tail are the exact first and last reports of a run. What lies between them comes
    // from the slimming loop and is checked only for its number and order, or for being absent
    // when slimReports is false.
    struct Case {
        int32_t slim, eyes;
        std::vector<int32_t> head;
        bool slimReports;
        std::vector<int32_t> tail;
    };
    const Case cases[] = {
        {50, 50, {25, 43}, true, {100}},
        {50, 0, {25}, true, {100}},
        {0, 50, {62, 100, 100}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slim * 1000 + c.eyes);
        Engine e;
        ASSERT_EQ(FRS_SetLevels(e.engine, c.slim, c.eyes), FRS_OK);
        // The format matters here: the slimming loop for 0x801 sends no row reports, so the middle
        // part would be empty with it.
        TestPicture pic(0x501, 160, 160);
        pic.fillNoise(8);
        const FaceRect face = {20, 20, 140, 140};
        const std::vector<int32_t> keys = keyPointsFor(30, 10, 100);
        g_reports.clear();
        g_cancelAt = 0;
        ASSERT_EQ(reshape(e.engine, pic, face, 1, &keys, &record), FRS_OK);
        // Fatal on purpose: the iterator arithmetic below would leave the vector if fewer reports
        // had arrived.
        ASSERT_GE(g_reports.size(), c.head.size() + c.tail.size());
        const std::vector<int32_t> head(g_reports.begin(), g_reports.begin() + c.head.size());
        EXPECT_EQ(head, c.head);
        const std::vector<int32_t> tail(g_reports.end() - c.tail.size(), g_reports.end());
        EXPECT_EQ(tail, c.tail);
        const size_t middle = g_reports.size() - c.head.size() - c.tail.size();
        if (c.slimReports) {
            // Every sixteenth of the region's rows, rising from the last report to 100.
            EXPECT_GE(middle, 7u);
            // Starts at the last head report, so the step into the loop's reports is compared as
            // well. With the head {25, 43} the first pair is 43 and the first row report. Equal
            // neighbours are allowed.
            for (size_t k = c.head.size() - 1; k + 1 < g_reports.size(); ++k) {
                EXPECT_LE(g_reports[k], g_reports[k + 1]);
            }
        } else {
            EXPECT_EQ(middle, 0u);
        }
    }
}

TEST(ReshapeProcess, CancelAtTheLastReportStillKeepsTheWorkAndTheCache) {
    Engine e;
    ASSERT_EQ(FRS_SetLevels(e.engine, 60, 60), FRS_OK);
    TestPicture pic(0x801, 128, 128);
    pic.fillNoise(9);
    TestPicture reference(pic);
    const FaceRect face = {10, 10, 110, 110};
    const std::vector<int32_t> keys = keyPointsFor(14, 8, 100);
    g_reports.clear();
    g_cancelAt = 3;  // 25, 43, then 100 (the planar loop reports nothing)
    // The status says cancelled, yet the last report comes after the pixels are written. The
    // caller gets the complete result, the same as the uncancelled reference below, and the cache
    // entry is stored.
    EXPECT_EQ(reshape(e.engine, pic, face, 1, &keys, &record), FRS_ERR_CANCELLED);
    EXPECT_EQ(g_reports, (std::vector<int32_t>{25, 43, 100}));
    g_cancelAt = 0;
    ASSERT_EQ(reshape(e.engine, reference, face, 1, &keys), FRS_OK);
    EXPECT_TRUE(pic.samePixels(reference));
    EXPECT_EQ(e.engine->cache.count, 1);
    // A cancel after the face's preparation leaves the picture as it was and the cache too.
    TestPicture early(0x801, 128, 128);
    early.fillNoise(10);
    const TestPicture earlyBefore(early);
    const FaceRect other = {0, 0, 120, 120};
    const std::vector<int32_t> otherKeys = keyPointsFor(4, 4, 110);
    g_reports.clear();
    // Cancels at the report of 25, which comes before any pixel is written.
    g_cancelAt = 1;
    EXPECT_EQ(reshape(e.engine, early, other, 1, &otherKeys, &record), FRS_ERR_CANCELLED);
    EXPECT_TRUE(early.samePixels(earlyBefore));
    // Still 10 from the earlier face and not the 0 of the cancelled one: the engine's cache is
    // replaced only once the work is done.
    EXPECT_EQ(e.engine->cache.rects[0].left, face.left);
    g_cancelAt = 0;
}

TEST(ReshapeProcess, MoreThanAHundredFacesKeepAHundredInTheEngine) {
    Engine e;
    const int32_t n = 150;
    std::vector<FaceRect> faces(n, FaceRect{10, 10, 100, 100});
    // Orientation 0 makes the engine skip a face, so only face 0 is reshaped while all 150 are
    // counted.
    std::vector<int32_t> orientations(n, 0);
    orientations[0] = 1;
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < n; ++i) {
        const std::vector<int32_t> k = keyPointsFor(10, 10, 90);
        // Key points are laid out by face index, so skipped faces need their four as well: 150
        // faces make 600 points, or 1200 integers.
        keys.insert(keys.end(), k.begin(), k.end());
    }
    TestPicture pic(0x801, 128, 128);
    pic.fillNoise(11);
    const ReshapeFaces list = {faces.data(), orientations.data(), n, keys.data(), 4 * n};
    ASSERT_EQ(FRS_Process(e.engine, &pic.image(), &list, nullptr, nullptr, 0), FRS_OK);
    // The engine's own cache stops at 100 entries. The call still accepts the longer list; the
    // faces after the hundredth are just not remembered.
    EXPECT_EQ(e.engine->cache.count, 100);
    EXPECT_EQ(e.engine->cache.orientations[0], 1);
    // The kept face is found again without key points.
    TestPicture again(0x801, 128, 128);
    again.fillNoise(12);
    EXPECT_EQ(reshape(e.engine, again, faces[0], 1, nullptr), FRS_OK);
}

TEST(ReshapeProcess, NoFacesEmptiesTheCache) {
    Engine e;
    TestPicture pic(0x801, 128, 128);
    pic.fillNoise(13);
    const FaceRect face = {10, 10, 110, 110};
    const std::vector<int32_t> keys = keyPointsFor(14, 8, 100);
    ASSERT_EQ(reshape(e.engine, pic, face, 1, &keys), FRS_OK);
    const int32_t upright = 1;
    const ReshapeFaces none = {&face, &upright, 0, nullptr, 0};
    // A call with no faces still allocates, so its first allocation can fail. The old entry must
    // then survive, which the count of 1 below shows; only the successful call that follows
    // empties the cache.
    e.mem.failAt(1);
    EXPECT_EQ(FRS_Process(e.engine, &pic.image(), &none, nullptr, nullptr, 0), FRS_ERR_NO_MEMORY);
    EXPECT_EQ(e.engine->cache.count, 1);
    e.mem.reset();
    g_reports.clear();
    g_cancelAt = 0;
    EXPECT_EQ(FRS_Process(e.engine, &pic.image(), &none, nullptr, &record, 0), FRS_OK);
    EXPECT_EQ(g_reports, std::vector<int32_t>{100});
    EXPECT_EQ(e.engine->cache.count, 0);
}

TEST(ReshapeProcess, CoincidentKeyPointsAreRefused) {
    Engine e;
    TestPicture pic(0x801, 256, 256);
    pic.fillNoise(14);
    const TestPicture before(pic);
    // Four points at (100, 100), inside both the picture and the face rectangle, so bounds are not
    // the reason for the refusal. Points that coincide span no face to take a shape from.
    const std::vector<int32_t> keys(8, 100);
    EXPECT_EQ(reshape(e.engine, pic, FaceRect{50, 50, 150, 150}, 1, &keys), FRS_ERR_INVALID_ARG);
    EXPECT_TRUE(pic.samePixels(before));
}

TEST(ReshapeProcess, AppliedEffectsClaimOnlyWhatChangedThePicture) {
    // Synthetic faces of two sizes: the small one's eye rectangles are 8 pixels high after
    // alignment, which the eye guard skips; the large one's eyes are enlarged.
    struct Case {
        int32_t side;
        bool eyesEnlarged;
    };
    const Case cases[] = {{64, false}, {128, true}};
    struct Levels {
        int32_t slim, eyes;
    };
    const Levels levels[] = {{100, 100}, {0, 100}, {100, 0}};
    for (const Case& c : cases) {
        for (const Levels& l : levels) {
            SCOPED_TRACE("side " + std::to_string(c.side) + " levels " + std::to_string(l.slim) + " " +
                         std::to_string(l.eyes));
            Engine e;
            ASSERT_EQ(FRS_SetLevels(e.engine, l.slim, l.eyes), FRS_OK);
            TestPicture pic(0x801, 256, 256);
            pic.fillNoise(21);
            const TestPicture before(pic);
            const std::vector<int32_t> keys = keyPointsFor(60, 60, c.side);
            ASSERT_EQ(reshape(e.engine, pic, FaceRect{60, 60, 60 + c.side, 60 + c.side}, 1, &keys), FRS_OK);
            // The eye rectangles are made only with an eye level.
            const FaceRect& eye = e.engine->regions->rects[1];
            if (l.eyes != 0) {
                EXPECT_EQ(eye.bottom - eye.top > 8, c.eyesEnlarged);
            }
            const bool eyes = l.eyes != 0 && c.eyesEnlarged;
            // For side 64 with levels 100/100 only the slim flag is expected, and with 0/100 no
            // flag at all, although the call returns FRS_OK. The flags tell what was done, not
            // what was asked for.
            const int32_t expected = (l.slim != 0 ? FRS_EFFECT_SLIM : 0) | (eyes ? FRS_EFFECT_EYES : 0);
            EXPECT_EQ(FRS_GetAppliedEffects(e.engine, 0), expected);
            // Eyes alone: the picture changes exactly when an eye was enlarged.
            if (l.slim == 0) {
                // Checked only without slimming, which would change the pixels by itself and hide
                // whether the eyes did.
                EXPECT_EQ(pic.samePixels(before), !eyes);
            }
            // The second argument is the face's index in the last call. With one face, 1 and -1
            // are out of range and give 0.
            EXPECT_EQ(FRS_GetAppliedEffects(e.engine, 1), 0);
            EXPECT_EQ(FRS_GetAppliedEffects(e.engine, -1), 0);
            // A later call that fails reports nothing, not the earlier call's effects.
            const std::vector<int32_t> coincident(8, 100);
            // Runs on the same engine straight after a successful call, so flags left over from
            // that call would show up in the next check.
            EXPECT_EQ(reshape(e.engine, pic, FaceRect{50, 50, 150, 150}, 1, &coincident), FRS_ERR_INVALID_ARG);
            EXPECT_EQ(FRS_GetAppliedEffects(e.engine, 0), 0);
        }
    }
    EXPECT_EQ(FRS_GetAppliedEffects(nullptr, 0), 0);
}

TEST(ReshapeProcess, RegionAlignedToNothingIsSkipped) {
    // Key points squeezed against the right edge give a face region under 4 pixels wide,
    // which alignment turns into an empty region.
    Engine e;
    ASSERT_EQ(FRS_SetLevels(e.engine, 0, 100), FRS_OK);
    TestPicture pic(0x801, 64, 256);
    pic.fillNoise(15);
    const TestPicture before(pic);
    // The x values reach only from 61 to 63, the last column, while y runs from 20 to 240. The
    // points are distinct and inside the picture, so they are accepted and the call gets as far as
    // computing a region.
    const std::vector<int32_t> keys = {61, 20, 63, 120, 61, 160, 63, 240};
    EXPECT_EQ(reshape(e.engine, pic, FaceRect{40, 0, 63, 255}, 1, &keys), FRS_OK);
    const FaceRect& region = e.engine->regions->rects[0];
    // An empty region is not an error: the call succeeds, the pixels stay and no effect is
    // reported.
    EXPECT_EQ(region.right - region.left, 0);
    EXPECT_TRUE(pic.samePixels(before));
    EXPECT_EQ(FRS_GetAppliedEffects(e.engine, 0), 0);
}

TEST(ReshapeProcess, KeyPointsCachedForALargerPictureStayInsideASmallerOne) {
    // The cache serves any later picture; key points beyond a smaller picture's bounds
    // give an empty region there, in every orientation, and nothing outside is written.
    for (int32_t orientation = 1; orientation <= 4; ++orientation) {
        SCOPED_TRACE(orientation);
        Engine e;
        // Serves only to fill the cache with far-off key points; its pixels are not looked at.
        TestPicture large(0x801, 512, 384);
        const FaceRect face = {300, 200, 500, 380};
        const bool turned = orientation == 2 || orientation == 3;
        // Size of the upright frame: the sides swap for the two sideways orientations. For
        // orientation 2 it is 384x512 and the key-point square starts at (194, 322); turnKeyPoints
        // then brings the points back into the 512x384 picture.
        const int32_t uw = turned ? 384 : 512, uh = turned ? 512 : 384;
        const std::vector<int32_t> keys =
            turnKeyPoints(keyPointsFor(uw - 190, uh - 190, 180), orientation, 512, 384);
        ASSERT_EQ(reshape(e.engine, large, face, orientation, &keys), FRS_OK);
        for (int32_t padding : {0, 8}) {
            TestPicture small(0x801, 128, 96, padding, padding * 8);
            small.fillNoise(16);
            const TestPicture before(small);
            // From the cache: refused as a degenerate shape, or reshaped inside the picture.
            const int32_t status = reshape(e.engine, small, face, orientation, nullptr);
            EXPECT_TRUE(status == FRS_OK || status == FRS_ERR_INVALID_ARG) << status;
            EXPECT_TRUE(small.guardsIntact());
            const FaceRect region = e.engine->regions->rects[0];
            // The status is tested first, because after a refused call the region need not belong
            // to this picture. In that case, and for an empty region, not a single pixel may
            // differ.
            if (status != FRS_OK || region.right - region.left <= 0 || region.bottom - region.top <= 0) {
                EXPECT_TRUE(small.samePixels(before));
            } else {
                EXPECT_GE(region.left, 0);
                EXPECT_GE(region.top, 0);
                EXPECT_LE(region.right, 128);
                EXPECT_LE(region.bottom, 96);
            }
        }
    }
}

TEST(ReshapeProcess, AllocationFailureAtEveryStepLeavesThePictureWhole) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        Engine e;
        ASSERT_EQ(FRS_SetLevels(e.engine, 100, 100), FRS_OK);
        const FaceRect face = {8, 8, 152, 152};
        const std::vector<int32_t> keys = keyPointsFor(12, 4, 140);
        TestPicture reference(format, 160, 160);
        reference.fillNoise(format);
        const TestPicture before(reference);
        // Baseline of the blocks the engine itself holds. After each failed call the count must be
        // back at this number, which shows that the blocks of that call were freed.
        const size_t engineBlocks = e.mem.liveBlocks();
        e.mem.reset();
        ASSERT_EQ(reshape(e.engine, reference, face, 1, &keys), FRS_OK);
        const int steps = e.mem.calls();
        EXPECT_EQ(steps, 3);  // per-call cache, face shape, the eyes' copy
        for (int n = 1; n <= steps; ++n) {
            SCOPED_TRACE(n);
            // A fresh copy for each round, so a change made in one round cannot be hidden or
            // carried over by the next.
            TestPicture pic(before);
            e.mem.failAt(n);
            EXPECT_EQ(reshape(e.engine, pic, face, 1, &keys), FRS_ERR_NO_MEMORY);
            // This must hold for n = 3 too, when the eyes' copy cannot be had although slimming is
            // also asked for. An allocation moved behind the first pixel write would break it.
            EXPECT_TRUE(pic.samePixels(before));
            EXPECT_EQ(e.mem.liveBlocks(), engineBlocks);
        }
        e.mem.reset();
        TestPicture pic(before);
        // After three failed calls the same engine must still work and give the reference result,
        // so a failure leaves no state behind that alters later output.
        EXPECT_EQ(reshape(e.engine, pic, face, 1, &keys), FRS_OK);
        EXPECT_TRUE(pic.samePixels(reference));
    }
}

TEST(ReshapeProcess, FacesTouchingEveryEdgeWriteOnlyInsideTheirRegion) {
    const int32_t w = 96, h = 80;
    struct Place {
        const char* name;
        int32_t x, y, side;
    };
    // Key-point squares against each edge and corner, and one larger than the picture's
    // short side so that every clamp is reached.
    // Places in the upright frame: 0 against the left (top) edge, 2 against the right
    // (bottom) edge, 1 in the middle.
    const Place places[] = {
        {"left", 0, 1, 44}, {"right", 2, 1, 44}, {"top", 1, 0, 44}, {"bottom", 1, 2, 44},
        {"top-left", 0, 0, 50}, {"bottom-right", 2, 2, 50}, {"all", 0, 0, 79},
    };
    for (uint32_t format : kFormats) {
        for (int32_t padding : {0, 6}) {
            for (const Place& place : places) {
                for (int32_t orientation = 1; orientation <= 4; ++orientation) {
                    SCOPED_TRACE(std::string(place.name) + " format " + std::to_string(format) + " padding " +
                                 std::to_string(padding) + " orientation " + std::to_string(orientation));
                    // A new engine for each of the 7 x 2 x 7 x 4 = 392 combinations, so no cache
                    // entry or region from an earlier one can take part.
                    Engine e;
                    ASSERT_EQ(FRS_SetLevels(e.engine, 100, 100), FRS_OK);
                    TestPicture pic(format, w, h, padding, padding == 0 ? 0 : 64);
                    pic.fillNoise(orientation + padding);
                    const TestPicture before(pic);
                    const bool turned = orientation == 2 || orientation == 3;
                    // The places are meant in the upright frame, so its sides are swapped here
                    // before the offsets are computed. For "right" in orientation 1, 2 * (96 - 44)
                    // / 2 = 52 puts the end of the square at 96; in orientation 2 the frame is 80
                    // wide and the offset is 36.
                    const int32_t uw = turned ? h : w, uh = turned ? w : h;
                    const std::vector<int32_t> keys =
                        turnKeyPoints(keyPointsFor(place.x * (uw - place.side) / 2,
                                                   place.y * (uh - place.side) / 2, place.side),
                                      orientation, w, h);
                    // The face rectangle covers the whole picture, so it sets no tighter limit.
                    // The key points place the region, and clamping has to keep it inside.
                    const int32_t status = reshape(e.engine, pic, FaceRect{0, 0, w, h}, orientation, &keys);
                    // Fatal, since the region read below has meaning only after a successful call.
                    // A failure ends the whole test, with the trace naming the combination.
                    ASSERT_EQ(status, FRS_OK);
                    EXPECT_TRUE(pic.guardsIntact());
                    const FaceRect region = e.engine->regions->rects[0];
                    EXPECT_GE(region.left, 0);
                    EXPECT_GE(region.top, 0);
                    EXPECT_LE(region.right, w);
                    EXPECT_LE(region.bottom, h);
                    // guardsIntact looks only beyond the picture's rows; this comparison also
                    // catches writes inside the picture but outside the region the engine chose.
                    EXPECT_TRUE(pic.sameOutside(before, region));
                }
            }
        }
    }
}

}  // namespace
