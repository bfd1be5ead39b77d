// Training of the nose, mouth and face models: gentle-boosted stumps on two- and
// three-rectangle features with the stored stage sizes and rectangle-count totals, on the
// windows the locator scans (nose and mouth regions cut from the upright crop around the
// eye centres; reduced detection images for the face search).
#include "tools/train_landmarks/trainers.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "cascade/cascade.h"
#include "tools/train_landmarks/haar.h"

namespace lmt {

namespace {

struct Task {
    std::string name;   // table name
    std::string tag;    // short name in the log and the seeds
    int W, H;
    std::vector<int> stumps;  // per stage
    int threeRect;            // three-rectangle stumps in the whole model
    int mode;                 // scan mode: 0 face, 2 nose, 3 mouth
    double step;              // scan scale step
    int maxScales;            // training scales (1.0 or 2.0 times step^k)
    double keep;              // share of training positives each stage keeps
    double negZone = 0.4;     // windows whose centre lies this many window widths off the target are negatives
    double posZone = 0;       // positives within this many window widths of the target; 0: 0.08 face, 0.1 others
    double sizeZone = 1.7;    // windows this many times the target's width or more (or 0.6 or less) are negatives
    double mouthShare = 0.7;  // mouth box width as a share of the corner-to-corner width (kMouthBoxShare)
    int variants = 1;         // scenes per nose or mouth face: the first around the found eye centres, the
                              // others around them moved by up to a crop pixel (what the eye step varies by)
};

constexpr double kQ40 = 1099511627776.0;
constexpr double kQ31 = 2147483648.0;

// A scan image with what the scan of its mode needs, and the target box when it holds one.
struct Scene {
    Gray img;
    bool hasTarget = false;
    double tcx = 0, tcy = 0, tw = 0;  // target box centre and width (scene pixels)
    int faceIndex = -1;
    double ox = 0, oy = 0, scale = 1;  // scene to crop: crop = origin + scene * scale
    double eyeDist = 0;                // in crop pixels
};

struct Win {
    int32_t scene;
    int8_t k;
    int16_t x, y;
};

double firstScale(const Task& t) { return t.mode == 0 ? 2.0 : 1.0; }
double scaleOf(const Task& t, int k) {
    double s = firstScale(t);
    for (int i = 0; i < k; ++i) s *= t.step;
    return s;
}

// The scan grid of a scene at training scale k: the window, the step (Q10) and the rows and
// columns of positions; false when the window does not fit.
bool scanGrid(const Task& t, const Gray& img, int k, HScale* sc, int* q, int* Ny, int* Nx) {
    const double s = scaleOf(t, k);
    const double smax = (std::min(img.w, img.h) - 1) / static_cast<double>(t.W);
    if (s > smax + 1e-9) return false;
    *sc = haarScale(t.W, t.H, s);
    *q = static_cast<int>(std::max(s, 2.0) * 1024);
    *Ny = ((img.h - sc->wh) * 1024 - *q / 2) / *q;
    *Nx = ((img.w - sc->ww) * 1024 - *q / 2) / *q;
    return true;
}

// Scan positions of a scene at training scale k (empty when the window does not fit).
void grid(const Task& t, const Gray& img, int k, std::vector<std::pair<int, int>>* pos) {
    pos->clear();
    int q = 0, Ny = 0, Nx = 0;
    HScale sc;
    if (!scanGrid(t, img, k, &sc, &q, &Ny, &Nx)) return;
    for (int r = 0; r < Ny; ++r)
        for (int c = 0; c < Nx; ++c) pos->push_back({(c * q + 512) >> 10, (r * q + 512) >> 10});
}

// 1 positive, -1 negative, 0 neither.
int relation(const Task& t, const Scene& sc, int k, int x, int y) {
    if (!sc.hasTarget) return -1;
    const HScale h = haarScale(t.W, t.H, scaleOf(t, k));
    const double cx = x + h.ww / 2.0, cy = y + h.wh / 2.0;
    const double ratio = h.ww / sc.tw;
    const double ex = cx - sc.tcx, ey = cy - sc.tcy;
    const double tol = t.posZone > 0 ? t.posZone : (t.mode == 0 ? 0.08 : 0.1);
    if (std::fabs(ex) <= tol * h.ww && std::fabs(ey) <= tol * h.ww && ratio >= 0.83 && ratio <= 1.2) return 1;
    if (std::sqrt(ex * ex + ey * ey) > t.negZone * std::max<double>(h.ww, sc.tw) || ratio < 0.6 || ratio > t.sizeZone) return -1;
    return 0;
}

struct Samples {
    int LR = 0, LH = 0;  // local integral size
    std::vector<int32_t> ii;
    std::vector<int8_t> k, y;
    std::vector<int64_t> nf;
    size_t size() const { return k.size(); }
    void add(const Task& t, const Gray& p, const Win& w, int8_t label) {
        const size_t base = ii.size();
        ii.resize(base + static_cast<size_t>(LR) * LH, 0);
        int32_t* I = ii.data() + base;
        for (int j = 0; j < LH - 1; ++j) {
            int32_t row = 0;
            for (int i = 0; i < LR - 1; ++i) {
                const int px = w.x + i, py = w.y + j;
                if (px < p.w && py < p.h) row += p.at(px, py);
                I[(j + 1) * LR + i + 1] = I[j * LR + i + 1] + row;
            }
        }
        const HScale h = haarScale(t.W, t.H, scaleOf(t, w.k));
        int64_t S = 0, Q = 0;
        for (int j = 0; j < h.ih; ++j)
            for (int i = 0; i < h.iw; ++i) {
                const int v = p.at(w.x + h.inset + i, w.y + h.inset + j);
                S += v;
                Q += v * v;
            }
        const int64_t V16 = (Q * h.A - S * S) * 65536;
        int64_t n = 0;
        if (V16 > 9999) {
            const uint64_t u = static_cast<uint64_t>(V16);
            n = static_cast<int64_t>(CAS_IntSqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32))) * 4096 / h.A;
        }
        k.push_back(w.k);
        y.push_back(label);
        nf.push_back(n);
    }
};

