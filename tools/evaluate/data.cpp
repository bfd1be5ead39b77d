/*
 * Builds the evaluation material in two passes over the data folder, faces first and face-free
 * photos second. Each pass makes a list in a fixed order, lets parallelFor decode the images into
 * slots of the same index, then walks the slots in order on one thread and keeps the usable ones.
 * The result therefore does not depend on which read ends first. A pass that yields nothing makes
 * the load fail, with the message in error.
 */
#include "tools/evaluate/data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace evaluate {

namespace {

// Runs job(i) for i in [0, n) on up to `threads` threads.
template <typename Job>
void parallelFor(int n, int threads, Job job) {
    // Threads claim indices from one shared counter, so each i runs once, on one thread, and a
    // slow item does not hold up the rest. The references they capture stay valid because all are
    // joined before the return.
    std::atomic<int> next(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < n;) job(i);
        });
    for (auto& th : pool) th.join();
}

}  // namespace

bool isFrontal(const SourceFace& f) {
    if (f.label == "left" || f.label == "right" || f.label == "left-profile" || f.label == "right-profile")
        return false;
    return std::fabs(f.noseOffset) < 0.2;
}

// The label decides before the nose offset: a face labelled left with an offset of 0.3 gives -1,
// not +1.
int halfProfileSide(const SourceFace& f) {
    if (f.label == "left-profile" || f.label == "right-profile") return 0;
    if (f.label == "left") return -1;
    if (f.label == "right") return 1;
    if (f.noseOffset <= -0.2) return -1;
    if (f.noseOffset >= 0.2) return 1;
    return 0;
}

bool loadHeldOut(const std::string& root, int threads, HeldOut* out, std::string* error, bool trainingNegatives) {
    std::vector<train::FaceRecord> records;
    if (!train::readFaceRecords(root, &records, error)) return false;
    std::vector<SourceFace> picked;
    std::vector<std::string> paths;
    for (const train::FaceRecord& r : records) {
        if (!r.validation) continue;  // a training face
        SourceFace f;
        f.id = r.id;
        f.label = r.label;
        f.source = r.source;
        f.leftEye = r.leftEye;
        f.rightEye = r.rightEye;
        f.mouth = r.mouth;
        f.nose = r.nose;
        f.noseOffset = r.noseOffset;
        for (int k = 0; k < 4; ++k) f.valid[k] = r.valid[k];
        picked.push_back(f);
        paths.push_back(r.path);
    }
    std::vector<porcelane::RgbImage> imgs(picked.size());
    // Elements are char because vector<bool> packs bits, and writes to neighbouring flags from two
    // threads would race.
    std::vector<char> ok(picked.size(), 0);
    parallelFor(static_cast<int>(picked.size()), threads, [&](int i) {
        std::string ignored;
        ok[i] = porcelane::readImage(paths[i], &imgs[i], &ignored) && imgs[i].width >= 8 && imgs[i].height >= 8;
    });
    for (size_t i = 0; i < picked.size(); ++i) {
        if (!ok[i]) continue;
        SourceFace f = picked[i];
        out->images.push_back(std::move(imgs[i]));
        // A deque keeps references to its elements valid across push_back, so the pointers stored
        // for earlier faces still hold.
        f.img = &out->images.back();
        // A crop without a stated valid area is real photo throughout.
        if (f.valid[0] < 0 || f.valid[2] <= f.valid[0]) {
            f.valid[0] = f.valid[1] = 0;
            f.valid[2] = f.img->width;
            f.valid[3] = f.img->height;
        }
        out->faces.push_back(f);
    }
    if (out->faces.empty()) {
        *error = "no held-out face could be read under " + root + "/faces";
        return false;
    }

    // Face-free photos: the ones the trainer holds out.
    std::vector<std::string> listed, names;
    if (!train::readNegativeList(root, &listed, error)) return false;
    // k counts training photos only, since && skips k++ for held-out ones; the picks are the 1st,
    // 10th, 19th and so on.
    for (size_t i = 0, k = 0; i < listed.size(); ++i) {
        if (!trainingNegatives) {
            if (train::isHeldOutNegative(i)) names.push_back(listed[i]);
        } else if (!train::isHeldOutNegative(i) && k++ % 9 == 0) {
            names.push_back(listed[i]);
        }
    }
    std::vector<porcelane::RgbImage> negs(names.size());
    std::vector<char> negOk(names.size(), 0);
    parallelFor(static_cast<int>(names.size()), threads, [&](int i) {
        std::string ignored;
        negOk[i] = porcelane::readImage(root + "/negatives/images/" + names[i], &negs[i], &ignored) &&
                   negs[i].width >= 24 && negs[i].height >= 24;
    });
    for (size_t i = 0; i < names.size(); ++i) {
        if (!negOk[i]) continue;
        out->negatives.push_back(std::move(negs[i]));
        out->negativeNames.push_back(names[i]);
    }
    if (out->negatives.empty()) {
        *error = "no held-out face-free photo could be read under " + root + "/negatives";
        return false;
    }
    return true;
}

}  // namespace evaluate
