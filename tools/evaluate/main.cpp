// vpl_evaluate: measures the still-picture face detector on generated validation pictures
// (held-out faces pasted into held-out face-free photos) and on face-free photos alone.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "api/porcelane.h"
#include "tools/evaluate/data.h"
#include "tools/evaluate/photos.h"
#include "tools/evaluate/reference.h"
#include "tools/evaluate/scene.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"

namespace {

using namespace evaluate;

constexpr uint32_t kFormatNv12 = 0x801;
// Smallest overlap that counts as a match. For two boxes of side 100 shifted along one axis, a
// shift of 42 still matches (58 / 142 = 0.408) and one of 43 does not (57 / 143 = 0.399).
constexpr double kMinIou = 0.4;

// Settings of one run. Two defaults stand for "decide later": threads 0 and negatives -1. main
// replaces both with real counts before the workers start, and evaluatePhotos relies on that.
struct Options {
    int count = 100;       // pictures per class and orientation
    int negatives = -1;    // face-free pictures; -1: every held-out photo once
    uint32_t seed = 1;
    int threads = 0;
    int dumpCount = 3;     // dumped pictures per class and orientation
    std::string data = VPL_DATA_DIR;
    std::string dump;
    std::string list;  // TSV of every truth face and every false positive
    bool picturesOnly = false;  // generate (and dump) the pictures without detecting
    bool greyFaces = false;     // paste the faces without their colour
    SizeMode sizes = kSizesGrouped;
    bool pasted = true;         // the generated pictures with pasted faces
    bool photos = true;         // the measuring split of the whole web photos
    bool reference = false;     // OpenCV's cascades side by side (photos and face-free pictures)
    std::string referenceDir = "/usr/share/opencv4";
    int referenceNeighbours = 3;  // their minimum neighbour count
    std::string photoList;      // TSV of every annotated face of the measuring photos
    bool tuning = false;        // the training side's photos instead (for choosing settings)
};

void usage() {
    std::printf(
        "usage: vpl_evaluate [--count N] [--negatives N] [--seed S] [--threads N] [--data DIR]\n"
        "                    [--dump DIR] [--dump-count N] [--sizes grouped|mixed]\n"
        "  --count N       pictures per face class and orientation (default 100)\n"
        "  --negatives N   face-free pictures (default: each held-out photo once)\n"
        "  --seed S        seed of the picture generator (default 1)\n"
        "  --threads N     worker threads, one engine each (default: the cores, at most 8)\n"
        "  --data DIR      the face data (default: the data folder found at build time)\n"
        "  --dump DIR      write annotated pictures there (JPEG)\n"
        "  --dump-count N  pictures dumped per class and orientation (default 3)\n"
        "  --sizes MODE    grouped (default): the faces of a picture share one size band and lie\n"
        "                  within a factor 1.6 of each other; mixed: each face draws its own band\n"
        "  --list FILE     write every truth face and every false positive as a TSV line\n"
        "  --pictures-only generate the pictures (and dump them) without running the detector\n"
        "  --grey-faces    paste the faces' luma only, as grey as the face-free photos\n"
        "  --tilt DEG      turn of the tilted classes in the picture plane (default 30; each face\n"
        "                  within 5 degrees of it)\n"
        "  --no-pasted     leave out the pictures with pasted faces (face-free ones stay)\n"
        "  --no-photos     leave out the measuring split of the whole web photos\n"
        "  --tuning        the web photos of the training side and a ninth of the training\n"
        "                  face-free photos instead (for choosing settings; implies --no-pasted)\n"
        "  --reference     run OpenCV's Haar alt2 and LBP frontal cascades side by side\n"
        "  --reference-dir DIR  their data folder (default /usr/share/opencv4)\n"
        "  --reference-neighbours N  their minimum neighbours (default 3; more trades\n"
        "                  recall for fewer false positives)\n"
        "  --photo-list FILE    write every annotated face of the measuring photos as a TSV line\n");
}

// Accepts text only if all of it is a decimal number within [lo, hi]: "12x" stops at the x and an
// empty string consumes nothing, so both fail. strtol clamps a number too large for long to the
// largest long, which the range check then turns away when hi is smaller. On failure *out keeps
// its old value.
bool parseInt(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Handles options in three steps: help, flags without a value, then options that take the next
// argument. A new flag has to join the second step, otherwise it would swallow the argument after
// it. Options apply in order, so the last of two equal ones wins. On false, *o may be partly
// filled and is not meant to be used.
bool parseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        }
        if (a == "--pictures-only" || a == "--grey-faces") {
            (a == "--grey-faces" ? o->greyFaces : o->picturesOnly) = true;
            continue;
        }
        if (a == "--no-pasted" || a == "--no-photos" || a == "--reference" || a == "--tuning") {
            if (a == "--no-pasted") o->pasted = false;
            // The comma joins two assignments under the one if: tuning also switches the pasted
            // pictures off, wherever it stands on the command line, as no option switches them on
            // again.
            if (a == "--tuning") o->tuning = true, o->pasted = false;
            if (a == "--no-photos") o->photos = false;
            if (a == "--reference") o->reference = true;
            continue;
        }
        // Names have not been checked at this point, so a last argument that is misspelt and one
        // that lacks its value end up here alike; the message covers both.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vpl_evaluate: '%s' needs a value or is unknown\n", a.c_str());
            return false;
        }
        const char* v = argv[++i];
        // n stays 0 when parseInt fails. The branches below store it all the same, which does no
        // harm because the check of ok after the chain ends the parse.
        long n = 0;
        bool ok = true;
        if (a == "--count") {
            ok = parseInt(v, 1, 100000, &n);
            o->count = static_cast<int>(n);
        } else if (a == "--negatives") {
            ok = parseInt(v, 0, 1000000, &n);
            o->negatives = static_cast<int>(n);
        } else if (a == "--seed") {
            ok = parseInt(v, 0, 0xFFFFFFFFL, &n);
            o->seed = static_cast<uint32_t>(n);
        } else if (a == "--threads") {
            ok = parseInt(v, 1, 256, &n);
            o->threads = static_cast<int>(n);
        } else if (a == "--dump-count") {
            ok = parseInt(v, 0, 100000, &n);
            o->dumpCount = static_cast<int>(n);
        } else if (a == "--sizes") {
            ok = std::strcmp(v, "grouped") == 0 || std::strcmp(v, "mixed") == 0;
            // Any text other than mixed selects grouped here, but ok has already recorded whether
            // the word was one of the two.
            o->sizes = std::strcmp(v, "mixed") == 0 ? kSizesMixed : kSizesGrouped;
        } else if (a == "--data") {
            o->data = v;
        } else if (a == "--list") {
            o->list = v;
        } else if (a == "--photo-list") {
            o->photoList = v;
        } else if (a == "--reference-neighbours") {
            ok = parseInt(v, 1, 100, &n);
            o->referenceNeighbours = static_cast<int>(n);
        } else if (a == "--reference-dir") {
            o->referenceDir = v;
        } else if (a == "--dump") {
            o->dump = v;
        } else if (a == "--tilt") {
            ok = parseInt(v, 0, 90, &n);
            // The angle is handed over by a call and not kept in Options, so it has to be set
            // here, before main starts the threads that make scenes.
            setTiltAngle(static_cast<double>(n));
        } else {
            std::fprintf(stderr, "vpl_evaluate: unknown option '%s'\n", a.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "vpl_evaluate: bad value '%s' for %s\n", v, a.c_str());
            return false;
        }
    }
    return true;
}

