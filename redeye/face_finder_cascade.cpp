// Face-finder cascades: builders over the compiled-in tables, feature scaling, the window
// statistics gate and the classification of one frontal or half-profile window.
#include <algorithm>
#include <cstring>

#include "redeye/aligned_block.h"
#include "redeye/eye_locator.h"
#include "redeye/face_finder.h"

namespace rde {

// Decides whether one window of a patch holds a face by summing boosted rectangle-difference
// scores over the luma and Cr integrals. A cascade is built from the compiled-in tables, its
// features are scaled into a slot table for one window scale and patch width, and windows of that
// scale are then classified against that table. Classification gates on mean and deviation first,
// then runs the stages in order, luma before Cr, and leaves at the first stage that rules the
// window out. Classifiers, slots and per-kind counts share one order that is walked by position,
// so they must change together.
const int32_t kFaceStageSizes[4] = {5, 15, 50, 100};
// A stage passes when its luma and Cr scores together reach its threshold; equality passes.
const int32_t kFrontalFaceThresholds[4] = {-352, -71, 443, 572};
const int32_t kProfileFaceThresholds[4] = {-369, 318, 1644, 2660};

// Turns a feature in model units into integral offsets. At s = 2048 (two pixels per unit) a kind 0
// feature with x = 3, w = 4 gets X0 = 5 and m = 4, so its halves cover columns 6 to 9 and 10 to
// 13. The offsets contain W, so a slot is valid only for integrals of that row width.
int32_t scaleFaceFeature(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s, int32_t W,
                         bool mirrored, ScaledFaceFeature* out) {
    const int32_t win = (24 * s + 512) >> 10;
    // Subtracting 512 instead of adding it gives the rounded position minus one: the integral
    // entry just left of the feature's first pixel. For x = 0 this is -1, which is why windows
    // must start at column 1 or later; rows work the same way.
    int32_t X0 = (s * x - 512) >> 10;
    const int32_t Y0 = (s * y - 512) >> 10;
    // Last column of the mirrored feature within the window. In the example above win = 48 and E =
    // 41, so the mirrored X0 is 33 and the feature covers columns 34 to 41, the reflection of 6 to
    // 13.
    const int32_t E = win - 1 - ((s * x) >> 10);
    std::memset(out, 0, sizeof(*out));
    if (kind == 0) {
        const int32_t m = (((s * w) >> 1) + 512) >> 10;
        if (m == 0) return -2;
        // The undivided side is clamped to one pixel, while a halved side that rounds to 0 is
        // refused because the two halves would be empty.
        const int32_t hh = std::max(1, (s * h + 512) >> 10);
        if (mirrored) X0 = E - 2 * m;
        out->slot[0] = Y0 * W + X0;
        out->slot[1] = m;
        out->slot[2] = W * hh;
        return 0;
    }
    if (kind == 1) {
        const int32_t m = (((s * h) >> 1) + 512) >> 10;
        if (m == 0) return -2;
        const int32_t ww = std::max(1, (s * w + 512) >> 10);
        if (mirrored) X0 = E - ww;
        out->slot[0] = Y0 * W + X0;
        out->slot[1] = W * m;
        out->slot[2] = ww;
        return 0;
    }
    if (kind == 4) {
        const int32_t m = (((s * w) >> 1) + 512) >> 10;
        const int32_t o = (((s * h) >> 1) + 512) >> 10;
        if (m == 0 || o == 0) return -2;
        if (mirrored) X0 = E - 2 * m;
        out->slot[0] = Y0 * W + X0;
        out->slot[1] = m;
        out->slot[2] = W * o;
        return 0;
    }
    return -3;
}

namespace {

// Q12 reciprocal of a pixel count: from the table below 256, by division above it, and 0 for
// negative counts.
int32_t q12(const RecipTables& r, int32_t j) { return j >= 0 && j < 256 ? r.q12[j] : (j > 0 ? 4096 / j : 0); }

}  // namespace

// Takes the signed rectangle difference from the integral and multiplies by the Q12 reciprocals of
// the two sides. The shifts by 12 and then 4 leave Q8: a difference of 1280 over a half of 8 x 16
// pixels gives 1280 * 256 >> 12 = 80, then 80 * 512 >> 4 = 2560, which is 10 * 256.
int32_t faceFeatureValue(const RecipTables& recip, const int32_t* base, int32_t kind, int32_t w, int32_t h,
                         int32_t wq, int32_t hq, const ScaledFaceFeature& f) {
    const int32_t* P = base + f.slot[0];
    const int32_t a = f.slot[1], b = f.slot[2];
    if (kind == 0 || kind == 1) {
        // First half minus second half: left minus right for kind 0, top minus bottom for kind 1,
        // where a is a whole number of rows. The sums are widened because doubled integral entries
        // can exceed 32 bits.
        const int64_t diff = static_cast<int64_t>(P[0]) - 2 * static_cast<int64_t>(P[a]) + P[2 * a] - P[b] +
                             2 * static_cast<int64_t>(P[a + b]) - P[2 * a + b];
        if (kind == 0) {
            return static_cast<int32_t>(
                (q12(recip, (w * wq + 256) >> 9) * ((diff * q12(recip, (h * hq + 128) >> 8)) >> 12)) >> 4);
        }
        return static_cast<int32_t>(
            (q12(recip, (h * hq + 256) >> 9) * ((diff * q12(recip, (w * wq + 128) >> 8)) >> 12)) >> 4);
    }
    if (kind == 4) {
        // Top-left plus bottom-right quadrant minus the other two; the shared centre corner
        // therefore counts four times. The result is divided by the area of a single quadrant.
        const int64_t diff = static_cast<int64_t>(P[0]) - 2 * static_cast<int64_t>(P[a]) + P[2 * a] -
                             2 * static_cast<int64_t>(P[b]) + 4 * static_cast<int64_t>(P[a + b]) -
                             2 * static_cast<int64_t>(P[2 * a + b]) + P[2 * b] -
                             2 * static_cast<int64_t>(P[a + 2 * b]) + P[2 * a + 2 * b];
        return static_cast<int32_t>(
            (q12(recip, (w * wq + 256) >> 9) * ((diff * q12(recip, (h * hq + 256) >> 9)) >> 12)) >> 4);
    }
    return 0;
}

int32_t faceNormalise(const RecipTables& recip, int32_t value, int32_t d) { return perDeviation(recip, value, d); }

int32_t faceBin(int32_t n, uint16_t gain, int32_t offset) {
    // The 64-bit product keeps a large n from overflowing. With n = 512, gain = 256 and offset =
    // 65536 the bin is 196608 >> 15 = 6; values outside 0 to 15 go to the end bins.
    const int64_t k = (static_cast<int64_t>(n) * gain + offset) >> 15;
    return k < 0 ? 0 : (k > 15 ? 15 : static_cast<int32_t>(k));
}

int32_t faceWindowScales(int32_t W, int32_t H, int32_t* scales, int32_t capacity) {
    return windowScaleLadder(W, H, 24, 1536, scales, capacity);
}

}  // namespace rde

