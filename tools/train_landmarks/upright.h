// The eye model's upright rectangle cascade: look-up-table classifiers on 11 kinds of
// rectangle features, bound to 32-bit integral images at three window scales. The
// trainer evaluates windows with the locator's own integer rules (binding, inverse
// deviation, bins, stage test) and writes the stored stream.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_UPRIGHT_H
#define VPL_TOOLS_TRAIN_LANDMARKS_UPRIGHT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/train_landmarks/geometry.h"

namespace lmt {

enum RectKind {
    kEdgeX, kEdgeY, kLineX, kLineY, kChecker, kShiftedPair, kTransposedPair,
    kEndThirdX, kEndThirdY, kEndQuarterX, kEndQuarterY, kKindCount
};
constexpr int kBins = 48;

struct RectWord {
    uint8_t x = 0, y = 0, w = 0, h = 0;
};

struct UClassifier {
    int kind = 0;
    RectWord r[3];
    int32_t bins[kBins] = {};
    int32_t bias = 0;  // stored bias; the runtime uses 8192 - bias
    int32_t gain = 0;
};

struct UStage {
    std::vector<UClassifier> cls;  // any order; written grouped by kind
    int32_t threshold = 0;          // a window passes when its sum is at least this
};

struct UModel {
    int W = 20, H = 20;
    std::vector<UStage> stages;
};

// Element offsets of one classifier bound at one scale (row stride R of the sum image).
struct UBound {
    int32_t A = 0, p = 0, q = 0, A2 = 0, p2 = 0, q2 = 0;
};

constexpr int kEyeScales = 3;
struct UScales {
    double s[kEyeScales];
    int32_t t[kEyeScales];   // Q10
    int64_t area[kEyeScales];
    int inset[kEyeScales], iw[kEyeScales], ih[kEyeScales];
    int ww[kEyeScales], wh[kEyeScales];  // scanned window size
    int32_t stepQ10[kEyeScales];
};
UScales uprightScales(int W, int H);

UBound bindClassifier(const UClassifier& c, int32_t t, int R);
// Feature value of a bound classifier over the sum image at window offset o.
int32_t featureValue(int kind, const UBound& b, const int32_t* I);
// Inverse deviation 2^28 / root(V) of the inner window at offset o and scale k; 0 when flat.
int32_t inverseDeviation(const UScales& sc, int k, const Integral& ii, int32_t o);

// A model bound to one integral image size (row stride), ready to run windows.
struct UBoundModel {
    const UModel* model = nullptr;
    UScales sc;
    int R = 0;
    std::vector<std::vector<UBound>> bound[kEyeScales];  // [scale][stage][classifier]
    void bind(const UModel& m, int stride, int stages);
    int stagesBound = 0;
    // 1 pass (score = summed margins), -k stage k >= 1 failed, 0 stage 0 failed or flat.
    int run(const Integral& ii, int x, int y, int k, int32_t* score, int stages = -1) const;
    int32_t stageSum(int stage, int k, int32_t g, const int32_t* I) const;
};

struct UGroup {
    int x, y, w, h, count, score;
};
// The multi-scale scan with grouping (min neighbours m) on an 8-bit image.
std::vector<UGroup> detectUpright(const UBoundModel& bm, const Gray& img, int minNeighbours);

// Where the eye-pair locator reports the eye of a window at (x, y), ww x wh, of the patch
// sampled from crop window w: the box shifted by (2, 1), mirrored back for the second
// window, scaled to the crop in Q16 with truncation, its centre left + width / 2 in
// integers (crop pixels).
void reportedCentre(const EyeWindow& w, int x, int y, int ww, int wh, int* cx, int* cy);

// Stored stream of the model (stage classifiers grouped by kind).
std::vector<uint8_t> writeUpright(const UModel& m);
bool readUpright(const std::vector<uint8_t>& bytes, UModel* m);

}  // namespace lmt

#endif