HRect hr(int weight, int x, int y, int w, int h) {
    HRect r;
    r.weight = static_cast<uint8_t>(weight);
    r.x = static_cast<uint8_t>(x);
    r.y = static_cast<uint8_t>(y);
    r.w = static_cast<uint8_t>(w);
    r.h = static_cast<uint8_t>(h);
    return r;
}

HStump randomFeature(bool three, int W, int H, std::mt19937& rng) {
    auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    HStump s;
    for (;;) {
        if (!three) {
            s.nrect = 2;
            s.r[2] = HRect();
            switch (U(0, 5)) {
                case 0: {
                    const int m = U(1, W / 2), h = U(1, H), x = U(0, W - 2 * m), y = U(0, H - h);
                    s.r[0] = hr(255, x, y, 2 * m, h);
                    s.r[1] = hr(2, x + (U(0, 1) ? m : 0), y, m, h);
                    return s;
                }
                case 1: {
                    const int m = U(1, H / 2), w = U(1, W), x = U(0, W - w), y = U(0, H - 2 * m);
                    s.r[0] = hr(255, x, y, w, 2 * m);
                    s.r[1] = hr(2, x, y + (U(0, 1) ? m : 0), w, m);
                    return s;
                }
                case 2: {
                    const int m = U(1, W / 3), h = U(1, H), x = U(0, W - 3 * m), y = U(0, H - h);
                    s.r[0] = hr(255, x, y, 3 * m, h);
                    s.r[1] = hr(3, x + m, y, m, h);
                    return s;
                }
                case 3: {
                    const int m = U(1, H / 3), w = U(1, W), x = U(0, W - w), y = U(0, H - 3 * m);
                    s.r[0] = hr(255, x, y, w, 3 * m);
                    s.r[1] = hr(3, x, y + m, w, m);
                    return s;
                }
                case 4: {
                    const int m = U(1, W / 3), n = U(1, H / 3), x = U(0, W - 3 * m), y = U(0, H - 3 * n);
                    s.r[0] = hr(255, x, y, 3 * m, 3 * n);
                    s.r[1] = hr(3, x + m, y + n, m, n);
                    return s;
                }
                default: {
                    const int m = U(1, W / 4), h = U(1, H), x = U(0, W - 4 * m), y = U(0, H - h);
                    s.r[0] = hr(255, x, y, 4 * m, h);
                    s.r[1] = hr(2, x + m, y, 2 * m, h);
                    return s;
                }
            }
        }
        s.nrect = 3;
        switch (U(0, 2)) {
            case 0: {
                const int m = U(1, W / 2), n = U(1, H / 2), x = U(0, W - 2 * m), y = U(0, H - 2 * n);
                s.r[0] = hr(255, x, y, 2 * m, 2 * n);
                if (U(0, 1)) {
                    s.r[1] = hr(2, x, y, m, n);
                    s.r[2] = hr(2, x + m, y + n, m, n);
                } else {
                    s.r[1] = hr(2, x + m, y, m, n);
                    s.r[2] = hr(2, x, y + n, m, n);
                }
                return s;
            }
            case 1: {
                const int m = U(1, W / 3), h = U(1, H), x = U(0, W - 3 * m), y = U(0, H - h);
                s.r[0] = hr(255, x, y, 3 * m, h);
                s.r[1] = hr(3, x, y, m, h);
                s.r[2] = hr(3, x + 2 * m, y, m, h);
                return s;
            }
            default: {
                const int m = U(1, H / 3), w = U(1, W), x = U(0, W - w), y = U(0, H - 3 * m);
                s.r[0] = hr(255, x, y, w, 3 * m);
                s.r[1] = hr(3, x, y, w, m);
                s.r[2] = hr(3, x, y + 2 * m, w, m);
                return s;
            }
        }
    }
}

struct StumpFit {
    double score = -1;
    double thr = 0;
};

StumpFit fitStump(const HStump& st, const std::vector<HBoundFeature>& bf, const Samples& s, const std::vector<double>& w,
                  std::vector<double>* rbuf) {
    const size_t n = s.size();
    std::vector<double>& r = *rbuf;
    r.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = haarValue(bf[s.k[i]], s.ii.data() + i * static_cast<size_t>(s.LR) * s.LH);
        r[i] = s.nf[i] ? static_cast<double>(v) / static_cast<double>(s.nf[i]) : 0.0;
    }
    (void)st;
    std::vector<double> sub;
    const size_t stride = std::max<size_t>(1, n / 2048);
    for (size_t i = 0; i < n; i += stride) sub.push_back(r[i]);
    std::sort(sub.begin(), sub.end());
    constexpr int B = 64;
    std::vector<double> edges;
    for (int j = 0; j < B - 1; ++j) {
        double e = sub[static_cast<size_t>((j + 0.5) / B * sub.size())];
        e = std::max(-0.999, std::min(0.999, e));
        if (edges.empty() || e > edges.back()) edges.push_back(e);
    }
    std::vector<double> W(edges.size() + 1, 0.0), Y(edges.size() + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const size_t b = static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), r[i]) - edges.begin());
        W[b] += w[i];
        Y[b] += w[i] * s.y[i];
    }
    const double Wt = std::accumulate(W.begin(), W.end(), 0.0), Yt = std::accumulate(Y.begin(), Y.end(), 0.0);
    StumpFit f;
    double wl = 0, yl = 0;
    for (size_t j = 0; j < edges.size(); ++j) {
        // below edges[j]: buckets 0..j
        wl += W[j];
        yl += Y[j];
        const double wr = Wt - wl, yr = Yt - yl;
        if (wl <= 0 || wr <= 0) continue;
        const double sc = yl * yl / wl + yr * yr / wr;
        if (sc > f.score) {
            f.score = sc;
            f.thr = edges[j];
        }
    }
    return f;
}

