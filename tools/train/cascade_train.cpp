#include "tools/train/cascade_train.h"

#include "cascade/model_io.h"
#include "detect/scan_plan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

namespace train {

// ---------------------------------------------------------------------------------
// Samples

int32_t windowFactor(const uint8_t* win, int pitch) {
    int64_t s = 0, q = 0;
    for (int y = 1; y < 19; ++y)
        for (int x = 1; x < 19; ++x) {
            const int v = win[y * pitch + x];
            s += v;
            q += v * v;
        }
    return varianceFactor(324, s, q);
}

void SampleSet::add(const uint8_t* win) {
    const size_t base = planes.size();
    planes.resize(base + 1600);
    uint8_t* p = planes.data() + base;
    std::memcpy(p, win, 400);
    for (int k = 1; k < 4; ++k) {
        const int d = 1 << k;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                int sum = 0;
                if (x + d <= 20 && y + d <= 20)
                    for (int j = 0; j < d; ++j)
                        for (int i = 0; i < d; ++i) sum += win[(y + j) * 20 + x + i];
                p[k * 400 + y * 20 + x] = static_cast<uint8_t>(sum >> (2 * k));
            }
    }
    const size_t ib = integ.size();
    integ.resize(ib + 441, 0);
    int32_t* ii = integ.data() + ib;
    for (int y = 0; y < 20; ++y) {
        int32_t row = 0;
        for (int x = 0; x < 20; ++x) {
            row += win[y * 20 + x];
            ii[(y + 1) * 21 + x + 1] = ii[y * 21 + x + 1] + row;
        }
    }
    factor.push_back(windowFactor(win, 20));
    ++n;
}

void SampleSet::addFlipped(const SampleSet& src, int i) {
    uint8_t w[400], f[400];
    src.window(i, w);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) f[y * 20 + x] = w[y * 20 + 19 - x];
    add(f);
}

// ---------------------------------------------------------------------------------
// Boosting

