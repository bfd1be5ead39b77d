/*
 * Builds the face and photo lists that training works from. loadFaces reads one tab-separated
 * table per source, brings differing annotations to one set of points, then frames each face with
 * faceRect and drops those that fail a check on the way. listNegatives does the same job for
 * face-free photos from a directory listing. Both assign the held-out part by hashing the bare
 * file name, so a file's side does not depend on its position or on the other files.
 */
#include "tools/train_landmarks/data.h"

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <map>

namespace lmt {

// The xor comes before the multiply, and bytes are taken as unsigned so that names with bytes
// above 127 hash alike on all platforms. Any change here moves files between training and
// validation.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

namespace {

// Starts with one empty field, so n tabs give n + 1 fields and empty ones are kept: "a", tab, tab,
// "b", CR gives "a", "", "b".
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

// Cells are looked up by header name. A column the header lacks makes at() throw, and text that is
// not a number reads as 0.
struct Table {
    std::map<std::string, size_t> col;
    std::vector<std::vector<std::string>> rows;
    double num(size_t r, const std::string& n) const { return std::atof(rows[r][col.at(n)].c_str()); }
    const std::string& str(size_t r, const std::string& n) const { return rows[r][col.at(n)]; }
};

bool readTable(const std::string& path, Table* t) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    const auto head = splitTabs(line);
    for (size_t i = 0; i < head.size(); ++i) t->col[head[i]] = i;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto r = splitTabs(line);
        // Rows of another length than the header are dropped, which keeps the column indices valid
        // for each stored row.
        if (r.size() == head.size()) t->rows.push_back(std::move(r));
    }
    return true;
}

}  // namespace

IRect faceRect(const Pt& leftEye, const Pt& rightEye, const Pt& mouth) {
    const train::Framing fr = train::frameFace(leftEye, rightEye, mouth);
    IRect r;
    // Side and corner are rounded separately and the far edges are inclusive: centre 50 with side
    // 40.4 gives side 40, left 30, right 69.
    const int side = static_cast<int>(std::floor(fr.side + 0.5));
    r.left = static_cast<int>(std::floor(fr.centre.x - fr.side / 2 + 0.5));
    r.top = static_cast<int>(std::floor(fr.centre.y - fr.side / 2 + 0.5));
    r.right = r.left + side - 1;
    r.bottom = r.top + side - 1;
    return r;
}

bool loadFaces(const std::string& root, std::vector<FaceItem>* out, std::string* error) {
    const char* tsv[3] = {"caltech-webfaces.tsv", "mtfl.tsv", "helen.tsv"};
    const char* dir[3] = {"caltech-webfaces", "mtfl", "helen"};
    for (int s = 0; s < 3; ++s) {
        Table t;
        if (!readTable(root + "/faces/" + tsv[s], &t)) {
            *error = std::string("cannot read ") + tsv[s];
            return false;
        }
        for (size_t r = 0; r < t.rows.size(); ++r) {
            FaceItem f;
            f.id = t.str(r, "file");
            f.source = s;
            f.leftEye = {t.num(r, "imgleft_eye_x"), t.num(r, "imgleft_eye_y")};
            f.rightEye = {t.num(r, "imgright_eye_x"), t.num(r, "imgright_eye_y")};
            if (s == 0) {
                f.noseTip = {t.num(r, "nose_x"), t.num(r, "nose_y")};
                f.mouth = {t.num(r, "mouth_x"), t.num(r, "mouth_y")};
            } else if (s == 1) {
                f.noseTip = {t.num(r, "nose_x"), t.num(r, "nose_y")};
                f.mouthL = {t.num(r, "imgleft_mouth_x"), t.num(r, "imgleft_mouth_y")};
                f.mouthR = {t.num(r, "imgright_mouth_x"), t.num(r, "imgright_mouth_y")};
                f.hasCorners = true;
                f.mouth = {(f.mouthL.x + f.mouthR.x) / 2, (f.mouthL.y + f.mouthR.y) / 2};
            } else {
                // Builds the column name from the point number, so P(30) reads p30_x and p30_y.
                auto P = [&](int i) {
                    char b[16];
                    std::snprintf(b, sizeof b, "p%02d_", i);
                    return Pt{t.num(r, std::string(b) + "x"), t.num(r, std::string(b) + "y")};
                };
                f.noseTip = P(30);
                f.wingL = P(31);
                f.wingR = P(35);
                f.hasWings = true;
                f.mouthL = P(48);
                f.mouthR = P(54);
                f.hasCorners = true;
                const Pt up = P(51), lo = P(57);
                f.mouth = {(f.mouthL.x + f.mouthR.x) / 2, (f.mouthL.y + f.mouthR.y + up.y + lo.y) / 4};
            }
            // These four points exist for all sources once the branches above have run, so one
            // test serves the three layouts.
            if (f.leftEye.x < 0 || f.rightEye.x < 0 || f.mouth.x < 0 || f.noseTip.x < 0) continue;
            const double ex = f.rightEye.x - f.leftEye.x, ey = f.rightEye.y - f.leftEye.y;
            // Requires the image-left eye to lie left of the other, at least 4 pixels away.
            if (std::sqrt(ex * ex + ey * ey) < 4.0 || ex <= 0) continue;
            // Decoding waits until the cheap point checks have passed.
            if (!train::loadJpegGray(root + "/faces/" + dir[s] + "/" + f.id, &f.img)) continue;
            f.rect = faceRect(f.leftEye, f.rightEye, f.mouth);
            if (f.rect.left < 0 || f.rect.top < 0 || f.rect.right >= f.img.w || f.rect.bottom >= f.img.h) continue;
            if (f.rect.right - f.rect.left < 20) continue;
            f.validation = heldOut(f.id);
            out->push_back(std::move(f));
        }
    }
    return true;
}

bool listNegatives(const std::string& root, std::vector<std::string>* train, std::vector<std::string>* held,
                   std::string* error) {
    const std::string d = root + "/negatives/images";
    DIR* dp = opendir(d.c_str());
    if (!dp) {
        *error = "cannot list " + d;
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dp)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && (n.substr(n.size() - 4) == ".jpg" || n.substr(n.size() - 4) == ".JPG")) names.push_back(n);
    }
    closedir(dp);
    // readdir promises no order; sorting makes the seeded picks from these lists repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) (heldOut(n) ? held : train)->push_back(d + "/" + n);
    return true;
}

}  // namespace lmt
