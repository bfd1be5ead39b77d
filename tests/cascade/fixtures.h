// Test fixtures for the cascade engine: images, integrals and plane sets built in
// exactly-sized buffers, random valid cascades written with the model writer.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "cascade/cascade.h"
#include "cascade/model_io.h"

namespace fx {

struct Image {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;  // w x h, pitch w
    uint8_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * w + x]; }
    uint8_t& at(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * w + x]; }
};

Image randomImage(int32_t w, int32_t h, std::mt19937& rng, int lo = 0, int hi = 255);
Image constantImage(int32_t w, int32_t h, uint8_t v);
// The window turned as orientation o shows an upright pattern (1 upright, 2 top at
// the left edge, 3 top at the right edge, 4 upside down); square images only.
Image turned(const Image& up, int32_t o);
Image flippedLeftRight(const Image& img);

ImageHeader header(int32_t w, int32_t h, uint32_t depth, int32_t pitch, void* data);

// 32-bit sum and squared sum of (h + 1) x (w + 1) entries, rows contiguous.
struct Integral32 {
    std::vector<int32_t> sum;
    std::vector<int32_t> sq;
    ImageHeader sumHdr{}, sqHdr{};
    explicit Integral32(const Image& img);
    Integral32(const Integral32&) = delete;
};

// 16-bit sum (entries mod 2^16) and 32-bit squared sum with rows of `cols` entries.
struct Integral16 {
    std::vector<uint16_t> sum;
    std::vector<uint32_t> sq;
    std::vector<int64_t> sq64;  // filled when wide is set
    ImageHeader sumHdr{}, sqHdr{};
    Integral16(const Image& img, int32_t cols, bool wide = false);
    Integral16(const Integral16&) = delete;
};

// Luma and its 2x2, 4x4 and 8x8 box means in one buffer of 4 x h x pitch bytes.
struct Planes {
    std::vector<uint8_t> buf;
    ImageHeader hdr[4]{};
    BoxPlaneSet set{};
    Planes(const Image& img, int32_t pitch);
    Planes(const Planes&) = delete;
};

// Random valid cascades. Every stage holds `perStage` features of the given kinds
// (cycled), random weights and score tables, thresholds far below any score.
cas::PointModelDesc randomPointModel(std::mt19937& rng, int32_t stages, int32_t perStage);
cas::RectModelDesc randomRectModel(std::mt19937& rng, int32_t stages, const std::vector<int32_t>& kinds,
                                   int32_t perKind);
cas::RectFeatureDesc randomRectFeature(std::mt19937& rng, int32_t kind, int32_t window = 20);

// Exact variance factor of a window from its exact sums.
int32_t factorOf(int64_t n, int64_t sum, int64_t squares);

}  // namespace fx
