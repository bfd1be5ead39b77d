// make_sequences: deterministic preview sequences for the face tracker, made at run time
// from real face crops pasted over real face-free photos (moving, scaling, turning in
// plane, briefly covered, under dimming light) and from the bundled sample (panned and
// zoomed). Each sequence can be written as numbered PNG frames with a truth table, and can
// be run through VPL_FaceDetect in preview mode, printing the tracking figures.
//
//   make_sequences --data DIR [--seed N] [--out DIR] [--evaluate] [--only NAME]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"

using porcelane::RgbImage;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kFps = 30;

struct Pt {
    double x, y;
};

// A face source: a crop with its eyes and mouth centre.
struct FaceSource {
    RgbImage image;
    Pt leftEye, rightEye, mouth;
};

// One face's path through a sequence: per frame, centre of the eyes-mouth triangle's
// face box, its size (pixels, about 2.4 eye distances), the in-plane turn and whether
// it is shown and covered.
struct Track {
    // Index into the generator's loaded faces, taken modulo their number, so tracks with different
    // values below that number show different people.
    int32_t source;
    // The last frame is included: 0 to 299 is 300 frames. This differs from coverTo below, which
    // is excluded.
    int32_t first, last;            // frames shown
    // A pair of -1 means never covered, because no frame f satisfies f < -1.
    int32_t coverFrom, coverTo;     // frames covered (end excluded)
    Pt from, to;                    // centre path (linear, with a sway)
    // sizeTo is reached halfway through the track, not at its end. The face is back at sizeFrom on
    // its last frame.
    double sizeFrom, sizeTo;        // face size path
    double turnAmp;                 // in-plane turn amplitude, degrees
    double sway;                    // sway amplitude, pixels
};

struct Sequence {
    std::string name;
    int32_t width, height, frames;
    // Taken modulo the number of loaded photos when rendering, so with three photos loaded, index
    // 4 shows photo 1. The -1 is never used as an index, since sample sequences take their own
    // path in render().
    int32_t background;             // index into the background photos, -1 for the sample
    double dimTo;                   // light at the last frame (1 = unchanged)
    bool still = false;             // jitter is measured on its faces
    std::vector<Track> tracks;
    // Sample sequence: pan and zoom of the bundled picture.
    bool sample = false;
};

// What is true of one face in one frame, in frame pixels. For track faces that are not shown the
// points stay at zero, so check shown before using them.
struct FaceTruth {
    bool shown, covered;
    Pt eyes[2], mouth;
};

