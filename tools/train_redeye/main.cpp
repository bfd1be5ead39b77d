// Trainer of the three eye verifier models of red-eye removal (host-side tool).
//
// Positives: red pupils painted by the synthesiser into held-in face crops at their eye
// points. Negatives: what the red-eye searches and the verifier would be asked about on
// pictures without red eyes: the natural eyes, the candidates the pupil candidate searches
// find (lips, nostrils, blemishes, red clothing, lights), and random points of the faces
// and of face-free photos. Every window is produced by the verifier's own scan (patch
// geometry, six orientations, window sides and gates), so training sees what verification
// sees. Boosting is real AdaBoost over 16-bin look-up features; each stage is shifted to
// the threshold its builder fixes. Deterministic for a seed and a thread count.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include "api/porcelane.h"
#include "models/redeye_models.h"
#include "redeye/candidates.h"
#include "redeye/pool.h"
#include "redeye/search.h"
#include "redeye/segmentation.h"
#include "redeye/sampling.h"
#include "redeye/verifier.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/image_io.h"
#include "tools/redeye_synth/synth.h"
#include "tools/train/faces.h"

namespace {

using redeye_synth::PupilKind;
using redeye_synth::Rgb;

struct Feature {
    uint8_t source, kind, x, y, w, h;
};

struct Ranges {
    int lowerMin, lowerMax, widthMin, widthMax, voteMin, voteMax;
};

struct ModelSpec {
    char name;
    const rde::VerifierShape* shape;
    const int32_t* floors;  // model A only
    int sourceQuota[2];     // sources 0 and 2
    int kindQuota[3];       // kinds 0, 1 and 4
    Ranges ranges;
    bool modelA;      // model-A radius, gates and floors
    int radiusScale;  // model C verifies at twice the radius
    int kinds;        // 1 dark red, 2 bright red, 3 either
};

const ModelSpec kModels[3] = {
    {'A', &rde::kVerifierShapeA, rde::kModelAFloors, {94, 86}, {76, 76, 28}, {-2395, -332, 48, 269, -1745, 1602}, true, 1, 1},
    {'B', &rde::kVerifierShapeB, nullptr, {39, 31}, {29, 26, 15}, {-2490, -283, 42, 238, -2037, 2055}, false, 1, 2},
    {'C', &rde::kVerifierShapeC, nullptr, {33, 37}, {22, 30, 18}, {-1507, -291, 42, 177, -2012, 1915}, false, 2, 3},
};

int kindIndex(int kind) { return kind == 0 ? 0 : (kind == 1 ? 1 : 2); }

// Feature pool: random features that meet the stored format's rules.
std::vector<Feature> featurePool(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Feature> out;
    static const uint8_t kKinds[3] = {0, 1, 4};
    while (static_cast<int>(out.size()) < count) {
        Feature f;
        f.source = (rng() & 1) ? 2 : 0;
        f.kind = kKinds[rng() % 3];
        f.x = static_cast<uint8_t>(1 + rng() % 21);
        f.y = static_cast<uint8_t>(1 + rng() % 21);
        const int maxW = 23 - f.x, maxH = 23 - f.y;
        if (maxW < 2 || maxH < 2) continue;
        f.w = static_cast<uint8_t>(2 + rng() % (maxW - 1));
        f.h = static_cast<uint8_t>(2 + rng() % (maxH - 1));
        if ((f.kind == 0 || f.kind == 4) && (f.w & 1)) --f.w;
        if ((f.kind == 1 || f.kind == 4) && (f.h & 1)) --f.h;
        if (f.w < 2 || f.h < 2) continue;
        out.push_back(f);
    }
    return out;
}

// Normalised feature value as the cascade computes it.
int32_t featureValue(const Feature& f, const rde::VerifierWindow& w) {
    const int32_t s = w.scaleQ8;
    const int32_t X = 256 * w.x0 + s * f.x, Y = 256 * w.y0 + s * f.y, W = s * f.w, H = s * f.h;
    if (f.source == 0) return RDE_LutFeatureValue(w.lumaIntegral, w.stride, f.kind, X, Y, W, H) / w.normY;
    return RDE_LutFeatureValue(w.crIntegral, w.stride, f.kind, X, Y, W, H) / w.normC;
}

struct WindowRows {
    const std::vector<Feature>* features;
    std::vector<int16_t> rows;  // one row of feature values per window
    int windows = 0;
};

bool collect(void* context, const rde::VerifierWindow& w) {
    auto* c = static_cast<WindowRows*>(context);
    for (const Feature& f : *c->features) {
        const int32_t v = featureValue(f, w);
        c->rows.push_back(static_cast<int16_t>(std::min(32767, std::max(-32768, v))));
    }
    ++c->windows;
    return false;  // keep scanning: every gated window is a sample
}

struct Pool {
    std::vector<uint32_t> words = std::vector<uint32_t>(768000 / 4);  // the engine's red-eye buffer
    Pool() { RDE_PoolInit(pool(), 768000); }
    StackPool* pool() { return reinterpret_cast<StackPool*>(words.data()); }
};

// Windows of one eye, at most `keep` of them chosen by the rng.
void eyeWindows(StackPool* pool, const RedEyeImage& image, int cx, int cy, int r, const ModelSpec& m,
                const std::vector<Feature>& features, int keep, std::mt19937& rng, std::vector<int16_t>* out) {
    RedEyeResult eye{};
    eye.centreX = cx;
    eye.centreY = cy;
    eye.radius = r * m.radiusScale;
    WindowRows rows{&features, {}, 0};
    rde::scanVerifierWindows(pool, &image, &eye, m.modelA, false, collect, &rows);
    const size_t F = features.size();
    std::vector<int> order(rows.windows);
    for (int i = 0; i < rows.windows; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < std::min(keep, rows.windows); ++i) {
        out->insert(out->end(), rows.rows.begin() + order[i] * F, rows.rows.begin() + (order[i] + 1) * F);
    }
}

// Candidate eyes the pupil searches find in a picture: (centre x, centre y, radius).
std::vector<std::array<int, 3>> searchCandidates(StackPool* pool, const RedEyeImage& image, int maxCount) {
    std::vector<std::array<int, 3>> out;
    int f = 1;
    while (128 * f < std::max(image.width, image.height) - 8) ++f;
    f = std::min(f, 10);
    FaceRect box{2, 2, 0, 0};
    box.right = box.left + 2 * f * ((image.width - 5) / (2 * f)) - 1;
    box.bottom = box.top + 2 * f * ((image.height - 5) / (2 * f)) - 1;
    PlanarPatch patch;
    if (RDE_CropDownscale(pool, &image, &patch, &box, f) != 0) return out;
    std::vector<PupilCandidate> cands(60);
    const CandidateSettings none{0, 0};
    int n = RDE_FindCandidatesKind2(&patch, pool, cands.data(), 30, 0, &none, 0);
    n += RDE_FindCandidatesKind3(&patch, pool, cands.data() + n, 30, 0, &none);
    RDE_FreePlanarPatch(pool, &patch);
    for (int i = 0; i < n && static_cast<int>(out.size()) < maxCount; ++i) {
        const PupilCandidate& c = cands[i];
        const int cx = box.left + f * (c.left + c.right) / 2, cy = box.top + f * (c.top + c.bottom) / 2;
        const int r = std::max(2, f * (std::max(c.right - c.left, c.bottom - c.top) + 1) / 2);
        out.push_back({cx, cy, r});
    }
    return out;
}

// The eyes one region's pupil search segments, before any verification: (centre x,
// centre y, radius) in picture pixels. `eyeBox` adds the red-cone form of the dark-red
// search, as the driver asks for inside located eye boxes.
void segmentedEyes(StackPool* pool, const RedEyeImage& image, const SearchRegion& region, int eyeBox,
                   std::vector<std::array<int, 3>>* out) {
    const FaceRect box{region.left, region.top, region.right, region.bottom};
    PlanarPatch patch;
    if (RDE_CropDownscale(pool, &image, &patch, &box, region.scale) != 0) return;
    std::vector<PupilCandidate> cands(RDE_REGION_CANDIDATES);
    CandidateSettings settings{0, region.scale};
    int n = 0;
    if (patch.width > 0 && patch.height > 0) {
        n += RDE_FindCandidatesKind2(&patch, pool, cands.data() + n, RDE_REGION_CANDIDATES - n, region.meanLuma,
                                     &settings, 0);
        if (eyeBox == 1) {
            n += RDE_FindCandidatesKind2(&patch, pool, cands.data() + n, RDE_REGION_CANDIDATES - n, region.meanLuma,
                                         &settings, 1);
        }
        n += RDE_FindCandidatesKind3(&patch, pool, cands.data() + n, RDE_REGION_CANDIDATES - n, region.meanLuma,
                                     &settings);
    }
    RDE_FreePlanarPatch(pool, &patch);
    for (int c = 0; c < n; ++c) {
        FaceRect window{};
        int32_t fct = 1;
        RDE_CandidateWindow(&cands[c], &box, image.width, image.height, region.scale, &window, &fct);
        if (window.right < window.left || window.bottom < window.top) continue;
        PlanarPatch local;
        if (RDE_CropDownscale(pool, &image, &local, &window, fct) != 0) continue;
        RedEyeResult found;
        std::memset(&found, 0, sizeof(found));
        if (local.width > 0 && local.height > 0 &&
            RDE_FindPupil(pool, &local, cands[c].rednessIn, cands[c].rednessAround, cands[c].kind, &found) > 0) {
            out->push_back({window.left + fct * found.centreX, window.top + fct * found.centreY, fct * found.radius});
        }
        RDE_FreePlanarPatch(pool, &local);
    }
}

// The eyes the detection driver segments in a face box, before any verification: in the
// eye boxes the eye locator returns (pictures with a luma plane), else in the whole region.
std::vector<std::array<int, 3>> regionEyes(StackPool* pool, const RedEyeImage& image, const FaceRect& face) {
    std::vector<std::array<int, 3>> out;
    RedEyeFace f{face.left, face.top, face.right, face.bottom, 1, 0};
    SearchRegion region;
    if (RDE_BuildFaceRegions(&f, 1, image.width, image.height, &region) != 1 || region.scale <= 0) return out;
    FaceRect boxes[2] = {};
    const int k = RDE_LocateEyesInFace(pool, &image, region, 1, boxes, 2);
    for (int b = 0; b < k; ++b) segmentedEyes(pool, image, rde::eyeBoxRegion(region, boxes[b]), 1, &out);
    if (k == 0) segmentedEyes(pool, image, region, 0, &out);
    return out;
}

// The face box a detector reports for a crop's face (the framing of tools/train), enlarged by k.
FaceRect faceBox(const train::FaceRecord& r, double k, int width, int height) {
    const double ex = (r.leftEye.x + r.rightEye.x) / 2, ey = (r.leftEye.y + r.rightEye.y) / 2;
    const double d = std::hypot(r.rightEye.x - r.leftEye.x, r.rightEye.y - r.leftEye.y);
    const double L = std::max(d, std::hypot(r.mouth.x - ex, r.mouth.y - ey) / 1.18);
    const double side = 2.4 * L;
    const double cx = (ex + r.mouth.x) / 2;
    const double top = ey - 0.34 * side;
    auto clampTo = [](double v, int hi) { return static_cast<int>(std::min(std::max(v, 0.0), hi - 1.0)); };
    return {clampTo(k * (cx - side / 2), width), clampTo(k * top, height), clampTo(k * (cx + side / 2), width),
            clampTo(k * (top + side), height)};
}

struct Sample {
    std::vector<int16_t> pos, neg;  // rows of F values
};

struct FaceJob {
    const train::FaceRecord* record;
    uint32_t seed;
};

// Validation hook: called with the picture and {x, y, r, painted} in place of collecting windows.
using Check = std::function<void(const RedEyeImage&, const std::array<int, 4>&)>;

// Positive and negative rows of one face crop for one model.
void faceSamples(const FaceJob& job, const ModelSpec& m, const std::vector<Feature>& features, StackPool* pool,
                 Sample* out, const Check* check, bool mining = false) {
    Rgb crop;
    if (!redeye_synth::loadJpegRgb(job.record->path, &crop)) return;
    std::mt19937 rng(job.seed);
    // Eye distances from about 24 to 82 pixels, in either picture code: the located-eye-box
    // search runs only on pictures with a luma plane.
    const double k = std::uniform_real_distribution<double>(1.0, 3.4)(rng);
    const bool semiPlanar = (rng() & 1) != 0;
    const auto toPicture = semiPlanar ? redeye_synth::toSemiPlanar : redeye_synth::toPacked;
    Rgb big = k > 1.0 ? redeye_synth::enlarge(crop, k) : crop;
    const double lx = job.record->leftEye.x * k, ly = job.record->leftEye.y * k;
    const double rx = job.record->rightEye.x * k, ry = job.record->rightEye.y * k;
    const double d = std::hypot(rx - lx, ry - ly);
    if (d < 20) return;
    redeye_synth::PackedPicture plain;
    toPicture(big, &plain);
    Rgb red = big;
    const double eyes[2][2] = {{lx, ly}, {rx, ry}};
    int radii[2];
    for (int e = 0; e < 2; ++e) {
        redeye_synth::Pupil p;
        p.x = eyes[e][0] + std::uniform_real_distribution<double>(-0.4, 0.4)(rng);
        p.y = eyes[e][1] + std::uniform_real_distribution<double>(-0.4, 0.4)(rng);
        p.radius = redeye_synth::pupilRadius(d, rng);
        p.kind = m.kinds == 1 ? PupilKind::DarkRed
                              : (m.kinds == 2 ? PupilKind::BrightRed : ((rng() & 1) ? PupilKind::DarkRed : PupilKind::BrightRed));
        redeye_synth::paintPupil(&red, p, rng);
        radii[e] = std::max(1, static_cast<int>(std::lround(p.radius)));
    }
    redeye_synth::PackedPicture painted;
    toPicture(red, &painted);
    const FaceRect face = faceBox(*job.record, k, plain.image.width, plain.image.height);
    // Verification is asked about the centre and radius the segmentation finds: the eyes the
    // region search finds on a painted pupil are positives as found.
    // A painted pupil of a pixel's radius is no positive: at that size a red pupil and a
    // pink eye corner or a dark iris look alike to the verifier.
    const auto foundRed = regionEyes(pool, painted.image, face);
    for (int e = 0; e < 2; ++e) {
        if (radii[e] < 2) continue;
        for (const auto& f : foundRed) {
            if (std::hypot(f[0] - eyes[e][0], f[1] - eyes[e][1]) > radii[e] + 1 || f[2] < 2) continue;
            if (check != nullptr) {
                (*check)(painted.image, {f[0], f[1], f[2], 1});
            } else if (!mining) {
                eyeWindows(pool, painted.image, f[0], f[1], f[2], m, features, 10, rng, &out->pos);
            }
            break;
        }
    }
    for (int e = 0; e < 2; ++e) {
        if (radii[e] < 2) continue;
        // Detection places centres and radii a little off.
        const int cx = static_cast<int>(std::lround(eyes[e][0])) + static_cast<int>(rng() % 3) - 1;
        const int cy = static_cast<int>(std::lround(eyes[e][1])) + static_cast<int>(rng() % 3) - 1;
        const int r = std::max(2, radii[e] + static_cast<int>(rng() % 3) - 1);
        if (check != nullptr) {
            (*check)(painted.image, {cx, cy, r, 1});
        } else if (!mining) {
            eyeWindows(pool, painted.image, cx, cy, r, m, features, 10, rng, &out->pos);
        }
    }
    // Negatives on the picture without red eyes.
    std::vector<std::array<int, 3>> negatives;
    for (int e = 0; e < 2; ++e) {
        negatives.push_back({static_cast<int>(std::lround(eyes[e][0])), static_cast<int>(std::lround(eyes[e][1])), radii[e]});
    }
    // The rest of the eye (inner and outer corners, the iris edge), skin below the eyes,
    // the lips and the hair above the face: what a red-coloured search hit there looks like.
    const double ux = (eyes[1][0] - eyes[0][0]) / d, uy = (eyes[1][1] - eyes[0][1]) / d;
    for (int e = 0; e < 2; ++e) {
        const double inward = e == 0 ? 1.0 : -1.0;
        for (int j = 0; j < (mining ? 4 : 2); ++j) {
            const double t = std::uniform_real_distribution<double>(0.12, 0.32)(rng) * d;
            const double side = (j & 1) ? -inward : inward;  // even j inner corner, odd j outer
            // Segmentation of a corner finds radii up to about a sixth of the eye distance.
            const int rMax = std::max(2, static_cast<int>(std::lround(0.16 * d)));
            const int r = 1 + static_cast<int>(rng() % rMax);
            negatives.push_back({static_cast<int>(std::lround(eyes[e][0] + side * t * ux)),
                                 static_cast<int>(std::lround(eyes[e][1] + side * t * uy)), r});
        }
        const double down = std::uniform_real_distribution<double>(0.35, 0.6)(rng) * d;
        negatives.push_back({static_cast<int>(std::lround(eyes[e][0] - down * uy)),
                             static_cast<int>(std::lround(eyes[e][1] + down * ux)), std::max(1, radii[e])});
    }
    const double mx = job.record->mouth.x * k, my = job.record->mouth.y * k;
    for (int j = 0; j < (mining ? 3 : 2); ++j) {
        const double along = std::uniform_real_distribution<double>(-0.3, 0.3)(rng) * d;
        negatives.push_back({static_cast<int>(std::lround(mx + along * ux)), static_cast<int>(std::lround(my + along * uy)),
                             std::max(1, radii[j & 1])});
    }
    {
        const double ex = (eyes[0][0] + eyes[1][0]) / 2, ey = (eyes[0][1] + eyes[1][1]) / 2;
        const double up = std::uniform_real_distribution<double>(0.9, 1.4)(rng) * d;
        const double along = std::uniform_real_distribution<double>(-0.6, 0.6)(rng) * d;
        const int hx = static_cast<int>(std::lround(ex + along * ux + up * uy));
        const int hy = static_cast<int>(std::lround(ey + along * uy - up * ux));
        if (hx >= 0 && hy >= 0 && hx < plain.image.width && hy < plain.image.height) {
            negatives.push_back({hx, hy, std::max(1, radii[0])});
        }
    }
    for (const auto& c : searchCandidates(pool, plain.image, 6)) negatives.push_back(c);
    // What the region search finds in the face without red eyes.
    for (const auto& c : regionEyes(pool, plain.image, face)) negatives.push_back(c);
    for (int i = 0; i < (mining ? 12 : 3); ++i) {
        const int x = static_cast<int>(rng() % plain.image.width), y = static_cast<int>(rng() % plain.image.height);
        bool nearEye = false;
        for (int e = 0; e < 2; ++e) nearEye = nearEye || std::hypot(x - eyes[e][0], y - eyes[e][1]) < 3 * radii[0];
        if (!nearEye) negatives.push_back({x, y, 2 + static_cast<int>(rng() % 6)});
    }
    for (const auto& n : negatives) {
        if (check != nullptr) {
            (*check)(plain.image, {n[0], n[1], n[2], 0});
        } else {
            eyeWindows(pool, plain.image, n[0], n[1], n[2], m, features, mining ? 1000 : 6, rng, &out->neg);
        }
    }
}

// Negatives of a face-free photo, enlarged or reduced to about 320 pixels a side.
void photoSamples(const std::string& path, uint32_t seed, const ModelSpec& m, const std::vector<Feature>& features,
                  StackPool* pool, Sample* out, const Check* check, bool mining = false) {
    Rgb photo;
    if (!redeye_synth::loadJpegRgb(path, &photo) || photo.width < 40 || photo.height < 40) return;
    std::mt19937 rng(seed);
    const double k = 320.0 / std::max(photo.width, photo.height);
    Rgb small = redeye_synth::enlarge(photo, k);
    redeye_synth::PackedPicture pic;
    ((rng() & 1) != 0 ? redeye_synth::toSemiPlanar : redeye_synth::toPacked)(small, &pic);
    std::vector<std::array<int, 3>> negatives = searchCandidates(pool, pic.image, 8);
    for (int i = 0; i < (mining ? 16 : 4); ++i) {
        negatives.push_back({static_cast<int>(rng() % pic.image.width), static_cast<int>(rng() % pic.image.height),
                             2 + static_cast<int>(rng() % 6)});
    }
    for (const auto& n : negatives) {
        if (check != nullptr) {
            (*check)(pic.image, {n[0], n[1], n[2], 0});
        } else {
            eyeWindows(pool, pic.image, n[0], n[1], n[2], m, features, mining ? 1000 : 6, rng, &out->neg);
        }
    }
}

// Whole web photos without red pupils: the half with an even FNV-1a of the file name is
// trained on (tools/evaluate_redeye --real-photos measures the odd half).
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::vector<std::string> realPhotoList(const std::string& data) {
    const std::string dir = data + "/photos/caltech-webfaces";
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0 && (fnv1a(n) & 1u) == 0) out.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The red-eye view of a converted picture, as the engine hands it to detection.
RedEyeImage redEyeView(porcelane::YuvPicture& pic, uint32_t format) {
    RedEyeImage image;
    std::memset(&image, 0, sizeof(image));
    const ImageBuffer& b = pic.buffer();
    image.width = b.width;
    image.height = b.height;
    if (format == VPL_PIX_NV12) {
        image.format = RDE_FORMAT_NV12;
        for (int p = 0; p < 2; ++p) {
            image.pitches[p] = b.pitch[p];
            image.planes[p] = b.plane[p];
        }
    } else {
        image.format = RDE_FORMAT_UYVY;
        image.pitch = b.pitch[0];
        image.data = b.plane[0];
    }
    return image;
}

// A photo's candidates as detection sees them: in both picture codes, faces from
// VPL_FaceDetect, both search paths (located eye boxes and the whole face region), and what
// the whole detection reports. Each is {code index, x, y, r}; the code index is raised by 2
// for what the compiled-in tables or the whole detection accept.
std::vector<std::array<int, 4>> realPhotoHits(RetouchEngine* engine, const std::string& path, StackPool* pool,
                                              RedEyeWorkMem* work) {
    std::vector<std::array<int, 4>> out;
    porcelane::RgbImage rgb;
    std::string error;
    if (!porcelane::readImage(path, &rgb, &error)) return out;
    const uint32_t formats[2] = {VPL_PIX_UYVY, VPL_PIX_NV12};
    for (int c = 0; c < 2; ++c) {
        porcelane::YuvPicture pic(rgb, formats[c]);
        DetectedFaces found{};
        if (VPL_FaceDetect(engine, &pic.buffer(), VPL_MODE_STILL, &found) < 0 || found.count <= 0) continue;
        const RedEyeImage image = redEyeView(pic, formats[c]);
        std::vector<std::array<int, 3>> cands;
        RedEyeFace faces[10];
        const int n = std::min(10, static_cast<int>(found.count));
        for (int i = 0; i < n; ++i) {
            const FaceRect& f = found.face[i];
            faces[i] = {f.left, f.top, f.right, f.bottom, found.orientation[i], 0};
            for (const auto& e : regionEyes(pool, image, f)) cands.push_back(e);
            RedEyeFace one = faces[i];
            SearchRegion region;
            if (RDE_BuildFaceRegions(&one, 1, image.width, image.height, &region) == 1 && region.scale > 0) {
                segmentedEyes(pool, image, region, 0, &cands);
            }
        }
        const rde::VerifierShape* shapes[3] = {&rde::kVerifierShapeA, &rde::kVerifierShapeB, &rde::kVerifierShapeC};
        const uint8_t* feats[3] = {RedEyeModelAFeatures, RedEyeModelBFeatures, RedEyeModelCFeatures};
        const int16_t* bins[3] = {RedEyeModelABins, RedEyeModelBBins, RedEyeModelCBins};
        const int16_t* votes[3] = {RedEyeModelAVotes, RedEyeModelBVotes, RedEyeModelCVotes};
        for (const auto& e : cands) {
            bool hit = false;
            for (int m = 0; m < 3 && !hit; ++m) {
                LutCascade* model = rde::buildVerifier(pool, *shapes[m], feats[m], bins[m], votes[m]);
                if (model == nullptr) continue;
                RedEyeResult eye{};
                eye.centreX = e[0];
                eye.centreY = e[1];
                eye.radius = e[2] * (m == 2 ? 2 : 1);
                hit = (m == 0 ? RDE_VerifyWithModelA(pool, model, &image, &eye)
                              : RDE_VerifyWithModelB(pool, model, &image, &eye)) > 0;
                RDE_FreeLutCascade(pool, model);
            }
            out.push_back({c + (hit ? 2 : 0), e[0], e[1], e[2]});
        }
        // What the whole detection (recovery and partner stages included) reports.
        RedEyeResult eyes[32];
        const int k = RDE_DetectEyes(&image, nullptr, work, eyes, 32, nullptr, 0, faces, n, 0);
        for (int i = 0; i < std::min(k, 32); ++i) out.push_back({c + 2, eyes[i].centreX, eyes[i].centreY, std::max(1, static_cast<int>(eyes[i].radius))});
    }
    return out;
}

// Negative rows of one photo's candidates for one model: the accepted ones only, or with
// `mining` every candidate.
void realPhotoSamples(const std::string& path, const std::vector<std::array<int, 4>>& hits, uint32_t seed,
                      const ModelSpec& m, const std::vector<Feature>& features, StackPool* pool, Sample* out,
                      bool mining = false) {
    if (hits.empty()) return;
    porcelane::RgbImage rgb;
    std::string error;
    if (!porcelane::readImage(path, &rgb, &error)) return;
    std::mt19937 rng(seed);
    const uint32_t formats[2] = {VPL_PIX_UYVY, VPL_PIX_NV12};
    for (int c = 0; c < 2; ++c) {
        porcelane::YuvPicture pic(rgb, formats[c]);
        const RedEyeImage image = redEyeView(pic, formats[c]);
        for (const auto& h : hits) {
            if (h[0] == c + 2 || (mining && h[0] == c)) {
                eyeWindows(pool, image, h[1], h[2], h[3], m, features, mining ? 1000 : 200, rng, &out->neg);
            }
        }
    }
}

// Column-major training set: values[f * N + i].
struct TrainingSet {
    int F = 0, N = 0;
    std::vector<int16_t> values;
    std::vector<int8_t> label;
};

TrainingSet columns(const std::vector<int16_t>& pos, const std::vector<int16_t>& neg, int F) {
    TrainingSet t;
    t.F = F;
    const int np = static_cast<int>(pos.size() / F), nn = static_cast<int>(neg.size() / F);
    t.N = np + nn;
    t.values.resize(static_cast<size_t>(t.N) * F);
    t.label.resize(t.N);
    for (int i = 0; i < t.N; ++i) {
        const int16_t* row = i < np ? &pos[static_cast<size_t>(i) * F] : &neg[static_cast<size_t>(i - np) * F];
        t.label[i] = i < np ? 1 : -1;
        for (int f = 0; f < F; ++f) t.values[static_cast<size_t>(f) * t.N + i] = row[f];
    }
    return t;
}

struct Weak {
    Feature feature;
    int index = 0;  // in the feature pool
    int lower, width;
    int votes[16];
};

int binOf(int v, int lower, int width) { return std::min(15, std::max(0, (v - lower) / width)); }

struct Trained {
    std::vector<Weak> weak;
};

void parallelFor(int n, int threads, const std::function<void(int, int)>& body) {
    std::vector<std::thread> pool;
    std::atomic<int> next{0};
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = next++; i < n; i = next++) body(i, t);
        });
    }
    for (auto& th : pool) th.join();
}

