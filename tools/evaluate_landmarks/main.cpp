// vpl_evaluate_landmarks: accuracy of the landmark locator on the HELEN validation split.
//
// Validation faces are the HELEN crops whose file name's FNV-1a 32-bit hash is 0 mod 10 (the
// rule the landmark trainer holds out). The face rectangle is derived from the annotated
// points with the detector's framing (tools/train/README.md): L = max(eye distance,
// eye-to-mouth distance / 1.18), a square of side 2.4 L whose top lies 0.34 of the side above
// the eye midpoint, centred across halfway between the eye midpoint and the mouth.
// Errors are Euclidean distances divided by the outer-eye-corner distance (points 36, 45).
//
// usage: vpl_evaluate_landmarks [--data DIR] [--format 0x501|0x201|0x801] [--all | --train] [--stages]
//                               [--detector] [--reference [MODEL]]
//   --all evaluates every HELEN face instead of the validation split, --train the faces the
//   trainer may use (everything but the validation split); --stages adds the error of each
//   step of the first pass (stages.cpp); --detector takes each face's rectangle and
//   orientation from VPL_FaceDetect (still mode, the picture in 0x801) instead: the detected
//   face that holds both outer eye corners and both mouth corners, nearest the annotated face
//   centre; faces the detector misses are counted and left out. --reference (builds with
//   dlib) also runs dlib's 68-point shape predictor on every located face, with the same
//   rectangle and with the box of dlib's own frontal detector.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "landmarks/landmarks.h"
#include "tools/evaluate_landmarks/reference.h"
#include "tools/evaluate_landmarks/stages.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"

namespace {

// XORs each byte in before multiplying, and the product wraps modulo 2^32 by unsigned arithmetic.
// The loop variable is unsigned char so that bytes above 127 in a file name are not sign-extended,
// which would change the hash and move the face to another split.
uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

struct P {
    double x, y;
};

// HELEN 68-point reference of each of the 16 points of mode 8 (a point given as two indices
// is their midpoint). 12 and 13, the jaw sides at the jaw row, are measured as distances to
// the jaw line (contour points 0 to 8 and 8 to 16); the nose centre is the nose tip 30.
const int kReference[16][2] = {
    {36, 36}, {17, 17}, {21, 21}, {39, 39}, {42, 42}, {22, 22}, {26, 26}, {45, 45},
    {48, 48}, {51, 51}, {54, 54}, {57, 57}, {4, 4},   {12, 12}, {8, 8},   {30, 30},
};
// Mode point ids whose rows in kReference are 36, 45, 48 and 54: the outer eye corners and the
// mouth corners. main divides the sum over them by a literal 4, so a change in length has to be
// made there too.
const int kKeyPoints[4] = {0, 7, 8, 10};

// Distance from p to the polyline through the contour points first..last.
double toContour(const P* pt, int first, int last, P p) {
    // Larger than a distance in a picture, so the first segment replaces it.
    double best = 1e30;
    // Segment k runs from point k to k + 1, so last is itself the end of the final segment: 0 and
    // 8 give eight segments over nine points.
    for (int k = first; k < last; ++k) {
        const P a = pt[k], b = pt[k + 1];
        const double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
        // Position of p's projection along the segment, 0 at a and 1 at b. Two coincident contour
        // points give len2 = 0; t is then 0 and the distance is the one to a, without a division
        // by zero.
        double t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0;
        // Keeps the foot of the perpendicular on the segment. With a = (0, 0), b = (10, 0) and p =
        // (13, 4), t is 1.3 and becomes 1, so the distance is 5 to the end point, not 4 to the
        // extended line.
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        best = std::min(best, std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy)));
    }
    return best;
}

// Splits at tabs and drops carriage returns, so files with CRLF line ends give the same last
// column. Neighbouring tabs yield empty fields, which keeps later columns at their header index;
// an empty line yields one empty field.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\r')
            out.back() += c;
    }
    return out;
}

