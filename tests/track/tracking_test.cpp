// Preview tracking end to end on a demo picture placed in NV12 frames: the tracker finds
// and keeps its faces, survives a refused allocation at every step of a frame, and the
// public layer recreates it when the frame geometry changes mid-stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tests/detect/jpeg_picture.h"
#include "tests/support/counting_mem.h"
#include "track/track.h"

namespace {

// The environment variable wins over the build-time macro of the same name, so the tests can run
// against a data folder in another place.
std::string DataDir() {
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

// Faces of demo/2008_002506.jpg (left, top, width): the frames show the picture at (ox, oy).
struct Truth {
    // No height is kept: facesHeld treats a face as a square, so w also serves as its vertical
    // size.
    int32_t x, y, w;
};
const Truth kFaces[3] = {{329, 78, 109}, {224, 95, 91}, {125, 65, 90}};

// Holds a picture pasted onto an even grey frame. image borrows the storage of y and uv, so the
// frame must outlive every call that is given &image, and neither vector may be resized after
// construction. The image of a copied frame would still point at the vectors of its source.
struct Nv12Frame {
    int32_t width, height;
    std::vector<uint8_t> y, uv;
    ImageBuffer image{};
    // The picture may hang over any side, as offsets can be negative; pixels it doesn't cover keep
    // luma 90 and neutral chroma 128. w and h need to be even, because uv holds one pair of bytes
    // for each 2 x 2 block.
    Nv12Frame(const detect_test::BgrPicture& p, int32_t w, int32_t h, int32_t ox, int32_t oy)
        : width(w), height(h), y(static_cast<size_t>(w) * h, 90), uv(static_cast<size_t>(w) * h / 2, 128) {
        for (int32_t r = 0; r < h; ++r) {
            for (int32_t c = 0; c < w; ++c) {
                const int32_t sx = c - ox, sy = r - oy;
                if (sx < 0 || sy < 0 || sx >= p.width || sy >= p.height) continue;
                const uint8_t* s = &p.bgr[(static_cast<size_t>(sy) * p.width + sx) * 3];
                const int32_t B = s[0], G = s[1], R = s[2];
                // The weights add up to 1024, so the shift by 10 keeps white at 255 and black at
                // 0. Pure red gives 306 * 255 >> 10 = 76.
                y[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>((306 * R + 601 * G + 117 * B) >> 10);
                // Chroma comes from the top left pixel of each 2 x 2 block, without averaging. As
                // c is even here, it is also the byte offset of the pair in its row.
                if ((r & 1) == 0 && (c & 1) == 0) {
                    const int32_t Y = (306 * R + 601 * G + 117 * B) >> 10;
                    uint8_t* q = &uv[static_cast<size_t>(r / 2) * w + c];
                    // Pure blue has Y = 29, which gives (226 * 578 >> 10) + 128 = 255. The clamp
                    // comes before the cast because a value outside 0..255 would wrap.
                    q[0] = static_cast<uint8_t>(std::min(std::max(((B - Y) * 578 >> 10) + 128, 0), 255));
                    q[1] = static_cast<uint8_t>(std::min(std::max(((R - Y) * 730 >> 10) + 128, 0), 255));
                }
            }
        }
        image.format = 0x801;
        image.width = w;
        image.height = h;
        // Both planes share the pitch w: a chroma row has w / 2 pairs of two bytes.
        image.pitch[0] = w;
        image.pitch[1] = w;
        image.plane[0] = y.data();
        image.plane[1] = uv.data();
    }
};

class TrackingTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running, so the tests use picture_ without
    // checking it.
    void SetUp() override {
        if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &picture_)) GTEST_SKIP() << "no demo picture";
    }
    // Number of demo faces a face list holds (box around the face's centre, size within 2x).
    template <class Rects>
    static int32_t facesHeld(const Rects& rects, int32_t n, int32_t ox, int32_t oy) {
        int32_t held = 0;
        for (const Truth& t : kFaces) {
            const int32_t cx = t.x + t.w / 2 + ox, cy = t.y + t.w / 2 + oy;
            for (int32_t k = 0; k < n; ++k) {
                const FaceRect& r = rects[k];
                const int32_t w = r.right - r.left;
                // For the face of width 109 this accepts rectangles 55 to 217 wide.
                if (r.left < cx && cx < r.right && r.top < cy && cy < r.bottom && 2 * w > t.w && w < 2 * t.w) {
                    ++held;
                    // A face counts once however many rectangles cover it, so a duplicate box
                    // makes the caller's count exceed held.
                    break;
                }
            }
        }
        return held;
    }
    detect_test::BgrPicture picture_;
};

