/*
 * Builds cascade model streams in two binary layouts, plus grey test pictures, with the same bytes
 * for the same arguments. uprightModel and haarModel write stage specs through Bytes field by
 * field, so the order of the writes is the layout itself. The shaped and passing models only hand
 * stage tables to these two builders. drawnFace and noise step the same linear congruential
 * generator from a seed local to each call, so no state carries over between calls.
 */
#include "tests/landmarks/fixtures.h"

#include <cmath>

namespace loc_test {
namespace {

// Valid RectWords per kind inside a 20 x 20 window: {x, y, w, h} x 3.
const uint8_t kRects[11][3][4] = {
    {{2, 2, 8, 4}, {2, 2, 4, 4}, {0, 0, 0, 0}},   // EdgeX
    {{2, 2, 4, 8}, {2, 2, 4, 4}, {0, 0, 0, 0}},   // EdgeY
    {{2, 2, 9, 4}, {5, 2, 3, 4}, {0, 0, 0, 0}},   // LineX
    {{7, 8, 6, 3}, {7, 9, 6, 1}, {0, 0, 0, 0}},   // LineY
    {{2, 2, 8, 8}, {2, 2, 4, 4}, {6, 6, 4, 4}},   // Checker
    {{2, 2, 4, 4}, {8, 2, 4, 4}, {0, 0, 0, 0}},   // ShiftedPair
    {{2, 2, 6, 3}, {8, 5, 3, 6}, {0, 0, 0, 0}},   // TransposedPair
    {{2, 2, 9, 4}, {8, 2, 3, 4}, {0, 0, 0, 0}},   // EndThirdX
    {{2, 2, 4, 9}, {2, 8, 4, 3}, {0, 0, 0, 0}},   // EndThirdY
    {{2, 2, 8, 4}, {8, 2, 2, 4}, {0, 0, 0, 0}},   // EndQuarterX
    {{2, 2, 4, 8}, {2, 8, 4, 2}, {0, 0, 0, 0}},   // EndQuarterY
};

// Fixed point with 40 fraction bits: 0.5 becomes 549755813888.
int64_t q40(double v) { return static_cast<int64_t>(std::llround(v * 1099511627776.0)); }
// Fixed point with 31 fraction bits, so v must stay below 1.0 to fit; -0.023 becomes -49392124.
int32_t q31(double v) { return static_cast<int32_t>(std::lround(v * 2147483648.0)); }

}  // namespace

std::vector<uint8_t> uprightModel(const std::vector<UprightStageSpec>& stages, int32_t binScore, int32_t bias,
                                  int32_t gain) {
    Bytes b;
    b.i32(178596);
    b.i32(static_cast<int32_t>(stages.size()));
    // The window size must agree with kRects, whose rectangles are laid out for 20 x 20.
    b.i32(20);
    b.i32(20);
    for (const UprightStageSpec& s : stages) {
        // The stage total goes ahead of the per-kind counts; the first eye stage has 2 + 2 + 1 =
        // 5.
        int32_t n = 0;
        for (int32_t c : s.counts) n += c;
        b.i32(n);
        for (int32_t c : s.counts) b.i32(c);
        b.i32(s.threshold);
        for (int kind = 0; kind < 11; ++kind) {
            for (int32_t j = 0; j < s.counts[kind]; ++j) {
                // Only Checker (kind 4) stores a third rectangle; the zero rows of the other kinds
                // are never written. A classifier therefore takes 208 bytes, or 212 for Checker.
                const int words = kind == 4 ? 3 : 2;
                for (int w = 0; w < words; ++w)
                    for (int k = 0; k < 4; ++k) b.u8(kRects[kind][w][k]);
                for (int bin = 0; bin < 48; ++bin) b.i32(binScore);
                b.i32(bias);
                b.i32(gain);
            }
        }
    }
    return b.v;
}

std::vector<uint8_t> eyeShapedModel() {
    const std::vector<UprightStageSpec> stages = {
        {{0, 0, 0, 2, 0, 0, 2, 0, 1, 0, 0}, -66924253}, {{0, 1, 2, 2, 0, 3, 0, 1, 1, 0, 0}, -76225612},
        {{3, 3, 6, 4, 0, 3, 1, 0, 0, 0, 0}, -66988710}, {{2, 2, 11, 7, 0, 6, 1, 0, 1, 0, 0}, -49732462},
        {{3, 0, 16, 13, 2, 6, 0, 0, 0, 0, 0}, -46458231}, {{5, 5, 14, 11, 0, 13, 1, 0, 1, 0, 0}, -44736631},
        {{4, 6, 17, 13, 2, 15, 2, 0, 0, 1, 0}, -46284104}, {{5, 5, 23, 15, 3, 14, 2, 1, 0, 1, 1}, -45705898},
    };
    return uprightModel(stages);
}

std::vector<uint8_t> passingUprightModel() {
    // A single LineY classifier with all bin scores left at 0, against a threshold of -1000.
    return uprightModel({{{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, -1000}});
}

std::vector<uint8_t> haarModel(const std::vector<HaarStageSpec>& stages, int32_t winW, int32_t winH, double leaf0,
                               double leaf1, double stumpThreshold, uint32_t declared) {
    Bytes b;
    int32_t stumps = 0;
    // A negative stump count adds nothing to the total, yet is still written as given below, where
    // its stump loop does not run.
    for (const HaarStageSpec& s : stages) stumps += s.stumps > 0 ? s.stumps : 0;
    // The default is computed from the counts, not from the bytes written: 8 stages and 249 stumps
    // give 160 + 192 + 35856 = 36208, while that nose stream is 8819 bytes long.
    b.u32(declared != 0 ? declared : 160u + 24u * static_cast<uint32_t>(stages.size()) + 144u * stumps);
    b.u8(static_cast<uint32_t>(stages.size()));
    b.u8(winW);
    b.u8(winH);
    for (const HaarStageSpec& s : stages) {
        b.i32(s.stumps);
        b.i64(q40(s.threshold));
        for (int32_t k = 0; k < s.stumps; ++k) {
            b.i64(q40(leaf0));
            b.i64(q40(leaf1));
            b.u8(0);
            b.u8(255);
            b.i32(q31(stumpThreshold));
            b.u8(0);
            // The three-rectangle stumps come first in a stage: with {32, 13}, stumps 0 to 12 have
            // three and 13 to 31 have two.
            const bool three = k < s.threeRect;
            b.u8(three ? 3 : 2);
            // Rectangles scaled to the window: a band and its lower half (plus a third).
            const uint32_t x = winW / 6, w = winW - 2 * (winW / 6), y = winH / 3, h = winH / 3 > 1 ? winH / 3 : 2;
            // For an 18 x 13 window the band is x 3, y 4, 12 x 4, its lower half starts at y 6
            // with height 2, and the third is x 7, y 0, 4 x 3. The minimum band height of 2 keeps
            // the half from being empty.
            b.u8(255); b.u8(x); b.u8(y); b.u8(w); b.u8(h);
            b.u8(2); b.u8(x); b.u8(y + h / 2); b.u8(w); b.u8(h - h / 2);
            if (three) {
                b.u8(3); b.u8(x + w / 3); b.u8(0); b.u8(w / 3); b.u8(winH / 4 > 0 ? winH / 4 : 1);
            }
        }
    }
    return b.v;
}

std::vector<uint8_t> noseShapedModel() {
    return haarModel({{7, 7, -1.248487}, {10, 10, -1.113244}, {16, 16, -1.031426}, {22, 17, -1.152488},
                      {28, 0, -1.007336}, {38, 0, -1.023257}, {54, 0, -1.019700}, {74, 0, -1.052385}},
                     18, 13);
}

std::vector<uint8_t> mouthShapedModel() {
    return haarModel({{6, 6, -0.955228}, {15, 15, -1.281653}, {32, 13, -1.298549}, {51, 0, -1.255066},
                      {68, 0, -1.975227}, {54, 0, -1.058812}, {78, 0, -1.028514}},
                     18, 13);
}

std::vector<uint8_t> faceShapedModel() {
    return haarModel({{3, 3, 0.822689}, {16, 16, 6.956609}, {21, 21, 9.498543}, {39, 39, 18.412970},
                      {33, 0, 15.324140}, {44, 0, 21.010639}, {50, 0, 23.918791}, {51, 0, 24.527880},
                      {56, 0, 27.153351}, {71, 0, 34.554111}, {80, 0, 39.107288}, {103, 0, 50.610481}},
                     20, 20);
}

std::vector<uint8_t> passingHaarModel(int32_t winW, int32_t winH) {
    // Both leaves are 0, so a stage sums to 0 whichever way its stump goes, well above -100.
    return haarModel({{1, 0, -100.0}, {1, 0, -100.0}, {1, 0, -100.0}}, winW, winH, 0.0, 0.0);
}

std::vector<uint8_t> drawnFace(int32_t width, int32_t height, int32_t left, int32_t top, int32_t size) {
    std::vector<uint8_t> img(static_cast<size_t>(width) * height);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give a background of 70 to 85, darker than the skin and lighter
            // than the eyes.
            img[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(70 + (seed >> 28));
        }
    }
    // Fills an ellipse by testing every pixel of the picture, so parts outside the borders are
    // simply cut off.
    auto disc = [&](double cx, double cy, double rx, double ry, int value) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const double u = (x - cx) / rx, v = (y - cy) / ry;
                if (u * u + v * v <= 1.0) img[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
            }
    };
    const double s = size;
    // Skin has to come first, since later discs overwrite it. It spans from top to top + 1.1 *
    // size, a little below the box.
    disc(left + s / 2, top + s * 0.55, s * 0.42, s * 0.55, 170);  // skin
    disc(left + s * 0.32, top + s * 0.38, s * 0.08, s * 0.04, 30);  // eyes
    disc(left + s * 0.68, top + s * 0.38, s * 0.08, s * 0.04, 30);
    disc(left + s * 0.5, top + s * 0.62, s * 0.05, s * 0.03, 110);  // nose shadow
    disc(left + s * 0.5, top + s * 0.8, s * 0.16, s * 0.035, 50);  // mouth
    return img;
}

std::vector<uint8_t> noise(int32_t width, int32_t height, uint32_t seed) {
    std::vector<uint8_t> img(static_cast<size_t>(width) * height);
    for (auto& p : img) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the whole top byte, so values cover 0 to 255, unlike the narrow background of
        // drawnFace.
        p = static_cast<uint8_t>(seed >> 24);
    }
    return img;
}

}  // namespace loc_test
