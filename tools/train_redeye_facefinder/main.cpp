// Trains the red-eye face finder's frontal and half-profile tables: Real AdaBoost over
// binned box features of luma and Cr, measured on reduced pictures exactly as the finder
// measures its windows (statistics gate, skin screen, feature scaling, deviation, bins), in
// four stages of 5, 15, 50 and 100 weak classifiers with the per-kind counts of each stage
// and the builders' fixed stage thresholds. Negatives are skin-coloured windows of face-free
// photos, drawn stage by stage from a pool as the stages so far pass them.
//
//   vpl_train_redeye_facefinder DATA_ROOT MODELS_DIR [THREADS] [CHECKPOINT]
//
// The measured samples are kept in CHECKPOINT (default facefinder_samples.bin); a later run
// with the same file skips the measuring.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "redeye/eye_locator.h"
#include "redeye/face_finder.h"
#include "redeye/pool.h"
#include "tools/redeye_synth/synth.h"
#include "tools/train_landmarks/data.h"

namespace {

// The main generator starts from this seed, validation tints from seed + 1 and the negative
// shuffle from seed + 2. Checkpoint columns follow the candidate order drawn from it, so after
// changing the seed a new checkpoint file is needed.
constexpr uint32_t kSeed = 20261231u;
// Scores are half log-odds times 300: a bin with four times as much positive as negative weight
// gets 0.5 * ln 4 * 300 = 208.
constexpr double kScoreUnit = 300.0;
// Total length of the candidate list, including the two fixed records at its head.
constexpr int kCandidates = 2400;
constexpr size_t kPositiveCap = 60000;
constexpr size_t kNegativeCap = 360000;
// Upper limit on the negatives one stage trains on; boost refills to this number before each stage
// while the pool lasts.
constexpr size_t kActiveNegatives = 20000;
// Positives each stage may lose, per mille.
constexpr int kMissPerMille[4] = {10, 15, 25, 40};

// Rows are stages and columns are the groups of groupOf. Each row must add up to its stage size
// (5, 15, 50, 100), because boost fills these quotas exactly and toTable copies them beside the
// sorted classifiers.
const int32_t kFrontalCounts[4][6] = {
    {2, 0, 0, 2, 1, 0}, {7, 3, 1, 2, 0, 2}, {8, 9, 12, 5, 13, 3}, {18, 24, 9, 13, 23, 13}};
// Column 0 of the first row must be at least 1 here and above, since the fixed first classifier is
// a luma feature of kind 0 and uses up one place of that quota.
const int32_t kProfileCounts[4][6] = {
    {1, 2, 1, 0, 1, 0}, {2, 3, 1, 3, 4, 2}, {20, 8, 9, 8, 4, 1}, {19, 33, 17, 9, 15, 7}};
// One score per bin for the frontal model's first classifier. boost copies them as they are and
// leaves them out of the threshold shift.
const int16_t kFrontalFirstScores[16] = {-1263, 272, 542, 590, 449, 312, 143, -84,
                                         -241, -340, -346, -410, -362, -301, -371, -1351};

// A box feature on the 24 x 24 grid of a window, with the gain and offset that turn its normalised
// value into one of 16 bins. The defaults below hold until main fits both numbers to the samples.
struct Cand {
    uint8_t plane, kind, x, y, w, h;  // plane 0 luma, 2 Cr
    uint16_t gain = 496;
    int32_t offset = 262144;
};

// Maps a feature to its column in the count tables: luma gives 0 to 2, Cr gives 3 to 5. Kind 4 on
// Cr is 3 + 2 = 5.
int groupOf(const Cand& c) { return (c.plane == 2 ? 3 : 0) + (c.kind == 0 ? 0 : (c.kind == 1 ? 1 : 2)); }

// Lists the features that fit the grid, shuffles them and takes a balanced subset. The position in
// the returned list identifies a feature from here on: in Weak::feature, in the sample columns and
// in the checkpoint.
std::vector<Cand> candidateFeatures(std::mt19937& rng) {
    std::vector<Cand> all;
    for (int plane : {0, 2})
        for (int kind : {0, 1, 4})
            for (int x = 1; x <= 21; ++x)
                for (int y = 1; y <= 21; ++y)
                    for (int w = 2; w <= 22; w += 2)
                        for (int h = 2; h <= 22; h += 2) {
                            // Keeps a one-cell border: x = 21 with w = 2 ends at column 22, the
                            // last one allowed.
                            if (x + w > 23 || y + h > 23) continue;
                            all.push_back({static_cast<uint8_t>(plane), static_cast<uint8_t>(kind),
                                           static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w),
                                           static_cast<uint8_t>(h)});
                        }
    // Shuffling before the cut makes the subset a random draw over places and sizes instead of the
    // first ones enumerated.
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<Cand> out;
    // The two records the tables fix: the first of each model.
    out.push_back({0, 0, 1, 1, 10, 20, 496, 293136});
    // These two must stay at indices 0 and 1: main passes those indices to boost, the bin fitting
    // starts at 2, and boost bars indices below 2 from the free choice.
    out.push_back({0, 0, 1, 1, 6, 8, 461, 262309});
    int perGroup[6] = {};
    for (const Cand& c : all) {
        if (static_cast<int>(out.size()) >= kCandidates) break;
        // At most 401 per group, so no group crowds out another. Six times 401 is 2406, enough to
        // fill the 2398 places left after the fixed two.
        if (perGroup[groupOf(c)] >= kCandidates / 6 + 1) continue;
        ++perGroup[groupOf(c)];
        out.push_back(c);
    }
    return out;
}

// One reduced picture as the finder holds it: planes, skin mask integral, plane integrals.
struct Level {
    int W = 0, H = 0;
    // Integrals of luma (ls) and Cr (cs), each with its integral of squares (lq, cq), from which
    // the window statistics are taken.
    std::vector<int32_t> ls, lq, cs, cq;
    std::vector<uint16_t> skin;
};