TEST_F(TrackingTest, FindsAndFollowsTheFacesOfAMovingPicture) {
    vpl_test::CountingMem mem;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
    int32_t heldFrames = 0;
    for (int32_t f = 0; f < 40; ++f) {
        // The same offset goes to facesHeld, so the expected positions move with the picture, up
        // to (118, 89) in the last frame.
        const int32_t ox = 40 + f * 2, oy = 50 + f;  // the picture drifts right and down
        Nv12Frame frame(picture_, 640, 480, ox, oy);
        DetectedFaces faces = {};
        ASSERT_EQ(VPL_FaceDetect(engine, &frame.image, 0x10000, &faces), VPL_OK) << f;
        const int32_t held = facesHeld(faces.face, faces.count, ox, oy);
        // One rectangle more than the faces held is tolerated, whether it is a false face or a
        // second box on the same face.
        EXPECT_LE(faces.count, held + 1) << "frame " << f;
        // The first five frames are not judged; frames 5 to 39 make up the 35 below.
        if (f >= 5) heldFrames += held >= 2 ? 1 : 0;
        for (int32_t k = 0; k < faces.count; ++k) EXPECT_EQ(faces.orientation[k], 1);
    }
    EXPECT_GE(heldFrames, 33);  // of 35
    // Frames of another geometry get a tracker of their own; then back again.
    Nv12Frame small(picture_, 320, 240, -100, -40);
    DetectedFaces faces = {};
    EXPECT_EQ(VPL_FaceDetect(engine, &small.image, 0x10000, &faces), VPL_OK);
    // Stays -1 if two faces never come back. The loop runs past the accepted limit of 3, so a late
    // recovery fails with its real frame number.
    int32_t back = -1;
    for (int32_t f = 0; f < 10 && back < 0; ++f) {
        Nv12Frame frame(picture_, 640, 480, 60, 60);
        ASSERT_EQ(VPL_FaceDetect(engine, &frame.image, 0x10000, &faces), VPL_OK);
        if (facesHeld(faces.face, faces.count, 60, 60) >= 2) back = f;
    }
    EXPECT_GE(back, 0);
    EXPECT_LE(back, 3);
    VPL_Uninit(&engine);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Face-free photos (held out from every table's training) panning under a 320 x 240
// preview: hardly a false face. The tracking table as the trainer writes it, before it is
// made stricter for the tracker, reports one or more false faces in most of these frames.
TEST_F(TrackingTest, FaceFreeFramesReportHardlyAnyFace) {
    int32_t frames = 0, reported = 0;
    for (const char* name : {"UMD_005.jpg", "UMD_016.jpg", "UMD_027.jpg", "UMD_037.jpg", "neg-0009.jpg",
                             "neg-0024.jpg"}) {
        detect_test::BgrPicture photo;
        if (!detect_test::LoadJpeg(DataDir() + "/negatives/images/" + name, &photo)) continue;
        // A new engine for each photo keeps faces tracked in one photo out of the next.
        vpl_test::CountingMem mem;
        RetouchEngine* engine = nullptr;
        ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
        for (int32_t f = 0; f < 30; ++f) {
            Nv12Frame frame(photo, 320, 240, -2 * f, -f);  // the photo drifts left and up
            DetectedFaces faces = {};
            ASSERT_EQ(VPL_FaceDetect(engine, &frame.image, 0x10000, &faces), VPL_OK) << name << " " << f;
            reported += faces.count;
            ++frames;
        }
        VPL_Uninit(&engine);
    }
    // Photos that fail to load are passed over, but at least four of the six, at 30 frames each,
    // must be there.
    ASSERT_GE(frames, 120) << "face-free photos missing";
    // With all 180 frames the limit is 3 reports: 300 <= 360, while 4 would give 400. A false face
    // that is kept counts again in every frame.
    EXPECT_LE(reported * 100, 2 * frames);  // at most 2 false faces per 100 frames
}

TEST_F(TrackingTest, SquareFramesAreScannedToo) {
    detect_test::BgrPicture square;
    ASSERT_TRUE(detect_test::LoadJpeg(DataDir() + "/demo/astronaut.jpg", &square));
    vpl_test::CountingMem mem;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
    Nv12Frame frame(square, 512, 512, 0, 0);
    DetectedFaces faces = {};
    int32_t found = 0;
    for (int32_t f = 0; f < 4; ++f) {
        ASSERT_EQ(VPL_FaceDetect(engine, &frame.image, 0x10000, &faces), VPL_OK);
        found += faces.count >= 1 ? 1 : 0;
    }
    EXPECT_GE(found, 3);
    VPL_Uninit(&engine);
}

// Refuses the k-th allocation made during four tracked frames, for k = 1, 2, 3 and so on, until a
// run gets through without meeting the refusal.
TEST_F(TrackingTest, RefusedAllocationAtEachStepOfAFrame) {
    bool pastLast = false;
    for (int32_t k = 1; k < 200 && !pastLast; ++k) {
        vpl_test::CountingMem mem;
        {
            Nv12Frame first(picture_, 640, 480, 60, 50);
            TrackResult result = {};
            TrackerHandle* tracker = nullptr;
            ASSERT_EQ(FTK_CreateTracker(mem.handle(), &first.image, &result, &tracker, 1, 16, 10), FTK_OK);
            // These frames come before failAt, so the refusal hits a tracker that already holds
            // faces and not its creation.
            for (int32_t f = 0; f < 3; ++f) ASSERT_EQ(FTK_TrackFaces(mem.handle(), tracker, &first.image, &result, 1,
                                                                    nullptr, 0, nullptr, 0), FTK_OK);
            ASSERT_GE(result.count, 2);
            mem.failAt(k);
            for (int32_t f = 0; f < 4; ++f) {
                Nv12Frame frame(picture_, 640, 480, 62 + f, 50);
                const int32_t code = FTK_TrackFaces(mem.handle(), tracker, &frame.image, &result, 1, nullptr, 0,
                                                    nullptr, 0);
                EXPECT_TRUE(code == FTK_OK || code == FTK_ERR_NO_MEMORY) << k;
                if (code != FTK_OK) {
                    // A failed frame must not leave the faces of the previous frame in result.
                    EXPECT_EQ(result.count, 0) << k;
                } else {
                    EXPECT_LE(result.count, 10);
                }
            }
            // Read before reset, so that the answer belongs to the four frames above.
            pastLast = !mem.refused();
            mem.reset();
            // The tracker goes on after the refusal.
            int32_t code = FTK_OK;
            for (int32_t f = 0; f < 6; ++f) {
                code = FTK_TrackFaces(mem.handle(), tracker, &first.image, &result, 1, nullptr, 0, nullptr, 0);
            }
            EXPECT_EQ(code, FTK_OK) << k;
            EXPECT_GE(result.count, 2) << k;
            FTK_DestroyTracker(mem.handle(), &tracker, &result.faces);
        }
        EXPECT_EQ(mem.liveBlocks(), 0u) << k;
        EXPECT_EQ(mem.badFrees(), 0) << k;
    }
    // Shows that the loop ended because no allocation was left to refuse, not because k ran out at
    // 199.
    EXPECT_TRUE(pastLast);
}

TEST_F(TrackingTest, PreviewRetouchSoftensTrackedFaces) {
    vpl_test::CountingMem mem;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
    Nv12Frame frame(picture_, 640, 480, 60, 50);
    DetectedFaces faces = {};
    for (int32_t f = 0; f < 3; ++f) ASSERT_EQ(VPL_FaceDetect(engine, &frame.image, 0x10000, &faces), VPL_OK);
    ASSERT_GE(faces.count, 2);
    RetouchParams params = {};
    // Starting from the engine's own parameters leaves the fields not set below at their current
    // values.
    ASSERT_EQ(VPL_GetParam(engine, &params), VPL_OK);
    for (int32_t k = 0; k < faces.count; ++k) {
        params.face[k] = faces.face[k];
        params.softenLevel[k] = 80;
        params.orientation[k] = faces.orientation[k];
    }
    params.faceCount = faces.count;
    ASSERT_EQ(VPL_SetParam(engine, &params), VPL_OK);
    Nv12Frame out(picture_, 640, 480, 0, 0);
    ASSERT_EQ(VPL_Process(engine, &frame.image, &out.image, 0x10000, nullptr), VPL_OK);
    // Inside the first face the picture changed; far from every face it did not.
    const FaceRect& r = faces.face[0];
    int32_t changedInside = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) changedInside += out.y[y * 640 + x] != frame.y[y * 640 + x];
    EXPECT_GT(changedInside, 0);
    // This pixel lies ten columns and ten rows from the bottom right corner of the frame.
    EXPECT_EQ(out.y[470 * 640 + 630], frame.y[470 * 640 + 630]);
    VPL_Uninit(&engine);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