using porcelane::Engine;

// One reported face: its box in pixel edges, right and bottom exclusive, and the orientation,
// whose values 1 to 4 are explained in the legend main prints.
struct Detection {
    FaceRect rect;
    int orientation;
};

// Converts the picture, runs the still-picture detector and copies its faces to out. out is
// emptied first on both outcomes, so after a failure it holds no faces from the previous picture.
// The engine belongs to the calling thread; each worker creates its own.
int32_t detect(RetouchEngine* engine, const porcelane::RgbImage& rgb, std::vector<Detection>* out) {
    porcelane::YuvPicture yuv(rgb, kFormatNv12);
    DetectedFaces found;
    // With the record zeroed, count is 0 and the loop below adds nothing should the call succeed
    // without writing to it.
    std::memset(&found, 0, sizeof(found));
    const int32_t status = VPL_FaceDetect(engine, &yuv.buffer(), VPL_MODE_STILL, &found);
    out->clear();
    if (status != VPL_OK) return status;
    // The second bound keeps the index at 9 or below, whatever count says.
    for (int32_t i = 0; i < found.count && i < 10; ++i) out->push_back({found.face[i], found.orientation[i]});
    return status;
}

// Truth box edges: pixel i covers [i - 0.5, i + 0.5) around its centre, a FaceRect
// covers [left, right) in pixel edges, i.e. [left - 0.5, right - 0.5) around centres.
double iou(const TruthFace& t, const FaceRect& r) {
    // A truth box is given by its centre in pixel-centre coordinates; adding 0.5 moves it to the
    // edge coordinates of FaceRect. A face with cx 9.5 and side 20 covers 0 to 20, just like a
    // rectangle with left 0 and right 20.
    const double tx0 = t.cx - t.side / 2 + 0.5, tx1 = tx0 + t.side;
    const double ty0 = t.cy - t.side / 2 + 0.5, ty1 = ty0 + t.side;
    const double w = std::min(tx1, static_cast<double>(r.right)) - std::max(tx0, static_cast<double>(r.left));
    const double h = std::min(ty1, static_cast<double>(r.bottom)) - std::max(ty0, static_cast<double>(r.top));
    // Boxes that are apart or merely touch end here. Without the test, two negative extents would
    // multiply to a positive overlap.
    if (w <= 0 || h <= 0) return 0.0;
    const double inter = w * h;
    const double area = static_cast<double>(r.right - r.left) * (r.bottom - r.top);
    // Union is the sum of both areas less the part counted twice. Two 20 x 20 boxes shifted by 5
    // share 15 * 20 = 300, so the result is 300 / (400 + 400 - 300) = 0.6.
    return inter / (t.side * t.side + area - inter);
}

// Outcome of one picture. truths, reported and matched run in parallel, one entry per truth face,
// and score sizes them together. The counts of false positives are added up by score from their
// initial 0, so a result is meant to be scored once.
struct PictureResult {
    int32_t status = 0;
    double ms = 0;
    std::vector<TruthFace> truths;
    std::vector<int> reported;   // per truth: orientation of its match, 0 when missed
    std::vector<FaceRect> matched;  // per truth: the matching detection
    int falsePositives = 0;
    int falseOnFace = 0;         // of them: centre inside a truth box (misplaced, mis-sized or repeated)
    // Filled by main only when a list file was asked for; the counts above do not depend on it.
    std::vector<Detection> unmatched;
};

// Each truth takes the unmatched detection of the highest overlap, best pairs first.
void score(const std::vector<TruthFace>& truths, const std::vector<Detection>& dets, PictureResult* r,
           std::vector<int>* detMatch) {
    struct Pair {
        double iou;
        int t, d;
    };
    // Every truth is compared with every detection, and only pairs that reach the threshold become
    // candidates. One detection may appear with several truths and the reverse; the greedy pass
    // below settles who gets it.
    std::vector<Pair> pairs;
    for (size_t t = 0; t < truths.size(); ++t)
        for (size_t d = 0; d < dets.size(); ++d) {
            const double v = iou(truths[t], dets[d].rect);
            if (v >= kMinIou) pairs.push_back({v, static_cast<int>(t), static_cast<int>(d)});
        }
    // The order makes the greedy pass work. Say truth A overlaps detection 1 by 0.8, and truth B
    // overlaps detection 1 by 0.6 and detection 2 by 0.5: A takes 1 first, the pair of B and 1 is
    // skipped, and B still gets 2.
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
    r->truths = truths;
    // 0 marks a truth as free as well as missed, and -1 does the same for detections. Both must be
    // reset here since detMatch is reused from picture to picture by the callers.
    r->reported.assign(truths.size(), 0);
    r->matched.assign(truths.size(), FaceRect{0, 0, 0, 0});
    detMatch->assign(dets.size(), -1);
    for (const Pair& p : pairs)
        if (r->reported[p.t] == 0 && (*detMatch)[p.d] < 0) {
            r->reported[p.t] = dets[p.d].orientation;
            r->matched[p.t] = dets[p.d].rect;
            (*detMatch)[p.d] = p.t;
        }
    // What is left over is a false positive, including a second box on a face that already has its
    // match.
    for (size_t d = 0; d < dets.size(); ++d) {
        if ((*detMatch)[d] >= 0) continue;
        ++r->falsePositives;
        const FaceRect& b = dets[d].rect;
        // The middle of the edges less 0.5 gives pixel-centre coordinates, the ones truth centres
        // use: a box from 0 to 20 has its centre at 9.5.
        const double cx = (b.left + b.right) / 2.0 - 0.5, cy = (b.top + b.bottom) / 2.0 - 0.5;
        for (const TruthFace& t : truths)
            if (std::fabs(cx - t.cx) <= t.side / 2 && std::fabs(cy - t.cy) <= t.side / 2) {
                ++r->falseOnFace;
                // A centre inside two overlapping truth boxes counts once, which keeps falseOnFace
                // at or below falsePositives.
                break;
            }
    }
}

