// VPL_Process through the public header: picture checks, the copy in every format with
// gapless and padded rows, face checks, red-eye refusals, progress and cancelling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tests/api/picture.h"
#include "tests/support/counting_mem.h"
#include "tests/support/engine_fixture.h"

namespace {

using vpl_test::CountingMem;
using vpl_test::Picture;

// Runs VPL_Process on small pictures held in memory and compares the destination's rows and
// padding, the result flags and the progress calls with what each case expects. A test usually
// stores face records first, then builds a source and a destination filled with a marker byte,
// makes the call and inspects both. The progress callback writes to file-level variables, which
// are cleared before each test but not between the cases of one test. Cases that compare the heard
// percentages therefore clear the list themselves.
constexpr int32_t kW = 64;
constexpr int32_t kH = 48;
constexpr uint8_t kSentinel = 0xEE;

// The callback gets no pointer of the test's own, so what it hears and what it shall answer have
// to live at file level.
std::vector<int32_t> g_heard;
int32_t g_answer = 0;
int32_t g_cancelAt = -1;

// The percentage is recorded before the answer is chosen, so a cancelled call still lists the step
// that cancelled it: with g_cancelAt 50 the list ends as 25, 50. The default of -1 matches none of
// the percentages expected here.
int32_t recordProgress(int32_t percent, int32_t reserved, int32_t user) {
    EXPECT_EQ(reserved, 0);
    EXPECT_EQ(user, 0);
    g_heard.push_back(percent);
    return percent == g_cancelAt ? VPL_ERR_START_OR_CANCEL : g_answer;
}

class ProcessTest : public vpl_test::EngineFixture {
protected:
    // File-level state outlives the fixture object, so a cancel point left by one test would
    // otherwise stop the calls of the next.
    void SetUp() override {
        EngineFixture::SetUp();
        g_heard.clear();
        g_answer = 0;
        g_cancelAt = -1;
    }
    // Stores the faces with every level at zero, so a successful call is expected to leave the
    // pixels as they were copied. The record has ten face slots and the loop has no bound of its
    // own, so pass ten faces at most.
    void store(std::vector<FaceRect> faces, int32_t redEye = 0) {
        RetouchParams p;
        std::memset(&p, 0, sizeof(p));
        p.redEye = redEye;
        p.faceCount = static_cast<int32_t>(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            p.face[i] = faces[i];
            p.orientation[i] = 1;
        }
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(VPL_SetParam(engine_, &p), VPL_OK);
    }
    // EXPECT is used because gtest's ASSERT macros return without a value, which a method
    // returning a record cannot do.
    RetouchResult result() {
        RetouchResult r;
        EXPECT_EQ(VPL_GetResult(engine_, &r), VPL_OK);
        return r;
    }
    // Comparing raw bytes works because the record is 31 four-byte words without gaps, as the
    // record layout test checks.
    static bool noFlags(const RetouchResult& r) {
        const RetouchResult zero{};
        return std::memcmp(&r, &zero, sizeof(r)) == 0;
    }
};

TEST_F(ProcessTest, CopiesEveryPlaneRowByRowInEveryFormat) {
    store({{8, 8, 40, 40}});
    struct Layout {
        const char* name;
        int32_t sourcePadding;
        int32_t destinationPadding;
    };
    // The first pitch must match; padding differs per plane only past the first one.
    const Layout layouts[] = {{"gapless", 0, 0}, {"padded", 16, 16}, {"odd padding", 5, 5}};
    for (uint32_t format : vpl_test::pipelineFormats()) {
        for (const auto& l : layouts) {
            SCOPED_TRACE(std::string(l.name) + " format " + std::to_string(format));
            Picture src(format, kW, kH, l.sourcePadding);
            // The marker fill makes both errors visible: a row that was not copied differs from
            // the source, and a write past the end of a row changes the padding.
            Picture dst(format, kW, kH, l.destinationPadding, kSentinel);
            src.fillPattern(format);
            ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
            for (int p = 0; p < src.planes(); ++p) {
                EXPECT_EQ(dst.rows(p), src.rows(p)) << "plane " << p;
                EXPECT_TRUE(dst.paddingHolds(p, kSentinel)) << "plane " << p;
            }
        }
    }
}

TEST_F(ProcessTest, ChromaPlanesMayHaveTheirOwnPitch) {
    store({{0, 0, kW, kH}});
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x803u}) {
        SCOPED_TRACE(format);
        Picture src(format, kW, kH);
        src.fillPattern(3);
        // Source chroma rows gapless, destination chroma rows padded by 7 bytes.
        std::vector<std::vector<uint8_t>> planes;
        // Copying the record keeps format, sizes and first pitch equal to the source; the loop
        // then replaces each used plane pointer, so no destination plane is shared.
        ImageBuffer dst = src.buffer();
        for (int p = 0; p < src.planes(); ++p) {
            // Plane 0 keeps the source pitch because differing first pitches are refused. A chroma
            // row of 64 bytes gets a pitch of 71.
            const int32_t pitch = p == 0 ? src->pitch[0] : src.shape(p).rowBytes + 7;
            planes.emplace_back(static_cast<size_t>(pitch) * src.shape(p).rows, kSentinel);
            // The pointer stays valid when the outer vector grows, since moving an inner vector
            // keeps its heap block.
            dst.plane[p] = planes.back().data();
            dst.pitch[p] = pitch;
        }
        ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst, VPL_MODE_STILL, nullptr), VPL_OK);
        for (int p = 0; p < src.planes(); ++p) {
            const auto want = src.rows(p);
            const int32_t row = src.shape(p).rowBytes;
            for (int32_t y = 0; y < src.shape(p).rows; ++y) {
                // The wanted rows are packed while the destination steps by its pitch: with
                // 64-byte rows and pitch 71, row 2 starts at byte 128 in one and at 142 in the
                // other.
                const uint8_t* got = dst.plane[p] + static_cast<size_t>(y) * dst.pitch[p];
                ASSERT_EQ(std::memcmp(got, want.data() + static_cast<size_t>(y) * row, row), 0)
                    << "plane " << p << " row " << y;
                for (int32_t x = row; x < dst.pitch[p]; ++x) ASSERT_EQ(got[x], kSentinel);
            }
        }
    }
}