namespace {

template <class Fn>
void parallelFor(int count, int threads, Fn fn) {
    std::atomic<int> next(0);
    std::vector<std::thread> pool;
    const int t = std::max(1, std::min(threads, count));
    for (int k = 0; k < t; ++k)
        pool.emplace_back([&, k] {
            for (;;) {
                const int i = next.fetch_add(1);
                if (i >= count) break;
                fn(i, k);
            }
        });
    for (auto& th : pool) th.join();
}

struct Fit {
    int32_t bias = 0, gain = 0;
    double z = 1e30;
    double wp[48], wn[48];
    bool ok = false;
};

// Maps the normalised responses onto the 48 bins: the 1st..99th percentile range of the
// training windows, bias putting its low end at bin 0 (plus half a 2^14 unit).
void fitRange(const std::vector<int32_t>& t, int32_t minBias, Fit* fit) {
    const size_t n = t.size();
    const size_t m = std::min<size_t>(n, 2048);
    std::vector<int32_t> sub(m);
    for (size_t i = 0; i < m; ++i) sub[i] = t[i * n / m];
    const size_t lo = m / 100, hi = m - 1 - m / 100;
    std::nth_element(sub.begin(), sub.begin() + lo, sub.end());
    const int64_t low = sub[lo];
    std::nth_element(sub.begin(), sub.begin() + hi, sub.end());
    const int64_t high = sub[hi];
    const int64_t range = (high - low) >> 14;
    if (range < 1) return;
    int64_t bias = 8192 - low;
    if (bias < minBias) bias = minBias;
    if (bias > 2000000000) return;
    int64_t gain = static_cast<int64_t>(47.0 * 2097152.0 / static_cast<double>(range));
    if (gain < 1 || gain > 2000000000) return;
    fit->bias = static_cast<int32_t>(bias);
    fit->gain = static_cast<int32_t>(gain);
    fit->ok = true;
}

constexpr double kScoreUnit = 2048.0;  // table value of one unit of the log-odds

// Smoothing of the per-bin class weights: about one window's weight, so that a bin
// holding a handful of windows does not get an extreme score.
double gEps = 1e-5;

void tableFromHist(const double* wp, const double* wn, int16_t* table) {
    const double eps = gEps;
    for (int b = 0; b < 48; ++b) {
        double h = 0.5 * std::log((wp[b] + eps) / (wn[b] + eps));
        h = std::max(-4.0, std::min(4.0, h));
        table[b] = static_cast<int16_t>(std::lround(h * kScoreUnit));
    }
}

// Shifts every table entry of a stage by one amount so that the threshold lands near
// the target (a negative value): the pass decision of every window is unchanged.
template <class F>
void shiftStage(Stage<F>* st, int32_t target) {
    const int n = static_cast<int>(st->features.size());
    int lo = 32767, hi = -32768;
    for (const F& f : st->features)
        for (int b = 0; b < 48; ++b) {
            lo = std::min<int>(lo, f.table[b]);
            hi = std::max<int>(hi, f.table[b]);
        }
    int64_t delta = (static_cast<int64_t>(target) - st->threshold) / n;
    delta = std::max<int64_t>(delta, -32768 - lo);
    delta = std::min<int64_t>(delta, 32767 - hi);
    for (F& f : st->features)
        for (int b = 0; b < 48; ++b) f.table[b] = static_cast<int16_t>(f.table[b] + delta);
    st->threshold = static_cast<int32_t>(st->threshold + delta * n);
    st->shift = static_cast<int32_t>(delta);
}

struct Pool {
    const SampleSet* pos;
    const SampleSet* neg;
    int n() const { return pos->n + neg->n; }
    View view(int i) const { return i < pos->n ? pos->view(i) : neg->view(i - pos->n); }
    bool positive(int i) const { return i < pos->n; }
};

template <class F>
void fitFeature(F* f, const Pool& pool, const std::vector<double>& w, int32_t minBias, std::vector<int32_t>& t,
                Fit* fit) {
    const int n = pool.n();
    t.resize(n);
    for (int i = 0; i < n; ++i) {
        const View v = pool.view(i);
        t[i] = normResponse(v.factor, f->response(v));
    }
    fitRange(t, minBias, fit);
    if (!fit->ok) return;
    std::fill(fit->wp, fit->wp + 48, 0.0);
    std::fill(fit->wn, fit->wn + 48, 0.0);
    for (int i = 0; i < n; ++i) {
        const int b = binOf(fit->bias, fit->gain, t[i]);
        (pool.positive(i) ? fit->wp : fit->wn)[b] += w[i];
    }
    double z = 0;
    for (int b = 0; b < 48; ++b) z += std::sqrt((fit->wp[b] + gEps) * (fit->wn[b] + gEps));
    fit->z = z;
}

// Adds the feature's values to the scores and reweights the windows by them; offset is
// a stage shift already folded into the table, which must not count as evidence.
template <class F>
void applyFeature(const F& f, const Pool& pool, std::vector<double>& w, std::vector<int32_t>& score, int threads,
                  int32_t offset = 0) {
    const int n = pool.n();
    const int chunk = 4096;
    parallelFor((n + chunk - 1) / chunk, threads, [&](int c, int) {
        for (int i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) {
            const View v = pool.view(i);
            const int16_t val = f.table[binOf(f.bias, f.gain, normResponse(v.factor, f.response(v)))];
            score[i] += val;
            w[i] *= std::exp((pool.positive(i) ? -1.0 : 1.0) * (val - offset) / kScoreUnit);
        }
    });
    double sum = 0;
    for (double x : w) sum += x;
    for (double& x : w) x /= sum;
}

// The threshold that keeps the share target of the positives' scores (sorted in place).
int32_t quantileThreshold(std::vector<int32_t>* ps, double target) {
    std::sort(ps->begin(), ps->end());
    size_t k = static_cast<size_t>(std::floor((1.0 - target) * ps->size()));
    if (k >= ps->size()) k = ps->size() - 1;
    return (*ps)[k] - 1;  // a score must exceed the threshold
}

template <class F>
int32_t thresholdFor(const Pool& pool, const std::vector<int32_t>& score, double target) {
    std::vector<int32_t> ps(score.begin(), score.begin() + pool.pos->n);
    return quantileThreshold(&ps, target);
}

std::vector<double> initialWeights(const Pool& pool) {
    std::vector<double> w(pool.n());
    for (int i = 0; i < pool.n(); ++i) w[i] = pool.positive(i) ? 0.5 / pool.pos->n : 0.5 / pool.neg->n;
    return w;
}


// Adds the chosen candidate to the stage with its fitted bias, gain and table and folds its
// scores into the pool's running scores and weights; with no candidate chosen, the first
// one with a flat table.
template <class F>
void addChosen(Stage<F>* st, const std::vector<F>& cand, std::vector<Fit>* fits, int best, int32_t minBias,
               const Pool& pool, std::vector<double>& w, std::vector<int32_t>& score, int threads) {
    if (best < 0) {
        // Cannot happen with real data; keep a harmless feature so the layout holds.
        best = 0;
        Fit& f0 = (*fits)[0];
        f0.bias = minBias;
        f0.gain = 1;
        std::fill(f0.wp, f0.wp + 48, 1.0);
        std::fill(f0.wn, f0.wn + 48, 1.0);
    }
    const Fit& fit = (*fits)[best];
    F f = cand[best];
    f.bias = fit.bias;
    f.gain = fit.gain;
    tableFromHist(fit.wp, fit.wn, f.table);
    applyFeature(f, pool, w, score, threads);
    st->features.push_back(f);
}

// Sets the stage's threshold for the kept share of positives, shifts it to the target
// and logs the share of negatives it passes.
template <class F>
void finishStage(Stage<F>* st, const Pool& pool, const std::vector<int32_t>& score, const BoostConfig& cfg,
                 std::string* log) {
    st->threshold = thresholdFor<F>(pool, score, cfg.targetPass);
    int negPass = 0;
    for (int i = pool.pos->n; i < pool.n(); ++i) negPass += score[i] > st->threshold;
    shiftStage(st, cfg.targetThreshold);
    if (log) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "features %zu, threshold %d, negatives passing %.4f", st->features.size(),
                      st->threshold, pool.neg->n ? static_cast<double>(negPass) / pool.neg->n : 0.0);
        *log = buf;
    }
}

// Boosting's choice: the candidate with the smallest criterion.
struct BoostChoice {
    void begin(size_t) {}
    void measure(int, int, const std::vector<int32_t>&, const Fit&, const std::vector<int32_t>&) {}
    bool better(size_t i, int best, const std::vector<Fit>& fits) const { return fits[i].z < fits[best].z; }
};