// Reduces the box of the picture by f and builds the integrals. L is written only after the last
// check has passed, so a false return leaves it as it was.
bool makeLevel(const RedEyeImage& img, int f, const FaceRect& box, Level* L) {
    // The box edges are inclusive, hence the + 1. A level under 24 pixels on a side cannot hold
    // the smallest window.
    const int W = (box.right - box.left + 1) / f, H = (box.bottom - box.top + 1) / f;
    if (W < 24 || H < 24) return false;
    const size_t a = static_cast<size_t>(W) * H;
    // These planes live only for this call. Cb serves the skin mask alone and gets no integral.
    std::vector<uint8_t> y(a), cb(a), cr(a), mask(a);
    if (RDE_DownscaleToPlanes(&img, f, y.data(), cb.data(), cr.data(), &box) != 0) return false;
    PlanarPatch p{};
    p.width = W;
    p.height = H;
    p.format = RDE_FORMAT_PLANAR;
    // The planes are packed without padding, so the pitch equals the width.
    p.pitches[0] = p.pitches[1] = p.pitches[2] = W;
    p.planes[0] = y.data();
    p.planes[1] = cb.data();
    p.planes[2] = cr.data();
    int32_t count = 0;
    if (RDE_SkinMask(&p, mask.data(), &count) != 0) return false;
    L->W = W;
    L->H = H;
    L->skin.assign(a, 0);
    RDE_Integral16(mask.data(), W, H, L->skin.data());
    L->ls.assign(a, 0);
    L->lq.assign(a, 0);
    L->cs.assign(a, 0);
    L->cq.assign(a, 0);
    RDE_IntegralWithSquares(y.data(), W, H, L->ls.data(), L->lq.data());
    RDE_IntegralWithSquares(cr.data(), W, H, L->cs.data(), L->cq.data());
    return true;
}

// Normalised values of every candidate on one window form; false when the window fails the
// statistics gate or the skin screen, or a feature does not scale.
bool measure(const RecipTables& recip, const Level& L, int x, int y, int s, bool mirrored, int centreShare,
             const std::vector<Cand>& cs, int16_t* out) {
    // s is a scale in 1/1024 steps, rounded to whole pixels: 1024 gives 24, 1536 gives 36.
    const int win = (24 * s + 512) >> 10;
    const int x2 = x + win - 1, y2 = y + win - 1;
    if (x < 1 || y < 1 || x2 >= L.W || y2 >= L.H) return false;
    // The skin screen needs just the mask integral, so it comes before the statistics and the loop
    // over the 2400 features.
    if (!rde::faceSkinScreen(L.skin.data(), L.W, x, y, win, centreShare)) return false;
    int32_t st[4];
    // st[1] and st[3] are the luma and Cr figures that faceNormalise takes below; a window where
    // either is zero is dropped.
    if (RDE_FaceWindowStats(L.ls.data(), L.lq.data(), L.cs.data(), L.cq.data(), L.W, L.H, x, y, x2, y2, st) != 0 ||
        st[1] == 0 || st[3] == 0) {
        return false;
    }
    // Window side per grid cell in 1/256 steps: a 36-pixel window gives 384, or 1.5 pixels.
    const int32_t wq = win * 256 / 24, hq = win * 256 / 24;
    for (size_t k = 0; k < cs.size(); ++k) {
        const Cand& c = cs[k];
        ScaledFaceFeature sf;
        // A failure here can leave out partly filled, so callers use the row only after a true
        // return.
        if (rde::scaleFaceFeature(c.kind, c.x, c.y, c.w, c.h, s, L.W, mirrored, &sf) != 0) return false;
        // Points into the plane's integral at the window's corner. The scaled feature was built
        // with the same row stride, L.W.
        const int32_t* base = (c.plane == 0 ? L.ls.data() : L.cs.data()) + y * L.W + x;
        int32_t v = rde::faceFeatureValue(recip, base, c.kind, c.w, c.h, wq, hq, sf);
        // Kinds 0 and 4 change sign for the mirrored form while kind 1 keeps its value, so that
        // one set of bins and scores serves both forms.
        if (mirrored && (c.kind == 0 || c.kind == 4)) v = -v;
        const int32_t n = rde::faceNormalise(recip, v, c.plane == 0 ? st[1] : st[3]);
        // Clamped evenly on both sides so that the value fits the 16-bit sample column.
        out[k] = static_cast<int16_t>(std::max(-32767, std::min(32767, n)));
    }
    return true;
}

// A matrix with one row per window and nf columns in candidate order. It starts out with values;
// main's toBins fills bins and then frees values, so count() takes whichever of the two is filled.
struct Samples {
    size_t nf = 0;
    std::vector<int16_t> values;
    std::vector<uint8_t> bins;
    size_t count() const { return nf ? std::max(values.size(), bins.size()) / nf : 0; }
    // Valid until toBins has run; after that only binRow has data.
    const int16_t* row(size_t i) const { return values.data() + i * nf; }
    const uint8_t* binRow(size_t i) const { return bins.data() + i * nf; }
    void add(const std::vector<int16_t>& r) { values.insert(values.end(), r.begin(), r.end()); }
};

// Runs fn(0) to fn(n - 1) on several threads and returns when all are done. Calls overlap in no
// fixed order, so fn may write only to places that belong to its own index.
template <typename F>
void parallel(int threads, size_t n, F fn) {
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // Threads take the next index from a shared counter, which evens out items of unequal
            // cost; each one stops at its first index of n or more.
            for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
        });
    for (auto& th : pool) th.join();
}

// Pose of a face from its nose: 0 frontal, -1 turned toward the picture's left, +1 toward
// its right, 2 in between (used for neither model).
int poseOf(const lmt::FaceItem& f) {
    const double d = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
    // Nose offset from the middle of the eyes, in eye distances. Eyes at x = 100 and 160 with the
    // nose at 142 give (142 - 130) / 60 = 0.2, so pose 1; a nose at 139 gives 0.15 and falls in
    // the unused gap.
    const double off = (f.noseTip.x - (f.leftEye.x + f.rightEye.x) / 2) / d;
    if (std::fabs(off) < 0.12) return 0;
    if (off <= -0.18) return -1;
    if (off >= 0.18) return 1;
    return 2;
}