// Supplies further negative rows that the cascade trained so far passes (hard negatives),
// up to `want` of them; returns false when its pictures are used up.
using Miner = std::function<bool(int want, const std::function<bool(const int16_t*)>& passes,
                                 std::vector<int16_t>* out)>;

// Stage totals of a row for the weak classifiers [first, first + count).
int32_t stageTotal(const std::vector<Weak>& weak, int first, int count, const int16_t* row) {
    int32_t t = 0;
    for (int k = first; k < first + count; ++k) t += weak[k].votes[binOf(row[weak[k].index], weak[k].lower, weak[k].width)];
    return t;
}

bool cascadePasses(const ModelSpec& m, const std::vector<Weak>& weak, int stages, const int16_t* row) {
    int32_t sum = 0;
    int first = 0;
    for (int st = 0; st < stages; ++st) {
        const int count = m.shape->weakPerStage[st];
        const int32_t t = stageTotal(weak, first, count, row);
        if (t < m.shape->thresholds[st]) return false;
        sum += t;
        if (m.floors != nullptr && sum < m.floors[st]) return false;
        first += count;
    }
    return true;
}

Trained boost(const ModelSpec& m, const std::vector<Feature>& features, std::vector<int16_t> pos,
              std::vector<int16_t> neg, const Miner& mine, int threads, int keepPerMille, int keepLastPerMille,
              FILE* log) {
    Trained out;
    const Ranges& R = m.ranges;
    const int F = static_cast<int>(features.size());
    int sourceLeft[2] = {m.sourceQuota[0], m.sourceQuota[1]};
    int kindLeft[3] = {m.kindQuota[0], m.kindQuota[1], m.kindQuota[2]};
    std::vector<int16_t> lastNeg;
    for (int st = 0; st < m.shape->stages; ++st) {
        // Keep the negatives the cascade so far passes, and mine more when they run short.
        const int np = static_cast<int>(pos.size() / F);
        const int target = std::max(np, 4000);
        if (static_cast<int>(neg.size() / F) < target) {
            mine(target - static_cast<int>(neg.size() / F),
                 [&](const int16_t* row) { return cascadePasses(m, out.weak, st, row); }, &neg);
        }
        // When the stages so far reject every negative there is, the stage learns from the
        // hardest ones left: those the previous stage was trained on.
        if (neg.empty()) neg = lastNeg;
        TrainingSet set = columns(pos, neg, F);
        const int nn = set.N - np;
        if (np == 0 || nn == 0) break;
        std::vector<char> alive(set.N, 1);
        std::vector<double> w(set.N, 0.0);
        for (int i = 0; i < set.N; ++i) w[i] = set.label[i] > 0 ? 0.5 / np : 0.5 / nn;
        // Bins per feature: 1st to 99th percentile of this stage's samples, within the ranges.
        std::vector<int> lower(F), width(F);
        parallelFor(F, threads, [&](int f, int) {
            std::vector<int16_t> v(set.values.begin() + static_cast<size_t>(f) * set.N,
                                   set.values.begin() + static_cast<size_t>(f + 1) * set.N);
            const size_t lo = v.size() / 100, hi = v.size() - 1 - v.size() / 100;
            std::nth_element(v.begin(), v.begin() + lo, v.end());
            const int qlo = v[lo];
            std::nth_element(v.begin(), v.begin() + hi, v.end());
            const int qhi = v[hi];
            lower[f] = std::min(R.lowerMax, std::max(R.lowerMin, qlo));
            width[f] = std::min(R.widthMax, std::max(R.widthMin, (qhi - lower[f]) / 16 + 1));
        });
        std::vector<int32_t> total(set.N, 0);
        const int count = m.shape->weakPerStage[st];
        for (int k = 0; k < count; ++k) {
            std::vector<double> Z(F, 1e30);
            parallelFor(F, threads, [&](int f, int) {
                const Feature& ft = features[f];
                if (sourceLeft[ft.source == 0 ? 0 : 1] == 0 || kindLeft[kindIndex(ft.kind)] == 0) return;
                double wp[16] = {}, wn[16] = {};
                const int16_t* col = &set.values[static_cast<size_t>(f) * set.N];
                const int lo = lower[f], wd = width[f];
                for (int i = 0; i < set.N; ++i) {
                    double* bins = set.label[i] > 0 ? wp : wn;
                    bins[binOf(col[i], lo, wd)] += w[i];
                }
                double z = 0;
                for (int b = 0; b < 16; ++b) z += 2 * std::sqrt(wp[b] * wn[b]);
                Z[f] = z;
            });
            const int best = static_cast<int>(std::min_element(Z.begin(), Z.end()) - Z.begin());
            Weak weak;
            weak.feature = features[best];
            weak.index = best;
            weak.lower = lower[best];
            weak.width = width[best];
            double wp[16] = {}, wn[16] = {};
            const int16_t* col = &set.values[static_cast<size_t>(best) * set.N];
            for (int i = 0; i < set.N; ++i) (set.label[i] > 0 ? wp : wn)[binOf(col[i], weak.lower, weak.width)] += w[i];
            const double eps = 1.0 / set.N;
            for (int b = 0; b < 16; ++b) {
                const double h = 0.5 * std::log((wp[b] + eps) / (wn[b] + eps));
                weak.votes[b] = std::min(R.voteMax, std::max(R.voteMin, static_cast<int>(std::lround(256 * h))));
            }
            double norm = 0;
            for (int i = 0; i < set.N; ++i) {
                const int v = weak.votes[binOf(col[i], weak.lower, weak.width)];
                total[i] += v;
                w[i] *= std::exp(-set.label[i] * v / 256.0);
                norm += w[i];
            }
            for (int i = 0; i < set.N; ++i) w[i] /= norm;
            --sourceLeft[weak.feature.source == 0 ? 0 : 1];
            --kindLeft[kindIndex(weak.feature.kind)];
            out.weak.push_back(weak);
        }
        // Shift the stage so that keepPerMille of the positive windows pass its fixed threshold
        // (and model A's cumulative floor). An eye offers many windows and is accepted when
        // one of them passes, so a window may be lost more often than an eye.
        const int first = static_cast<int>(out.weak.size()) - count;
        std::vector<int32_t> margin;
        for (int i = 0; i < np; ++i) {
            const int16_t* row = &pos[static_cast<size_t>(i) * F];
            const int32_t t = stageTotal(out.weak, first, count, row);
            int32_t mgn = t - m.shape->thresholds[st];
            if (m.floors != nullptr) {
                int32_t before = 0, f0 = 0;
                for (int s2 = 0; s2 < st; ++s2) {
                    before += stageTotal(out.weak, f0, m.shape->weakPerStage[s2], row);
                    f0 += m.shape->weakPerStage[s2];
                }
                mgn = std::min(mgn, before + t - m.floors[st]);
            }
            margin.push_back(mgn);
        }
        // The last stage may keep a smaller share: it is the one that decides what is accepted.
        const int stageKeep = st == m.shape->stages - 1 && keepLastPerMille > 0 ? keepLastPerMille : keepPerMille;
        const size_t q = margin.size() * static_cast<size_t>(1000 - stageKeep) / 1000;
        std::nth_element(margin.begin(), margin.begin() + q, margin.end());
        const int32_t shift = -margin[q];
        int applied = 0;
        for (int k = 0; k < count; ++k) {
            const int part = shift / count + (k == 0 ? shift % count : 0);
            for (int b = 0; b < 16; ++b) {
                int& v = out.weak[first + k].votes[b];
                v = std::min(R.voteMax, std::max(R.voteMin, v + part));
            }
            applied += part;
        }
        // Keep the samples the cascade so far passes.
        auto keep = [&](std::vector<int16_t>& rows) {
            std::vector<int16_t> kept;
            const int n = static_cast<int>(rows.size() / F);
            for (int i = 0; i < n; ++i) {
                const int16_t* row = &rows[static_cast<size_t>(i) * F];
                if (cascadePasses(m, out.weak, st + 1, row)) kept.insert(kept.end(), row, row + F);
            }
            rows.swap(kept);
        };
        const int posBefore = np, negBefore = nn;
        keep(pos);
        lastNeg = neg;
        keep(neg);
        std::fprintf(log, "model %c stage %d: %d weak, shift %d; positive windows %zu of %d pass, negative %zu of %d\n",
                     m.name, st + 1, count, applied, pos.size() / F, posBefore, neg.size() / F, negBefore);
        std::fflush(log);
    }
    return out;
}

