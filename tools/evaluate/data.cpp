#include "tools/evaluate/data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace evaluate {

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

struct Table {
    std::map<std::string, size_t> col;
    std::vector<std::vector<std::string>> rows;
    bool has(const std::string& name) const { return col.count(name) != 0; }
    double num(size_t r, const std::string& name) const { return std::atof(rows[r][col.at(name)].c_str()); }
    const std::string& str(size_t r, const std::string& name) const { return rows[r][col.at(name)]; }
};

bool readTable(const std::string& path, Table* t) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto head = splitTabs(line);
    for (size_t i = 0; i < head.size(); ++i) t->col[head[i]] = i;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto r = splitTabs(line);
        if (r.size() == head.size()) t->rows.push_back(std::move(r));
    }
    return true;
}

// The trainer's split: a face is held out when this hash of its file name is 0 mod 10.
uint32_t nameHash(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Runs job(i) for i in [0, n) on up to `threads` threads.
template <typename Job>
void parallelFor(int n, int threads, Job job) {
    std::atomic<int> next(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < n;) job(i);
        });
    for (auto& th : pool) th.join();
}

}  // namespace

Framing frameFace(const SourceFace& f) {
    Framing fr;
    const double ex = f.rightEye.x - f.leftEye.x, ey = f.rightEye.y - f.leftEye.y;
    const double e = std::sqrt(ex * ex + ey * ey);
    fr.ax = {ex / e, ey / e};
    fr.ay = {-fr.ax.y, fr.ax.x};
    const Pt mid = {(f.leftEye.x + f.rightEye.x) / 2, (f.leftEye.y + f.rightEye.y) / 2};
    const double mdx = f.mouth.x - mid.x, mdy = f.mouth.y - mid.y;
    const double along = mdx * fr.ax.x + mdy * fr.ax.y;
    const double down = mdx * fr.ay.x + mdy * fr.ay.y;
    fr.side = 2.4 * std::max(e, down / 1.18);
    const double cx = along / 2, cy = (0.5 - 0.34) * fr.side;
    fr.centre = {mid.x + cx * fr.ax.x + cy * fr.ay.x, mid.y + cx * fr.ax.y + cy * fr.ay.y};
    return fr;
}

bool isFrontal(const SourceFace& f) {
    if (f.label == "left" || f.label == "right" || f.label == "left-profile" || f.label == "right-profile")
        return false;
    return std::fabs(f.noseOffset) < 0.2;
}

int halfProfileSide(const SourceFace& f) {
    if (f.label == "left-profile" || f.label == "right-profile") return 0;
    if (f.label == "left") return -1;
    if (f.label == "right") return 1;
    if (f.noseOffset <= -0.2) return -1;
    if (f.noseOffset >= 0.2) return 1;
    return 0;
}

bool loadHeldOut(const std::string& root, int threads, HeldOut* out, std::string* error) {
    struct Source {
        const char* tsv;
        const char* dir;
        int kind;  // 0: eye, nose and mouth centres; 1: mouth corners; 2: 68 points
    };
    const Source sources[] = {{"caltech-webfaces.tsv", "caltech-webfaces", 0},
                              {"mtfl.tsv", "mtfl", 1},
                              {"helen.tsv", "helen", 2}};
    std::vector<SourceFace> picked;
    std::vector<std::string> paths;
    for (const Source& s : sources) {
        Table t;
        if (!readTable(root + "/faces/" + s.tsv, &t)) {
            *error = "cannot read " + root + "/faces/" + s.tsv;
            return false;
        }
        for (size_t r = 0; r < t.rows.size(); ++r) {
            SourceFace f;
            f.id = t.str(r, "file");
            if (nameHash(f.id) % 10u != 0u) continue;  // a training face
            f.label = t.str(r, "pose");
            f.source = s.kind;
            f.leftEye = {t.num(r, "imgleft_eye_x"), t.num(r, "imgleft_eye_y")};
            f.rightEye = {t.num(r, "imgright_eye_x"), t.num(r, "imgright_eye_y")};
            if (s.kind == 0) {
                f.mouth = {t.num(r, "mouth_x"), t.num(r, "mouth_y")};
                f.nose = {t.num(r, "nose_x"), t.num(r, "nose_y")};
            } else if (s.kind == 1) {
                f.mouth = {(t.num(r, "imgleft_mouth_x") + t.num(r, "imgright_mouth_x")) / 2,
                           (t.num(r, "imgleft_mouth_y") + t.num(r, "imgright_mouth_y")) / 2};
                f.nose = {t.num(r, "nose_x"), t.num(r, "nose_y")};
            } else {
                f.mouth = {(t.num(r, "p48_x") + t.num(r, "p54_x")) / 2, (t.num(r, "p48_y") + t.num(r, "p54_y")) / 2};
                f.nose = {t.num(r, "p30_x"), t.num(r, "p30_y")};
            }
            if (f.leftEye.x < 0 || f.rightEye.x < 0 || f.mouth.x < 0) continue;
            const double ex = f.rightEye.x - f.leftEye.x, ey = f.rightEye.y - f.leftEye.y;
            const double e = std::sqrt(ex * ex + ey * ey);
            if (e < 2.0) continue;
            const double mx = (f.leftEye.x + f.rightEye.x) / 2, my = (f.leftEye.y + f.rightEye.y) / 2;
            f.noseOffset = ((f.nose.x - mx) * ex + (f.nose.y - my) * ey) / (e * e);
            const char* v[4] = {"valid_x0", "valid_y0", "valid_x1", "valid_y1"};
            for (int k = 0; k < 4; ++k) f.valid[k] = t.has(v[k]) ? t.num(r, v[k]) : -1;
            picked.push_back(f);
            paths.push_back(root + "/faces/" + s.dir + "/" + f.id);
        }
    }
    std::vector<porcelane::RgbImage> imgs(picked.size());
    std::vector<char> ok(picked.size(), 0);
    parallelFor(static_cast<int>(picked.size()), threads, [&](int i) {
        std::string ignored;
        ok[i] = porcelane::readImage(paths[i], &imgs[i], &ignored) && imgs[i].width >= 8 && imgs[i].height >= 8;
    });
    for (size_t i = 0; i < picked.size(); ++i) {
        if (!ok[i]) continue;
        SourceFace f = picked[i];
        out->images.push_back(std::move(imgs[i]));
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

    // Face-free photos: the trainer holds out every tenth listed photo, from the fourth on.
    std::ifstream in(root + "/negatives/images.tsv");
    if (!in) {
        *error = "cannot read " + root + "/negatives/images.tsv";
        return false;
    }
    std::string line;
    std::getline(in, line);
    std::vector<std::string> names;
    for (size_t i = 0; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (i % 10 == 3) names.push_back(line.substr(0, tab));
        ++i;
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