struct Pools {
    std::vector<Scene> scenes;  // training scenes with targets
    std::vector<Scene> held;    // held-out scenes with targets
    std::vector<Win> pool, heldPos;
    std::vector<Gray> photos;   // face-free training photos
    std::vector<Scene> heldFree;
};

// Nose and mouth target boxes in crop pixels, with the averages that stand in for the
// points a source lacks (nose wings come from the 68-point faces only).
// The sources mark their nose point at different heights (below the eye line, in eye
// distances: the 68-point tip 0.55, MTFL 0.61, Caltech 0.75), so the wing line of a face
// without wings is its own nose point moved by its source's mean height difference to
// the 68-point faces' wing line.
struct FeatureStats {
    double wingWidth = 0.6, wingDx = 0;  // in eye distances; across, from the nose point
    double wingDy[3] = {0, 0, 0};        // per source: down from the nose point
    double mouthWidth = 0.8;
};

FeatureStats featureStats(const std::vector<FaceItem>& faces) {
    FeatureStats st;
    double n = 0, ww = 0, dx = 0, wingDown = 0, nm = 0, mw = 0;
    double noseDown[3] = {0, 0, 0}, cnt[3] = {0, 0, 0};
    for (const FaceItem& f : faces) {
        if (f.validation) continue;
        const double e = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
        const double my = (f.leftEye.y + f.rightEye.y) / 2;
        noseDown[f.source] += (f.noseTip.y - my) / e;
        ++cnt[f.source];
        if (f.hasWings) {
            ww += std::fabs(f.wingR.x - f.wingL.x) / e;
            dx += ((f.wingL.x + f.wingR.x) / 2 - f.noseTip.x) / e;
            wingDown += ((f.wingL.y + f.wingR.y) / 2 - my) / e;
            ++n;
        }
        if (f.hasCorners) {
            mw += std::hypot(f.mouthR.x - f.mouthL.x, f.mouthR.y - f.mouthL.y) / e;
            ++nm;
        }
    }
    if (n > 0) {
        st.wingWidth = ww / n;
        st.wingDx = dx / n;
        for (int s = 0; s < 3; ++s)
            if (cnt[s] > 0) st.wingDy[s] = wingDown / n - noseDown[s] / cnt[s];
    }
    if (nm > 0) st.mouthWidth = mw / nm;
    return st;
}

// Width of the mouth box the mouth table is trained to find, as a share of the corner-to-
// corner width. The corner search widens the box by a quarter on each side and centres
// itself on the dark band inside: a box of the whole mouth's width lets cheeks and folds in.
// Measured on the 68-point training faces with a finder that frames every mouth exactly,
// the mouth corners' mean error was 0.123 outer-eye distances at 1.0, 0.100 at 0.8, 0.098
// at 0.7 and 0.096 at 0.6; 0.6 is below the scan's smallest window, so 0.7.
constexpr double kMouthBoxShare = 0.7;

// The nose or mouth scene of a face: the region the locator cuts around the eye centres
// its eye-pair step finds, with the target box.
bool featureScene(const Task& t, const FaceItem& f, const FeatureStats& fs, const ModelTable* eyeModel, int variant,
                  Scene* out) {
    Crop crop;
    if (!cropUpright(f.img, f.rect, &crop)) return false;
    auto cx = [&](double x) { return toCropX(crop, f.rect, x); };
    auto cy = [&](double y) { return toCropY(crop, f.rect, y); };
    int p0x = 0, p0y = 0, p7x = 0, p7y = 0;
    if (!locatorEyeCentres(crop.img, eyeModel, &p0x, &p0y, &p7x, &p7y)) return false;
    if (variant > 0) {
        std::mt19937 r(seedOf(t.tag + "-variant", variant, static_cast<int>(fnv1a(f.id) & 0x7fffffff)));
        auto U = [&]() { return std::uniform_int_distribution<int>(-1, 1)(r); };
        p0x += U();
        p0y += U();
        p7x += U();
        p7y += U();
    }
    const Region rg = t.mode == 2 ? cutNoseRegion(crop.img, p0x, p0y, p7x, p7y)
                                  : cutMouthRegion(crop.img, crop.heightExcess, p0x, p0y, p7x, p7y);
    if (!rg.ok) return false;
    const double e = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
    double bx, by, bw;  // image pixels
    if (t.mode == 2) {
        if (f.hasWings) {
            bx = (f.wingL.x + f.wingR.x) / 2;
            by = (f.wingL.y + f.wingR.y) / 2;
            bw = std::fabs(f.wingR.x - f.wingL.x);
        } else {
            bx = f.noseTip.x + fs.wingDx * e;
            by = f.noseTip.y + fs.wingDy[f.source] * e;
            bw = fs.wingWidth * e;
        }
    } else {
        bx = f.mouth.x;
        by = f.mouth.y;
        bw = t.mouthShare *
             (f.hasCorners ? std::hypot(f.mouthR.x - f.mouthL.x, f.mouthR.y - f.mouthL.y) : fs.mouthWidth * e);
    }
    out->img = rg.img;
    out->ox = rg.ox;
    out->oy = rg.oy;
    out->scale = rg.scale;
    out->tcx = (cx(bx) - rg.ox) / rg.scale;
    out->tcy = (cy(by) - rg.oy) / rg.scale;
    out->tw = bw * 1024.0 / crop.scaleQ10 / rg.scale;
    out->eyeDist = e * 1024.0 / crop.scaleQ10;
    out->hasTarget = true;
    return out->tw > 4;
}