// Each case spoils one property of a pair that would otherwise be accepted. The heard list and the
// result flags are checked once after the loop; nothing clears them in between, so a trace left by
// any case would show.
TEST_F(ProcessTest, RefusedPicturesLeaveDestinationUntouched) {
    store({{8, 8, 40, 40}});
    struct Case {
        const char* name;
        void (*spoil)(ImageBuffer& src, ImageBuffer& dst);
        int32_t mode;
    };
    // Where both records are changed alike, as with the short first pitches, width 0 and height
    // -1, the pair still matches, so the refusal must come from the value itself and not from a
    // difference between the two.
    const Case cases[] = {
        {"mode 1", [](ImageBuffer&, ImageBuffer&) {}, 1},
        {"mode 0x20000", [](ImageBuffer&, ImageBuffer&) {}, 0x20000},
        {"width differs", [](ImageBuffer&, ImageBuffer& d) { d.width -= 2; }, 0},
        {"height differs", [](ImageBuffer&, ImageBuffer& d) { d.height -= 2; }, 0},
        {"format differs", [](ImageBuffer&, ImageBuffer& d) { d.format = 0x802; }, 0},
        {"first pitch differs", [](ImageBuffer&, ImageBuffer& d) { d.pitch[0] += 2; }, 0},
        {"source first plane null", [](ImageBuffer& s, ImageBuffer&) { s.plane[0] = nullptr; }, 0},
        {"destination first plane null", [](ImageBuffer&, ImageBuffer& d) { d.plane[0] = nullptr; }, 0},
        {"source chroma plane null", [](ImageBuffer& s, ImageBuffer&) { s.plane[1] = nullptr; }, 0},
        {"destination chroma plane null", [](ImageBuffer&, ImageBuffer& d) { d.plane[1] = nullptr; }, 0},
        {"source chroma pitch short", [](ImageBuffer& s, ImageBuffer&) { s.pitch[1] = kW - 1; }, 0},
        {"destination chroma pitch short", [](ImageBuffer&, ImageBuffer& d) { d.pitch[1] = 0; }, 0},
        {"both first pitches short",
         [](ImageBuffer& s, ImageBuffer& d) { s.pitch[0] = d.pitch[0] = kW - 2; }, 0},
        {"width 0", [](ImageBuffer& s, ImageBuffer& d) { s.width = d.width = 0; }, 0},
        {"height -1", [](ImageBuffer& s, ImageBuffer& d) { s.height = d.height = -1; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture src(0x801, kW, kH);
        Picture dst(0x801, kW, kH, 0, kSentinel);
        src.fillPattern(1);
        // Spoiling comes after the fill, so the pattern is written while the record still
        // describes a valid picture.
        c.spoil(src.buffer(), dst.buffer());
        EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), c.mode, recordProgress), VPL_ERR_INVALID_ARG);
        EXPECT_TRUE(dst.allBytesHold(kSentinel));
    }
    EXPECT_TRUE(g_heard.empty());
    EXPECT_TRUE(noFlags(result()));
    Picture pic(0x801, kW, kH);
    EXPECT_EQ(VPL_Process(nullptr, &pic.buffer(), &pic.buffer(), 0, nullptr), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_Process(engine_, nullptr, &pic.buffer(), 0, nullptr), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_Process(engine_, &pic.buffer(), nullptr, 0, nullptr), VPL_ERR_INVALID_ARG);
}

