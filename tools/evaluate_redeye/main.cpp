// Red-eye removal end to end: held-out faces, enlarged to a phone-photo eye distance, get
// two painted red pupils; each picture goes through VPL_FaceDetect and VPL_Process with
// red-eye removal only, in 0x503 and 0x801. A pupil counts as removed when the mean
// redness (Cr - 128) of its core falls below 40 % of what it was; the same pictures
// without painted pupils count a false correction for every changed patch of pixels.
//
//   vpl_evaluate_redeye DATA_ROOT [PICTURES] [CROP_DIR] [--eye-distance D]
//
// D (default 70) is the eye distance the faces are enlarged to; faces already larger stay
// as they are.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
    VPL_SetParam(engine, &p);
    VPL_Process(engine, &src.buffer(), &dst.buffer(), VPL_MODE_STILL, nullptr);
    run.out = dst.toRgb();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    double eyeDistance = 70.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--eye-distance" && i + 1 < argc) {
            eyeDistance = std::atof(argv[++i]);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty() || eyeDistance < 8.0) {
        std::fprintf(stderr, "usage: %s DATA_ROOT [PICTURES] [CROP_DIR] [--eye-distance D]\n", argv[0]);
        return 2;
    }
    const std::string root = positional[0];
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
