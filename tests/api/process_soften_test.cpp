// VPL_Process through the public header, around skin softening: every plane stays inside
// the rows the picture table lays out (odd sizes, faces on the last row and column, exact
// pitches, guard bytes), the softened flag is set only when the pixels were softened, and a
// refused start of the softening library is tried again instead of switching it off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tests/api/picture.h"
#include "tests/support/counting_mem.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/guarded_picture.h"

namespace {

using vpl_test::CountingMem;
using vpl_test::GuardedPicture;

// Skin-toned rows with some texture: softening has work to do wherever the face reaches.
void fillSkin(GuardedPicture& pic, uint32_t seed) { pic.fillSkin(seed, 4099); }

class SoftenThroughProcess : public vpl_test::EngineFixture {
protected:
    void store(const std::vector<FaceRect>& faces, const std::vector<int32_t>& levels) {
        RetouchParams p;
        std::memset(&p, 0, sizeof(p));
        p.faceCount = static_cast<int32_t>(faces.size());
        for (size_t i = 0; i < faces.size(); ++i) {
            p.face[i] = faces[i];
            p.orientation[i] = 1;
            p.softenLevel[i] = levels[i];
        }
        ASSERT_EQ(VPL_SetParam(engine_, &p), VPL_OK);
    }
    RetouchResult result() {
        RetouchResult r;
        EXPECT_EQ(VPL_GetResult(engine_, &r), VPL_OK);
        return r;
    }
    // A fresh engine, so that flags of earlier cases do not carry over.
    void renew() {
        ASSERT_EQ(VPL_Uninit(&engine_), VPL_OK);
        ASSERT_EQ(VPL_Init(mem_.handle(), &engine_), VPL_OK);
    }
};

TEST_F(SoftenThroughProcess, OddSizesAndEdgeFacesStayInsideThePlanes) {
    struct Case {
        int32_t width, height;
        FaceRect face;
    };
    const Case cases[] = {
        {64, 47, {0, 0, 64, 47}},
        {65, 47, {0, 0, 65, 47}},
        {500, 375, {60, 255, 440, 375}},  // a face along the bottom
        {375, 500, {255, 60, 375, 440}},  // and along the right edge
    };
    for (uint32_t format : vpl_test::pipelineFormats()) {
        for (const Case& c : cases) {
            for (int32_t guard : {0, 32}) {
                for (int32_t mode : {VPL_MODE_STILL, VPL_MODE_PREVIEW}) {
                    SCOPED_TRACE(std::to_string(format) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " guard " + std::to_string(guard) + " mode " +
                                 std::to_string(mode));
                    renew();
                    store({c.face}, {60});
                    GuardedPicture src(format, c.width, c.height, 0, guard);
                    GuardedPicture dst(format, c.width, c.height, 0, guard);
                    fillSkin(src, static_cast<uint32_t>(c.width + format));
                    dst.fillPattern(3);
                    std::vector<std::vector<uint8_t>> before;
                    for (int p = 0; p < src.planes(); ++p) before.push_back(src.rowsOf(p));
                    ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), mode, nullptr), VPL_OK);
                    EXPECT_TRUE(src.framesHold());
                    EXPECT_TRUE(dst.framesHold());
                    for (int p = 0; p < src.planes(); ++p) EXPECT_EQ(src.rowsOf(p), before[p]);
                    EXPECT_EQ(result().softened[0], 1);
                    EXPECT_NE(dst.rowsOf(0), before[0]);
                }
            }
        }
    }
}

