// vpl_train: trains the compiled-in face cascades from the face sets and face-free images
// under a data folder and writes one generated source per model into models/.
//
//   vpl_train --data ../shared/data --out models --work build/train/work [--threads 10]
//             [--only PointModelFrontal,RectModelFrontal,...]
//
// Every stage is checkpointed under the work folder; a rerun resumes from there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/train/cascade_train.h"
#include "tools/train/faces.h"
#include "tools/train/track_sampling.h"

using namespace train;

namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

FILE* gLog = nullptr;
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fputs(buf, stdout);
    std::fflush(stdout);
    if (gLog) {
        std::fputs(buf, gLog);
        std::fflush(gLog);
    }
}

enum class Pose { Frontal, Side, Tilt, Track };

struct ModelPlan {
    std::string name;
    bool rect;
    Pose pose;
    std::vector<int> perStage;
    int points = 0;      // point models: total points
    int checkers = 0;    // rectangle models: Checker features
    int edges = -1;      // rectangle models: EdgeX features, -1 free
    std::string mirror;  // name of the mirror model made from this one
    std::string scan;    // rectangle models: the point model whose survivors they verify
    int scanStages = 0;  // stages of that model the detector runs
    uint32_t seed;
    // Point models the detector scans with: the stages it runs, of which the last
    // finalStages keep only finalPass of the positives that reach them (see README).
    int scanEnd = 0;
    int finalStages = 0;
    double finalPass = 1.0;
    // The first earlyStages stages (the detector's quick pass) keep earlyPass of the
    // positives reaching them: every window of every orientation meets them.
    int earlyStages = 0;
    double earlyPass = 1.0;
};

// Share of the positives kept by each of a scan model's final stages, when set on the
// command line (otherwise the plan's).
double gFinalPass = 0.0;
double finalPassOf(const ModelPlan& s) { return gFinalPass > 0 ? gFinalPass : s.finalPass; }
// Share of the positives kept by each of a rectangle table's last gRectFinalStages stages
// in the table written, when set on the command line (otherwise they stay as trained).
double gRectFinalPass = 0.0;
int gRectFinalStages = 3;

std::vector<ModelPlan> modelPlans() {
    return {
        {"PointModelFrontal", false, Pose::Frontal, {3, 10, 15, 20, 30, 40, 52, 65, 75, 85, 90, 100}, 2834, 0, -1, "", "", 0, 101, 10, 3, 0.90, 2, 0.99},
        {"RectModelFrontal", true, Pose::Frontal, {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82}, 0, 65, -1, "", "PointModelFrontal", 10, 102},
        {"PointModelPose1", false, Pose::Side, {3, 10, 15, 20, 30, 45, 55, 65, 67, 85, 90, 100, 110, 120}, 3274, 0, -1, "PointModelPose2", "", 0, 103, 14, 3, 0.95, 2, 0.99},
        {"RectModelPose1", true, Pose::Side, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100}, 0, 61, 54, "RectModelPose2", "PointModelPose1", 14, 104},
        {"PointModelPose3", false, Pose::Tilt, {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110}, 3002, 0, -1, "PointModelPose4", "", 0, 105, 13, 3, 0.95, 2, 0.99},
        {"RectModelPose3", true, Pose::Tilt, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100}, 0, 73, 31, "RectModelPose4", "PointModelPose3", 13, 106},
        {"PointModelTrack", false, Pose::Track, {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117}, 4762, 0, -1, "", "", 0, 107},
    };
}

// Faces of a pose: +1 as they are, -1 mirrored into the pose, 0 not of the pose.
int poseSide(const Face& f, Pose p) {
    const bool profile = f.label == "left-profile" || f.label == "right-profile";
    if (profile) return 0;
    if (p == Pose::Side) {
        if (f.label == "left") return 1;
        if (f.label == "right") return -1;
        if (f.noseOffset <= -0.2) return 1;
        if (f.noseOffset >= 0.2) return -1;
        return 0;
    }
    if (f.label == "left" || f.label == "right") return 0;
    return std::fabs(f.noseOffset) < 0.2 ? 1 : 0;
}

// Largest extra in-plane turn of the training faces in degrees, when set on the command
// line (otherwise the augmentation's 10).
double gRoll = 0.0;

Augment augmentFor(Pose p) {
    Augment a;
    if (p == Pose::Tilt) a.tilt = 30.0;
    if (gRoll > 0 && p != Pose::Track) a.roll = gRoll;
    if (p == Pose::Track) {
        a.blurProb = 0.7;
        a.blurMax = 1.6;
        a.noiseProb = 0.7;
        a.noiseMax = 10.0;
        a.contrastMin = 0.3;
        a.gammaMax = 0.5;
        a.lowResProb = 0.5;
    }
    return a;
}

void renderScannedSet(const FaceSet& fs, Pose p, bool validation, int count, uint32_t seed, SampleSet* out,
                      bool degrade = true, double exposure = 0.0) {
    std::vector<std::pair<const Face*, int>> pick;
    for (const Face& f : fs.faces)
        if (f.validation == validation) {
            const int side = poseSide(f, p);
            if (side != 0) pick.push_back({&f, side});
        }
    std::mt19937 rng(seed);
    ScanAugment a;
    if (p == Pose::Tilt) a.tilt = 30.0;
    a.degrade = degrade;
    a.exposure = exposure;
    uint8_t win[400];
    if (validation) {
        // Two windows per face as the scan samples it, without the camera conditions.
        a.degrade = false;
        a.roll = 0.0;
        a.neighbourProb = 0.0;
        for (int rep = 0; rep < 2; ++rep)
            for (auto& fp : pick) {
                a.mirror = fp.second < 0;
                renderScanned(*fp.first, a, rng, win);
                out->add(win);
            }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const auto& fp = pick[rng() % pick.size()];
        a.mirror = fp.second < 0;
        if (p != Pose::Side && (rng() & 1)) a.mirror = !a.mirror;
        renderScanned(*fp.first, a, rng, win);
        out->add(win);
    }
}