// Rejection's choice: the candidate that leaves the fewest negatives passing once the
// stage's threshold keeps the share cfg.targetPass of the positives (ties: the criterion).
struct RejectionChoice {
    int np, n;
    size_t k;
    std::vector<std::vector<int32_t>> sbuf;
    std::vector<int> negPass;
    RejectionChoice(const Pool& pool, const BoostConfig& cfg) : np(pool.pos->n), n(pool.n()), sbuf(cfg.threads) {
        k = static_cast<size_t>(std::floor((1.0 - cfg.targetPass) * np));
        if (k >= static_cast<size_t>(np)) k = np - 1;
    }
    void begin(size_t count) { negPass.assign(count, n); }
    void measure(int i, int th, const std::vector<int32_t>& t, const Fit& fit, const std::vector<int32_t>& score) {
        int16_t table[48];
        tableFromHist(fit.wp, fit.wn, table);
        std::vector<int32_t>& ps = sbuf[th];
        ps.resize(np);
        for (int j = 0; j < np; ++j) ps[j] = score[j] + table[binOf(fit.bias, fit.gain, t[j])];
        std::nth_element(ps.begin(), ps.begin() + k, ps.end());
        const int32_t thr = ps[k] - 1;
        int pass = 0;
        for (int j = np; j < n; ++j) pass += score[j] + table[binOf(fit.bias, fit.gain, t[j])] > thr;
        negPass[i] = pass;
    }
    bool better(size_t i, int best, const std::vector<Fit>& fits) const {
        return negPass[i] < negPass[best] || (negPass[i] == negPass[best] && fits[i].z < fits[best].z);
    }
};

// One stage: for every slot, cfg.candidates random features of its category are fitted
// and measured, and the one the choice prefers joins the stage.
template <class F, class Choice>
Stage<F> buildStage(const std::vector<int>& slots, const Pool& pool, const std::function<F(int, std::mt19937&)>& make,
                    const BoostConfig& cfg, uint32_t seed, std::string* log, Choice& choice) {
    std::vector<double> w = initialWeights(pool);
    std::vector<int32_t> score(pool.n(), 0);
    gEps = 1.0 / pool.n();
    Stage<F> st;
    const int32_t minBias = cfg.rect ? 8193 : 1;
    std::vector<std::vector<int32_t>> tbuf(cfg.threads);
    for (size_t s = 0; s < slots.size(); ++s) {
        std::vector<F> cand(cfg.candidates);
        std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(s) * 104729u + 17u);
        for (auto& c : cand) c = make(slots[s], rng);
        std::vector<Fit> fits(cand.size());
        choice.begin(cand.size());
        parallelFor(static_cast<int>(cand.size()), cfg.threads, [&](int i, int th) {
            fitFeature(&cand[i], pool, w, minBias, tbuf[th], &fits[i]);
            if (fits[i].ok) choice.measure(i, th, tbuf[th], fits[i], score);
        });
        int best = -1;
        for (size_t i = 0; i < cand.size(); ++i)
            if (fits[i].ok && (best < 0 || choice.better(i, best, fits))) best = static_cast<int>(i);
        addChosen(&st, cand, &fits, best, minBias, pool, w, score, cfg.threads);
    }
    finishStage(&st, pool, score, cfg, log);
    return st;
}

}  // namespace

template <class F>
Stage<F> trainStage(const std::vector<int>& slots, const SampleSet& pos, const SampleSet& neg,
                    const std::function<F(int, std::mt19937&)>& make, const BoostConfig& cfg, uint32_t seed,
                    std::string* log) {
    const Pool pool{&pos, &neg};
    BoostChoice choice;
    return buildStage<F>(slots, pool, make, cfg, seed, log, choice);
}

template <class F>
Stage<F> trainRejectionStage(const std::vector<int>& slots, const SampleSet& pos, const SampleSet& neg,
                             const std::function<F(int, std::mt19937&)>& make, const BoostConfig& cfg, uint32_t seed,
                             std::string* log) {
    const Pool pool{&pos, &neg};
    RejectionChoice choice(pool, cfg);
    return buildStage<F>(slots, pool, make, cfg, seed, log, choice);
}

template Stage<PointFeature> trainRejectionStage(const std::vector<int>&, const SampleSet&, const SampleSet&,
                                                 const std::function<PointFeature(int, std::mt19937&)>&,
                                                 const BoostConfig&, uint32_t, std::string*);

template Stage<PointFeature> trainStage(const std::vector<int>&, const SampleSet&, const SampleSet&,
                                        const std::function<PointFeature(int, std::mt19937&)>&, const BoostConfig&,
                                        uint32_t, std::string*);
template Stage<RectFeature> trainStage(const std::vector<int>&, const SampleSet&, const SampleSet&,
                                       const std::function<RectFeature(int, std::mt19937&)>&, const BoostConfig&,
                                       uint32_t, std::string*);