// The positive windows of one face: centred within a tenth of their side on the face box, of
// 0.8 to 1.25 times its side, on the picture reduced by 1 and by 2.
void faceWindows(const RecipTables& recip, const redeye_synth::Rgb& rgb, const lmt::FaceItem& f, int form,
                 int centreShare, const std::vector<Cand>& cs, std::mt19937& rng, std::vector<std::vector<int16_t>>* out,
                 std::vector<std::vector<int16_t>>* misplaced) {
    redeye_synth::PackedPicture pic;
    redeye_synth::toPacked(rgb, &pic);
    for (int fac = 1; fac <= 2; ++fac) {
        // Cuts the width to a multiple of 2 * fac so that the reduced width is even: 101 at fac 2
        // becomes 100 and reduces to 50.
        const int w = 2 * fac * (pic.image.width / (2 * fac)), h = fac * (pic.image.height / fac);
        const FaceRect box{0, 0, w - 1, h - 1};
        Level L;
        if (!makeLevel(pic.image, fac, box, &L)) continue;
        // Windows are square, so the face box is judged by its width alone, here in pixels of the
        // reduced picture.
        const double side = (f.rect.right - f.rect.left + 1.0) / fac;
        const double fcx = (f.rect.left + f.rect.right) / 2.0 / fac, fcy = (f.rect.top + f.rect.bottom) / 2.0 / fac;
        int32_t scales[32];
        const int ns = rde::faceWindowScales(L.W, L.H, scales, 32);
        std::vector<std::pair<int, std::pair<int, int>>> wins, off;
        const double fl = f.rect.left / static_cast<double>(fac), ft = f.rect.top / static_cast<double>(fac);
        for (int i = 0; i < ns; ++i) {
            const int s = scales[i], win = (24 * s + 512) >> 10;
            // A twelfth of the window is finer than the tolerance of a tenth, so several places
            // around the face qualify: a 48-pixel window moves by 4 within 4.8 either way.
            const int step = std::max(1, win / 12);
            for (int y = 1; y + win - 1 < L.H; y += step)
                for (int x = 1; x + win - 1 < L.W; x += step) {
                    const double dx = std::fabs(x + (win - 1) / 2.0 - fcx), dy = std::fabs(y + (win - 1) / 2.0 - fcy);
                    // The continue below keeps an accepted window out of the misplaced list, so
                    // one window never enters both classes.
                    if (win >= 0.8 * side && win <= 1.25 * side && dx <= 0.1 * win && dy <= 0.1 * win) {
                        wins.push_back({s, {x, y}});
                        continue;
                    }
                    // A window that misses the face's place or size but covers a good part of
                    // it: skin-coloured, and no unannotated face of the margin fits in it.
                    const bool misses = dx > 0.4 * side || dy > 0.4 * side || win < 0.55 * side || win > 1.7 * side;
                    // Width of the overlap between window and face, zero or less when they are
                    // apart; the next line does the same for the height, taking the face as a
                    // square.
                    const double ow = std::min<double>(x + win, fl + side) - std::max<double>(x, fl);
                    const double oh = std::min<double>(y + win, ft + side) - std::max<double>(y, ft);
                    // For a face at 30 with side 40, a window of 40 at x = 10 on the same rows is
                    // off by 20, more than 16, and overlaps by 20 * 40 = 800, more than the 400
                    // required. It becomes a negative.
                    if (misses && ow > 0 && oh > 0 && ow * oh >= 0.25 * win * win) off.push_back({s, {x, y}});
                }
        }
        // The lists are in order of scale and place; shuffling spreads the few windows taken below
        // over all of them.
        std::shuffle(wins.begin(), wins.end(), rng);
        std::shuffle(off.begin(), off.end(), rng);
        std::vector<int16_t> row(cs.size());
        int taken = 0;
        for (const auto& w : off) {
            if (taken >= 6 || misplaced == nullptr) break;
            // One randomly chosen form per window. Windows that fail to measure do not use up one
            // of the six places.
            if (measure(recip, L, w.second.first, w.second.second, w.first, (rng() & 1) != 0, 268, cs, row.data())) {
                misplaced->push_back(row);
                ++taken;
            }
        }
        int kept = 0;
        for (const auto& w : wins) {
            // Counts windows, not rows: a frontal window may add two rows, so a face yields at
            // most 6 rows per level and 12 over both levels.
            if (kept >= 3) break;
            bool any = false;
            // form 0: both forms (frontal); -1 the normal form; +1 the mirrored form.
            for (bool m : {false, true}) {
                // Faces turned left are measured as they are and those turned right mirrored, so
                // the half-profile model learns a single direction.
                if ((form < 0 && m) || (form > 0 && !m)) continue;
                if (measure(recip, L, w.second.first, w.second.second, w.first, m, centreShare, cs, row.data())) {
                    out->push_back(row);
                    any = true;
                }
            }
            kept += any;
        }
    }
}

// The face-free photos are grey: each gets a skin tint whose chroma follows the luma with a
// slope of its own, so that its windows meet the colour rules as skin does.
void tintedPicture(const redeye_synth::Rgb& rgb, std::mt19937& rng, redeye_synth::PackedPicture* pic) {
    // Only the chroma bytes are replaced afterwards; the luma stays that of the photo.
    redeye_synth::toPacked(rgb, pic);
    std::uniform_real_distribution<double> crBase(136, 162), cbBase(98, 124), slope(-1.6, 1.6);
    const double cr0 = crBase(rng), cb0 = cbBase(rng), sr = slope(rng), sb = slope(rng);
    // Four bytes hold two pixels as Cb, Y, Cr, Y. The chroma follows the mean luma of the pair:
    // 200 and 184 give y = 64, and with cr0 = 150 and sr = 1.5 the Cr becomes 150 + 1.5 * 64 / 8 =
    // 162.
    for (size_t i = 0; i + 3 < pic->bytes.size(); i += 4) {
        const double y = (pic->bytes[i + 1] + pic->bytes[i + 3]) / 2.0 - 128;
        // With the present ranges the chroma moves by at most 25.6 from its base and stays within
        // a byte; the clamp keeps the cast valid if those ranges are widened.
        pic->bytes[i] = static_cast<uint8_t>(std::max(0.0, std::min(255.0, cb0 + sb * y / 8)));
        pic->bytes[i + 2] = static_cast<uint8_t>(std::max(0.0, std::min(255.0, cr0 + sr * y / 8)));
    }
}