Sequence makeSequence(const char* name, int32_t w, int32_t h, int32_t frames, int32_t background, double dimTo) {
    Sequence s;
    s.name = name;
    s.width = w;
    s.height = h;
    s.frames = frames;
    s.background = background;
    s.dimTo = dimTo;
    return s;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Blends the four pixels around (x, y), channel by channel. At x = 2.25 the weights are 0.75 for
// column 2 and 0.25 for column 3. Points outside the picture return false and leave out untouched,
// so the caller has to choose a fallback.
bool sampleBilinear(const RgbImage& im, double x, double y, double out[3]) {
    if (x < 0 || y < 0 || x > im.width - 1 || y > im.height - 1) return false;
    // Truncation equals floor here because negative coordinates were rejected above.
    const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
    // On the last column or row the neighbour would lie outside the picture. Clamping keeps the
    // read in bounds, and its weight is zero there anyway.
    const int32_t x1 = std::min(x0 + 1, im.width - 1), y1 = std::min(y0 + 1, im.height - 1);
    const double fx = x - x0, fy = y - y0;
    for (int c = 0; c < 3; ++c) {
        auto p = [&](int32_t xx, int32_t yy) { return im.pixels[(static_cast<size_t>(yy) * im.width + xx) * 3 + c]; };
        out[c] = (p(x0, y0) * (1 - fx) + p(x1, y0) * fx) * (1 - fy) + (p(x0, y1) * (1 - fx) + p(x1, y1) * fx) * fy;
    }
    return true;
}

// Reads a tab-separated table into one map per line, keyed by the header's column names. A file
// that cannot be opened gives no rows rather than an error; load() notices this when it finds too
// few pictures. A line shorter than the header lacks the missing keys, so at() on them throws.
std::vector<std::map<std::string, std::string>> readTsv(const std::string& path) {
    std::vector<std::map<std::string, std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> head;
    auto split = [](const std::string& s) {
        std::vector<std::string> v;
        std::stringstream ss(s);
        std::string f;
        while (std::getline(ss, f, '\t')) v.push_back(f);
        return v;
    };
    if (std::getline(in, line)) head = split(line);
    while (std::getline(in, line)) {
        const auto v = split(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < head.size() && i < v.size(); ++i) row[head[i]] = v[i];
        rows.push_back(row);
    }
    return rows;
}

// The face state of a track at frame f.
struct Pose {
    Pt centre;
    double size, turn;
};
Pose poseAt(const Track& t, int32_t f) {
    // Progress along the track, 0 on its first frame and 1 on its last. A track of one frame would
    // divide by zero, so it stays at 0.
    const double u = t.last > t.first ? static_cast<double>(f - t.first) / (t.last - t.first) : 0.0;
    Pose p;
    // Two full sway periods across and three at half the amplitude down, so the face weaves. Both
    // sines are zero at u = 0 and u = 1, which keeps the ends of the path exactly at from and to.
    p.centre = {lerp(t.from.x, t.to.x, u) + t.sway * std::sin(2 * kPi * u * 2),
                lerp(t.from.y, t.to.y, u) + 0.5 * t.sway * std::sin(2 * kPi * u * 3)};
    // Size: up and down along the path.
    p.size = lerp(t.sizeFrom, t.sizeTo, 0.5 - 0.5 * std::cos(2 * kPi * u));
    // One and a half periods: the turn peaks at +turnAmp for u = 1/6 and 5/6 and at -turnAmp for u
    // = 1/2, the moment when the size reaches sizeTo. It is zero at both ends.
    p.turn = t.turnAmp * std::sin(2 * kPi * u * 1.5);
    return p;
}

// Source-to-frame similarity of a face: face size s maps to an eye distance of s / 2.4.
struct Map {
    // a and b are the scale times the cosine and sine of the turn, so shapes keep their
    // proportions. With y pointing down, a positive turn is clockwise on screen.
    double a, b, tx, ty;  // x' = a x - b y + tx, y' = b x + a y + ty
    Pt apply(Pt p) const { return {a * p.x - b * p.y + tx, b * p.x + a * p.y + ty}; }
};
// Builds the map in two steps: scale and turn about the origin, then the shift that brings the
// face centre to the pose centre. The two eyes must not coincide, because their distance is a
// divisor. Any tilt of the eyes already in the crop remains, and the pose's turn is added to it.
Map faceMap(const FaceSource& src, const Pose& p) {
    const Pt mid = {(src.leftEye.x + src.rightEye.x) / 2, (src.leftEye.y + src.rightEye.y) / 2};
    const double eyeDist = std::hypot(src.rightEye.x - src.leftEye.x, src.rightEye.y - src.leftEye.y);
    // For eyes 40 pixels apart in the crop and a pose size of 120, the target eye distance is 50
    // and the scale is 1.25.
    const double k = (p.size / 2.4) / eyeDist;
    const double th = p.turn * kPi / 180;
    Map m = {k * std::cos(th), k * std::sin(th), 0, 0};
    // The face centre (between eye midpoint and mouth) goes to the pose centre.
    const Pt fc = {(mid.x * 2 + src.mouth.x) / 3, (mid.y * 2 + src.mouth.y) / 3};
    // This has to be computed while tx and ty are still zero, since the shift is the difference
    // between the pose centre and this unshifted point.
    const Pt q = m.apply(fc);
    m.tx = p.centre.x - q.x;
    m.ty = p.centre.y - q.y;
    return m;
}

// Only faces and backgrounds that the table trainers hold out are used: one face crop in
// ten by an FNV-1a hash of its file name, one face-free photo in ten by its row.
bool heldOutFace(const std::string& file) {
    uint32_t h = 2166136261u;
    // The unsigned char keeps bytes above 127 from being sign-extended, and the multiplication
    // wraps modulo 2^32 as the hash requires. A signed char or a wider type would select other
    // files.
    for (unsigned char c : file) h = (h ^ c) * 16777619u;
    return h % 10u == 0u;
}
// Rows count from zero after the header, so rows 3, 13, 23 and so on are taken.
bool heldOutBackground(size_t row) { return row % 10 == 3; }

// Holds the pictures and renders frames from them. Call load() before rendering, and loadSample()
// before sequences() if the sample sequence is wanted. After that, render() depends only on the
// sequence and frame number, so frames can be rendered in any order and repeatedly with the same
// result.
class Generator {
public:
    Generator(const std::string& data, uint32_t seed) : data_(data), rng_(seed) {}

    // Picks the faces and backgrounds in an order set by the seed. Both shuffles draw from the
    // same generator, faces first, so a change in the number of usable faces can also change which
    // backgrounds are chosen.
    bool load(std::string* error) {
        const auto faces = readTsv(data_ + "/faces/caltech-webfaces.tsv");
        std::vector<size_t> frontal;
        for (size_t i = 0; i < faces.size(); ++i) {
            const auto& r = faces[i];
            // Rows without a pose are skipped before the at() calls, but a row that has one needs
            // the other columns too. The bounds are compared as text, so "160.0" would not match
            // "160".
            if (r.count("pose") && r.at("pose") == "frontal" && r.at("valid_x0") == "0" && r.at("valid_y0") == "0" &&
                r.at("valid_x1") == "160" && r.at("valid_y1") == "160" && heldOutFace(r.at("file"))) {
                frontal.push_back(i);
            }
        }
        std::shuffle(frontal.begin(), frontal.end(), rng_);
        // A crop that cannot be read is passed over and the next candidate takes its place, until
        // six are loaded or the list ends.
        for (size_t k = 0; k < frontal.size() && faces_.size() < 6; ++k) {
            const auto& r = faces[frontal[k]];
            FaceSource s;
            std::string e;
            if (!porcelane::readImage(data_ + "/faces/caltech-webfaces/" + r.at("file"), &s.image, &e)) continue;
            s.leftEye = {std::stod(r.at("imgleft_eye_x")), std::stod(r.at("imgleft_eye_y"))};
            s.rightEye = {std::stod(r.at("imgright_eye_x")), std::stod(r.at("imgright_eye_y"))};
            s.mouth = {std::stod(r.at("mouth_x")), std::stod(r.at("mouth_y"))};
            faces_.push_back(std::move(s));
        }
        const auto negs = readTsv(data_ + "/negatives/images.tsv");
        std::vector<size_t> order;
        for (size_t i = 0; i < negs.size(); ++i) {
            if (heldOutBackground(i)) order.push_back(i);
        }
        std::shuffle(order.begin(), order.end(), rng_);
        // Up to five photos, one for each background index that sequences() uses.
        for (size_t k = 0; k < order.size() && backgrounds_.size() < 5; ++k) {
            RgbImage im;
            std::string e;
            if (porcelane::readImage(data_ + "/negatives/images/" + negs[order[k]].at("file"), &im, &e)) {
                backgrounds_.push_back(std::move(im));
            }
        }
        // The tracks refer to sources 0 to 2, so three faces are the least that keeps those
        // sources distinct. One background is enough, since the index wraps round.
        if (faces_.size() < 3 || backgrounds_.empty()) {
            *error = "face crops or backgrounds not found under " + data_;
            return false;
        }
        return true;
    }
    bool loadSample(const std::string& path, std::string* error) { return porcelane::readImage(path, &sample_, error); }

    std::vector<Sequence> sequences() const {
        std::vector<Sequence> list;
        // Two faces crossing a 640 x 480 frame, growing from 40 to 200 pixels and back,
        // turning up to 30 degrees, one covered briefly, the light dimming to 45 percent.
        Sequence a = makeSequence("two-faces-640", 640, 480, 300, 0, 0.45);
        // Values in Track's order: source, first, last, coverFrom, coverTo, from, to, sizeFrom,
        // sizeTo, turnAmp, sway. The cover hides frames 150 to 157, just after the face is at its
        // largest.
        a.tracks.push_back({0, 0, 299, 150, 158, {170, 200}, {470, 260}, 40, 200, 30, 20});
        a.tracks.push_back({1, 0, 299, -1, -1, {520, 330}, {160, 300}, 60, 120, -25, 15});
        list.push_back(a);
        // A still face (jitter), 640 x 480.
        Sequence b = makeSequence("still-640", 640, 480, 150, 1, 1.0);
        // With equal ends, equal sizes, no turn and no sway, poseAt() gives the same pose on every
        // frame. The background still pans behind the face, so the frames are not identical.
        b.still = true;
        b.tracks.push_back({2, 0, 149, -1, -1, {320, 240}, {320, 240}, 110, 110, 0, 0});
        list.push_back(b);
        // A face entering after two seconds (frames until it is reported).
        Sequence c = makeSequence("late-face-640", 640, 480, 200, 2, 0.8);
        // Frame 60 is two seconds in at 30 frames per second. evaluate() then leaves out one more
        // second and counts this face from frame 90.
        c.tracks.push_back({0, 60, 199, -1, -1, {250, 220}, {380, 250}, 80, 140, 15, 10});
        list.push_back(c);
        // 1280 x 720, two faces.
        Sequence d = makeSequence("two-faces-1280", 1280, 720, 300, 3, 0.6);
        d.tracks.push_back({1, 0, 299, 200, 208, {350, 360}, {900, 330}, 60, 200, 20, 30});
        d.tracks.push_back({2, 0, 299, -1, -1, {1000, 400}, {450, 420}, 90, 150, -30, 20});
        list.push_back(d);
        // No face: a panned photo.
        Sequence e = makeSequence("no-face-640", 640, 480, 300, 4, 0.7);
        // With no tracks the truth is empty, so evaluate() counts every reported box as a false
        // face.
        list.push_back(e);
        if (!sample_.pixels.empty()) {
            Sequence s = makeSequence("sample-pan-zoom", 640, 480, 200, -1, 1.0);
            s.sample = true;
            list.push_back(s);
        }
        return list;
    }

    // Frame f of a sequence and its truth.
    RgbImage render(const Sequence& s, int32_t f, std::vector<FaceTruth>* truth) const {
        RgbImage out;
        out.width = s.width;
        out.height = s.height;
        out.pixels.assign(static_cast<size_t>(s.width) * s.height * 3, 0);
        truth->clear();
        const double u = s.frames > 1 ? static_cast<double>(f) / (s.frames - 1) : 0;
        if (s.sample) {
            renderSample(s, u, &out, truth);
            return out;
        }
        // Background: the photo scaled to cover the frame 1.25 times, panned slowly.
        const RgbImage& bg = backgrounds_[static_cast<size_t>(s.background) % backgrounds_.size()];
        // The larger ratio makes the photo fill the frame both ways, and the 1.25 leaves slack to
        // pan in. An 800 x 600 photo in a 640 x 480 frame gets k = 1.0, with 160 pixels of slack
        // across and 120 down.
        const double k = 1.25 * std::max(static_cast<double>(s.width) / bg.width, static_cast<double>(s.height) / bg.height);
        const double spanX = bg.width * k - s.width, spanY = bg.height * k - s.height;
        // The offset stays between 0.1 and 0.9 of the slack, 16 to 144 pixels in the example
        // above, so panning does not run past the photo's sides.
        const double ox = spanX * (0.5 + 0.4 * std::sin(2 * kPi * u)), oy = spanY * 0.5;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                double px[3];
                if (!sampleBilinear(bg, (x + ox) / k, (y + oy) / k, px)) px[0] = px[1] = px[2] = 0;
                for (int c = 0; c < 3; ++c) out.pixels[(static_cast<size_t>(y) * s.width + x) * 3 + c] = static_cast<uint8_t>(px[c] + 0.5);
            }
        }
        for (const Track& t : s.tracks) {
            FaceTruth ft = {};
            ft.shown = f >= t.first && f <= t.last;
            ft.covered = f >= t.coverFrom && f < t.coverTo;
            if (!ft.shown) {
                truth->push_back(ft);
                continue;
            }
            // Later tracks are pasted over earlier ones where they overlap.
            const FaceSource& src = faces_[static_cast<size_t>(t.source) % faces_.size()];
            const Pose p = poseAt(t, f);
            const Map m = faceMap(src, p);
            ft.eyes[0] = m.apply(src.leftEye);
            ft.eyes[1] = m.apply(src.rightEye);
            ft.mouth = m.apply(src.mouth);
            paste(src, m, p.size, &out);
            if (ft.covered) cover(p, &out);
            truth->push_back(ft);
        }
        // Light dims linearly through the sequence.
        const double light = lerp(1.0, s.dimTo, u);
        // Applied last so that faces, covers and background darken alike. At a light of 0.45 a
        // value of 200 becomes 90. The 0.5 rounds to nearest, and with a light of at most 1 the
        // result stays within a byte.
        for (uint8_t& v : out.pixels) v = static_cast<uint8_t>(v * light + 0.5);
        return out;
    }