namespace {

// Pushes the header and then the stage array, and pops the header again if the second push fails,
// so a null result leaves nothing of this cascade on the pool.
FaceCascade* buildFrom(StackPool* pool, const FaceFinderModel& model, const int32_t thresholds[4]) {
    if (pool == nullptr) return nullptr;
    auto* cascade = static_cast<FaceCascade*>(rde::pushAligned(pool, sizeof(FaceCascade)));
    if (cascade == nullptr) return nullptr;
    std::memset(cascade, 0, sizeof(*cascade));
    auto* stages = static_cast<FaceCascadeStage*>(rde::pushAligned(pool, 4 * sizeof(FaceCascadeStage)));
    if (stages == nullptr) {
        RDE_PoolPop(pool, cascade);
        return nullptr;
    }
    std::memset(stages, 0, 4 * sizeof(FaceCascadeStage));
    cascade->stageCount = 4;
    cascade->stages = stages;
    // The stages are consecutive runs of one table, starting at classifiers 0, 5, 20 and 70. Each
    // stage's six kind counts must add up to its size, since evaluation walks by the counts but
    // steps to the next stage by the size.
    const FaceWeakClassifier* next = model.weak;
    for (int32_t st = 0; st < 4; ++st) {
        stages[st].weakCount = rde::kFaceStageSizes[st];
        stages[st].threshold = thresholds[st];
        stages[st].weak = next;
        for (int32_t k = 0; k < FACE_FINDER_KINDS; ++k) stages[st].kindCounts[k] = model.counts[st][k];
        next += rde::kFaceStageSizes[st];
    }
    return cascade;
}

// Sum over an inclusive rectangle. It reads row y - 1 and column x - 1, so both coordinates must
// be at least 1. Unsigned arithmetic keeps the result right even if table entries have wrapped,
// provided the rectangle's own sum fits in 32 bits.
uint32_t rectSum(const int32_t* t, int32_t W, int32_t x, int32_t y, int32_t x2, int32_t y2) {
    return static_cast<uint32_t>(t[y2 * W + x2]) - static_cast<uint32_t>(t[(y - 1) * W + x2]) -
           static_cast<uint32_t>(t[y2 * W + x - 1]) + static_cast<uint32_t>(t[(y - 1) * W + x - 1]);
}

// Mean x 256 and deviation x 256 of one plane; false when the variance leaves its band.
bool planeStats(uint32_t sum, uint32_t squares, uint32_t A, uint32_t lowVar, uint32_t highVar, int32_t* mean,
                int32_t* dev) {
    uint64_t m = 0;
    const int64_t v = rde::windowVariance(sum, squares, A, &m);
    const uint64_t variance = v > 0 ? static_cast<uint64_t>(v) : 0u;
    // The variance is scaled by 65536, so its root is the deviation times 256. On failure neither
    // output is written.
    if (variance < lowVar || variance > highVar) return false;
    *mean = static_cast<int32_t>(m);
    *dev = RDE_Isqrt32(static_cast<uint32_t>(variance));
    return true;
}

// Sets up the evaluation of one plane of a stage: luma (plane 0) or Cr (plane 1).
void planeState(FaceEvalState* st, const RecipTables* recip, const int32_t* integral, int32_t W, int32_t x, int32_t y,
                const FaceCascadeStage& stage, int32_t plane, int32_t deviation, int32_t wq, int32_t hq) {
    st->recip = recip;
    st->base = integral + y * W + x;
    // Counts 0 to 2 belong to luma and 3 to 5 to Cr. The running sums are not touched here, so a
    // stage's state must start zeroed and its luma score carries into the Cr pass.
    for (int32_t k = 0; k < 3; ++k) st->counts[k] = stage.kindCounts[3 * plane + k];
    st->deviation = deviation;
    st->widthQ8 = wq;
    st->heightQ8 = hq;
}

bool windowInside(int32_t W, int32_t H, int32_t x, int32_t y, int32_t x2, int32_t y2) {
    return x >= 1 && y >= 1 && x2 < W && y2 < H && x2 >= x && y2 >= y;
}

// The kind of the classifiers in one of a plane's three groups.
int32_t groupKind(int32_t group) { return group == 0 ? 0 : (group == 1 ? 1 : 4); }

// One feature's unnormalised value at the window the state describes.
int32_t featureAt(const FaceEvalState& st, const FaceWeakClassifier& wk, int32_t kind,
                  const ScaledFaceFeature& slot) {
    return rde::faceFeatureValue(*st.recip, st.base, kind, wk.w, wk.h, st.widthQ8, st.heightQ8, slot);
}

// The score a weak classifier gives a feature value at the state's deviation.
int32_t weakScore(const FaceEvalState& st, const FaceWeakClassifier& wk, int32_t value) {
    // The clamp in faceBin keeps the score index within 0 to 15.
    return wk.scores[rde::faceBin(rde::faceNormalise(*st.recip, value, st.deviation), wk.gain, wk.offset)];
}

}  // namespace

