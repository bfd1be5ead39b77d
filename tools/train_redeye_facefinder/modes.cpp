// Red-eye detection in every detection mode on pictures with synthesised red eyes: held-out
// faces enlarged to a phone-photo eye distance get two painted pupils; RDE_DetectEyes runs
// in mode 0 with the annotated face and in modes 1 to 3 without any face (their own tiles
// and, in mode 3, the face finder find the regions), in both red-eye codes. A pupil counts
// as found when a result's centre lies within its radius (at least 2 pixels); every other
// result counts as false, and so does every result on the same pictures without red eyes.
//
//   vpl_evaluate_redeye_modes DATA_ROOT [PICTURES] [EYE_DISTANCE]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "redeye/redeye.h"
#include "tools/redeye_synth/synth.h"
#include "tools/train_landmarks/data.h"

namespace {

// Rounds before limiting, so 254.6 becomes 255 and -3.2 becomes 0; the factor 1.0 turns lround's
// integer into a double, as std::min needs both arguments of one type.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::max(0.0, std::min(255.0, std::lround(v) * 1.0))); }

// A code-58 picture (luma plane, interleaved Cb Cr at half height), full-range BT.601.
struct SemiPlanar {
    // image.planes points into these two vectors, so they must outlive every use of image, and a
    // copied struct would still point at the buffers of the one it came from.
    std::vector<uint8_t> luma, chroma;
    RedEyeImage image{};
};

void toSemiPlanar(const redeye_synth::Rgb& img, SemiPlanar* out) {
    // An odd last column or row is dropped so that every 2 x 2 chroma block is complete: 641 x 481
    // becomes 640 x 480. Source pixels are still addressed with the full img.width.
    const int w = img.width & ~1, h = img.height & ~1;
    out->luma.assign(static_cast<size_t>(w) * h, 0);
    out->chroma.assign(static_cast<size_t>(w) * (h / 2), 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &img.px[(static_cast<size_t>(y) * img.width + x) * 3];
            out->luma[static_cast<size_t>(y) * w + x] = clampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        }
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            double u = 0, v = 0;
            // The high bit of k picks the row and the low bit the column, so the four passes sum
            // one 2 x 2 block, which is divided by 4 below.
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p = &img.px[(static_cast<size_t>(y + (k >> 1)) * img.width + x + (k & 1)) * 3];
                u += 128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
                v += 128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
            }
            // A chroma row holds w / 2 pairs of two bytes, so the even x is already the byte
            // offset of its pair: x = 6 is pair 3, bytes 6 and 7.
            uint8_t* q = &out->chroma[static_cast<size_t>(y / 2) * w + x];
            q[0] = clampByte(u / 4);
            q[1] = clampByte(v / 4);
        }
    out->image = RedEyeImage{};
    out->image.width = w;
    out->image.height = h;
    out->image.format = RDE_FORMAT_NV12;
    out->image.pitches[0] = out->image.pitches[1] = w;
    // The plane pointers are taken after both assign calls, since assign may move the storage.
    out->image.planes[0] = out->luma.data();
    out->image.planes[1] = out->chroma.data();
}