private:
    // Walks over frame pixels and looks up each one's place in the crop, which leaves no holes
    // when the face is enlarged or turned. The mask is measured in crop coordinates, so it turns
    // and scales with the face.
    void paste(const FaceSource& src, const Map& m, double size, RgbImage* out) const {
        // Inverse map; an ellipse around the face with a soft edge.
        const double det = m.a * m.a + m.b * m.b;
        const Pt mid = {(src.leftEye.x + src.rightEye.x) / 2, (src.leftEye.y + src.rightEye.y) / 2};
        // Must be the same face centre as in faceMap(), so that c below lands on the pose centre.
        const Pt fc = {(mid.x * 2 + src.mouth.x) / 3, (mid.y * 2 + src.mouth.y) / 3};
        const double eyeDist = std::hypot(src.rightEye.x - src.leftEye.x, src.rightEye.y - src.leftEye.y);
        const double rx = 1.25 * eyeDist, ry = 1.6 * eyeDist;
        const Pt c = m.apply(fc);
        // Half side of the square to scan. The size is 2.4 eye distances, so this reaches about
        // 2.9 of them, beyond the ellipse's farthest point at 1.7, whatever the turn.
        const int32_t r = static_cast<int32_t>(size * 1.2) + 2;
        for (int32_t y = std::max(0, static_cast<int32_t>(c.y) - r); y < std::min(out->height, static_cast<int32_t>(c.y) + r); ++y) {
            for (int32_t x = std::max(0, static_cast<int32_t>(c.x) - r); x < std::min(out->width, static_cast<int32_t>(c.x) + r); ++x) {
                const double dx = x - m.tx, dy = y - m.ty;
                const double sx = (m.a * dx + m.b * dy) / det, sy = (-m.b * dx + m.a * dy) / det;
                // The ellipse is centred a tenth of an eye distance above the face centre.
                const double ex = (sx - fc.x) / rx, ey = (sy - (fc.y - 0.1 * eyeDist)) / ry;
                const double d = std::sqrt(ex * ex + ey * ey);
                if (d >= 1.0) continue;
                // Fully opaque up to d = 0.85, then fading to nothing at 1. At d = 0.925 the face
                // and background mix half and half.
                const double alpha = std::min(1.0, (1.0 - d) / 0.15);
                double px[3];
                // Where the ellipse reaches past the crop, the background is left as it is.
                if (!sampleBilinear(src.image, sx, sy, px)) continue;
                uint8_t* o = &out->pixels[(static_cast<size_t>(y) * out->width + x) * 3];
                for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(o[k] * (1 - alpha) + px[k] * alpha + 0.5);
            }
        }
    }
    static void cover(const Pose& p, RgbImage* out) {
        // Half side of an upright square in one flat colour. The pasted ellipse reaches at most
        // about 0.71 of the face size from the centre (1.7 / 2.4), so 0.8 hides it at any turn. A
        // size of 200 gives a square 320 pixels wide.
        const int32_t h = static_cast<int32_t>(p.size * 0.8);
        for (int32_t y = std::max(0, static_cast<int32_t>(p.centre.y) - h); y < std::min(out->height, static_cast<int32_t>(p.centre.y) + h); ++y) {
            for (int32_t x = std::max(0, static_cast<int32_t>(p.centre.x) - h); x < std::min(out->width, static_cast<int32_t>(p.centre.x) + h); ++x) {
                uint8_t* o = &out->pixels[(static_cast<size_t>(y) * out->width + x) * 3];
                o[0] = 90;
                o[1] = 70;
                o[2] = 60;
            }
        }
    }
    void renderSample(const Sequence& s, double u, RgbImage* out, std::vector<FaceTruth>* truth) const {
        // Zoom 1.3 to 1.8 and back, panning left to right.
        const double zoom = 1.3 + 0.5 * (0.5 - 0.5 * std::cos(2 * kPi * u));
        // Dividing by 1.3 makes the smallest zoom just fill the frame. The scale then grows to 1.8
        // / 1.3, about 1.38 times that, in the middle of the sequence.
        const double k = zoom * std::max(static_cast<double>(s.width) / sample_.width, static_cast<double>(s.height) / sample_.height) / 1.3;
        // At the smallest zoom at least one direction has no slack, and rounding could push it
        // just below zero, hence the floor at 0.
        const double spanX = std::max(0.0, sample_.width * k - s.width), spanY = std::max(0.0, sample_.height * k - s.height);
        const double ox = spanX * (0.5 + 0.45 * std::sin(2 * kPi * u)), oy = spanY * 0.5;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                double px[3];
                if (!sampleBilinear(sample_, (x + ox) / k, (y + oy) / k, px)) px[0] = px[1] = px[2] = 0;
                for (int c = 0; c < 3; ++c) out->pixels[(static_cast<size_t>(y) * s.width + x) * 3 + c] = static_cast<uint8_t>(px[c] + 0.5);
            }
        }
        // The sample's faces (boxes of sample_faces.tsv): eyes and mouth at the usual
        // places of the box.
        static const double boxes[3][4] = {{104, 162, 180, 238}, {232, 218, 295, 281}, {344, 155, 434, 245}};
        for (const auto& b : boxes) {
            FaceTruth ft = {};
            // Takes a place given as fractions of the box to frame pixels, the reverse of the (x +
            // ox) / k lookup above. The first eye of the first box is at 126.8, 192.4 in the
            // sample (104 + 0.3 * 76, 162 + 0.4 * 76).
            auto map = [&](double fx, double fy) {
                const double x = b[0] + fx * (b[2] - b[0]), y = b[1] + fy * (b[3] - b[1]);
                return Pt{x * k - ox, y * k - oy};
            };
            ft.eyes[0] = map(0.3, 0.4);
            ft.eyes[1] = map(0.7, 0.4);
            ft.mouth = map(0.5, 0.78);
            const auto inside = [&](Pt p) { return p.x >= 0 && p.y >= 0 && p.x < s.width && p.y < s.height; };
            // A face counts as shown only while both eyes and the mouth are in the frame, so it
            // can come and go as the view pans. Unlike for track faces, the points are filled in
            // either way.
            ft.shown = inside(ft.eyes[0]) && inside(ft.eyes[1]) && inside(ft.mouth);
            truth->push_back(ft);
        }
    }

    std::string data_;
    mutable std::mt19937 rng_;
    std::vector<FaceSource> faces_;
    std::vector<RgbImage> backgrounds_;
    RgbImage sample_;
};