struct Tables {
    std::vector<uint8_t> features;
    std::vector<int16_t> bins, votes;
};

Tables tablesOf(const Trained& t) {
    Tables out;
    for (const Weak& w : t.weak) {
        const Feature& f = w.feature;
        out.features.insert(out.features.end(), {f.source, f.kind, f.x, f.y, f.w, f.h});
        out.bins.push_back(static_cast<int16_t>(w.lower));
        out.bins.push_back(static_cast<int16_t>(w.width));
        for (int b = 0; b < 16; ++b) out.votes.push_back(static_cast<int16_t>(w.votes[b]));
    }
    return out;
}

bool writeTables(const std::string& dir, char name, const Tables& t, uint32_t seed) {
    const std::string path = dir + "/RedEyeModel" + name + ".cpp";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const size_t bytes = t.features.size() + 2 * t.bins.size() + 2 * t.votes.size();
    std::fprintf(f, "// Generated by tools/train_redeye (seed %u): red-eye verifier model %c, %zu weak classifiers, %zu bytes. Do not edit.\n",
                 seed, name, t.features.size() / 6, bytes);
    std::fprintf(f, "#include \"models/redeye_models.h\"\n\n");
    std::fprintf(f, "const uint8_t RedEyeModel%cFeatures[RedEyeModel%cWeak * 6] = {\n", name, name);
    for (size_t i = 0; i < t.features.size(); i += 6) {
        std::fprintf(f, "    %u, %u, %u, %u, %u, %u,\n", t.features[i], t.features[i + 1], t.features[i + 2],
                     t.features[i + 3], t.features[i + 4], t.features[i + 5]);
    }
    std::fprintf(f, "};\n\nconst int16_t RedEyeModel%cBins[RedEyeModel%cWeak * 2] = {\n", name, name);
    for (size_t i = 0; i < t.bins.size(); i += 2) std::fprintf(f, "    %d, %d,\n", t.bins[i], t.bins[i + 1]);
    std::fprintf(f, "};\n\nconst int16_t RedEyeModel%cVotes[RedEyeModel%cWeak * 16] = {\n", name, name);
    for (size_t i = 0; i < t.votes.size(); i += 16) {
        std::fprintf(f, "   ");
        for (int b = 0; b < 16; ++b) std::fprintf(f, " %d,", t.votes[i + b]);
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "};\n");
    std::fclose(f);
    return true;
}

