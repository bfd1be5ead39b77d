// Softening quality on a generated face-like picture, in every format and both models.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "soften/soften.h"
#include "tests/soften/soften_fixture.h"

using namespace soften_test;

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 168;
constexpr FaceRect kFace = {24, 18, 152, 150};
constexpr double kNoise = 6.0;

int32_t soften(Picture& pic, const std::vector<FaceRect>& rects, const std::vector<int32_t>& angles, int32_t level,
               int32_t model) {
    SoftenHandle h = nullptr;
    if (VGM_Init(nullptr, 0, &h) != VGM_OK) return -100;
    SoftenImage img = pic.record();
    SoftenFaces faces = {rects.data(), angles.data(), 0, static_cast<int32_t>(rects.size())};
    int32_t status = VGM_ResetFacesInImage(h, &img, &faces);
    if (status == VGM_OK) status = VGM_SetSoftenLevel(h, level);
    if (status == VGM_OK) status = VGM_SetSoftenModel(h, model);
    if (status == VGM_OK) status = VGM_SkinSoften(h, &img, &img, 0, 0);
    VGM_UnInit(h);
    return status;
}

Box inset(const Box& b, int k) { return Box{b.left + k, b.top + k, b.right - k, b.bottom - k}; }

// Mean over the ring between the box grown by 2 and grown by 5.
double ringMean(const std::vector<uint8_t>& luma, int width, const Box& b) {
    double sum = 0.0;
    int n = 0;
    for (int y = b.top - 5; y < b.bottom + 5; ++y) {
        for (int x = b.left - 5; x < b.right + 5; ++x) {
            if (x >= b.left - 2 && x < b.right + 2 && y >= b.top - 2 && y < b.bottom + 2) continue;
            sum += luma[static_cast<size_t>(y) * width + x];
            ++n;
        }
    }
    return sum / n;
}

double contrast(const std::vector<uint8_t>& luma, int width, const Box& b) {
    return ringMean(luma, width, b) - meanOf(luma, width, inset(b, 1));
}

// True when every byte that may not change is the same in both pictures: bytes may
// change only for the luma of pixels inside one of the rectangles and for chroma samples
// whose pixels all lie inside one (chroma, padding and everything outside stay).
bool onlyFacesDiffer(const Picture& before, const Picture& after, const std::vector<FaceRect>& rects,
                     std::string* where) {
    std::vector<uint8_t> allowed[3];
    for (int i = 0; i < before.planeCount; ++i) allowed[i].assign(before.planes[i].size(), 0);
    for (const FaceRect& r : rects) {
        const int left = std::max(r.left, 0), top = std::max(r.top, 0);
        const int right = std::min(r.right, before.width), bottom = std::min(r.bottom, before.height);
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                allowed[0][before.lumaOffset(x, y)] = 1;
                int bx0, by0, bx1, by1;
                before.chromaBlock(x, y, &bx0, &by0, &bx1, &by1);
                if (bx0 >= left && by0 >= top && bx1 <= right && by1 <= bottom) {
                    allowed[before.uPlane()][before.uOffset(x, y)] = 1;
                    allowed[before.vPlane()][before.vOffset(x, y)] = 1;
                }
            }
        }
    }
    for (int i = 0; i < before.planeCount; ++i) {
        for (size_t k = 0; k < before.planes[i].size(); ++k) {
            if (before.planes[i][k] != after.planes[i][k] && !allowed[i][k]) {
                *where = "plane " + std::to_string(i) + " byte " + std::to_string(k);
                return false;
            }
        }
    }
    return true;
}

// Largest change of U or V over the pixels of a box.
int chromaChange(const Picture& a, const Picture& b, const Box& box) {
    int worst = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            worst = std::max(worst, std::abs(a.u(x, y) - b.u(x, y)));
            worst = std::max(worst, std::abs(a.v(x, y) - b.v(x, y)));
        }
    }
    return worst;
}

struct FormatModel {
    int32_t format;
    int32_t model;
};