// Reported boxes hold their right column and bottom row: pixel column c covers
// c <= x < c + 1.
bool inBox(const FaceRect& r, Pt p) { return p.x >= r.left && p.x < r.right + 1 && p.y >= r.top && p.y < r.bottom + 1; }

// The test for a hit. Only containment matters; how much larger the box is than the face plays no
// part.
bool holds(const FaceRect& r, const FaceTruth& t) { return inBox(r, t.eyes[0]) && inBox(r, t.eyes[1]) && inBox(r, t.mouth); }

// A box on the face that does not hold it: it holds the centre of the eyes-mouth triangle
// but misses an eye or the mouth (too small, or lagging the face).
bool misframed(const FaceRect& r, const FaceTruth& t) {
    const Pt c = {(t.eyes[0].x + t.eyes[1].x + t.mouth.x) / 3, (t.eyes[0].y + t.eyes[1].y + t.mouth.y) / 3};
    return inBox(r, c) && !holds(r, t);
}

// Running figures for one face over a sequence. firstHit and appear are frame numbers, -1 until
// they happen. A frame is due when the face ought to be reported, and centres is filled only for
// still sequences.
struct FaceStats {
    int32_t due = 0, hit = 0, firstHit = -1, appear = -1;
    int32_t dueMisframed = 0;       // due frames missed with a misframed box on the face
    std::vector<Pt> centres;
};