struct Args {
    std::string data = "../shared/data";
    std::string out = "models";
    std::string report = "tools/train_redeye/validation.md";
    int threads = 3;
    uint32_t seed = 20261231;
    int faces = 2400;
    int photos = 400;
    int featureCount = 1200;
    std::string models = "ABC";
    int keepPerMille = 970;
    int keepLastPerMille = 0;  // 0: the last stage keeps keepPerMille too
    int realPhotos = 1000;
};

}  // namespace

int main(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--data") a.data = v;
        else if (k == "--out") a.out = v;
        else if (k == "--report") a.report = v;
        else if (k == "--threads") a.threads = std::max(1, std::stoi(v));
        else if (k == "--seed") a.seed = static_cast<uint32_t>(std::stoul(v));
        else if (k == "--faces") a.faces = std::stoi(v);
        else if (k == "--photos") a.photos = std::stoi(v);
        else if (k == "--features") a.featureCount = std::stoi(v);
        else if (k == "--models") a.models = v;
        else if (k == "--real-photos") a.realPhotos = std::max(0, std::stoi(v));
        else if (k == "--keep") a.keepPerMille = std::min(999, std::max(500, std::stoi(v)));
        else if (k == "--keep-last") a.keepLastPerMille = std::min(999, std::max(500, std::stoi(v)));
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            return 2;
        }
    }
    std::vector<train::FaceRecord> records;
    std::vector<std::string> negatives;
    std::string error;
    if (!train::readFaceRecords(a.data, &records, &error) || !train::readNegativeList(a.data, &negatives, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // 160 x 160 crops with a 24-pixel eye distance (Caltech web faces and HELEN), never a
    // crop of a measuring photo; one face in ten is held out for validation.
    std::vector<const train::FaceRecord*> trainFaces, heldFaces;
    for (const auto& r : records) {
        if (r.source == 1 || r.measuring) continue;
        (r.validation ? heldFaces : trainFaces).push_back(&r);
    }
    std::mt19937 pick(a.seed);
    std::shuffle(trainFaces.begin(), trainFaces.end(), pick);
    std::shuffle(heldFaces.begin(), heldFaces.end(), pick);
    std::vector<const train::FaceRecord*> spareFaces(trainFaces.begin() + std::min<size_t>(trainFaces.size(), a.faces),
                                                     trainFaces.end());
    trainFaces.resize(std::min<size_t>(trainFaces.size(), a.faces));
    heldFaces.resize(std::min<size_t>(heldFaces.size(), std::max(200, a.faces / 8)));
    std::vector<std::string> trainPhotos, heldPhotos;
    for (size_t i = 0; i < negatives.size(); ++i) {
        (train::isHeldOutNegative(i) ? heldPhotos : trainPhotos).push_back(a.data + "/negatives/images/" + negatives[i]);
    }
    std::shuffle(trainPhotos.begin(), trainPhotos.end(), pick);
    std::vector<std::string> sparePhotos(trainPhotos.begin() + std::min<size_t>(trainPhotos.size(), a.photos),
                                         trainPhotos.end());
    trainPhotos.resize(std::min<size_t>(trainPhotos.size(), a.photos));
    // Once the spare pictures are used up, mining goes over the training pictures again, at
    // other scales and in the other picture code (other seeds).
    spareFaces.insert(spareFaces.end(), trainFaces.begin(), trainFaces.end());
    sparePhotos.insert(sparePhotos.end(), trainPhotos.begin(), trainPhotos.end());
    heldPhotos.resize(std::min<size_t>(heldPhotos.size(), std::max(60, a.photos / 6)));
    // Hard negatives from whole web photos without red pupils: what the committed tables and
    // the whole detection accept there, found once, rows made per model.
    std::vector<std::string> realPhotos = realPhotoList(a.data);
    realPhotos.resize(std::min<size_t>(realPhotos.size(), a.realPhotos));
    std::vector<std::vector<std::array<int, 4>>> realHits(realPhotos.size());
    {
        std::mutex engineLock;
        parallelFor(static_cast<int>(realPhotos.size()), a.threads, [&](int i, int) {
            RetouchEngine* engine = nullptr;
            {
                std::lock_guard<std::mutex> hold(engineLock);
                if (VPL_Init(nullptr, &engine) != 0) return;
            }
            Pool pool;
            std::vector<uint8_t> buffer(768000);
            RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
            realHits[i] = realPhotoHits(engine, realPhotos[i], pool.pool(), &work);
            std::lock_guard<std::mutex> hold(engineLock);
            VPL_Uninit(&engine);
        });
        size_t hits = 0, photosHit = 0;
        size_t all = 0;
        for (const auto& h : realHits) {
            int accepted = 0;
            for (const auto& c : h) accepted += c[0] >= 2;
            all += h.size();
            hits += accepted;
            photosHit += accepted > 0;
        }
        std::printf("%zu whole photos: %zu candidates, %zu accepted in %zu photos\n", realPhotos.size(), all, hits,
                    photosHit);
    }
    const std::vector<Feature> features = featurePool(a.featureCount, a.seed + 1);
    const int F = static_cast<int>(features.size());
    std::FILE* log = stdout;
    std::ofstream report(a.report);
    report << "# Red-eye verifier models: validation\n\n"
           << "Written by `vpl_train_redeye` (seed " << a.seed << ", " << trainFaces.size() << " training faces, "
           << trainPhotos.size() << " training photos, " << F << " candidate features, " << a.keepPerMille / 10.0
           << " % of the positive windows kept per stage). Held out: "
           << heldFaces.size() << " faces (one in ten by file name) and " << heldPhotos.size()
           << " face-free photos (one in ten).\n\n"
           << "| model | painted eyes accepted | natural eyes, candidates and random points accepted (faces) | "
              "candidates and random points accepted (photos) |\n|---|---|---|---|\n";
    for (const ModelSpec& m : kModels) {
        if (a.models.find(m.name) == std::string::npos) continue;
        std::vector<Sample> perFace(trainFaces.size()), perPhoto(trainPhotos.size());
        parallelFor(static_cast<int>(trainFaces.size()), a.threads, [&](int i, int) {
            Pool pool;
            faceSamples({trainFaces[i], a.seed * 31u + static_cast<uint32_t>(i) * 7919u + m.name}, m, features,
                        pool.pool(), &perFace[i], nullptr);
        });
        parallelFor(static_cast<int>(trainPhotos.size()), a.threads, [&](int i, int) {
            Pool pool;
            photoSamples(trainPhotos[i], a.seed * 17u + static_cast<uint32_t>(i) * 104729u + m.name, m, features,
                         pool.pool(), &perPhoto[i], nullptr);
        });
        std::vector<Sample> perReal(realPhotos.size());
        parallelFor(static_cast<int>(realPhotos.size()), a.threads, [&](int i, int) {
            Pool pool;
            realPhotoSamples(realPhotos[i], realHits[i], a.seed * 19u + static_cast<uint32_t>(i) * 7901u + m.name, m,
                             features, pool.pool(), &perReal[i]);
        });
        std::vector<int16_t> pos, neg;
        for (const Sample& s : perReal) neg.insert(neg.end(), s.neg.begin(), s.neg.end());
        for (const Sample& s : perFace) {
            pos.insert(pos.end(), s.pos.begin(), s.pos.end());
            neg.insert(neg.end(), s.neg.begin(), s.neg.end());
        }
        for (const Sample& s : perPhoto) neg.insert(neg.end(), s.neg.begin(), s.neg.end());
        std::fprintf(log, "model %c: %zu positive and %zu negative windows\n", m.name, pos.size() / F, neg.size() / F);
        // Hard negatives from the faces and photos not used above, in a fixed order.
        size_t mineFace = 0, minePhoto = 0;
        const Miner mine = [&](int want, const std::function<bool(const int16_t*)>& passes,
                               std::vector<int16_t>* out) {
            int added = 0;
            // Every stage first takes what it still accepts among the whole photos' candidates.
            for (size_t first = 0; first < realPhotos.size(); first += 3 * a.threads) {
                const int jobs = static_cast<int>(std::min<size_t>(3 * a.threads, realPhotos.size() - first));
                std::vector<Sample> got(jobs);
                parallelFor(jobs, a.threads, [&](int j, int) {
                    Pool pool;
                    const size_t i = first + j;
                    realPhotoSamples(realPhotos[i], realHits[i], a.seed * 23u + static_cast<uint32_t>(i) * 613u + m.name,
                                     m, features, pool.pool(), &got[j], true);
                });
                for (const Sample& g : got) {
                    const size_t n = g.neg.size() / F;
                    for (size_t r = 0; r < n; ++r) {
                        const int16_t* row = &g.neg[r * F];
                        if (!passes(row)) continue;
                        out->insert(out->end(), row, row + F);
                        ++added;
                    }
                }
            }
            std::fprintf(log, "model %c: %d windows of whole photos still accepted\n", m.name, added);
            while (added < want && (mineFace < spareFaces.size() || minePhoto < sparePhotos.size())) {
                const int batch = 3 * a.threads;
                std::vector<Sample> got(batch);
                std::vector<int> isPhoto(batch, 0);
                std::vector<size_t> which(batch, 0);
                int jobs = 0;
                for (; jobs < batch; ++jobs) {
                    if (jobs % 3 == 2 && minePhoto < sparePhotos.size()) {
                        isPhoto[jobs] = 1;
                        which[jobs] = minePhoto++;
                    } else if (mineFace < spareFaces.size()) {
                        which[jobs] = mineFace++;
                    } else if (minePhoto < sparePhotos.size()) {
                        isPhoto[jobs] = 1;
                        which[jobs] = minePhoto++;
                    } else {
                        break;
                    }
                }
                parallelFor(jobs, a.threads, [&](int j, int) {
                    Pool pool;
                    if (isPhoto[j]) {
                        photoSamples(sparePhotos[which[j]], a.seed * 5u + static_cast<uint32_t>(which[j]) * 31u + m.name, m,
                                     features, pool.pool(), &got[j], nullptr, true);
                    } else {
                        faceSamples({spareFaces[which[j]], a.seed * 3u + static_cast<uint32_t>(which[j]) * 37u + m.name}, m,
                                    features, pool.pool(), &got[j], nullptr, true);
                    }
                });
                for (int j = 0; j < jobs; ++j) {
                    const size_t n = got[j].neg.size() / F;
                    for (size_t i = 0; i < n; ++i) {
                        const int16_t* row = &got[j].neg[i * F];
                        if (!passes(row)) continue;
                        out->insert(out->end(), row, row + F);
                        ++added;
                    }
                }
            }
            std::fprintf(log, "model %c: mined %d hard negative windows (%zu faces, %zu photos used)\n", m.name, added,
                         mineFace, minePhoto);
            return added >= want;
        };
        const Trained trained = boost(m, features, std::move(pos), std::move(neg), mine, a.threads, a.keepPerMille,
                                     a.keepLastPerMille, log);
        int weakTotal = 0;
        for (int st = 0; st < m.shape->stages; ++st) weakTotal += m.shape->weakPerStage[st];
        if (static_cast<int>(trained.weak.size()) != weakTotal) {
            std::fprintf(stderr, "model %c: ran out of negatives after %zu weak classifiers; nothing written\n", m.name,
                         trained.weak.size());
            return 1;
        }
        const Tables tables = tablesOf(trained);
        if (!writeTables(a.out, m.name, tables, a.seed)) {
            std::fprintf(stderr, "cannot write model %c\n", m.name);
            return 1;
        }
        // Validation through the library's own verification with the new tables.
        std::vector<std::array<int, 2>> faceScore(heldFaces.size(), {0, 0}), faceNeg(heldFaces.size(), {0, 0});
        std::vector<std::array<int, 2>> photoNeg(heldPhotos.size(), {0, 0});
        auto verify = [&](StackPool* pool, const RedEyeImage& image, const std::array<int, 4>& e) {
            LutCascade* model = rde::buildVerifier(pool, *m.shape, tables.features.data(), tables.bins.data(),
                                                   tables.votes.data());
            RedEyeResult eye{};
            eye.centreX = e[0];
            eye.centreY = e[1];
            eye.radius = e[2] * m.radiusScale;
            const int ok = m.modelA ? RDE_VerifyWithModelA(pool, model, &image, &eye)
                                    : RDE_VerifyWithModelB(pool, model, &image, &eye);
            RDE_FreeLutCascade(pool, model);
            return ok;
        };
        parallelFor(static_cast<int>(heldFaces.size()), a.threads, [&](int i, int) {
            Pool pool;
            Sample unused;
            const Check check = [&](const RedEyeImage& image, const std::array<int, 4>& e) {
                auto& slot = e[3] == 1 ? faceScore[i] : faceNeg[i];
                slot[0] += verify(pool.pool(), image, e);
                slot[1] += 1;
            };
            faceSamples({heldFaces[i], a.seed * 13u + static_cast<uint32_t>(i) * 6007u + m.name}, m, features,
                        pool.pool(), &unused, &check);
        });
        parallelFor(static_cast<int>(heldPhotos.size()), a.threads, [&](int i, int) {
            Pool pool;
            Sample unused;
            const Check check = [&](const RedEyeImage& image, const std::array<int, 4>& e) {
                photoNeg[i][0] += verify(pool.pool(), image, e);
                photoNeg[i][1] += 1;
            };
            photoSamples(heldPhotos[i], a.seed * 11u + static_cast<uint32_t>(i) * 7u + m.name, m, features,
                         pool.pool(), &unused, &check);
        });
        int acc[6] = {};
        for (size_t i = 0; i < heldFaces.size(); ++i) {
            acc[0] += faceScore[i][0];
            acc[1] += faceScore[i][1];
            acc[2] += faceNeg[i][0];
            acc[3] += faceNeg[i][1];
        }
        for (const auto& p : photoNeg) {
            acc[4] += p[0];
            acc[5] += p[1];
        }
        auto pct = [](int a, int b) { return b > 0 ? 100.0 * a / b : 0.0; };
        char line[256];
        std::snprintf(line, sizeof line, "| %c | %d of %d (%.1f %%) | %d of %d (%.1f %%) | %d of %d (%.1f %%) |\n", m.name,
                      acc[0], acc[1], pct(acc[0], acc[1]), acc[2], acc[3], pct(acc[2], acc[3]), acc[4], acc[5],
                      pct(acc[4], acc[5]));
        report << line;
        std::fprintf(log, "%s", line);
        std::fflush(log);
    }
    report << "\nModel C is verified at twice the eye radius, as the pupil verifier of the missing-eye stage "
              "calls it. Model A runs with its five-box shortcut and cumulative score floors.\n";
    return 0;
}
