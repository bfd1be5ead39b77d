// VPL_FaceDetect through the public header: argument checks and the paths that need no
// particular detector result.
#include <gtest/gtest.h>

#include <cstring>

#include "api/porcelane.h"
#include "tests/api/picture.h"
#include "tests/support/counting_mem.h"
#include "tests/support/engine_fixture.h"

namespace {

using vpl_test::CountingMem;
using vpl_test::Picture;

class FaceDetectTest : public vpl_test::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        std::memset(&faces_, 0x5A, sizeof(faces_));
    }
    bool facesUntouched() const {
        DetectedFaces fill;
        std::memset(&fill, 0x5A, sizeof(fill));
        return std::memcmp(&fill, &faces_, sizeof(fill)) == 0;
    }
    DetectedFaces faces_;
};

TEST_F(FaceDetectTest, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        void (*spoil)(ImageBuffer&);
    };
    const Case cases[] = {
        {"width 0", [](ImageBuffer& b) { b.width = 0; }},
        {"height -1", [](ImageBuffer& b) { b.height = -1; }},
        {"first plane null", [](ImageBuffer& b) { b.plane[0] = nullptr; }},
        {"chroma plane null", [](ImageBuffer& b) { b.plane[1] = nullptr; }},
        {"luma pitch short", [](ImageBuffer& b) { b.pitch[0] = b.width - 1; }},
        {"chroma pitch short", [](ImageBuffer& b) { b.pitch[1] = 3; }},
    };
    for (int32_t mode : {VPL_MODE_STILL, VPL_MODE_PREVIEW}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            Picture pic(0x801, 64, 48);
            c.spoil(pic.buffer());
            EXPECT_EQ(VPL_FaceDetect(engine_, &pic.buffer(), mode, &faces_), VPL_ERR_INVALID_ARG);
            EXPECT_TRUE(facesUntouched());
        }
    }
    Picture pic(0x801, 64, 48);
    EXPECT_EQ(VPL_FaceDetect(engine_, nullptr, VPL_MODE_STILL, &faces_), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_FaceDetect(nullptr, &pic.buffer(), VPL_MODE_STILL, &faces_), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_FaceDetect(engine_, &pic.buffer(), VPL_MODE_STILL, nullptr), VPL_ERR_INVALID_ARG);
    EXPECT_TRUE(facesUntouched());
}

TEST_F(FaceDetectTest, OtherModesWriteNothing) {
    Picture pic(0x801, 64, 48);
    for (int32_t mode : {1, -1, 0x10001}) {
        EXPECT_EQ(VPL_FaceDetect(engine_, &pic.buffer(), mode, &faces_), VPL_OK);
        EXPECT_TRUE(facesUntouched());
    }
    EXPECT_EQ(pic->width, 64);
}

TEST_F(FaceDetectTest, PreviewFramesOfChangingSizeKeepWorking) {
    for (int32_t size : {64, 64, 96, 64}) {
        SCOPED_TRACE(size);
        Picture pic(0x801, size, size);
        std::memset(&faces_, 0x5A, sizeof(faces_));
        ASSERT_EQ(VPL_FaceDetect(engine_, &pic.buffer(), VPL_MODE_PREVIEW, &faces_), VPL_OK);
        EXPECT_GE(faces_.count, 0);
        EXPECT_LE(faces_.count, 10);
    }
}

// Every format VPL_Process retouches is one face detection reads, and the host's record
// comes back as it came: a host that hands it on to VPL_Process gets every column and row
// copied, also for odd sizes that the detector works on rounded down to even.
TEST_F(FaceDetectTest, EveryRetouchFormatDetectsAndTheRecordGoesOnToProcessUnchanged) {
    for (uint32_t format : vpl_test::pipelineFormats()) {
        for (int32_t padding : {0, 6}) {
            SCOPED_TRACE(std::to_string(format) + " padding " + std::to_string(padding));
            Picture src(format, 641, 479, padding);
            Picture dst(format, 641, 479, padding, 0xEE);
            src.fillPattern(format);
            const ImageBuffer before = src.buffer();
            std::memset(&faces_, 0x5A, sizeof(faces_));
            EXPECT_EQ(VPL_FaceDetect(engine_, &src.buffer(), VPL_MODE_STILL, &faces_), VPL_OK);
            EXPECT_EQ(std::memcmp(&before, &src.buffer(), sizeof(ImageBuffer)), 0);
            RetouchParams p;
            std::memset(&p, 0, sizeof(p));
            p.faceCount = 1;
            p.face[0] = {0, 0, 641, 479};
            p.orientation[0] = 1;
            ASSERT_EQ(VPL_SetParam(engine_, &p), VPL_OK);
            ASSERT_EQ(VPL_Process(engine_, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr), VPL_OK);
            for (int plane = 0; plane < src.planes(); ++plane) EXPECT_EQ(dst.rows(plane), src.rows(plane)) << plane;
        }
    }
}

}  // namespace