template <class F>
std::vector<double> retuneStages(Cascade<F>* c, const SampleSet& pos, int first, int end, double target,
                                 bool flatRejects, const std::function<int32_t(int)>& stageTarget) {
    std::vector<double> kept;
    std::vector<int32_t> scores;
    for (int k = first; k < end && k < static_cast<int>(c->size()); ++k) {
        Stage<F>& st = (*c)[k];
        scores.clear();
        for (int i = 0; i < pos.n; ++i) {
            const View v = pos.view(i);
            if (stagesPassed(*c, k, v, flatRejects) == k) scores.push_back(st.score(v));
        }
        if (scores.empty()) break;
        const int32_t threshold = quantileThreshold(&scores, target);
        st.threshold = threshold;
        const int32_t before = st.shift;
        shiftStage(&st, stageTarget(k));
        st.shift += before;
        size_t pass = 0;
        for (int32_t v : scores) pass += v > threshold;
        kept.push_back(static_cast<double>(pass) / scores.size());
    }
    return kept;
}

template std::vector<double> retuneStages(Cascade<RectFeature>*, const SampleSet&, int, int, double, bool,
                                          const std::function<int32_t(int)>&);
template std::vector<double> retuneStages(Cascade<PointFeature>*, const SampleSet&, int, int, double, bool,
                                          const std::function<int32_t(int)>&);

Stage<RectFeature> refitMirrorStage(const Stage<RectFeature>& geom, const SampleSet& pos, const SampleSet& neg,
                                    const BoostConfig& cfg, std::string* log) {
    Pool pool{&pos, &neg};
    std::vector<double> w = initialWeights(pool);
    std::vector<int32_t> score(pool.n(), 0);
    gEps = 1.0 / pool.n();
    std::vector<int32_t> t;
    Stage<RectFeature> st = geom;
    for (RectFeature& f : st.features) {
        if (f.kind == EdgeX || f.kind == Checker) {
            Fit fit;
            fitFeature(&f, pool, w, 8193, t, &fit);
            if (fit.ok) {
                f.bias = fit.bias;
                f.gain = fit.gain;
                tableFromHist(fit.wp, fit.wn, f.table);
                // Carry the stage's shift, as every table of the parent stage does.
                for (int b = 0; b < 48; ++b)
                    f.table[b] = static_cast<int16_t>(std::max(-32768, std::min(32767, f.table[b] + st.shift)));
            }
        }
        applyFeature(f, pool, w, score, cfg.threads, st.shift);
    }
    // The mirror's own threshold: the same pass rate on the flipped positives.
    const int32_t thr = thresholdFor<RectFeature>(pool, score, cfg.targetPass);
    if (thr < 0) st.threshold = thr;
    int negPass = 0;
    for (int i = pos.n; i < pool.n(); ++i) negPass += score[i] > st.threshold;
    if (log) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "mirror refit: threshold %d, negatives passing %.4f", st.threshold,
                      neg.n ? static_cast<double>(negPass) / neg.n : 0.0);
        *log = buf;
    }
    return st;
}

// ---------------------------------------------------------------------------------
// Feature makers

PointFeature makePointFeature(int points, std::mt19937& rng) {
    PointFeature f;
    f.n = static_cast<uint8_t>(points);
    std::uniform_int_distribution<int> planeD(0, 3);
    if (rng() % 2 == 0) {
        // Local feature: boxes of one size around one spot, like a small edge or blob test.
        const int plane = planeD(rng), d = 1 << plane;
        const int reach = d + 1 + static_cast<int>(rng() % (2 * d + 3));
        std::uniform_int_distribution<int> cD(0, kWin - d);
        const int cx = cD(rng), cy = cD(rng);
        for (int i = 0; i < points; ++i) {
            std::uniform_int_distribution<int> offD(-reach, reach);
            const int x = std::min(std::max(cx + offD(rng), 0), kWin - d);
            const int y = std::min(std::max(cy + offD(rng), 0), kWin - d);
            f.code[i] = static_cast<uint16_t>(plane << 10 | y << 5 | x);
        }
        return f;
    }
    const bool onePlane = rng() % 2 == 0;
    const int p0 = planeD(rng);
    for (int i = 0; i < points; ++i) {
        const int plane = onePlane ? p0 : planeD(rng);
        const int d = 1 << plane;
        std::uniform_int_distribution<int> posD(0, kWin - d);
        const int x = posD(rng), y = posD(rng);
        f.code[i] = static_cast<uint16_t>(plane << 10 | y << 5 | x);
    }
    return f;
}

uint16_t flipPointCode(uint16_t c) {
    const int plane = c >> 10, y = (c >> 5) & 31, x = c & 31;
    return static_cast<uint16_t>(plane << 10 | y << 5 | (kWin - x - (1 << plane)));
}

