// Shared pieces of the table trainers: options, the log, checkpoints, a deterministic
// parallel loop and the writer of the generated model sources.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_TRAIN_COMMON_H
#define VPL_TOOLS_TRAIN_LANDMARKS_TRAIN_COMMON_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "models/landmark_models.h"
#include "tools/train_landmarks/data.h"

namespace lmt {

struct Options {
    std::string data = VPL_DATA_DIR;
    std::string out = "models";
    std::string work = "build/train_landmarks";
    int threads = 4;
    double scale = 1.0;  // multiplies sample counts and candidate features (smaller runs)
    double keep = 0;     // share of positives each Haar stage keeps; 0: the table's own
    double eyeKeep = 0;  // share of positives each eye stage keeps; 0: the table's own
    double negZone = 0;  // negatives from this many window widths off the target; 0: the table's own
    double eyeNegZone = 0;  // the same for the eye table
    int eyeAugment = 0;     // augmented copies of each training face for the eye table
    bool detectorFraming = false;  // face rectangles from the still detector where it finds them
    int eyeFraming = 0;     // eye positives by their box centre (0) or by where the locator reports them (1)
    double posZone = 0;  // positives within this many window widths of the target (nose, mouth, face); 0: own
    int variants = 0;    // nose and mouth scenes per training face; 0: the table's own
    int wingVariants = 0;  // nose scenes per training face with nostril wings; 0: as the others
    bool wingsOnly = false;  // the nose from faces with nostril wings only
    double faceNegShare = 0;  // share of a nose or mouth stage's negatives from face regions; 0: half
    double mouthShare = 0;  // mouth box width as a share of the corner distance; 0: 0.7
    double sizeZone = 0;  // windows this many times the target's width or more are negatives; 0: 1.7
};

struct Context {
    Options opt;
    std::vector<FaceItem> faces;
    std::vector<std::string> negTrain, negHeld;
    FILE* log = nullptr;
    // The eye table the nose and mouth scenes find their eye centres with: the compiled-in
    // one, or the one this run trained (eyeStream holds its bytes).
    ModelTable eyeTable = LandmarkEyeModel;
    std::vector<uint8_t> eyeStream;
};

void logf(const Context& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Runs body(i) for i in [0, n) on the context's threads; results must not depend on
// which thread ran which index.
void parallelFor(int threads, int n, const std::function<void(int)>& body);

// Negative mining over sources [0, limit) in batches of 256 spread over the threads:
// prepare(nb) readies a batch of nb sources, scan(i, bi, &wins, &tried, &listed) fills the
// windows kept of source i (slot bi of its batch); then, in source order, take(bi, w) adds
// them until `want` are taken. *scanned and *passed add up tried and listed windows of the
// batches looked at. Returns how many were taken.
template <class W, class Prepare, class Scan, class Take>
size_t mineInBatches(int threads, size_t limit, size_t want, int64_t* scanned, int64_t* passed, Prepare prepare,
                     Scan scan, Take take) {
    size_t got = 0;
    const int batch = 256;
    for (size_t b0 = 0; b0 < limit && got < want; b0 += batch) {
        const int nb = static_cast<int>(std::min<size_t>(batch, limit - b0));
        std::vector<std::vector<W>> found(nb);
        prepare(nb);
        std::vector<int64_t> sc1(nb), ps1(nb);
        parallelFor(threads, nb, [&](int bi) { scan(b0 + bi, bi, &found[bi], &sc1[bi], &ps1[bi]); });
        for (int bi = 0; bi < nb && got < want; ++bi) {
            *scanned += sc1[bi];
            *passed += ps1[bi];
            for (const W& w : found[bi]) {
                if (got >= want) break;
                take(bi, w);
                ++got;
            }
        }
    }
    return got;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes models/<name>.cpp: the stream as an aligned byte table with its length.
bool writeModelSource(const std::string& outDir, const std::string& name, const std::string& what,
                      const std::vector<uint8_t>& bytes);

// Deterministic seed of a table, stage and purpose.
uint32_t seedOf(const std::string& table, int stage, int purpose);

double nowSeconds();

}  // namespace lmt

#endif
