// Reshaping through the public interface on the demo pictures: faces from the detector,
// key points from the landmark locator, every pipeline format, gapless and padded with
// guard bytes. Softening stays off, so a retouched picture may differ from its source only
// inside the face region the reshaper worked on (only inside the eye rectangles when only
// the eyes are enlarged), and each flag must be set exactly when its effect changed pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/engine.h"
#include "models/landmark_models.h"
#include "reshape/reshape_internal.h"
#include "tests/reshape/test_picture.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/image_io.h"

namespace {

using reshape_test::TestPicture;

struct FormatCase {
    uint32_t format;
    bool reshaped;
};
const FormatCase kFormats[] = {
    {0x501, true}, {0x503, true},
    {0x506, false},  // the landmark locator takes no 0x506 picture: the face is skipped
    {0x601, true}, {0x603, true}, {0x801, true}, {0x802, true},
    {0x803, false},  // not a reshaper format
};
struct Layout {
    int32_t padding, guard;
};
const Layout kLayouts[] = {{0, 0}, {24, 32}};

std::string demoPath(const char* file) {
    const char* env = std::getenv("VPL_DATA_DIR");
    return std::string(env != nullptr ? env : VPL_DATA_DIR) + "/demo/" + file;
}

TestPicture inFormat(const porcelane::RgbImage& rgb, uint32_t format, const Layout& layout) {
    porcelane::YuvPicture yuv(rgb, format);
    const ImageBuffer& from = yuv.buffer();
    TestPicture pic(format, from.width, from.height, layout.padding, layout.guard);
    for (int p = 0; p < pic.planes(); ++p) {
        for (int64_t r = 0; r < pic.rows(p); ++r) {
            const uint8_t* src = from.plane[p] + r * from.pitch[p];
            std::copy(src, src + pic.rowBytes(p), pic.row(p, r));
        }
    }
    return pic;
}

// Faces the still detector finds, and one box against the right and bottom bounds (right
// and bottom equal to the picture's size, which the pipeline accepts).
std::vector<FaceRect> facesOf(const porcelane::RgbImage& rgb, int32_t* detected) {
    porcelane::YuvPicture yuv(rgb, 0x801);
    RetouchEngine* engine = nullptr;
    EXPECT_EQ(VPL_Init(nullptr, &engine), VPL_OK);
    DetectedFaces found{};
    EXPECT_EQ(VPL_FaceDetect(engine, &yuv.buffer(), VPL_MODE_STILL, &found), VPL_OK);
    VPL_Uninit(&engine);
    std::vector<FaceRect> faces;
    for (int32_t i = 0; i < found.count && i < 9; ++i) {
        if (found.orientation[i] == 1) faces.push_back(found.face[i]);
    }
    *detected = static_cast<int32_t>(faces.size());
    const int32_t w = yuv.width() & ~1, h = yuv.height() & ~1;
    faces.push_back({w - 120, h - 120, w, h});
    return faces;
}

struct Outcome {
    int32_t slimmed = 0, enlarged = 0;
    bool changed = false;
    bool inside = false;  // every change lies in the face region (eyes alone: in the eyes)
    bool guards = false;
    bool eyesFitGuard = false;
};

// Eye rectangles as the eye phase takes them: clipped to the face region, sides aligned to
// 4; an eye of 8 pixels or less is not enlarged.
bool eyeFitsGuard(const FaceRect& eye, const FaceRect& region) {
    const int32_t left = eye.left > region.left ? eye.left : region.left;
    const int32_t top = eye.top > region.top ? eye.top : region.top;
    const int32_t right = eye.right < region.right ? eye.right : region.right;
    const int32_t bottom = eye.bottom < region.bottom ? eye.bottom : region.bottom;
    return ((right - left) & ~3) > 8 && ((bottom - top) & ~3) > 8;
}

// One VPL_Process with levels for face `face` only, softening off, on an engine of its
// own: flags are never cleared, and no key points are cached from an earlier call.
Outcome retouch(const TestPicture& source, const std::vector<FaceRect>& faces, int32_t face, int32_t slim,
                int32_t eyes) {
    RetouchEngine* engine = nullptr;
    EXPECT_EQ(VPL_Init(nullptr, &engine), VPL_OK);
    RetouchParams params;
    std::memset(&params, 0, sizeof(params));
    params.faceCount = static_cast<int32_t>(faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        params.face[i] = faces[i];
        params.orientation[i] = 1;
    }
    if (face >= 0) {
        params.slimLevel[face] = slim;
        params.eyeLevel[face] = eyes;
    }
    EXPECT_EQ(VPL_SetParam(engine, &params), VPL_OK);
    TestPicture in(source);
    TestPicture out(source);
    EXPECT_EQ(VPL_Process(engine, &in.image(), &out.image(), VPL_MODE_STILL, nullptr), VPL_OK);
    RetouchResult result;
    EXPECT_EQ(VPL_GetResult(engine, &result), VPL_OK);
    Outcome o;
    const int32_t at = face >= 0 ? face : 0;
    o.slimmed = result.slimmed[at];
    o.enlarged = result.eyesEnlarged[at];
    o.changed = !out.samePixels(source);
    o.guards = out.guardsIntact() && in.samePixels(source);
    // The face the reshaper worked on last.
    const FaceRect* r = engine->reshaper->regions->rects;
    FaceRect eyesBox = {r[1].left < r[2].left ? r[1].left : r[2].left, r[1].top < r[2].top ? r[1].top : r[2].top,
                        r[1].right > r[2].right ? r[1].right : r[2].right,
                        r[1].bottom > r[2].bottom ? r[1].bottom : r[2].bottom};
    o.inside = out.sameOutside(source, slim != 0 ? r[0] : eyesBox);
    o.eyesFitGuard = eyes != 0 && (eyeFitsGuard(r[1], r[0]) || eyeFitsGuard(r[2], r[0]));
    VPL_Uninit(&engine);
    return o;
}

TEST(PipelineReshaping, FlagsClaimExactlyThePixelsChangedInEveryFormat) {
    if (LandmarkEyeModel.data == nullptr || LandmarkNoseModel.data == nullptr ||
        LandmarkMouthModel.data == nullptr) {
        GTEST_SKIP() << "the landmark tables are not trained yet";
    }
    int32_t eyesSkipped = 0, eyesEnlarged = 0;
    for (const char* file : {"2008_001322.jpg", "astronaut.jpg"}) {
        porcelane::RgbImage rgb;
        std::string error;
        ASSERT_TRUE(porcelane::readImage(demoPath(file), &rgb, &error)) << error;
        int32_t detected = 0;
        const std::vector<FaceRect> faces = facesOf(rgb, &detected);
        ASSERT_GE(detected, 1) << file;
        for (const FormatCase& fc : kFormats) {
            for (const Layout& layout : kLayouts) {
                SCOPED_TRACE(std::string(file) + " format " + std::to_string(fc.format) + " padding " +
                             std::to_string(layout.padding));
                const TestPicture source = inFormat(rgb, fc.format, layout);
                // Level 0 everywhere: the retouched picture is the source's copy.
                const Outcome none = retouch(source, faces, -1, 0, 0);
                EXPECT_FALSE(none.changed);
                EXPECT_TRUE(none.guards);
                for (int32_t i = 0; i < static_cast<int32_t>(faces.size()); ++i) {
                    SCOPED_TRACE("face " + std::to_string(i));
                    const Outcome eyes = retouch(source, faces, i, 0, 100);
                    const Outcome slim = retouch(source, faces, i, 100, 0);
                    const Outcome both = retouch(source, faces, i, 100, 100);
                    for (const Outcome* o : {&eyes, &slim, &both}) {
                        EXPECT_TRUE(o->guards);
                        EXPECT_TRUE(o->inside);
                        EXPECT_EQ(o->changed, o->slimmed != 0 || o->enlarged != 0);
                    }
                    EXPECT_EQ(eyes.slimmed, 0);
                    EXPECT_EQ(slim.enlarged, 0);
                    EXPECT_EQ(both.slimmed, slim.slimmed);
                    EXPECT_EQ(both.enlarged, eyes.enlarged);
                    if (i < detected) {
                        EXPECT_EQ(slim.slimmed, fc.reshaped ? 1 : 0);
                    }
                    if (slim.slimmed != 0) {
                        // Eyes are enlarged exactly when one passes the eye guard.
                        EXPECT_EQ(eyes.enlarged, eyes.eyesFitGuard ? 1 : 0);
                        ++(eyes.enlarged != 0 ? eyesEnlarged : eyesSkipped);
                    } else {
                        EXPECT_EQ(eyes.enlarged, 0);
                    }
                }
            }
        }
    }
    // The demo pictures hold faces of both kinds: eyes enlarged, and eyes too small for it.
    EXPECT_GT(eyesEnlarged, 0);
    EXPECT_GT(eyesSkipped, 0);
}

}  // namespace
