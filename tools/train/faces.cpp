/*
 * Turns annotated face pictures and background pictures into the 20 x 20 training windows and
 * background images the trainer works on. Tab-separated tables become face records with landmarks,
 * loadFaceSets attaches the decoded crops, and frameFace derives from the eyes and mouth one
 * square that all three renderers share. renderFace resamples that square directly, while
 * renderScanned and renderTracked first synthesise a picture and then pass it through the
 * detector's or tracker's own resizing, so that the windows carry the same artefacts. The random
 * draws come from the caller's generator in a fixed order, so adding or moving a draw changes
 * every later window. Backgrounds are decoded by worker threads, but are collected by index, so
 * the result does not depend on thread timing.
 */
#include "tools/train/faces.h"

#include "tools/train/cascade_train.h"
#include "tools/train/track_sampling.h"
#include "tools/porcelane/image_io.h"
#include "detect/scan_plan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <thread>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace train {

namespace {

// Empty fields are kept, because the field count is later compared with the header: "a", tab, tab,
// "b" gives three fields, the middle one empty. Even an empty line yields one field.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            out.push_back(cur);
            // Dropping the carriage return lets tables with Windows line ends match the same
            // column names; otherwise the last header name would end in an invisible character.
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Rows are addressed by column name through the header's index. readTable stores only rows as wide
// as the header, so an index found in col is valid in every row.
struct Table {
    std::map<std::string, int> col;
    std::vector<std::vector<std::string>> rows;
    // A column missing from the header makes at() throw, so optional columns have to be tested
    // with has() first. Text that is not a number reads as 0.
    double num(size_t r, const std::string& name) const { return std::atof(rows[r][col.at(name)].c_str()); }
    const std::string& str(size_t r, const std::string& name) const { return rows[r][col.at(name)]; }
    bool has(const std::string& name) const { return col.count(name) != 0; }
};

// False means that the file could not be opened or has no header line; a table with a header and
// no rows is a success.
bool readTable(const std::string& path, Table* t) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto head = splitTabs(line);
    for (size_t i = 0; i < head.size(); ++i) t->col[head[i]] = static_cast<int>(i);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto r = splitTabs(line);
        // A row with too few or too many fields is dropped silently, which keeps the column
        // indices valid for the rows that stay.
        if (r.size() == head.size()) t->rows.push_back(std::move(r));
    }
    return true;
}

// Stable hash of a file name for the validation split (one face in ten).
uint32_t nameHash(const std::string& s) {
    // FNV-1a in 32 bits; the wrap-around of the unsigned product is part of the hash. The value
    // depends on the bytes of the name alone, so a face stays in its split across runs and when
    // rows are added. Changing the hash would move faces between training and validation.
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

// Keyed on the photo and not on the face crop, so that faces cut from one photo land on the same
// side together. Remainder 0 of 3 selects about a third of the photos.
bool isMeasuringPhoto(const std::string& photoFile) { return nameHash(photoFile) % 3u == 0u; }

// Every table is read before the first record is appended, so a missing table leaves *out as it
// was. Records follow the source order and then the row order; image files are not opened here.
bool readFaceRecords(const std::string& root, std::vector<FaceRecord>* out, std::string* error) {
    struct Source {
        const char* tsv;
        const char* dir;
    };
    // The position in this list is stored as the record's source and also selects the landmark
    // columns below, so the order and the branches on s have to change together.
    const Source sources[] = {{"caltech-webfaces.tsv", "caltech-webfaces"}, {"mtfl.tsv", "mtfl"}, {"helen.tsv", "helen"}};
    std::vector<Table> tables(3);
    for (int s = 0; s < 3; ++s) {
        if (!readTable(root + "/faces/" + sources[s].tsv, &tables[s])) {
            *error = "cannot read " + root + "/faces/" + sources[s].tsv;
            return false;
        }
    }
    for (int s = 0; s < 3; ++s) {
        const Table& t = tables[s];
        for (size_t r = 0; r < t.rows.size(); ++r) {
            FaceRecord f;
            f.id = t.str(r, "file");
            f.path = root + "/faces/" + sources[s].dir + "/" + f.id;
            f.label = t.str(r, "pose");
            f.source = s;
            f.leftEye = {t.num(r, "imgleft_eye_x"), t.num(r, "imgleft_eye_y")};
            f.rightEye = {t.num(r, "imgright_eye_x"), t.num(r, "imgright_eye_y")};
            if (s == 0) {
                f.mouth = {t.num(r, "mouth_x"), t.num(r, "mouth_y")};
                f.nose = {t.num(r, "nose_x"), t.num(r, "nose_y")};
            } else if (s == 1) {
                // This table marks the two mouth corners, so the mouth is their midpoint; the
                // branch below does the same with points 48 and 54.
                f.mouth = {(t.num(r, "imgleft_mouth_x") + t.num(r, "imgright_mouth_x")) / 2,
                           (t.num(r, "imgleft_mouth_y") + t.num(r, "imgright_mouth_y")) / 2};
                f.nose = {t.num(r, "nose_x"), t.num(r, "nose_y")};
            } else {
                f.mouth = {(t.num(r, "p48_x") + t.num(r, "p54_x")) / 2, (t.num(r, "p48_y") + t.num(r, "p54_y")) / 2};
                f.nose = {t.num(r, "p30_x"), t.num(r, "p30_y")};
            }
            // A negative x in either eye or the mouth drops the row, since the framing needs all
            // three points. The nose is not tested.
            if (f.leftEye.x < 0 || f.rightEye.x < 0 || f.mouth.x < 0) continue;
            const double ex = f.rightEye.x - f.leftEye.x, ey = f.rightEye.y - f.leftEye.y;
            const double e = std::sqrt(ex * ex + ey * ey);
            // Eyes closer than 2 pixels give no usable direction; the limit also keeps the
            // division by e * e below, and the one by e in frameFace, away from zero.
            if (e < 2.0) continue;
            const double mx = (f.leftEye.x + f.rightEye.x) / 2, my = (f.leftEye.y + f.rightEye.y) / 2;
            // Position of the nose along the eye line, measured from the middle of the eyes in
            // units of the eye distance. Eyes at (30, 40) and (70, 40) with the nose at (60, 65)
            // give (10 * 40 + 25 * 0) / 1600 = 0.25; a nose midway gives 0, and the sign tells the
            // side.
            f.noseOffset = ((f.nose.x - mx) * ex + (f.nose.y - my) * ey) / (e * e);
            const char* v[4] = {"valid_x0", "valid_y0", "valid_x1", "valid_y1"};
            // Tables without these columns leave the record's default valid area untouched.
            for (int k = 0; k < 4; ++k)
                if (t.has(v[k])) f.valid[k] = t.num(r, v[k]);
            f.validation = (nameHash(f.id) % 10u) == 0u;
            if (s == 0) {
                f.photo = t.str(r, "source_image");
                f.measuring = isMeasuringPhoto(f.photo);
            }
            out->push_back(f);
        }
    }
    return true;
}

// Decodes the crops of the usable records. A picture that does not load is passed over, and image
// and face are appended together, so faces refer only to loaded pictures. The result is false when
// no face is left.
bool loadFaceSets(const std::string& root, FaceSet* set, std::string* error) {
    std::vector<FaceRecord> records;
    if (!readFaceRecords(root, &records, error)) return false;
    // The capacity counts the new records only, so the set has to come in empty for the pointers
    // to hold. The upper bound is enough because at most one image is added per record.
    set->images.reserve(records.size());  // faces point into this vector: no reallocation
    for (const FaceRecord& r : records) {
        // Faces of a measuring photo are kept out of training; those that fall into the validation
        // split remain.
        if (r.measuring && !r.validation) continue;  // its photo measures the detector
        Gray img;
        if (!loadJpegGray(r.path, &img)) continue;
        Face f;
        f.id = r.id;
        f.label = r.label;
        f.leftEye = r.leftEye;
        f.rightEye = r.rightEye;
        f.mouth = r.mouth;
        f.nose = r.nose;
        f.hasNose = true;
        f.validation = r.validation;
        f.noseOffset = r.noseOffset;
        set->images.push_back(std::move(img));
        // The pointer is taken after the push, when the picture has reached its final place in the
        // vector. It is valid as long as set->images is neither grown beyond the reserve nor
        // destroyed.
        f.img = &set->images.back();
        set->faces.push_back(f);
    }
    return !set->faces.empty();
}

// The order of the list matters to callers: loadNegatives decides by a file's position whether it
// is held out.
bool readNegativeList(const std::string& root, std::vector<std::string>* files, std::string* error) {
    std::ifstream in(root + "/negatives/images.tsv");
    if (!in) {
        *error = "cannot read " + root + "/negatives/images.tsv";
        return false;
    }
    std::string line;
    // The first line is the header and is thrown away.
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        // Only the first column is used; a line without a tab is ignored.
        if (tab != std::string::npos) files->push_back(line.substr(0, tab));
    }
    return true;
}

