// Training of the eye model: real-boosted look-up-table classifiers on the 11 rectangle
// kinds, stage by stage with the stored per-kind counts, on the eye windows the eye-pair
// locator scans (68 x 68 patches of the upright crop's two upper-face windows, the second
// mirrored).
#include "tools/train_landmarks/trainers.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "cascade/arith.h"
#include "tools/train_landmarks/upright.h"

namespace lmt {

namespace {

// One row of kKinds per stage. The rows add up to 5, 10, 20, 30, 40, 50, 60 and 70 classifiers, so
// early stages are cheap and the last one sets the overflow bound below.
constexpr int kStageCount = 8;
// Classifiers of each kind per stage (EdgeX ... EndQuarterY).
constexpr int kKinds[kStageCount][kKindCount] = {
    {0, 0, 0, 2, 0, 0, 2, 0, 1, 0, 0},  {0, 1, 2, 2, 0, 3, 0, 1, 1, 0, 0},
    {3, 3, 6, 4, 0, 3, 1, 0, 0, 0, 0},  {2, 2, 11, 7, 0, 6, 1, 0, 1, 0, 0},
    {3, 0, 16, 13, 2, 6, 0, 0, 0, 0, 0}, {5, 5, 14, 11, 0, 13, 1, 0, 1, 0, 0},
    {4, 6, 17, 13, 2, 15, 2, 0, 0, 1, 0}, {5, 5, 23, 15, 3, 14, 2, 1, 0, 1, 1},
};
// A bin holding nine times more positive than negative weight scores 0.5 x ln 9 = 1.0986 units,
// about 4.6 million.
constexpr int32_t kScoreUnit = 1 << 22;       // bin score of a log-ratio of 2 (half log-odds 1)
// 70 x 30678337 = 2147483590, just under the int32 maximum of 2147483647. A stage of 71
// classifiers would need a lower limit.
constexpr int32_t kScoreLimit = 30678337;     // 70 classifiers cannot overflow a stage sum
constexpr int kLocal = 44;                    // local integral side: the largest window (40) + 4
constexpr int kLocalSize = kLocal * kLocal;
// The losses multiply over the stages: eight stages at 0.995 keep about 0.96 of the training
// positives.
constexpr double kStageKeep = 0.995;          // share of training positives each stage keeps (default)

// One scan window: its top-left corner in patch pixels and its scale index k. For face windows
// patch indexes the patch list; for mined face-free windows it is the number of the random source,
// which is not a position in any list.
struct Win {
    int32_t patch;
    int8_t k;
    uint8_t x, y;
};

// Units are mixed here: D is in patch pixels while ex and ey are in crop pixels, and
// reportedOffset converts between them. D, ex, ey and win are filled for face patches and keep
// their defaults otherwise, so test face before using them.
struct Patch {
    Gray img;
    double D = 0;           // eye distance in patch pixels
    double ex = 0, ey = 0;  // target eye centre in the crop
    EyeWindow win;                 // the crop window the patch was sampled from
    bool face = false;
    int faceIndex = -1;
    int window = 0;
};

// Offset of the reported eye from the patch's target eye, in patch pixels.
void reportedOffset(const Patch& p, int x, int y, int ww, int wh, double* dx, double* dy) {
    int cx, cy;
    reportedCentre(p.win, x, y, ww, wh, &cx, &cy);
    // Crop pixels per patch pixel, cut to 16 fractional bits. A crop window 100 wide gives 96376 /
    // 65536 = 1.4706, so an eye reported 5 crop pixels off is 3.4 patch pixels off. The patch
    // needs a crop window, which face-free patches lack.
    const double sx = static_cast<double>((static_cast<int64_t>(p.win.w) << 16) / kEyePatch) / 65536.0;
    const double sy = static_cast<double>((static_cast<int64_t>(p.win.h) << 16) / kEyePatch) / 65536.0;
    *dx = (cx - p.ex) / sx;
    *dy = (cy - p.ey) / sy;
}

// Eye-centre conventions of the sources, moved onto the 68-point one (the mean of the six
// eye-contour points): per source and eye (image-left, image-right), the offset in eye
// distances (x to the image's right, y down) that the committed table's eye centres showed
// against each source's annotations on the training faces, minus the 68-point faces' own
// offset (vpl_train_landmarks --only eyebias). Caltech and MTFL mark the eyes lower and
// further right than the 68-point contour means.
constexpr double kEyeConvention[3][2][2] = {
    {{-0.0343, -0.0479}, {-0.0452, -0.0508}},  // Caltech web faces
    {{-0.0367, -0.0369}, {-0.0784, -0.0360}},  // MTFL
    {{0.0, 0.0}, {0.0, 0.0}},                  // HELEN
};

// Training windows as parallel arrays: sample i owns kLocalSize entries of ii from i x kLocalSize
// and one entry in each of the others. trainEye adds all positives before any negative and relies
// on that order later. One sample's integral takes 7744 bytes, so 90,000 samples need about 700
// MB.
struct Samples {
    std::vector<int32_t> ii;  // local integrals
    std::vector<int8_t> k;
    std::vector<int32_t> g;
    std::vector<int8_t> y;  // +1 eye, -1 other
    size_t size() const { return k.size(); }
    void add(const Gray& p, const Win& w, int8_t label, const UScales& sc) {
        const size_t base = ii.size();
        // The zero fill supplies the empty first row and column that box sums subtract. The
        // pointer is taken after the resize because growing may move the storage.
        ii.resize(base + kLocalSize, 0);
        int32_t* I = ii.data() + base;
        for (int j = 0; j < kLocal - 1; ++j) {
            int32_t row = 0;
            for (int i = 0; i < kLocal - 1; ++i) {
                const int px = w.x + i, py = w.y + j;
                // Pixels past the patch edge count as 0, so the integral stays level there and a
                // box that pokes out by an element still reads valid memory.
                if (px < p.w && py < p.h) row += p.at(px, py);
                I[(j + 1) * kLocal + i + 1] = I[j * kLocal + i + 1] + row;
            }
        }
        // Contrast is measured on the inset part of the window. These reads have no bounds test,
        // so the window has to lie inside the patch, as the positions from grid do.
        const int c = sc.inset[w.k], iw = sc.iw[w.k], ih = sc.ih[w.k];
        int64_t S = 0, Q = 0;
        for (int j = 0; j < ih; ++j)
            for (int i = 0; i < iw; ++i) {
                const int v = p.at(w.x + c + i, w.y + c + j);
                S += v;
                Q += v * v;
            }
        // With area as the pixel count, this is the variance times the count squared: pixels 10,
        // 10, 20, 20 give S = 60, Q = 1000 and V = 4000 - 3600 = 400 = 16 x 25. A flat window has
        // V = 0 and takes factor 0, which turns all its feature values into 0.
        const int64_t V = Q * sc.area[w.k] - S * S;
        k.push_back(w.k);
        g.push_back(V > 0 ? cas::varianceFactor(V) : 0);
        y.push_back(label);
    }
};

// Scan grid of a 68 x 68 patch at scale k.
void grid(const UScales& sc, int k, int W, int H, std::vector<std::pair<int, int>>* pos) {
    pos->clear();
    const int32_t step = sc.stepQ10[k];
    // Half a step is held back so that the rounded last position still fits. A window of 20 at
    // step 1536 in a side of 68 gives (49152 - 768) / 1536 = 31 positions, the last at (30 x 1536
    // + 512) >> 10 = 45, ending at 65. A window larger than the patch gives no positions.
    const int rows = ((H - sc.wh[k]) * 1024 - step / 2) / step, cols = ((W - sc.ww[k]) * 1024 - step / 2) / step;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) pos->push_back({(c * step + 512) >> 10, (r * step + 512) >> 10});
}

// Relation of a window to the patch's eye: 1 positive, -1 negative, 0 neither.
int relation(const Patch& p, const UScales& sc, int k, int x, int y) {
    // Without a face each window is a negative. This must come before reportedOffset, which
    // divides by a scale taken from the crop window.
    if (!p.face) return -1;
    const double ww = sc.ww[k];
    const double ratio = ww / p.D;
    double ex, ey;
    reportedOffset(p, x, y, sc.ww[k], sc.wh[k], &ex, &ey);
    // Both position and size have to agree. For a window 40 wide on an eye distance of 40, the
    // reported eye may be off by 3 pixels on each axis.
    if (std::fabs(ex) <= 0.075 * ww && std::fabs(ey) <= 0.075 * ww && ratio >= 0.83 && ratio <= 1.2) return 1;
    // The same window turns negative beyond 14 pixels. The cases in between return 0 and go into
    // neither class, so near hits are not taught as errors.
    if (std::sqrt(ex * ex + ey * ey) > 0.35 * ww || ratio < 0.7 || ratio > 1.45) return -1;
    return 0;
}

// Narrows to bytes without a check; the callers keep their values inside the model window.
RectWord rw(int x, int y, int w, int h) {
    RectWord r;
    r.x = static_cast<uint8_t>(x);
    r.y = static_cast<uint8_t>(y);
    r.w = static_cast<uint8_t>(w);
    r.h = static_cast<uint8_t>(h);
    return r;
}

// A random classifier geometry of one kind inside the W x H model window.
UClassifier randomGeometry(int kind, int W, int H, std::mt19937& rng) {
    // Both ends are inclusive. The draws follow one another in a fixed order, so inserting or
    // swapping one changes all later geometry for a given seed.
    auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    UClassifier c;
    c.kind = kind;
    // The pair kinds reject some draws with continue, which restarts this loop with fresh numbers;
    // the other kinds return on the first pass.
    for (;;) {
        switch (kind) {
            case kEdgeX: {
                // The width is drawn as twice a number so that the second box is exactly the left
                // half of the first.
                const int w = 2 * U(1, W / 2), h = U(1, H), x = U(0, W - w), y = U(0, H - h);
                c.r[0] = rw(x, y, w, h);
                c.r[1] = rw(x, y, w / 2, h);
                return c;
            }
            case kEdgeY: {
                const int w = U(1, W), h = 2 * U(1, H / 2), x = U(0, W - w), y = U(0, H - h);
                c.r[0] = rw(x, y, w, h);
                c.r[1] = rw(x, y, w, h / 2);
                return c;
            }
            case kLineX: case kEndThirdX: case kEndQuarterX: {
                const int parts = kind == kEndQuarterX ? 4 : 3;
                // Drawing the part width m first keeps the parts equal. With three parts and m = 5
                // the whole is 15 wide; the line kind marks the middle at x + 5, and the end kind
                // marks x or x + 10.
                const int m = U(1, W / parts), w = parts * m, h = U(1, H), x = U(0, W - w), y = U(0, H - h);
                c.r[0] = rw(x, y, w, h);
                if (kind == kLineX)
                    c.r[1] = rw(x + m, y, m, h);
                else
                    c.r[1] = rw(U(0, 1) ? x : x + (parts - 1) * m, y, m, h);
                return c;
            }
            case kLineY: case kEndThirdY: case kEndQuarterY: {
                const int parts = kind == kEndQuarterY ? 4 : 3;
                const int m = U(1, H / parts), h = parts * m, w = U(1, W), x = U(0, W - w), y = U(0, H - h);
                c.r[0] = rw(x, y, w, h);
                if (kind == kLineY)
                    c.r[1] = rw(x, y + m, w, m);
                else
                    c.r[1] = rw(x, U(0, 1) ? y : y + (parts - 1) * m, w, m);
                return c;
            }
            case kChecker: {
                const int w = 2 * U(1, W / 2), h = 2 * U(1, H / 2), x = U(0, W - w), y = U(0, H - h);
                c.r[0] = rw(x, y, w, h);
                // The marked boxes are the top-left and bottom-right quarters of the even-sided
                // whole.
                c.r[1] = rw(x, y, w / 2, h / 2);
                c.r[2] = rw(x + w / 2, y + h / 2, w / 2, h / 2);
                return c;
            }
            case kShiftedPair: {
                const int w = U(1, W / 2), h = U(1, H / 2);
                const int x0 = U(0, W - w), y0 = U(0, H - h);
                // The second box differs in height only (0), sideways only (1), or sits half its
                // height lower at a free sideways position (2).
                const int mode = U(0, 2);
                int x1 = x0, y1 = y0;
                if (mode == 0) {
                    y1 = U(0, H - h);
                } else if (mode == 1) {
                    x1 = U(0, W - w);
                } else {
                    x1 = U(0, W - w);
                    y1 = y0 + h / 2;
                    // A height of 1 has no half to move down, and the lowered box must still end
                    // inside the window.
                    if (h / 2 == 0 || y1 + h > H) continue;
                }
                // Two identical boxes would compare an area with itself and carry no information.
                if (x1 == x0 && y1 == y0) continue;
                c.r[0] = rw(x0, y0, w, h);
                c.r[1] = rw(x1, y1, w, h);
                return c;
            }
            case kTransposedPair: {
                const int w = U(1, W / 2), h = U(1, H / 2);
                // A square turned on its side is the same shape, so it cannot make this kind.
                if (w == h) continue;
                // The turned box touches a lower corner of the first: right here, left in the
                // other branch. With w = 4 and h = 6 at (x, y), the second is 6 wide and 4 high at
                // (x + 4, y + 6), and together they span 10 x 10.
                if (U(0, 1)) {
                    if (w + h > W || w + h > H) continue;
                    const int x = U(0, W - w - h), y = U(0, H - h - w);
                    c.r[0] = rw(x, y, w, h);
                    c.r[1] = rw(x + w, y + h, h, w);
                } else {
                    if (h + w > W || h + w > H) continue;
                    // x starts at h to leave room for the turned box on the left.
                    const int x = U(h, W - w), y = U(0, H - h - w);
                    if (x - h + h > W) continue;
                    c.r[0] = rw(x, y, w, h);
                    c.r[1] = rw(x - h, y + h, h, w);
                }
                return c;
            }
            default:
                return c;
        }
    }
}

// True when every box of the classifier stays inside the window plus one element at each
// scale, so that the local integrals of the training windows see what the locator sees.
bool fitsLocal(const UClassifier& c, const UScales& sc) {
    for (int k = 0; k < kEyeScales; ++k) {
        // Binding with the local integral's side turns the boxes into offsets into that array, the
        // same form fitClassifier evaluates on the samples.
        const UBound b = bindClassifier(c, sc.t[k], kLocal);
        const int limX = std::min(kLocal - 1, sc.ww[k] + 1), limY = std::min(kLocal - 1, sc.wh[k] + 1);
        // Adds up offsets along a feature's path to find its furthest corner. An offset of 5 x 44
        // + 3 = 223 means 5 rows and 3 columns; adding 10 twice and 8 x 44 = 352 reaches column
        // 23, row 13. Negative offsets are refused first because division and remainder would not
        // split them this way.
        auto ok = [&](std::initializer_list<int32_t> pieces) {
            int col = 0, row = 0;
            for (int32_t v : pieces) {
                if (v < 0) return false;
                col += v % kLocal;
                row += v / kLocal;
            }
            return col <= limX && row <= limY;
        };
        bool good = true;
        switch (c.kind) {
            // Each list has to follow the offsets bindClassifier sets for that kind. Kinds built
            // from two separate boxes are checked box by box, and the quarter kinds take the
            // default branch.
            case kEdgeX: case kEdgeY: good = ok({b.A, b.p, b.p, b.q}); break;
            case kLineX: case kLineY: good = ok({b.A, b.p, b.p, b.p, b.q}); break;
            case kChecker: good = ok({b.A, b.p, b.p, b.q, b.q}); break;
            case kShiftedPair: good = ok({b.A2, b.p, b.q}) && ok({b.A, b.p, b.q}); break;
            case kTransposedPair: good = ok({b.A2, b.p2, b.q2}) && ok({b.A, b.p, b.q}); break;
            case kEndThirdX: case kEndThirdY: good = ok({b.A2, b.p, b.q}) && ok({b.A, b.p, b.p, b.p, b.q}); break;
            default: good = ok({b.A2, b.p, b.q}) && ok({b.A, b.p, b.p, b.p, b.p, b.q}); break;
        }
        if (!good) return false;
    }
    return true;
}

// z measures how badly the feature separates the classes, so lower is better. The huge starting
// value makes a feature that could not be fitted lose to any that was.
struct Fit {
    double z = 1e300;
    int32_t biasP = 0, gain = 0;  // bias' (runtime form) and gain
    int32_t bins[kBins] = {};
};

// Fits bias, gain and bin scores of a classifier to the weighted samples.
Fit fitClassifier(const UClassifier& c, const UBound* bound, const Samples& s, const std::vector<double>& w,
                  std::vector<int32_t>* tbuf) {
    const size_t n = s.size();
    std::vector<int32_t>& t = *tbuf;
    t.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t f = featureValue(c.kind, bound[s.k[i]], s.ii.data() + i * kLocalSize);
        // Feature times contrast factor, in the wrapping 32-bit product that trainEye also uses to
        // score the chosen classifier. Fit and scoring have to agree on it, or the bins would
        // describe other values.
        t[i] = cas::wrapMul(s.g[i], f);
    }
    Fit fit;
    std::vector<int32_t> sub;
    // Takes an evenly spaced subset instead of sorting everything: 90,000 samples give stride 87
    // and 1035 values. There must be at least one sample.
    const size_t stride = std::max<size_t>(1, n / 1024);
    for (size_t i = 0; i < n; i += stride) sub.push_back(t[i]);
    std::sort(sub.begin(), sub.end());
    // About one percent is cut at each end (entries 10 and 1024 of 1035), so a few extreme values
    // cannot stretch the bins.
    const double lo = sub[sub.size() / 100], hi = sub[sub.size() - 1 - sub.size() / 100];
    // A feature that hardly varies is given up with the default z. The lower bound on the range
    // also keeps the gain in int32: it is at most 47 x 2^15 = 1540096.
    if (hi - lo < 1048576.0) return fit;
    fit.biasP = static_cast<int32_t>(-lo);
    // Chosen so that gain x (hi - lo) comes to 47 x 2^35. A range of 2^30 gives 47 x 32 = 1504.
    fit.gain = static_cast<int32_t>(std::max(1.0, std::floor(47.0 * 34359738368.0 / (hi - lo))));
    double wp[kBins] = {}, wn[kBins] = {};
    for (size_t i = 0; i < n; ++i) {
        const int b = cas::normalizedBin(fit.biasP, fit.gain, t[i]);
        (s.y[i] > 0 ? wp : wn)[b] += w[i];
    }
    double z = 0;
    // Keeps the logarithm finite when a bin holds one class only, and gives an empty bin the score
    // 0.
    const double eps = 1e-7;
    for (int b = 0; b < kBins; ++b) {
        // 0 for perfect separation, 0.5 when both classes weigh the same and spread alike.
        // Positive weights 0.3, 0.2 against negative 0.1, 0.4 give 0.173 + 0.283 = 0.456.
        z += std::sqrt(wp[b] * wn[b]);
        double h = 0.5 * std::log((wp[b] + eps) / (wn[b] + eps));
        double q = std::round(h * kScoreUnit);
        // Clamps to the bound that rules out overflow. A bin with positive weight 0.5 and no
        // negatives reaches 7.71 units and is cut to 7.31.
        q = std::max<double>(-kScoreLimit, std::min<double>(kScoreLimit, q));
        fit.bins[b] = static_cast<int32_t>(q);
    }
    fit.z = z;
    return fit;
}

}  // namespace