namespace {
int rnd(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
void setR(uint8_t* q, int x, int y, int w, int h) {
    q[0] = static_cast<uint8_t>(x);
    q[1] = static_cast<uint8_t>(y);
    q[2] = static_cast<uint8_t>(w);
    q[3] = static_cast<uint8_t>(h);
}
}  // namespace

RectFeature makeRectFeature(int category, bool edgeQuota, std::mt19937& rng) {
    RectFeature f;
    int kind;
    if (category == 1)
        kind = Checker;
    else if (category == 2)
        kind = EdgeX;
    else {
        do kind = rnd(rng, 1, 11);
        while (kind == Checker || (edgeQuota && kind == EdgeX));
    }
    f.kind = static_cast<uint8_t>(kind);
    const int W = kWin;
    for (;;) {
        switch (kind) {
            case EdgeX: {
                const int a = rnd(rng, 1, W / 2), h = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - 2 * a), y = rnd(rng, 0, W - h);
                setR(f.r[0], x, y, 2 * a, h);
                setR(f.r[1], x, y, a, h);
                return f;
            }
            case EdgeY: {
                const int b = rnd(rng, 1, W / 2), w = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - w), y = rnd(rng, 0, W - 2 * b);
                setR(f.r[0], x, y, w, 2 * b);
                setR(f.r[1], x, y, w, b);
                return f;
            }
            case LineX: {
                const int a = rnd(rng, 1, W / 3), h = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - 3 * a), y = rnd(rng, 0, W - h);
                setR(f.r[0], x, y, 3 * a, h);
                setR(f.r[1], x + a, y, a, h);
                return f;
            }
            case LineY: {
                const int b = rnd(rng, 1, W / 3), w = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - w), y = rnd(rng, 0, W - 3 * b);
                setR(f.r[0], x, y, w, 3 * b);
                setR(f.r[1], x, y + b, w, b);
                return f;
            }
            case Checker: {
                const int a = rnd(rng, 1, W / 2), b = rnd(rng, 1, W / 2);
                const int x = rnd(rng, 0, W - 2 * a), y = rnd(rng, 0, W - 2 * b);
                setR(f.r[0], x, y, 2 * a, 2 * b);
                setR(f.r[1], x, y, a, b);
                setR(f.r[2], x + a, y + b, a, b);
                return f;
            }
            case ShiftedPair: {
                const int w = rnd(rng, 1, W / 2), h = rnd(rng, 1, W / 2);
                const int place = rnd(rng, 0, 4);
                int x0, y0, x1, y1;
                if (place == 0) {  // same column
                    x0 = x1 = rnd(rng, 0, W - w);
                    y0 = rnd(rng, 0, W - h);
                    y1 = rnd(rng, 0, W - h);
                    if (y1 == y0 || (y1 - y0) == (h >> 1)) continue;
                } else if (place == 1) {  // same row
                    y0 = y1 = rnd(rng, 0, W - h);
                    x0 = rnd(rng, 0, W - w);
                    x1 = rnd(rng, 0, W - w);
                    if (x1 == x0) continue;
                } else if (place == 2) {  // half a height lower
                    if (h < 2) continue;
                    x0 = rnd(rng, 0, W - w);
                    x1 = rnd(rng, 0, W - w);
                    y0 = rnd(rng, 0, W - h - (h >> 1));
                    y1 = y0 + (h >> 1);
                    if (x1 == x0) continue;
                } else if (place == 3) {  // diagonal below right
                    if (2 * w > W || 2 * h > W) continue;
                    x0 = rnd(rng, 0, W - 2 * w);
                    y0 = rnd(rng, 0, W - 2 * h);
                    x1 = x0 + w;
                    y1 = y0 + h;
                } else {  // diagonal below left
                    if (2 * w > W || 2 * h > W) continue;
                    x1 = rnd(rng, 0, W - 2 * w);
                    x0 = x1 + w;
                    y0 = rnd(rng, 0, W - 2 * h);
                    y1 = y0 + h;
                }
                setR(f.r[0], x0, y0, w, h);
                setR(f.r[1], x1, y1, w, h);
                return f;
            }
            case TransposedPair: {
                const int w = rnd(rng, 1, W / 2), h = rnd(rng, 1, W / 2);
                if (w == h || w + h > W) continue;
                if (rng() % 2) {  // second below right of the first
                    const int x0 = rnd(rng, 0, W - w - h), y0 = rnd(rng, 0, W - h - w);
                    setR(f.r[0], x0, y0, w, h);
                    setR(f.r[1], x0 + w, y0 + h, h, w);
                } else {  // second below left of the first
                    const int x1 = rnd(rng, 0, W - h - w), y0 = rnd(rng, 0, W - h - w);
                    setR(f.r[0], x1 + h, y0, w, h);
                    setR(f.r[1], x1, y0 + h, h, w);
                }
                return f;
            }
            case EndThirdX: {
                const int a = rnd(rng, 1, W / 3), h = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - 3 * a), y = rnd(rng, 0, W - h);
                setR(f.r[0], x, y, 3 * a, h);
                setR(f.r[1], rng() % 2 ? x : x + 2 * a, y, a, h);
                return f;
            }
            case EndThirdY: {
                const int b = rnd(rng, 1, W / 3), w = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - w), y = rnd(rng, 0, W - 3 * b);
                setR(f.r[0], x, y, w, 3 * b);
                setR(f.r[1], x, rng() % 2 ? y : y + 2 * b, w, b);
                return f;
            }
            case EndQuarterX: {
                const int a = rnd(rng, 1, W / 4), h = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - 4 * a), y = rnd(rng, 0, W - h);
                setR(f.r[0], x, y, 4 * a, h);
                setR(f.r[1], rng() % 2 ? x : x + 3 * a, y, a, h);
                return f;
            }
            default: {  // EndQuarterY
                const int b = rnd(rng, 1, W / 4), w = rnd(rng, 1, W);
                const int x = rnd(rng, 0, W - w), y = rnd(rng, 0, W - 4 * b);
                setR(f.r[0], x, y, w, 4 * b);
                setR(f.r[1], x, rng() % 2 ? y : y + 3 * b, w, b);
                return f;
            }
        }
    }
}