// Builds the upright square around a face, in the face's own axes. Eyes at (40, 50) and (80, 50)
// and a mouth at (60, 97.2) give e = 40, down = 47.2, len = 40, side = 96 and centre (60, 65.36).
// The eyes must not coincide, since the axes are divided by their distance.
Framing frameFace(const Pt& leftEye, const Pt& rightEye, const Pt& mouth) {
    Framing fr;
    const double ex = rightEye.x - leftEye.x, ey = rightEye.y - leftEye.y;
    const double e = std::sqrt(ex * ex + ey * ey);
    fr.ax = {ex / e, ey / e};
    // The eye axis turned by a quarter; with y growing downwards it points from the eyes to the
    // mouth of an upright face.
    fr.ay = {-fr.ax.y, fr.ax.x};
    const Pt mid = {(leftEye.x + rightEye.x) / 2, (leftEye.y + rightEye.y) / 2};
    const double mdx = mouth.x - mid.x, mdy = mouth.y - mid.y;
    const double along = mdx * fr.ax.x + mdy * fr.ax.y;  // mouth across the face
    const double down = mdx * fr.ay.x + mdy * fr.ay.y;   // mouth below the eyes
    // On a head turned sideways the eyes move together while the mouth stays as far below them, so
    // the larger of the two measures keeps the square from shrinking. With e = 25 and down = 47.2
    // the length is still 40.
    const double len = std::max(e, down / 1.18);
    fr.side = 2.4 * len;
    // Half of the mouth's sideways offset shifts the centre, which puts it between the eye
    // midpoint and the mouth.
    const double cxLocal = along / 2;
    // Puts the eye line at 34 % of the side from the top: for side 96 the centre lies 15.36 below
    // the eyes, and 48 - 15.36 = 32.64 = 0.34 * 96.
    const double cyLocal = (0.5 - 0.34) * fr.side;
    fr.centre = {mid.x + cxLocal * fr.ax.x + cyLocal * fr.ay.x, mid.y + cxLocal * fr.ax.y + cyLocal * fr.ay.y};
    return fr;
}

namespace {

// Whole coordinates are pixel centres. Positions outside the picture take the nearest border
// value, so a window reaching over the crop's edge is filled with stretched border pixels.
double sampleBilinear(const Gray& g, double x, double y) {
    x = std::min(std::max(x, 0.0), g.w - 1.0);
    y = std::min(std::max(y, 0.0), g.h - 1.0);
    // The left neighbour stops at w - 2, so x = w - 1 is read as x0 = w - 2 with weight 1 on the
    // right one. A picture one pixel wide uses column 0 for both.
    const int x0 = std::min(static_cast<int>(x), g.w - 2 < 0 ? 0 : g.w - 2);
    const int y0 = std::min(static_cast<int>(y), g.h - 2 < 0 ? 0 : g.h - 2);
    const double fx = x - x0, fy = y - y0;
    const int x1 = std::min(x0 + 1, g.w - 1), y1 = std::min(y0 + 1, g.h - 1);
    const double a = g.at(x0, y0), b = g.at(x1, y0), c = g.at(x0, y1), d = g.at(x1, y1);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Works in two passes, rows into tmp and then columns back into img, which gives the
// two-dimensional Gaussian at the cost of two lines per pixel. Border pixels are repeated
// outwards.
void gaussBlur(std::vector<double>& img, int w, int h, double sigma) {
    // So narrow a kernel changes next to nothing, and returning here also keeps a sigma of 0 out
    // of the division below.
    if (sigma < 0.2) return;
    // Sigma 1 gives radius 3 and seven taps. The cut-off tails are made up for by dividing by the
    // sum, so a flat picture keeps its level.
    const int rad = static_cast<int>(std::ceil(2.5 * sigma));
    std::vector<double> k(2 * rad + 1);
    double sum = 0;
    for (int i = -rad; i <= rad; ++i) sum += k[i + rad] = std::exp(-0.5 * i * i / (sigma * sigma));
    for (double& v : k) v /= sum;
    std::vector<double> tmp(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -rad; i <= rad; ++i) acc += k[i + rad] * img[y * w + std::min(std::max(x + i, 0), w - 1)];
            tmp[y * w + x] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int i = -rad; i <= rad; ++i) acc += k[i + rad] * tmp[std::min(std::max(y + i, 0), h - 1) * w + x];
            img[y * w + x] = acc;
        }
}

}  // namespace