// Every plane is walked with its own pitch: chroma planes one and two bytes shorter than
// a padded luma plane give the same pixels as exact pitches, and nothing lands in the
// padding of any plane.
TEST_F(SoftenThroughProcess, EachPlaneIsWalkedWithItsOwnPitch) {
    for (uint32_t format : vpl_test::pipelineFormats()) {
        GuardedPicture exactSrc(format, 65, 47);
        if (exactSrc.planes() < 2) continue;
        SCOPED_TRACE(std::to_string(format));
        GuardedPicture exactDst(format, 65, 47);
        GuardedPicture src(format, 65, 47, 5);
        GuardedPicture dst(format, 65, 47, 5);
        for (int p = 1; p < src.planes(); ++p) {
            ASSERT_TRUE(src.setPitch(p, src->pitch[p] - p));
            ASSERT_TRUE(dst.setPitch(p, dst->pitch[p] - p));
        }
        fillSkin(exactSrc, 11);
        fillSkin(src, 11);
        exactDst.fillPattern(3);
        dst.fillPattern(3);
        renew();
        store({{0, 0, 65, 47}}, {60});
        ASSERT_EQ(VPL_Process(engine_, &exactSrc.buffer(), &exactDst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
        renew();
        store({{0, 0, 65, 47}}, {60});
        ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
        EXPECT_TRUE(dst.framesHold());
        EXPECT_TRUE(src.framesHold());
        for (int p = 0; p < src.planes(); ++p) EXPECT_EQ(dst.rowsOf(p), exactDst.rowsOf(p)) << "plane " << p;
        EXPECT_NE(dst.rowsOf(0), src.rowsOf(0));
    }
}

// The flag says the pixels were softened, nothing less. A face that cannot be softened
// (under 4 pixels, empty) or a level below 1 leaves the copy as it is and sets no flag;
// an odd width with exact pitches is softened; a side above 32768 is refused by the
// softening library: the call still succeeds, without the flag.
TEST_F(SoftenThroughProcess, FlagIsSetOnlyWhenThePixelsWereSoftened) {
    struct Case {
        const char* name;
        uint32_t format;
        int32_t width, height;
        std::vector<FaceRect> faces;
        std::vector<int32_t> levels;
        std::vector<int32_t> flags;
    };
    const Case cases[] = {
        {"face under 4 pixels", 0x801, 64, 48, {{10, 10, 13, 40}}, {60}, {0}},
        {"empty face", 0x801, 64, 48, {{10, 10, 10, 30}}, {60}, {0}},
        {"negative level", 0x801, 64, 48, {{8, 8, 56, 40}}, {-5}, {0}},
        {"two faces, one tiny, one level", 0x601, 64, 48, {{8, 8, 40, 40}, {50, 40, 52, 42}}, {60, 60}, {1, 0}},
        {"two faces, one tiny, own levels", 0x601, 64, 48, {{8, 8, 40, 40}, {50, 40, 52, 42}}, {60, 40}, {1, 0}},
        {"odd width, exact pitch", 0x501, 65, 48, {{0, 0, 65, 48}}, {60}, {1}},
        {"odd width, exact pitch, 0x506", 0x506, 63, 47, {{0, 0, 63, 47}}, {60}, {1}},
        {"wider than 32768", 0x501, 32770, 4, {{0, 0, 64, 4}}, {60}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        store(c.faces, c.levels);
        GuardedPicture src(c.format, c.width, c.height);
        GuardedPicture dst(c.format, c.width, c.height);
        fillSkin(src, 11);
        ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
        const RetouchResult r = result();
        bool anyFlag = false;
        for (size_t i = 0; i < c.flags.size(); ++i) {
            EXPECT_EQ(r.softened[i], c.flags[i]) << "face " << i;
            anyFlag = anyFlag || r.softened[i] != 0;
        }
        EXPECT_TRUE(dst.framesHold());
        if (!anyFlag) {
            for (int p = 0; p < src.planes(); ++p) EXPECT_EQ(dst.rowsOf(p), src.rowsOf(p)) << "plane " << p;
        } else {
            EXPECT_NE(dst.rowsOf(0), src.rowsOf(0));
        }
    }
}

// One refused block while restarting the softening library for the first preview frame
// costs that frame its softening, not the engine's life.
TEST_F(SoftenThroughProcess, RefusedRestartIsTriedAgainOnTheNextCall) {
    store({{8, 8, 56, 40}}, {60});
    GuardedPicture src(0x801, 64, 48);
    GuardedPicture dst(0x801, 64, 48);
    fillSkin(src, 5);
    mem_.failAt(1);  // the only block of that call: the new softening handle
    ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_PREVIEW, nullptr), VPL_OK);
    EXPECT_EQ(mem_.calls(), 1);
    EXPECT_EQ(result().softened[0], 0);
    EXPECT_EQ(dst.rowsOf(0), src.rowsOf(0));
    mem_.reset();
    for (int32_t mode : {VPL_MODE_PREVIEW, VPL_MODE_STILL}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), mode, nullptr), VPL_OK);
        EXPECT_EQ(result().softened[0], 1);
        EXPECT_NE(dst.rowsOf(0), src.rowsOf(0));
    }
}

}  // namespace