// Windows as the preview tracker samples the faces (renderTracked); held-out faces two
// each, without the preview conditions.
void renderTrackedSet(const FaceSet& fs, Pose p, bool validation, int count, uint32_t seed, SampleSet* out) {
    std::vector<const Face*> pick;
    for (const Face& f : fs.faces)
        if (f.validation == validation && poseSide(f, p) != 0) pick.push_back(&f);
    std::mt19937 rng(seed);
    TrackAugment a;
    uint8_t win[400];
    if (validation) {
        a.degrade = false;
        a.neighbourProb = 0.0;
        for (int rep = 0; rep < 2; ++rep)
            for (const Face* f : pick) {
                a.mirror = (rng() & 1) != 0;
                renderTracked(*f, a, rng, win);
                out->add(win);
            }
        return;
    }
    for (int i = 0; i < count && !pick.empty(); ++i) {
        const Face* f = pick[rng() % pick.size()];
        a.mirror = (rng() & 1) != 0;
        renderTracked(*f, a, rng, win);
        out->add(win);
    }
}

void renderSet(const FaceSet& fs, Pose p, bool validation, int count, uint32_t seed, SampleSet* out) {
    std::vector<std::pair<const Face*, int>> pick;
    for (const Face& f : fs.faces)
        if (f.validation == validation) {
            const int side = poseSide(f, p);
            if (side != 0) pick.push_back({&f, side});
        }
    std::mt19937 rng(seed);
    Augment a = augmentFor(p);
    uint8_t win[400];
    if (validation) {
        // One window per face, as framed (no jitter), plus the mirror for the frontal poses.
        a.jitter = false;
        for (auto& fp : pick) {
            a.mirror = fp.second < 0;
            renderFace(*fp.first, a, rng, win);
            out->add(win);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        const auto& fp = pick[rng() % pick.size()];
        a.mirror = fp.second < 0;
        if (p != Pose::Side && (rng() & 1)) a.mirror = !a.mirror;
        renderFace(*fp.first, a, rng, win);
        out->add(win);
    }
}

// Per-slot categories, shuffled with a fixed seed and dealt to the stages in order.
std::vector<std::vector<int>> pointSlots(const ModelPlan& s) {
    int n = 0;
    for (int c : s.perStage) n += c;
    int n2 = 0, n4 = 0, n6 = 0, n8 = 0;
    bool found = false;
    for (int t8 = n * 15 / 100; t8 >= 0 && !found; --t8)
        for (int t2 = n * 20 / 100; t2 <= n && !found; ++t2) {
            const int rest = n - t2 - t8;
            if (rest < 0) break;
            const int pts = s.points - 2 * t2 - 8 * t8;
            const int six = (pts - 4 * rest) / 2;
            if (six >= 0 && six <= rest && (pts - 4 * rest) % 2 == 0) {
                n2 = t2, n8 = t8, n6 = six, n4 = rest - six;
                found = true;
            }
        }
    std::vector<int> all;
    all.insert(all.end(), n2, 2);
    all.insert(all.end(), n4, 4);
    all.insert(all.end(), n6, 6);
    all.insert(all.end(), n8, 8);
    std::mt19937 rng(s.seed);
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<std::vector<int>> out;
    size_t k = 0;
    for (int c : s.perStage) {
        out.emplace_back(all.begin() + k, all.begin() + k + c);
        k += c;
    }
    return out;
}

std::vector<std::vector<int>> rectSlots(const ModelPlan& s) {
    int n = 0;
    for (int c : s.perStage) n += c;
    std::vector<int> all;
    all.insert(all.end(), s.checkers, 1);
    if (s.edges >= 0) all.insert(all.end(), s.edges, 2);
    all.insert(all.end(), n - static_cast<int>(all.size()), 0);
    std::mt19937 rng(s.seed);
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<std::vector<int>> out;
    size_t k = 0;
    for (int c : s.perStage) {
        out.emplace_back(all.begin() + k, all.begin() + k + c);
        k += c;
    }
    return out;
}

struct Env {
    std::string data, out, work;
    int threads = 10;
    FaceSet faces;
    NegativeImages negs;
    // Tables trained on windows rendered as the scan samples them (renderScanned), with
    // stronger quick-pass stages and negatives that include the wallpaper backgrounds.
    std::set<std::string> scanRender;
    std::set<std::string> wideNegatives;  // tables mining the wallpaper backgrounds too
    // Tables trained on windows as the preview tracker samples faces (renderTracked), with
    // negatives mined through the tracker's sampling of the face-free photos.
    std::set<std::string> trackRender;
    double trackShare = 1.0;  // share of their positives and negatives sampled so; the rest as usual
    bool scanDegrade = true;              // camera and old-photo conditions on scanned windows
    int quickExposure = 0;                // extra quick-pass positives with an exposure error
    std::string wallpapers = "/usr/share/wallpapers";
    int wallpaperCuts = 24;
    // More background folders (any layout) cut the same way, and names left out of them.
    std::vector<std::string> backgrounds;
    std::vector<std::string> backgroundSkip;
    int widePerStage = 10000;  // negatives mined per stage by the tables with the wide negatives
    NegativeImages wideNegs;  // negs plus the wallpaper cuts, loaded when a table asks
    bool wideLoaded = false;
    std::map<std::string, Cascade<PointFeature>> points;
    std::map<std::string, Cascade<RectFeature>> rects;
};

Cascade<PointFeature> flipPoints(const Cascade<PointFeature>& c) {
    Cascade<PointFeature> m = c;
    for (auto& st : m)
        for (auto& f : st.features)
            for (int i = 0; i < f.n; ++i) f.code[i] = flipPointCode(f.code[i]);
    return m;
}

// Validation: stage-by-stage pass rate of the held-out faces and false-positive rate per
// window on held-out face-free images scanned on the detector's grid (upright).
template <class F>
void validate(Env& env, const ModelPlan& s, const std::string& name, const Cascade<F>& c, const SampleSet& valPos,
              const WindowFilter& pre) {
    const int S = static_cast<int>(c.size());
    std::vector<int> posReach(S + 1, 0);
    for (int i = 0; i < valPos.n; ++i) ++posReach[stagesPassed(c, S, valPos.view(i), s.rect)];
    const int nImg = static_cast<int>(env.negs.validation.size());
    std::vector<std::vector<uint64_t>> reach(nImg, std::vector<uint64_t>(S + 1, 0));
    std::vector<uint64_t> windows(nImg, 0), preWindows(nImg, 0);
    std::vector<std::thread> pool;
    std::atomic<int> next(0);
    for (int t = 0; t < env.threads; ++t)
        pool.emplace_back([&] {
            std::vector<std::pair<int, int>> grid;
            for (;;) {
                const int i = next.fetch_add(1);
                if (i >= nImg) break;
                for (const Level& l : buildPyramid(env.negs.validation[i])) {
                    levelGrid(l, &grid);
                    for (auto& p : grid) {
                        const View v = l.view(p.first, p.second);
                        ++windows[i];
                        if (pre && !pre(v)) continue;
                        ++preWindows[i];
                        ++reach[i][stagesPassed(c, S, v, s.rect)];
                    }
                }
            }
        });
    for (auto& th : pool) th.join();
    uint64_t total = 0, totalPre = 0;
    std::vector<uint64_t> r(S + 1, 0);
    for (int i = 0; i < nImg; ++i) {
        total += windows[i];
        totalPre += preWindows[i];
        for (int k = 0; k <= S; ++k) r[k] += reach[i][k];
    }
    logf("VALIDATION %s: %d held-out faces, %llu windows of %d held-out face-free images%s\n", name.c_str(), valPos.n,
         static_cast<unsigned long long>(total), nImg,
         pre ? (" (" + std::to_string(totalPre) + " pass the scan model first)").c_str() : "");
    logf("  stage  face pass   false positives per window%s\n", pre ? "   (per scan survivor)" : "");
    int posLeft = valPos.n;
    uint64_t negLeft = totalPre;
    for (int k = 0; k < S; ++k) {
        posLeft -= posReach[k];
        negLeft -= r[k];
        logf("  %5d  %8.4f   %.3e%s", k, valPos.n ? static_cast<double>(posLeft) / valPos.n : 0.0,
             total ? static_cast<double>(negLeft) / total : 0.0, pre ? "" : "\n");
        if (pre) logf("   (%.3e)\n", totalPre ? static_cast<double>(negLeft) / totalPre : 0.0);
    }
}

int32_t stageTargetThreshold(int stage) { return -30000 - 2000 * stage; }

BoostConfig boostFor(const ModelPlan& s, int stage, int threads) {
    BoostConfig b;
    b.threads = threads;
    b.rect = s.rect;
    // Candidates per slot: more for the frontal models, which every picture runs.
    if (s.rect)
        b.candidates = s.pose == Pose::Frontal ? 1500 : 1000;
    else
        b.candidates = s.pose == Pose::Frontal ? 3000 : 1500;
    b.targetPass = (s.pose == Pose::Frontal || s.pose == Pose::Track) ? 0.997 : 0.995;
    b.targetThreshold = stageTargetThreshold(stage);
    return b;
}

const NegativeImages& negativesFor(Env& env, const ModelPlan& s) {
    if (!env.scanRender.count(s.name) && !env.wideNegatives.count(s.name)) return env.negs;
    if (!env.wideLoaded) {
        env.wideNegs = env.negs;
        const double t0 = now();
        // FlyingKonqui shows a cartoon mascot's face.
        const int n = addWallpaperBackgrounds(env.wallpapers, env.wallpaperCuts, 31, {"FlyingKonqui"}, env.threads,
                                              &env.wideNegs);
        logf("wallpaper backgrounds: %d cuts from %s, %.0f s\n", n, env.wallpapers.c_str(), now() - t0);
        for (size_t b = 0; b < env.backgrounds.size(); ++b) {
            const auto files = backgroundPictures(env.backgrounds[b], env.backgroundSkip);
            const int m = addBackgroundPictures(files, env.wallpaperCuts, 37 + static_cast<uint32_t>(b), env.threads,
                                                &env.wideNegs);
            logf("backgrounds: %d cuts of %zu pictures under %s\n", m, files.size(), env.backgrounds[b].c_str());
        }
        env.wideLoaded = true;
    }
    return env.wideNegs;
}

// Resets a rectangle table's last gRectFinalStages stages to keep gRectFinalPass of the
// positives reaching them; nothing when no share was set.
void resetRectFinalStages(Cascade<RectFeature>* t, const SampleSet& positives, const std::string& name) {
    if (gRectFinalPass <= 0) return;
    const int end = static_cast<int>(t->size());
    const int first = std::max(0, end - gRectFinalStages);
    const auto kept = retuneStages<RectFeature>(t, positives, first, end, gRectFinalPass, true, stageTargetThreshold);
    std::string msg;
    for (double k : kept) msg += " " + std::to_string(k).substr(0, 6);
    logf("%s: stages %d to %d keep %.3f of the positives reaching them:%s\n", name.c_str(), first, end - 1,
         gRectFinalPass, msg.c_str());
}

// Writes a point table and, when the plan has one, its exact mirror; returns the table's size.
size_t writePointTable(const Env& env, const ModelPlan& s, const Cascade<PointFeature>& stored) {
    const auto bytes = pointStream(stored);
    writeModelSource(env.out, s.name, bytes, s.name + ", point cascade, " + std::to_string(bytes.size()) + " bytes");
    if (!s.mirror.empty()) {
        const auto mb = pointMirrorStream(stored);
        writeModelSource(env.out, s.mirror, mb,
                         s.mirror + ", left-right mirror of " + s.name + ", " + std::to_string(mb.size()) + " bytes");
        logf("%s: mirror of %s, %zu bytes written\n", s.mirror.c_str(), s.name.c_str(), mb.size());
    }
    return bytes.size();
}

// Resets a scan table's final scan stages to keep finalPassOf(s) of the positives reaching them.
void retuneFinalStages(Cascade<PointFeature>* c, const SampleSet& pool, const ModelPlan& s) {
    const auto kept = retuneStages<PointFeature>(c, pool, s.scanEnd - s.finalStages, s.scanEnd, finalPassOf(s), false,
                                                 stageTargetThreshold);
    std::string msg;
    for (double k : kept) msg += " " + std::to_string(k).substr(0, 6);
    logf("%s: stages %d to %d keep %.3f of the positives reaching them:%s\n", s.name.c_str(),
         s.scanEnd - s.finalStages, s.scanEnd - 1, finalPassOf(s), msg.c_str());
}

void trainPoint(Env& env, const ModelPlan& s) {
    const double t0 = now();
    Cascade<PointFeature> c;
    const std::string ck = env.work + "/" + s.name + ".ckpt";
    if (loadCheckpoint(ck, &c)) logf("%s: resuming after %zu stages\n", s.name.c_str(), c.size());
    SampleSet pool, valPos;
    const bool scanned = env.scanRender.count(s.name) != 0;
    const bool tracked = env.trackRender.count(s.name) != 0;
    const int trackedPos = static_cast<int>(16000 * env.trackShare + 0.5);
    if (tracked) {
        if (trackedPos == 16000) {
            renderTrackedSet(env.faces, s.pose, false, 16000, s.seed, &pool);
        } else {
            // Both kinds interleaved: every stage takes its positives from the pool's start.
            SampleSet t, u;
            renderTrackedSet(env.faces, s.pose, false, trackedPos, s.seed, &t);
            renderSet(env.faces, s.pose, false, 16000 - trackedPos, s.seed + 2, &u);
            uint8_t w[400];
            for (int i = 0, j = 0; i < t.n || j < u.n;) {
                const bool takeT = j >= u.n || (i < t.n && static_cast<int64_t>(i) * u.n <= static_cast<int64_t>(j) * t.n);
                (takeT ? t : u).window(takeT ? i++ : j++, w);
                pool.add(w);
            }
        }
        renderTrackedSet(env.faces, s.pose, true, 0, s.seed + 1, &valPos);
    } else if (scanned) {
        renderScannedSet(env.faces, s.pose, false, 16000, s.seed, &pool, env.scanDegrade);
        renderScannedSet(env.faces, s.pose, true, 0, s.seed + 1, &valPos);
    } else {
        renderSet(env.faces, s.pose, false, 12000, s.seed, &pool);
        renderSet(env.faces, s.pose, true, 0, s.seed + 1, &valPos);
    }
    const NegativeImages& negs = negativesFor(env, s);
    const bool wide = scanned || env.wideNegatives.count(s.name) != 0;
    const auto slots = pointSlots(s);
    const int S = static_cast<int>(s.perStage.size());
    double rate = 1.0;
    for (int k = static_cast<int>(c.size()); k < S; ++k) {
        const double ts = now();
        SampleSet pos;
        for (int i = 0; i < pool.n && pos.n < 10000; ++i)
            if (stagesPassed(c, k, pool.view(i), false) == k) {
                uint8_t w[400];
                pool.window(i, w);
                pos.add(w);
            }
        SampleSet neg;
        const WindowFilter passing = [&](const View& v) { return stagesPassed(c, k, v, false) == k; };
        MineStats ms;
        if (tracked) {
            const int need = static_cast<int>(env.widePerStage * env.trackShare + 0.5);
            ms = mineTrackerNegatives(negs, passing, need, s.seed * 100 + k, env.threads, &neg, 4, rate);
            if (need < env.widePerStage) {
                const MineStats mp = mineNegatives(negs, passing, env.widePerStage - need, s.seed * 100 + 50 + k,
                                                   env.threads, &neg, 4, rate);
                ms.tested += mp.tested;
                ms.passed += mp.passed;
            }
        } else {
            ms = mineNegatives(negs, passing, wide ? env.widePerStage : 8000, s.seed * 100 + k, env.threads, &neg, 4,
                               rate);
        }
        rate = ms.tested ? std::max(1e-9, static_cast<double>(ms.passed) / ms.tested) : 1.0;
        if (neg.n < 100) {
            logf("%s stage %d: only %d negatives left; stopping\n", s.name.c_str(), k, neg.n);
            return;
        }
        std::string msg;
        BoostConfig b = boostFor(s, k, env.threads);
        // With few hard negatives left a stage can reject little more: keep nearly every face.
        if (neg.n < 2000) b.targetPass = std::max(b.targetPass, 0.999);
        // The quick-pass stages meet every window: their few features are chosen from
        // many more candidates.
        if (wide && k < s.earlyStages) b.candidates *= 5;
        c.push_back(trainStage<PointFeature>(
            slots[k], pos, neg, [](int cat, std::mt19937& r) { return makePointFeature(cat, r); }, b,
            s.seed * 1000 + k, &msg));
        saveCheckpoint(ck, c);
        logf("%s stage %2d: %d positives (%.4f of the pool), %d negatives, windows passing so far %.3e; %s; %.0f s\n",
             s.name.c_str(), k, pos.n, static_cast<double>(pos.n) / pool.n, neg.n,
             ms.tested ? static_cast<double>(ms.passed) / ms.tested : 0.0, msg.c_str(), now() - ts);
    }
    // The stored table: the final scan stages are trained like the others; only the table
    // written has their thresholds reset to keep the plan's share of the pool. (Training
    // them at that share instead leaves too few background windows for the stages behind
    // them, which then fit those few: measured worse on the held-out pictures.) The
    // rectangle tables mine behind the stages as trained, so a run that resumes from the
    // checkpoints gives the same tables as one that trains everything in one go.
    Cascade<PointFeature> stored = c;
    if (s.earlyStages > 0) {
        // Stricter quick-pass stages only drop windows that the later stages, trained
        // behind the looser ones, would have seen: they stay valid for what passes.
        retuneStages<PointFeature>(&stored, pool, 0, s.earlyStages, s.earlyPass, false,
                                   stageTargetThreshold);
        logf("%s: stages 0 to %d keep %.3f of the positives reaching them\n", s.name.c_str(), s.earlyStages - 1,
             s.earlyPass);
    }
    if (s.finalStages > 0) retuneFinalStages(&stored, pool, s);
    env.points[s.name] = c;
    const size_t size = writePointTable(env, s, stored);
    if (!s.mirror.empty()) env.points[s.mirror] = flipPoints(c);
    logf("%s: %zu bytes written, %.0f s\n", s.name.c_str(), size, now() - t0);
    validate(env, s, s.name, stored, valPos, nullptr);
}

// Share of the held-out face-free windows (detector's grid, upright) that pass the first
// `first` stages and that pass `scan` stages.
std::pair<double, double> backgroundPass(Env& env, const Cascade<PointFeature>& c, int first, int scan) {
    const int nImg = static_cast<int>(env.negs.validation.size());
    std::vector<uint64_t> windows(nImg, 0), early(nImg, 0), all(nImg, 0);
    std::vector<std::thread> pool;
    std::atomic<int> next(0);
    for (int t = 0; t < env.threads; ++t)
        pool.emplace_back([&] {
            std::vector<std::pair<int, int>> grid;
            for (int i; (i = next.fetch_add(1)) < nImg;)
                for (const Level& l : buildPyramid(env.negs.validation[i])) {
                    levelGrid(l, &grid);
                    for (auto& p : grid) {
                        const int k = stagesPassed(c, scan, l.view(p.first, p.second), false);
                        ++windows[i];
                        early[i] += k >= first;
                        all[i] += k == scan;
                    }
                }
        });
    for (auto& th : pool) th.join();
    uint64_t w = 0, e = 0, a = 0;
    for (int i = 0; i < nImg; ++i) w += windows[i], e += early[i], a += all[i];
    return {w ? static_cast<double>(e) / w : 0.0, w ? static_cast<double>(a) / w : 0.0};
}

// Retrains the quick-pass stages of a stored scan table for rejection and keeps its other
// stages as stored. The positives are training faces that the table's later scan stages
// pass (those the quick pass may cost); each new stage keeps the share of them that the
// stored stage kept (or quickKeep), so the table loses no more faces than before, and
// rejects as many background windows as its few features can.
void retrainQuickPass(Env& env, const ModelPlan& s, double quickKeep, double quickMiss) {
    const double t0 = now();
    std::string err;
    const Cascade<PointFeature> old = pointCascadeOf(readModelSource(env.out, s.name), &err);
    const int E = s.earlyStages, end = s.scanEnd;
    if (static_cast<int>(old.size()) != static_cast<int>(s.perStage.size()) || E <= 0) {
        logf("%s: no stored table to retrain the quick pass of (%s)\n", s.name.c_str(), err.c_str());
        return;
    }
    Cascade<PointFeature> rest(old.begin() + E, old.begin() + end);
    SampleSet pool, valPos, kept;
    // Faces rendered the usual way and as the scan samples them, in camera and old-photo
    // conditions: the later stages keep the windows a face gives at the runtime's grid
    // positions and level phases, which the quick pass must not cost.
    renderSet(env.faces, s.pose, false, 24000, s.seed + 500, &pool);
    renderScannedSet(env.faces, s.pose, false, 24000, s.seed + 501, &pool, env.scanDegrade);
    // Optionally more of them, each with an exposure error.
    if (env.quickExposure > 0)
        renderScannedSet(env.faces, s.pose, false, env.quickExposure, s.seed + 502, &pool, true, 1.0);
    renderSet(env.faces, s.pose, true, 0, s.seed + 1, &valPos);
    for (int i = 0; i < pool.n; ++i)
        if (stagesPassed(rest, end - E, pool.view(i), false) == end - E) {
            uint8_t w[400];
            pool.window(i, w);
            kept.add(w);
        }
    const NegativeImages& negs = negativesFor(env, s);
    const auto slots = pointSlots(s);
    Cascade<PointFeature> c;
    double rate = 1.0;
    for (int k = 0; k < E; ++k) {
        // The stored stage's share of the faces reaching it.
        int reach = 0, pass = 0;
        for (int i = 0; i < kept.n; ++i)
            if (stagesPassed(old, k, kept.view(i), false) == k) {
                ++reach;
                pass += stagesPassed(old, k + 1, kept.view(i), false) == k + 1;
            }
        const double target =
            quickKeep > 0 ? quickKeep : 1.0 - quickMiss * (1.0 - static_cast<double>(pass) / std::max(1, reach));
        SampleSet pos, neg;
        for (int i = 0; i < kept.n; ++i)
            if (stagesPassed(c, k, kept.view(i), false) == k) {
                uint8_t w[400];
                kept.window(i, w);
                pos.add(w);
            }
        const MineStats ms = mineNegatives(
            negs, [&](const View& v) { return stagesPassed(c, k, v, false) == k; }, 30000, s.seed * 100 + 60 + k,
            env.threads, &neg, 4, rate);
        rate = ms.tested ? std::max(1e-9, static_cast<double>(ms.passed) / ms.tested) : 1.0;
        BoostConfig b = boostFor(s, k, env.threads);
        b.candidates *= 5;
        b.targetPass = target;
        std::string msg;
        c.push_back(trainRejectionStage<PointFeature>(
            slots[k], pos, neg, [](int cat, std::mt19937& r) { return makePointFeature(cat, r); }, b,
            s.seed * 1000 + 500 + k, &msg));
        logf("%s quick stage %d: %d positives, %d negatives, keeps %.4f; %s; %.0f s\n", s.name.c_str(), k, pos.n,
             neg.n, target, msg.c_str(), now() - t0);
    }
    Cascade<PointFeature> stored = c;
    stored.insert(stored.end(), old.begin() + E, old.end());
    int oldVal = 0, newVal = 0;
    for (int i = 0; i < valPos.n; ++i) {
        oldVal += stagesPassed(old, end, valPos.view(i), false) == end;
        newVal += stagesPassed(stored, end, valPos.view(i), false) == end;
    }
    const auto ob = backgroundPass(env, old, 1, E), nb = backgroundPass(env, stored, 1, E);
    const auto oe = backgroundPass(env, old, E, end), ne = backgroundPass(env, stored, E, end);
    logf("%s quick pass: held-out faces passing the scan stages %d -> %d of %d; held-out background windows "
         "passing stage 0 %.4f -> %.4f, stages 0-%d %.4f -> %.4f, all %d scan stages %.3e -> %.3e\n",
         s.name.c_str(), oldVal, newVal, valPos.n, ob.first, nb.first, E - 1, ob.second, nb.second, end, oe.second,
         ne.second);
    const size_t size = writePointTable(env, s, stored);
    logf("%s: quick pass retrained, %zu bytes written, %.0f s\n", s.name.c_str(), size, now() - t0);
    validate(env, s, s.name, stored, valPos, nullptr);
}

// Resets the final-stage thresholds of stored tables without retraining them: a scan
// table's final scan stages to keep finalPassOf(s) of the training positives reaching
// them, a rectangle table's last gRectFinalStages stages to keep gRectFinalPass (its
// refitted mirror's on the flipped positives). The positives are the ones the tables were
// trained on, rendered the usual way; point mirrors follow their parents exactly.
void retuneStored(Env& env, const ModelPlan& s) {
    const double t0 = now();
    std::string err;
    SampleSet pool, valPos;
    renderSet(env.faces, s.pose, false, 12000, s.seed, &pool);
    renderSet(env.faces, s.pose, true, 0, s.seed + 1, &valPos);
    if (!s.rect) {
        Cascade<PointFeature> c = pointCascadeOf(readModelSource(env.out, s.name), &err);
        if (static_cast<int>(c.size()) != static_cast<int>(s.perStage.size()) || s.finalStages <= 0) {
            logf("%s: no stored scan table to retune (%s)\n", s.name.c_str(), err.c_str());
            return;
        }
        retuneFinalStages(&c, pool, s);
        writePointTable(env, s, c);
        validate(env, s, s.name, c, valPos, nullptr);
    } else {
        const int S = static_cast<int>(s.perStage.size());
        const std::vector<uint8_t> parentBytes = readModelSource(env.out, s.name);
        Cascade<RectFeature> c, m;
        if (gRectFinalPass <= 0) {
            logf("%s: --rect-final-pass is needed to retune a rectangle table\n", s.name.c_str());
            return;
        }
        if (!rectCascadeOf(parentBytes, &c, &err) || static_cast<int>(c.size()) != S ||
            (!s.mirror.empty() &&
             (!rectCascadeOf(readModelSource(env.out, s.mirror), &m, &err, parentBytes) ||
              static_cast<int>(m.size()) != S))) {
            logf("%s: no stored rectangle table (or mirror) to retune (%s)\n", s.name.c_str(), err.c_str());
            return;
        }
        resetRectFinalStages(&c, pool, s.name);
        const uint32_t head = static_cast<uint32_t>(rectStream(c, false, 0).size());
        const auto stored = rectStream(c, false, head);
        writeModelSource(env.out, s.name, stored,
                         s.name + ", rectangle cascade, " + std::to_string(stored.size()) + " bytes");
        validate(env, s, s.name, c, valPos, nullptr);
        if (!s.mirror.empty()) {
            // The mirror keeps its own thresholds: retuned on the flipped positives.
            SampleSet fpool, fval;
            for (int i = 0; i < pool.n; ++i) fpool.addFlipped(pool, i);
            for (int i = 0; i < valPos.n; ++i) fval.addFlipped(valPos, i);
            resetRectFinalStages(&m, fpool, s.mirror);
            const auto mb = rectStream(m, true, head);
            writeModelSource(env.out, s.mirror, mb,
                             s.mirror + ", left-right mirror of " + s.name + ", " + std::to_string(mb.size()) +
                                 " bytes");
            validate(env, s, s.mirror, m, fval, nullptr);
        }
    }
    logf("%s: retuned in %.0f s\n", s.name.c_str(), now() - t0);
}

bool ensurePoint(Env& env, const std::string& name) {
    if (env.points.count(name)) return true;
    Cascade<PointFeature> c;
    if (!loadCheckpoint(env.work + "/" + name + ".ckpt", &c)) return false;
    env.points[name] = c;
    return true;
}

void trainRect(Env& env, const ModelPlan& s) {
    const double t0 = now();
    if (!ensurePoint(env, s.scan)) {
        logf("%s: needs %s trained first\n", s.name.c_str(), s.scan.c_str());
        return;
    }
    const Cascade<PointFeature>& scan = env.points[s.scan];
    const int scanStages = std::min<int>(s.scanStages, static_cast<int>(scan.size()));
    Cascade<RectFeature> c;
    const std::string ck = env.work + "/" + s.name + ".ckpt";
    if (loadCheckpoint(ck, &c)) logf("%s: resuming after %zu stages\n", s.name.c_str(), c.size());
    SampleSet pool, valPos;
    renderSet(env.faces, s.pose, false, 12000, s.seed, &pool);
    renderSet(env.faces, s.pose, true, 0, s.seed + 1, &valPos);
    const auto slots = rectSlots(s);
    const int S = static_cast<int>(s.perStage.size());
    const bool edgeQuota = s.edges >= 0;
    // With --wide-negatives the table mines the wallpaper cuts too, twice as many per stage.
    const bool wide = env.wideNegatives.count(s.name) != 0;
    const NegativeImages& negs = negativesFor(env, s);
    const int need = wide ? 10000 : 5000;
    int pre = scanStages;
    double rate = 1.0;
    for (int k = static_cast<int>(c.size()); k < S; ++k) {
        const double ts = now();
        SampleSet pos;
        for (int i = 0; i < pool.n && pos.n < 10000; ++i)
            if (stagesPassed(c, k, pool.view(i), true) == k) {
                uint8_t w[400];
                pool.window(i, w);
                pos.add(w);
            }
        // Negatives: windows that the scan model lets through and the stages so far pass;
        // when those run short, windows that pass fewer scan stages.
        SampleSet neg;
        MineStats ms;
        for (;;) {
            ms = mineNegatives(
                negs,
                [&](const View& v) {
                    return stagesPassed(scan, pre, v, false) == pre && stagesPassed(c, k, v, true) == k;
                },
                need - neg.n, s.seed * 100 + k + 17 * pre, env.threads, &neg, 2, rate);
            rate = ms.tested ? std::max(1e-9, static_cast<double>(ms.passed) / ms.tested) : 1.0;
            if (neg.n >= need / 2 || pre == 0) break;
            // Survivors of the whole scan run short: from now on take windows that pass
            // fewer scan stages (they stay hard for this table).
            pre = std::max(0, pre - 3);
            rate = 1.0;
            logf("%s stage %d: %d negatives; now mining behind %d scan stages\n", s.name.c_str(), k, neg.n, pre);
        }
        if (neg.n < 100) {
            logf("%s stage %d: only %d negatives left; stopping\n", s.name.c_str(), k, neg.n);
            return;
        }
        std::string msg;
        BoostConfig b = boostFor(s, k, env.threads);
        if (neg.n < 2000) b.targetPass = std::max(b.targetPass, 0.999);
        c.push_back(trainStage<RectFeature>(
            slots[k], pos, neg,
            [edgeQuota](int cat, std::mt19937& r) { return makeRectFeature(cat, edgeQuota, r); }, b,
            s.seed * 1000 + k, &msg));
        saveCheckpoint(ck, c);
        logf("%s stage %2d: %d positives (%.4f of the pool), %d negatives, windows passing so far %.3e; %s; %.0f s\n",
             s.name.c_str(), k, pos.n, static_cast<double>(pos.n) / pool.n, neg.n,
             ms.tested ? static_cast<double>(ms.passed) / ms.tested : 0.0, msg.c_str(), now() - ts);
    }
    env.rects[s.name] = c;
    // As with the scan tables' final stages, only the table written has the reset: the
    // checkpoint and the mirror's refit keep the stages as trained.
    Cascade<RectFeature> written = c;
    resetRectFinalStages(&written, pool, s.name);
    const auto bytes = rectStream(written, false, 0);
    const uint32_t head = static_cast<uint32_t>(bytes.size());
    const auto stored = rectStream(written, false, head);
    writeModelSource(env.out, s.name, stored, s.name + ", rectangle cascade, " + std::to_string(stored.size()) + " bytes");
    logf("%s: %zu bytes written, %.0f s\n", s.name.c_str(), stored.size(), now() - t0);
    const WindowFilter scanFilter = [&](const View& v) {
        return stagesPassed(scan, scanStages, v, false) == scanStages;
    };
    validate(env, s, s.name, written, valPos, scanFilter);

    if (s.mirror.empty()) return;
    // Mirror: flipped geometry; the EdgeX and Checker features refitted on flipped data.
    const double tm = now();
    Cascade<RectFeature> m;
    for (const auto& st : c) {
        Stage<RectFeature> g = st;
        for (auto& f : g.features) f = flipRect(f);
        m.push_back(g);
    }
    const Cascade<PointFeature> scanMirror = flipPoints(scan);
    SampleSet fpool, fval;
    for (int i = 0; i < pool.n; ++i) fpool.addFlipped(pool, i);
    for (int i = 0; i < valPos.n; ++i) fval.addFlipped(valPos, i);
    int mpre = scanStages;
    double mrate = 1.0;
    for (int k = 0; k < S; ++k) {
        SampleSet pos;
        for (int i = 0; i < fpool.n && pos.n < 10000; ++i)
            if (stagesPassed(m, k, fpool.view(i), true) == k) {
                uint8_t w[400];
                fpool.window(i, w);
                pos.add(w);
            }
        SampleSet neg;
        for (;;) {
            const MineStats mm = mineNegatives(
                negs,
                [&](const View& v) {
                    return stagesPassed(scanMirror, mpre, v, false) == mpre && stagesPassed(m, k, v, true) == k;
                },
                need - neg.n, s.seed * 100 + 50 + k + 17 * mpre, env.threads, &neg, 2, mrate);
            mrate = mm.tested ? std::max(1e-9, static_cast<double>(mm.passed) / mm.tested) : 1.0;
            if (neg.n >= need / 2 || mpre == 0) break;
            mpre = std::max(0, mpre - 3);
            mrate = 1.0;
        }
        std::string msg;
        m[k] = refitMirrorStage(m[k], pos, neg, boostFor(s, k, env.threads), &msg);
        logf("%s stage %2d: %d positives, %d negatives; %s\n", s.mirror.c_str(), k, pos.n, neg.n, msg.c_str());
    }
    env.rects[s.mirror] = m;
    resetRectFinalStages(&m, fpool, s.mirror);
    const auto mb = rectStream(m, true, head);
    writeModelSource(env.out, s.mirror, mb,
                     s.mirror + ", left-right mirror of " + s.name + ", " + std::to_string(mb.size()) + " bytes");
    logf("%s: %zu bytes written, %.0f s\n", s.mirror.c_str(), mb.size(), now() - tm);
    const WindowFilter mscan = [&](const View& v) {
        return stagesPassed(scanMirror, scanStages, v, false) == scanStages;
    };
    validate(env, s, s.mirror, m, fval, mscan);
}

// The comma-separated items of an option's value (an empty item where two commas meet).
std::vector<std::string> commaList(const std::string& v) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p <= v.size()) {
        const size_t q = v.find(',', p);
        out.push_back(v.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Env env;
    env.data = VPL_DATA_DIR;
    env.out = "models";
    env.work = "build/train/work";
    std::set<std::string> only;
    std::set<std::string> quick;  // tables whose stored quick pass is retrained
    std::set<std::string> retune;  // stored tables whose final stages are retuned
    double quickKeep = 0.0;
    double quickMiss = 1.0;  // share of the stored stage's miss rate the new stage may have
    for (int i = 1; i < argc; i += 2) {
        const std::string k = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", k.c_str());
            return 2;
        }
        const std::string v = argv[i + 1];
        if (k == "--data") env.data = v;
        else if (k == "--out") env.out = v;
        else if (k == "--work") env.work = v;
        else if (k == "--threads") env.threads = std::max(1, std::atoi(v.c_str()));
        else if (k == "--wallpapers") env.wallpapers = v;
        else if (k == "--wallpaper-cuts") env.wallpaperCuts = std::max(0, std::atoi(v.c_str()));
        else if (k == "--scan-degrade") env.scanDegrade = std::atoi(v.c_str()) != 0;
        else if (k == "--track-share") env.trackShare = std::min(1.0, std::max(0.0, std::atof(v.c_str())));
        else if (k == "--wide-per-stage") env.widePerStage = std::max(1000, std::atoi(v.c_str()));
        else if (k == "--backgrounds" || k == "--background-skip") {
            auto& list = k == "--backgrounds" ? env.backgrounds : env.backgroundSkip;
            for (const std::string& item : commaList(v)) list.push_back(item);
        }
        else if (k == "--wide-negatives") {
            for (const std::string& item : commaList(v)) env.wideNegatives.insert(item);
        } else if (k == "--track-render") {
            for (const std::string& item : commaList(v)) env.trackRender.insert(item);
        } else if (k == "--scan-render") {
            for (const std::string& item : commaList(v)) env.scanRender.insert(item);
        } else if (k == "--quick-pass") {
            for (const std::string& item : commaList(v)) quick.insert(item);
        } else if (k == "--quick-keep") quickKeep = std::min(1.0, std::max(0.0, std::atof(v.c_str())));
        else if (k == "--quick-exposure") env.quickExposure = std::max(0, std::atoi(v.c_str()));
        else if (k == "--quick-miss") quickMiss = std::min(1.0, std::max(0.0, std::atof(v.c_str())));
        else if (k == "--roll") gRoll = std::min(45.0, std::max(0.0, std::atof(v.c_str())));
        else if (k == "--final-pass") gFinalPass = std::min(1.0, std::max(0.5, std::atof(v.c_str())));
        else if (k == "--rect-final-pass") gRectFinalPass = std::min(1.0, std::max(0.5, std::atof(v.c_str())));
        else if (k == "--rect-final-stages") gRectFinalStages = std::max(1, std::atoi(v.c_str()));
        else if (k == "--retune-final") {
            for (const std::string& item : commaList(v)) retune.insert(item);
        }
        else if (k == "--only") {
            for (const std::string& item : commaList(v)) only.insert(item);
        } else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    // Tables are written at the end of a run: find out now that the folder takes them.
    struct stat outStat;
    if (stat(env.out.c_str(), &outStat) != 0 || !S_ISDIR(outStat.st_mode) || access(env.out.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "vpl_train: the output folder %s is not a writable folder\n", env.out.c_str());
        return 2;
    }
    mkdir(env.work.c_str(), 0755);
    gLog = std::fopen((env.work + "/train.log").c_str(), "a");
    const double t0 = now();
    std::string err;
    if (!loadFaceSets(env.data, &env.faces, &err) || !loadNegatives(env.data, &env.negs, &err)) {
        std::fprintf(stderr, "vpl_train: %s\n", err.c_str());
        return 1;
    }
    int counts[4] = {};
    for (const Face& f : env.faces.faces) {
        counts[0] += poseSide(f, Pose::Frontal) != 0;
        counts[1] += poseSide(f, Pose::Side) != 0;
        counts[2] += f.validation;
    }
    logf("data: %zu faces (%d frontal, %d half-profile, %d held out), %zu + %zu face-free images, %.0f s\n",
         env.faces.faces.size(), counts[0], counts[1], counts[2], env.negs.train.size(), env.negs.validation.size(),
         now() - t0);
    if (only.count("dump")) {
        // Montage of training windows of each pose, for a look at the framing.
        const Pose poses[4] = {Pose::Frontal, Pose::Side, Pose::Tilt, Pose::Track};
        const int per = 16;
        std::vector<uint8_t> img(4 * 22 * per * 22, 0);
        for (int p = 0; p < 4; ++p) {
            SampleSet set;
            if (!env.trackRender.empty())
                renderTrackedSet(env.faces, poses[p], false, per, 5, &set);
            else if (env.scanRender.empty())
                renderSet(env.faces, poses[p], false, per, 5, &set);
            else
                renderScannedSet(env.faces, poses[p], false, per, 5, &set);
            for (int i = 0; i < per; ++i)
                for (int y = 0; y < 20; ++y)
                    for (int x = 0; x < 20; ++x)
                        img[(p * 22 + y + 1) * (per * 22) + i * 22 + x + 1] = set.planes[i * 1600 + y * 20 + x];
        }
        FILE* f = std::fopen((env.work + "/dump.pgm").c_str(), "wb");
        std::fprintf(f, "P5 %d %d 255\n", per * 22, 4 * 22);
        std::fwrite(img.data(), 1, img.size(), f);
        std::fclose(f);
        return 0;
    }
    if (!retune.empty()) {
        for (const ModelPlan& s : modelPlans())
            if (retune.count(s.name)) retuneStored(env, s);
        logf("done in %.0f s\n", now() - t0);
        return 0;
    }
    if (!quick.empty()) {
        for (const ModelPlan& s : modelPlans())
            if (quick.count(s.name)) retrainQuickPass(env, s, quickKeep, quickMiss);
        logf("done in %.0f s\n", now() - t0);
        return 0;
    }
    for (const ModelPlan& s : modelPlans()) {
        if (!only.empty() && !only.count(s.name)) continue;
        if (s.rect)
            trainRect(env, s);
        else
            trainPoint(env, s);
    }
    logf("done in %.0f s\n", now() - t0);
    return 0;
}