extern "C" FaceCascade* RDE_BuildFrontalFaceCascade(StackPool* pool) {
    return buildFrom(pool, kFaceFinderFrontal, rde::kFrontalFaceThresholds);
}

extern "C" FaceCascade* RDE_BuildProfileFaceCascade(StackPool* pool) {
    return buildFrom(pool, kFaceFinderProfile, rde::kProfileFaceThresholds);
}

extern "C" FaceCascade* RDE_BuildFaceCascade(StackPool* pool, int32_t kind) {
    if (kind == RDE_FACE_FRONTAL) return RDE_BuildFrontalFaceCascade(pool);
    if (kind == RDE_FACE_PROFILE) return RDE_BuildProfileFaceCascade(pool);
    return nullptr;
}

extern "C" void RDE_FreeFaceCascade(StackPool* pool, FaceCascade* cascade) {
    if (pool == nullptr || cascade == nullptr) return;
    // The stages go first, in reverse order of the pushes, and their pointer has to be read before
    // the header is released.
    if (cascade->stages != nullptr) RDE_PoolPop(pool, cascade->stages);
    RDE_PoolPop(pool, cascade);
}

// Fills one slot per classifier in cascade order, 170 for the built cascades; the caller must
// provide that room. The first feature that cannot be scaled ends the loop with its code, leaving
// later slots unwritten, so the table is usable only after a 0.
extern "C" int32_t RDE_ScaleFaceFeatures(const FaceCascade* cascade, int32_t patchWidth, int32_t scale,
                                         int32_t mirrored, ScaledFaceFeature* table) {
    if (cascade == nullptr || table == nullptr) return RDE_ERR_INVALID_ARG;
    int32_t k = 0;
    for (int32_t st = 0; st < cascade->stageCount; ++st) {
        const FaceCascadeStage& stage = cascade->stages[st];
        for (int32_t i = 0; i < stage.weakCount; ++i, ++k) {
            const FaceWeakClassifier& wk = stage.weak[i];
            const int32_t code =
                rde::scaleFaceFeature(wk.kind, wk.x, wk.y, wk.w, wk.h, scale, patchWidth, mirrored != 0, &table[k]);
            if (code != 0) return code;
        }
    }
    return 0;
}