std::vector<FormatModel> allCombinations() {
    std::vector<FormatModel> v;
    for (int32_t f : kAllFormats) {
        v.push_back({f, VGM_MODEL_STILL});
        v.push_back({f, VGM_MODEL_PREVIEW});
    }
    return v;
}

class SoftenQuality : public ::testing::TestWithParam<FormatModel> {};

// At level 100: skin noise at least halved with its brightness kept, feature contrast
// kept to 80 %, the non-skin patch as it was, and no byte outside the face's luma changed.
void checkQuality(int32_t format, int32_t model, int width, int height, const FaceRect& face,
                  const SkinTone& tone = kLightSkin) {
    SCOPED_TRACE("format " + std::to_string(format) + " model " + std::to_string(model) + " face width " +
                 std::to_string(face.right - face.left) + " skin luma " + std::to_string(tone.y));
    const Scene scene = makeScene(width, height, face, kNoise, 12345u, tone);
    const Picture before = convert(scene.picture, format);
    Picture after = before;
    ASSERT_EQ(VGM_OK, soften(after, {face}, {0}, 100, model));

    const std::vector<uint8_t> l0 = lumaOf(before), l1 = lumaOf(after);
    const double noise0 = sigmaOf(l0, width, scene.skinProbe);
    const double noise1 = sigmaOf(l1, width, scene.skinProbe);
    EXPECT_GT(noise0, 0.8 * kNoise);
    EXPECT_LE(noise1, 0.5 * noise0) << "skin noise " << noise0 << " -> " << noise1;
    EXPECT_NEAR(meanOf(l0, width, scene.skinProbe), meanOf(l1, width, scene.skinProbe), 2.0);

    const Box features[] = {scene.eyes[0], scene.eyes[1], scene.mouth};
    for (const Box& f : features) {
        const double c0 = contrast(l0, width, f), c1 = contrast(l1, width, f);
        EXPECT_GT(c0, 0.3 * tone.y);
        EXPECT_GE(c1, 0.8 * c0) << "feature at " << f.left << "," << f.top << ": " << c0 << " -> " << c1;
    }

    // The preview model's coarse grid (4 px cells on large faces) lets the patch's edge
    // blur by up to a cell and a half: its interior is what must stay.
    const Box patch = inset(scene.nonSkinPatch, std::max(2, (face.right - face.left) / 60));
    double maxDiff = 0.0, sumDiff = 0.0;
    int n = 0;
    for (int y = patch.top; y < patch.bottom; ++y) {
        for (int x = patch.left; x < patch.right; ++x) {
            const double d = std::abs(l0[y * width + x] - l1[y * width + x]);
            maxDiff = std::max(maxDiff, d);
            sumDiff += d;
            ++n;
        }
    }
    EXPECT_LE(maxDiff, 2.0);
    EXPECT_LE(sumDiff / n, 0.25);
    // Colours that are not skin keep their chroma: the patch and the lips.
    EXPECT_LE(chromaChange(before, after, patch), 1);
    EXPECT_LE(chromaChange(before, after, inset(scene.mouth, 2)), 3);

    std::string where;
    EXPECT_TRUE(onlyFacesDiffer(before, after, {face}, &where)) << where;
}

TEST_P(SoftenQuality, SmoothsSkinKeepsFeaturesAndLeavesTheRestAlone) {
    checkQuality(GetParam().format, GetParam().model, kWidth, kHeight, kFace);
}

double chromaSigma(const Picture& p, const Box& box, bool vComponent) {
    double sum = 0.0, sq = 0.0;
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const double c = vComponent ? p.v(x, y) : p.u(x, y);
            sum += c;
            sq += c * c;
            ++n;
        }
    }
    const double m = sum / n;
    return std::sqrt(std::max(0.0, sq / n - m * m));
}