// Skin-coloured windows of a face-free photo at the places and scales the finder scans.
void photoNegatives(StackPool* pool, const RecipTables& recip, const redeye_synth::Rgb& rgb, const std::vector<Cand>& cs,
                    std::mt19937& rng, int perPhoto, std::vector<std::vector<int16_t>>* out) {
    redeye_synth::PackedPicture pic;
    tintedPicture(rgb, rng, &pic);
    int32_t levels = 0;
    ScanLevel* plan = RDE_PlanFaceScan(pool, &pic.image, &levels);
    // Without a scan plan the photo simply adds no rows.
    if (plan == nullptr) return;
    // The plan is copied before it is popped, because popped pool memory may be used again.
    // Popping it here also leaves the pool balanced for the next photo.
    std::vector<ScanLevel> lv(plan, plan + levels);
    RDE_PoolPop(pool, plan);
    const int m = std::min(pic.image.width, pic.image.height);
    std::vector<int16_t> row(cs.size());
    for (const ScanLevel& l : lv) {
        Level L;
        if (!makeLevel(pic.image, l.factor, {l.left, l.top, l.right, l.bottom}, &L)) continue;
        // Face sides from 1/32 to 1/2 of the picture's shorter side, in pixels of this level: 640
        // at factor 2 gives 10 to 160.
        const int maxSide = (m >> 1) / l.factor, minSide = (m >> 5) / l.factor;
        int32_t scales[32];
        const int ns = rde::faceWindowScales(L.W, L.H, scales, 32);
        std::vector<std::pair<int, std::pair<int, int>>> wins;
        for (int i = 0; i < ns; ++i) {
            const int s = scales[i], win = (24 * s + 512) >> 10;
            // Compares the unrounded side 24 * s / 1024 with both limits without dividing.
            if (!(minSide * 1024 <= 24 * s && 24 * s <= maxSide * 1024)) continue;
            // A step of about a fifth of the window side, 206/1024, rounded down: s = 1024 gives 4
            // pixels for a 24-pixel window.
            const int step = std::max(1, (206 * s * 24) >> 20);
            for (int y = 1; y + win - 1 < L.H; y += step)
                for (int x = 1; x + win - 1 < L.W; x += step)
                    if (rde::faceSkinScreen(L.skin.data(), L.W, x, y, win, 268)) wins.push_back({s, {x, y}});
        }
        std::shuffle(wins.begin(), wins.end(), rng);
        // Starts again on each level, so perPhoto limits the windows per level, not those of the
        // whole photo.
        int kept = 0;
        for (const auto& w : wins) {
            if (kept >= perPhoto) break;
            for (bool mirrored : {false, true})
                if (measure(recip, L, w.second.first, w.second.second, w.first, mirrored, 268, cs, row.data())) {
                    out->push_back(row);
                    // Only the normal form counts toward the limit, so a level can add two rows
                    // for each window counted.
                    kept += !mirrored;
                }
        }
    }
}

// One weak classifier: the index of its feature in the candidate list and a score for each of the
// 16 bins.
struct Weak {
    int feature;
    int16_t scores[16];
};

// A cascade in training. Stage membership is not stored; it follows from the position in weak
// through stageOf, so classifiers may only be appended in order.
struct Model {
    const char* name;
    const int32_t (*counts)[6];
    const int32_t* thresholds;
    std::vector<Weak> weak;  // in training order
};

// The limits are the running totals of the stage sizes 5, 15, 50 and 100 and must agree with
// rde::kFaceStageSizes, which boost and toTable use.
int stageOf(int k) { return k < 5 ? 0 : (k < 20 ? 1 : (k < 70 ? 2 : 3)); }

// 1 when every finished stage passes the sample.
bool passes(const Model& m, const uint8_t* bins, int stagesDone) {
    int64_t S = 0;
    for (size_t k = 0; k < m.weak.size(); ++k) {
        const int st = stageOf(static_cast<int>(k));
        // Classifiers of the stage in training are left out. With stagesDone 0 nothing is tested
        // and every sample passes.
        if (st >= stagesDone) break;
        S += m.weak[k].scores[bins[m.weak[k].feature]];
        // At the last classifier of a stage the sum meets its threshold, where equality passes,
        // and then restarts: no score carries over into the next stage.
        if (k + 1 == m.weak.size() || stageOf(static_cast<int>(k + 1)) != st) {
            if (S < m.thresholds[st]) return false;
            S = 0;
        }
    }
    return true;
}

