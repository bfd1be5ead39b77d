// The Haar cascades of the nose, mouth and face models: stumps on two- and
// three-rectangle features, bound per scale in the locator's fixed point (Q20 weights and
// deviation, Q31 thresholds, Q40 leaves), the multi-scale scan of the nose and mouth
// finders and of the face search, and the stored stream.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_HAAR_H
#define VPL_TOOLS_TRAIN_LANDMARKS_HAAR_H

#include <cstdint>
#include <vector>

#include "tools/train_landmarks/geometry.h"

namespace lmt {

struct HRect {
    uint8_t weight = 0, x = 0, y = 0, w = 0, h = 0;
};

struct HStump {
    int64_t leaf[2] = {0, 0};  // Q40: below the threshold, otherwise
    int32_t thr = 0;           // Q31, in window deviations
    int nrect = 2;
    HRect r[3];
};

struct HStage {
    std::vector<HStump> stumps;
    int64_t thr = 0;  // Q40
};

struct HModel {
    int W = 18, H = 13;
    std::vector<HStage> stages;
};

constexpr int64_t kStageMargin = 109951163;  // 1e-4 in Q40

// One scale's binding of a window geometry to a sum image of row stride R.
struct HScale {
    double s = 1.0;
    int ww = 0, wh = 0;
    int inset = 0, iw = 0, ih = 0;
    int64_t A = 1;
    int32_t s1024 = 1024;
    int64_t F = 0;  // 2^62 / A
};
HScale haarScale(int W, int H, double s);

struct HBoundFeature {
    int n = 2;
    int32_t off[3][4];  // top-left, top-right, bottom-left, bottom-right element offsets
    int32_t weight[3];  // Q20
};
HBoundFeature bindFeature(const HStump& st, const HScale& sc, int R);
inline int32_t haarBox(const int32_t* I, const int32_t* o) {
    return static_cast<int32_t>(static_cast<uint32_t>(I[o[0]]) - static_cast<uint32_t>(I[o[1]]) -
                                static_cast<uint32_t>(I[o[2]]) + static_cast<uint32_t>(I[o[3]]));
}
inline int32_t haarValue(const HBoundFeature& f, const int32_t* I) {
    uint32_t v = static_cast<uint32_t>(f.weight[0]) * static_cast<uint32_t>(haarBox(I, f.off[0])) +
                 static_cast<uint32_t>(f.weight[1]) * static_cast<uint32_t>(haarBox(I, f.off[1]));
    if (f.n == 3) v += static_cast<uint32_t>(f.weight[2]) * static_cast<uint32_t>(haarBox(I, f.off[2]));
    return static_cast<int32_t>(v);
}
inline int32_t haarThreshold(int32_t thr, int64_t nf) { return static_cast<int32_t>((static_cast<int64_t>(thr) * nf) >> 31); }
// Deviation of the inner window (Q20); 0 when the window is flat.
int64_t haarDeviation(const HScale& sc, const Integral& ii, int x, int y);

// The model bound at one scale to one integral image.
struct HBound {
    const HModel* model = nullptr;
    HScale sc;
    int R = 0;
    std::vector<std::vector<HBoundFeature>> f;  // [stage][stump]
    void bind(const HModel& m, const HScale& s, int stride, int stages = -1);
    // Plain evaluator from stage `first`: 1 pass, -i stage i failed, -1 flat.
    int run(const Integral& ii, int x, int y, int first, int last = -1) const;
    // Scoring evaluator: smallest stage margin in *score.
    int runMasked(const Integral& ii, int x, int y, int first, int64_t* score, int last = -1) const;
    // Leaf sum of stage i at the window whose integral starts at I, deviation nf.
    int64_t stageSum(int i, const int32_t* I, int64_t nf) const;
};

// The scan's result hit.
struct HHit {
    int64_t score = 0;
    int x = 0, y = 0, w = 0, h = 0, count = 0;
};
// Modes 2 (nose) and 3 (mouth): the front end's result, best-count hit first (at most
// two); *count is the front end's return value (negative for weak-hit fallback hits).
std::vector<HHit> detectFeature(const HModel& m, const Gray& img, int mode, int* count);
// Mode 0 (face) on a detection image without a skin mask: best-score hit.
std::vector<HHit> detectFace(const HModel& m, const Gray& img, int* count);

// Window pre-checks of the face scan.
struct FacePrecheck {
    Integral band;  // band integral of the dark-band map sampled on a 4 x 6 grid
    int mean = 0;
    void build(const Gray& img, const Integral& ii);
    bool pass(const Integral& ii, int x, int y, int wh) const;
};

std::vector<uint8_t> writeHaar(const HModel& m);
bool readHaar(const std::vector<uint8_t>& bytes, HModel* m);

}  // namespace lmt

#endif