// A random face-free scene of a region's shape (or a detection image for the face).
void freeScene(const Task& t, const Gray& g, uint32_t seed, Scene* out) {
    std::mt19937 r(seed);
    out->hasTarget = false;
    if (t.mode == 0) {
        const double f = std::uniform_real_distribution<double>(0.35, 1.0)(r);
        const int w = std::max(48, static_cast<int>(g.w * f)), h = std::max(48, static_cast<int>(g.h * f));
        const int x = std::uniform_int_distribution<int>(0, std::max(0, g.w - w))(r);
        const int y = std::uniform_int_distribution<int>(0, std::max(0, g.h - h))(r);
        IRect rc{x, y, std::min(g.w, x + w) - 1, std::min(g.h, y + h) - 1};
        const Gray sub = subImage(g, rc);
        out->img = detectionImage(sub, detectionScale(sub.w, sub.h));
        return;
    }
    const int ow = t.mode == 2 ? 36 : 54;
    const double aspect = std::uniform_real_distribution<double>(t.mode == 2 ? 0.75 : 0.65, t.mode == 2 ? 1.0 : 0.9)(r);
    const int oh = static_cast<int>(ow * aspect + 0.5);
    const int mx = std::min(g.w, static_cast<int>(g.h / aspect)) - 1;
    const int w = std::uniform_int_distribution<int>(ow, std::max(ow, mx))(r);
    const int h = std::min(g.h - 1, static_cast<int>(w * aspect));
    const int x = std::uniform_int_distribution<int>(0, std::max(0, g.w - w - 1))(r);
    const int y = std::uniform_int_distribution<int>(0, std::max(0, g.h - h - 1))(r);
    IRect rc{x, y, std::min(g.w - 1, x + w - 1), std::min(g.h - 1, y + h - 1)};
    out->img = resizeNearest(subImage(g, rc), ow, oh);
}

// The face scenes of a face: the crop resampled (nearest) so that the face rectangle is
// the window of training scale k, as in a reduced detection image.
bool faceScene(const Task& t, const FaceItem& f, int k, double jitter, Scene* out) {
    const double side = f.rect.right - f.rect.left + 1;
    const HScale h = haarScale(t.W, t.H, scaleOf(t, k));
    const double fct = h.ww * jitter / side;
    const int w = static_cast<int>(f.img.w * fct + 0.5), hh = static_cast<int>(f.img.h * fct + 0.5);
    if (w < h.ww + 4 || hh < h.wh + 4) return false;
    out->img = resizeNearest(f.img, w, hh);
    out->hasTarget = true;
    out->tcx = (f.rect.left + side / 2.0) * fct;
    out->tcy = (f.rect.top + side / 2.0) * fct;
    out->tw = side * fct;
    return true;
}

// The face scan's pass-0 marking (pre-checks, advance 3 after a mark) at scale k.
void faceMarked(const Task& t, const Gray& img, const Integral& ii, const FacePrecheck& pre, int k,
                std::vector<std::pair<int, int>>* out) {
    out->clear();
    int q = 0, Ny = 0, Nx = 0;
    HScale sc;
    if (!scanGrid(t, img, k, &sc, &q, &Ny, &Nx)) return;
    for (int r = 0; r < Ny; ++r) {
        const int y = (r * q + 512) >> 10;
        for (int c = 0; c < Nx;) {
            const int x = (c * q + 512) >> 10;
            if (pre.pass(ii, x, y, sc.wh)) {
                out->push_back({x, y});
                c += 3;
            } else {
                ++c;
            }
        }
    }
}