// Face patches come first in both lists, and faceTrain and faceHeld count them. trainEye appends
// face-free patches to the held-out list alone; those for training are made while mining. pool
// holds positive windows of patches, heldPos those of heldPatches.
struct EyeData {
    std::vector<Patch> patches;       // training face patches, then face-free patches
    std::vector<Patch> heldPatches;   // held-out face patches, then held-out face-free patches
    size_t faceTrain = 0, faceHeld = 0;
    std::vector<Win> pool, heldPos;
};

namespace {

// Takes the face through crop, eye window and resampling, and records where the eye lies. Returns
// false when the face gives no crop or an empty window. k = 0 is the image-left eye, 1 the
// image-right.
bool makeFacePatch(const FaceItem& f, int k, Patch* p, Crop* cropOut = nullptr) {
    Crop crop;
    if (!cropUpright(f.img, f.rect, &crop)) return false;
    const EyeWindow w = eyeWindow(crop.img, k);
    if (w.w <= 0 || w.h <= 0) return false;
    sampleRegion(crop.img, w.x, w.y, w.w, w.h, w.mirror, kEyePatch, kEyePatch, &p->img);
    const Pt& e = k == 0 ? f.leftEye : f.rightEye;
    const double De = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
    const double* conv = kEyeConvention[f.source][k];
    // The table is in eye distances, so it is scaled by this face's own before the move to crop
    // coordinates. For a Caltech image-left eye at distance 50 the target shifts by about -1.7 and
    // -2.4 pixels.
    const double ex = toCropX(crop, f.rect, e.x + conv[0] * De), ey = toCropY(crop, f.rect, e.y + conv[1] * De);
    p->ex = ex;
    p->ey = ey;
    p->win = w;
    const double dx = (f.rightEye.x - f.leftEye.x) * 1024.0 / crop.scaleQ10, dy = (f.rightEye.y - f.leftEye.y) * 1024.0 / crop.scaleQ10;
    // From image to crop to patch pixels: a distance of 60 at scaleQ10 2048 is 30 in the crop, and
    // in a window 51 wide becomes 30 x 68 / 51 = 40 in the patch.
    p->D = std::sqrt(dx * dx + dy * dy) * kEyePatch / w.w;
    p->face = true;
    p->window = k;
    if (cropOut) *cropOut = crop;
    return true;
}

void addFreePatches(const std::vector<std::string>& files, int perPhoto, uint32_t seed, std::vector<Patch>* out) {
    std::mt19937 rng(seed);
    for (const std::string& file : files) {
        Gray g;
        if (!train::loadJpegGray(file, &g)) continue;
        for (int i = 0; i < perPhoto; ++i) {
            // The margin of 2 keeps the position ranges below from being empty. Photos with a side
            // under 42 give nothing.
            const int mx = std::min(g.w, g.h) - 2;
            if (mx < 40) break;
            // Drawing the logarithm evenly favours small squares: in a 640 x 480 photo half the
            // sides are under about 138.
            const double ls = std::uniform_real_distribution<double>(std::log(40.0), std::log(static_cast<double>(mx)))(rng);
            const int side = static_cast<int>(std::exp(ls));
            const int x = std::uniform_int_distribution<int>(0, g.w - side - 1)(rng);
            const int y = std::uniform_int_distribution<int>(0, g.h - side - 1)(rng);
            Patch p;
            // Half of the squares are mirrored, since the second eye window is mirrored too.
            sampleRegion(g, x, y, side, side, (rng() & 1) != 0, kEyePatch, kEyePatch, &p.img);
            out->push_back(std::move(p));
        }
    }
}

}  // namespace