// Counts for one code and mode. falseOnClean counts results while cleanWithFalse counts pictures,
// so three results on one clean picture add 3 and 1.
struct Tally {
    int pictures = 0, pupils = 0, found = 0, falseOnRed = 0, falseOnClean = 0, cleanWithFalse = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_ROOT [PICTURES] [EYE_DISTANCE]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int limit = argc > 2 ? std::atoi(argv[2]) : 60;
    const double eyeDistance = argc > 3 ? std::atof(argv[3]) : 70.0;
    std::vector<lmt::FaceItem> faces;
    std::string error;
    if (!lmt::loadFaces(root, &faces, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const char* dirs[3] = {"caltech-webfaces", "mtfl", "helen"};
    std::vector<uint8_t> buffer(RDE_DETECT_WORK_BYTES_MODE3);
    Tally tally[2][4];
    int pics = 0;
    for (const lmt::FaceItem& f : faces) {
        if (!f.validation) continue;
        if (pics >= limit) break;
        redeye_synth::Rgb rgb;
        // source indexes dirs, so the order of the names there must match its values. A picture
        // that fails to load is skipped without using up the limit.
        if (!redeye_synth::loadJpegRgb(root + "/faces/" + dirs[f.source] + "/" + f.id, &rgb)) continue;
        const double D0 = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
        // Pictures are enlarged at most five times and never shrunk: at a wanted distance of 70,
        // eyes 20 apart give 3.5, while eyes 10 apart stop at 5 and end up 50 apart.
        const double k = std::min(5.0, std::max(1.0, eyeDistance / D0));
        const redeye_synth::Rgb big = k > 1.0 ? redeye_synth::enlarge(rgb, k) : rgb;
        redeye_synth::Rgb red = big;
        // The seed depends only on the running picture number. The radius and both paintings draw
        // from this one generator, so changing their order changes the pictures.
        std::mt19937 prng(1000u + static_cast<uint32_t>(pics));
        const double r = redeye_synth::pupilRadius(D0 * k, prng);
        const redeye_synth::PupilKind kind =
            (pics % 3 == 2) ? redeye_synth::PupilKind::BrightRed : redeye_synth::PupilKind::DarkRed;
        const redeye_synth::Pupil eyes[2] = {{f.leftEye.x * k, f.leftEye.y * k, r, kind},
                                             {f.rightEye.x * k, f.rightEye.y * k, r, kind}};
        for (const auto& e : eyes) redeye_synth::paintPupil(&red, e, prng);
        ++pics;
        // The annotated rectangle is scaled by the same k as the pupils; right and bottom are then
        // held at the last column and row but one of the enlarged picture.
        RedEyeFace face{static_cast<int32_t>(f.rect.left * k), static_cast<int32_t>(f.rect.top * k),
                        static_cast<int32_t>(f.rect.right * k), static_cast<int32_t>(f.rect.bottom * k), 1, 0};
        face.right = std::min(face.right, big.width - 2);
        face.bottom = std::min(face.bottom, big.height - 2);
        for (int fmt = 0; fmt < 2; ++fmt) {
            // The image pointers below refer to these objects, so they are declared outside the
            // mode loop and live through all four modes.
            redeye_synth::PackedPicture packedRed, packedClean;
            SemiPlanar spRed, spClean;
            const RedEyeImage* withRed = nullptr;
            const RedEyeImage* clean = nullptr;
            if (fmt == 0) {
                redeye_synth::toPacked(red, &packedRed);
                redeye_synth::toPacked(big, &packedClean);
                withRed = &packedRed.image;
                clean = &packedClean.image;
            } else {
                toSemiPlanar(red, &spRed);
                toSemiPlanar(big, &spClean);
                withRed = &spRed.image;
                clean = &spClean.image;
            }
            for (int mode = 0; mode < 4; ++mode) {
                Tally& t = tally[fmt][mode];
                ++t.pictures;
                RedEyeWorkMem work{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
                RedEyeResult results[10];
                // Each call gets a fresh copy, so whatever happens to it, the annotated face stays
                // the same for the next run.
                RedEyeFace given = face;
                const int n = RDE_DetectEyes(withRed, nullptr, &work, results, 10, nullptr, 0,
                                             mode == 0 ? &given : nullptr, mode == 0 ? 1 : 0, mode);
                bool hit[2] = {false, false};
                // A negative return skips this loop and leaves both pupils counted as missed.
                for (int i = 0; i < n; ++i) {
                    bool near = false;
                    for (int e = 0; e < 2; ++e) {
                        // The flags make two results on one pupil count as one found pupil and no
                        // false result. A radius of 1.5 is widened to 2 here.
                        if (std::hypot(results[i].centreX - eyes[e].x, results[i].centreY - eyes[e].y) <=
                            std::max(2.0, eyes[e].radius)) {
                            hit[e] = true;
                            near = true;
                        }
                    }
                    t.falseOnRed += !near;
                }
                t.pupils += 2;
                t.found += hit[0] + hit[1];
                RedEyeWorkMem work2{1, buffer.data(), static_cast<int32_t>(buffer.size()), 0};
                given = face;
                const int c = RDE_DetectEyes(clean, nullptr, &work2, results, 10, nullptr, 0,
                                             mode == 0 ? &given : nullptr, mode == 0 ? 1 : 0, mode);
                // A negative return counts as no result, so it can't lower the sum.
                t.falseOnClean += std::max(c, 0);
                t.cleanWithFalse += c > 0;
            }
        }
    }
    for (int fmt = 0; fmt < 2; ++fmt)
        for (int mode = 0; mode < 4; ++mode) {
            // The std::max(..., 1) divisors keep the rates at 0 when no picture was usable; 30
            // pupils found in 20 pictures give 30 / 40 = 0.750.
            const Tally& t = tally[fmt][mode];
            std::printf("code %d mode %d%s: %d pictures, pupils found %.3f, false results %.2f per picture with red "
                        "eyes, %.2f per clean picture (%d of %d clean pictures with one)\n",
                        fmt == 0 ? 14 : 58, mode, mode == 0 ? " (annotated face)" : " (no face given)", t.pictures,
                        static_cast<double>(t.found) / std::max(t.pupils, 1),
                        static_cast<double>(t.falseOnRed) / std::max(t.pictures, 1),
                        static_cast<double>(t.falseOnClean) / std::max(t.pictures, 1), t.cleanWithFalse, t.pictures);
        }
    return 0;
}