extern "C" int32_t RDE_FaceWindowStats(const int32_t* lumaSum, const int32_t* lumaSquares, const int32_t* crSum,
                                       const int32_t* crSquares, int32_t W, int32_t H, int32_t x, int32_t y,
                                       int32_t x2, int32_t y2, int32_t stats[4]) {
    if (lumaSum == nullptr || lumaSquares == nullptr || crSum == nullptr || crSquares == nullptr || stats == nullptr ||
        !windowInside(W, H, x, y, x2, y2)) {
        return -1;
    }
    const uint32_t A = static_cast<uint32_t>(x2 - x + 1) * static_cast<uint32_t>(y2 - y + 1);
    const uint32_t ls = rectSum(lumaSum, W, x, y, x2, y2), cs = rectSum(crSum, W, x, y, x2, y2);
    const uint64_t A64 = A;
    // Comparing the sum with limit times area tests the mean without a division; 64 bits keep the
    // products from overflowing. Luma must average 60 to 210, and Cr 130 to 170.
    if (ls < 60 * A64 || ls > 210 * A64) return -1;
    if (cs < 130 * A64 || cs > 170 * A64) return -1;
    // The limits are squared deviations times 65536: 1048576 is 4 squared and 276889600 is 65
    // squared, so luma deviation must lie between 4 and 65. For Cr the band is 3 to 25. If only Cr
    // fails, the luma entries of stats are already written.
    if (!planeStats(ls, rectSum(lumaSquares, W, x, y, x2, y2), A, 1048576u, 276889600u, &stats[0], &stats[1])) {
        return -1;
    }
    if (!planeStats(cs, rectSum(crSquares, W, x, y, x2, y2), A, 589824u, 40960000u, &stats[2], &stats[3])) return -1;
    return 0;
}