int trainEye(Context& ctx) {
    const Options& o = ctx.opt;
    const double stageKeep = o.eyeKeep > 0 ? o.eyeKeep : kStageKeep;
    const double t0 = nowSeconds();
    const std::string ckpt = o.work + "/LandmarkEyeModel.ckpt";
    UModel model;
    std::vector<uint8_t> bytes;
    // A missing or unreadable checkpoint starts a fresh model. Stage generators are seeded from
    // the stage number, not carried over, so a resumed run draws the same numbers as an unbroken
    // one.
    if (readFile(ckpt, &bytes) && readUpright(bytes, &model))
        logf(ctx, "eye: resuming after %zu stages\n", model.stages.size());
    else
        model = UModel();
    const UScales sc = uprightScales(model.W, model.H);

    EyeData d;
    for (size_t i = 0; i < ctx.faces.size(); ++i)
        for (int k = 0; k < 2; ++k) {
            Patch p;
            if (!makeFacePatch(ctx.faces[i], k, &p)) continue;
            p.faceIndex = static_cast<int>(i);
            (ctx.faces[i].validation ? d.heldPatches : d.patches).push_back(std::move(p));
        }
    // The counts are taken before addFreePatches appends, because later code uses them as the
    // border between face and face-free patches.
    d.faceTrain = d.patches.size();
    d.faceHeld = d.heldPatches.size();
    std::vector<Gray> photos;
    for (const std::string& f : ctx.negTrain) {
        Gray g;
        // At least 42 on the short side leaves freePatch a largest square of 40 or more, so its
        // size range is valid.
        if (train::loadJpegGray(f, &g) && std::min(g.w, g.h) >= 42) photos.push_back(std::move(g));
    }
    addFreePatches(ctx.negHeld, 8, seedOf("eye", 0, 2), &d.heldPatches);
    std::vector<std::pair<int, int>> pos;
    // Lists the positive windows of both splits once. Later stages filter this list and do not
    // scan for positives again.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<Patch>& ps = pass ? d.heldPatches : d.patches;
        const size_t nf = pass ? d.faceHeld : d.faceTrain;
        for (size_t i = 0; i < nf; ++i)
            for (int k = 0; k < kEyeScales; ++k) {
                grid(sc, k, kEyePatch, kEyePatch, &pos);
                for (auto& xy : pos)
                    if (relation(ps[i], sc, k, xy.first, xy.second) == 1)
                        (pass ? d.heldPos : d.pool)
                            .push_back({static_cast<int32_t>(i), static_cast<int8_t>(k), static_cast<uint8_t>(xy.first),
                                        static_cast<uint8_t>(xy.second)});
            }
    }
    logf(ctx, "eye: %zu training face patches (%zu positive windows), %zu face-free photos; held out %zu face patches "
              "(%zu positive windows), %zu face-free\n",
         d.faceTrain, d.pool.size(), photos.size(), d.faceHeld, d.heldPos.size(),
         d.heldPatches.size() - d.faceHeld);

    // Run size: 30,000 positives, 60,000 negatives and 1,200 candidate features per round
    // at --scale 1.
    const double size = 3.0 * o.scale;
    const int P = static_cast<int>(10000 * size), N = static_cast<int>(20000 * size);
    const int C = static_cast<int>(400 * size);
    for (int stage = static_cast<int>(model.stages.size()); stage < kStageCount; ++stage) {
        const double ts = nowSeconds();
        UBoundModel bm;
        bm.bind(model, kEyePatch + 1, stage);
        // Positives that the stages so far keep.
        std::vector<char> keep(d.pool.size(), 0);
        {
            // Grouping by patch lets one integral serve all its windows. Each worker writes the
            // keep entries of its own patch, which is why keep holds char: the packed bits of
            // vector<bool> would be shared between threads.
            std::vector<std::vector<size_t>> byPatch(d.faceTrain);
            for (size_t i = 0; i < d.pool.size(); ++i) byPatch[d.pool[i].patch].push_back(i);
            parallelFor(o.threads, static_cast<int>(d.faceTrain), [&](int pi) {
                if (byPatch[pi].empty()) return;
                Integral ii;
                integral(d.patches[pi].img, &ii);
                for (size_t i : byPatch[pi]) keep[i] = bm.run(ii, d.pool[i].x, d.pool[i].y, d.pool[i].k, nullptr) == 1;
            });
        }
        std::vector<size_t> alive;
        for (size_t i = 0; i < d.pool.size(); ++i)
            if (keep[i]) alive.push_back(i);
        std::mt19937 rng(seedOf("eye", stage, 3));
        // Shuffled before the cut, or the limit would favour the faces at the front. The same
        // generator orders the faces below, so the two shuffles must stay in this order.
        std::shuffle(alive.begin(), alive.end(), rng);
        if (static_cast<int>(alive.size()) > P) alive.resize(P);
        Samples s;
        for (size_t i : alive) s.add(d.patches[d.pool[i].patch].img, d.pool[i], 1, sc);
        // From here on, samples below np are positives and the rest negatives; the weights and the
        // threshold depend on it.
        const size_t np = s.size();
        // Negatives: windows of face patches away from the eye, and face-free windows, that pass.
        std::vector<size_t> faceOrder(d.faceTrain);
        std::iota(faceOrder.begin(), faceOrder.end(), 0);
        std::shuffle(faceOrder.begin(), faceOrder.end(), rng);
        int64_t scanned = 0, passed = 0;
        // Source j of the face-free kind is a random square of a photo, made on the fly.
        auto freePatch = [&](size_t j, Patch* p) {
            // Seeded by stage and source number, so patch j comes out the same whichever thread
            // makes it.
            std::mt19937 r2(seedOf("eye-free", stage, static_cast<int>(j)));
            // 7919 is prime, so the walk visits all photos unless their number is a multiple of
            // it. With 100 photos, stage 0 goes 0, 19, 38, 57.
            const Gray& g = photos[(j * 7919 + stage) % photos.size()];
            const int mx = std::min(g.w, g.h) - 2;
            const double ls = std::uniform_real_distribution<double>(std::log(40.0), std::log(static_cast<double>(mx)))(r2);
            // exp of a logarithm can land just below 40 and be cut to 39, hence the clamp.
            const int side = std::max(40, std::min(mx, static_cast<int>(std::exp(ls))));
            const int x = std::uniform_int_distribution<int>(0, g.w - side - 1)(r2);
            const int y = std::uniform_int_distribution<int>(0, g.h - side - 1)(r2);
            sampleRegion(g, x, y, side, side, (r2() & 1) != 0, kEyePatch, kEyePatch, &p->img);
            p->face = false;
        };
        // Mines one kind of negative. scan works on its own patch and its own slot of made and may
        // run in parallel, while the last callback appends to the shared samples and must not.
        auto mine = [&](bool face, size_t limit, size_t want, int perPatch) {
            std::vector<Patch> made;
            auto scan = [&](size_t b, int bi, std::vector<Win>* out, int64_t* tried, int64_t* listed) {
                const Patch* pp;
                size_t pi;
                if (face) {
                    pi = faceOrder[b];
                    pp = &d.patches[pi];
                } else {
                    pi = b;
                    freePatch(pi, &made[bi]);
                    pp = &made[bi];
                }
                Integral ii;
                integral(pp->img, &ii);
                std::vector<Win> cand;
                std::vector<std::pair<int, int>> gp;
                for (int k = 0; k < kEyeScales; ++k) {
                    grid(sc, k, kEyePatch, kEyePatch, &gp);
                    for (auto& xy : gp) {
                        if (relation(*pp, sc, k, xy.first, xy.second) != -1) continue;
                        ++*tried;
                        // Windows that earlier stages already reject teach nothing new, so just
                        // those still passing become candidates.
                        if (bm.run(ii, xy.first, xy.second, k, nullptr) == 1)
                            cand.push_back({static_cast<int32_t>(pi), static_cast<int8_t>(k),
                                            static_cast<uint8_t>(xy.first), static_cast<uint8_t>(xy.second)});
                    }
                }
                *listed = static_cast<int64_t>(cand.size());
                // The pass count is recorded before this cut, so the logged rate covers the
                // dropped windows too. The random cut stops one patch from filling the set with
                // overlapping windows.
                std::mt19937 r2(seedOf(face ? "eye-face" : "eye-pick", stage, static_cast<int>(pi)));
                std::shuffle(cand.begin(), cand.end(), r2);
                if (static_cast<int>(cand.size()) > perPatch) cand.resize(perPatch);
                *out = cand;
            };
            return mineInBatches<Win>(
                o.threads, limit, want, &scanned, &passed, [&](int nb) { made.assign(face ? 0 : nb, Patch()); }, scan,
                [&](int bi, const Win& w) { s.add(face ? d.patches[w.patch].img : made[bi].img, w, -1, sc); });
        };
        const size_t gotFace = mine(true, faceOrder.size(), N / 2, 6);
        // Makes up what face patches did not supply: with N = 60,000 and 12,000 found there, it
        // asks for 48,000. The limit grows with the run size, up to 1.2 million squares at --scale
        // 1.
        const size_t gotFree = mine(false, static_cast<size_t>(400000 * std::max(0.25, size)), N - gotFace, 6);
        const size_t nn = s.size() - np;
        logf(ctx, "eye stage %d: %zu positives (of %zu kept), %zu negatives (%zu face, %zu face-free); negatives pass "
                  "the stages so far at %.3g per window\n",
             stage, np, static_cast<size_t>(std::count(keep.begin(), keep.end(), 1)), nn, gotFace, gotFree,
             scanned ? static_cast<double>(passed) / scanned : 0.0);
        // Also guards the division by nn in the weights. Finished stages stay in the checkpoint,
        // but no model source is written.
        if (nn == 0) {
            logf(ctx, "eye: no negative passes the stages so far; stopping\n");
            return 1;
        }
        // Boosting.
        std::vector<double> w(s.size());
        // Each class starts with half of the weight whatever its size: 30,000 positives get
        // 1/60000 each, 60,000 negatives 1/120000.
        for (size_t i = 0; i < s.size(); ++i) w[i] = s.y[i] > 0 ? 0.5 / np : 0.5 / nn;
        std::vector<int32_t> sum(s.size(), 0);
        int quota[kKindCount];
        std::copy(kKinds[stage], kKinds[stage] + kKindCount, quota);
        int n = 0;
        for (int k = 0; k < kKindCount; ++k) n += quota[k];
        UStage st;
        std::vector<std::vector<int32_t>> tbufs(C);
        for (int round = 0; round < n; ++round) {
            std::mt19937 gr(seedOf("eye", stage, 10000 + round));
            std::vector<int> kinds;
            // A kind leaves the draw once its quota is spent. Stage 0 begins with kinds 3, 6 and
            // 8, so 1200 candidates give 400 of each.
            for (int k = 0; k < kKindCount; ++k)
                if (quota[k] > 0) kinds.push_back(k);
            std::vector<UClassifier> cand(C);
            for (int c = 0; c < C; ++c)
                do {
                    cand[c] = randomGeometry(kinds[static_cast<size_t>(c) % kinds.size()], model.W, model.H, gr);
                } while (!fitsLocal(cand[c], sc));
            std::vector<Fit> fits(C);
            parallelFor(o.threads, C, [&](int c) {
                UBound b[kEyeScales];
                for (int k = 0; k < kEyeScales; ++k) b[k] = bindClassifier(cand[c], sc.t[k], kLocal);
                std::vector<int32_t> tb;
                fits[c] = fitClassifier(cand[c], b, s, w, &tb);
            });
            // Picked serially after the parallel fits. On equal z the lower index stays, so the
            // choice does not depend on thread timing.
            int best = 0;
            for (int c = 1; c < C; ++c)
                if (fits[c].z < fits[best].z) best = c;
            UClassifier cl = cand[best];
            // The model stores 8192 minus the runtime bias, and the evaluation below undoes it: a
            // runtime bias of 3000000 is stored as -2991808, and 8192 + 2991808 is 3000000 again.
            cl.bias = 8192 - fits[best].biasP;
            cl.gain = fits[best].gain;
            std::copy(fits[best].bins, fits[best].bins + kBins, cl.bins);
            UBound b[kEyeScales];
            for (int k = 0; k < kEyeScales; ++k) b[k] = bindClassifier(cl, sc.t[k], kLocal);
            double tot = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                const int32_t f = featureValue(cl.kind, b[s.k[i]], s.ii.data() + i * kLocalSize);
                const int32_t v = cl.bins[cas::normalizedBin(8192 - cl.bias, cl.gain, cas::wrapMul(s.g[i], f))];
                sum[i] = cas::wrapAdd(sum[i], v);
                // Samples scored on the wrong side gain weight for the next round. A score of half
                // a unit multiplies a positive by 0.61 and a negative by 1.65. The rounded,
                // clamped score is used, so the weights follow the model as stored.
                w[i] *= std::exp(-s.y[i] * static_cast<double>(v) / kScoreUnit);
                tot += w[i];
            }
            for (double& x : w) x /= tot;
            --quota[cl.kind];
            st.cls.push_back(cl);
        }
        std::vector<int32_t> ps(sum.begin(), sum.begin() + static_cast<long>(np));
        std::sort(ps.begin(), ps.end());
        // The sorted position sets the loss: with 30,000 positives and 0.995 this is entry 150, so
        // at most 150 positives lie below. A sum equal to T passes.
        int32_t T = ps[static_cast<size_t>((1.0 - stageKeep) * np)];
        size_t negPass = 0;
        for (size_t i = np; i < s.size(); ++i) negPass += sum[i] >= T;
        // Move the threshold below zero by shifting every classifier's scores alike (no
        // decision changes); the stored models keep negative stage thresholds.
        if (T > -16 * kScoreUnit) {
            // A sample takes one bin from each classifier, so lowering all bins of one by delta
            // lowers each sum by delta, and T follows. From T = 2 units to -16, five classifiers
            // share 75497472, about 15.1 million each.
            int64_t remaining = static_cast<int64_t>(T) + 16 * kScoreUnit;
            for (size_t c = 0; c < st.cls.size() && remaining > 0; ++c) {
                int32_t room = 2 * kScoreLimit;
                // No bin may drop below -kScoreLimit, so the lowest bin decides how far this
                // classifier can go. What it cannot take is spread over those that follow; if none
                // has room left, T stops short of the target.
                for (int b = 0; b < kBins; ++b) room = std::min(room, st.cls[c].bins[b] + kScoreLimit);
                const int64_t left = static_cast<int64_t>(st.cls.size() - c);
                const int32_t delta = static_cast<int32_t>(std::min<int64_t>(room, (remaining + left - 1) / left));
                for (int b = 0; b < kBins; ++b) st.cls[c].bins[b] -= delta;
                T -= delta;
                remaining -= delta;
            }
        }
        st.threshold = T;
        model.stages.push_back(st);
        // Saved after each stage, so an interrupted run loses the current stage at most.
        writeFile(ckpt, writeUpright(model));
        logf(ctx, "eye stage %d: %d classifiers, threshold %d, keeps %.4f of its positives and %.4f of its "
                  "negatives, %.0f s\n",
             stage, n, T, stageKeep, static_cast<double>(negPass) / nn, nowSeconds() - ts);
    }
    logf(ctx, "eye: trained in %.0f s\n", nowSeconds() - t0);

    // Validation on held-out faces and face-free photos, with the locator's own scan.
    UBoundModel bm;
    bm.bind(model, kEyePatch + 1, -1);
    int64_t posPass = 0;
    {
        // One char per window, so threads write separate bytes.
        std::vector<char> ok(d.heldPos.size(), 0);
        parallelFor(o.threads, static_cast<int>(d.heldPos.size()), [&](int i) {
            Integral ii;
            integral(d.heldPatches[d.heldPos[i].patch].img, &ii);
            ok[i] = bm.run(ii, d.heldPos[i].x, d.heldPos[i].y, d.heldPos[i].k, nullptr) == 1;
        });
        posPass = std::count(ok.begin(), ok.end(), 1);
    }
    // Counts are kept per patch and added up after the loop, which needs no locking.
    std::vector<int64_t> fpScan(d.heldPatches.size()), fpPass(d.heldPatches.size());
    // -1 marks a patch where no eye was found, since 0 is a valid error.
    std::vector<double> err(d.faceHeld, -1);
    parallelFor(o.threads, static_cast<int>(d.heldPatches.size()), [&](int pi) {
        const Patch& p = d.heldPatches[pi];
        Integral ii;
        integral(p.img, &ii);
        std::vector<std::pair<int, int>> gp;
        for (int k = 0; k < kEyeScales; ++k) {
            grid(sc, k, kEyePatch, kEyePatch, &gp);
            for (auto& xy : gp) {
                // Windows near the eye that count as neither class stay out of the false-positive
                // rate.
                if (relation(p, sc, k, xy.first, xy.second) != -1) continue;
                ++fpScan[pi];
                fpPass[pi] += bm.run(ii, xy.first, xy.second, k, nullptr) == 1;
            }
        }
        if (static_cast<size_t>(pi) < d.faceHeld) {
            const std::vector<UGroup> g = detectUpright(bm, p.img, 2);
            if (g.empty()) return;
            size_t bi = 0;
            // Takes the largest group by area, the first on a tie, with 64-bit products.
            for (size_t i = 1; i < g.size(); ++i)
                if (static_cast<int64_t>(g[i].w) * g[i].h > static_cast<int64_t>(g[bi].w) * g[bi].h) bi = i;
            double ex, ey;
            reportedOffset(p, g[bi].x, g[bi].y, g[bi].w, g[bi].h, &ex, &ey);
            // Both values are in patch pixels, so 4 pixels at D = 40 is an error of 0.10.
            err[pi] = std::sqrt(ex * ex + ey * ey) / p.D;
        }
    });
    int64_t sf = 0, pf = 0, sn = 0, pn = 0;
    for (size_t i = 0; i < d.heldPatches.size(); ++i) {
        if (i < d.faceHeld) {
            sf += fpScan[i];
            pf += fpPass[i];
        } else {
            sn += fpScan[i];
            pn += fpPass[i];
        }
    }
    int found = 0, within10 = 0, within20 = 0;
    std::vector<double> es;
    for (double e : err)
        if (e >= 0) {
            ++found;
            within10 += e <= 0.10;
            within20 += e <= 0.20;
            es.push_back(e);
        }
    std::sort(es.begin(), es.end());
    logf(ctx, "eye validation: held-out positive windows pass %.4f (%lld of %zu); false positives per window: "
              "face-free %.3g (%lld of %lld), other windows of face patches %.3g (%lld of %lld)\n",
         d.heldPos.empty() ? 0.0 : static_cast<double>(posPass) / d.heldPos.size(), static_cast<long long>(posPass),
         d.heldPos.size(), sn ? static_cast<double>(pn) / sn : 0.0, static_cast<long long>(pn),
         static_cast<long long>(sn), sf ? static_cast<double>(pf) / sf : 0.0, static_cast<long long>(pf),
         static_cast<long long>(sf));
    // The rates divide by all held-out patches, so a missed eye counts as a failure, while the
    // median covers found eyes only.
    logf(ctx, "eye validation, locator scan of %zu held-out eye patches: eye found %.4f, centre within 0.10 eye "
              "distances %.4f, within 0.20 %.4f, median error %.3f eye distances\n",
         d.faceHeld, static_cast<double>(found) / std::max<size_t>(1, d.faceHeld),
         static_cast<double>(within10) / std::max<size_t>(1, d.faceHeld),
         static_cast<double>(within20) / std::max<size_t>(1, d.faceHeld), es.empty() ? -1.0 : es[es.size() / 2]);
    const std::vector<uint8_t> out = writeUpright(model);
    if (!writeModelSource(o.out, "LandmarkEyeModel", "upright rectangle cascade", out)) {
        logf(ctx, "eye: cannot write the model source\n");
        return 1;
    }
    logf(ctx, "eye: wrote %zu bytes, %.0f s in all\n", out.size(), nowSeconds() - t0);
    // eyeTable points into eyeStream, so the stream is stored first and must not be changed while
    // the table is in use.
    ctx.eyeStream = out;
    ctx.eyeTable = {ctx.eyeStream.data(), static_cast<uint32_t>(ctx.eyeStream.size())};
    return 0;
}

}  // namespace lmt