// Maps each window pixel back into the crop, through roll, mirroring and the face's axes, and
// averages or samples there. Without jitter no random number is drawn and rng stays untouched, so
// the window is repeatable.
void renderFace(const Face& f, const Augment& a, std::mt19937& rng, uint8_t* out) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    const Framing fr = frameFace(f);
    double side = fr.side, sx = 0, sy = 0, roll = a.tilt;
    if (a.jitter) {
        // The size factor is drawn in the logarithm, so enlarging and shrinking by the same ratio
        // are equally likely. The shifts are fractions of the unscaled side.
        side *= std::exp(a.scale * u(rng));
        sx = a.shift * u(rng) * fr.side;
        sy = a.shift * u(rng) * fr.side;
        roll += a.roll * u(rng);
    }
    const double rad = roll * M_PI / 180.0, c = std::cos(rad), sn = std::sin(rad);
    // Render a margin of 4 pixels around the window so that a blur sees real context.
    int res = 20;
    // The face is rendered with fewer pixels and enlarged to 20 afterwards, which gives the
    // softness of a face smaller than the window.
    if (a.jitter && a.lowResProb > 0 && u01(rng) < a.lowResProb) res = 9 + static_cast<int>(u01(rng) * 8);  // 9..16
    // The margin shrinks with the resolution: res 20 gives 5 and W = 30, res 9 gives 2 and W = 13.
    // The extra pixel also keeps the enlargement below within the rendered picture.
    const int margin = 4 * res / 20 + 1;
    const int W = res + 2 * margin;
    const double pix = side / res;  // source pixels per window pixel
    // When the crop is much finer than the window, averaging several samples avoids aliasing. With
    // jitter it is used half of the time, so that point-sampled windows occur as well.
    const bool area = a.jitter ? (pix > 1.5 && u01(rng) < 0.5) : pix > 1.5;
    // A side of 96 at res 20 is 4.8 source pixels per window pixel; the cap then gives 4 x 4
    // samples.
    const int sub = area ? std::min(4, static_cast<int>(std::ceil(pix))) : 1;
    std::vector<double> img(W * W);
    for (int j = 0; j < W; ++j)
        for (int i = 0; i < W; ++i) {
            double acc = 0;
            for (int sj = 0; sj < sub; ++sj)
                for (int si = 0; si < sub; ++si) {
                    // Offset from the centre of the square in source pixels. With side 96, res 20,
                    // margin 5 and one sample, i = 5 gives 0.5 * 4.8 - 48 = -45.6, the centre of
                    // the first window column.
                    const double wx = (i - margin + (si + 0.5) / sub) * pix - side / 2;
                    const double wy = (j - margin + (sj + 0.5) / sub) * pix - side / 2;
                    double fx = c * wx - sn * wy;
                    const double fy = sn * wx + c * wy;
                    // Flipping after the rotation mirrors the face but leaves the direction of the
                    // roll in the window the same for both versions.
                    if (a.mirror) fx = -fx;
                    const double x = fr.centre.x + sx + fx * fr.ax.x + fy * fr.ay.x;
                    const double y = fr.centre.y + sy + fx * fr.ax.y + fy * fr.ay.y;
                    acc += sampleBilinear(*f.img, x, y);
                }
            img[j * W + i] = acc / (sub * sub);
        }
    // The factor res / 20 expresses the blur in final window pixels, whatever resolution was
    // rendered.
    if (a.jitter && u01(rng) < a.blurProb) gaussBlur(img, W, W, a.blurMax * u01(rng) * res / 20.0);
    std::vector<double> win(400);
    if (res == 20) {
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 20; ++i) win[j * 20 + i] = img[(j + margin) * W + i + margin];
    } else {
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 20; ++i) {
                // Pixel centres are mapped onto each other: at res 10, with margin 3, i = 0 reads
                // position 0.25 - 0.5 + 3 = 2.75. The margin keeps the value positive, so the cast
                // below rounds down.
                const double x = (i + 0.5) * res / 20.0 - 0.5 + margin, y = (j + 0.5) * res / 20.0 - 0.5 + margin;
                const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
                const double fx = x - x0, fy = y - y0;
                auto p = [&](int xx, int yy) { return img[std::min(yy, W - 1) * W + std::min(xx, W - 1)]; };
                win[j * 20 + i] = (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) +
                                  (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
            }
    }
    double gamma = 1.0, contrast = 1.0, noise = 0.0;
    if (a.jitter) {
        gamma = std::exp(a.gammaMax * u(rng));
        contrast = a.contrastMin + (1.0 - a.contrastMin) * u01(rng);
        if (u01(rng) < a.noiseProb) noise = a.noiseMax * u01(rng);
    }
    std::normal_distribution<double> nd(0.0, 1.0);
    for (int k = 0; k < 400; ++k) {
        // Gamma acts on the range 0 to 1 and so leaves 0 and 255 in place. The clamp before it
        // keeps pow from a negative base.
        double v = 255.0 * std::pow(std::min(std::max(win[k], 0.0), 255.0) / 255.0, gamma);
        // Contrast is a plain factor here, which also darkens the window; renderScanned works
        // around the mean instead.
        v = v * contrast;
        if (noise > 0) v += noise * nd(rng);
        out[k] = static_cast<uint8_t>(std::min(std::max(std::lround(v), 0L), 255L));
    }
}