// Annotation: truth boxes green (magenta when missed), detections blue when matched and
// red when false; a thick bar marks the side where the face's top lies.
void drawRect(porcelane::RgbImage* img, int x0, int y0, int x1, int y1, const uint8_t* rgb, int thick, int orientation,
              int barThick) {
    // Clips pixel by pixel, so boxes that reach past the picture can be passed in as they are.
    // Pixels are three bytes each, row after row without padding.
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
        std::memcpy(&img->pixels[(static_cast<size_t>(y) * img->width + x) * 3], rgb, 3);
    };
    // Both corners are inclusive here, unlike in FaceRect. Extra thickness grows inward, so the
    // outer outline stays at the given coordinates.
    for (int k = 0; k < thick; ++k) {
        for (int x = x0; x <= x1; ++x) put(x, y0 + k), put(x, y1 - k);
        for (int y = y0; y <= y1; ++y) put(x0 + k, y), put(x1 - k, y);
    }
    // The bar lies just outside the box, at the top for 1, left for 2, right for 3 and bottom for
    // 4. Other values draw no bar.
    for (int k = 0; k < barThick; ++k) {
        if (orientation == 1)
            for (int x = x0; x <= x1; ++x) put(x, y0 - 1 - k);
        if (orientation == 4)
            for (int x = x0; x <= x1; ++x) put(x, y1 + 1 + k);
        if (orientation == 2)
            for (int y = y0; y <= y1; ++y) put(x0 - 1 - k, y);
        if (orientation == 3)
            for (int y = y0; y <= y1; ++y) put(x1 + 1 + k, y);
    }
}

// Draws into the picture itself, so it has to run after detection. detMatch must be the one score
// filled for the same dets. Detections come second and cover truth outlines where the two
// coincide.
void annotate(porcelane::RgbImage* img, const PictureResult& r, const std::vector<Detection>& dets,
              const std::vector<int>& detMatch) {
    static const uint8_t green[3] = {0, 230, 0}, magenta[3] = {255, 0, 255}, blue[3] = {40, 120, 255},
                         red[3] = {255, 30, 30};
    for (size_t t = 0; t < r.truths.size(); ++t) {
        const TruthFace& f = r.truths[t];
        const int x0 = static_cast<int>(std::lround(f.cx - f.side / 2)), y0 = static_cast<int>(std::lround(f.cy - f.side / 2));
        // The side is rounded once and added to the rounded corner, so the drawn box stays square;
        // rounding both corners separately could make width and height differ by one pixel.
        const int s = static_cast<int>(std::lround(f.side));
        drawRect(img, x0, y0, x0 + s - 1, y0 + s - 1, r.reported[t] ? green : magenta, 1, f.orientation, 1);
    }
    for (size_t d = 0; d < dets.size(); ++d) {
        const FaceRect& b = dets[d].rect;
        drawRect(img, b.left, b.top, b.right - 1, b.bottom - 1, detMatch[d] >= 0 ? blue : red, 2, dets[d].orientation, 3);
    }
}

// One picture to make and measure. Class, orientation and index together name it, in the generator
// call as well as in dumped file names and list lines.
struct Job {
    int faceClass;  // -1: face-free picture
    int orientation;
    int index;
};

// Counts for one cell of the tables. Plain sums are kept instead of ratios so that cells can be
// added into totals, which weights every face equally.
struct Tally {
    long truths = 0, hits = 0, orientOk = 0;
    void add(const Tally& o) {
        truths += o.truths;
        hits += o.hits;
        orientOk += o.orientOk;
    }
};

// Formats a share in a width of five characters, so 7 of 8 gives 0.875. An empty cell gives a dash
// of the same width, which keeps the columns aligned and sets "no faces" apart from a recall of 0.
std::string ratio(long num, long den) {
    if (den == 0) return "    -";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%5.3f", static_cast<double>(num) / den);
    return buf;
}

// ---------------------------------------------------------------------------------
// Whole web photos of the measuring split, and the face-free pictures, for the library
// and (optionally) the reference cascades side by side.

struct Boxes {
    std::vector<FaceRect> rects;
    double ms = 0;
};

// Framing correction of a detector whose boxes are framed differently from the truth
// boxes (the reference cascades): the geometric mean side ratio and the mean centre
// offset, in box sides, of its boxes that lie near a truth face; applied before matching.
struct Calibration {
    // The defaults change neither size nor centre, so a detector with no usable pair is scored
    // with its own framing.
    double ratio = 1.0, dx = 0.0, dy = 0.0;
    long pairs = 0;
};

// Annotated photos go through the same framing function as the held-out faces, which makes their
// truth boxes comparable with those of the pasted pictures.
TruthFace truthOf(const PhotoFace& f) {
    const Framing fr = train::frameFace(f.leftEye, f.rightEye, f.mouth);
    return TruthFace{fr.centre.x, fr.centre.y, fr.side, 1, 0};
}

// Finds, for each annotated face, the nearest box of plausible size and averages how that box
// differs from the truth. boxes must begin with the photos in the same order; entries after them,
// the face-free pictures, are not read. The pairing is looser than score's, because boxes framed
// differently could fail the overlap test before they are corrected.
Calibration calibrate(const std::vector<Photo>& photos, const std::vector<Boxes>& boxes) {
    double sumLog = 0, sx = 0, sy = 0;
    long n = 0;
    for (size_t p = 0; p < photos.size(); ++p)
        for (const PhotoFace& pf : photos[p].faces) {
            const TruthFace t = truthOf(pf);
            const FaceRect* best = nullptr;
            double bestDist = 1e30;
            for (const FaceRect& r : boxes[p].rects) {
                // The side of the square with the same area, so that boxes that are not square get
                // one size too.
                const double side = std::sqrt(static_cast<double>(r.right - r.left) * (r.bottom - r.top));
                const double cx = (r.left + r.right) / 2.0 - 0.5, cy = (r.top + r.bottom) / 2.0 - 0.5;
                const double d = std::hypot(cx - t.cx, cy - t.cy);
                // For a truth of side 100, a box qualifies with a side from 50 to 200 and a centre
                // at most 50 pixels away. This keeps false positives elsewhere in the photo out of
                // the averages.
                if (side < 0.5 * t.side || side > 2.0 * t.side || d > 0.5 * t.side) continue;
                if (d < bestDist) bestDist = d, best = &r;
            }
            // Faces the detector missed add nothing and are not counted in n.
            if (best == nullptr) continue;
            const double side = std::sqrt(static_cast<double>(best->right - best->left) * (best->bottom - best->top));
            // Averaging logarithms gives the geometric mean, in which double and half size cancel:
            // 2.0 and 0.5 average to 1.0, where a plain mean would say 1.25.
            sumLog += std::log(side / t.side);
            // Offsets are measured in sides of the box, not of the truth, because corrected knows
            // only the box when it undoes them.
            sx += ((best->left + best->right) / 2.0 - 0.5 - t.cx) / side;
            sy += ((best->top + best->bottom) / 2.0 - 0.5 - t.cy) / side;
            ++n;
        }
    Calibration c;
    if (n == 0) return c;
    c.ratio = std::exp(sumLog / n);
    c.dx = sx / n;
    c.dy = sy / n;
    c.pairs = n;
    return c;
}

