// Where to soften inside a face: a soft elliptical mask oriented by the face's angle,
// times a skin likelihood from chroma (near the face's own skin colour) and luma.
#include "soften/soften_weights.h"

#include <math.h>

namespace vgm {

namespace {

constexpr int32_t kRadiusBits = 12;  // squared normalised radius in Q12
constexpr int32_t kRadiusOne = 1 << kRadiusBits;
constexpr int32_t kMaskLutSize = 256;
constexpr int32_t kChromaLutSize = 1024;  // squared chroma distance, clamped

// Skin colour prior: chroma box used only to find the face's own skin colour.
constexpr int32_t kPriorUMin = 70, kPriorUMax = 135;
constexpr int32_t kPriorVMin = 128, kPriorVMax = 185;
constexpr int32_t kPriorYMin = 25, kPriorYMax = 245;
// Skin colour used when the face shows too few skin-like pixels.
constexpr int32_t kDefaultU = 110, kDefaultV = 152;

// Smooth step from 1 (at or below lo) to 0 (at or above hi), Q8.
int32_t fallQ8(float x, float lo, float hi) {
    if (x <= lo) return 256;
    if (x >= hi) return 0;
    const float t = (x - lo) / (hi - lo);
    return static_cast<int32_t>(256.0f * (1.0f - t * t * (3.0f - 2.0f * t)) + 0.5f);
}

// Full-resolution pixel whose chroma stands for working-grid cell i: the cell's centre,
// kept inside the face area.
int32_t sampleOf(int32_t origin, int32_t i, int32_t scale, int32_t end) {
    const int32_t x = origin + scale * i + scale / 2;
    return x < end ? x : end - 1;
}

}  // namespace

void buildWeights(const Layout& pic, const FaceJob& job, const WeightGrid& grid, int32_t* maskCol, uint16_t* alpha) {
    // Ellipse inscribed in the face rectangle, narrower across the face than along it.
    constexpr float kAcross = 0.88f;
    const float cx = job.centreX;
    const float cy = job.centreY;
    float ax = 0.5f * static_cast<float>(job.faceWidth);
    float ay = 0.5f * static_cast<float>(job.faceHeight);
    const bool sideways = job.angle == 90 || job.angle == 270;
    if (sideways) {
        ay *= kAcross;
    } else {
        ax *= kAcross;
    }
    const float half = 0.5f * static_cast<float>(grid.scale - 1);
    for (int32_t i = 0; i < grid.cols; ++i) {
        const float dx = (static_cast<float>(job.x0 + grid.scale * i) + half - cx) / ax;
        const float d2 = dx * dx * static_cast<float>(kRadiusOne);
        maskCol[i] = d2 > static_cast<float>(kRadiusOne) ? kRadiusOne : static_cast<int32_t>(d2);
    }
    // Mask profile over the squared normalised radius: flat inside 0.6, gone at 1.
    // The level's gain is folded into the table.
    uint16_t maskLut[kMaskLutSize + 1];
    for (int32_t k = 0; k <= kMaskLutSize; ++k) {
        const float rho = sqrtf(static_cast<float>(k) / kMaskLutSize);
        maskLut[k] = static_cast<uint16_t>((fallQ8(rho, 0.6f, 1.0f) * grid.gainQ8) >> 8);
    }
    constexpr int32_t kMaskShift = kRadiusBits - 8;  // Q12 radius^2 to a 256-entry index

    // The face's own skin colour: mean chroma of skin-like pixels in the inner ellipse,
    // then again over the pixels near that first mean.
    // A sparse grid of about 100 x 100 samples is plenty for a mean.
    int32_t meanU = kDefaultU, meanV = kDefaultV;
    const int32_t stepX = grid.cols / 100 + 1, stepY = grid.rows / 100 + 1;
    for (int32_t pass = 0; pass < 2; ++pass) {
        int64_t sumU = 0, sumV = 0;
        int32_t n = 0, seen = 0;
        for (int32_t j = 0; j < grid.rows; j += stepY) {
            const int32_t y = sampleOf(job.y0, j, grid.scale, job.y1);
            const float dy = (static_cast<float>(job.y0 + grid.scale * j) + half - cy) / ay;
            const int32_t rowTerm = static_cast<int32_t>(dy * dy * kRadiusOne);
            if (rowTerm >= kRadiusOne / 2) continue;
            const uint8_t* lumaRow = grid.luma + j * grid.lumaStride;
            for (int32_t i = 0; i < grid.cols; i += stepX) {
                if (rowTerm + maskCol[i] >= kRadiusOne / 2) continue;
                ++seen;
                const int32_t x = sampleOf(job.x0, i, grid.scale, job.x1);
                const int32_t u = pic.uAt(x, y), v = pic.vAt(x, y), yy = lumaRow[i];
                if (yy < kPriorYMin || yy > kPriorYMax) continue;
                if (pass == 0) {
                    if (u < kPriorUMin || u > kPriorUMax || v < kPriorVMin || v > kPriorVMax) continue;
                } else {
                    const int32_t du = u - meanU, dv = v - meanV;
                    if (du * du + dv * dv > 18 * 18) continue;
                }
                sumU += u;
                sumV += v;
                ++n;
            }
        }
        // Too few skin-like pixels: keep what we have (the prior's default at first).
        if (n < 16 || n * 10 < seen) break;
        meanU = static_cast<int32_t>((sumU + n / 2) / n);
        meanV = static_cast<int32_t>((sumV + n / 2) / n);
    }

    // Skin likelihood from the chroma distance to the face's skin colour, and from luma
    // (dark pixels are pupils, nostrils, brows and hair).
    uint16_t chromaLut[kChromaLutSize];
    for (int32_t k = 0; k < kChromaLutSize; ++k) {
        chromaLut[k] = static_cast<uint16_t>(fallQ8(sqrtf(static_cast<float>(k)), 9.0f, 20.0f));
    }
    uint16_t lumaLut[256];
    for (int32_t k = 0; k < 256; ++k) {
        lumaLut[k] = static_cast<uint16_t>(256 - fallQ8(static_cast<float>(k), 14.0f, 34.0f));
    }

    for (int32_t j = 0; j < grid.rows; ++j) {
        const int32_t y = sampleOf(job.y0, j, grid.scale, job.y1);
        const float dy = (static_cast<float>(job.y0 + grid.scale * j) + half - cy) / ay;
        const float rowF = dy * dy * static_cast<float>(kRadiusOne);
        const int32_t rowTerm = rowF > static_cast<float>(kRadiusOne) ? kRadiusOne : static_cast<int32_t>(rowF);
        uint16_t* out = alpha + static_cast<size_t>(j) * grid.cols;
        if (rowTerm >= kRadiusOne) {
            for (int32_t i = 0; i < grid.cols; ++i) out[i] = 0;
            continue;
        }
        const uint8_t* uRow = pic.u + pic.chromaRowOf(y) * pic.uPitch;
        const uint8_t* vRow = pic.v + pic.chromaRowOf(y) * pic.vPitch;
        const uint8_t* lumaRow = grid.luma + j * grid.lumaStride;
        const int32_t step = pic.chromaStep, scale = grid.scale, x0 = job.x0 + grid.scale / 2, mu = meanU, mv = meanV;
        const int32_t lastX = job.x1 - 1;
        for (int32_t i = 0; i < grid.cols; ++i) {
            const int32_t rho2 = rowTerm + maskCol[i];
            if (rho2 >= kRadiusOne) {
                out[i] = 0;
                continue;
            }
            const int32_t x = x0 + scale * i;
            const int32_t c = pic.chromaColOf(x < lastX ? x : lastX) * step;
            const int32_t du = uRow[c] - mu, dv = vRow[c] - mv;
            int32_t d2 = du * du + dv * dv;
            if (d2 >= kChromaLutSize) d2 = kChromaLutSize - 1;
            const int32_t skin = (chromaLut[d2] * lumaLut[lumaRow[i]]) >> 8;
            out[i] = static_cast<uint16_t>((maskLut[rho2 >> kMaskShift] * skin) >> 8);
        }
    }
}

}  // namespace vgm