namespace {

Gray toGray(const std::vector<double>& img, int w, int h) {
    Gray g;
    g.w = w;
    g.h = h;
    g.px.resize(static_cast<size_t>(w) * h);
    // Noise and gain can leave the range 0 to 255, so values are rounded and clipped before the
    // narrowing cast, which would otherwise wrap.
    for (size_t i = 0; i < g.px.size(); ++i)
        g.px[i] = static_cast<uint8_t>(std::min(std::max(std::lround(img[i]), 0L), 255L));
    return g;
}

// Mean of a line of `len` pixels through each pixel, at an angle: motion blur.
void motionBlur(std::vector<double>& img, int w, int h, double len, double angle) {
    // At least two taps, as the spacing divides by taps - 1. A length of 3 gives four taps at
    // -1.5, -0.5, 0.5 and 1.5 along the line, each rounded to the nearest pixel.
    const int taps = std::max(2, static_cast<int>(std::ceil(len)) + 1);
    const double dx = std::cos(angle), dy = std::sin(angle);
    // A separate buffer is needed because later pixels still read the unblurred ones.
    std::vector<double> out(img.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int t = 0; t < taps; ++t) {
                const double d = (t / static_cast<double>(taps - 1) - 0.5) * len;
                const int xx = std::min(std::max(static_cast<int>(std::lround(x + d * dx)), 0), w - 1);
                const int yy = std::min(std::max(static_cast<int>(std::lround(y + d * dy)), 0), h - 1);
                acc += img[static_cast<size_t>(yy) * w + xx];
            }
            out[static_cast<size_t>(y) * w + x] = acc / taps;
        }
    img.swap(out);
}

// Bilinear resample of a w x h picture to nw x nh (pixel centres mapped onto each other).
std::vector<double> resampleTo(const std::vector<double>& img, int w, int h, int nw, int nh) {
    std::vector<double> out(static_cast<size_t>(nw) * nh);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x) {
            // Halving 40 columns to 20 reads position 0.5 for x = 0, the middle of source pixels 0
            // and 1. The clamp holds the outer pixels inside the picture when enlarging.
            const double sx = std::min(std::max((x + 0.5) * w / nw - 0.5, 0.0), w - 1.0);
            const double sy = std::min(std::max((y + 0.5) * h / nh - 0.5, 0.0), h - 1.0);
            const int x0 = std::min(static_cast<int>(sx), std::max(w - 2, 0)), y0 = std::min(static_cast<int>(sy), std::max(h - 2, 0));
            const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            const double fx = sx - x0, fy = sy - y0;
            auto p = [&](int xx, int yy) { return img[static_cast<size_t>(yy) * w + xx]; };
            out[static_cast<size_t>(y) * nw + x] =
                (p(x0, y0) * (1 - fx) + p(x1, y0) * fx) * (1 - fy) + (p(x0, y1) * (1 - fx) + p(x1, y1) * fx) * fy;
        }
    return out;
}

// Nearest position to `ideal` on a level's window grid with a random phase: every pixel
// (step 1) or the positions 0, 2, 3, 5, 6, ... (step 1.5) shifted by the phase.
int nearestGrid(double ideal, bool fine, int phase, int hi) {
    // For ideal 7.2 on the 1.5 grid with phase 0, the candidates are 4 to 11 without 4, 7 and 10,
    // and 8 wins over 6 by 0.8 to 1.2. On equal distance the lower position is kept.
    int best = 0;
    double bestD = 1e30;
    const int lo = std::max(0, static_cast<int>(std::floor(ideal)) - 3);
    for (int x = lo; x <= std::min(hi, lo + 7); ++x) {
        // One position in three is missing from the 1.5 grid. Adding 3 before the second remainder
        // handles x below phase, where the first remainder is negative.
        if (fine && ((x - phase) % 3 + 3) % 3 == 1) continue;
        const double d = std::fabs(x - ideal);
        if (d < bestD) bestD = d, best = x;
    }
    return std::min(std::max(best, 0), hi);
}

}  // namespace

