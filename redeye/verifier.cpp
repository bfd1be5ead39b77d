// Eye verifier cascades: building from the compiled-in tables, feature values, cascade runs,
// the five-box shortcut and the six-orientation window scan.
#include "redeye/verifier.h"

#include <algorithm>
#include <cstring>

#include "redeye/integral.h"
#include "redeye/sampling.h"

namespace rde {

// Builds look-up-table cascades on a stack pool and runs them over windows of a patch sampled
// around a candidate eye. buildVerifier turns flat tables into nested records, which
// RDE_FreeLutCascade pops in reverse order. A verification goes through scanVerifierWindows, which
// samples luma and Cr patches, forms their integral images for six orientations and hands windows
// that pass its size, mean and deviation gates to a callback, here runCascade, which calls run.
// The first accepted window, or for model A a passed five-box test, ends the scan. Integral images
// are inclusive, so sums use the corner one sample before a box.
const VerifierShape kVerifierShapeA = {4, {5, 15, 60, 100}, {-301, -349, -24, 10}};
// Only the first three entries of each array count here: the loops stop at stages, so the trailing
// zeros are padding.
const VerifierShape kVerifierShapeB = {3, {5, 15, 50, 0}, {-222, 626, 2201, 0}};
const VerifierShape kVerifierShapeC = {3, {5, 15, 50, 0}, {-4, 313, 1470, 0}};
// Lowest running sum allowed after each stage, on top of the stage's own threshold. A first stage
// total of -301 meets model A's threshold of -301 but fails the floor of -300.
const int32_t kModelAFloors[4] = {-300, -100, 600, 1450};

namespace {
constexpr int32_t kBins = 16;
// Must stay ascending, because the scan stops at the first side too large for the patch, and even,
// so that a window centres exactly in an even patch.
constexpr int32_t kSides[10] = {20, 24, 30, 36, 40, 46, 50, 60, 72, 86};
}  // namespace

LutCascade* buildVerifier(StackPool* pool, const VerifierShape& shape, const uint8_t* features, const int16_t* bins,
                  const int16_t* votes) {
    auto* cascade = static_cast<LutCascade*>(pushRecord(pool, sizeof(LutCascade)));
    if (cascade == nullptr) return nullptr;
    // Zeroed pointers mark what is not built yet, so RDE_FreeLutCascade can also undo a half-built
    // cascade.
    std::memset(cascade, 0, sizeof(*cascade));
    cascade->stageCount = shape.stages;
    auto* stages = static_cast<EyeCascadeStage*>(pushRecord(pool, sizeof(EyeCascadeStage) * shape.stages));
    if (stages == nullptr) {
        // The header is popped directly here, since RDE_FreeLutCascade returns at once while
        // stages is null.
        popRecord(pool, cascade);
        return nullptr;
    }
    std::memset(stages, 0, sizeof(EyeCascadeStage) * shape.stages);
    cascade->stages = stages;
    // Counts classifiers across stage borders, because the tables are flat. With shape A the
    // second stage starts at record 5: feature byte 30, bin entry 10, vote entry 80.
    int32_t record = 0;
    for (int32_t s = 0; s < shape.stages; ++s) {
        EyeCascadeStage& st = stages[s];
        st.weakCount = shape.weakPerStage[s];
        st.threshold = shape.thresholds[s];
        st.weak = static_cast<EyeWeakClassifier*>(pushRecord(pool, sizeof(EyeWeakClassifier) * st.weakCount));
        if (st.weak == nullptr) {
            RDE_FreeLutCascade(pool, cascade);
            return nullptr;
        }
        // Must come before the first votes push: if a later push fails, the null votes tell the
        // cleanup where to stop popping.
        std::memset(st.weak, 0, sizeof(EyeWeakClassifier) * st.weakCount);
        for (int32_t k = 0; k < st.weakCount; ++k, ++record) {
            EyeWeakClassifier& w = st.weak[k];
            const uint8_t* f = features + 6 * record;
            w.source = f[0];
            w.kind = f[1];
            w.x = f[2];
            w.y = f[3];
            w.width = f[4];
            w.height = f[5];
            w.binCount = kBins;
            // Votes are taken with RDE_PoolPush and returned with RDE_PoolPop, while the records
            // use pushRecord and popRecord; keep the pairs matched.
            w.votes = static_cast<int32_t*>(RDE_PoolPush(pool, kBins * 4));
            if (w.votes == nullptr) {
                RDE_FreeLutCascade(pool, cascade);
                return nullptr;
            }
            w.lowerBound = bins[2 * record];
            w.binWidth = bins[2 * record + 1];
            for (int32_t b = 0; b < kBins; ++b) w.votes[b] = votes[kBins * record + b];
        }
    }
    return cascade;
}

namespace {

// Returns 1 only when each stage passes, and writes the score only then; after a rejection the
// caller's score is unchanged. Null floors leave the stage thresholds as the only test.
int32_t run(const LutCascade* model, const int32_t* lumaIntegral, const int32_t* crIntegral, int32_t stride,
            int32_t x0, int32_t y0, int32_t s, int32_t normY, int32_t normC, int32_t* score, const int32_t* floors) {
    int32_t sum = 0;
    for (int32_t st = 0; st < model->stageCount; ++st) {
        const EyeCascadeStage& stage = model->stages[st];
        int32_t total = 0;
        for (int32_t k = 0; k < stage.weakCount; ++k) {
            const EyeWeakClassifier& w = stage.weak[k];
            // Classifier boxes are in units of a 24-sample window and s is the Q8 scale. For a
            // 48-sample window s is 512, so x = 3 becomes 1536, which is 6 samples past x0.
            const int32_t X = 256 * x0 + s * w.x, Y = 256 * y0 + s * w.y;
            const int32_t W = s * w.width, H = s * w.height;
            int32_t v = 0;
            // A Q16 feature over a Q8 deviation gives Q8 units of deviation: a difference of 20
            // levels is 1310720, and over a deviation of 10 (2560) it gives 512, or 2.0. A zero
            // norm leaves v at 0.
            if (w.source == 0 && normY != 0) {
                v = RDE_LutFeatureValue(lumaIntegral, stride, w.kind, X, Y, W, H) / normY;
            } else if (w.source == 2 && normC != 0) {
                v = RDE_LutFeatureValue(crIntegral, stride, w.kind, X, Y, W, H) / normC;
            }
            // Values outside the table fall into the end bins. With lowerBound -320 and binWidth
            // 40, v = 100 gives bin 10 and v = 1000 gives 33, clamped to 15.
            int32_t bin = w.binWidth != 0 ? (v - w.lowerBound) / w.binWidth : 0;
            bin = std::min(std::max(bin, 0), kBins - 1);
            total += w.votes[bin];
        }
        // A total equal to the threshold passes. Leaving here spares the later, larger stages.
        if (total < stage.threshold) return 0;
        sum += total;
        if (floors != nullptr && sum < floors[st]) return 0;
    }
    *score = sum;
    return 1;
}

// Patch geometry of a verification: side n (even, plus a 4-sample margin) and step t.
void geometry(int32_t r, int32_t* n, int32_t* t) {
    // Halves the side until it is at most 96 and doubles the step to match, so n never exceeds
    // 100. For r = 25 the side goes 250, 125, 62 and the step 1, 2, 4, giving n = 66 and t = 4.
    int32_t side = 10 * r, step = 1;
    while (side > 96) {
        side >>= 1;
        step *= 2;
    }
    if ((side & 1) != 0) ++side;
    *n = side + 4;
    *t = step;
}

// Carries the model and its optional floors through the scan's untyped context pointer; it has to
// outlive the scan.
struct CascadeVisit {
    const LutCascade* model;
    const int32_t* floors;
};

bool runCascade(void* context, const VerifierWindow& w) {
    const auto* c = static_cast<const CascadeVisit*>(context);
    int32_t score = 0;
    return run(c->model, w.lumaIntegral, w.crIntegral, w.stride, w.x0, w.y0, w.scaleQ8, w.normY, w.normC, &score,
               c->floors) != 0;
}

}  // namespace

// A false answer covers refused arguments and lack of pool room as well as a scan in which no
// window was accepted.
bool scanVerifierWindows(StackPool* pool, const RedEyeImage* image, const RedEyeResult* eye, bool modelA,
                         bool fiveBox, bool (*visit)(void* context, const VerifierWindow& window), void* context) {
    if (pool == nullptr || image == nullptr || eye == nullptr) return false;
    const int32_t r = std::max(modelA ? eye->radius + 1 : eye->radius, 3);
    // The bound keeps products such as 10 * r and 9 * (r + 1) well inside 32 bits.
    if (r > (1 << 20)) return false;
    int32_t n = 0, t = 1;
    geometry(r, &n, &t);
    const uint32_t patchBytes = (static_cast<uint32_t>(n * n) + 3u) & ~3u;
    const uint32_t integralBytes = static_cast<uint32_t>(n * n) * 4u;
    PoolBlock lumaBlock(pool, patchBytes);
    PoolBlock crBlock(pool, patchBytes);
    PoolBlock lumaIntBlock(pool, integralBytes);
    PoolBlock crIntBlock(pool, integralBytes);
    PoolBlock lumaProfBlock(pool, 256 * 4);
    PoolBlock crProfBlock(pool, 256 * 4);
    // Without room for the six blocks nothing is verified.
    if (!lumaBlock || !crBlock || !lumaIntBlock || !crIntBlock || !lumaProfBlock || !crProfBlock) return false;
    uint8_t* luma = lumaBlock.as<uint8_t>();
    uint8_t* cr = crBlock.as<uint8_t>();
    int32_t* lumaInt = lumaIntBlock.as<int32_t>();
    int32_t* crInt = crIntBlock.as<int32_t>();
    int32_t* lumaProf = lumaProfBlock.as<int32_t>();
    int32_t* crProf = crProfBlock.as<int32_t>();
    // Lowest Cr mean in Q8: about 119.1 for model A and 126.9 otherwise.
    const int32_t crLow = modelA ? 30500 : 32479;
    static const int32_t kTurns[6] = {0, 2, 4, -2, 0, 2};
    for (int32_t pass = 0; pass < 6; ++pass) {
        // Patches are sampled twice only. Passes 1 to 3 and pass 5 turn the integral images of the
        // patch already loaded, and its energy profiles stay in use.
        if (pass == 0 || pass == 4) {
            RDE_ExtractRotatedPatch(image, eye->centreX, eye->centreY, t * n, pass == 0 ? 0 : -1, luma, cr, n, t);
            RDE_RadialEnergyProfile(luma, n, n, lumaProf);
            RDE_RadialEnergyProfile(cr, n, n, crProf);
        }
        RDE_IntegralImageRotated(luma, n, n, lumaInt, kTurns[pass]);
        RDE_IntegralImageRotated(cr, n, n, crInt, kTurns[pass]);
        // A match accepts the eye at once, without the window gates or the callback.
        if (modelA && fiveBox && RDE_FiveBoxTest(pool, lumaInt, crInt, n, n) == 1) return true;
        for (const int32_t s : kSides) {
            if (s >= n - 2) break;
            // Compares the side in picture pixels with the eye radius. With r = 25 and t = 4, 4 *
            // s must be at least 100 and below 234, which leaves the sides 30, 36, 40, 46 and 50.
            if (!(4 * r <= t * s && t * s < 9 * (r + 1))) continue;
            // Both corners sit one sample early, as an inclusive integral needs. For n = 66 and s
            // = 30 they are 17 and 47, which covers samples 18 to 47.
            const int32_t lo = (n - s) / 2 - 1, hi = (n + s) / 2 - 1;  // integral corners
            const uint32_t A = static_cast<uint32_t>(s * s);
            auto boxSum = [&](const int32_t* I) {
                auto at = [&](int32_t c, int32_t rr) -> int64_t {
                    return c < 0 || rr < 0 ? 0 : I[static_cast<intptr_t>(rr) * n + c];
                };
                return static_cast<uint32_t>(at(hi, hi) - at(lo, hi) - at(hi, lo) + at(lo, lo));
            };
            // Tests the window's mean and deviation, both in Q8, and writes the deviation for use
            // as the cascade's norm; a window refused for its mean leaves dev unwritten.
            auto gate = [&](const int32_t* I, const int32_t* profile, int32_t meanLow, int32_t meanHigh,
                            int32_t devLow, int32_t* dev) {
                const uint32_t S = boxSum(I);
                const uint64_t mean = static_cast<uint64_t>(S) * 256u / A;
                if (mean < static_cast<uint64_t>(meanLow) || mean > static_cast<uint64_t>(meanHigh)) return false;
                const uint64_t Q = static_cast<uint32_t>(profile[s / 2]);
                // A * Q - S * S is the variance times A squared, so its root divided by A is the
                // deviation. With A = 900, S = 90000 and Q = 9090000 the root is 9000, and d
                // becomes 2560, a deviation of 10.
                const uint64_t var = static_cast<uint64_t>(A) * Q - static_cast<uint64_t>(S) * S;
                const uint64_t root = RDE_Isqrt64(static_cast<uint32_t>(var), static_cast<uint32_t>(var >> 32));
                const uint64_t d = (root * 256u + A / 2) / A;
                *dev = static_cast<int32_t>(d);
                return d >= static_cast<uint64_t>(devLow);
            };
            int32_t dy = 0, dc = 0;
            // Luma needs a mean of about 39.9 to 236.8 and a deviation of at least 7.7. Both gates
            // demand a deviation above zero, so the callback gets nonzero norms.
            if (!gate(lumaInt, lumaProf, 10210, 60629, 1972, &dy)) continue;
            if (!gate(crInt, crProf, crLow, 44822, 440, &dc)) continue;
            // The origin is lo + 1, the first sample inside the window. A side of 30 gives the
            // scale 320, or 1.25. The window points into this call's pool blocks, so a callback
            // must not keep it.
            const VerifierWindow w{lumaInt, crInt, n, (n - s) / 2, (n - s) / 2, s * 256 / 24, dy, dc, pass, s};
            if (visit(context, w)) return true;
        }
    }
    return false;
}

}  // namespace rde