// Trains the four stages in turn and appends to model->weak. Each stage sees the samples that
// passed the finished ones, picks its features round by round within the group quotas, then moves
// its scores to fit the given threshold.
void boost(Model* model, const Samples& pos, const std::vector<size_t>& posIdx, const Samples& neg,
           const std::vector<Cand>& cs, int fixedFeature, const int16_t* fixedScores, int threads) {
    const size_t nf = cs.size();
    std::vector<size_t> active;
    // Kept across the stages: the pool is read forward once, so a window that is rejected does not
    // come back later.
    size_t cursor = 0;
    for (int st = 0; st < 4; ++st) {
        std::vector<size_t> keep;
        // Drops the negatives that the stage just finished rejects, leaving the hard ones.
        for (size_t i : active)
            if (passes(*model, neg.binRow(i), st)) keep.push_back(i);
        active.swap(keep);
        // Refills from unread windows that pass the same finished stages. The stricter the cascade
        // gets, the more of the pool this reads, and a stage trains on fewer negatives once the
        // pool ends.
        while (active.size() < kActiveNegatives && cursor < neg.count()) {
            if (passes(*model, neg.binRow(cursor), st)) active.push_back(cursor);
            ++cursor;
        }
        std::vector<size_t> posActive;
        for (size_t i : posIdx)
            if (passes(*model, pos.binRow(i), st)) posActive.push_back(i);
        const size_t P = posActive.size(), N = active.size();
        std::printf("%s stage %d: positives %zu, negatives %zu (pool read %zu)\n", model->name, st + 1, P, N, cursor);
        std::fflush(stdout);
        std::vector<double> wgt(P + N);
        // Both classes start with half of the total weight whatever their sizes: 10000 positives
        // get 0.00005 each.
        for (size_t i = 0; i < P; ++i) wgt[i] = 0.5 / P;
        for (size_t i = 0; i < N; ++i) wgt[P + i] = 0.5 / std::max<size_t>(N, 1);
        // Joint index over both classes: below P a positive, from P on a negative, in the same
        // order as wgt.
        auto rowOf = [&](size_t i) { return i < P ? pos.binRow(posActive[i]) : neg.binRow(active[i - P]); };
        int left[6];
        // Places still open per group in this stage; a group at zero is closed to the choice
        // below.
        for (int g = 0; g < 6; ++g) left[g] = model->counts[st][g];
        const int begin = static_cast<int>(model->weak.size());
        const int n = rde::kFaceStageSizes[st];
        std::vector<bool> used(nf, false);
        // Earlier stages count too, so no feature appears twice in a model.
        for (const Weak& w : model->weak) used[w.feature] = true;
        for (int r = 0; r < n; ++r) {
            Weak wk{};
            // Only the very first classifier of the model has its feature given; the other 169 are
            // chosen.
            const bool fixed = begin + r == 0;
            size_t best = static_cast<size_t>(fixedFeature);
            if (!fixed) {
                // Features that are skipped keep this huge value and cannot win the minimum while
                // an eligible one remains.
                std::vector<double> z(nf, 1e30);
                parallel(threads, nf, [&](size_t f) {
                    if (used[f] || left[groupOf(cs[f])] <= 0 || static_cast<int>(f) < 2) return;
                    double wp[16] = {}, wn[16] = {};
                    // Weight of each class per bin of this feature.
                    for (size_t i = 0; i < P + N; ++i) (i < P ? wp : wn)[rowOf(i)[f]] += wgt[i];
                    double zz = 0;
                    // Measures how far the two classes overlap over the bins: 0 when they share
                    // none, at most 0.5 when they are spread alike. The smallest sum gives the
                    // best feature.
                    for (int b = 0; b < 16; ++b) zz += std::sqrt(wp[b] * wn[b]);
                    z[f] = zz;
                });
                // Equal sums go to the lowest index, so the choice does not depend on how the
                // threads ran.
                best = static_cast<size_t>(std::min_element(z.begin(), z.end()) - z.begin());
            }
            wk.feature = static_cast<int>(best);
            // The half-profile model passes no scores: its first feature is given but its scores
            // are learned like the others.
            if (fixed && fixedScores != nullptr) {
                std::memcpy(wk.scores, fixedScores, sizeof wk.scores);
            } else {
                double wp[16] = {}, wn[16] = {};
                for (size_t i = 0; i < P + N; ++i) (i < P ? wp : wn)[rowOf(i)[best]] += wgt[i];
                // Keeps the logarithm finite where one class is absent from a bin, and gives a
                // score of 0 where both are.
                const double eps = 1.0 / (P + N);
                for (int b = 0; b < 16; ++b) {
                    const double h = 0.5 * std::log((wp[b] + eps) / (wn[b] + eps));
                    // The clamp limits the half log-odds to about -6.58 to 6.47, so a nearly pure
                    // bin cannot outweigh the rest of its stage without bound.
                    wk.scores[b] = static_cast<int16_t>(std::lround(std::max(-1973.0, std::min(1942.0, h * kScoreUnit))));
                }
            }
            --left[groupOf(cs[best])];
            used[best] = true;
            double total = 0;
            for (size_t i = 0; i < P + N; ++i) {
                // Reweights with the rounded, clamped score instead of the exact one, so later
                // rounds correct what the table will really hold. Misjudged samples gain weight.
                const double h = wk.scores[rowOf(i)[best]] / kScoreUnit;
                wgt[i] *= std::exp(i < P ? -h : h);
                total += wgt[i];
            }
            // Back to a total of 1, which keeps the sums and eps comparable from round to round.
            for (double& w : wgt) w /= total;
            model->weak.push_back(wk);
        }
        // Shift the stage so that all but kMissPerMille of its positives reach the threshold.
        auto stageSum = [&](const uint8_t* b) {
            int64_t S = 0;
            for (int k = begin; k < begin + n; ++k) S += model->weak[k].scores[b[model->weak[k].feature]];
            return S;
        };
        // More than one pass, because the clamp below can swallow part of a shift.
        for (int pass = 0; pass < 4; ++pass) {
            std::vector<int64_t> s;
            for (size_t i = 0; i < P; ++i) s.push_back(stageSum(pos.binRow(posActive[i])));
            std::sort(s.begin(), s.end());
            // The score at the permitted loss: with 10000 positives and 10 per mille it is entry
            // 100 of the sorted sums, with 100 entries before it.
            const int64_t q = s[s.size() * kMissPerMille[st] / 1000];
            const int64_t shift = model->thresholds[st] - q;
            const bool firstFixed = st == 0 && fixedScores != nullptr;
            // The fixed scores must stay as given, so the other classifiers of the stage carry the
            // whole shift.
            const int adjustable = firstFixed ? n - 1 : n;
            // Rounds up for a raise and toward zero for a cut, so q ends at or above the threshold
            // before clamping. With 4 classifiers, a shift of 10 gives 3 each (12 in all) and -10
            // gives -2 each (-8).
            const int per = static_cast<int>((shift + (shift > 0 ? adjustable - 1 : 0)) / adjustable);
            if (per == 0) break;
            // Adding the same amount to all 16 bins moves every sample's sum alike, so their order
            // changes only where the clamp takes effect.
            for (int k = begin + (firstFixed ? 1 : 0); k < begin + n; ++k)
                for (int b = 0; b < 16; ++b)
                    model->weak[k].scores[b] =
                        static_cast<int16_t>(std::max(-1973, std::min(1942, model->weak[k].scores[b] + per)));
        }
        // Rates over the samples that reached this stage, not over the whole sets.
        size_t pp = 0, nn = 0;
        for (size_t i = 0; i < P; ++i) pp += stageSum(pos.binRow(posActive[i])) >= model->thresholds[st];
        for (size_t i = 0; i < N; ++i) nn += stageSum(neg.binRow(active[i])) >= model->thresholds[st];
        std::printf("  stage %d passes %.4f of its positives, %.4f of its negatives\n", st + 1,
                    static_cast<double>(pp) / std::max<size_t>(P, 1), static_cast<double>(nn) / std::max<size_t>(N, 1));
        std::fflush(stdout);
    }
}

// The stored table: per stage the classifiers in the order of the count table.
FaceFinderModel toTable(const Model& m, const std::vector<Cand>& cs) {
    FaceFinderModel t;
    // Clears the padding and any record that the loops do not fill.
    std::memset(&t, 0, sizeof t);
    int k = 0;
    for (int st = 0; st < 4; ++st) {
        for (int g = 0; g < 6; ++g) t.counts[st][g] = m.counts[st][g];
        const int begin = k, n = rde::kFaceStageSizes[st];
        std::vector<Weak> stage(m.weak.begin() + begin, m.weak.begin() + begin + n);
        // The stored counts say how many classifiers of each group follow one another, so each
        // stage must be sorted by group. The stage sum does not depend on order, and the stable
        // sort keeps training order within a group.
        std::stable_sort(stage.begin(), stage.end(),
                         [&](const Weak& a, const Weak& b) { return groupOf(cs[a.feature]) < groupOf(cs[b.feature]); });
        for (const Weak& w : stage) {
            const Cand& c = cs[w.feature];
            FaceWeakClassifier& o = t.weak[k++];
            o.plane = c.plane;
            o.kind = c.kind;
            o.x = c.x;
            o.y = c.y;
            o.w = c.w;
            o.h = c.h;
            o.gain = c.gain;
            o.offset = c.offset;
            std::memcpy(o.scores, w.scores, sizeof o.scores);
        }
    }
    return t;
}