// Draws a face size, paints the face into a working picture, spoils it, shrinks it to the pyramid
// level that would find it and cuts out the grid window nearest to the face box. The order
// matters: the defects belong to the picture and have to come before the level's resize.
void renderScanned(const Face& f, const ScanAugment& a, std::mt19937& rng, uint8_t* out) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    const Framing fr = frameFace(f);
    // Face box side S in working pixels and the pyramid level that scans it.
    const double S = std::exp(std::log(a.minSide) + u01(rng) * (std::log(a.maxSide) - std::log(a.minSide)));
    // The level is off the ideal by up to half a step of 1.2 either way, so the face covers about
    // 18.3 to 21.9 level pixels. A side of 60 gives levels from 2.74 to 3.29.
    double level = S / 20.0 * std::pow(1.2, u01(rng) - 0.5);
    // There is no level above full size, so a face smaller than the window is seen at scale 1. The
    // exact 1.0 set here is what the comparison before the resize tests.
    if (level < 1.0) level = 1.0;
    // Working patch around the face, the face centre at a random sub-pixel place.
    const int P = static_cast<int>(std::ceil(S * 1.7 + 8 * level)) + 4;
    // The patch spans 1.7 face sides plus several level pixels, which leaves room for a window off
    // the centre: S = 60 at level 3 gives P = 130, 35 pixels beyond the box on either side.
    const double cx = P / 2.0 + u01(rng), cy = P / 2.0 + u01(rng);
    const double roll = (a.tilt + a.roll * u(rng)) * M_PI / 180.0;
    const double c = std::cos(roll), sn = std::sin(roll);
    const double ratio = fr.side / S;  // crop pixels per working pixel
    // Imaging: area-like (a camera integrates) or bilinear point samples.
    const bool area = ratio > 1.3 && u01(rng) < 0.75;
    const int sub = area ? std::min(4, static_cast<int>(std::ceil(ratio))) : 1;
    std::vector<double> img(static_cast<size_t>(P) * P);
    for (int j = 0; j < P; ++j)
        for (int i = 0; i < P; ++i) {
            double acc = 0;
            for (int sj = 0; sj < sub; ++sj)
                for (int si = 0; si < sub; ++si) {
                    // Here whole coordinates are the centres of working pixels, hence the -0.5;
                    // the window position further down makes up for it with +0.5.
                    const double wx = (i + (si + 0.5) / sub - 0.5 - cx) * ratio;
                    const double wy = (j + (sj + 0.5) / sub - 0.5 - cy) * ratio;
                    double fx = c * wx - sn * wy;
                    const double fy = sn * wx + c * wy;
                    if (a.mirror) fx = -fx;
                    acc += sampleBilinear(*f.img, fr.centre.x + fx * fr.ax.x + fy * fr.ay.x,
                                          fr.centre.y + fx * fr.ax.y + fy * fr.ay.y);
                }
            img[static_cast<size_t>(j) * P + i] = acc / (sub * sub);
        }
    if (a.degrade) {
        if (u01(rng) < 0.3) gaussBlur(img, P, P, 0.3 + 1.3 * u01(rng));
        if (u01(rng) < 0.1) motionBlur(img, P, P, 2.0 + 3.0 * u01(rng), M_PI * u01(rng));
        if (u01(rng) < 0.2) {  // downscale, then upscale: softness of small old pictures
            const double k = 1.3 + 1.2 * u01(rng);
            const int n = std::max(8, static_cast<int>(P / k));
            img = resampleTo(resampleTo(img, P, P, n, n), n, n, P, P);
        }
        // The mean is taken before the tone changes and serves as the pivot for contrast, so that
        // lowering contrast does not darken the picture as a whole.
        double mean = 0;
        for (double v : img) mean += v;
        mean /= img.size();
        const double gamma = u01(rng) < 0.5 ? std::exp(0.6 * u(rng)) : 1.0;
        const double contrast = u01(rng) < 0.3 ? 0.45 + 0.55 * u01(rng) : 1.0;
        const double offset = u01(rng) < 0.3 ? 40.0 * u(rng) : 0.0;
        const double noise = u01(rng) < 0.35 ? 1.0 + 7.0 * u01(rng) : 0.0;
        std::normal_distribution<double> nd(0.0, 1.0);
        for (double& v : img) {
            double x = 255.0 * std::pow(std::min(std::max(v, 0.0), 255.0) / 255.0, gamma);
            // With mean 120, contrast 0.5 and offset 10 a value of 200 becomes 120 + 40 + 10 =
            // 170.
            x = mean + (x - mean) * contrast + offset;
            if (noise > 0) x += noise * nd(rng);
            v = x;
        }
        if (a.exposure > 0.0 && u01(rng) < a.exposure) {
            // Exposure error: the gain, then for over-exposure a highlight roll-off above the
            // knee (slope 0.1 to 1); toGray clips at 255.
            const bool over = u01(rng) < 0.5;
            const double gain = over ? 1.15 + 0.45 * u01(rng) : 0.4 + 0.4 * u01(rng);
            const double knee = 170.0 + 65.0 * u01(rng), slope = 0.1 + 0.9 * u01(rng);
            for (double& v : img) {
                double x = std::max(v, 0.0) * gain;
                // With knee 200 and slope 0.5, a value of 160 under a gain of 1.4 rises to 224 and
                // is brought back to 212, so highlights flatten before they clip.
                if (over && x > knee) x = knee + (x - knee) * slope;
                v = x;
            }
        }
    }
    Gray work = toGray(img, P, P);
    // Compression follows the conversion to bytes, so it works on rounded and clipped pixels as in
    // a stored picture.
    if (a.degrade && u01(rng) < 0.35) jpegRoundTrip(&work, 15 + static_cast<int>(60 * u01(rng)));
    // The level, with the detector's resize, and the nearest grid window.
    const int L = static_cast<int>(P / level);
    // At scale 1 the picture is used as it is, so no resize softens it.
    const Gray lv = level == 1.0 ? work : resizeLevel(work, level, L, L);
    const int sQ10 = static_cast<int>(level * 1024);
    const bool fine = vpl_detect::GridStepQ10(sQ10) != 1024;
    // Window at level position X covers working edges from X x level - 0.5 on.
    const double idealX = (cx - S / 2 + 0.5) / level, idealY = (cy - S / 2 + 0.5) / level;
    // Each axis gets its own phase, since a face can fall anywhere on the grid in x and y
    // independently.
    int X = nearestGrid(idealX, fine, static_cast<int>(rng() % 3), lv.w - 20);
    int Y = nearestGrid(idealY, fine, static_cast<int>(rng() % 3), lv.h - 20);
    // Part of the windows are moved one pixel right or down, so training also sees faces slightly
    // off the best position. The limit keeps the window inside the level.
    if (u01(rng) < a.neighbourProb) {
        if (rng() & 1)
            X = std::min(X + 1, lv.w - 20);
        else
            Y = std::min(Y + 1, lv.h - 20);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) out[y * 20 + x] = lv.at(X + x, Y + y);
}

