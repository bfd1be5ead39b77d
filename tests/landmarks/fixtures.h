// Small model streams in the locator's two stored formats, written in code for tests, and
// synthetic pictures. The streams exercise the loaders and the scans; they are not trained.
#pragma once

#include <cstdint>
#include <vector>

#include "landmarks/internal.h"
#include "models/models.h"

namespace loc_test {

// Little-endian stream writer.
struct Bytes {
    std::vector<uint8_t> v;
    void u8(uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
    void u32(uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
    void i32(int32_t x) { u32(static_cast<uint32_t>(x)); }
    void i64(int64_t x) {
        u32(static_cast<uint32_t>(static_cast<uint64_t>(x)));
        u32(static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32));
    }
};

// Upright rectangle cascade: per stage the 11 kind counts and the threshold; every classifier
// gets valid rectangles of its kind, the given bin scores (all equal) and bias and gain.
struct UprightStageSpec {
    int32_t counts[11];
    int32_t threshold;
};
std::vector<uint8_t> uprightModel(const std::vector<UprightStageSpec>& stages, int32_t binScore = 0,
                                  int32_t bias = -3740052, int32_t gain = 3456);
// The stage structure of the locator's eye model (8 stages, 285 classifiers, 59,740 bytes).
std::vector<uint8_t> eyeShapedModel();
// One stage that every window with some contrast passes.
std::vector<uint8_t> passingUprightModel();

// Haar cascade: per stage its stump count and how many of them have three rectangles; leaves,
// thresholds and the declared size given. declared 0 means the exact size.
struct HaarStageSpec {
    int32_t stumps;
    int32_t threeRect;
    double threshold;
};
std::vector<uint8_t> haarModel(const std::vector<HaarStageSpec>& stages, int32_t winW, int32_t winH,
                               double leaf0 = 0.8, double leaf1 = -0.77, double stumpThreshold = -0.023,
                               uint32_t declared = 0);
std::vector<uint8_t> noseShapedModel();   // 8,819 bytes, 36,208 declared
std::vector<uint8_t> mouthShapedModel();  // 10,597 bytes, 44,104 declared
std::vector<uint8_t> faceShapedModel();   // 19,824 bytes, 82,096 declared
// Three stages that every window with some contrast passes (window w x h).
std::vector<uint8_t> passingHaarModel(int32_t winW, int32_t winH);

inline ModelTable table(const std::vector<uint8_t>& v) { return {v.data(), static_cast<uint32_t>(v.size())}; }

// Eye, nose and mouth cascades of the locator's model shapes (untrained, so the searches
// fall back to their geometric rules) and their tables.
struct ShapedModels {
    std::vector<uint8_t> eye = eyeShapedModel();
    std::vector<uint8_t> nose = noseShapedModel();
    std::vector<uint8_t> mouth = mouthShapedModel();
    ModelTable eyeT = table(eye), noseT = table(nose), mouthT = table(mouth);
    loc::LocatorModels models() const { return {&eyeT, &noseT, &mouthT}; }
};

// A grey picture with a face drawn on skin tone: two dark eyes, a nose shadow and a dark
// mouth band inside the box (left, top, size). Returned row-major, pitch = width.
std::vector<uint8_t> drawnFace(int32_t width, int32_t height, int32_t left, int32_t top, int32_t size);
// Deterministic noise.
std::vector<uint8_t> noise(int32_t width, int32_t height, uint32_t seed);

}  // namespace loc_test