// Still model: small redness blotches on the skin are evened; the lips' colour stays.
TEST(SoftenChroma, EvensBlotchesOnTheSkinOnly) {
    Scene scene = makeScene(kWidth, kHeight, kFace, kNoise, 2024u);
    Yuv444& pic = scene.picture;
    uint32_t state = 7u;
    // Blotches of 4 x 4 pixels, V off by up to +-4, only where the skin is.
    for (int y = kFace.top; y < kFace.bottom; y += 4) {
        for (int x = kFace.left; x < kFace.right; x += 4) {
            state = state * 1664525u + 1013904223u;
            const int dv = static_cast<int>((state >> 24) % 9) - 4;
            for (int yy = y; yy < std::min(y + 4, kFace.bottom); ++yy) {
                for (int xx = x; xx < std::min(x + 4, kFace.right); ++xx) {
                    if (pic.at(pic.v, xx, yy) == kLightSkin.v) pic.at(pic.v, xx, yy) = static_cast<uint8_t>(kLightSkin.v + dv);
                }
            }
        }
    }
    for (int32_t format : {VGM_FORMAT_I420, VGM_FORMAT_NV16, VGM_FORMAT_UYVY, VGM_FORMAT_YUYV_506}) {
        SCOPED_TRACE("format " + std::to_string(format));
        const Picture before = convert(pic, format);
        Picture after = before;
        ASSERT_EQ(VGM_OK, soften(after, {kFace}, {0}, 100, VGM_MODEL_STILL));
        const double s0 = chromaSigma(before, scene.skinProbe, true);
        const double s1 = chromaSigma(after, scene.skinProbe, true);
        EXPECT_GT(s0, 1.5);
        EXPECT_LE(s1, 0.7 * s0) << "V sigma " << s0 << " -> " << s1;
        EXPECT_LE(chromaChange(before, after, inset(scene.mouth, 2)), 3);
        EXPECT_EQ(0, chromaChange(before, after, inset(scene.nonSkinPatch, 2)));
        std::string where;
        EXPECT_TRUE(onlyFacesDiffer(before, after, {kFace}, &where)) << where;
    }
}

// Dark skin is skin too.
TEST(SoftenDarkSkin, SmoothsSkinKeepsFeaturesAndLeavesTheRestAlone) {
    for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
        checkQuality(VGM_FORMAT_NV21, model, kWidth, kHeight, kFace, kDarkSkin);
        checkQuality(VGM_FORMAT_YUYV, model, kWidth, kHeight, kFace, kDarkSkin);
    }
}

// Large faces take the preview model's coarser grid.
TEST(SoftenLargeFace, SmoothsSkinKeepsFeaturesAndLeavesTheRestAlone) {
    for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
        checkQuality(VGM_FORMAT_NV12, model, 420, 400, FaceRect{30, 20, 390, 384});
        checkQuality(VGM_FORMAT_UYVY, model, 420, 400, FaceRect{31, 21, 389, 383});
    }
}

TEST_P(SoftenQuality, LevelZeroChangesNothingAndSaysSo) {
    const Scene scene = makeScene(kWidth, kHeight, kFace, kNoise, 777u);
    const Picture before = convert(scene.picture, GetParam().format);
    Picture after = before;
    ASSERT_EQ(VGM_ERR_NOTHING, soften(after, {kFace}, {0}, 0, GetParam().model));
    for (int i = 0; i < before.planeCount; ++i) EXPECT_EQ(before.planes[i], after.planes[i]) << "plane " << i;
}