// Paints the face into a synthetic camera frame and then samples it in one of two ways: as a scan
// level of the subsampled working image, or as a patch around a roughly known face. Both paths end
// in a picture lv, a position X, Y and a last valid position, from which the window is cut.
void renderTracked(const Face& f, const TrackAugment& a, std::mt19937& rng, uint8_t* out) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    const Framing fr = frameFace(f);
    const bool scan = u01(rng) < a.scanShare;
    // Face box side F in frame pixels and the step D (Q10 frame pixels per sample) of the
    // working image or of the patch; on the scan, the level scale s whose window fits the
    // face within half a level step.
    double F = 0.0, s = 1.0;
    int D = 1024;
    if (scan) {
        static const int kSteps[3] = {2048, 4096, 8192};
        // Step and level are drawn first and the face size follows from them, so the face fits the
        // window. Step 2048 with s = 1 gives sizes around 20 * 2 = 40 frame pixels. Combinations
        // outside 24 to 280 are drawn again, the same range the patch branch covers.
        for (;;) {
            D = kSteps[rng() % 3];
            s = trackerLevelScale(static_cast<int>(rng() % 10));
            F = 20.0 * s * std::exp(0.09 * u(rng)) * D / 1024.0;
            if (F >= 24.0 && F <= 280.0) break;
        }
    } else {
        // Uniform in the logarithm: 24 to 48 is as likely as 48 to 96.
        F = std::exp(std::log(24.0) + u01(rng) * (std::log(280.0) - std::log(24.0)));
        // The known box is off by up to a tenth in size: the face shows 18 to 22 pixels wide.
        D = static_cast<int>(static_cast<double>(trackerCropFactor(F * std::exp(0.1 * u(rng)), 20)) * 1024.0);
    }
    const double d = D / 1024.0;
    const int P = scan ? static_cast<int>(std::ceil(F / d * 1.7 + 8 * s)) + 4 : 41;
    // The frame has to hold everything sampled later. For the scan these are P samples d apart
    // plus one step of phase: d = 2, s = 1 and F = 40 give P = 46 and R = 98. For the patch they
    // are 21 samples each way plus the error of the centre, which stays below 0.1 F: d = 5 and F =
    // 100 give 238.
    const int R = scan ? static_cast<int>(std::ceil(P * d + d)) + 4 : static_cast<int>(std::ceil(2 * (21 * d + 0.1 * F))) + 8;
    // The frame around the face, the face centre at a random sub-pixel place.
    const double fcx = R / 2.0 + u01(rng), fcy = R / 2.0 + u01(rng);
    const double roll = a.roll * u(rng) * M_PI / 180.0;
    const double c = std::cos(roll), sn = std::sin(roll);
    const double ratio = fr.side / F;  // crop pixels per frame pixel
    const bool area = ratio > 1.3 && u01(rng) < 0.75;
    const int sub = area ? std::min(4, static_cast<int>(std::ceil(ratio))) : 1;
    std::vector<double> img(static_cast<size_t>(R) * R);
    for (int j = 0; j < R; ++j)
        for (int i = 0; i < R; ++i) {
            double acc = 0;
            for (int sj = 0; sj < sub; ++sj)
                for (int si = 0; si < sub; ++si) {
                    // Pixel i covers i to i + 1 here, unlike in renderScanned, so there is no
                    // -0.5; the position formulas below take it off instead.
                    const double wx = (i + (si + 0.5) / sub - fcx) * ratio;
                    const double wy = (j + (sj + 0.5) / sub - fcy) * ratio;
                    double fx = c * wx - sn * wy;
                    const double fy = sn * wx + c * wy;
                    if (a.mirror) fx = -fx;
                    acc += sampleBilinear(*f.img, fr.centre.x + fx * fr.ax.x + fy * fr.ay.x,
                                          fr.centre.y + fx * fr.ax.y + fy * fr.ay.y);
                }
            img[static_cast<size_t>(j) * R + i] = acc / (sub * sub);
        }
    if (a.degrade) {
        // Preview conditions in frame pixels; defocus and motion grow with the face (a near face).
        const double near = std::max(1.0, F / 100.0);
        // The blur is scaled by near, which is 1 up to a face of 100 pixels and 2 at 200, so its
        // width follows the face instead of fading once the frame is subsampled.
        if (u01(rng) < 0.5) gaussBlur(img, R, R, (0.4 + 1.4 * u01(rng)) * near);
        if (u01(rng) < 0.15) motionBlur(img, R, R, (2.0 + 4.0 * u01(rng)) * near, M_PI * u01(rng));
        if (u01(rng) < 0.15) {
            const double k = 1.3 + 1.2 * u01(rng);
            const int n = std::max(8, static_cast<int>(R / k));
            img = resampleTo(resampleTo(img, R, R, n, n), n, n, R, R);
        }
        double mean = 0;
        for (double v : img) mean += v;
        mean /= img.size();
        const double gamma = u01(rng) < 0.5 ? std::exp(0.5 * u(rng)) : 1.0;
        const double contrast = u01(rng) < 0.35 ? 0.35 + 0.65 * u01(rng) : 1.0;
        const double light = u01(rng) < 0.4 ? 0.4 + 0.6 * u01(rng) : 1.0;
        const double noise = u01(rng) < 0.6 ? 1.0 + 7.0 * u01(rng) : 0.0;
        std::normal_distribution<double> nd(0.0, 1.0);
        for (double& v : img) {
            double x = 255.0 * std::pow(std::min(std::max(v, 0.0), 255.0) / 255.0, gamma);
            // Dimming comes after contrast and scales the whole frame towards black. The noise is
            // added afterwards and so weighs more in a dark frame.
            x = (mean + (x - mean) * contrast) * light;
            if (noise > 0) x += noise * nd(rng);
            v = x;
        }
    }
    const Gray frame = toGray(img, R, R);
    const double bx = fcx - F / 2, by = fcy - F / 2;  // face box corner, frame pixels
    int X = 0, Y = 0;
    Gray lv;
    int last = 20;  // last window position: the patch's search range ends at 21
    if (scan) {
        // Working image: every d-th frame pixel from a random phase; then the level.
        const int step = static_cast<int>(D);
        // The phase is a whole number of frame pixels below the step: step 4096 gives 0 to 3.
        const int ox = static_cast<int>(rng() % static_cast<unsigned>(D >> 10)),
                  oy = static_cast<int>(rng() % static_cast<unsigned>(D >> 10));
        const Gray work = trackerWorking(frame, ox, oy, step, P, P);
        const int q10 = static_cast<int>(s * 1024);
        const int L = static_cast<int>(P / s);
        lv = trackerLevel(work, q10, L, L);
        const bool fine = trackerGridStep(q10, (rng() & 1) != 0) != 1024;
        // Working pixel i shows frame pixel ox + i d; level pixel j covers working [j s, (j + 1) s).
        const double idealX = ((bx - ox - 0.5) / d + 0.5) / s, idealY = ((by - oy - 0.5) / d + 0.5) / s;
        X = nearestGrid(idealX, fine, static_cast<int>(rng() % 3), lv.w - 20);
        Y = nearestGrid(idealY, fine, static_cast<int>(rng() % 3), lv.h - 20);
        // The level is square, so one limit serves both X and Y.
        last = lv.w - 20;
    } else {
        // The patch around the known centre, off by up to a twelfth of the face.
        const int cx = static_cast<int>(std::lround(fcx + F / 12.0 * u(rng)));
        const int cy = static_cast<int>(std::lround(fcy + F / 12.0 * u(rng)));
        // Frame position of the patch's first sample, 20 samples before its centre, needed to
        // express the face box in patch samples.
        const int x0 = cx - trackerSample(D, 20), y0 = cy - trackerSample(D, 20);
        lv = trackerPatch(frame, cx, cy, static_cast<float>(D) / 1024.0f);
        // The same mapping as for the scan, with level scale 1 and x0 as the phase. For d = 5 and
        // a box corner 48 pixels from x0 it gives 47.5 / 5 + 0.5 = 10. The nearest whole position
        // is taken, with no grid phase.
        X = std::min(std::max(static_cast<int>(std::lround((bx - x0 - 0.5) / d + 0.5)), 0), last);
        Y = std::min(std::max(static_cast<int>(std::lround((by - y0 - 0.5) / d + 0.5)), 0), last);
    }
    if (u01(rng) < a.neighbourProb) {
        if (rng() & 1)
            X = std::min(X + 1, last);
        else
            Y = std::min(Y + 1, last);
    }
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) out[y * 20 + x] = lv.at(X + x, Y + y);
}