int trainHaar(Context& ctx, Task t) {
    if (ctx.opt.keep > 0) t.keep = ctx.opt.keep;
    if (ctx.opt.negZone > 0) t.negZone = ctx.opt.negZone;
    if (ctx.opt.posZone > 0) t.posZone = ctx.opt.posZone;
    if (ctx.opt.variants > 0 && t.mode != 0) t.variants = ctx.opt.variants;
    if (ctx.opt.sizeZone > 0) t.sizeZone = ctx.opt.sizeZone;
    t.mouthShare = ctx.opt.mouthShare > 0 ? ctx.opt.mouthShare : kMouthBoxShare;
    const Options& o = ctx.opt;
    const double t0 = nowSeconds();
    const std::string ckpt = o.work + "/" + t.name + ".ckpt";
    HModel model;
    model.W = t.W;
    model.H = t.H;
    std::vector<uint8_t> bytes;
    if (readFile(ckpt, &bytes) && readHaar(bytes, &model))
        logf(ctx, "%s: resuming after %zu stages\n", t.tag.c_str(), model.stages.size());
    const int nStages = static_cast<int>(t.stumps.size());
    const bool face = t.mode == 0;
    // Stage 0 and 1 of the face model are never run by the face search (its pre-checks
    // take their place), so the later stages mine from windows the pre-checks pass.
    const int firstRun = face ? 2 : 0;

    Pools d;
    const FeatureStats fs = featureStats(ctx.faces);
    if (!face)
        logf(ctx, "%s: nose box %.3f eye distances wide (68-point faces), its centre %.3f below the nose point of "
                  "Caltech faces, %.3f of MTFL faces; mouth %.3f wide\n",
             t.tag.c_str(), fs.wingWidth, fs.wingDy[0], fs.wingDy[1], fs.mouthWidth);
    std::mt19937 jr(seedOf(t.tag, 0, 7));
    for (size_t i = 0; i < ctx.faces.size(); ++i) {
        const FaceItem& f = ctx.faces[i];
        if (t.mode == 2 && o.wingsOnly && !f.hasWings && !f.validation) continue;
        const int variants = face ? 2
                             : f.validation ? 1
                             : (t.mode == 2 && f.hasWings && o.wingVariants > 0) ? o.wingVariants
                                                                              : t.variants;
        for (int v = 0; v < variants; ++v) {
            Scene sc;
            bool ok;
            if (face) {
                const int k = std::uniform_int_distribution<int>(0, t.maxScales - 1)(jr);
                ok = faceScene(t, f, k, std::uniform_real_distribution<double>(0.94, 1.06)(jr), &sc);
            } else {
                ok = featureScene(t, f, fs, &ctx.eyeTable, v, &sc);
            }
            if (!ok) continue;
            sc.faceIndex = static_cast<int>(i);
            (f.validation ? d.held : d.scenes).push_back(std::move(sc));
        }
    }
    for (const std::string& file : ctx.negTrain) {
        Gray g;
        if (train::loadJpegGray(file, &g) && std::min(g.w, g.h) >= 60) d.photos.push_back(std::move(g));
    }
    {
        int j = 0;
        for (const std::string& file : ctx.negHeld) {
            Gray g;
            if (!train::loadJpegGray(file, &g) || std::min(g.w, g.h) < 60) continue;
            for (int v = 0; v < (face ? 2 : 8); ++v) {
                Scene sc;
                if (face && v == 0)
                    sc.img = detectionImage(g, detectionScale(g.w, g.h));
                else
                    freeScene(t, g, seedOf(t.tag + "-held", 0, j++), &sc);
                d.heldFree.push_back(std::move(sc));
            }
        }
    }
    std::vector<std::pair<int, int>> pos;
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<Scene>& ss = pass ? d.held : d.scenes;
        for (size_t i = 0; i < ss.size(); ++i) {
            Integral ii;
            FacePrecheck pre;
            if (face) {
                integral(ss[i].img, &ii);
                pre.build(ss[i].img, ii);
            }
            for (int k = 0; k < t.maxScales; ++k) {
                if (face)
                    faceMarked(t, ss[i].img, ii, pre, k, &pos);
                else
                    grid(t, ss[i].img, k, &pos);
                for (auto& xy : pos)
                    if (relation(t, ss[i], k, xy.first, xy.second) == 1)
                        (pass ? d.heldPos : d.pool)
                            .push_back({static_cast<int32_t>(i), static_cast<int8_t>(k), static_cast<int16_t>(xy.first),
                                        static_cast<int16_t>(xy.second)});
            }
        }
    }
    logf(ctx, "%s: %zu training scenes (%zu positive windows), %zu face-free photos; held out %zu scenes (%zu "
              "positive windows), %zu face-free scenes\n",
         t.tag.c_str(), d.scenes.size(), d.pool.size(), d.photos.size(), d.held.size(), d.heldPos.size(),
         d.heldFree.size());

    int totalStumps = 0;
    for (int n : t.stumps) totalStumps += n;
    const HScale big = haarScale(t.W, t.H, scaleOf(t, t.maxScales - 1));
    const int P = static_cast<int>((face ? 8000 : 10000) * o.scale), N = static_cast<int>((face ? 16000 : 20000) * o.scale);
    const int C = static_cast<int>(500 * o.scale);
    // Three-rectangle stumps are spread over the stages in proportion to their sizes.
    std::vector<int> three(nStages);
    {
        int done = 0, acc = 0;
        for (int i = 0; i < nStages; ++i) {
            acc += t.stumps[i];
            const int target = static_cast<int>(std::llround(static_cast<double>(t.threeRect) * acc / totalStumps));
            three[i] = target - done;
            done = target;
        }
    }
    auto bindAll = [&](const Gray& img, std::vector<HBound>* bs, int stages) {
        bs->assign(t.maxScales, HBound());
        for (int k = 0; k < t.maxScales; ++k) (*bs)[k].bind(model, haarScale(t.W, t.H, scaleOf(t, k)), img.w + 1, stages);
    };
    auto passes = [&](const std::vector<HBound>& bs, const Integral& ii, int k, int x, int y, int stages) {
        if (face) {
            int64_t sc;
            return bs[k].runMasked(ii, x, y, std::min(firstRun, stages), &sc, stages) == 1;
        }
        return bs[k].run(ii, x, y, 0, stages) == 1;
    };
    for (int stage = static_cast<int>(model.stages.size()); stage < nStages; ++stage) {
        const double ts = nowSeconds();
        std::mt19937 rng(seedOf(t.tag, stage, 3));
        // Positives the stages so far keep.
        std::vector<char> keep(d.pool.size(), 0);
        {
            std::vector<std::vector<size_t>> by(d.scenes.size());
            for (size_t i = 0; i < d.pool.size(); ++i) by[d.pool[i].scene].push_back(i);
            parallelFor(o.threads, static_cast<int>(d.scenes.size()), [&](int si) {
                if (by[si].empty()) return;
                Integral ii;
                integral(d.scenes[si].img, &ii);
                std::vector<HBound> bs;
                bindAll(d.scenes[si].img, &bs, stage);
                for (size_t i : by[si]) keep[i] = passes(bs, ii, d.pool[i].k, d.pool[i].x, d.pool[i].y, stage);
            });
        }
        std::vector<size_t> alive;
        for (size_t i = 0; i < d.pool.size(); ++i)
            if (keep[i]) alive.push_back(i);
        std::shuffle(alive.begin(), alive.end(), rng);
        if (static_cast<int>(alive.size()) > P) alive.resize(P);
        Samples s;
        s.LR = big.ww + 4;
        s.LH = big.wh + 4;
        for (size_t i : alive) s.add(t, d.scenes[d.pool[i].scene].img, d.pool[i], 1);
        const size_t np = s.size();
        int64_t scanned = 0, passed = 0;
        auto mine = [&](bool fromFaces, size_t limit, size_t want, int per) {
            std::vector<size_t> order;
            if (fromFaces) {
                order.resize(d.scenes.size());
                std::iota(order.begin(), order.end(), 0);
                std::shuffle(order.begin(), order.end(), rng);
                limit = std::min(limit, order.size());
            }
            std::vector<Scene> made;
            auto scan = [&](size_t b, int bi, std::vector<Win>* out, int64_t* tried, int64_t* listed) {
                const Scene* sp;
                size_t si;
                if (fromFaces) {
                    si = order[b];
                    sp = &d.scenes[si];
                } else {
                    si = b;
                    freeScene(t, d.photos[(si * 7919 + stage) % d.photos.size()],
                              seedOf(t.tag + "-free", stage, static_cast<int>(si)), &made[bi]);
                    sp = &made[bi];
                }
                Integral ii;
                integral(sp->img, &ii);
                FacePrecheck pre;
                if (face) pre.build(sp->img, ii);
                std::vector<HBound> bs;
                bindAll(sp->img, &bs, stage);
                std::vector<Win> cand;
                std::vector<std::pair<int, int>> gp;
                for (int k = 0; k < t.maxScales; ++k) {
                    if (face)
                        faceMarked(t, sp->img, ii, pre, k, &gp);
                    else
                        grid(t, sp->img, k, &gp);
                    for (auto& xy : gp) {
                        if (relation(t, *sp, k, xy.first, xy.second) != -1) continue;
                        ++*tried;
                        if (passes(bs, ii, k, xy.first, xy.second, stage))
                            cand.push_back({static_cast<int32_t>(si), static_cast<int8_t>(k),
                                            static_cast<int16_t>(xy.first), static_cast<int16_t>(xy.second)});
                    }
                }
                *listed = static_cast<int64_t>(cand.size());
                std::mt19937 r2(seedOf(t.tag + (fromFaces ? "-pf" : "-pn"), stage, static_cast<int>(si)));
                std::shuffle(cand.begin(), cand.end(), r2);
                if (static_cast<int>(cand.size()) > per) cand.resize(per);
                *out = cand;
            };
            return mineInBatches<Win>(
                o.threads, limit, want, &scanned, &passed, [&](int nb) { made.assign(fromFaces ? 0 : nb, Scene()); },
                scan, [&](int bi, const Win& w) { s.add(t, fromFaces ? d.scenes[w.scene].img : made[bi].img, w, -1); });
        };
        // The face model never sees face scenes as negatives: their margins hold other faces.
        const int wantFace = static_cast<int>(N * (o.faceNegShare > 0 ? o.faceNegShare : 0.5));
        const size_t gotFace = face ? 0 : mine(true, d.scenes.size(), wantFace, 4);
        const size_t gotFree = mine(false, static_cast<size_t>(400000 * std::max(0.25, o.scale)), N - gotFace, 8);
        const size_t nn = s.size() - np;
        logf(ctx, "%s stage %d: %zu positives (of %zu kept), %zu negatives (%zu face, %zu face-free); negatives "
                  "pass the stages so far at %.3g per window\n",
             t.tag.c_str(), stage, np, static_cast<size_t>(std::count(keep.begin(), keep.end(), 1)), nn, gotFace,
             gotFree, scanned ? static_cast<double>(passed) / scanned : 0.0);
        if (nn == 0 || np == 0) {
            logf(ctx, "%s: no samples left; stopping\n", t.tag.c_str());
            return 1;
        }
        std::vector<double> w(s.size());
        for (size_t i = 0; i < s.size(); ++i) w[i] = s.y[i] > 0 ? 0.5 / np : 0.5 / nn;
        std::vector<int64_t> sum(s.size(), 0);
        HStage st;
        int left3 = three[stage];
        const int n = t.stumps[stage];
        for (int round = 0; round < n; ++round) {
            const int left = n - round;
            std::mt19937 gr(seedOf(t.tag, stage, 10000 + round));
            std::vector<HStump> cand(C);
            for (int c = 0; c < C; ++c) {
                bool three3 = left3 >= left ? true : (left3 == 0 ? false : (c % 4 == 0));
                cand[c] = randomFeature(three3, t.W, t.H, gr);
            }
            std::vector<StumpFit> fits(C);
            parallelFor(o.threads, C, [&](int c) {
                std::vector<HBoundFeature> bf(t.maxScales);
                for (int k = 0; k < t.maxScales; ++k)
                    bf[k] = bindFeature(cand[c], haarScale(t.W, t.H, scaleOf(t, k)), s.LR);
                std::vector<double> rb;
                fits[c] = fitStump(cand[c], bf, s, w, &rb);
            });
            int best = 0;
            for (int c = 1; c < C; ++c)
                if (fits[c].score > fits[best].score) best = c;
            HStump cl = cand[best];
            cl.thr = static_cast<int32_t>(std::llround(fits[best].thr * kQ31));
            std::vector<HBoundFeature> bf(t.maxScales);
            for (int k = 0; k < t.maxScales; ++k) bf[k] = bindFeature(cl, haarScale(t.W, t.H, scaleOf(t, k)), s.LR);
            std::vector<char> below(s.size());
            double wl = 0, yl = 0, wr = 0, yr = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                const int32_t v = haarValue(bf[s.k[i]], s.ii.data() + i * static_cast<size_t>(s.LR) * s.LH);
                below[i] = v < haarThreshold(cl.thr, s.nf[i]);
                (below[i] ? wl : wr) += w[i];
                (below[i] ? yl : yr) += w[i] * s.y[i];
            }
            const double l0 = wl > 0 ? yl / wl : 0.0, l1 = wr > 0 ? yr / wr : 0.0;
            cl.leaf[0] = std::llround(l0 * kQ40);
            cl.leaf[1] = std::llround(l1 * kQ40);
            double tot = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                const int64_t lv = cl.leaf[below[i] ? 0 : 1];
                sum[i] += lv;
                w[i] *= std::exp(-s.y[i] * static_cast<double>(lv) / kQ40);
                tot += w[i];
            }
            for (double& x : w) x /= tot;
            if (cl.nrect == 3) --left3;
            st.stumps.push_back(cl);
        }
        std::vector<int64_t> ps(sum.begin(), sum.begin() + static_cast<long>(np));
        std::sort(ps.begin(), ps.end());
        int64_t q = ps[static_cast<size_t>((1.0 - t.keep) * np)];
        // A stage the locator runs must be able to fail: when the quantile sits at the lowest
        // sum the leaves can make (weak first stages), the windows with that sum are given up.
        int64_t lowest = 0;
        for (const HStump& sp : st.stumps) lowest += std::min(sp.leaf[0], sp.leaf[1]);
        if (stage >= firstRun && q <= lowest + 2 * kStageMargin) q = lowest + 2 * kStageMargin + 1;
        size_t negPass = 0, posPass = 0;
        for (size_t i = 0; i < s.size(); ++i) (i < np ? posPass : negPass) += sum[i] >= q;
        // The plain evaluator passes sums from threshold + margin, the scoring one from
        // threshold - margin: both pass the training positives from q.
        st.thr = face ? q + kStageMargin : q - kStageMargin;
        if (face) {
            // Face leaves are kept non-negative: each stump's two leaves move up alike and the
            // stage threshold with them, so no decision changes.
            for (HStump& sp : st.stumps) {
                const int64_t c = -std::min(sp.leaf[0], sp.leaf[1]);
                sp.leaf[0] += c;
                sp.leaf[1] += c;
                st.thr += c;
            }
        }
        model.stages.push_back(st);
        writeFile(ckpt, writeHaar(model));
        logf(ctx, "%s stage %d: %d stumps (%d three-rectangle), threshold %.6f, keeps %.4f of its positives and "
                  "%.4f of its negatives, %.0f s\n",
             t.tag.c_str(), stage, n, three[stage], static_cast<double>(st.thr) / kQ40,
             static_cast<double>(posPass) / np,
             static_cast<double>(negPass) / nn, nowSeconds() - ts);
    }
    logf(ctx, "%s: trained in %.0f s\n", t.tag.c_str(), nowSeconds() - t0);

    // Validation: held-out positive windows, false positives per window on held-out
    // face-free scenes, and the locator's own search on held-out faces.
    int64_t posPass = 0;
    {
        std::vector<std::vector<size_t>> by(d.held.size());
        for (size_t i = 0; i < d.heldPos.size(); ++i) by[d.heldPos[i].scene].push_back(i);
        std::vector<int64_t> cnt(d.held.size(), 0);
        parallelFor(o.threads, static_cast<int>(d.held.size()), [&](int si) {
            if (by[si].empty()) return;
            Integral ii;
            integral(d.held[si].img, &ii);
            std::vector<HBound> bs;
            bindAll(d.held[si].img, &bs, nStages);
            for (size_t i : by[si]) cnt[si] += passes(bs, ii, d.heldPos[i].k, d.heldPos[i].x, d.heldPos[i].y, nStages);
        });
        posPass = std::accumulate(cnt.begin(), cnt.end(), int64_t(0));
    }
    std::vector<int64_t> fs1(d.heldFree.size()), fp1(d.heldFree.size());
    std::vector<char> anyHit(d.heldFree.size(), 0);
    parallelFor(o.threads, static_cast<int>(d.heldFree.size()), [&](int si) {
        const Scene& sc = d.heldFree[si];
        Integral ii;
        integral(sc.img, &ii);
        FacePrecheck pre;
        if (face) pre.build(sc.img, ii);
        std::vector<HBound> bs;
        bindAll(sc.img, &bs, nStages);
        std::vector<std::pair<int, int>> gp;
        for (int k = 0; k < t.maxScales; ++k) {
            if (face)
                faceMarked(t, sc.img, ii, pre, k, &gp);
            else
                grid(t, sc.img, k, &gp);
            for (auto& xy : gp) {
                ++fs1[si];
                fp1[si] += passes(bs, ii, k, xy.first, xy.second, nStages);
            }
        }
        if (face) {
            int cnt = 0;
            anyHit[si] = !detectFace(model, sc.img, &cnt).empty();
        }
    });
    const int64_t fsN = std::accumulate(fs1.begin(), fs1.end(), int64_t(0)), fpN = std::accumulate(fp1.begin(), fp1.end(), int64_t(0));
    logf(ctx, "%s validation: held-out positive windows pass %.4f (%lld of %zu); false positives per window on "
              "held-out face-free scenes %.3g (%lld of %lld%s)\n",
         t.tag.c_str(), d.heldPos.empty() ? 0.0 : static_cast<double>(posPass) / d.heldPos.size(),
         static_cast<long long>(posPass), d.heldPos.size(), fsN ? static_cast<double>(fpN) / fsN : 0.0,
         static_cast<long long>(fpN), static_cast<long long>(fsN), face ? " windows the pre-checks pass" : "");
    if (!face) {
        std::vector<double> err(d.held.size(), -1), wr(d.held.size(), 0), sdx(d.held.size(), 0), sdy(d.held.size(), 0);
        std::vector<int> cnts(d.held.size(), 0);
        parallelFor(o.threads, static_cast<int>(d.held.size()), [&](int si) {
            const Scene& sc = d.held[si];
            int cnt = 0;
            const std::vector<HHit> h = detectFeature(model, sc.img, t.mode, &cnt);
            cnts[si] = cnt;
            if (h.empty()) return;
            const double cx = h[0].x + h[0].w / 2.0, cy = h[0].y + h[0].h / 2.0;
            err[si] = std::hypot(cx - sc.tcx, cy - sc.tcy) * sc.scale / sc.eyeDist;
            sdx[si] = (cx - sc.tcx) * sc.scale / sc.eyeDist;
            sdy[si] = (cy - sc.tcy) * sc.scale / sc.eyeDist;
            wr[si] = h[0].w / sc.tw;
        });
        int found = 0, weak = 0, w10 = 0, w20 = 0;
        double mdx = 0, mdy = 0;
        std::vector<double> es, ws;
        for (size_t i = 0; i < d.held.size(); ++i) {
            found += cnts[i] > 0;
            weak += cnts[i] < 0;
            if (err[i] >= 0) {
                w10 += err[i] <= 0.10;
                w20 += err[i] <= 0.20;
                es.push_back(err[i]);
                mdx += sdx[i];
                mdy += sdy[i];
                ws.push_back(wr[i]);
            }
        }
        std::sort(es.begin(), es.end());
        std::sort(ws.begin(), ws.end());
        const double nh = std::max<size_t>(1, d.held.size());
        logf(ctx, "%s validation, locator search on %zu held-out faces: hit %.4f, weak-hit fallback %.4f, none %.4f; "
                  "box centre within 0.10 eye distances %.4f, within 0.20 %.4f, median error %.3f; median width "
                  "ratio %.3f\n",
             t.tag.c_str(), d.held.size(), found / nh, weak / nh, (d.held.size() - found - weak) / nh, w10 / nh,
             w20 / nh, es.empty() ? -1.0 : es[es.size() / 2], ws.empty() ? -1.0 : ws[ws.size() / 2]);
        logf(ctx, "%s validation: mean offset of the box centre (%.3f, %.3f) eye distances\n", t.tag.c_str(),
             es.empty() ? 0.0 : mdx / es.size(), es.empty() ? 0.0 : mdy / es.size());
    } else {
        std::vector<int> hit(d.held.size(), 0);
        parallelFor(o.threads, static_cast<int>(d.held.size()), [&](int si) {
            const Scene& sc = d.held[si];
            int cnt = 0;
            const std::vector<HHit> h = detectFace(model, sc.img, &cnt);
            if (h.empty()) return;
            const double cx = h[0].x + h[0].w / 2.0, cy = h[0].y + h[0].h / 2.0;
            hit[si] = std::hypot(cx - sc.tcx, cy - sc.tcy) < 0.2 * sc.tw && h[0].w > 0.7 * sc.tw && h[0].w < 1.4 * sc.tw;
        });
        const int nh = std::accumulate(hit.begin(), hit.end(), 0);
        const int fh = static_cast<int>(std::count(anyHit.begin(), anyHit.end(), 1));
        logf(ctx, "face validation, face search on %zu held-out face scenes: found %.4f; held-out face-free scenes "
                  "with a detection %.4f (%d of %zu)\n",
             d.held.size(), static_cast<double>(nh) / std::max<size_t>(1, d.held.size()),
             static_cast<double>(fh) / std::max<size_t>(1, d.heldFree.size()), fh, d.heldFree.size());
    }
    const std::vector<uint8_t> out = writeHaar(model);
    if (!writeModelSource(o.out, t.name, "Haar cascade", out)) {
        logf(ctx, "%s: cannot write the model source\n", t.tag.c_str());
        return 1;
    }
    logf(ctx, "%s: wrote %zu bytes, %.0f s in all\n", t.tag.c_str(), out.size(), nowSeconds() - t0);
    return 0;
}

}  // namespace

// Nose stages keep 95% of their positives: fewer windows beside the nose pass, so the
// merged hit sits closer to it (on the 68-point training faces the mouth corners, which the
// nose box seeds, came out 0.089 outer-eye distances from the annotation against 0.098
// with 98%; with 92% 0.088, but a fifth of the searches fell back on weak hits).
int trainNose(Context& ctx) {
    return trainHaar(ctx, {"LandmarkNoseModel", "nose", 18, 13, {7, 10, 16, 22, 28, 38, 54, 74}, 50, 2, 1.3, 3, 0.95, 0.25});
}

int trainMouth(Context& ctx) {
    return trainHaar(ctx, {"LandmarkMouthModel", "mouth", 18, 13, {6, 15, 32, 51, 68, 54, 78}, 34, 3, 1.3, 4, 0.98, 0.15});
}

int trainFace(Context& ctx) {
    return trainHaar(ctx,
                     {"LandmarkFaceModel", "face", 20, 20, {3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103}, 79, 0, 1.2, 3, 0.98});
}

}  // namespace lmt
