/*
 * Turns the annotation table and image folder into a list of photos with their faces, and measures
 * faces at the library's working size. Loading runs in two stages: one thread parses and filters
 * the table, grouping rows by photo, then a pool of threads decodes the pictures into the finished
 * list. The size helpers work on a decoded picture, since they need its width and height.
 */
#include "tools/evaluate/photos.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "tools/train/faces.h"

namespace evaluate {

const double kEyeBandEdges[kEyeBandCount] = {0, 8, 12, 16, 24, 40};

// Lower edges are inclusive: 12 passes the edges 8 and 12, stops at 16 and gives band 2. Values
// below 8 give band 0, values from 40 up give band 5.
int eyeBandOf(double e) {
    int b = 0;
    while (b + 1 < kEyeBandCount && e >= kEyeBandEdges[b + 1]) ++b;
    return b;
}

// Rounding to even comes before the bound test, so 601 x 601 counts as 600 x 600 and gives 1.0,
// while 1200 x 901 gives 1200 / 600 = 2.
double workingScale(int width, int height) {
    const int w = width & ~1, h = height & ~1;
    const int bound = 600;
    if (w <= bound && h <= bound) return 1.0;
    return static_cast<double>(static_cast<float>(std::max(w, h)) / static_cast<float>(bound));
}

double workingEyeDistance(const Photo& p, const PhotoFace& f) {
    const double dx = f.rightEye.x - f.leftEye.x, dy = f.rightEye.y - f.leftEye.y;
    return std::sqrt(dx * dx + dy * dy) / workingScale(p.picture.width, p.picture.height);
}

namespace {

// Empty fields are kept, so column positions stay aligned, and carriage returns are dropped.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\r')
            out.back() += c;
    }
    return out;
}

std::string stemOf(const std::string& file) {
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

}  // namespace

bool loadMeasuringPhotos(const std::string& root, int threads, std::vector<Photo>* out, std::string* error,
                         bool trainingSide) {
    const std::string tsv = root + "/photos/caltech-webfaces.tsv";
    std::ifstream in(tsv);
    std::string line;
    if (!in || !std::getline(in, line)) {
        *error = "cannot read " + tsv;
        return false;
    }
    std::map<std::string, int> col;
    const auto head = splitTabs(line);
    for (size_t i = 0; i < head.size(); ++i) col[head[i]] = static_cast<int>(i);
    const char* need[] = {"file", "face", "imgleft_eye_x", "imgleft_eye_y", "imgright_eye_x", "imgright_eye_y",
                          "nose_x", "nose_y", "mouth_x", "mouth_y"};
    for (const char* n : need)
        if (!col.count(n)) {
            *error = tsv + " has no column " + n;
            return false;
        }
    // Which face crops the trainer's face split held out (to tell flattered figures).
    std::vector<train::FaceRecord> records;
    if (!train::readFaceRecords(root, &records, error)) return false;
    std::set<std::string> heldOutCrops;
    for (const train::FaceRecord& r : records)
        if (r.source == 0 && r.validation) heldOutCrops.insert(r.id);

    std::map<std::string, size_t> byFile;
    std::vector<Photo> photos;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto r = splitTabs(line);
        // A row of another length than the header is skipped, which keeps the column indexes below
        // within range.
        if (r.size() != head.size()) continue;
        const std::string& file = r[col["file"]];
        // Equality acts as the switch: with trainingSide false the measuring photos stay, with
        // true the others.
        if (train::isMeasuringPhoto(file) == trainingSide) continue;
        auto num = [&](const char* n) { return std::atof(r[col[n]].c_str()); };
        PhotoFace f;
        f.index = std::atoi(r[col["face"]].c_str());
        f.leftEye = {num("imgleft_eye_x"), num("imgleft_eye_y")};
        f.rightEye = {num("imgright_eye_x"), num("imgright_eye_y")};
        f.nose = {num("nose_x"), num("nose_y")};
        f.mouth = {num("mouth_x"), num("mouth_y")};
        // Rebuilds the crop's id to look it up: face 2 of a.jpg becomes a_2.jpg.
        f.cropHeldOut = heldOutCrops.count(stemOf(file) + "_" + std::to_string(f.index) + ".jpg") != 0;
        // Coming before the photo lookup, this also keeps a photo without usable faces out of the
        // list.
        if (f.leftEye.x < 0 || f.rightEye.x < 0 || f.mouth.x < 0) continue;
        auto it = byFile.find(file);
        if (it == byFile.end()) {
            // Stores an index, as growing the vector would invalidate pointers.
            it = byFile.emplace(file, photos.size()).first;
            photos.emplace_back();
            photos.back().file = file;
        }
        photos[it->second].faces.push_back(f);
    }
    // Uses char because vector<bool> packs its elements into shared bytes, which threads could not
    // write independently.
    std::vector<char> ok(photos.size(), 0);
    // Hands each index to one thread, so no two threads touch the same photo.
    std::atomic<size_t> next(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            std::string ignored;
            for (size_t i; (i = next.fetch_add(1)) < photos.size();)
                ok[i] = porcelane::readImage(root + "/photos/caltech-webfaces/" + photos[i].file, &photos[i].picture,
                                             &ignored) &&
                        photos[i].picture.width >= 24 && photos[i].picture.height >= 24;
        });
    for (auto& th : pool) th.join();
    // Runs after all joins and by index, so the table's order survives whichever thread finished
    // first.
    for (size_t i = 0; i < photos.size(); ++i)
        if (ok[i]) out->push_back(std::move(photos[i]));
    if (out->empty()) {
        *error = "no photo of the measuring split could be read under " + root + "/photos";
        return false;
    }
    return true;
}

}  // namespace evaluate