// Ten threads decode the listed pictures, then one loop hands them out in list order. False means
// that the list could not be read or no training picture was left.
bool loadNegatives(const std::string& root, NegativeImages* out, std::string* error) {
    std::vector<std::string> files;
    if (!readNegativeList(root, &files, error)) return false;
    std::vector<Gray> imgs(files.size());
    // One char per file, because neighbouring flags are written by different threads; the packed
    // bits of a vector of bool would share bytes and race.
    std::vector<char> ok(files.size(), 0);
    std::atomic<int> next(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 10; ++t)
        pool.emplace_back([&] {
            // fetch_add gives each index to one thread, which writes only its own slots, so no
            // lock is needed.
            for (int i; (i = next.fetch_add(1)) < static_cast<int>(files.size());)
                ok[i] = loadJpegGray(root + "/negatives/images/" + files[i], &imgs[i]) && imgs[i].w >= 24 && imgs[i].h >= 24;
        });
    for (auto& th : pool) th.join();
    for (size_t i = 0; i < files.size(); ++i) {
        if (!ok[i]) continue;
        // The split uses the position in the list and not among the loaded pictures, so an
        // unreadable file does not move the others to the other side.
        if (isHeldOutNegative(i))
            out->validation.push_back(std::move(imgs[i]));
        else
            out->train.push_back(std::move(imgs[i]));
    }
    return !out->train.empty();
}

}  // namespace train

namespace train {

namespace {

// Area average of a region [x0, x0 + rw) x [y0, y0 + rh) of g down to ow x oh.
Gray areaCut(const Gray& g, double x0, double y0, double rw, double rh, int ow, int oh) {
    Gray o;
    o.w = ow;
    o.h = oh;
    o.px.resize(static_cast<size_t>(ow) * oh);
    const double kx = rw / ow, ky = rh / oh;
    for (int y = 0; y < oh; ++y) {
        // A block is at least one pixel high. With a step of 2.5 from 0 the first rows cover 0 to
        // 1 and 2 to 4: neighbouring blocks meet without a gap, and their sizes vary by one.
        const int ya = static_cast<int>(y0 + y * ky), yb = std::max(ya + 1, static_cast<int>(y0 + (y + 1) * ky));
        for (int x = 0; x < ow; ++x) {
            const int xa = static_cast<int>(x0 + x * kx), xb = std::max(xa + 1, static_cast<int>(x0 + (x + 1) * kx));
            uint64_t sum = 0;
            int n = 0;
            for (int yy = ya; yy < std::min(yb, g.h); ++yy)
                for (int xx = xa; xx < std::min(xb, g.w); ++xx) sum += g.at(xx, yy), ++n;
            // Adding n / 2 rounds to nearest instead of down. A block wholly outside the picture
            // has n = 0 and is written as black.
            o.px[static_cast<size_t>(y) * ow + x] = static_cast<uint8_t>(n ? (sum + n / 2) / n : 0);
        }
    }
    return o;
}

}  // namespace

namespace {

// The picture of a plasma-style scene folder with the most pixels ("WxH.ext" names).
std::string largestScenePicture(const std::string& sceneDir) {
    const std::string imgDir = sceneDir + "/contents/images";
    std::string best;
    long bestPixels = 0;
    if (DIR* id = opendir(imgDir.c_str())) {
        while (dirent* e = readdir(id)) {
            int w = 0, h = 0;
            // Names that do not begin with two numbers joined by x, the dot entries among them,
            // are passed over. "1920x1080.jpg" counts as 2073600 pixels; the size is taken from
            // the name without opening the file.
            if (std::sscanf(e->d_name, "%dx%d.", &w, &h) == 2 && static_cast<long>(w) * h > bestPixels) {
                bestPixels = static_cast<long>(w) * h;
                best = e->d_name;
            }
        }
        closedir(id);
    }
    return best.empty() ? std::string() : imgDir + "/" + best;
}

bool isPictureName(const std::string& n) {
    const size_t dot = n.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = n.substr(dot + 1);
    // The cast to unsigned char is required, as tolower is undefined for negative values such as
    // those of non-ASCII bytes in a signed char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "jpg" || ext == "jpeg" || ext == "png";
}

// A name with its resolution tag ("_1920x1080") and orientation tag ("_Portrait") removed:
// copies of one picture at several sizes share it.
std::string pictureKey(const std::string& n) {
    // "Lake_1920x1080.jpg" first becomes "Lake_.jpg" and then "Lake.jpg";
    // "Lake_Portrait_1080x1920.jpg" ends at the same key, so portrait and landscape copies compete
    // for one place.
    std::string k;
    for (size_t i = 0; i < n.size();) {
        size_t j = i;
        while (j < n.size() && std::isdigit(static_cast<unsigned char>(n[j]))) ++j;
        if (j > i && j < n.size() && n[j] == 'x') {
            size_t m = j + 1;
            while (m < n.size() && std::isdigit(static_cast<unsigned char>(n[m]))) ++m;
            // Digits have to stand on both sides of the x. Otherwise the name is copied one
            // character at a time, and "3x.png" stays as it is.
            if (m > j + 1) {
                i = m;
                continue;
            }
        }
        k += n[i++];
    }
    const size_t p = k.find("_Portrait");
    if (p != std::string::npos) k.erase(p, 9);
    // Removes the underscores that the tags leave before the extension, one per round, until none
    // is left.
    while (true) {
        const size_t u = k.find("_.");
        if (u == std::string::npos) break;
        k.erase(u, 1);
    }
    return k;
}

// Walks the tree and keeps, for each folder and picture key, the file with the most bytes. A
// folder that cannot be opened contributes nothing.
void collectPictures(const std::string& dir, const std::vector<std::string>& skip,
                     std::map<std::string, std::pair<long, std::string>>* byKey) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    // The names are copied and the folder is closed before descending, so a deep tree does not
    // pile up open directory handles.
    closedir(d);
    for (const std::string& n : names) {
        // Skipping names with a leading dot also leaves out "." and "..", without which the
        // recursion would not end. The skip list applies to folders and files alike.
        if (n.empty() || n[0] == '.' || std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
        const std::string path = dir + "/" + n;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collectPictures(path, skip, byKey);
        } else if (S_ISREG(st.st_mode) && isPictureName(n)) {
            // The folder is part of the key, so pictures of the same name in different folders are
            // kept apart.
            auto& slot = (*byKey)[dir + "/" + pictureKey(n)];
            if (static_cast<long>(st.st_size) > slot.first) slot = {static_cast<long>(st.st_size), path};
        }
    }
}

}  // namespace

