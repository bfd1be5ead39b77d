// Reshaping through the public interface on a demo face: the result flags claim exactly
// what happened to the picture. The pipeline passes no key points, so a face is reshaped
// only when the landmark locator places them; a face it refuses must leave the picture as
// it was and set no flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tests/reshape/test_picture.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/image_io.h"

namespace {

using reshape_test::TestPicture;

std::string demoPath(const char* file) {
    const char* env = std::getenv("VPL_DATA_DIR");
    return std::string(env != nullptr ? env : "/work/shared/data") + "/demo/" + file;
}

TEST(PipelineReshaping, FlagsMatchThePixelsAtLevelsZeroAndHundred) {
    porcelane::RgbImage rgb;
    std::string error;
    if (!porcelane::readImage(demoPath("astronaut.jpg"), &rgb, &error)) GTEST_SKIP() << error;
    // The face box, and the same face box pushed against the right and bottom bounds
    // (right and bottom equal to the picture's size, which the pipeline accepts).
    const FaceRect boxes[] = {{165, 65, 285, 185}, {392, 392, 512, 512}};
    for (uint32_t format : {0x501u, 0x503u, 0x506u, 0x601u, 0x603u, 0x801u, 0x802u}) {
        for (const FaceRect& box : boxes) {
            for (int32_t level : {0, 100}) {
                SCOPED_TRACE(std::to_string(format) + " level " + std::to_string(level) + " box " +
                             std::to_string(box.left));
                porcelane::YuvPicture yuv(rgb, format);
                TestPicture source(format, yuv.buffer().width, yuv.buffer().height);
                for (int p = 0; p < source.planes(); ++p) {
                    for (int64_t r = 0; r < source.rows(p); ++r) {
                        const uint8_t* from = yuv.buffer().plane[p] + r * yuv.buffer().pitch[p];
                        std::copy(from, from + source.rowBytes(p), source.row(p, r));
                    }
                }
                TestPicture destination(source);
                RetouchEngine* engine = nullptr;
                ASSERT_EQ(VPL_Init(nullptr, &engine), VPL_OK);
                RetouchParams params;
                std::memset(&params, 0, sizeof(params));
                params.faceCount = 1;
                params.face[0] = box;
                params.orientation[0] = 1;
                params.slimLevel[0] = level;
                params.eyeLevel[0] = level;
                ASSERT_EQ(VPL_SetParam(engine, &params), VPL_OK);
                ASSERT_EQ(VPL_Process(engine, &source.image(), &destination.image(), VPL_MODE_STILL, nullptr),
                          VPL_OK);
                RetouchResult result;
                ASSERT_EQ(VPL_GetResult(engine, &result), VPL_OK);
                VPL_Uninit(&engine);
                EXPECT_EQ(result.slimmed[0], result.eyesEnlarged[0]);
                if (level == 0) {
                    EXPECT_EQ(result.slimmed[0], 0);
                }
                EXPECT_EQ(destination.samePixels(source), result.slimmed[0] == 0);
            }
        }
    }
}

}  // namespace