// Pops in the exact reverse of buildVerifier's pushes, and accepts a cascade whose building
// stopped midway.
extern "C" void RDE_FreeLutCascade(StackPool* pool, LutCascade* cascade) {
    if (cascade == nullptr || cascade->stages == nullptr) return;
    for (int32_t s = cascade->stageCount - 1; s >= 0; --s) {
        EyeCascadeStage& st = cascade->stages[s];
        if (st.weak == nullptr) continue;
        for (int32_t k = st.weakCount - 1; k >= 0; --k) {
            // Votes go before the weak array, because their pointers are read from it.
            if (st.weak[k].votes != nullptr) RDE_PoolPop(pool, st.weak[k].votes);
        }
        rde::popRecord(pool, st.weak);
    }
    rde::popRecord(pool, cascade->stages);
    rde::popRecord(pool, cascade);
}

// Differences of box sums, scaled to Q16 and divided by the area of one box. An unknown kind, or a
// box that rounds to no samples, gives 0.
extern "C" int32_t RDE_LutFeatureValue(const int32_t* I, int32_t stride, int32_t kind, int32_t X, int32_t Y,
                                       int32_t W, int32_t H) {
    auto at = [&](int32_t c, int32_t r) -> int64_t {
        return c < 0 || r < 0 ? 0 : I[static_cast<intptr_t>(r) * stride + c];
    };
    auto box = [&](int32_t c, int32_t r, int32_t a, int32_t b) {
        return at(c + a, r + b) - at(c, r + b) - at(c + a, r) + at(c, r);
    };
    // Rounds the Q8 position to a sample and steps one back for the inclusive integral: 1536 is
    // sample 6 and gives 5, while 0 gives -1, which at reads as zero.
    const int32_t c0 = (X - 128) >> 8, r0 = (Y - 128) >> 8;
    int32_t a, b;
    int64_t D;
    switch (kind) {
    case 0:
        // The half is rounded, not the whole, so both boxes get the same width and their sums
        // compare directly.
        a = ((W >> 1) + 128) >> 8;
        b = (H + 128) >> 8;
        D = box(c0, r0, a, b) - box(c0 + a, r0, a, b);
        break;
    case 1:
        a = (W + 128) >> 8;
        b = ((H >> 1) + 128) >> 8;
        D = box(c0, r0, a, b) - box(c0, r0 + b, a, b);
        break;
    case 4:
        a = ((W >> 1) + 128) >> 8;
        b = ((H >> 1) + 128) >> 8;
        D = box(c0, r0, a, b) + box(c0 + a, r0 + b, a, b) - box(c0 + a, r0, a, b) - box(c0, r0 + b, a, b);
        break;
    default: return 0;
    }
    // Prevents a division by zero: with W = 200 the half is 100, and (100 + 128) >> 8 is 0.
    if (a <= 0 || b <= 0) return 0;
    // Formed in 64 bits: boxes of more than 128 samples overflow a 32-bit product.
    return static_cast<int32_t>(D * 65536 / (static_cast<int64_t>(a) * b));
}