// Adds to the sum already in the state. The kind comes from the position in the group, not from
// the classifier's own field, so each plane's classifiers must be sorted as kinds 0, 1, 4.
extern "C" void RDE_FaceStageSum(const FaceWeakClassifier* weak, const ScaledFaceFeature* slots,
                                 FaceEvalState* st) {
    int32_t i = 0;
    for (int32_t group = 0; group < 3; ++group) {
        for (int32_t c = 0; c < st->counts[group]; ++c, ++i) {
            const FaceWeakClassifier& wk = weak[i];
            st->sum += weakScore(*st, wk, featureAt(*st, wk, groupKind(group), slots[i]));
        }
    }
}

extern "C" void RDE_ProfileStageSums(const FaceWeakClassifier* weak, const ScaledFaceFeature* normalSlots,
                                     const ScaledFaceFeature* mirroredSlots, FaceEvalState* st) {
    int32_t i = 0;
    for (int32_t group = 0; group < 3; ++group) {
        for (int32_t c = 0; c < st->counts[group]; ++c, ++i) {
            const FaceWeakClassifier& wk = weak[i];
            const int32_t kind = groupKind(group);
            const int32_t v = featureAt(*st, wk, kind, normalSlots[i]);
            // The mirrored slot still yields left minus right in picture order, so kinds 0 and 4
            // need their sign flipped to match the model; kind 1 compares top with bottom and
            // keeps its sign.
            int32_t vm = featureAt(*st, wk, kind, mirroredSlots[i]);
            // Mirroring swaps the left and right halves.
            if (kind == 0 || kind == 4) vm = -vm;
            st->sum += weakScore(*st, wk, v);
            st->sumMirrored += weakScore(*st, wk, vm);
        }
    }
}

// Returns 0 for a face and -1 otherwise. The table must have been scaled for this cascade, this W
// and this window size.
extern "C" int32_t RDE_ClassifyFrontalWindow(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                                             const int32_t* lumaSquares, const int32_t* crSum,
                                             const int32_t* crSquares, int32_t W, int32_t H, int32_t x, int32_t y,
                                             int32_t x2, int32_t y2, const ScaledFaceFeature* table,
                                             int32_t slotStride, int32_t* rejectingStage) {
    if (pool == nullptr || cascade == nullptr || table == nullptr || slotStride != 9 ||
        !windowInside(W, H, x, y, x2, y2)) {
        return -1;
    }
    // This value also stays when the statistics gate rejects the window, so only the return value
    // tells a pass from a rejection.
    if (rejectingStage != nullptr) *rejectingStage = cascade->stageCount;
    int32_t stats[4];
    if (RDE_FaceWindowStats(lumaSum, lumaSquares, crSum, crSquares, W, H, x, y, x2, y2, stats) != 0) return -1;
    if (stats[1] == 0 || stats[3] == 0) return -1;
    const RecipTables* recip = rde::recip(pool);
    // Pixels per model unit in Q8: a window 48 wide gives 512, and a feature with w = 4 then has a
    // half width of (4 * 512 + 256) >> 9 = 4 pixels, matching its slot.
    const int32_t wq = (x2 - x + 1) * 256 / 24, hq = (y2 - y + 1) * 256 / 24;
    int64_t total = 0;
    int32_t k = 0;
    for (int32_t st = 0; st < cascade->stageCount; ++st) {
        const FaceCascadeStage& stage = cascade->stages[st];
        FaceEvalState e{};
        planeState(&e, recip, lumaSum, W, x, y, stage, 0, stats[1], wq, hq);
        RDE_FaceStageSum(stage.weak, table + k, &e);
        // Cr classifiers and their slots follow the luma ones within the stage, so both pointers
        // skip this many.
        const int32_t lumaCount = stage.kindCounts[0] + stage.kindCounts[1] + stage.kindCounts[2];
        const int32_t lumaSumSoFar = e.sum;
        planeState(&e, recip, crSum, W, x, y, stage, 1, stats[3], wq, hq);
        e.sum = lumaSumSoFar;
        RDE_FaceStageSum(stage.weak + lumaCount, table + k + lumaCount, &e);
        k += stage.weakCount;
        total += e.sum;
        if (e.sum < stage.threshold) {
            if (rejectingStage != nullptr) *rejectingStage = st;
            return -1;
        }
    }
    // Passing all four stages of the built frontal cascade already implies a total of at least
    // -352 - 71 + 443 + 572 = 592; a cascade with no stages ends here with 0 and is rejected.
    return total >= 1 ? 0 : -1;
}