// Undoes the measured framing: shifts the centre back, divides the side by the ratio and returns a
// square. With ratio 1.25 and no offset, a box from 0 to 100 has its centre at 49.5 and a new side
// of 80, and becomes 10 to 90. Order and number of boxes are kept.
std::vector<Detection> corrected(const std::vector<FaceRect>& rects, const Calibration& c) {
    std::vector<Detection> out;
    for (const FaceRect& r : rects) {
        const double side = std::sqrt(static_cast<double>(r.right - r.left) * (r.bottom - r.top));
        const double cx = (r.left + r.right) / 2.0 - 0.5 - c.dx * side;
        const double cy = (r.top + r.bottom) / 2.0 - 0.5 - c.dy * side;
        const double s = side / c.ratio;
        const int32_t left = static_cast<int32_t>(std::lround(cx - s / 2 + 0.5));
        const int32_t top = static_cast<int32_t>(std::lround(cy - s / 2 + 0.5));
        const int32_t si = static_cast<int32_t>(std::lround(s));
        // Right and bottom are built from the rounded side, which keeps the box square. The
        // orientation is set to 1 because score needs a value other than 0 to mark a truth as
        // found.
        out.push_back({FaceRect{left, top, left + si, top + si}, 1});
    }
    return out;
}

// Runs each detector over the photos and the face-free pictures, then calibrates, scores and
// prints one detector at a time. Detection must be complete before scoring starts, since calibrate
// averages over all photos. The return value is meant as the exit code of the program.
int evaluatePhotos(const Options& opt, const HeldOut& data) {
    std::vector<Photo> photos;
    std::string error;
    if (!loadMeasuringPhotos(opt.data, opt.threads, &photos, &error, opt.tuning)) {
        std::fprintf(stderr, "vpl_evaluate: %s\n", error.c_str());
        return 1;
    }
    // Must be 0 or more by now; main has replaced the default of -1. A negative value would turn
    // into a huge item count in the conversion to size_t below.
    const int negCount = opt.negatives;
    int detectors = 1;
    if (opt.reference) {
        if (!referenceBuilt()) {
            std::fprintf(stderr, "vpl_evaluate: built without OpenCV: no reference detectors\n");
            return 2;
        }
        // Detector 0 is the library and detector d above 0 is reference d - 1; the same shift is
        // used wherever a reference is addressed.
        detectors += kReferenceCount;
        referenceSingleThreaded();
    }
    // boxes[d][i]: photos first, then the face-free pictures.
    const size_t items = photos.size() + static_cast<size_t>(negCount);
    std::vector<std::vector<Boxes>> boxes(detectors, std::vector<Boxes>(items));
    // Sized up front, like boxes, so the threads write to separate elements and need no lock.
    std::vector<int32_t> status(items, VPL_OK);
    std::atomic<size_t> next(0);
    // 0 means fine, 1 that an engine did not start and 2 that a reference did not load. Within one
    // thread a failed engine overwrites a failed reference.
    std::atomic<int> failed(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < opt.threads; ++t)
        pool.emplace_back([&] {
            // Engine and references are built per thread, so no detector object is shared between
            // threads.
            Engine engine;
            std::vector<std::unique_ptr<ReferenceDetector>> refs;
            for (int d = 1; d < detectors; ++d) {
                refs.emplace_back(new ReferenceDetector(d - 1, opt.referenceDir, opt.referenceNeighbours));
                if (!refs.back()->ok()) failed = 2;
            }
            if (engine.status() != VPL_OK) failed = 1;
            // Leaves before claiming any item. It also sees failures of other threads, while a
            // thread already in its loop finishes the remaining items before the join.
            if (failed != 0) return;
            std::vector<Detection> dets;
            for (size_t i; (i = next.fetch_add(1)) < items;) {
                // Only indices past the photos generate a picture. Declared outside the if, the
                // scene outlives the reference pic that may point into it.
                Scene negative;
                if (i >= photos.size()) negative = makeNegativeScene(data, opt.seed, static_cast<int>(i - photos.size()));
                const porcelane::RgbImage& pic = i < photos.size() ? photos[i].picture : negative.picture;
                auto t0 = std::chrono::steady_clock::now();
                status[i] = detect(engine.get(), pic, &dets);
                // The time covers detect as a whole, including the conversion of the picture to
                // YUV, but not the making of the scene.
                boxes[0][i].ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                for (const Detection& d : dets) boxes[0][i].rects.push_back(d.rect);
                for (int d = 1; d < detectors; ++d) {
                    t0 = std::chrono::steady_clock::now();
                    // The references get the same RGB picture as the library, one after the other
                    // on this thread.
                    boxes[d][i].rects = refs[d - 1]->detect(pic);
                    boxes[d][i].ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                }
            }
        });
    for (auto& th : pool) th.join();
    if (failed != 0) {
        std::fprintf(stderr, "vpl_evaluate: %s\n",
                     failed == 2 ? ("cannot load the reference cascades under " + opt.referenceDir).c_str()
                                 : "VPL_Init failed");
        return 1;
    }
    // Checked after the join and in item order, so the failure with the lowest index is the one
    // reported.
    for (size_t i = 0; i < items; ++i)
        if (status[i] != VPL_OK) {
            std::fprintf(stderr, "vpl_evaluate: VPL_FaceDetect failed with %d\n", status[i]);
            return status[i] == VPL_ENGINE_MODEL_LOAD ? 3 : 1;
        }

    long faceCount = 0, cappedCount = 0, heldOutCrops = 0;
    for (const Photo& p : photos) {
        faceCount += static_cast<long>(p.faces.size());
        // The most faces the record could return for this photo. cappedHits further down limits
        // the hits in the same way, so a photo with more faces than the record holds can still
        // reach a recall of 1.
        cappedCount += std::min<long>(kRecordFaces, static_cast<long>(p.faces.size()));
        for (const PhotoFace& f : p.faces) heldOutCrops += f.cropHeldOut;
    }
    if (opt.tuning)
        std::printf("\nTUNING: web photos of the training side (their crops are training faces) and training"
                    " face-free photos, for choosing settings only\n");
    std::printf("\n%s: %zu photos, %ld annotated faces (%ld within the %d the face record holds per"
                " photo; %ld whose crop the old face split held out too)\n",
                opt.tuning ? "web photos of the training side (two in three)"
                           : "measuring split of the web photos (one photo in three by a hash of its name; no table"
                             " is trained on their faces)",
                photos.size(), faceCount, cappedCount,
                kRecordFaces, heldOutCrops);
    std::printf("face-free pictures: %d %s photos brought to %dx%d, as above\n", negCount,
                opt.tuning ? "training" : "held-out", kPictureWidth, kPictureHeight);
    std::printf("a detection matches an annotated face when the boxes overlap with IoU >= %.1f (each at most once);"
                " the reference's boxes are first brought to the truth framing (see the calibration line)\n\n",
                kMinIou);

    // Per detector: matches, then the tables.
    std::vector<std::vector<std::vector<char>>> found(detectors);  // [d][photo][face]
    std::printf("%-10s | eye distance at the working size (px)                      | >=12  | all   | "
                "%-7s | FP/pic | any   | ms/photo ms/free\n",
                "detector", "old-out");
    std::printf("%-10s |", "");
    for (int b = 0; b < kEyeBandCount; ++b) {
        char head[40];
        if (b + 1 < kEyeBandCount)
            std::snprintf(head, sizeof head, "%g-%g", kEyeBandEdges[b], kEyeBandEdges[b + 1]);
        else
            std::snprintf(head, sizeof head, ">=%g", kEyeBandEdges[b]);
        std::printf(" %-9s", head);
    }
    std::printf(" |       |       |         |        |       |\n");
    std::vector<Calibration> cal(detectors);
    for (int d = 0; d < detectors; ++d) {
        // Only the references are calibrated. The library is scored on its boxes as reported, so
        // an error in its framing lowers its recall.
        if (d > 0) cal[d] = calibrate(photos, boxes[d]);
        long bandFaces[kEyeBandCount] = {}, bandHits[kEyeBandCount] = {};
        long largeFaces = 0, largeHits = 0, cappedHits = 0, oldOut = 0, oldOutHits = 0;
        double msPhotos = 0, msFree = 0;
        long unmatched = 0;
        found[d].resize(photos.size());
        for (size_t p = 0; p < photos.size(); ++p) {
            std::vector<TruthFace> truths;
            for (const PhotoFace& f : photos[p].faces) truths.push_back(truthOf(f));
            std::vector<Detection> dets;
            // Boxes carries no orientation, so a fixed 1 stands in; on the photos the only
            // question is whether a face was found.
            if (d == 0)
                for (const FaceRect& r : boxes[d][p].rects) dets.push_back({r, 1});
            else
                dets = corrected(boxes[d][p].rects, cal[d]);
            PictureResult r;
            std::vector<int> detMatch;
            score(truths, dets, &r, &detMatch);
            // Kept apart from the false positives of the face-free pictures, because a photo may
            // show faces that nobody annotated.
            unmatched += r.falsePositives;
            msPhotos += boxes[d][p].ms;
            long hits = 0;
            found[d][p].assign(truths.size(), 0);
            for (size_t t = 0; t < truths.size(); ++t) {
                const PhotoFace& f = photos[p].faces[t];
                const double e = workingEyeDistance(photos[p], f);
                const bool hit = r.reported[t] != 0;
                // Remembered per detector, photo and face for the list file, which is written
                // after the tables.
                found[d][p][t] = hit;
                ++bandFaces[eyeBandOf(e)];
                // Adding a bool adds 1 for a hit and 0 for a miss; the lines below rely on the
                // same conversion.
                bandHits[eyeBandOf(e)] += hit;
                if (e >= kLargeEyeDistance) ++largeFaces, largeHits += hit;
                if (f.cropHeldOut) ++oldOut, oldOutHits += hit;
                hits += hit;
            }
            // The cap applies to each photo, not to the sum, to match the way cappedCount was
            // built.
            cappedHits += std::min<long>(hits, kRecordFaces);
        }
        long fp = 0, any = 0;
        for (size_t i = photos.size(); i < items; ++i) {
            // These pictures contain no face, so each box is a false positive and neither score
            // nor calibration is needed. fp counts boxes, any counts pictures: boxes numbering 3,
            // 0 and 1 give 4 and 2.
            fp += static_cast<long>(boxes[d][i].rects.size());
            any += !boxes[d][i].rects.empty();
            msFree += boxes[d][i].ms;
        }
        std::printf("%-10s |", d == 0 ? "library" : referenceName(d - 1));
        for (int b = 0; b < kEyeBandCount; ++b)
            std::printf(" %s(%3ld)", ratio(bandHits[b], bandFaces[b]).c_str(), bandFaces[b]);
        std::printf(" | %s | %s | %s   | %s  | %s | %6.1f %6.1f\n", ratio(largeHits, largeFaces).c_str(),
                    ratio(cappedHits, cappedCount).c_str(), ratio(oldOutHits, oldOut).c_str(),
                    ratio(fp, negCount).c_str(), ratio(any, negCount).c_str(), msPhotos / std::max<size_t>(1, photos.size()),
                    msFree / std::max(1, negCount));
        if (d == 0)
            std::printf("%-10s   unmatched detections per photo %.3f (the photos annotate frontal faces only)\n", "",
                        static_cast<double>(unmatched) / photos.size());
        else
            std::printf("%-10s   calibration from %ld boxes near a face: side %.3f of the truth's, centre %+.3f, %+.3f"
                        " box sides; unmatched per photo %.3f\n",
                        "", cal[d].pairs, cal[d].ratio, cal[d].dx, cal[d].dy, static_cast<double>(unmatched) / photos.size());
    }
    std::printf("\n>=12: faces with an eye distance of 12 px or more at the working size (longer side at most 600);"
                "\nall: every annotated face, at most %d per photo (the face record's room); old-out: faces whose"
                " training crop\nthe old face split held out as well (the committed tables never saw them);"
                " FP/pic: detections per face-free\npicture; any: share of face-free pictures with one;"
                " ms: mean time per picture with %d threads busy (see bench/ for speed).\n",
                kRecordFaces, opt.threads);

    if (!opt.photoList.empty()) {
        FILE* f = std::fopen(opt.photoList.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "vpl_evaluate: cannot write '%s'\n", opt.photoList.c_str());
            return 1;
        }
        std::fprintf(f, "file\tface\teye_distance_working\ttruth_cx\ttruth_cy\ttruth_side\told_out");
        for (int d = 0; d < detectors; ++d) std::fprintf(f, "\t%s", d == 0 ? "library" : (d == 1 ? "haar" : "lbp"));
        std::fprintf(f, "\n");
        for (size_t p = 0; p < photos.size(); ++p)
            for (size_t t = 0; t < photos[p].faces.size(); ++t) {
                // truthOf is recomputed here and gives the same box as in scoring, since it
                // depends on the landmarks alone.
                const PhotoFace& pf = photos[p].faces[t];
                const TruthFace tf = truthOf(pf);
                std::fprintf(f, "%s\t%d\t%.2f\t%.1f\t%.1f\t%.1f\t%d", photos[p].file.c_str(), pf.index,
                             workingEyeDistance(photos[p], pf), tf.cx, tf.cy, tf.side, pf.cropHeldOut ? 1 : 0);
                for (int d = 0; d < detectors; ++d) std::fprintf(f, "\t%d", found[d][p][t] ? 1 : 0);
                std::fprintf(f, "\n");
            }
        std::fclose(f);
    }
    return 0;
}

}  // namespace

