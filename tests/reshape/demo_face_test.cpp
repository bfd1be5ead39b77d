// The reshaper on real faces: the demo pictures, with key points given by the caller.
//
// The key points were placed by hand: each face was cut out, enlarged four times with a
// grid line every 10 pixels, and the outer eye corners and the mouth corners were read off
// that grid (to about a pixel). The landmark locator is not used here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "reshape/reshape_internal.h"
#include "tests/reshape/test_picture.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/image_io.h"

namespace {

using namespace vpl_reshape;
using reshape_test::TestPicture;

const uint32_t kFormats[] = {0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802};

struct DemoFace {
    const char* file;
    FaceRect box;              // the face's box, right and bottom exclusive
    std::vector<int32_t> keys;  // outer left eye, outer right eye, left and right mouth corner
};

const DemoFace kAstronaut = {"astronaut.jpg", {165, 65, 285, 185}, {194, 101, 256, 102, 204, 141, 245, 140}};
const DemoFace kManRight = {"2008_001322.jpg", {344, 155, 434, 245}, {367, 189, 416, 182, 387, 225, 420, 221}};

std::string demoPath(const char* file) {
    const char* env = std::getenv("VPL_DATA_DIR");
    return std::string(env != nullptr ? env : VPL_DATA_DIR) + "/demo/" + file;
}

bool loadRgb(const char* file, porcelane::RgbImage* rgb) {
    std::string error;
    return porcelane::readImage(demoPath(file), rgb, &error);
}

// The picture in a format, copied into planes with the given padding and guards.
TestPicture inFormat(const porcelane::RgbImage& rgb, uint32_t format, int32_t padding, int32_t guard) {
    porcelane::YuvPicture yuv(rgb, format);
    const ImageBuffer& from = yuv.buffer();
    TestPicture pic(format, from.width, from.height, padding, guard);
    for (int p = 0; p < pic.planes(); ++p) {
        for (int64_t r = 0; r < pic.rows(p); ++r) {
            const uint8_t* src = from.plane[p] + r * from.pitch[p];
            std::copy(src, src + pic.rowBytes(p), pic.row(p, r));
        }
    }
    return pic;
}

struct Reshaper {
    ReshapeEngine* engine = nullptr;
    Reshaper(int32_t slim, int32_t eyes) {
        EXPECT_EQ(FRS_Init(nullptr, &engine), FRS_OK);
        EXPECT_EQ(FRS_SetLevels(engine, slim, eyes), FRS_OK);
    }
    ~Reshaper() { FRS_Uninit(engine); }
    int32_t run(TestPicture& pic, const FaceRect& box, int32_t orientation, const std::vector<int32_t>& keys) {
        const ReshapeFaces faces = {&box, &orientation, 1, keys.data(), 4};
        return FRS_Process(engine, &pic.image(), &faces, nullptr, nullptr, 0);
    }
    FaceRect region() const { return engine->regions->rects[0]; }
    FaceRect eye(int e) const { return engine->regions->rects[1 + e]; }
};

class DemoFaces : public ::testing::Test {
protected:
    void SetUp() override {
        if (!loadRgb(kAstronaut.file, &astronaut_) || !loadRgb(kManRight.file, &man_)) {
            GTEST_SKIP() << "demo pictures not found";
        }
    }
    porcelane::RgbImage astronaut_, man_;
};

TEST_F(DemoFaces, EveryFormatGaplessAndPaddedChangesOnlyTheFaceRegion) {
    for (const DemoFace* face : {&kAstronaut, &kManRight}) {
        const porcelane::RgbImage& rgb = face == &kAstronaut ? astronaut_ : man_;
        for (uint32_t format : kFormats) {
            SCOPED_TRACE(std::string(face->file) + " format " + std::to_string(format));
            TestPicture gapless = inFormat(rgb, format, 0, 0);
            TestPicture padded = inFormat(rgb, format, 24, 32);
            const TestPicture before(gapless);
            Reshaper r(100, 100);
            ASSERT_EQ(r.run(gapless, face->box, 1, face->keys), FRS_OK);
            const FaceRect region = r.region();
            ASSERT_EQ(r.run(padded, face->box, 1, face->keys), FRS_OK);
            EXPECT_TRUE(padded.guardsIntact());
            EXPECT_TRUE(gapless.sameOutside(before, region));
            EXPECT_FALSE(gapless.samePixels(before));
            for (int p = 0; p < gapless.planes(); ++p) EXPECT_EQ(padded.planeBytes(p), gapless.planeBytes(p));
            // The eye rectangles lie inside the region.
            for (int e = 0; e < 2; ++e) {
                EXPECT_GE(r.eye(e).left, region.left);
                EXPECT_LE(r.eye(e).right, region.right);
                EXPECT_GE(r.eye(e).top, region.top);
                EXPECT_LE(r.eye(e).bottom, region.bottom);
            }
        }
    }
}

// Horizontal shift (in whole pixels, -8 to 8) that best carries the band's content in
// `before` onto `after`, summed over the rows: positive when the content moved right.
int32_t bandShift(const TestPicture& before, const TestPicture& after, int32_t x0, int32_t x1, int32_t y0,
                  int32_t y1) {
    int64_t best = -1;
    int32_t bestShift = 0;
    for (int32_t s = -8; s <= 8; ++s) {
        int64_t sad = 0;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) sad += std::abs(after.luma(x, y) - before.luma(x - s, y));
        }
        if (best < 0 || sad < best) {
            best = sad;
            bestShift = s;
        }
    }
    return bestShift;
}