RectFeature flipRect(const RectFeature& f) {
    RectFeature m = f;
    auto flip = [](uint8_t* q) { q[0] = static_cast<uint8_t>(kWin - q[0] - q[2]); };
    if (f.kind == EdgeX) {
        flip(m.r[0]);
        setR(m.r[1], m.r[0][0], m.r[0][1], m.r[0][2] / 2, m.r[0][3]);
    } else if (f.kind == Checker) {
        flip(m.r[0]);
        const int a = m.r[0][2] / 2, b = m.r[0][3] / 2;
        setR(m.r[1], m.r[0][0], m.r[0][1], a, b);
        setR(m.r[2], m.r[0][0] + a, m.r[0][1] + b, a, b);
    } else {
        flip(m.r[0]);
        flip(m.r[1]);
    }
    return m;
}

// ---------------------------------------------------------------------------------
// Negatives

View Level::view(int x, int y) const {
    View v;
    v.p0 = planes.data() + static_cast<size_t>(y) * w + x;
    v.pitch = w;
    v.stride = w * h;
    v.ii = ii.data() + static_cast<size_t>(y) * (w + 1) + x;
    v.iiPitch = w + 1;
    const int P = w + 1;
    auto rs = [&](const auto& t) {
        const size_t a = static_cast<size_t>(y + 1) * P + x + 1, b = static_cast<size_t>(y + 19) * P + x + 1;
        return static_cast<int64_t>(t[a]) - t[a + 18] - t[b] + t[b + 18];
    };
    v.factor = varianceFactor(324, rs(ii), rs(ii2));
    return v;
}