namespace lmt {

// Reads ctx.eyeTable, which must be set beforehand. Offsets are measured against the raw
// annotations, without kEyeConvention, because that difference is what the table records.
int eyeBias(Context& ctx) {
    // Signed offsets of the eye centres the locator finds with the eye table in use, per
    // source and eye, on the training faces (eye distances; x to the image's right).
    const char* names[3] = {"Caltech", "MTFL", "HELEN"};
    std::vector<double> dx[3][2], dy[3][2], err[3];
    std::vector<int> idx;
    for (size_t i = 0; i < ctx.faces.size(); ++i)
        if (!ctx.faces[i].validation) idx.push_back(static_cast<int>(i));
    // d holds x and y for the image-left eye, then for the image-right. Faces without a crop or a
    // located eye pair keep ok false and stay out of the means.
    struct R {
        bool ok = false;
        double d[4] = {}, e = 0;
    };
    std::vector<R> res(idx.size());
    parallelFor(ctx.opt.threads, static_cast<int>(idx.size()), [&](int j) {
        const FaceItem& f = ctx.faces[idx[j]];
        Crop crop;
        if (!cropUpright(f.img, f.rect, &crop)) return;
        int p0x, p0y, p7x, p7y;
        if (!locatorEyeCentres(crop.img, &ctx.eyeTable, &p0x, &p0y, &p7x, &p7y)) return;
        const double lx = toCropX(crop, f.rect, f.leftEye.x), ly = toCropY(crop, f.rect, f.leftEye.y);
        const double rx = toCropX(crop, f.rect, f.rightEye.x), ry = toCropY(crop, f.rect, f.rightEye.y);
        // Everything here is in crop pixels, so the ratios need no conversion.
        const double D = std::hypot(rx - lx, ry - ly);
        R& r = res[j];
        r.ok = true;
        r.d[0] = (p0x - lx) / D;
        r.d[1] = (p0y - ly) / D;
        r.d[2] = (p7x - rx) / D;
        r.d[3] = (p7y - ry) / D;
        r.e = (std::hypot(p0x - lx, p0y - ly) + std::hypot(p7x - rx, p7y - ry)) / (2 * D);
    });
    for (size_t j = 0; j < idx.size(); ++j) {
        if (!res[j].ok) continue;
        const int s = ctx.faces[idx[j]].source;
        for (int k = 0; k < 2; ++k) {
            dx[s][k].push_back(res[j].d[2 * k]);
            dy[s][k].push_back(res[j].d[2 * k + 1]);
        }
        err[s].push_back(res[j].e);
    }
    auto mean = [](const std::vector<double>& v) {
        double t = 0;
        for (double x : v) t += x;
        // A source without results prints 0, with the count beside it showing why.
        return v.empty() ? 0.0 : t / v.size();
    };
    // The grouping's choice: the scan keeps the groups of the largest hit count and the
    // locator takes the largest of them; how often several are left, and how often another
    // one lay nearer the eye.
    {
        UModel model;
        const std::vector<uint8_t> bytes(ctx.eyeTable.data, ctx.eyeTable.data + ctx.eyeTable.size);
        if (readUpright(bytes, &model)) {
            UBoundModel bm;
            bm.bind(model, kEyePatch + 1, -1);
            // Two slots per face: j / 2 is the face and j % 2 the eye, so slot 7 is the
            // image-right eye of face 3.
            std::vector<int> none(idx.size() * 2, 0), tied(idx.size() * 2, 0), worse(idx.size() * 2, 0);
            std::vector<double> gain(idx.size() * 2, 0);
            parallelFor(ctx.opt.threads, static_cast<int>(idx.size() * 2), [&](int j) {
                Patch p;
                if (!makeFacePatch(ctx.faces[idx[j / 2]], j % 2, &p)) return;
                const std::vector<UGroup> g = detectUpright(bm, p.img, 2);
                if (g.empty()) {
                    none[j] = 1;
                    return;
                }
                // bi follows the locator's rule, largest area; near is the group that lies closest
                // to the target.
                size_t bi = 0, near = 0;
                std::vector<double> e(g.size());
                for (size_t i = 0; i < g.size(); ++i) {
                    double ex, ey;
                    reportedOffset(p, g[i].x, g[i].y, g[i].w, g[i].h, &ex, &ey);
                    e[i] = std::hypot(ex, ey) / p.D;
                    if (static_cast<int64_t>(g[i].w) * g[i].h > static_cast<int64_t>(g[bi].w) * g[bi].h) bi = i;
                    if (e[i] < e[near]) near = i;
                }
                tied[j] = g.size() > 1;
                worse[j] = near != bi;
                // The avoidable error, 0 when the largest group is also the nearest: 0.12 taken
                // with 0.05 on offer adds 0.07. Patches without a group add 0 and still count in
                // the mean.
                gain[j] = e[bi] - e[near];
            });
            double gsum = 0;
            for (double x : gain) gsum += x;
            logf(ctx, "eye grouping on %zu training patches (convention-corrected targets): no group %d, several groups "
                      "of the top count %d, a nearer one not taken %d (mean loss %.4f eye distances per patch)\n",
                 idx.size() * 2, static_cast<int>(std::count(none.begin(), none.end(), 1)),
                 static_cast<int>(std::count(tied.begin(), tied.end(), 1)),
                 static_cast<int>(std::count(worse.begin(), worse.end(), 1)), gsum / (idx.size() * 2));
        }
    }
    for (int s = 0; s < 3; ++s)
        logf(ctx, "eye offsets, %s training faces (%zu): mean error %.4f eye distances; image-left eye (%.4f, %.4f), "
                  "image-right eye (%.4f, %.4f)\n",
             names[s], err[s].size(), mean(err[s]), mean(dx[s][0]), mean(dy[s][0]), mean(dx[s][1]), mean(dy[s][1]));
    return 0;
}

}  // namespace lmt