// Pixels of the rectangle darker than the middle of its darkest and mean luma before.
int32_t darkPixels(const TestPicture& pic, const FaceRect& r, int32_t threshold) {
    int32_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) n += pic.luma(x, y) < threshold ? 1 : 0;
    }
    return n;
}

int32_t darkThreshold(const TestPicture& pic, const FaceRect& r) {
    int64_t sum = 0;
    int32_t darkest = 255;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        for (int32_t x = r.left; x < r.right; ++x) {
            sum += pic.luma(x, y);
            darkest = std::min<int32_t>(darkest, pic.luma(x, y));
        }
    }
    const int32_t mean = static_cast<int32_t>(sum / ((r.right - r.left) * (r.bottom - r.top)));
    return (darkest + mean) / 2;
}

TEST_F(DemoFaces, LevelHundredDrawsTheJawInAndOpensTheEyes) {
    // Jaw: the luma of the face's lower part (from the mouth corners down to the region's
    // last rows), in the band between the region's side and the face's middle, matched
    // against the picture before by whole-pixel shifts: the left band's content must
    // have moved right and the right band's left, by at least 3 pixels.
    // Eyes: pixels darker than halfway between the eye rectangle's darkest and mean luma
    // (iris, pupil, lashes), counted over both eye rectangles, must grow by at least 12%
    // when the eyes alone are enlarged (on this face: 83 before, 99 after).
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        const TestPicture before = inFormat(astronaut_, format, 0, 0);
        TestPicture slimmed(before);
        Reshaper slim(100, 0);
        ASSERT_EQ(slim.run(slimmed, kAstronaut.box, 1, kAstronaut.keys), FRS_OK);
        const FaceRect region = slim.region();
        const int32_t middle = (kAstronaut.keys[0] + kAstronaut.keys[2]) / 2;
        const int32_t top = kAstronaut.keys[5];
        const int32_t bottom = region.bottom - (region.bottom - region.top) / 8;
        const int32_t left = bandShift(before, slimmed, region.left + 10, middle - 10, top, bottom);
        const int32_t right = bandShift(before, slimmed, middle + 10, region.right - 10, top, bottom);
        EXPECT_GE(left, 3);  // measured: 5
        EXPECT_LE(right, -3);  // measured: -6

        TestPicture enlarged(before);
        Reshaper eyes(0, 100);
        ASSERT_EQ(eyes.run(enlarged, kAstronaut.box, 1, kAstronaut.keys), FRS_OK);
        int32_t was = 0, now = 0;
        for (int e = 0; e < 2; ++e) {
            const FaceRect eye = eyes.eye(e);
            ASSERT_GT(eye.right - eye.left, 8);
            const int32_t threshold = darkThreshold(before, eye);
            was += darkPixels(before, eye, threshold);
            now += darkPixels(enlarged, eye, threshold);
        }
        EXPECT_GE(now * 100, was * 112) << was << " -> " << now;
    }
}