Level makeLevel(const Gray& img, double scale) {
    const int w = img.w, h = img.h;
    Level l;
    l.w = w;
    l.h = h;
    l.scale = scale;
    l.planes.assign(static_cast<size_t>(4) * w * h, 0);
    std::memcpy(l.planes.data(), img.px.data(), static_cast<size_t>(w) * h);
    l.ii.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    l.ii2.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        int32_t row = 0;
        int64_t row2 = 0;
        for (int x = 0; x < w; ++x) {
            const int v = img.px[static_cast<size_t>(y) * w + x];
            row += v;
            row2 += v * v;
            l.ii[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = l.ii[static_cast<size_t>(y) * (w + 1) + x + 1] + row;
            l.ii2[static_cast<size_t>(y + 1) * (w + 1) + x + 1] =
                l.ii2[static_cast<size_t>(y) * (w + 1) + x + 1] + row2;
        }
    }
    for (int k = 1; k < 4; ++k) {
        const int d = 1 << k;
        for (int y = 0; y + d <= h; ++y)
            for (int x = 0; x + d <= w; ++x) {
                const int32_t* a = l.ii.data() + static_cast<size_t>(y) * (w + 1) + x;
                const int32_t* b = a + static_cast<size_t>(d) * (w + 1);
                const int32_t sum = a[0] - a[d] - b[0] + b[d];
                l.planes[static_cast<size_t>(k) * w * h + static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(sum >> (2 * k));
            }
    }
    return l;
}

std::vector<Level> buildPyramid(const Gray& g) {
    std::vector<Level> out;
    double s = 1.0;
    for (;;) {
        const int w = static_cast<int>(g.w / s), h = static_cast<int>(g.h / s);
        if (w < kWin || h < kWin) break;
        out.push_back(makeLevel((s == 1.0) ? g : resizeLevel(g, s, w, h), s));
        s *= 1.2;
    }
    return out;
}

void levelGrid(const Level& l, std::vector<std::pair<int, int>>* pos) {
    pos->clear();
    const int sQ10 = static_cast<int>(l.scale * 1024);
    const int step = vpl_detect::GridStepQ10(sQ10);
    for (int y = 0; y <= (l.h - kWin) * 1024; y += step)
        for (int x = 0; x <= (l.w - kWin) * 1024; x += step) pos->push_back({(x + 512) >> 10, (y + 512) >> 10});
}

// Images scanned between two checks of the count found. It must not depend on the thread
// count: the windows tested and passed of a whole batch go into the statistics, whose pass
// rate steers the next stage's mining. 40 is what ten threads used to give.
constexpr int kMineBatch = 40;

void gatherMined(const std::vector<MineStats>& st, const std::vector<std::vector<uint8_t>>& res, MineStats* total,
                 std::vector<std::vector<uint8_t>>* found) {
    for (size_t j = 0; j < res.size(); ++j) {
        total->tested += st[j].tested;
        total->passed += st[j].passed;
        for (size_t k = 0; k + 400 <= res[j].size(); k += 400)
            found->emplace_back(res[j].begin() + k, res[j].begin() + k + 400);
    }
}

void takePassingWindows(const std::vector<Level>& levels, std::vector<std::tuple<int, int, int>>* wins,
                        const WindowFilter& filter, double expectedRate, int cap, std::mt19937* rng, MineStats* st,
                        std::vector<uint8_t>* out) {
    if (expectedRate * static_cast<double>(wins->size()) > 3.0 * cap) std::shuffle(wins->begin(), wins->end(), *rng);
    int got = 0;
    for (const auto& wv : *wins) {
        const Level& l = levels[static_cast<size_t>(std::get<0>(wv))];
        const View v = l.view(std::get<1>(wv), std::get<2>(wv));
        ++st->tested;
        if (!filter(v)) continue;
        ++st->passed;
        for (int y = 0; y < kWin; ++y)
            for (int x = 0; x < kWin; ++x) out->push_back(v.p0[y * v.pitch + x]);
        if (++got >= cap) break;
    }
}

void keepMined(const std::vector<std::vector<uint8_t>>& found, int need, SampleSet* out) {
    const int take = std::min<int>(need, static_cast<int>(found.size()));
    for (int i = 0; i < take; ++i) out->add(found[i].data());
}

MineStats mineNegatives(const NegativeImages& negs, const WindowFilter& filter, int need, uint32_t seed, int threads,
                        SampleSet* out, int maxPasses, double expectedRate) {
    MineStats total;
    const int nImg = static_cast<int>(negs.train.size());
    const int cap = std::max(8, need / 300);
    std::vector<std::vector<uint8_t>> found;  // windows in deterministic order
    for (int pass = 0; pass < maxPasses && static_cast<int>(found.size()) < need; ++pass) {
        std::vector<int> order(nImg);
        for (int i = 0; i < nImg; ++i) order[i] = i;
        std::mt19937 orng(seed * 31u + static_cast<uint32_t>(pass));
        std::shuffle(order.begin(), order.end(), orng);
        const int batch = kMineBatch;
        for (int b0 = 0; b0 < nImg && static_cast<int>(found.size()) < need; b0 += batch) {
            const int bn = std::min(batch, nImg - b0);
            std::vector<std::vector<uint8_t>> res(bn);
            std::vector<MineStats> st(bn);
            parallelFor(bn, threads, [&](int j, int) {
                const int idx = order[b0 + j];
                std::mt19937 rng(seed * 1000003u + static_cast<uint32_t>(pass) * 7777u + static_cast<uint32_t>(idx));
                Gray g = turnImage(negs.train[idx], static_cast<int>(rng() % 4), (rng() % 2) != 0);
                if (pass > 0) {
                    const double pre = 1.0 + std::uniform_real_distribution<double>(0.0, 0.2)(rng);
                    const int w = static_cast<int>(g.w / pre), h = static_cast<int>(g.h / pre);
                    if (w >= kWin && h >= kWin) g = resizeLevel(g, pre, w, h);
                }
                const std::vector<Level> levels = buildPyramid(g);
                std::vector<std::tuple<int, int, int>> wins;
                std::vector<std::pair<int, int>> grid;
                for (size_t li = 0; li < levels.size(); ++li) {
                    levelGrid(levels[li], &grid);
                    for (auto& p : grid) wins.emplace_back(static_cast<int>(li), p.first, p.second);
                }
                takePassingWindows(levels, &wins, filter, expectedRate, cap, &rng, &st[j], &res[j]);
            });
            gatherMined(st, res, &total, &found);
        }
    }
    keepMined(found, need, out);
    return total;
}

// ---------------------------------------------------------------------------------
// Streams: the engine's model writer (cascade/model_io.h) on descriptions of the tables.

namespace {

cas::PointModelDesc pointDesc(const Cascade<PointFeature>& c) {
    cas::PointModelDesc d;
    d.width = d.height = kWin;
    for (const auto& st : c) {
        cas::PointStageDesc s;
        s.threshold = st.threshold;
        for (const PointFeature& f : st.features) {
            cas::PointFeatureDesc g;
            g.points.assign(f.code, f.code + f.n);
            g.bias = f.bias;
            g.gain = f.gain;
            std::copy(f.table, f.table + 48, g.scores.begin());
            s.features.push_back(std::move(g));
        }
        d.stages.push_back(std::move(s));
    }
    return d;
}

}  // namespace

std::vector<uint8_t> pointStream(const Cascade<PointFeature>& c) { return cas::writePointModel(pointDesc(c)); }
std::vector<uint8_t> pointMirrorStream(const Cascade<PointFeature>& parent) {
    return cas::writePointModel(cas::mirrorPointModel(pointDesc(parent)), true);
}

std::vector<uint8_t> rectStream(const Cascade<RectFeature>& c, bool mirror, uint32_t headWord) {
    cas::RectModelDesc d;
    d.headerWord = static_cast<int32_t>(headWord);
    d.width = d.height = kWin;
    for (const auto& st : c) {
        cas::RectStageDesc s;
        s.threshold = st.threshold;
        for (const RectFeature& f : st.features) {
            cas::RectFeatureDesc g;
            g.kind = f.kind;
            for (int w = 0; w < 3; ++w) g.rects[w] = RectWord{f.r[w][0], f.r[w][1], f.r[w][2], f.r[w][3]};
            g.bias = static_cast<int32_t>(8192 - static_cast<int64_t>(f.bias));  // stored form
            g.gain = f.gain;
            std::copy(f.table, f.table + 48, g.scores.begin());
            s.features.push_back(g);
        }
        d.stages.push_back(std::move(s));
    }
    return cas::writeRectModel(d, mirror);
}

template <class F>
bool saveCheckpoint(const std::string& path, const Cascade<F>& c) {
    const std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const uint32_t n = static_cast<uint32_t>(c.size());
    std::fwrite(&n, 4, 1, f);
    for (const auto& s : c) {
        const uint32_t m = static_cast<uint32_t>(s.features.size());
        std::fwrite(&s.threshold, 4, 1, f);
        std::fwrite(&s.shift, 4, 1, f);
        std::fwrite(&m, 4, 1, f);
        std::fwrite(s.features.data(), sizeof(F), m, f);
    }
    std::fclose(f);
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

template <class F>
bool loadCheckpoint(const std::string& path, Cascade<F>* c) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint32_t n = 0;
    bool ok = std::fread(&n, 4, 1, f) == 1 && n < 64;
    c->clear();
    for (uint32_t i = 0; ok && i < n; ++i) {
        Stage<F> s;
        uint32_t m = 0;
        ok = std::fread(&s.threshold, 4, 1, f) == 1 && std::fread(&s.shift, 4, 1, f) == 1 &&
             std::fread(&m, 4, 1, f) == 1 && m < 1000;
        if (!ok) break;
        s.features.resize(m);
        ok = std::fread(s.features.data(), sizeof(F), m, f) == m;
        c->push_back(std::move(s));
    }
    std::fclose(f);
    return ok;
}

template bool saveCheckpoint(const std::string&, const Cascade<PointFeature>&);
template bool saveCheckpoint(const std::string&, const Cascade<RectFeature>&);
template bool loadCheckpoint(const std::string&, Cascade<PointFeature>*);
template bool loadCheckpoint(const std::string&, Cascade<RectFeature>*);

Cascade<PointFeature> trainerCascade(const cas::PointModelDesc& d) {
    Cascade<PointFeature> c;
    for (const auto& sd : d.stages) {
        Stage<PointFeature> st;
        st.threshold = sd.threshold;
        for (const auto& fd : sd.features) {
            PointFeature f;
            f.n = static_cast<uint8_t>(fd.points.size());
            std::copy(fd.points.begin(), fd.points.end(), f.code);
            f.bias = fd.bias;
            f.gain = fd.gain;
            std::copy(fd.scores.begin(), fd.scores.end(), f.table);
            st.features.push_back(f);
        }
        c.push_back(std::move(st));
    }
    return c;
}

Cascade<RectFeature> trainerCascade(const cas::RectModelDesc& d) {
    Cascade<RectFeature> c;
    for (const auto& sd : d.stages) {
        Stage<RectFeature> st;
        st.threshold = sd.threshold;
        for (const auto& fd : sd.features) {
            RectFeature f;
            f.kind = static_cast<uint8_t>(fd.kind);
            for (int w = 0; w < 3; ++w) {
                f.r[w][0] = fd.rects[w].x;
                f.r[w][1] = fd.rects[w].y;
                f.r[w][2] = fd.rects[w].width;
                f.r[w][3] = fd.rects[w].height;
            }
            f.bias = 8192 - fd.bias;  // the loader's form
            f.gain = fd.gain;
            std::copy(fd.scores.begin(), fd.scores.end(), f.table);
            st.features.push_back(f);
        }
        c.push_back(std::move(st));
    }
    return c;
}

Cascade<PointFeature> pointCascadeOf(const std::vector<uint8_t>& stream, std::string* error) {
    cas::PointModelDesc d;
    if (!cas::readPointModel(stream.data(), stream.size(), nullptr, 0, &d, error)) return {};
    return trainerCascade(d);
}

bool rectCascadeOf(const std::vector<uint8_t>& stream, Cascade<RectFeature>* out, std::string* error,
                   const std::vector<uint8_t>& parent) {
    cas::RectModelDesc d;
    if (stream.empty() || !cas::readRectModel(stream.data(), stream.size(), parent.empty() ? nullptr : parent.data(),
                                              parent.size(), &d, error))
        return false;
    *out = trainerCascade(d);
    return true;
}

std::vector<uint8_t> readModelSource(const std::string& dir, const std::string& name) {
    std::ifstream in(dir + "/" + name + ".cpp");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t open = text.find("kData[");
    const size_t begin = open == std::string::npos ? open : text.find('{', open);
    const size_t end = begin == std::string::npos ? begin : text.find("};", begin);
    std::vector<uint8_t> bytes;
    if (end == std::string::npos) return bytes;
    unsigned v = 0;
    bool digit = false;
    for (size_t i = begin + 1; i < end; ++i) {
        const char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            v = v * 10 + static_cast<unsigned>(ch - '0');
            digit = true;
        } else if (digit) {
            if (v > 255) return {};
            bytes.push_back(static_cast<uint8_t>(v));
            v = 0;
            digit = false;
        }
    }
    return bytes;
}

bool writeModelSource(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                      const std::string& note) {
    const std::string path = dir + "/" + name + ".cpp";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        // A table lost at the end of a run is hours of work: say so and stop.
        std::fprintf(stderr, "vpl_train: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "// Generated by tools/train (vpl_train): %s. Do not edit.\n", note.c_str());
    std::fprintf(f, "#include \"models/models.h\"\n\nnamespace {\n\nalignas(4) const uint8_t kData[%zu] = {\n",
                 bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::fprintf(f, "%s%u,", (i % 24 == 0) ? "    " : "", bytes[i]);
        if (i % 24 == 23 || i + 1 == bytes.size()) std::fprintf(f, "\n");
    }
    std::fprintf(f, "};\n\n}  // namespace\n\nextern \"C\" const ModelTable %s = {kData, %zuu};\n", name.c_str(),
                 bytes.size());
    if (std::ferror(f) != 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "vpl_train: writing %s failed\n", path.c_str());
        std::exit(1);
    }
    return true;
}

}  // namespace train
