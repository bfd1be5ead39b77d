// Red-eye removal end to end through VPL_Process: a face with two painted red pupils in
// both red-eye formats loses the red of its pupils and nothing else; the same face without
// red pupils comes out as it went in; every plane stays inside its rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/porcelane.h"
#include "tests/support/counting_mem.h"
#include "tests/support/guarded_picture.h"

namespace {

using vpl_test::CountingMem;
using vpl_test::GuardedPicture;

// Paints a synthetic face with two eyes, runs it through the engine and compares the planes before
// and after. pixel() gives the colour of one position, pictureBytes() packs those colours as UYVY
// or NV12 rows, and crAt() reads a red-difference sample back from either layout. The fixture
// opens an engine on a counting allocator for each test and closes it afterwards, and the test
// body runs once per format.
struct Yuv {
    int y, u, v;
};

constexpr int kW = 320, kH = 240;
constexpr int kEyeX[2] = {130, 190};
constexpr int kEyeY = 110, kRadius = 5;

Yuv pixel(int x, int y, bool red) {
    Yuv p{170, 110, 150};
    for (int cx : kEyeX) {
        const double d = std::hypot(x - cx, y - kEyeY);
        // Later tests overwrite earlier ones, so the rings must go from the outside in: under 11
        // pixels, under 8, up to 5, then a highlight of radius 1.25 up and to the right of the
        // centre.
        if (d < 2.2 * kRadius) p = {200, 128, 128};
        if (d < 1.6 * kRadius) p = {90, 120, 140};
        if (d <= kRadius) {
            p = red ? Yuv{70, 112, 195} : Yuv{30, 128, 130};
            if (std::hypot(x - cx - kRadius / 3.0, y - kEyeY + kRadius / 3.0) < kRadius / 4.0) p = {235, 128, 132};
        }
    }
    return p;
}

// The rows of every plane, as GuardedPicture::fillFrom takes them.
std::vector<uint8_t> pictureBytes(uint32_t format, bool red) {
    std::vector<uint8_t> out;
    if (format == VPL_PIX_UYVY) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; x += 2) {
                const Yuv a = pixel(x, y, red), b = pixel(x + 1, y, red);
                out.push_back(static_cast<uint8_t>((a.u + b.u) / 2));
                out.push_back(static_cast<uint8_t>(a.y));
                out.push_back(static_cast<uint8_t>((a.v + b.v) / 2));
                out.push_back(static_cast<uint8_t>(b.y));
            }
        return out;
    }
    // The whole luma plane comes first and the interleaved chroma rows follow, without padding:
    // 76,800 bytes and then 38,400.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) out.push_back(static_cast<uint8_t>(pixel(x, y, red).y));
    for (int y = 0; y < kH; y += 2)
        for (int x = 0; x < kW; x += 2) {
            int u = 0, v = 0;
            for (int k = 0; k < 4; ++k) {
                const Yuv s = pixel(x + (k & 1), y + (k >> 1), red);
                u += s.u;
                v += s.v;
            }
            out.push_back(static_cast<uint8_t>(u / 4));
            out.push_back(static_cast<uint8_t>(v / 4));
        }
    return out;
}

int crAt(uint32_t format, const std::vector<std::vector<uint8_t>>& planes, int x, int y) {
    // For (128, 112) this is 112 * 640 + 64 * 4 + 2 = 71,938; the NV12 line below gives 56 * 320 +
    // 128 + 1 = 18,049.
    if (format == VPL_PIX_UYVY) return planes[0][static_cast<size_t>(y) * 2 * kW + (x / 2) * 4 + 2];
    return planes[1][static_cast<size_t>(y / 2) * kW + (x / 2) * 2 + 1];
}

class RedEyeThroughProcess : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { ASSERT_EQ(VPL_Init(mem_.handle(), &engine_), VPL_OK); }
    void TearDown() override {
        ASSERT_EQ(VPL_Uninit(&engine_), VPL_OK);
        // Checked after the engine is closed, since its blocks are live until then; one still
        // counted here is a leak.
        EXPECT_EQ(mem_.liveBlocks(), 0u);
    }
    CountingMem mem_;
    RetouchEngine* engine_ = nullptr;
};

TEST_P(RedEyeThroughProcess, PaintedRedPupilsAreRemovedAndCleanEyesKept) {
    const uint32_t format = GetParam();
    RetouchParams p;
    std::memset(&p, 0, sizeof(p));
    p.redEye = 1;
    p.faceCount = 1;
    p.face[0] = {100, 60, 220, 200};
    p.orientation[0] = 1;
    ASSERT_EQ(VPL_SetParam(engine_, &p), VPL_OK);
    for (bool red : {true, false}) {
        SCOPED_TRACE(red ? "red pupils" : "dark pupils");
        GuardedPicture src(format, kW, kH);
        GuardedPicture dst(format, kW, kH);
        const std::vector<uint8_t> bytes = pictureBytes(format, red);
        src.fillFrom(bytes.data(), bytes.size());
        // The output starts with a pattern unlike the source, so rows that the call fails to write
        // show up in the comparisons.
        dst.fillPattern(5);
        std::vector<std::vector<uint8_t>> before;
        for (int i = 0; i < src.planes(); ++i) before.push_back(src.rowsOf(i));
        ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
        EXPECT_TRUE(src.framesHold());
        EXPECT_TRUE(dst.framesHold());
        std::vector<std::vector<uint8_t>> after;
        for (int i = 0; i < dst.planes(); ++i) after.push_back(dst.rowsOf(i));
        RetouchResult r;
        ASSERT_EQ(VPL_GetResult(engine_, &r), VPL_OK);
        // Expected for dark pupils as well, so the flag does not tell whether pixels were changed.
        EXPECT_EQ(r.redEyeDone, 1);
        if (red) {
            for (int cx : kEyeX) {
                // The sample lies down and to the left, away from the highlight, and its whole 2 x
                // 2 block is inside the pupil. Checking for 180 first proves that the painted red
                // was there to remove.
                EXPECT_GE(crAt(format, before, cx - 2, kEyeY + 2), 180);
                EXPECT_LT(crAt(format, after, cx - 2, kEyeY + 2), 150) << cx;
            }
        } else {
            EXPECT_EQ(after, before);
        }
        // Skin well away from the eyes is untouched.
        for (int y : {70, 150, 190})
            for (int x : {105, 160, 215}) EXPECT_EQ(crAt(format, after, x, y), crAt(format, before, x, y));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RedEyeThroughProcess, ::testing::Values(VPL_PIX_UYVY, VPL_PIX_NV12));

}  // namespace