// Separate destination: receives the source softened exactly as in place; the source
// stays as it was.
TEST_P(SoftenQuality, SeparateDestinationMatchesInPlace) {
    const Scene scene = makeScene(kWidth, kHeight, kFace, kNoise, 99u);
    const Picture source = convert(scene.picture, GetParam().format);
    Picture inPlace = source;
    ASSERT_EQ(VGM_OK, soften(inPlace, {kFace}, {0}, 70, GetParam().model));

    Picture src = source;
    Picture dst = convert(makeScene(kWidth, kHeight, kFace, kNoise, 5u).picture, GetParam().format);
    SoftenHandle h = nullptr;
    ASSERT_EQ(VGM_OK, VGM_Init(nullptr, 0, &h));
    SoftenImage s = src.record(), d = dst.record();
    const FaceRect rect = kFace;
    const int32_t angle = 0;
    SoftenFaces faces = {&rect, &angle, 0, 1};
    ASSERT_EQ(VGM_OK, VGM_ResetFacesInImage(h, &s, &faces));
    ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(h, 70));
    ASSERT_EQ(VGM_OK, VGM_SetSoftenModel(h, GetParam().model));
    EXPECT_EQ(VGM_OK, VGM_SkinSoften(h, &s, &d, 0, 0));
    VGM_UnInit(h);
    for (int i = 0; i < source.planeCount; ++i) {
        EXPECT_EQ(source.planes[i], src.planes[i]) << "source plane " << i;
        // Row padding of the destination is not part of the picture: compare rows only.
        for (size_t k = 0; k < dst.planes[i].size(); ++k) {
            const size_t col = k % static_cast<size_t>(dst.pitch[i]);
            if (col >= static_cast<size_t>(dst.pitch[i] - 12)) continue;
            ASSERT_EQ(inPlace.planes[i][k], dst.planes[i][k]) << "plane " << i << " byte " << k;
        }
    }
}

std::string nameOf(const ::testing::TestParamInfo<FormatModel>& info) {
    return "format" + std::to_string(info.param.format) +
           (info.param.model == VGM_MODEL_STILL ? "_still" : "_preview");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, SoftenQuality, ::testing::ValuesIn(allCombinations()), nameOf);

// Formats that carry the same samples in other byte orders give the same result: every
// byte order is read and written where it lies.
TEST(SoftenFormats, SameSamplesSameResultInEveryLayout) {
    const Scene scene = makeScene(kWidth, kHeight, kFace, kNoise, 555u);
    const std::vector<std::vector<int32_t>> groups = {
        {VGM_FORMAT_YUYV, VGM_FORMAT_YUYV_506, VGM_FORMAT_UYVY, VGM_FORMAT_I422, VGM_FORMAT_NV16},
        {VGM_FORMAT_NV12, VGM_FORMAT_NV21, VGM_FORMAT_I420},
    };
    for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
        for (const std::vector<int32_t>& group : groups) {
            Picture first = convert(scene.picture, group[0]);
            ASSERT_EQ(VGM_OK, soften(first, {kFace}, {90}, 80, model));
            for (size_t k = 1; k < group.size(); ++k) {
                Picture other = convert(scene.picture, group[k]);
                ASSERT_EQ(VGM_OK, soften(other, {kFace}, {90}, 80, model));
                EXPECT_TRUE(lumaOf(first) == lumaOf(other)) << "format " << group[k] << " model " << model;
                int chromaDiffs = 0;
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        chromaDiffs += first.u(x, y) != other.u(x, y) || first.v(x, y) != other.v(x, y);
                    }
                }
                EXPECT_EQ(0, chromaDiffs) << "format " << group[k] << " model " << model;
            }
        }
    }
}

// Sum of absolute luma changes over a box.
double changeIn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, const Box& box) {
    double s = 0.0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) s += std::abs(a[y * width + x] - b[y * width + x]);
    }
    return s;
}

