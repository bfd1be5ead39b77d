// Generated pictures for the softening tests: a face-like YUV 4:4:4 picture and its copy
// in any soften format, with padded rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "soften/soften.h"

namespace soften_test {

// Full-resolution planes.
struct Yuv444 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, u, v;
    uint8_t& at(std::vector<uint8_t>& p, int x, int yy) { return p[static_cast<size_t>(yy) * width + x]; }
};

struct Box {
    int left, top, right, bottom;  // right and bottom exclusive
};

// The face-like scene: skin-toned face rectangle with luma noise of a known sigma, two
// dark eyes and a dark mouth (sharp features), a blue non-skin patch inside the face, and
// a textured non-skin background.
struct Scene {
    Yuv444 picture;
    FaceRect face;
    Box skinProbe;       // flat noisy skin, away from features
    Box eyes[2];         // dark features
    Box mouth;
    Box nonSkinPatch;
    int skinLuma;
    double noiseSigma;
};

struct SkinTone {
    int y, u, v;
};
constexpr SkinTone kLightSkin = {150, 110, 155};
constexpr SkinTone kDarkSkin = {52, 119, 141};

// Features are darker than the skin by a fixed ratio: eyes 0.27, mouth 0.47 of its luma.
Scene makeScene(int width, int height, const FaceRect& face, double noiseSigma, uint32_t seed,
                const SkinTone& tone = kLightSkin);

// A picture in one soften format, rows padded; holds its own bytes.
struct Picture {
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> planes[3];
    int32_t pitch[3] = {0, 0, 0};
    int32_t planeCount = 0;

    SoftenImage record();  // points into this picture's bytes
    // Luma of pixel (x, y) and chroma of the pixel's sample.
    int luma(int x, int y) const;
    // Byte offset of pixel (x, y)'s luma in plane 0.
    size_t lumaOffset(int x, int y) const;
    // Plane and byte offset of the U and V samples of pixel (x, y).
    int uPlane() const;
    int vPlane() const;
    size_t uOffset(int x, int y) const;
    size_t vOffset(int x, int y) const;
    // The pixels [x0, x1) x [y0, y1) sharing pixel (x, y)'s chroma sample.
    void chromaBlock(int x, int y, int* x0, int* y0, int* x1, int* y1) const;
    int u(int x, int y) const { return planes[uPlane()][uOffset(x, y)]; }
    int v(int x, int y) const { return planes[vPlane()][vOffset(x, y)]; }
};

const int32_t kAllFormats[] = {VGM_FORMAT_YUYV_506, VGM_FORMAT_YUYV, VGM_FORMAT_NV12, VGM_FORMAT_NV21,
                               VGM_FORMAT_I420,     VGM_FORMAT_I422, VGM_FORMAT_UYVY, VGM_FORMAT_NV16};

// Converts a 4:4:4 picture (chroma averaged over each sample's pixels); padding bytes get
// a fill pattern so that stray writes show.
Picture convert(const Yuv444& src, int32_t format);

// Luma plane of a picture as width x height bytes.
std::vector<uint8_t> lumaOf(const Picture& p);

// Statistics over a box of a width x height luma plane.
double meanOf(const std::vector<uint8_t>& luma, int width, const Box& box);
double sigmaOf(const std::vector<uint8_t>& luma, int width, const Box& box);

}  // namespace soften_test
