// Red-eye removal end to end: held-out faces, enlarged to a phone-photo eye distance, get
// two painted red pupils; each picture goes through VPL_FaceDetect and VPL_Process with
// red-eye removal only, in 0x503 and 0x801. A pupil counts as removed when the mean
// redness (Cr - 128) of its core falls below 40 % of what it was; the same pictures
// without painted pupils count a false correction for every changed patch of pixels.
//
//   vpl_evaluate_redeye DATA_ROOT [PICTURES] [CROP_DIR] [--eye-distance D]
//   vpl_evaluate_redeye DATA_ROOT --real-photos [CROP_DIR] [--training-half]
//
// D (default 70) is the eye distance the faces are enlarged to; faces already larger stay
// as they are. --real-photos instead runs the held-out half of the whole web photos
// (photos/caltech-webfaces, FNV-1a of the file name odd; the verifier trainer mines the
// even half) through the same pipeline: they hold no red pupils, so every changed pixel is
// a false correction. Each changed photo is listed with the box of its changed pixels, and
// with CROP_DIR a before/after crop of that box is written. --training-half runs the even
// half instead, for choosing settings without looking at the held-out photos.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/image_io.h"
#include "tools/redeye_synth/synth.h"
#include "tools/train_landmarks/data.h"

namespace {

porcelane::RgbImage toRgbImage(const redeye_synth::Rgb& r) {
    porcelane::RgbImage o;
    o.width = r.width;
    o.height = r.height;
    o.pixels = r.px;
    return o;
}

int crOf(const porcelane::RgbImage& img, int x, int y) {
    const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 3];
    return static_cast<int>(std::lround(0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]));
}

// Mean Cr - 128 over the disc of 0.6 radii.
double coreRedness(const porcelane::RgbImage& img, double cx, double cy, double r) {
    double s = 0;
    int n = 0;
    const int R = static_cast<int>(std::ceil(r));
    for (int y = static_cast<int>(cy) - R; y <= static_cast<int>(cy) + R; ++y)
        for (int x = static_cast<int>(cx) - R; x <= static_cast<int>(cx) + R; ++x) {
            if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            if (std::hypot(x - cx, y - cy) > 0.6 * r) continue;
            s += crOf(img, x, y);
            ++n;
        }
    return n ? s / n : 0;
}

// Separate patches of changed pixels (8 x 8 cells, 8-connected).
int changedPatches(const porcelane::RgbImage& a, const porcelane::RgbImage& b) {
    const int cw = (a.width + 7) / 8, ch = (a.height + 7) / 8;
    std::vector<int> cell(static_cast<size_t>(cw) * ch, 0);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const size_t i = (static_cast<size_t>(y) * a.width + x) * 3;
            if (std::abs(a.pixels[i] - b.pixels[i]) + std::abs(a.pixels[i + 1] - b.pixels[i + 1]) +
                    std::abs(a.pixels[i + 2] - b.pixels[i + 2]) > 6)
                cell[(y / 8) * cw + x / 8] = 1;
        }
    int patches = 0;
    std::vector<int> stack;
    for (int i = 0; i < cw * ch; ++i) {
        if (cell[i] != 1) continue;
        ++patches;
        stack.push_back(i);
        cell[i] = 2;
        while (!stack.empty()) {
            const int c = stack.back();
            stack.pop_back();
            const int cx = c % cw, cy = c / cw;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = cx + dx, ny = cy + dy;
                    if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
                    const int j = ny * cw + nx;
                    if (cell[j] == 1) {
                        cell[j] = 2;
                        stack.push_back(j);
                    }
                }
        }
    }
    return patches;
}

struct Run {
    porcelane::RgbImage out;
    int faces = 0;
};

Run retouch(RetouchEngine* engine, const porcelane::RgbImage& rgb, uint32_t format) {
    porcelane::YuvPicture src(rgb, format), dst(rgb, format);
    DetectedFaces found{};
    Run run;
    if (VPL_FaceDetect(engine, &src.buffer(), VPL_MODE_STILL, &found) < 0) found.count = 0;
    RetouchParams p{};
    p.redEye = 1;
    p.faceCount = found.count;
    for (int i = 0; i < found.count && i < 10; ++i) {
        p.face[i] = found.face[i];
        p.orientation[i] = found.orientation[i];
    }
    run.faces = found.count;
    // Without a face the engine refuses the block and keeps the previous picture's faces:
    // retouching then would work on another picture's rectangles. Such a picture stays as
    // it is.
    if (VPL_SetParam(engine, &p) == VPL_OK) {
        VPL_Process(engine, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr);
    }
    run.out = dst.toRgb();
    return run;
}

uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// False corrections on the held-out half of the whole web photos, in both picture codes.
int realPhotos(RetouchEngine* engine, const std::string& root, const std::string& crops, bool trainingHalf) {
    const std::string dir = root + "/photos/caltech-webfaces";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0 && (fnv1a(n) & 1u) != (trainingHalf ? 1u : 0u)) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string error;
    for (uint32_t format : {0x503u, 0x801u}) {
        int photos = 0, withFace = 0, changed = 0;
        long pixels = 0;
        for (const std::string& n : names) {
            porcelane::RgbImage rgb;
            if (!porcelane::readImage(dir + "/" + n, &rgb, &error)) continue;
            ++photos;
            const porcelane::RgbImage ref = porcelane::YuvPicture(rgb, format).toRgb();
            const Run run = retouch(engine, rgb, format);
            withFace += run.faces > 0;
            int count = 0, x0 = rgb.width, y0 = rgb.height, x1 = -1, y1 = -1;
            for (int y = 0; y < rgb.height; ++y)
                for (int x = 0; x < rgb.width; ++x) {
                    const size_t i = (static_cast<size_t>(y) * rgb.width + x) * 3;
                    if (std::equal(&ref.pixels[i], &ref.pixels[i] + 3, &run.out.pixels[i])) continue;
                    ++count;
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    x1 = std::max(x1, x);
                    y1 = std::max(y1, y);
                }
            if (count == 0) continue;
            ++changed;
            pixels += count;
            std::printf("  0x%x %s: %d px changed in x %d..%d, y %d..%d\n", format, n.c_str(), count, x0, x1, y0, y1);
            if (!crops.empty()) {
                // Before and after of the changed box with a margin, enlarged 4 times.
                const int m = 12, bx = std::max(0, x0 - m), by = std::max(0, y0 - m);
                const int bw = std::min(rgb.width - 1, x1 + m) - bx + 1, bh = std::min(rgb.height - 1, y1 + m) - by + 1;
                porcelane::RgbImage crop;
                crop.width = 2 * bw * 4 + 4;
                crop.height = bh * 4;
                crop.pixels.assign(static_cast<size_t>(crop.width) * crop.height * 3, 255);
                const porcelane::RgbImage* src[2] = {&ref, &run.out};
                for (int s = 0; s < 2; ++s)
                    for (int y = 0; y < crop.height; ++y)
                        for (int x = 0; x < bw * 4; ++x)
                            for (int c = 0; c < 3; ++c)
                                crop.pixels[(static_cast<size_t>(y) * crop.width + s * (bw * 4 + 4) + x) * 3 + c] =
                                    src[s]->pixels[(static_cast<size_t>(by + y / 4) * rgb.width + bx + x / 4) * 3 + c];
                char name[64];
                std::snprintf(name, sizeof name, "/real%x_", format);
                porcelane::writeImage(crops + name + n.substr(0, n.size() - 4) + ".png", crop, &error);
            }
        }
        std::printf("format 0x%x: %d %s photos, a face found in %d; %d photos changed, %ld px changed "
                    "(%.1f px per changed photo)\n",
                    format, photos, trainingHalf ? "training-half" : "held-out", withFace, changed, pixels, changed ? static_cast<double>(pixels) / changed : 0.0);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    double eyeDistance = 70.0;
    bool real = false, trainingHalf = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--real-photos") {
            real = true;
        } else if (a == "--training-half") {
            trainingHalf = true;
        } else if (a == "--eye-distance" && i + 1 < argc) {
            eyeDistance = std::atof(argv[++i]);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty() || eyeDistance < 8.0) {
        std::fprintf(stderr, "usage: %s DATA_ROOT [PICTURES] [CROP_DIR] [--eye-distance D] | DATA_ROOT --real-photos [CROP_DIR] [--training-half]\n", argv[0]);
        return 2;
    }
    const std::string root = positional[0];
    if (real) {
        RetouchEngine* engine = nullptr;
        if (VPL_Init(nullptr, &engine) != 0) return 1;
        const int rc = realPhotos(engine, root, positional.size() > 1 ? positional[1] : "", trainingHalf);
        VPL_Uninit(&engine);
        return rc;
    }
    const int limit = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 200;
    const std::string crops = positional.size() > 2 ? positional[2] : "";
    std::vector<lmt::FaceItem> faces;
    std::string error;
    if (!lmt::loadFaces(root, &faces, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    RetouchEngine* engine = nullptr;
    if (VPL_Init(nullptr, &engine) != 0) return 1;
    const char* dirs[3] = {"caltech-webfaces", "mtfl", "helen"};
    std::mt19937 rng(77u);
    int pictures = 0;
    for (uint32_t format : {0x503u, 0x801u}) {
        int pics = 0, withFace = 0, pupils = 0, removed = 0, removedWithFace = 0, pupilsWithFace = 0;
        int cleanPics = 0, falsePatches = 0, cleanPicsChanged = 0;
        for (const lmt::FaceItem& f : faces) {
            if (!f.validation) continue;
            if (pics >= limit) break;
            redeye_synth::Rgb rgb;
            if (!redeye_synth::loadJpegRgb(root + "/faces/" + dirs[f.source] + "/" + f.id, &rgb)) continue;
            const double D0 = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
            const double k = std::min(5.0, std::max(1.0, eyeDistance / D0));
            const redeye_synth::Rgb big = k > 1.0 ? redeye_synth::enlarge(rgb, k) : rgb;
            const double D = D0 * k;
            redeye_synth::Rgb red = big;
            std::mt19937 prng(1000u + static_cast<uint32_t>(pics));
            const double r = redeye_synth::pupilRadius(D, prng);
            const redeye_synth::PupilKind kind =
                (pics % 3 == 2) ? redeye_synth::PupilKind::BrightRed : redeye_synth::PupilKind::DarkRed;
            const redeye_synth::Pupil eyes[2] = {{f.leftEye.x * k, f.leftEye.y * k, r, kind},
                                                 {f.rightEye.x * k, f.rightEye.y * k, r, kind}};
            for (const auto& e : eyes) redeye_synth::paintPupil(&red, e, prng);
            const porcelane::RgbImage redIn = toRgbImage(red), cleanIn = toRgbImage(big);
            // The pictures go through the library's own YUV conversion both ways, so that
            // only what the retouch changed differs.
            const porcelane::RgbImage redRef = porcelane::YuvPicture(redIn, format).toRgb();
            const porcelane::RgbImage cleanRef = porcelane::YuvPicture(cleanIn, format).toRgb();
            const Run a = retouch(engine, redIn, format);
            const Run b = retouch(engine, cleanIn, format);
            ++pics;
            withFace += a.faces > 0;
            for (const auto& e : eyes) {
                const double before = coreRedness(redRef, e.x, e.y, e.radius);
                const double after = coreRedness(a.out, e.x, e.y, e.radius);
                const bool gone = before > 8 && after < 0.4 * before;
                ++pupils;
                removed += gone;
                if (a.faces > 0) {
                    ++pupilsWithFace;
                    removedWithFace += gone;
                }
            }
            ++cleanPics;
            const int fp = changedPatches(cleanRef, b.out);
            falsePatches += fp;
            cleanPicsChanged += fp > 0;
            if (!crops.empty() && pictures < 4) {
                // Before and after crops around the first eye, enlarged 4 times.
                const int side = static_cast<int>(6 * r) | 1;
                porcelane::RgbImage crop;
                crop.width = 2 * side * 4 + 4;
                crop.height = side * 4;
                crop.pixels.assign(static_cast<size_t>(crop.width) * crop.height * 3, 255);
                const porcelane::RgbImage* src[2] = {&redRef, &a.out};
                for (int s = 0; s < 2; ++s)
                    for (int y = 0; y < crop.height; ++y)
                        for (int x = 0; x < side * 4; ++x) {
                            const int px = std::clamp(static_cast<int>(eyes[0].x) - side / 2 + x / 4, 0, src[s]->width - 1);
                            const int py = std::clamp(static_cast<int>(eyes[0].y) - side / 2 + y / 4, 0, src[s]->height - 1);
                            for (int c = 0; c < 3; ++c)
                                crop.pixels[(static_cast<size_t>(y) * crop.width + s * (side * 4 + 4) + x) * 3 + c] =
                                    src[s]->pixels[(static_cast<size_t>(py) * src[s]->width + px) * 3 + c];
                        }
                porcelane::writeImage(crops + "/crop" + std::to_string(format) + "_" + std::to_string(pictures) + ".png",
                                      crop, &error);
                ++pictures;
            }
        }
        std::printf("format 0x%x: %d pictures, a face found in %d; red pupils removed %d of %d (%.1f %%), "
                    "%d of %d where a face was found (%.1f %%); pictures without red eyes: %d false corrections "
                    "in %d pictures (%d pictures changed)\n",
                    format, pics, withFace, removed, pupils, 100.0 * removed / std::max(1, pupils), removedWithFace,
                    pupilsWithFace, 100.0 * removedWithFace / std::max(1, pupilsWithFace), falsePatches, cleanPics,
                    cleanPicsChanged);
        std::fflush(stdout);
        pictures = 0;
    }
    VPL_Uninit(&engine);
    return 0;
}