extern "C" int32_t RDE_RunLutCascade(const LutCascade* model, const int32_t* lumaIntegral, const int32_t* crIntegral,
                                     int32_t stride, int32_t x0, int32_t y0, int32_t scaleQ8, int32_t normY,
                                     int32_t normC, int32_t* score) {
    return rde::run(model, lumaIntegral, crIntegral, stride, x0, y0, scaleQ8, normY, normC, score, nullptr);
}

extern "C" int32_t RDE_RunLutCascadeWithFloors(const LutCascade* model, const int32_t* lumaIntegral,
                                               const int32_t* crIntegral, int32_t stride, int32_t x0, int32_t y0,
                                               int32_t scaleQ8, int32_t normY, int32_t normC, int32_t* score) {
    return rde::run(model, lumaIntegral, crIntegral, stride, x0, y0, scaleQ8, normY, normC, score,
                    rde::kModelAFloors);
}

// Returns 1 only when all five boxes have both their luma and Cr means in range. A missing
// reciprocal table or a side of 9 or less gives 0.
extern "C" int32_t RDE_FiveBoxTest(StackPool* pool, const int32_t* lumaIntegral, const int32_t* crIntegral,
                                   int32_t width, int32_t height) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr || width <= 9 || height <= 9) return 0;
    const int64_t f = t->q15[74];
    // Maps a position on a 74-unit grid to the patch, with the Q15 reciprocal in place of a
    // division by 74. Position 33 in a width of 66 gives (2178 + 37) / 74, cut to 29.
    auto P = [&](int32_t k, int32_t L) { return static_cast<int32_t>((f * (static_cast<int64_t>(L) * k + 37)) >> 15); };
    struct Box {
        int32_t left, top, right, bottom, lowY, highY, lowC, highC;
    };
    static const Box kBoxes[5] = {
        {33, 34, 38, 37, 78, 85, 160, 166},   {33, 26, 37, 30, 239, 246, 113, 120},
        {18, 28, 21, 31, 223, 229, 108, 115}, {44, 9, 48, 13, 201, 208, 128, 135},
        {31, 60, 36, 65, 187, 194, 131, 138},
    };
    auto at = [&](const int32_t* I, int32_t c, int32_t r) -> int64_t {
        return c < 0 || r < 0 ? 0 : I[static_cast<intptr_t>(r) * width + c];
    };
    for (const Box& b : kBoxes) {
        const int32_t l = P(b.left, width), r = P(b.right, width), tp = P(b.top, height), bt = P(b.bottom, height);
        const int64_t area = static_cast<int64_t>(bt - tp) * (r - l);
        if (area < 1) return 0;
        const int64_t sy = at(lumaIntegral, l, tp) + at(lumaIntegral, r, bt) - at(lumaIntegral, r, tp) - at(lumaIntegral, l, bt);
        const int64_t sc = at(crIntegral, l, tp) + at(crIntegral, r, bt) - at(crIntegral, r, tp) - at(crIntegral, l, bt);
        // The limits are multiplied by the area, so no mean is divided out and rounded. For the
        // first box and an area of 20, luma sums from 1560 to 1700 pass, both ends included.
        if (sy < b.lowY * area || sy > b.highY * area || sc < b.lowC * area || sc > b.highC * area) return 0;
    }
    return 1;
}

// Scans with the eye's own radius, no floors and no five-box test.
extern "C" int32_t RDE_VerifyWithModelB(StackPool* pool, const LutCascade* model, const RedEyeImage* image,
                                        const RedEyeResult* eye) {
    if (model == nullptr) return 0;
    rde::CascadeVisit visit{model, nullptr};
    return rde::scanVerifierWindows(pool, image, eye, false, false, rde::runCascade, &visit) ? 1 : 0;
}

// Scans with the radius enlarged by one, the running floors and the five-box test, which can
// accept an eye without the cascade being run.
extern "C" int32_t RDE_VerifyWithModelA(StackPool* pool, const LutCascade* model, const RedEyeImage* image,
                                        const RedEyeResult* eye) {
    if (model == nullptr) return 0;
    rde::CascadeVisit visit{model, rde::kModelAFloors};
    return rde::scanVerifierWindows(pool, image, eye, true, true, rde::runCascade, &visit) ? 1 : 0;
}