// Runs a sequence through one engine, frame by frame in order, and compares the boxes with the
// truth. The engine is created here, so each sequence starts with a new one. Only the detection
// call is timed, not the rendering or conversion.
void evaluate(const Generator& gen, const Sequence& s, const std::string& outDir) {
    porcelane::Engine engine;
    std::vector<FaceStats> stats;
    int32_t falseFaces = 0, misframedBoxes = 0;
    double worstMs = 0, sumMs = 0;
    std::vector<FaceTruth> truth;
    for (int32_t f = 0; f < s.frames; ++f) {
        RgbImage rgb = gen.render(s, f, &truth);
        if (stats.size() < truth.size()) stats.resize(truth.size());
        porcelane::YuvPicture pic(rgb, 0x801);
        // Zeroed on every frame, so boxes from the frame before cannot be counted again if the
        // call fails without filling it.
        DetectedFaces faces = {};
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t status = VPL_FaceDetect(engine.get(), &pic.buffer(), 0x10000, &faces);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        sumMs += ms;
        worstMs = std::max(worstMs, ms);
        if (status != 0) std::printf("  frame %d: status %d\n", f, status);
        // Keeps the reported count within 0 to 10 before it is used as an index limit.
        const int32_t n = std::min(std::max(faces.count, 0), 10);
        std::vector<bool> used(static_cast<size_t>(n), false);
        for (size_t i = 0; i < truth.size(); ++i) {
            const FaceTruth& t = truth[i];
            FaceStats& st = stats[i];
            if (!t.shown) continue;
            if (st.appear < 0) st.appear = f;
            bool got = false, onIt = false;
            // Looks at all boxes before the loop below, which stops at the first one that holds
            // the face.
            for (int32_t k = 0; k < n; ++k) onIt = onIt || misframed(faces.face[k], t);
            for (int32_t k = 0; k < n; ++k) {
                if (holds(faces.face[k], t)) {
                    got = true;
                    used[static_cast<size_t>(k)] = true;
                    // Dividing by 2.0 keeps half pixels: left 10 and right 21 give 15.5. Centres
                    // are gathered from the first hit on, including the first second that the hit
                    // rate leaves out.
                    if (s.still) st.centres.push_back({(faces.face[k].left + faces.face[k].right) / 2.0, (faces.face[k].top + faces.face[k].bottom) / 2.0});
                    break;
                }
            }
            if (got && st.firstHit < 0) st.firstHit = f;
            // Counted after the face's first second, covered frames left out.
            if (f >= st.appear + kFps && !t.covered) {
                st.due += 1;
                st.hit += got ? 1 : 0;
                st.dueMisframed += !got && onIt ? 1 : 0;
            }
        }
        // Sorts each box into one class: on a face, misframed or false. Holding a face wins over
        // being misframed on another.
        for (int32_t k = 0; k < n; ++k) {
            bool onFace = used[static_cast<size_t>(k)];
            bool onCentre = false;
            for (const FaceTruth& t : truth) {
                // Tested again over all faces because used marks only the first box found for each
                // face. Without this, a second box holding the same face would count as false.
                // Covered faces still count as shown, so a box kept through a cover is not false
                // either.
                onFace = onFace || (t.shown && holds(faces.face[k], t));
                onCentre = onCentre || (t.shown && misframed(faces.face[k], t));
            }
            if (!onFace && onCentre) ++misframedBoxes;
            if (!onFace && !onCentre) ++falseFaces;
        }
        // Outlines go onto the frame only after detection has run, and the next frame is rendered
        // afresh, so they do not influence the figures.
        if (!outDir.empty()) {
            for (int32_t k = 0; k < n; ++k) {
                const FaceRect& r = faces.face[k];
                // The right column and bottom row belong to the box, hence the + 1. Clamping lets
                // boxes that extend past the frame be drawn in part.
                for (int32_t x = std::max(r.left, 0); x < std::min(r.right + 1, rgb.width); ++x) {
                    for (int32_t y : {r.top, r.bottom}) {
                        if (y >= 0 && y < rgb.height) {
                            uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * rgb.width + x) * 3];
                            p[0] = 0; p[1] = 255; p[2] = 0;
                        }
                    }
                }
                for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom + 1, rgb.height); ++y) {
                    for (int32_t x : {r.left, r.right}) {
                        if (x >= 0 && x < rgb.width) {
                            uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * rgb.width + x) * 3];
                            p[0] = 0; p[1] = 255; p[2] = 0;
                        }
                    }
                }
            }
            char name[64];
            std::snprintf(name, sizeof name, "/%s-%03d-tracked.png", s.name.c_str(), f);
            std::string e;
            porcelane::writeImage(outDir + name, rgb, &e);
        }
    }
    std::printf("%s (%dx%d, %d frames): false faces per 100 frames %.2f, misframed boxes on a face per 100 frames %.2f, "
                "time per frame mean %.2f ms, worst %.2f ms\n",
                s.name.c_str(), s.width, s.height, s.frames, 100.0 * falseFaces / s.frames, 100.0 * misframedBoxes / s.frames,
                sumMs / s.frames, worstMs);
    for (size_t i = 0; i < stats.size(); ++i) {
        const FaceStats& st = stats[i];
        // A face that was never shown has no figures to print.
        if (st.appear < 0) continue;
        std::printf("  face %zu: reported in %.1f%% of frames after its first second (%d of %d; of the %d missed, %d with a "
                    "misframed box on it), first reported %d frames after it appeared",
                    i, st.due > 0 ? 100.0 * st.hit / st.due : 0.0, st.hit, st.due, st.due - st.hit, st.dueMisframed,
                    st.firstHit < 0 ? -1 : st.firstHit - st.appear);
        if (s.still && !st.centres.empty()) {
            // The mean centre is needed first, so the distances from it take a second pass. The
            // rms is the root of the mean squared distance, and the largest is the single worst
            // frame.
            double mx = 0, my = 0;
            for (const Pt& c : st.centres) {
                mx += c.x;
                my += c.y;
            }
            mx /= st.centres.size();
            my /= st.centres.size();
            double rms = 0, worst = 0;
            for (const Pt& c : st.centres) {
                const double d = std::hypot(c.x - mx, c.y - my);
                rms += d * d;
                worst = std::max(worst, d);
            }
            std::printf("; centre jitter rms %.2f px, largest %.2f px", std::sqrt(rms / st.centres.size()), worst);
        }
        std::printf("\n");
    }
}