TEST_F(ProcessTest, HugePictureSizesAreRefusedNotWrapped) {
    store({{0, 0, 8, 8}});
    // 0x40000000 x 4 packed pixels: a row of 2^31 bytes would wrap a 32-bit size.
    std::vector<uint8_t> bytes(64, 0);
    ImageBuffer src{};
    src.format = 0x501;
    src.width = 0x40000000;
    src.height = 4;
    src.plane[0] = bytes.data();
    // This is the largest 32-bit pitch, yet one byte short of the 2^31 bytes a row needs. Wrapped
    // to a signed 32-bit size the row would turn negative and the pitch would seem long enough.
    src.pitch[0] = 0x7FFFFFFF;
    ImageBuffer dst = src;
    // One byte further on, so that the two first planes differ and the call is not taken for work
    // in place.
    dst.plane[0] = bytes.data() + 1;
    EXPECT_EQ(VPL_Process(engine_, &src, &dst, VPL_MODE_STILL, nullptr), VPL_ERR_INVALID_ARG);
}

// No face is stored here. The copy comes before the face check, so the destination holds the whole
// picture although the call fails, and no progress is reported.
TEST_F(ProcessTest, NoStoredFacesFailsAfterTheCopy) {
    Picture src(0x802, kW, kH);
    Picture dst(0x802, kW, kH, 0, kSentinel);
    src.fillPattern(9);
    EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, recordProgress), VPL_ERR_NO_FACE);
    EXPECT_EQ(dst.rows(0), src.rows(0));
    EXPECT_EQ(dst.rows(1), src.rows(1));
    EXPECT_TRUE(g_heard.empty());
}

// A face is accepted when 0 <= left <= right <= width and 0 <= top <= bottom <= height, so a right
// edge of 64 passes in a picture 64 wide and 65 does not.
TEST_F(ProcessTest, FaceRectanglesAreCheckedAgainstThePicture) {
    struct Case {
        const char* name;
        FaceRect face;
        int32_t expected;
    };
    const Case cases[] = {
        {"whole picture, right and bottom exclusive", {0, 0, kW, kH}, VPL_OK},
        {"empty rectangle", {5, 5, 5, 5}, VPL_OK},
        {"right past width", {0, 0, kW + 1, kH}, VPL_ERR_INVALID_ARG},
        {"bottom past height", {0, 0, kW, kH + 1}, VPL_ERR_INVALID_ARG},
        {"top above", {0, -1, 10, 10}, VPL_ERR_INVALID_ARG},
        {"left before", {-1, 0, 10, 10}, VPL_ERR_INVALID_ARG},
        {"top below bottom", {0, 11, 10, 10}, VPL_ERR_INVALID_ARG},
        {"left after right", {11, 0, 10, 10}, VPL_ERR_INVALID_ARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_heard.clear();
        // The tested face is stored second, behind a valid one, so a check that looked only at the
        // first face would be caught.
        store({{0, 0, 10, 10}, c.face});
        Picture src(0x801, kW, kH);
        Picture dst(0x801, kW, kH, 0, kSentinel);
        src.fillPattern(2);
        EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, recordProgress), c.expected);
        EXPECT_EQ(dst.rows(0), src.rows(0));  // faces are checked after the copy
        EXPECT_EQ(g_heard.empty(), c.expected != VPL_OK);
    }
}