// Writes the table as a C++ source file that defines one constant. The fields are printed in the
// order toTable fills them, which must match the declaration of the structs, since the
// initialisers are positional.
bool writeTable(const std::string& path, const char* name, const FaceFinderModel& t) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) return false;
    std::fprintf(out, "// Face finder table of the red-eye search, written by tools/train_redeye_facefinder (seed %u).\n",
                 kSeed);
    std::fprintf(out, "#include \"models/redeye_face_finder_models.h\"\n\nconst FaceFinderModel %s = {\n    {\n", name);
    for (int st = 0; st < 4; ++st) {
        std::fprintf(out, "        {");
        for (int g = 0; g < 6; ++g) std::fprintf(out, "%d%s", t.counts[st][g], g < 5 ? ", " : "");
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "    },\n    {\n");
    for (const FaceWeakClassifier& w : t.weak) {
        std::fprintf(out, "        {%d, %d, %d, %d, %d, %d, %d, %d, {", w.plane, w.kind, w.x, w.y, w.w, w.h, w.gain,
                     w.offset);
        for (int b = 0; b < 16; ++b) std::fprintf(out, "%d%s", w.scores[b], b < 15 ? ", " : "");
        std::fprintf(out, "}},\n");
    }
    std::fprintf(out, "    },\n};\n");
    std::fclose(out);
    return true;
}

// A cascade with its stages in one place. The cascade points at the stages next to it, so a bound
// object must not be copied or moved.
struct HeldCascade {
    FaceCascadeStage stages[4];
    FaceCascade cascade;
};

// Lays a cascade over a finished table without copying classifiers: the stages point into t.weak,
// so t must outlive h.
void bindCascade(const FaceFinderModel& t, const int32_t* thresholds, HeldCascade* h) {
    const FaceWeakClassifier* next = t.weak;
    for (int st = 0; st < 4; ++st) {
        h->stages[st].weakCount = rde::kFaceStageSizes[st];
        for (int g = 0; g < 6; ++g) h->stages[st].kindCounts[g] = t.counts[st][g];
        h->stages[st].threshold = thresholds[st];
        h->stages[st].weak = next;
        // The table holds the classifiers of all stages in one run; each stage starts where the
        // one before it ends.
        next += rde::kFaceStageSizes[st];
    }
    h->cascade = {4, h->stages};
}

// Layout: nf, positive and negative counts as 64-bit numbers, then positive values, positive kinds
// and negative values in the machine's byte order. Must run before toBins, which frees the values.
bool saveCheckpoint(const std::string& path, const Samples& pos, const std::vector<int>& posKind, const Samples& neg) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint64_t head[3] = {pos.nf, pos.count(), neg.count()};
    std::fwrite(head, sizeof head, 1, f);
    std::fwrite(pos.values.data(), 2, pos.values.size(), f);
    std::fwrite(posKind.data(), sizeof(int), posKind.size(), f);
    std::fwrite(neg.values.data(), 2, neg.values.size(), f);
    std::fclose(f);
    return true;
}

bool loadCheckpoint(const std::string& path, size_t nf, Samples* pos, std::vector<int>* posKind, Samples* neg) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint64_t head[3];
    // Rows are nf wide, so another candidate count rules the file out. Only the number is
    // compared: a changed list of the same length needs a new checkpoint file.
    bool ok = std::fread(head, sizeof head, 1, f) == 1 && head[0] == nf;
    if (ok) {
        pos->values.resize(head[1] * nf);
        posKind->resize(head[1]);
        neg->values.resize(head[2] * nf);
        ok = std::fread(pos->values.data(), 2, pos->values.size(), f) == pos->values.size() &&
             std::fread(posKind->data(), sizeof(int), posKind->size(), f) == posKind->size() &&
             std::fread(neg->values.data(), 2, neg->values.size(), f) == neg->values.size();
    }
    std::fclose(f);
    return ok;
}

// Reads the pose label of each picture from a table with the columns file, source and pose; later
// columns are ignored. If a file is listed twice, the last line counts.
std::map<std::string, std::string> mtflPoses(const std::string& root) {
    std::map<std::string, std::string> poses;
    std::ifstream in(root + "/faces/mtfl.tsv");
    std::string line;
    // Skips the heading line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string file, source, pose;
        std::getline(s, file, '\t');
        std::getline(s, source, '\t');
        std::getline(s, pose, '\t');
        poses[file] = pose;
    }
    return poses;
}

}  // namespace