// Evaluates the normal and mirrored forms side by side from one set of statistics. Since the
// normal pose is -40, callers must compare the result with -1 and not test its sign.
extern "C" int32_t RDE_ClassifyProfileWindow(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                                             const int32_t* lumaSquares, const int32_t* crSum,
                                             const int32_t* crSquares, int32_t W, int32_t H, int32_t x, int32_t y,
                                             int32_t x2, int32_t y2, const ScaledFaceFeature* normalTable,
                                             const ScaledFaceFeature* mirroredTable, int32_t slotStride,
                                             int32_t* stagesEvaluated) {
    if (pool == nullptr || cascade == nullptr || normalTable == nullptr || mirroredTable == nullptr ||
        stagesEvaluated == nullptr || slotStride != 9 || !windowInside(W, H, x, y, x2, y2)) {
        return -1;
    }
    *stagesEvaluated = -1;
    int32_t stats[4];
    if (RDE_FaceWindowStats(lumaSum, lumaSquares, crSum, crSquares, W, H, x, y, x2, y2, stats) != 0) return -1;
    if (stats[1] == 0 || stats[3] == 0) return -1;
    const RecipTables* recip = rde::recip(pool);
    const int32_t wq = (x2 - x + 1) * 256 / 24, hq = (y2 - y + 1) * 256 / 24;
    int64_t total = 0, totalM = 0;
    bool alive = true, aliveM = true;
    int32_t k = 0;
    for (int32_t st = 0; st < cascade->stageCount; ++st) {
        const FaceCascadeStage& stage = cascade->stages[st];
        FaceEvalState e{};
        planeState(&e, recip, lumaSum, W, x, y, stage, 0, stats[1], wq, hq);
        RDE_ProfileStageSums(stage.weak, normalTable + k, mirroredTable + k, &e);
        const int32_t lumaCount = stage.kindCounts[0] + stage.kindCounts[1] + stage.kindCounts[2];
        const int32_t s = e.sum, sm = e.sumMirrored;
        planeState(&e, recip, crSum, W, x, y, stage, 1, stats[3], wq, hq);
        e.sum = s;
        e.sumMirrored = sm;
        RDE_ProfileStageSums(stage.weak + lumaCount, normalTable + k + lumaCount, mirroredTable + k + lumaCount, &e);
        k += stage.weakCount;
        total += e.sum;
        totalM += e.sumMirrored;
        // A form that misses one threshold stays out even if it passes later stages, though its
        // total keeps growing. The loop continues while either form is alive.
        alive = alive && e.sum >= stage.threshold;
        aliveM = aliveM && e.sumMirrored >= stage.threshold;
        // Starting from -1, this ends as the index of the last stage evaluated: 0 after a
        // rejection in the first stage, 3 after a full run of four, and -1 if the statistics gate
        // refused the window.
        ++*stagesEvaluated;
        if (!alive && !aliveM) return -1;
    }
    const int32_t form = rde::pickCascadeForm(alive, aliveM, total, totalM);
    return form == 1 ? RDE_FACE_POSE_NORMAL : (form == 2 ? RDE_FACE_POSE_MIRRORED : -1);
}