TEST_F(ProcessTest, RedEyeRefusalEndsTheCallAfterTheCopy) {
    struct Case {
        uint32_t format;
        int32_t expected;
    };
    // Red-eye removal reads only packed U Y0 V Y1 and two-plane U V at half height.
    const Case cases[] = {{0x501, -3}, {0x506, -3}, {0x601, -3}, {0x603, -3}, {0x802, -3}, {0x803, -3},
                          {0x503, VPL_OK}, {0x801, VPL_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        g_heard.clear();
        RetouchEngine* engine = nullptr;
        ASSERT_EQ(VPL_Init(mem_.handle(), &engine), VPL_OK);
        // store() and result() work on engine_, so the fresh engine takes its place and the
        // fixture's own waits in the local variable. A fresh engine keeps flags of earlier cases
        // out of the result. Use no ASSERT directly in the loop body before the swap back, or the
        // test could return with the engines exchanged.
        std::swap(engine, engine_);
        store({{4, 4, 40, 40}}, 1);
        Picture src(c.format, kW, kH);
        Picture dst(c.format, kW, kH, 0, kSentinel);
        src.fillPattern(5);
        EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, recordProgress), c.expected);
        EXPECT_EQ(dst.rows(0), src.rows(0));
        const RetouchResult r = result();
        if (c.expected == VPL_OK) {
            // No red eye in the picture: the correction still ran to its end.
            EXPECT_EQ(r.redEyeDone, 1);
            EXPECT_EQ(g_heard, (std::vector<int32_t>{25, 50, 100}));
        } else {
            EXPECT_TRUE(noFlags(r));
            EXPECT_TRUE(g_heard.empty());
        }
        std::swap(engine, engine_);
        ASSERT_EQ(VPL_Uninit(&engine), VPL_OK);
    }
}

// Other non-zero answers, even -2001, let the call go on. Cancelling at 100 still fails the call,
// although all three steps have been heard.
TEST_F(ProcessTest, ProgressIsHeardAfterEachStageAndOnlyMinus2002Cancels) {
    struct Case {
        int32_t answer;
        int32_t cancelAt;
        int32_t expected;
        std::vector<int32_t> heard;
    };
    const Case cases[] = {
        {0, -1, VPL_OK, {25, 50, 100}},
        {1, -1, VPL_OK, {25, 50, 100}},
        {-1, -1, VPL_OK, {25, 50, 100}},
        {-2001, -1, VPL_OK, {25, 50, 100}},
        {0, 25, VPL_ERR_START_OR_CANCEL, {25}},
        {0, 50, VPL_ERR_START_OR_CANCEL, {25, 50}},
        {0, 100, VPL_ERR_START_OR_CANCEL, {25, 50, 100}},
    };
    store({{4, 4, 40, 40}});
    for (const auto& c : cases) {
        // Gives each case its own number: answer -2001 without a cancel point becomes -2001001,
        // and answer 0 with cancel point 25 becomes 25.
        SCOPED_TRACE(c.answer * 1000 + c.cancelAt);
        g_heard.clear();
        g_answer = c.answer;
        g_cancelAt = c.cancelAt;
        Picture src(0x801, kW, kH);
        Picture dst(0x801, kW, kH);
        EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, recordProgress), c.expected);
        EXPECT_EQ(g_heard, c.heard);
    }
}