// Turns an upright picture so that the face's top points to the edge of the orientation
// code: 2 the left edge, 3 the right edge, 4 the bottom.
porcelane::RgbImage turnRgb(const porcelane::RgbImage& up, int32_t orientation) {
    const bool swap = orientation == 2 || orientation == 3;
    porcelane::RgbImage out;
    out.width = swap ? up.height : up.width;
    out.height = swap ? up.width : up.height;
    out.pixels.resize(up.pixels.size());
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            int32_t u = x, v = y;
            switch (orientation) {
            case 2: u = out.height - 1 - y; v = x; break;
            case 3: u = y; v = out.width - 1 - x; break;
            case 4: u = up.width - 1 - x; v = up.height - 1 - y; break;
            default: break;
            }
            std::copy_n(&up.pixels[3 * (static_cast<size_t>(v) * up.width + u)], 3,
                        &out.pixels[3 * (static_cast<size_t>(y) * out.width + x)]);
        }
    }
    return out;
}

// Where upright pixel (u, v) lies in the turned picture.
void turnedPosition(int32_t orientation, int32_t turnedW, int32_t turnedH, int32_t u, int32_t v, int32_t* x,
                    int32_t* y) {
    switch (orientation) {
    case 2: *x = v; *y = turnedH - 1 - u; break;
    case 3: *x = turnedW - 1 - v; *y = u; break;
    case 4: *x = turnedW - 1 - u; *y = turnedH - 1 - v; break;
    default: *x = u; *y = v; break;
    }
}

TEST_F(DemoFaces, TurnedPicturesGiveTheUprightResultTurned) {
    // Luma only: the pictures are turned before the conversion to YUV, so chroma
    // subsampling differs between the turns. The quarter turn of the geometry maps a point
    // x to W - x (not W - 1 - x) along each turned axis, and the turned regions are aligned
    // to even positions again, so the warp lands up to a pixel or two apart per axis: the
    // comparison allows a small mean difference (measured: 0.7 for code 2, 1.5 for 3, 2.0
    // for 4, out of 255) and a few strong ones along high-contrast edges.
    for (uint32_t format : {0x801u, 0x501u, 0x603u}) {
        const TestPicture uprightBefore = inFormat(astronaut_, format, 0, 0);
        TestPicture upright(uprightBefore);
        Reshaper base(100, 100);
        ASSERT_EQ(base.run(upright, kAstronaut.box, 1, kAstronaut.keys), FRS_OK);
        const FaceRect region = base.region();
        for (int32_t orientation = 2; orientation <= 4; ++orientation) {
            SCOPED_TRACE(std::to_string(format) + " orientation " + std::to_string(orientation));
            const porcelane::RgbImage rgb = turnRgb(astronaut_, orientation);
            TestPicture turned = inFormat(rgb, format, 0, 0);
            std::vector<int32_t> keys(8);
            for (int k = 0; k < 4; ++k) {
                turnedPosition(orientation, rgb.width, rgb.height, kAstronaut.keys[2 * k],
                               kAstronaut.keys[2 * k + 1], &keys[2 * k], &keys[2 * k + 1]);
            }
            Reshaper r(100, 100);
            ASSERT_EQ(r.run(turned, FaceRect{0, 0, rgb.width, rgb.height}, orientation, keys), FRS_OK);
            int64_t sum = 0, strong = 0, changed = 0, n = 0;
            for (int32_t v = region.top; v < region.bottom; ++v) {
                for (int32_t u = region.left; u < region.right; ++u) {
                    int32_t x, y;
                    turnedPosition(orientation, rgb.width, rgb.height, u, v, &x, &y);
                    const int32_t d = std::abs(turned.luma(x, y) - upright.luma(u, v));
                    sum += d;
                    strong += d > 24 ? 1 : 0;
                    changed += upright.luma(u, v) != uprightBefore.luma(u, v) ? 1 : 0;
                    ++n;
                }
            }
            const double mean = static_cast<double>(sum) / n;
            EXPECT_LT(mean, 2.5);
            EXPECT_LT(strong * 1000, 15 * n);  // under 1.5% of the region's pixels
            EXPECT_GT(changed * 2, n);   // and the reshaping itself changed most of them
        }
    }
}

}  // namespace