// Runs the whole job in order: candidates, samples, bins, training, tables, validation. Returns 2
// for wrong usage and 1 when data cannot be listed or a table cannot be opened for writing.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_ROOT MODELS_DIR [THREADS] [CHECKPOINT]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1], modelsDir = argv[2];
    // Limited to 1 to 3 threads; text that is not a number reads as 0 and becomes 1.
    const int threads = argc > 3 ? std::max(1, std::min(3, std::atoi(argv[3]))) : 3;
    const std::string checkpoint = argc > 4 ? argv[4] : "facefinder_samples.bin";
    std::mt19937 rng(kSeed);
    std::vector<uint8_t> poolBytes(1 << 20);
    // The pool lies inside poolBytes and recip is obtained from it, so it is set up once and not
    // reset; validation resets a pool of its own.
    auto* pool = reinterpret_cast<StackPool*>(poolBytes.data());
    RDE_PoolInit(pool, static_cast<uint32_t>(poolBytes.size()));
    const RecipTables& recip = *rde::recip(pool);
    // Indexed by FaceItem::source; index 1 is the set whose poses come from mtflPoses.
    const char* dirs[3] = {"caltech-webfaces", "mtfl", "helen"};

    std::vector<lmt::FaceItem> faces;
    std::string error;
    if (!lmt::loadFaces(root, &faces, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> negTrain, negHeld;
    if (!lmt::listNegatives(root, &negTrain, &negHeld, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::map<std::string, std::string> poses = mtflPoses(root);
    // Pictures of source 1 take their labelled pose and the others the nose position. An unknown
    // or missing label gives 2, which leaves the face out of training and validation.
    auto poseOfItem = [&](const lmt::FaceItem& f) {
        if (f.source == 1) {
            const auto it = poses.find(f.id);
            const std::string p = it == poses.end() ? "unknown" : it->second;
            if (p == "frontal") return 0;
            if (p == "left") return -1;
            if (p == "right") return 1;
            return 2;
        }
        return poseOf(f);
    };
    std::printf("faces %zu, face-free photos %zu train, %zu held out\n", faces.size(), negTrain.size(), negHeld.size());
    // Must be the first use of rng: the list then depends on the seed alone and matches the
    // columns of a checkpoint from an earlier run. std::shuffle may order differently under
    // another standard library, which also calls for a new checkpoint.
    const std::vector<Cand> base = candidateFeatures(rng);
    std::vector<Cand> cs = base;
    const size_t nf = cs.size();

    Samples pos, neg;
    pos.nf = neg.nf = nf;
    // Runs parallel to the rows of pos, one entry for each.
    std::vector<int> posKind;  // 0 frontal, 1 half-profile
    if (loadCheckpoint(checkpoint, nf, &pos, &posKind, &neg)) {
        std::printf("samples from %s\n", checkpoint.c_str());
    } else {
        std::vector<size_t> order(faces.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Mixes the sets, so that the cap does not cut off whichever comes last.
        std::shuffle(order.begin(), order.end(), rng);
        size_t used = 0;
        std::vector<std::vector<int16_t>> misplaced;
        // Half-profile faces first (they are few), then frontal ones up to the cap.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t oi = 0; oi < order.size() && pos.count() < kPositiveCap; ++oi) {
                const lmt::FaceItem& f = faces[order[oi]];
                if (f.validation) continue;
                const int pose = poseOfItem(f);
                // The first pass takes poses -1 and 1, the second pose 0; pose 2 is taken by
                // neither.
                if (pose == 2 || (pass == 0) != (pose != 0)) continue;
                redeye_synth::Rgb rgb;
                if (!redeye_synth::loadJpegRgb(root + "/faces/" + dirs[f.source] + "/" + f.id, &rgb)) continue;
                std::vector<std::vector<int16_t>> rows;
                // Frontal faces are screened with 276 and half-profile ones with 268, the value
                // used for negatives too. Misplaced windows stop being collected at half the
                // negative cap, which leaves room for the photos.
                faceWindows(recip, rgb, f, pose, pose == 0 ? 276 : 268, cs, rng, &rows,
                            misplaced.size() < kNegativeCap / 2 ? &misplaced : nullptr);
                used += !rows.empty();
                for (const auto& r : rows) {
                    pos.add(r);
                    posKind.push_back(pose == 0 ? 0 : 1);
                }
            }
        }
        for (const auto& r : misplaced) neg.add(r);
        std::printf("train faces used %zu, positive windows %zu\n", used, pos.count());
        // The cap is tested before each photo, so the last one may go somewhat beyond it.
        for (size_t i = 0; i < negTrain.size() && neg.count() < kNegativeCap; ++i) {
            redeye_synth::Rgb rgb;
            if (!redeye_synth::loadJpegRgb(negTrain[i], &rgb) || rgb.width < 48 || rgb.height < 48) continue;
            std::vector<std::vector<int16_t>> rows;
            photoNegatives(pool, recip, rgb, cs, rng, 60, &rows);
            for (const auto& r : rows) neg.add(r);
        }
        std::printf("negative windows %zu\n", neg.count());
        // Saved as values, not bins, so a later run can fit the bins anew without measuring.
        saveCheckpoint(checkpoint, pos, posKind, neg);
    }
    // Bins of every candidate from its spread over both classes (the two fixed ones keep theirs).
    for (size_t k = 2; k < nf; ++k) {
        std::vector<int> v;
        // Every fifth positive and every seventeenth negative are enough for the spread and keep
        // the sort short.
        for (size_t i = 0; i < pos.count(); i += 5) v.push_back(pos.row(i)[k]);
        for (size_t i = 0; i < neg.count(); i += 17) v.push_back(neg.row(i)[k]);
        std::sort(v.begin(), v.end());
        // Leaves out one per cent at each end, so that a few extreme values do not widen the bins.
        const int lo = v[v.size() / 100], hi = v[v.size() - 1 - v.size() / 100];
        // The two ends lie 15 steps apart, the middles of bins 0 and 15. The lower limit of 1
        // covers a feature that hardly varies.
        const double width = std::max(1.0, (hi - lo) / 15.0);
        const int gain = std::max(125, std::min(963, static_cast<int>(std::lround(32768.0 / width))));
        // One bin is 32768 wide after the gain, and lo lands in the middle of the first. With lo =
        // -600 and hi = 900 the width is 100, the gain 328 and the offset 600 * 328 + 16384 =
        // 213184; 900 then gives 508384, or 15.5 bins.
        const int64_t offset = -static_cast<int64_t>(lo) * gain + 16384;
        cs[k].gain = static_cast<uint16_t>(gain);
        // The limits keep the value 0 between about 3.7 and 11.1 bins from the start of the scale.
        cs[k].offset = static_cast<int32_t>(std::max<int64_t>(122304, std::min<int64_t>(363916, offset)));
    }
    auto toBins = [&](Samples* s) {
        // Sized before the threads start, so each of them writes its own rows without the buffer
        // moving.
        s->bins.resize(s->values.size());
        parallel(threads, s->count(), [&](size_t i) {
            for (size_t k = 0; k < nf; ++k) s->bins[i * nf + k] = static_cast<uint8_t>(rde::faceBin(s->row(i)[k], cs[k].gain, cs[k].offset));
        });
        // Swapping with an empty vector releases the memory, which clear() would keep; 360000
        // negatives of 2400 values take about 1.7 GB.
        std::vector<int16_t>().swap(s->values);
    };
    toBins(&pos);
    toBins(&neg);
    // The pool is drawn in a fixed shuffled order, the same whether the samples were just
    // measured or read from the checkpoint.
    {
        std::mt19937 poolRng(kSeed + 2);
        std::vector<size_t> perm(neg.count());
        for (size_t i = 0; i < perm.size(); ++i) perm[i] = i;
        // The misplaced windows lie before the photo windows in neg. boost reads from the front,
        // so without this mixing the first stage could see misplaced ones alone.
        std::shuffle(perm.begin(), perm.end(), poolRng);
        std::vector<uint8_t> shuffled(neg.bins.size());
        for (size_t i = 0; i < perm.size(); ++i) std::memcpy(&shuffled[i * nf], neg.binRow(perm[i]), nf);
        neg.bins.swap(shuffled);
    }
    std::vector<size_t> frontalIdx, profileIdx;
    // Both models share the one positive matrix and differ in their lists of row numbers.
    for (size_t i = 0; i < pos.count(); ++i) (posKind[i] == 0 ? frontalIdx : profileIdx).push_back(i);
    std::printf("frontal positives %zu, half-profile positives %zu, negatives %zu\n", frontalIdx.size(),
                profileIdx.size(), neg.count());

    Model frontal{"frontal", kFrontalCounts, rde::kFrontalFaceThresholds, {}};
    Model profile{"half-profile", kProfileCounts, rde::kProfileFaceThresholds, {}};
    // Index 0 with given scores for the frontal model, index 1 with learned scores for the
    // half-profile one. Both read the same negatives, each from the start.
    boost(&frontal, pos, frontalIdx, neg, cs, 0, kFrontalFirstScores, threads);
    boost(&profile, pos, profileIdx, neg, cs, 1, nullptr, threads);
    const FaceFinderModel ft = toTable(frontal, cs), pt = toTable(profile, cs);
    if (!writeTable(modelsDir + "/FaceFinderModelFrontal.cpp", "kFaceFinderFrontal", ft) ||
        !writeTable(modelsDir + "/FaceFinderModelProfile.cpp", "kFaceFinderProfile", pt)) {
        std::fprintf(stderr, "cannot write the tables into %s\n", modelsDir.c_str());
        return 1;
    }

    // Validation: the finder itself with the new tables, on held-out faces and photos.
    HeldCascade fc, pc;
    // ft and pt must stay alive during validation, as the cascades point into them.
    bindCascade(ft, rde::kFrontalFaceThresholds, &fc);
    bindCascade(pt, rde::kProfileFaceThresholds, &pc);
    std::vector<uint8_t> work(RDE_DETECT_WORK_BYTES_MODE3);
    auto* vpool = reinterpret_cast<StackPool*>(work.data());
    int heldFaces[2] = {0, 0}, foundFaces[2] = {0, 0}, offBoxes = 0;
    for (const lmt::FaceItem& f : faces) {
        if (!f.validation) continue;
        const int pose = poseOfItem(f);
        if (pose == 2) continue;
        redeye_synth::Rgb rgb;
        if (!redeye_synth::loadJpegRgb(root + "/faces/" + dirs[f.source] + "/" + f.id, &rgb)) continue;
        redeye_synth::PackedPicture pic;
        redeye_synth::toPacked(rgb, &pic);
        // Each picture starts with an empty pool, so nothing held for the one before takes up
        // room.
        RDE_PoolInit(vpool, static_cast<uint32_t>(work.size()));
        DetectionBox boxes[20];
        // The array's 20 places cover the two limits of 10 together. If the result is not positive
        // the loop below does not run, and the face counts as missed.
        const int n = RDE_FindFaces(vpool, &pic.image, &fc.cascade, &pc.cascade, boxes, 10, 10);
        const double side = f.rect.right - f.rect.left + 1.0;
        const double fcx = (f.rect.left + f.rect.right) / 2.0, fcy = (f.rect.top + f.rect.bottom) / 2.0;
        bool hit = false;
        for (int i = 0; i < n; ++i) {
            const double bs = boxes[i].right - boxes[i].left + 1.0;
            const double bx = (boxes[i].left + boxes[i].right) / 2.0, by = (boxes[i].top + boxes[i].bottom) / 2.0;
            // A match lies within 0.3 of the face side and is 0.6 to 1.67 times its size. For a
            // face of 100, a box of 150 whose centre is 25 away matches; one of 170 does not.
            const bool match = std::hypot(bx - fcx, by - fcy) < 0.3 * side && bs > 0.6 * side && bs < 1.67 * side;
            hit = hit || match;
            // Several matching boxes make one hit; the others are counted here, even if they lie
            // on a face that is not annotated.
            offBoxes += !match;
        }
        const int k = pose == 0 ? 0 : 1;
        ++heldFaces[k];
        foundFaces[k] += hit;
    }
    int photos = 0, falseBoxes = 0, photosWithBoxes = 0, tintedBoxes = 0, tintedWithBoxes = 0;
    // A generator of its own gives the held-out photos the same tints whether the samples were
    // measured or loaded, which leave rng in different states.
    std::mt19937 heldRng(kSeed + 1);
    for (const std::string& path : negHeld) {
        redeye_synth::Rgb rgb;
        if (!redeye_synth::loadJpegRgb(path, &rgb) || rgb.width < 48 || rgb.height < 48) continue;
        redeye_synth::PackedPicture pic, tinted;
        redeye_synth::toPacked(rgb, &pic);
        tintedPicture(rgb, heldRng, &tinted);
        DetectionBox boxes[20];
        RDE_PoolInit(vpool, static_cast<uint32_t>(work.size()));
        const int n = RDE_FindFaces(vpool, &pic.image, &fc.cascade, &pc.cascade, boxes, 10, 10);
        // Reset again so that the tinted run has the same room as the plain one.
        RDE_PoolInit(vpool, static_cast<uint32_t>(work.size()));
        const int t = RDE_FindFaces(vpool, &tinted.image, &fc.cascade, &pc.cascade, boxes, 10, 10);
        ++photos;
        // A negative result counts as no boxes, so it cannot lower the sum.
        falseBoxes += std::max(n, 0);
        photosWithBoxes += n > 0;
        tintedBoxes += std::max(t, 0);
        tintedWithBoxes += t > 0;
    }
    // The divisors here and below are at least 1, so an empty held-out set prints zeros.
    std::printf("validation: the same photos skin-tinted, %.3f boxes per photo, %.3f of photos with a box\n",
                static_cast<double>(tintedBoxes) / std::max(photos, 1),
                static_cast<double>(tintedWithBoxes) / std::max(photos, 1));
    std::printf("validation: frontal faces %d found %.3f, half-profile faces %d found %.3f, other boxes %.3f per face\n",
                heldFaces[0], static_cast<double>(foundFaces[0]) / std::max(heldFaces[0], 1), heldFaces[1],
                static_cast<double>(foundFaces[1]) / std::max(heldFaces[1], 1),
                static_cast<double>(offBoxes) / std::max(heldFaces[0] + heldFaces[1], 1));
    std::printf("validation: %d face-free photos, %.3f boxes per photo, %.3f of photos with a box\n", photos,
                static_cast<double>(falseBoxes) / std::max(photos, 1),
                static_cast<double>(photosWithBoxes) / std::max(photos, 1));
    return 0;
}