// Writes the frames and one truth row per frame and face, with shown and covered as 0 or 1. The
// directory has to exist, as opening the table does not create it. A frame that cannot be written
// is reported and the rest continue.
void writeSequence(const Generator& gen, const Sequence& s, const std::string& dir) {
    std::ofstream tsv(dir + "/" + s.name + ".tsv");
    tsv << "frame\tface\tshown\tcovered\tleft_eye_x\tleft_eye_y\tright_eye_x\tright_eye_y\tmouth_x\tmouth_y\n";
    std::vector<FaceTruth> truth;
    for (int32_t f = 0; f < s.frames; ++f) {
        const RgbImage rgb = gen.render(s, f, &truth);
        char name[64];
        std::snprintf(name, sizeof name, "/%s-%03d.png", s.name.c_str(), f);
        std::string e;
        if (!porcelane::writeImage(dir + name, rgb, &e)) std::fprintf(stderr, "%s%s: %s\n", dir.c_str(), name, e.c_str());
        for (size_t i = 0; i < truth.size(); ++i) {
            const FaceTruth& t = truth[i];
            tsv << f << '\t' << i << '\t' << t.shown << '\t' << t.covered << '\t' << t.eyes[0].x << '\t' << t.eyes[0].y
                << '\t' << t.eyes[1].x << '\t' << t.eyes[1].y << '\t' << t.mouth.x << '\t' << t.mouth.y << '\n';
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string data, out, only, drawDir;
    std::string sample = VPL_SAMPLE_PICTURE;
    uint32_t seed = 1;
    bool eval = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns the next argument and steps past it. At the end of the line it returns an empty
        // string, so a final --data without a value ends in the message below.
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--data") data = next();
        else if (a == "--out") out = next();
        else if (a == "--seed") seed = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--evaluate") eval = true;
        else if (a == "--only") only = next();
        else if (a == "--draw") drawDir = next();
        else if (a == "--sample") sample = next();
        else {
            // Exit code 2 stands for a wrong command line, 1 for pictures that could not be
            // loaded.
            std::fprintf(stderr, "usage: make_sequences --data DIR [--seed N] [--out DIR] [--evaluate] [--only NAME] [--draw DIR]\n");
            return 2;
        }
    }
    if (data.empty()) {
        std::fprintf(stderr, "make_sequences: --data DIR (the face and background collection) is needed\n");
        return 2;
    }
    Generator gen(data, seed);
    std::string error;
    if (!gen.load(&error)) {
        std::fprintf(stderr, "make_sequences: %s\n", error.c_str());
        return 1;
    }
    // Not fatal: the other sequences do not need the sample picture.
    if (!gen.loadSample(sample, &error)) std::fprintf(stderr, "make_sequences: no sample sequence (%s)\n", error.c_str());
    for (const Sequence& s : gen.sequences()) {
        // A name that matches no sequence simply runs nothing.
        if (!only.empty() && s.name != only) continue;
        if (!out.empty()) writeSequence(gen, s, out);
        // The --draw directory has an effect only together with --evaluate, since the outlines
        // come from the detection run.
        if (eval) evaluate(gen, s, drawDir);
    }
    return 0;
}