// Parses the options, probes the detector, loads the data, runs all generated pictures on a pool
// of threads and tallies on this thread only. The whole photos come last, in evaluatePhotos. Exit
// codes: 0 for a finished run, 1 for a failure of data, files or detector, 2 for bad options or a
// reference that was not built in, 3 for a model that does not load.
int main(int argc, char** argv) {
    Options opt;
    if (!parseOptions(argc, argv, &opt)) {
        usage();
        return 2;
    }
    // hardware_concurrency may return 0 when the count is unknown; the outer max turns that into
    // one thread. The option itself accepts no 0, so 0 always means that it was not given.
    if (opt.threads == 0) opt.threads = std::max(1, std::min(8, static_cast<int>(std::thread::hardware_concurrency())));

    // The detector must load its models before anything else is worth doing.
    if (!opt.picturesOnly) {
        // The block ends the life of this engine before the workers create theirs.
        Engine engine;
        if (engine.status() != VPL_OK) {
            std::fprintf(stderr, "vpl_evaluate: VPL_Init failed with %d\n", engine.status());
            return 1;
        }
        porcelane::RgbImage grey;
        grey.width = kPictureWidth;
        grey.height = kPictureHeight;
        // One plain grey picture is enough to make the detector run once. What it finds does not
        // matter, only the status, as a successful init does not show that the models load.
        grey.pixels.assign(static_cast<size_t>(kPictureWidth) * kPictureHeight * 3, 128);
        std::vector<Detection> dets;
        const int32_t status = detect(engine.get(), grey, &dets);
        if (status == VPL_ENGINE_MODEL_LOAD) {
            std::fprintf(stderr,
                         "vpl_evaluate: VPL_FaceDetect returned 1: a detection model failed to load "
                         "(models/ holds no trained table for it yet). Nothing to evaluate.\n");
            return 3;
        }
        if (status != VPL_OK) {
            std::fprintf(stderr, "vpl_evaluate: VPL_FaceDetect failed with %d on a plain picture\n", status);
            return 1;
        }
    }

    // Has to outlive the threads below, which build scenes from it; the image pointers of its
    // faces lead into its own deque.
    HeldOut data;
    std::string error;
    if (!loadHeldOut(opt.data, opt.threads, &data, &error, opt.tuning)) {
        std::fprintf(stderr, "vpl_evaluate: %s\n", error.c_str());
        return 1;
    }
    const FacePools pools = buildPools(data);
    // Tested even when pasted pictures are switched off, so a data folder without such faces ends
    // every kind of run here.
    if (pools.frontal.empty() || pools.halfNoseLeft.size() + pools.halfNoseRight.size() == 0) {
        std::fprintf(stderr, "vpl_evaluate: the held-out faces hold no frontal or no half-profile face\n");
        return 1;
    }
    // Can be settled only now, when the number of loaded photos is known. An explicit 0 is kept
    // and means no face-free pictures.
    if (opt.negatives < 0) opt.negatives = static_cast<int>(data.negatives.size());
    // An existing folder is fine. mkdir creates the last part of the path only, so its parent must
    // exist.
    if (!opt.dump.empty() && mkdir(opt.dump.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vpl_evaluate: cannot create '%s'\n", opt.dump.c_str());
        return 1;
    }
    std::printf("held out: %zu faces (%zu frontal, %zu + %zu half-profile, nose left + right), %zu face-free photos\n",
                data.faces.size(), pools.frontal.size(), pools.halfNoseLeft.size(), pools.halfNoseRight.size(),
                data.negatives.size());

    std::vector<Job> jobs;
    // With the default count of 100, each class adds 4 * 100 = 400 jobs. When pasted is off, the
    // list holds the face-free pictures alone.
    for (int c = 0; c < (opt.pasted ? kClassCount : 0); ++c)
        for (int o = 1; o <= 4; ++o)
            for (int i = 0; i < opt.count; ++i) jobs.push_back({c, o, i});
    for (int i = 0; i < opt.negatives; ++i) jobs.push_back({-1, 0, i});

    // One slot per job, allocated before the threads start and never resized. Each thread writes
    // only to slots whose index it claimed, so no lock is needed.
    std::vector<PictureResult> results(jobs.size());
    std::atomic<size_t> next(0);
    std::atomic<int> initFailed(0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < opt.threads; ++t)
        pool.emplace_back([&] {
            Engine engine;
            if (engine.status() != VPL_OK) {
                // The thread leaves without claiming a job. Others may work on, and the run is
                // given up after the join.
                initFailed = engine.status();
                return;
            }
            std::vector<Detection> dets;
            std::vector<int> detMatch;
            for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
                const Job& job = jobs[j];
                // The scene is made from the seed and the numbers of the job, none of which depend
                // on the thread that happens to claim it.
                Scene scene = job.faceClass < 0 ? makeNegativeScene(data, opt.seed, job.index)
                                                : makeScene(data, pools, job.faceClass, job.orientation, opt.seed,
                                                            job.index, opt.greyFaces, opt.sizes);
                PictureResult& r = results[j];
                const auto t0 = std::chrono::steady_clock::now();
                // Needed when detection is skipped: score must then see an empty list, which marks
                // every truth as missed.
                dets.clear();
                if (!opt.picturesOnly) r.status = detect(engine.get(), scene.picture, &dets);
                r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                // Comes before the list and the dump, as both read detMatch.
                score(scene.faces, dets, &r, &detMatch);
                if (!opt.list.empty())
                    for (size_t d = 0; d < dets.size(); ++d)
                        if (detMatch[d] < 0) r.unmatched.push_back(dets[d]);
                // Face-free pictures have no four orientations to spread over, so they get twice
                // the number of dumps: 6 with the default of 3.
                const int dumpLimit = job.faceClass < 0 ? 2 * opt.dumpCount : opt.dumpCount;
                if (!opt.dump.empty() && job.index < dumpLimit) {
                    // Changes the picture, which is harmless at this point because detection is
                    // done and the scene is dropped at the end of the iteration.
                    annotate(&scene.picture, r, dets, detMatch);
                    char name[96];
                    if (job.faceClass < 0)
                        std::snprintf(name, sizeof(name), "/none_%03d.jpg", job.index);
                    else
                        std::snprintf(name, sizeof(name), "/%s_o%d_%03d.jpg", className(job.faceClass), job.orientation,
                                      job.index);
                    std::string err;
                    if (!porcelane::writeImage(opt.dump + name, scene.picture, &err))
                        std::fprintf(stderr, "vpl_evaluate: %s\n", err.c_str());
                }
            }
        });
    for (auto& th : pool) th.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (initFailed != 0) {
        std::fprintf(stderr, "vpl_evaluate: VPL_Init failed with %d\n", initFailed.load());
        return 1;
    }

    // Tallies.
    Tally byCOB[kClassCount][5][kBandCount];
    long pics[kClassCount][5] = {}, fps[kClassCount][5] = {}, fpsOnFace[kClassCount][5] = {};
    long confusion[5][5] = {};
    Tally bySource[kClassCount][3];
    // Placement of matched boxes in the face's own frame, in truth sides.
    double sumLogSide = 0, sumAcross = 0, sumDown = 0;
    long placed = 0;
    double bandLogSide[kBandCount] = {};
    long bandPlaced[kBandCount] = {};  // truth orientation x reported (0: missed)
    long negPics = 0, negFp = 0, negPicsWithFp = 0, failed = 0;
    int32_t firstFailure = 0;
    double msSum = 0;
    for (size_t j = 0; j < jobs.size(); ++j) {
        const Job& job = jobs[j];
        const PictureResult& r = results[j];
        msSum += r.ms;
        if (r.status != VPL_OK) {
            // Counts every failure but keeps the status of the first in job order, which does not
            // depend on thread timing.
            if (failed++ == 0) firstFailure = r.status;
        }
        // Face-free pictures feed the false positive counts only. Their class of -1 must not reach
        // the arrays below, where it would be used as an index.
        if (job.faceClass < 0) {
            ++negPics;
            negFp += r.falsePositives;
            negPicsWithFp += r.falsePositives > 0;
            continue;
        }
        const int c = job.faceClass, o = job.orientation;
        ++pics[c][o];
        fps[c][o] += r.falsePositives;
        fpsOnFace[c][o] += r.falseOnFace;
        for (size_t t = 0; t < r.truths.size(); ++t) {
            Tally& y = byCOB[c][o][bandOf(r.truths[t].side)];
            Tally& z = bySource[c][r.truths[t].source];
            const int rep = r.reported[t];
            ++y.truths;
            y.hits += rep != 0;
            // A missed face has rep 0, which equals no orientation from 1 to 4, so orientOk never
            // exceeds hits.
            y.orientOk += rep == r.truths[t].orientation;
            if (rep != 0) {
                const FaceRect& b = r.matched[t];
                const TruthFace& f = r.truths[t];
                const double w = std::sqrt(static_cast<double>(b.right - b.left) * (b.bottom - b.top));
                // Offsets are divided by the truth's side, which lets small and large faces be
                // averaged together.
                const double dx = ((b.left + b.right) / 2.0 - 0.5 - f.cx) / f.side;
                const double dy = ((b.top + b.bottom) / 2.0 - 0.5 - f.cy) / f.side;
                // Turns the picture offset into the frame of the face, indexed by orientation.
                // With orientation 2 the top points left and the chin right, so a box 0.05 sides
                // too far right has down = 0.05: it sits too near the chin. Without this turn, a
                // constant bias would cancel out over the four orientations.
                const double across[5] = {0, dx, -dy, dy, -dx}, down[5] = {0, dy, dx, -dx, -dy};
                sumLogSide += std::log(w / f.side);
                bandLogSide[bandOf(f.side)] += std::log(w / f.side);
                ++bandPlaced[bandOf(f.side)];
                sumAcross += across[o];
                sumDown += down[o];
                ++placed;
            }
            ++z.truths;
            z.hits += rep != 0;
            z.orientOk += rep == r.truths[t].orientation;
            // Values outside 1 to 4 go to column 0, which keeps the index within the array.
            confusion[o][rep >= 1 && rep <= 4 ? rep : 0] += 1;
        }
    }
    if (failed != 0) {
        std::fprintf(stderr, "vpl_evaluate: VPL_FaceDetect failed on %ld pictures (first status %d)\n", failed,
                     firstFailure);
        // Model loading gets its own exit code, as in the probe above, so a caller can tell it
        // from other failures.
        if (firstFailure == VPL_ENGINE_MODEL_LOAD) return 3;
        return 1;
    }

    if (!opt.list.empty()) {
        FILE* f = std::fopen(opt.list.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "vpl_evaluate: cannot write '%s'\n", opt.list.c_str());
            return 1;
        }
        std::fprintf(f, "class\torientation\tpicture\tkind\tsource\ttruth_cx\ttruth_cy\ttruth_side\t"
                        "left\ttop\tright\tbottom\treported\n");
        for (size_t j = 0; j < jobs.size(); ++j) {
            const Job& job = jobs[j];
            const PictureResult& r = results[j];
            const char* cls = job.faceClass < 0 ? "none" : className(job.faceClass);
            for (size_t t = 0; t < r.truths.size(); ++t) {
                const TruthFace& tf = r.truths[t];
                const FaceRect& b = r.matched[t];
                // A missed face is written with the zero box and the orientation 0 that score set
                // as defaults, so every line has all columns.
                std::fprintf(f, "%s\t%d\t%d\t%s\t%s\t%.1f\t%.1f\t%.1f\t%d\t%d\t%d\t%d\t%d\n", cls, job.orientation,
                             job.index, r.reported[t] ? "found" : "missed", kSourceNames[tf.source], tf.cx, tf.cy, tf.side,
                             b.left, b.top, b.right, b.bottom, r.reported[t]);
            }
            // False positives have no truth; a dash and -1 fill those columns.
            for (const Detection& d : r.unmatched)
                std::fprintf(f, "%s\t%d\t%d\tfalse\t-\t-1\t-1\t-1\t%d\t%d\t%d\t%d\t%d\n", cls, job.orientation,
                             job.index, d.rect.left, d.rect.top, d.rect.right, d.rect.bottom, d.orientation);
        }
        std::fclose(f);
    }
    // The list and the dumps have been written by now. Without detection the recall tables would
    // show nothing but misses, so only the faces per band are printed; score counted them although
    // dets was empty.
    if (opt.picturesOnly) {
        long faces[kBandCount] = {};
        for (int c = 0; c < kClassCount; ++c)
            for (int o = 1; o <= 4; ++o)
                for (int b = 0; b < kBandCount; ++b) faces[b] += byCOB[c][o][b].truths;
        std::printf("%zu pictures generated (%s sizes) in %.1f s; faces per band:", jobs.size(),
                    sizeModeName(opt.sizes), wall);
        for (int b = 0; b < kBandCount; ++b) std::printf(" %d-%d: %ld", kBandEdges[b], kBandEdges[b + 1], faces[b]);
        std::printf("\n");
        return 0;
    }
    // Without pasted pictures the class tables would be empty. evaluatePhotos makes its own pass
    // over the face-free pictures and reports them beside the photos.
    if (!opt.pasted) return opt.photos ? evaluatePhotos(opt, data) : 0;
    std::printf("%zu pictures %dx%d (%d per class and orientation, %ld face-free), seed %u, %s sizes, %s faces,"
                " %d threads, %.1f s; detection %.1f ms per picture on average\n",
                jobs.size(), kPictureWidth, kPictureHeight, opt.count, negPics, opt.seed, sizeModeName(opt.sizes),
                opt.greyFaces ? "grey" : "colour", opt.threads, wall,
                msSum / std::max<size_t>(1, jobs.size()));
    std::printf("a detection matches a truth face when their boxes overlap with IoU >= %.1f (each at most once)\n\n",
                kMinIou);

    std::printf("%-8s %6s | %-5s %-5s %-5s %-5s %-5s | %-5s %-5s %-5s %-6s | %-6s | %-6s %-7s\n", "class", "faces",
                "rec", "o1", "o2", "o3", "o4", "20-24", "24-48", "48-96", "96-300", "orient", "FP/pic", "on-face");
    Tally all;
    long allPics = 0, allFp = 0, allFpOnFace = 0;
    // One round more than there are classes: the last one sums over all of them and prints the row
    // "all".
    for (int c = 0; c <= kClassCount; ++c) {
        Tally total, byO[5], byB[kBandCount];
        long p = 0, fp = 0, fpFace = 0;
        // For an ordinary row the range holds just class c; for the last row it runs from 0 to
        // kClassCount - 1.
        for (int k = (c == kClassCount ? 0 : c); k < (c == kClassCount ? kClassCount : c + 1); ++k)
            for (int o = 1; o <= 4; ++o) {
                p += pics[k][o];
                fp += fps[k][o];
                fpFace += fpsOnFace[k][o];
                for (int b = 0; b < kBandCount; ++b) {
                    total.add(byCOB[k][o][b]);
                    byO[o].add(byCOB[k][o][b]);
                    byB[b].add(byCOB[k][o][b]);
                }
            }
        // Kept for the summary at the end, which would otherwise have to add everything up again.
        if (c == kClassCount) {
            all = total;
            allPics = p;
            allFp = fp;
            allFpOnFace = fpFace;
        }
        std::printf("%-8s %6ld | %s %s %s %s %s | %s %s %s %-6s | %-6s | %s  %s\n",
                    c == kClassCount ? "all" : className(c), total.truths, ratio(total.hits, total.truths).c_str(),
                    ratio(byO[1].hits, byO[1].truths).c_str(), ratio(byO[2].hits, byO[2].truths).c_str(),
                    ratio(byO[3].hits, byO[3].truths).c_str(), ratio(byO[4].hits, byO[4].truths).c_str(),
                    ratio(byB[0].hits, byB[0].truths).c_str(), ratio(byB[1].hits, byB[1].truths).c_str(),
                    ratio(byB[2].hits, byB[2].truths).c_str(), ratio(byB[3].hits, byB[3].truths).c_str(),
                    ratio(total.orientOk, total.hits).c_str(), ratio(fp, p).c_str(), ratio(fpFace, p).c_str());
    }
    std::printf("\nrec: recall; o1..o4: recall per orientation (1 upright, 2 face top toward the picture's left,\n"
                "3 toward its right, 4 upside down); 20-24 .. 96-300: recall per face size band (box side, pixels);\n"
                "orient: share of found faces whose reported orientation (folded to 1..4) is the truth's;\n"
                "FP/pic: unmatched detections per picture; on-face: of them, those centred inside a truth box.\n");
    for (int c = 0; c < kClassCount; ++c) std::printf("  %-8s %s\n", className(c), classDescription(c));

    std::printf("\nrecall per class, orientation and band:\n%-8s %-3s | %-5s %-5s %-5s %-6s\n", "class", "o", "20-24",
                "24-48", "48-96", "96-300");
    for (int c = 0; c < kClassCount; ++c)
        for (int o = 1; o <= 4; ++o) {
            std::printf("%-8s %-3d |", className(c), o);
            for (int b = 0; b < kBandCount; ++b)
                std::printf(" %s", ratio(byCOB[c][o][b].hits, byCOB[c][o][b].truths).c_str());
            std::printf("\n");
        }

    std::printf("\nrecall per source of the faces (faces in brackets):\n%-8s", "class");
    for (int k = 0; k < 3; ++k) std::printf(" | %-16s", kSourceNames[k]);
    std::printf("\n");
    for (int c = 0; c < kClassCount; ++c) {
        std::printf("%-8s", className(c));
        for (int k = 0; k < 3; ++k)
            std::printf(" | %s (%8ld)", ratio(bySource[c][k].hits, bySource[c][k].truths).c_str(), bySource[c][k].truths);
        std::printf("\n");
    }

    std::printf("\nreported orientation of matched faces (rows: truth, columns: reported):\n"
                "truth |  missed      1      2      3      4\n");
    for (int o = 1; o <= 4; ++o)
        std::printf("  %d   | %7ld %6ld %6ld %6ld %6ld\n", o, confusion[o][0], confusion[o][1], confusion[o][2],
                    confusion[o][3], confusion[o][4]);

    // Without a single match the means would divide by zero, so both lines are left out.
    if (placed > 0)
        std::printf("\nmatched boxes: side %.3f of the truth's (geometric mean), centre offset %+.3f across and %+.3f"
                    " toward the chin, in truth sides, in the face's own frame\n",
                    std::exp(sumLogSide / placed), sumAcross / placed, sumDown / placed);
    if (placed > 0) {
        std::printf("matched box side against the truth's per band:");
        for (int b = 0; b < kBandCount; ++b)
            if (bandPlaced[b] > 0) std::printf(" %d-%d: %.3f", kBandEdges[b], kBandEdges[b + 1], std::exp(bandLogSide[b] / bandPlaced[b]));
        std::printf("\n");
    }
    std::printf("\nface-free pictures: %ld, false positives per picture %s, pictures with any %s\n", negPics,
                ratio(negFp, negPics).c_str(), ratio(negPicsWithFp, negPics).c_str());
    std::printf("with faces: %ld pictures, %ld faces, recall %s, false positives per picture %s (%s centred on a face)\n",
                allPics, all.truths, ratio(all.hits, all.truths).c_str(), ratio(allFp, allPics).c_str(),
                ratio(allFpOnFace, allPics).c_str());
    if (!opt.dump.empty()) std::printf("annotated pictures in %s\n", opt.dump.c_str());
    // Runs after all tables of the generated pictures, and its result becomes the exit code, so a
    // failure there still leaves the output above intact.
    if (opt.photos) return evaluatePhotos(opt, data);
    return 0;
}
