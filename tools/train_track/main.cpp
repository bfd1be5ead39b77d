// vpl_train_track: turns the tracking cascade that vpl_train writes into the table the
// tracker loads. The tracker believes a face when two of its windows pass, keeps a known
// face while its local re-detection passes, and reads scores against fixed limits. So the
// tool (1) makes the stages the tracker ends on stricter: the 10-stage first trial of a
// re-detection and the last scan stage keep a chosen share of the training positives that
// reach them; and (2) scales each stage's tables and threshold by an integer factor, as
// large as the int16 tables allow, so that the mean stage margin (the window score) is
// read on the scale the tracker's limits are set for. Scaling a stage changes none of its
// decisions. Positives are the training faces only, rendered as vpl_train renders the
// tracking table's faces; held-out faces are never read.
//
//   vpl_train_track --data DIR --from TABLE.cpp --out DIR [--trial-pass S] [--final-pass S]
//                   [--final-from K] [--no-scale] [--track-render]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cascade/model_io.h"
#include "tools/train/cascade_train.h"
#include "tools/train/faces.h"

using namespace train;

namespace {

// The tracker's stage counts: it scans with all stages but the last three and starts a
// re-detection with the first ten.
constexpr int kScanStages = 15;
constexpr int kTrialStages = 10;

bool readSource(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    size_t p = s.find('{', s.find("kData["));
    const size_t e = s.find("};", p);
    if (p == std::string::npos || e == std::string::npos) return false;
    bytes->clear();
    for (++p; p < e;) {
        while (p < e && (s[p] < '0' || s[p] > '9')) ++p;
        if (p >= e) break;
        const unsigned long v = std::strtoul(s.c_str() + p, nullptr, 10);
        if (v > 255) return false;
        bytes->push_back(static_cast<uint8_t>(v));
        while (p < e && s[p] >= '0' && s[p] <= '9') ++p;
    }
    return true;
}

// The tracking table's faces as vpl_train renders them (blurred, noisy, dim, low
// resolution), or with tracked as the preview tracker samples them (renderTracked, as
// vpl_train --track-render renders them): the training faces, or with validation the
// held-out ones.
void renderTrackFaces(const FaceSet& fs, int count, uint32_t seed, SampleSet* out, bool validation, bool tracked) {
    std::vector<const Face*> pick;
    for (const Face& f : fs.faces) {
        const bool profile = f.label == "left-profile" || f.label == "right-profile";
        if (f.validation != validation || profile || f.label == "left" || f.label == "right") continue;
        if (std::fabs(f.noseOffset) < 0.2) pick.push_back(&f);
    }
    std::mt19937 rng(seed);
    Augment a;
    a.blurProb = 0.7;
    a.blurMax = 1.6;
    a.noiseProb = 0.7;
    a.noiseMax = 10.0;
    a.contrastMin = 0.3;
    a.gammaMax = 0.5;
    a.lowResProb = 0.5;
    TrackAugment t;
    uint8_t win[400];
    for (int i = 0; i < count && !pick.empty(); ++i) {
        if (tracked) {
            t.mirror = (rng() & 1) != 0;
            renderTracked(*pick[rng() % pick.size()], t, rng, win);
        } else {
            a.mirror = (rng() & 1) != 0;
            renderFace(*pick[rng() % pick.size()], a, rng, win);
        }
        out->add(win);
    }
}

// Largest integer factor by which every entry and the threshold of the stage can be
// multiplied once the stage is centred (its entries moved by one amount so that their
// extremes balance), keeping the stored form's rule that a threshold is negative: the
// scaled entries are moved down again by one amount where the threshold needs it.
int32_t centreAndScale(Stage<PointFeature>* st, int32_t cap) {
    auto range = [st](int* lo, int* hi) {
        *lo = 32767;
        *hi = -32768;
        for (const auto& f : st->features)
            for (int b = 0; b < 48; ++b) {
                *lo = std::min<int>(*lo, f.table[b]);
                *hi = std::max<int>(*hi, f.table[b]);
            }
    };
    auto move = [st](int64_t k, int64_t delta) {
        for (auto& f : st->features)
            for (int b = 0; b < 48; ++b) f.table[b] = static_cast<int16_t>(f.table[b] * k + delta);
        st->threshold = static_cast<int32_t>(st->threshold * k + delta * static_cast<int64_t>(st->features.size()));
    };
    int lo = 0, hi = 0;
    range(&lo, &hi);
    move(1, -(lo + hi) / 2);
    range(&lo, &hi);
    const int64_t n = static_cast<int64_t>(st->features.size());
    for (int64_t k = cap; k >= 1; --k) {
        const int64_t t = st->threshold * k;
        const int64_t delta = t >= 0 ? -(t / n) - 1 : 0;
        if (lo * k + delta >= -32768 && hi * k + delta <= 32767) {
            move(k, delta);
            return static_cast<int32_t>(k);
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data, from, out;
    double trialPass = 1.0, finalPass = 1.0;
    int finalFrom = kScanStages - 1;
    int32_t scaleCap = 64;
    bool tracked = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--data") data = next();
        else if (a == "--from") from = next();
        else if (a == "--out") out = next();
        else if (a == "--trial-pass") trialPass = std::atof(next().c_str());
        else if (a == "--final-pass") finalPass = std::atof(next().c_str());
        else if (a == "--final-from") finalFrom = std::atoi(next().c_str());
        else if (a == "--no-scale") scaleCap = 1;
        else if (a == "--track-render") tracked = true;
        else {
            std::fprintf(stderr, "usage: vpl_train_track --data DIR --from TABLE.cpp --out DIR [--trial-pass S] "
                                 "[--final-pass S] [--final-from K] [--no-scale] [--track-render]\n");
            return 2;
        }
    }
    if (data.empty() || from.empty() || out.empty() || trialPass <= 0 || trialPass > 1 || finalPass <= 0 ||
        finalPass > 1 || finalFrom < kTrialStages || finalFrom >= kScanStages) {
        std::fprintf(stderr, "vpl_train_track: --data, --from and --out are needed; shares in (0, 1]; "
                             "--final-from %d to %d\n", kTrialStages, kScanStages - 1);
        return 2;
    }
    std::vector<uint8_t> bytes;
    cas::PointModelDesc desc;
    std::string err;
    if (!readSource(from, &bytes) ||
        !cas::readPointModel(bytes.data(), bytes.size(), nullptr, 0, &desc, &err) ||
        static_cast<int>(desc.stages.size()) < kScanStages) {
        std::fprintf(stderr, "vpl_train_track: %s is no point table of %d stages or more %s\n", from.c_str(),
                     kScanStages, err.c_str());
        return 1;
    }
    Cascade<PointFeature> c = trainerCascade(desc);
    FaceSet faces;
    if (!loadFaceSets(data, &faces, &err)) {
        std::fprintf(stderr, "vpl_train_track: %s\n", err.c_str());
        return 1;
    }
    SampleSet pool;
    renderTrackFaces(faces, 12000, 107, &pool, false, tracked);
    // Held-out faces, rendered the same way: only measured, never used to set a threshold.
    SampleSet held;
    renderTrackFaces(faces, 3000, 211, &held, true, tracked);
    auto report = [&c](const char* what, const SampleSet& set) {
        int trial = 0, all = 0;
        for (int i = 0; i < set.n; ++i) {
            const int p = stagesPassed(c, kScanStages, set.view(i), false);
            trial += p >= kTrialStages;
            all += p == kScanStages;
        }
        std::printf("%s: %d, passing %d stages %.4f, passing %d stages %.4f\n", what, set.n, kTrialStages,
                    set.n > 0 ? static_cast<double>(trial) / set.n : 0.0, kScanStages,
                    set.n > 0 ? static_cast<double>(all) / set.n : 0.0);
    };
    report("held-out positives, table as read", held);
    auto keepShift = [&c](int k) { return c[static_cast<size_t>(k)].threshold; };
    if (trialPass < 1.0) {
        const auto kept = retuneStages<PointFeature>(&c, pool, kTrialStages - 1, kTrialStages, trialPass, false, keepShift);
        std::printf("stage %d keeps %.4f of the positives reaching it\n", kTrialStages - 1, kept.empty() ? 0.0 : kept[0]);
    }
    if (finalPass < 1.0) {
        const auto kept = retuneStages<PointFeature>(&c, pool, finalFrom, kScanStages, finalPass, false, keepShift);
        for (size_t i = 0; i < kept.size(); ++i)
            std::printf("stage %zu keeps %.4f of the positives reaching it\n", finalFrom + i, kept[i]);
    }
    int passAll = 0, passTrial = 0;
    for (int i = 0; i < pool.n; ++i) {
        const int p = stagesPassed(c, kScanStages, pool.view(i), false);
        passTrial += p >= kTrialStages;
        passAll += p == kScanStages;
    }
    std::printf("training positives: %d, passing %d stages %.4f, passing %d stages %.4f\n", pool.n, kTrialStages,
                static_cast<double>(passTrial) / pool.n, kScanStages, static_cast<double>(passAll) / pool.n);
    report("held-out positives, table written", held);
    std::string factors;
    for (auto& st : c) factors += " " + std::to_string(centreAndScale(&st, scaleCap));
    std::printf("stage scale factors:%s\n", factors.c_str());
    int same = 0;
    for (int i = 0; i < pool.n; ++i) same += stagesPassed(c, kScanStages, pool.view(i), false) == kScanStages;
    if (same != passAll) {
        std::fprintf(stderr, "vpl_train_track: scaling changed decisions (%d against %d)\n", same, passAll);
        return 1;
    }
    const auto stream = pointStream(c);
    if (!writeModelSource(out, "PointModelTrack", stream,
                          "PointModelTrack, point cascade, " + std::to_string(stream.size()) +
                              " bytes, retuned and scaled for the tracker by tools/train_track")) {
        std::fprintf(stderr, "vpl_train_track: cannot write to %s\n", out.c_str());
        return 1;
    }
    return 0;
}