// The face mask is longer along the face's up axis: on a square all-skin face, the band
// near the top and bottom edges is softened more than the band near the sides when the
// face is upright, and the other way round when it lies on its side.
TEST(SoftenMask, FollowsTheFaceAngle) {
    const int size = 160;
    const FaceRect face = {16, 16, 144, 144};
    const Scene scene = makeScene(size, size, face, kNoise, 4242u);
    Yuv444 plain = scene.picture;
    // Only textured skin inside the face.
    for (int y = face.top; y < face.bottom; ++y) {
        for (int x = face.left; x < face.right; ++x) {
            plain.at(plain.y, x, y) = static_cast<uint8_t>(150 + (((x * 7 + y * 13) * 2654435761u) >> 29) * 3 - 10);
            plain.at(plain.u, x, y) = 110;
            plain.at(plain.v, x, y) = 155;
        }
    }
    // Bands at 84 % of the half axis from the centre, 10 px thick.
    const Box topBand = {72, 20, 88, 30}, bottomBand = {72, 130, 88, 140};
    const Box leftBand = {20, 72, 30, 88}, rightBand = {130, 72, 140, 88};
    struct Case {
        int32_t angle;
        bool upright;
    };
    const Case cases[] = {{0, true}, {180, true}, {90, false}, {270, false}};
    for (const Case& c : cases) {
        for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
            const Picture before = convert(plain, VGM_FORMAT_NV12);
            Picture after = before;
            ASSERT_EQ(VGM_OK, soften(after, {face}, {c.angle}, 100, model));
            const std::vector<uint8_t> l0 = lumaOf(before), l1 = lumaOf(after);
            const double vertical = changeIn(l0, l1, size, topBand) + changeIn(l0, l1, size, bottomBand);
            const double horizontal = changeIn(l0, l1, size, leftBand) + changeIn(l0, l1, size, rightBand);
            if (c.upright) {
                EXPECT_GT(vertical, 1.5 * horizontal) << "angle " << c.angle << " model " << model;
            } else {
                EXPECT_GT(horizontal, 1.5 * vertical) << "angle " << c.angle << " model " << model;
            }
        }
    }
}

// Faces reaching past the picture are clipped and two faces are both softened. A face
// that cannot be softened (outside the picture, empty, inverted, under 4 x 4 pixels inside
// it) refuses the whole call untouched: success means every face given was softened.
TEST(SoftenFaces, ClipsAndSoftensEveryFaceOrRefusesTheCall) {
    const Scene scene = makeScene(kWidth, kHeight, kFace, kNoise, 31u);
    struct Case {
        const char* name;
        std::vector<FaceRect> rects;
        int32_t status;
    };
    const Case cases[] = {
        {"past the top left", {{-40, -30, 100, 110}}, VGM_OK},
        {"past the bottom right", {{80, 70, 240, 260}}, VGM_OK},
        {"wholly left", {{-200, 10, -10, 150}}, VGM_ERR_NOTHING},
        {"wholly below", {{10, kHeight, 150, kHeight + 120}}, VGM_ERR_NOTHING},
        {"empty", {{60, 60, 60, 120}}, VGM_ERR_NOTHING},
        {"inverted", {{120, 60, 40, 120}}, VGM_ERR_NOTHING},
        {"3 pixels wide", {{60, 60, 63, 120}}, VGM_ERR_NOTHING},
        {"3 pixels inside the picture", {{-40, 60, 3, 120}}, VGM_ERR_NOTHING},
        {"4 x 4 pixels", {{60, 60, 64, 64}}, VGM_OK},
        {"two faces", {{24, 18, 88, 90}, {88, 80, 152, 150}}, VGM_OK},
        {"a face and a tiny one", {{24, 18, 88, 90}, {100, 100, 102, 102}}, VGM_ERR_NOTHING},
        {"whole int32 range", {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}, VGM_OK},
    };
    for (const Case& c : cases) {
        for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
            const Picture before = convert(scene.picture, VGM_FORMAT_I420);
            Picture after = before;
            std::vector<int32_t> angles(c.rects.size(), 0);
            ASSERT_EQ(c.status, soften(after, c.rects, angles, 100, model)) << c.name;
            // The 4 x 4 face is softened but too small for a measurable change.
            const bool measurable = std::string(c.name) != "4 x 4 pixels";
            std::string where;
            EXPECT_TRUE(onlyFacesDiffer(before, after, c.rects, &where)) << c.name << ": " << where;
            const std::vector<uint8_t> l0 = lumaOf(before), l1 = lumaOf(after);
            for (const FaceRect& r : c.rects) {
                const Box inside = {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, kWidth),
                                    std::min(r.bottom, kHeight)};
                if (inside.right <= inside.left || inside.bottom <= inside.top) continue;
                const double changed = changeIn(l0, l1, kWidth, inside);
                if (c.status == VGM_OK) {
                    if (measurable) {
                        EXPECT_GT(changed, 100.0) << c.name;
                    }
                } else {
                    EXPECT_EQ(0.0, changed) << c.name;
                }
            }
        }
    }
}

}  // namespace