// Packs an RGB picture into the locator's format (full-range BT.601 for the YUV ones).
std::vector<uint8_t> pack(const porcelane::RgbImage& rgb, uint32_t format, int32_t* pitch) {
    const int32_t w = rgb.width, h = rgb.height;
    std::vector<uint8_t> out;
    // The weights sum to 256, so the shift by 8 keeps the full range: white gives (255 * 256 +
    // 128) >> 8 = 255. The 128 rounds to nearest.
    auto luma = [](const uint8_t* p) { return static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8); };
    // Three bytes per pixel, with rows padded to a multiple of 4: a width of 5 needs 15 bytes and
    // gets a pitch of 16.
    if (format == 0x201) {
        *pitch = (3 * w + 3) & ~3;
        out.assign(static_cast<size_t>(*pitch) * h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* s = &rgb.pixels[(static_cast<size_t>(y) * w + x) * 3];
                uint8_t* d = &out[static_cast<size_t>(y) * *pitch + 3 * x];
                // RgbImage holds R, G, B; this format is written as B, G, R.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
    } else if (format == 0x501) {
        *pitch = 2 * w;
        // Two bytes per pixel, luma first and then one chroma byte, so a row needs no padding.
        out.assign(static_cast<size_t>(*pitch) * h, 128);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* s = &rgb.pixels[(static_cast<size_t>(y) * w + x) * 3];
                uint8_t* d = &out[static_cast<size_t>(y) * *pitch + 2 * x];
                d[0] = luma(s);
                const int32_t Y = d[0];
                // Even columns carry the blue difference and odd columns the red one, each taken
                // from its own pixel instead of a pair average. The clamp below is needed: pure
                // blue has Y = 29, and (226 * 145 >> 8) + 128 = 256, which would wrap to 0 in a
                // byte.
                const int32_t c = (x & 1) ? ((s[0] - Y) * 183 >> 8) + 128 : ((s[2] - Y) * 145 >> 8) + 128;
                d[1] = static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
            }
    } else {  // 0x801 and the other 8-bit-luma formats: the luma plane is all the locator reads
        *pitch = w;
        // Chroma stays at the neutral 128. The product w * h * 3 / 2 rounds down, and the extra w
        // bytes make room for the last chroma row of an odd height: 4 by 3 needs 12 + 8 = 20
        // bytes, and 18 + 4 are allotted.
        out.assign(static_cast<size_t>(w) * h * 3 / 2 + w, 128);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = luma(&rgb.pixels[(static_cast<size_t>(y) * w + x) * 3]);
    }
    return out;
}

// Key-point errors of one predictor over the faces it placed: the outer eye corners (36, 45)
// and the mouth corners (48, 54), in outer-eye-corner distances.
struct KeyErrors {
    // Running sums, divided by faces only in print(). over counts the faces whose mean of the four
    // key errors is above 0.10.
    int faces = 0, over = 0;
    double key = 0, eyes = 0, mouth = 0;
    // xy holds x and y interleaved, point k at 2k and 2k + 1, in the 68-point numbering. Only
    // points 36, 45, 48 and 54 are read, so a caller may leave the rest unset. The annotated eye
    // corners must not coincide, since their distance is the divisor.
    void add(const P* truth, const double* xy) {
        const double norm = std::hypot(truth[45].x - truth[36].x, truth[45].y - truth[36].y);
        auto e = [&](int k) { return std::hypot(xy[2 * k] - truth[k].x, xy[2 * k + 1] - truth[k].y) / norm; };
        const double eyeSum = e(36) + e(45), mouthSum = e(48) + e(54);
        ++faces;
        // Errors of 0.05 and 0.07 at the eyes and 0.12 and 0.20 at the mouth add 0.11 to key, 0.06
        // to eyes and 0.16 to mouth, and the face counts as over.
        key += (eyeSum + mouthSum) / 4;
        over += (eyeSum + mouthSum) / 4 > 0.10;
        eyes += eyeSum / 2;
        mouth += mouthSum / 2;
    }
    void print(const char* what) const {
        // A predictor that placed no face prints nothing, which also keeps the divisions below
        // from having a zero divisor.
        if (faces == 0) return;
        std::printf("%s (%d faces): key points %.4f, faces above 0.10: %.1f %%; outer eye corners %.4f, mouth corners "
                    "%.4f\n", what, faces, key / faces, 100.0 * over / faces, eyes / faces, mouth / faces);
    }
};