TEST_F(ProcessTest, SharedFirstPlaneWorksInPlaceWithoutCopying) {
    store({{4, 4, 40, 40}});
    Picture src(0x801, kW, kH);
    src.fillPattern(4);
    const auto lumaBefore = src.rows(0);
    // The destination shares the luma plane but has a chroma plane of its own: the source
    // is the work picture and nothing is copied.
    std::vector<uint8_t> chroma(static_cast<size_t>(kW) * kH / 2, kSentinel);
    // The copied record keeps the source's luma pointer, and that shared first plane is what
    // selects work in place.
    ImageBuffer dst = src.buffer();
    dst.plane[1] = chroma.data();
    EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst, VPL_MODE_STILL, nullptr), VPL_OK);
    for (uint8_t b : chroma) ASSERT_EQ(b, kSentinel);
    EXPECT_EQ(src.rows(0), lumaBefore);
}

TEST_F(ProcessTest, FormatOutsideTheCopyTableIsNotCopied) {
    store({{4, 4, 40, 40}});
    RetouchParams p;
    // Reading the record back keeps the stored face while the two levels are raised, so the zero
    // flags below cannot be due to a lack of requested work.
    ASSERT_EQ(VPL_GetParam(engine_, &p), VPL_OK);
    p.slimLevel[0] = 50;
    p.eyeLevel[0] = 50;
    ASSERT_EQ(VPL_SetParam(engine_, &p), VPL_OK);
    Picture src(0x201, kW, kH);
    Picture dst(0x201, kW, kH, 0, kSentinel);
    src.fillPattern(6);
    EXPECT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
    EXPECT_TRUE(dst.allBytesHold(kSentinel));
    const RetouchResult r = result();
    EXPECT_EQ(r.slimmed[0], 0);
    EXPECT_EQ(r.eyesEnlarged[0], 0);
}

TEST_F(ProcessTest, StoredParametersAreNotChangedByProcessing) {
    // Red-eye removal is switched on and 0x503 is a format it accepts, so the comparison also
    // covers a call that goes through that stage.
    store({{4, 4, 40, 40}, {10, 10, kW, kH}}, 1);
    RetouchParams before;
    ASSERT_EQ(VPL_GetParam(engine_, &before), VPL_OK);
    Picture src(0x503, kW, kH);
    Picture dst(0x503, kW, kH);
    ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_PREVIEW, nullptr), VPL_OK);
    RetouchParams after;
    ASSERT_EQ(VPL_GetParam(engine_, &after), VPL_OK);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

// Refusing each allocation made while softening (including the restart of the softening
// library for preview frames) never fails the call and never leaks.
TEST(ProcessMemory, RefusedAllocationsWhileSofteningLeakNothing) {
    for (int32_t mode : {VPL_MODE_STILL, VPL_MODE_PREVIEW}) {
        SCOPED_TRACE(mode);
        int allocations = 0;
        // Pass 0 refuses nothing and counts the allocations; each later pass n refuses the n-th.
        // With 3 allocations the passes are 0 to 3. The n == 0 test lets the first pass in while
        // the count is still zero.
        for (int n = 0; n == 0 || n <= allocations; ++n) {
            SCOPED_TRACE(n);
            CountingMem mem;
            RetouchEngine* engine = nullptr;
            ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
            RetouchParams p;
            std::memset(&p, 0, sizeof(p));
            p.faceCount = 2;
            p.face[0] = {4, 4, 30, 30};
            p.face[1] = {30, 10, kW, kH};
            p.orientation[0] = 1;
            p.orientation[1] = 2;
            p.softenLevel[0] = 60;
            p.softenLevel[1] = 40;
            ASSERT_EQ(VPL_SetParam(engine, &p), VPL_OK);
            Picture src(0x801, kW, kH);
            Picture dst(0x801, kW, kH);
            src.fillPattern(8);
            // Armed only after the engine is set up and the faces are stored, so the refusal falls
            // inside VPL_Process.
            mem.failAt(n);
            EXPECT_EQ(VPL_Process(engine, &src.buffer(), &dst.buffer(), mode, nullptr), VPL_OK);
            if (n == 0) allocations = mem.calls();
            // Ends the refusing before the engine is torn down; the count was read first, while it
            // still describes the call.
            mem.reset();
            EXPECT_EQ(VPL_Uninit(&engine), VPL_OK);
            EXPECT_EQ(engine, nullptr);
            EXPECT_EQ(mem.liveBlocks(), 0u);
            EXPECT_EQ(mem.badFrees(), 0);
        }
    }
}

}  // namespace