// Each picture's cuts depend on seed and its index alone and are gathered in a slot of their own,
// so the thread count does not change the result. An unreadable picture yields no cuts but keeps
// its index. Returns the number of cuts added.
int addBackgroundPictures(const std::vector<std::string>& files, int cuts, uint32_t seed, int threads,
                          NegativeImages* out) {
    std::vector<std::vector<Gray>> got(files.size());
    std::atomic<size_t> next(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                porcelane::RgbImage rgb;
                std::string err;
                if (!porcelane::readImage(files[i], &rgb, &err)) continue;
                Gray g;
                g.w = rgb.width;
                g.h = rgb.height;
                g.px.resize(static_cast<size_t>(g.w) * g.h);
                for (size_t k = 0; k < g.px.size(); ++k) {
                    const int r = rgb.pixels[3 * k], gg = rgb.pixels[3 * k + 1], b = rgb.pixels[3 * k + 2];
                    // The weights add up to 1024, so the shift by 10 brings white back to exactly
                    // 255.
                    g.px[k] = static_cast<uint8_t>((117 * b + 601 * gg + 306 * r) >> 10);
                }
                rgb.pixels.clear();
                std::mt19937 rng(seed * 7u + static_cast<uint32_t>(i) * 7919u);
                std::uniform_real_distribution<double> u01(0.0, 1.0);
                for (int c = 0; c < cuts; ++c) {
                    // The exponent runs from 0 to 3, giving 1 down to 1/8 with every halving
                    // equally likely; a draw of 1/3 gives one half.
                    const double frac = std::pow(0.5, 3.0 * u01(rng));  // of the shorter side
                    const double rh = frac * std::min(g.w, g.h) * (0.75 + 0.25 * u01(rng));
                    // The width is 1 to 1.5 times the height, limited by the picture, so x0 and y0
                    // below cannot become negative.
                    const double rw = std::min<double>(g.w, rh * (1.0 + 0.5 * u01(rng)));
                    const double x0 = u01(rng) * (g.w - rw), y0 = u01(rng) * (g.h - rh);
                    const int longer = 240 + static_cast<int>(400 * u01(rng));
                    // A region of 1200 x 900 with longer = 400 gives k = 3 and a cut of 400 x 300.
                    const double k = std::max(rw, rh) / longer;
                    // A region smaller than its target is dropped and not drawn again, so a
                    // picture can yield fewer cuts than asked for.
                    if (k < 1.0) continue;  // never enlarge
                    Gray cut = areaCut(g, x0, y0, rw, rh, static_cast<int>(rw / k), static_cast<int>(rh / k));
                    if (cut.w < 24 || cut.h < 24) continue;
                    // The detector's working size: longer side at most 600.
                    const int m = std::max(cut.w, cut.h);
                    // The longer side can come out at up to 639 pixels; 630 x 420 is divided by
                    // 1.05 to 600 x 400.
                    if (m > 600) {
                        const double f = static_cast<double>(static_cast<float>(m) / 600.0f);
                        cut = resizeLevel(cut, f, static_cast<int>(cut.w / f), static_cast<int>(cut.h / f));
                    }
                    got[i].push_back(std::move(cut));
                }
            }
        });
    for (auto& th : pool) th.join();
    int added = 0;
    for (auto& v : got)
        for (auto& g : v) {
            out->train.push_back(std::move(g));
            ++added;
        }
    return added;
}

// Returns 0 when the folder cannot be opened; scenes without a usable picture are left out.
int addWallpaperBackgrounds(const std::string& dir, int cuts, uint32_t seed, const std::vector<std::string>& skip,
                            int threads, NegativeImages* out) {
    std::vector<std::string> scenes;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.empty() || n[0] == '.' || std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
        scenes.push_back(n);
    }
    closedir(d);
    // readdir gives no defined order, and a picture's place in the list seeds its cuts, so the
    // names are sorted to make a run repeatable. Adding or skipping a scene changes the cuts of
    // the pictures after it.
    std::sort(scenes.begin(), scenes.end());
    std::vector<std::string> files;
    for (const std::string& sc : scenes) {
        const std::string f = largestScenePicture(dir + "/" + sc);
        if (!f.empty()) files.push_back(f);
    }
    return addBackgroundPictures(files, cuts, seed, threads, out);
}

std::vector<std::string> backgroundPictures(const std::string& dir, const std::vector<std::string>& skip) {
    std::map<std::string, std::pair<long, std::string>> byKey;
    collectPictures(dir, skip, &byKey);
    std::vector<std::string> files;
    // The map is ordered by its key of folder and cleaned name, which gives the list a fixed order
    // whatever the directory returned.
    for (auto& kv : byKey) files.push_back(kv.second.second);
    return files;
}

}  // namespace train
