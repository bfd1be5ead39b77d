// Cascade descriptions, their exact evaluation, boosting of look-up-table weak learners,
// negative mining and the stored byte streams of both cascade formats.
#ifndef VPL_TOOLS_TRAIN_CASCADE_TRAIN_H
#define VPL_TOOLS_TRAIN_CASCADE_TRAIN_H

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cascade/model_io.h"
#include "tools/train/arith.h"
#include "tools/train/image.h"

namespace train {

constexpr int kWin = 20;

// A window to score: plane 0 at the window's top-left pixel, the planes k x stride
// bytes apart; a 32-bit integral (one extra row and column) at the window's corner.
struct View {
    const uint8_t* p0;
    int pitch;
    int stride;
    const int32_t* ii;
    int iiPitch;
    int32_t factor;
};

struct PointFeature {
    uint8_t n = 2;  // points: 2, 4, 6 or 8
    uint16_t code[8] = {};
    int32_t bias = 0, gain = 0;
    int16_t table[48] = {};
    int32_t response(const View& v) const {
        int32_t s = 0;
        const int m = n / 2;
        for (int i = 0; i < n; ++i) {
            const int plane = code[i] >> 10, y = (code[i] >> 5) & 31, x = code[i] & 31;
            const int32_t sample = v.p0[plane * v.stride + y * v.pitch + x];
            s += i < m ? sample : -sample;
        }
        return s;
    }
};

enum RectKind { EdgeX = 1, EdgeY, LineX, LineY, Checker, ShiftedPair, TransposedPair, EndThirdX, EndThirdY, EndQuarterX, EndQuarterY };

struct RectFeature {
    uint8_t kind = EdgeX;
    uint8_t r[3][4] = {};  // x, y, w, h
    int32_t bias = 0;      // as loaded: 8192 - stored bias
    int32_t gain = 0;
    int16_t table[48] = {};
    static int32_t box(const View& v, const uint8_t* q) {
        const int32_t* a = v.ii + q[1] * v.iiPitch + q[0];
        const int32_t* b = a + q[3] * v.iiPitch;
        return static_cast<int32_t>(static_cast<uint32_t>(a[0]) - static_cast<uint32_t>(a[q[2]]) -
                                    static_cast<uint32_t>(b[0]) + static_cast<uint32_t>(b[q[2]]));
    }
    int32_t response(const View& v) const {
        const int32_t b0 = box(v, r[0]), b1 = box(v, r[1]);
        switch (kind) {
            case EdgeX:
            case EdgeY: return 2 * b1 - b0;
            case LineX:
            case LineY:
            case EndThirdX:
            case EndThirdY: return 3 * b1 - b0;
            case Checker: return 2 * (b1 + box(v, r[2])) - b0;
            case ShiftedPair:
            case TransposedPair: return b1 - b0;
            case EndQuarterX: return 3 * b1 - (b0 - b1);
            default: return 4 * b1 - b0;  // EndQuarterY
        }
    }
};

template <class F>
struct Stage {
    int32_t threshold = 0;
    int32_t shift = 0;        // amount added to every table entry to move the threshold
    std::vector<F> features;  // in training order
    int32_t score(const View& v) const {
        int32_t s = 0;
        for (const F& f : features) s += f.table[binOf(f.bias, f.gain, normResponse(v.factor, f.response(v)))];
        return s;
    }
};

template <class F>
using Cascade = std::vector<Stage<F>>;

// Number of leading stages passed (all of them: a hit). flatRejects: the rectangle
// runner rejects a flat window outright; the point scan runs it with factor 0.
template <class F>
int stagesPassed(const Cascade<F>& c, int count, const View& v, bool flatRejects) {
    if (flatRejects && v.factor == 0) return 0;
    for (int k = 0; k < count; ++k)
        if (c[k].score(v) - c[k].threshold <= 0) return k;
    return count;
}

// Training windows with their planes, integral and variance factor.
struct SampleSet {
    int n = 0;
    std::vector<uint8_t> planes;  // 1600 bytes each
    std::vector<int32_t> integ;   // 21 x 21 each
    std::vector<int32_t> factor;
    void add(const uint8_t* win);  // 20 x 20 window
    void addFlipped(const SampleSet& src, int i);
    View view(int i) const {
        return {planes.data() + static_cast<size_t>(i) * 1600, kWin, 400, integ.data() + static_cast<size_t>(i) * 441, 21,
                factor[i]};
    }
    void window(int i, uint8_t* out) const { std::copy(planes.begin() + i * 1600, planes.begin() + i * 1600 + 400, out); }
};

int32_t windowFactor(const uint8_t* win, int pitch);

// Slot categories of a cascade's features: point kinds by point count; rectangle slots
// 0 any kind but Checker (and but EdgeX when EdgeX has its own quota), 1 Checker, 2 EdgeX.
struct Slots {
    std::vector<std::vector<int>> perStage;
};

struct BoostConfig {
    int candidates = 3000;
    int threads = 10;
    double targetPass = 0.997;
    int32_t targetThreshold = -40000;
    bool rect = false;
};

// Trains one stage on positives pos and negatives neg, choosing for every slot the best
// of cfg.candidates random features of the slot's category (make(category, rng)).
template <class F>
Stage<F> trainStage(const std::vector<int>& slots, const SampleSet& pos, const SampleSet& neg,
                    const std::function<F(int, std::mt19937&)>& make, const BoostConfig& cfg, uint32_t seed,
                    std::string* log);

// Trains one stage for rejection: every slot takes, of cfg.candidates random features of
// its category, the one that leaves the fewest negatives passing once the stage's
// threshold keeps the share cfg.targetPass of the positives (ties: the boosting
// criterion); tables and reweighting as in trainStage.
template <class F>
Stage<F> trainRejectionStage(const std::vector<int>& slots, const SampleSet& pos, const SampleSet& neg,
                             const std::function<F(int, std::mt19937&)>& make, const BoostConfig& cfg, uint32_t seed,
                             std::string* log);

// Resets the thresholds of stages [first, end) so that each keeps the share target of
// the positives that pass every earlier stage, then shifts the stage's tables so that its
// threshold lands near stageTarget(k) (no decision changes by the shift). Returns the
// share kept per stage.
template <class F>
std::vector<double> retuneStages(Cascade<F>* c, const SampleSet& pos, int first, int end, double target,
                                 bool flatRejects, const std::function<int32_t(int)>& stageTarget);

// Refits the first-group features (EdgeX, Checker) of a stage for mirrored data: the
// other features are kept with their values; thresholds stay.
Stage<RectFeature> refitMirrorStage(const Stage<RectFeature>& mirrorGeometry, const SampleSet& pos,
                                    const SampleSet& neg, const BoostConfig& cfg, std::string* log);

// Feature makers.
PointFeature makePointFeature(int points, std::mt19937& rng);
RectFeature makeRectFeature(int category, bool edgeQuota, std::mt19937& rng);
RectFeature flipRect(const RectFeature& f);
uint16_t flipPointCode(uint16_t c);

// Negative images and mining through a cascade.
struct NegativeImages {
    std::vector<Gray> train, validation;
};
bool loadNegatives(const std::string& dataRoot, NegativeImages* out, std::string* error);
// Adds training backgrounds cut from the wallpaper packages under dir (one folder per
// scene, its largest picture used; scenes listed in `skip` are left out): `cuts` pieces
// per scene of 1 to 1/8 of its size, area-averaged to a longer side of 240 to 640 pixels
// and brought to the detector's working size, as luma. Deterministic for a seed.
int addWallpaperBackgrounds(const std::string& dir, int cuts, uint32_t seed, const std::vector<std::string>& skip,
                            int threads, NegativeImages* out);
// The same cuts of the given pictures (the i-th one's cuts seeded by seed and i).
int addBackgroundPictures(const std::vector<std::string>& files, int cuts, uint32_t seed, int threads,
                          NegativeImages* out);
// Every JPEG and PNG picture under dir (recursively), names in `skip` left out; of copies of
// one picture at several sizes (names differing only in a "WxH" or "_Portrait" tag) the
// largest file. In the order of folder and name.
std::vector<std::string> backgroundPictures(const std::string& dir, const std::vector<std::string>& skip);

// A pyramid level as the detector scans it.
struct Level {
    int w = 0, h = 0;
    double scale = 1.0;
    std::vector<uint8_t> planes;   // 4 planes of w x h
    std::vector<int32_t> ii;       // (w + 1) x (h + 1)
    std::vector<int64_t> ii2;      // squares
    View view(int x, int y) const;
};
std::vector<Level> buildPyramid(const Gray& g);
// One level from its picture (planes, integrals); scale is recorded, not applied.
Level makeLevel(const Gray& img, double scale);
// Window positions of a level on the detector's grid.
void levelGrid(const Level& l, std::vector<std::pair<int, int>>* pos);

using WindowFilter = std::function<bool(const View&)>;

struct MineStats {
    uint64_t tested = 0, passed = 0;
};
// Collects up to need windows that pass the filter from the training images, under
// random quarter turns, flips and pyramid offsets; deterministic for a seed.
// expectedRate: the filter's pass rate measured before (1 when unknown); images whose
// windows are expected to fill their share many times over are scanned in random order.
MineStats mineNegatives(const NegativeImages& negs, const WindowFilter& filter, int need, uint32_t seed, int threads,
                        SampleSet* out, int maxPasses = 6, double expectedRate = 1.0);

// Adds a batch's per-image counts and 20 x 20 windows (in image order) to the totals.
void gatherMined(const std::vector<MineStats>& st, const std::vector<std::vector<uint8_t>>& res, MineStats* total,
                 std::vector<std::vector<uint8_t>>* found);
// Appends to *out the pixels of up to cap of the windows (level, x, y) that pass the filter,
// counting them in *st; in random order only where the share fills many times over at the
// filter's expected pass rate (scanning in order keeps the reads local).
void takePassingWindows(const std::vector<Level>& levels, std::vector<std::tuple<int, int, int>>* wins,
                        const WindowFilter& filter, double expectedRate, int cap, std::mt19937* rng, MineStats* st,
                        std::vector<uint8_t>* out);
// Hands the first need of the found windows to out.
void keepMined(const std::vector<std::vector<uint8_t>>& found, int need, SampleSet* out);

// Stored streams.
std::vector<uint8_t> pointStream(const Cascade<PointFeature>& c);
std::vector<uint8_t> pointMirrorStream(const Cascade<PointFeature>& parent);
std::vector<uint8_t> rectStream(const Cascade<RectFeature>& c, bool mirror, uint32_t headWord);

// Checkpoints: raw stages of a cascade.
template <class F>
bool saveCheckpoint(const std::string& path, const Cascade<F>& c);
template <class F>
bool loadCheckpoint(const std::string& path, Cascade<F>* c);

// Loaded tables as trainer cascades (shifts unknown: 0; a rectangle table's features in
// stream order, which groups them by kind).
Cascade<PointFeature> trainerCascade(const cas::PointModelDesc& d);
Cascade<RectFeature> trainerCascade(const cas::RectModelDesc& d);
// A point table's stages as a trainer cascade (empty when the stream does not load).
Cascade<PointFeature> pointCascadeOf(const std::vector<uint8_t>& stream, std::string* error);
// The same for a rectangle table (a mirror with its parent's stream); false when the
// stream does not load.
bool rectCascadeOf(const std::vector<uint8_t>& stream, Cascade<RectFeature>* out, std::string* error,
                   const std::vector<uint8_t>& parent = {});
// The stream held by a model source that writeModelSource wrote; empty when it does not parse.
std::vector<uint8_t> readModelSource(const std::string& dir, const std::string& name);

// Writes models/<name>.cpp holding the stream; a table that cannot be written ends the run
// with an error (exit status 1).
bool writeModelSource(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                      const std::string& note);

}  // namespace train

#endif