// Whether the exported face (right and bottom exclusive) holds the point.
bool holds(const FaceRect& r, P p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The detector's face for the annotated one, as an inclusive rectangle inside the picture
// (the locator refuses rectangles that reach the width or the height), or false.
bool detectedFace(RetouchEngine* engine, const porcelane::RgbImage& rgb, const P* pt, FaceRect* box,
                  int32_t* orientation) {
    // The detector gets the picture in 0x801 whatever --format says; that option affects only the
    // locator's input.
    porcelane::YuvPicture picture(rgb, 0x801);
    DetectedFaces faces = {};
    // A failed call returns false like a picture without a fitting face, so main counts both as
    // missed.
    if (VPL_FaceDetect(engine, &picture.buffer(), VPL_MODE_STILL, &faces) != VPL_OK) return false;
    const P centre = {(pt[36].x + pt[45].x + pt[48].x + pt[54].x) / 4, (pt[36].y + pt[45].y + pt[48].y + pt[54].y) / 4};
    double best = 1e30;
    // The bound of 10 holds even when count is larger, so the loop reads at most ten entries.
    for (int32_t i = 0; i < faces.count && i < 10; ++i) {
        const FaceRect& r = faces.face[i];
        // All four key points must lie inside. A rectangle that merely has its centre near the
        // face, but cuts off a mouth corner, is passed over.
        if (!holds(r, pt[36]) || !holds(r, pt[45]) || !holds(r, pt[48]) || !holds(r, pt[54])) continue;
        const double d = std::hypot((r.left + r.right) / 2.0 - centre.x, (r.top + r.bottom) / 2.0 - centre.y);
        // On equal distances the earlier face in the list stays.
        if (d >= best) continue;
        // The exclusive right and bottom become inclusive by subtracting 1, after a limit that
        // keeps them off the border: in a picture 640 wide, right = 400 gives 399 and right = 640
        // gives 638.
        best = d;
        *box = {r.left, r.top, std::min(r.right, rgb.width - 1) - 1, std::min(r.bottom, rgb.height - 1) - 1};
        *orientation = faces.orientation[i];
    }
    // best has dropped below its start value only if a face qualified. Otherwise box and
    // orientation are left as the caller set them.
    return best < 1e30;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = VPL_DATA_DIR;
    uint32_t format = 0x501;
    bool all = false, train = false, stages = false, detector = false, reference = false;
    std::string referenceModel = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (a == "--format" && i + 1 < argc) {
            // Base 0 accepts both hexadecimal and decimal, so 0x501 and 1281 select the same
            // format.
            format = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
        } else if (a == "--all") {
            all = true;
        } else if (a == "--train") {
            train = true;
        } else if (a == "--stages") {
            stages = true;
        } else if (a == "--detector") {
            detector = true;
        } else if (a == "--reference") {
            reference = true;
            // The model path is optional: the next argument is taken as the path unless it starts
            // with a dash, so --reference --all keeps the default path and still sets all.
            if (i + 1 < argc && argv[i + 1][0] != '-') referenceModel = argv[++i];
        } else {
            // Reached by an unknown option and also by --data or --format as the last argument,
            // because their branches require a value to follow.
            std::fprintf(stderr, "usage: vpl_evaluate_landmarks [--data DIR] [--format F] [--all | --train] [--stages] "
                                 "[--detector] [--reference [MODEL]]\n");
            return 2;
        }
    }
    std::ifstream tsv(data + "/faces/helen.tsv");
    std::string line;
    // The first line is the header. A file that cannot be opened and an empty one both fail here.
    if (!std::getline(tsv, line)) {
        std::fprintf(stderr, "cannot read %s/faces/helen.tsv\n", data.c_str());
        return 1;
    }
    // Columns are looked up by header name, so their order in the table does not matter.
    std::map<std::string, size_t> col;
    const std::vector<std::string> head = split(line);
    for (size_t i = 0; i < head.size(); ++i) col[head[i]] = i;

    porcelane::Engine engine;
    // The engine is constructed in every run, but its status matters only when the detector is
    // used; without --detector a failed engine does not stop the evaluation.
    if (detector && engine.status() != VPL_OK) {
        std::fprintf(stderr, "cannot make an engine (%d)\n", engine.status());
        return 1;
    }
    // Stays null without --reference; the later tests of this pointer switch the comparison on or
    // off.
    std::unique_ptr<lmeval::ReferencePredictor> predictor;
    if (reference) {
        predictor.reset(new lmeval::ReferencePredictor(referenceModel));
        if (!lmeval::referenceBuilt() || !predictor->ok()) {
            std::fprintf(stderr, "--reference needs a build with dlib and its model file (%s)\n", referenceModel.c_str());
            return 1;
        }
    }
    KeyErrors ours, theirsSame, theirsOwn, oursOnTheirs;
    // faces counts the selected pictures that could be read. Each of them ends up in exactly one
    // of missed, refused or located.
    int faces = 0, located = 0, refused = 0, keyOver = 0, allOver = 0, missed = 0;
    // Detected rectangles against the framing derived from the points, in derived sides.
    double framingDx = 0, framingDy = 0, framingSide = 0, framingSpread = 0;
    double keySum = 0, allSum = 0;
    double perPoint[16] = {};
    std::map<int32_t, int> codes;
    // Every format other than 0x201 and 0x501 runs mode 6. The summary line repeats this
    // condition, so the two have to change together.
    const int32_t mode = (format == 0x201 || format == 0x501) ? 8 : 6;
    StageErrors stageSum = {};
    int staged = 0;
    while (std::getline(tsv, line)) {
        const std::vector<std::string> f = split(line);
        // A short line is skipped whole, so the indices stored in col stay inside f below.
        if (f.size() < head.size()) continue;
        const std::string file = f[col["file"]];
        const bool validation = fnv1a(file) % 10u == 0u;
        // Without options train is false, so faces outside the validation split are skipped; with
        // --train the validation faces are skipped. --all disables the test and therefore wins
        // over --train.
        if (!all && validation == train) continue;
        P pt[68];
        for (int k = 0; k < 68; ++k) {
            char name[16];
            // Column names have two-digit indices: k = 7 gives p07_x.
            std::snprintf(name, sizeof name, "p%02d_x", k);
            pt[k].x = std::atof(f[col[name]].c_str());
            std::snprintf(name, sizeof name, "p%02d_y", k);
            pt[k].y = std::atof(f[col[name]].c_str());
        }
        porcelane::RgbImage rgb;
        std::string error;
        if (!porcelane::readImage(data + "/faces/helen/" + file, &rgb, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            continue;
        }
        // Counted after the picture has been read, so unreadable files do not enter the totals.
        ++faces;
        const P le = {std::atof(f[col["imgleft_eye_x"]].c_str()), std::atof(f[col["imgleft_eye_y"]].c_str())};
        const P re = {std::atof(f[col["imgright_eye_x"]].c_str()), std::atof(f[col["imgright_eye_y"]].c_str())};
        const P eyeMid = {(le.x + re.x) / 2, (le.y + re.y) / 2};
        const P mouth = {(pt[48].x + pt[54].x) / 2, (pt[48].y + pt[54].y) / 2};
        const double eyeDist = std::hypot(re.x - le.x, re.y - le.y);
        const double eyeMouth = std::hypot(mouth.x - eyeMid.x, mouth.y - eyeMid.y);
        // Taking the larger length keeps the square from shrinking when a turned head brings the
        // eyes together. With eye-to-mouth 118, eye distances of 100 and 60 both give L = 100,
        // hence a side of 240 and a top 81.6 above the eye midpoint.
        const double L = std::max(eyeDist, eyeMouth / 1.18);
        const double side = 2.4 * L;
        const double cx = (eyeMid.x + mouth.x) / 2;
        const double top = eyeMid.y - 0.34 * side;
        FaceRect box = {static_cast<int32_t>(std::lround(cx - side / 2)), static_cast<int32_t>(std::lround(top)),
                        static_cast<int32_t>(std::lround(cx + side / 2)), static_cast<int32_t>(std::lround(top + side))};
        // Brings the rectangle inside the picture with inclusive edges. A face near the border
        // therefore gets a box that is no longer square.
        box.left = std::max(box.left, 0);
        box.top = std::max(box.top, 0);
        box.right = std::min(box.right, rgb.width - 1);
        box.bottom = std::min(box.bottom, rgb.height - 1);
        int32_t orientation = 1;
        if (detector) {
            // Copied first because detectedFace overwrites box, and the framing figures below need
            // both rectangles.
            const FaceRect derived = box;
            if (!detectedFace(engine.get(), rgb, pt, &box, &orientation)) {
                ++missed;
                continue;
            }
            // Inclusive edges, hence the + 1. For a derived box from 100 to 299 and a detected one
            // from 110 to 329, ds is 200, dx is (439 - 399) / 400 = 0.1 and the side ratio is 220
            // / 200 = 1.1.
            const double ds = derived.right - derived.left + 1.0;
            const double dx = ((box.left + box.right) - (derived.left + derived.right)) / (2 * ds);
            const double dy = ((box.top + box.bottom) - (derived.top + derived.bottom)) / (2 * ds);
            framingDx += dx;
            framingDy += dy;
            framingSide += (box.right - box.left + 1.0) / ds;
            // The length of the offset is summed besides its signed parts: offsets of 0.1 left and
            // 0.1 right cancel in framingDx but still show here.
            framingSpread += std::hypot(dx, dy);
        }

        if (stages) {
            int32_t lumaPitch = 0;
            // The stage measurement gets luma whatever --format is. Rows are exactly rgb.width
            // bytes apart in this packing, so no pitch has to be passed on.
            const std::vector<uint8_t> luma = pack(rgb, 0x801, &lumaPitch);
            double px[68], py[68];
            for (int k = 0; k < 68; ++k) {
                px[k] = pt[k].x;
                py[k] = pt[k].y;
            }
            StageErrors e;
            if (measureStages(luma.data(), rgb.width, rgb.height, box, px, py, &e)) {
                ++staged;
                // Adds the two structures as flat arrays of doubles. This holds only while
                // StageErrors and what it nests consist of doubles alone; a member of another type
                // would corrupt the sums, while an added double is summed without a change here.
                double* acc = reinterpret_cast<double*>(&stageSum);
                const double* add = reinterpret_cast<const double*>(&e);
                for (size_t k = 0; k < sizeof e / sizeof(double); ++k) acc[k] += add[k];
            }
        }
        int32_t pitch = 0;
        const std::vector<uint8_t> pixels = pack(rgb, format, &pitch);
        // The image only points at the pixels, so the vector must live until the locator call has
        // returned.
        const LandmarkImage image = {rgb.width, rgb.height, format, pitch, pixels.data()};
        // Room for 16 points as x, y pairs. The -1 fill marks them as unwritten, which is how the
        // test after the call recognises a face that got no landmarks.
        int32_t out[32];
        for (int32_t& v : out) v = -1;
        LandmarkRequest req = {box, orientation, out, mode};
        const int32_t code = LOC_LocateLandmarks(nullptr, &image, &req, nullptr, 0);
        // Every status is tallied, success included. Whether a face counts as refused is decided
        // by the output, not by this code.
        codes[code] += 1;
        if (out[0] < 0) {
            ++refused;
            continue;
        }
        ++located;
        const double norm = std::hypot(pt[45].x - pt[36].x, pt[45].y - pt[36].y);
        // The locator writes points in the mode's own order: entry i of out belongs to point id
        // ids[i], and perPoint and kReference are indexed by that id, not by i.
        const int32_t n = LOC_ModePointCount(mode);
        const int32_t* ids = LOC_ModePoints(mode);
        double all16 = 0, key = 0;
        int counted = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int id = ids[i];
            // kReference and perPoint have 16 rows, so larger ids have nothing to be measured
            // against and do not enter the mean.
            if (id > 15) continue;
            const P ref = {(pt[kReference[id][0]].x + pt[kReference[id][1]].x) / 2,
                           (pt[kReference[id][0]].y + pt[kReference[id][1]].y) / 2};
            const P got = {static_cast<double>(out[2 * i]), static_cast<double>(out[2 * i + 1])};
            // The jaw sides are points of the jaw line at the jaw row: measured to the line.
            const double e = (id == 12   ? toContour(pt, 0, 8, got)
                              : id == 13 ? toContour(pt, 8, 16, got)
                                         : std::hypot(got.x - ref.x, got.y - ref.y)) /
                             norm;
            perPoint[id] += e;
            all16 += e;
            ++counted;
            // Adds the error only when this id is one of the four key points. The fixed divisor
            // after the loop relies on the mode delivering all four.
            for (int k : kKeyPoints) key += id == k ? e : 0;
        }
        key /= 4;
        all16 /= counted;
        if (predictor) {
            // Ours in the same form as the reference's figures (mode points 0, 7, 8, 10 as
            // the 68-point indices 36, 45, 48, 54), then the reference with our rectangle
            // and with its own detector's box.
            double mine[136] = {}, xy[136];
            // Entries other than the four key points stay zero, which is harmless because
            // KeyErrors::add does not read them.
            for (int32_t i = 0; i < n; ++i) {
                const int id = ids[i];
                const int k = id == 0 ? 36 : id == 7 ? 45 : id == 8 ? 48 : id == 10 ? 54 : -1;
                if (k < 0) continue;
                mine[2 * k] = out[2 * i];
                mine[2 * k + 1] = out[2 * i + 1];
            }
            ours.add(pt, mine);
            // A failed prediction leaves the face out of this sum, so the printed groups may cover
            // different numbers of faces; each prints its own count.
            if (predictor->predict(rgb, box, xy)) theirsSame.add(pt, xy);
            FaceRect own;
            const double fx = (pt[36].x + pt[45].x + pt[48].x + pt[54].x) / 4, fy = (pt[36].y + pt[45].y + pt[48].y + pt[54].y) / 4;
            // Both sums grow only when detection and prediction succeed, so the last two printed
            // groups cover the same faces and can be compared directly.
            if (predictor->detect(rgb, fx, fy, &own) && predictor->predict(rgb, own, xy)) {
                theirsOwn.add(pt, xy);
                oursOnTheirs.add(pt, mine);
            }
        }
        keySum += key;
        allSum += all16;
        keyOver += key > 0.10;
        allOver += all16 > 0.10;
    }
    // Printed before the test for zero located faces, so a run in which everything was refused
    // still shows its counts and status codes.
    std::printf("HELEN %s: %d faces, %d located, %d refused; format 0x%X, mode %d\n",
                all ? "all faces" : (train ? "training split" : "validation split (FNV-1a(file) % 10 == 0)"), faces, located, refused, format,
                (format == 0x201 || format == 0x501) ? 8 : 6);
    // At least one face must have been found, since the found count is the divisor of the framing
    // means.
    if (detector && faces > missed) {
        const double m = faces - missed;
        std::printf("  faces from the detector: %d found, %d missed (left out); against the framing derived from the "
                    "points: centre right by %.3f, low by %.3f, %.3f off on average, side %.3f of it\n",
                    faces - missed, missed, framingDx / m, framingDy / m, framingSpread / m, framingSide / m);
    }
    for (const auto& c : codes) std::printf("  status %d: %d faces\n", c.first, c.second);
    // Ends the run with a failure code, and keeps the means below from dividing by zero.
    if (located == 0) return 1;
    std::printf("mean error, key points 0 7 8 10: %.4f of the outer-eye distance; faces above 0.10: %.1f %%\n",
                keySum / located, 100.0 * keyOver / located);
    std::printf("mean error, all points of the mode: %.4f; faces above 0.10: %.1f %%\n", allSum / located,
                100.0 * allOver / located);
    std::printf("per point:");
    // A point the mode does not deliver prints as 0.000, which means not measured rather than
    // exact.
    for (int i = 0; i < 16; ++i) std::printf(" %d:%.3f", i, perPoint[i] / located);
    std::printf("\n");
    const double n = located;
    double others = 0;
    int otherCount = 0;
    for (int32_t i = 0; i < LOC_ModePointCount(mode); ++i) {
        const int32_t id = LOC_ModePoints(mode)[i];
        // Leaves out the eye and mouth corners, which have groups of their own, so that others
        // covers the rest of the mode's points.
        if (id > 15 || id == 0 || id == 3 || id == 4 || id == 7 || id == 8 || id == 10) continue;
        others += perPoint[id];
        ++otherCount;
    }
    // Each group divides by its number of points times the located faces, so the figures are
    // errors per point and comparable between groups.
    std::printf("groups: outer eye corners (0 7) %.4f, eye corners (0 3 4 7) %.4f, mouth corners (8 10) %.4f, "
                "other points %.4f\n",
                (perPoint[0] + perPoint[7]) / (2 * n), (perPoint[0] + perPoint[3] + perPoint[4] + perPoint[7]) / (4 * n),
                (perPoint[8] + perPoint[10]) / (2 * n), otherCount > 0 ? others / (otherCount * n) : 0.0);
    if (predictor) {
        ours.print("this locator");
        theirsSame.print("reference, dlib 68 points, same rectangles");
        theirsOwn.print("reference, dlib 68 points, on the boxes of its own detector");
        oursOnTheirs.print("this locator on the faces dlib's detector found");
    }
    if (staged > 0) {
        const StageErrors& s = stageSum;
        // The stage sums have their own divisor: a face can be measured there and still be refused
        // by the locator, or the other way round.
        const double m = staged;
        std::printf("first-pass steps (%d faces, crop eye-corner distance %.1f px):\n", staged, s.cropEyeDistance / m);
        std::printf("  eye centres %.4f (pair too narrow by %.4f, too low by %.4f, right by %.4f), %.1f %% of faces "
                    "above 0.10\n",
                    s.eyeCentre / m, s.eyeCentreDx / m, s.eyeCentreDy / m, s.eyeCentreRight / m,
                    100 * s.eyeCentreOver10 / m);
        std::printf("  outer eye corners %.4f (too far in by %.4f); from annotated centres %.4f (in by %.4f), "
                    "defaults from annotated centres %.4f\n",
                    s.eyeCorners / m, s.eyeCornersDx / m, s.eyeCornersTrueEyes / m, s.eyeCornersTrueEyesDx / m,
                    s.defaultCornersTrueEyes / m);
        std::printf("  nose centre (wings' midpoint) %.4f (right by %.4f, low by %.4f), nose width minus wing distance "
                    "%.4f\n", s.noseCentre / m, s.noseDx / m, s.noseDy / m, s.noseWidth / m);
        std::printf("  mouth centre %.4f, mouth corners %.4f; from annotated eye centres %.4f\n", s.mouthCentre / m,
                    s.mouthCorners / m, s.mouthCornersTrueEyes / m);
        std::printf("  mouth centre right by %.4f, low by %.4f; corners too far in by %.4f, low by %.4f\n",
                    s.mouthCentreDx / m, s.mouthCentreDy / m, s.mouthCornersDx / m, s.mouthCornersDy / m);
        std::printf("  mouth corners from annotated eyes, nose and mouth box %.4f (in by %.4f, low by %.4f)\n",
                    s.mouthCornersIdeal / m, s.mouthCornersIdealDx / m, s.mouthCornersIdealDy / m);
        std::printf("  faces above 0.10: mouth corners %.1f %%, from annotated eyes, nose and mouth box %.1f %%\n",
                    100 * s.mouthCornersOver10 / m, 100 * s.mouthCornersIdealOver10 / m);
        std::printf("  mouth corners from a perfectly framed mouth box (shift down, width):");
        // kFramingShift, kFramingWidth and the framed sums run in parallel: entry k of the sums
        // belongs to the k-th shift and width.
        for (int k = 0; k < kFramings; ++k)
            std::printf(" (%.1f, %.1f) %.4f", kFramingShift[k], kFramingWidth[k], s.framed[k] / m);
        std::printf("\n  mouth corners from a perfectly framed nose box (shift down, width):");
        for (int k = 0; k < kNoseFramings; ++k)
            std::printf(" (%.1f, %.1f) %.4f", kNoseShift[k], kNoseWidth[k], s.noseFramed[k] / m);
        std::printf("\n");
        const MouthBreakdown& b = s.mouth;
        std::printf("mouth corners, step by step:\n");
        std::printf("  nose: full hit %.1f %%, weak hits only %.1f %%; mouth box taken %.1f %% (moved below the nose "
                    "%.1f %%), replaced by the box below the nose %.1f %%\n",
                    100 * b.noseFull / m, 100 * b.noseWeak / m, 100 * b.accepted / m, 100 * b.pushed / m,
                    100 * b.rejected / m);
        // The first figure averages over all staged faces, the split ones over their own cases.
        // With 8 boxes taken summing to 0.4 and 2 replaced summing to 0.3, it prints 0.07, then
        // 0.05 and 0.15. A case that did not occur prints 0.
        std::printf("  corners %.4f (too far in by %.4f, low by %.4f): box taken %.4f, replaced %.4f, weak nose %.4f\n",
                    (b.acceptedIn + b.rejectedIn) / m, b.cornersDx / m, b.cornersDy / m,
                    b.accepted > 0 ? b.acceptedIn / b.accepted : 0.0, b.rejected > 0 ? b.rejectedIn / b.rejected : 0.0,
                    b.noseWeak > 0 ? b.weakIn / b.noseWeak : 0.0);
        std::printf("  found mouth box centre %.4f off (right by %.4f, low by %.4f), width %.3f of the corner distance\n",
                    b.boxCentre / m, b.boxDx / m, b.boxDy / m, b.boxWidth / m);
        std::printf("  first-pass mouth centre %.4f (right by %.4f, low by %.4f); second-box length %.3f of the "
                    "annotated one\n", b.centre / m, b.centreDx / m, b.centreDy / m, b.lengthRatio / m);
        std::printf("  corners around the annotated mouth centre %.4f, and from annotated eye centres %.4f; around "
                    "its x with the found y %.4f, its y with the found x %.4f\n",
                    b.cornersAtCentre / m, b.cornersAtCentreTrueEyes / m, b.cornersAtCentreX / m, b.cornersAtCentreY / m);
        std::printf("  first-pass mouth centre from a perfectly framed mouth box (width 0.7) %.4f\n", b.framedCentre / m);
        std::printf("  corners with the found box and no nose rule (count made weak) %.4f\n", b.cornersNoNoseRule / m);
        std::printf("  corners from a perfectly framed mouth box, nose finder's count (shift down, width):");
        for (int k = 0; k < kFramings; ++k)
            std::printf(" (%.1f, %.1f) %.4f", kFramingShift[k], kFramingWidth[k], b.framedRealNose[k] / m);
        std::printf("\n");
    }
    // Success means that at least one face was located; the size of the errors does not affect the
    // exit code.
    return 0;
}
