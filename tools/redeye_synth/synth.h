// Red-eye synthesiser: paints flash-red pupils into face pictures at their eye points, in
// the picture's own noise and blur, deterministically from a seed. Host-side tool code.
#ifndef VPL_TOOLS_REDEYE_SYNTH_SYNTH_H
#define VPL_TOOLS_REDEYE_SYNTH_SYNTH_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "redeye/redeye.h"

namespace redeye_synth {

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // R, G, B rows
};

// The two red kinds the verifiers tell apart: a dark saturated red pupil (kinds 2 and 6)
// and a bright red-to-orange one (kinds 3 and 7).
enum class PupilKind { DarkRed, BrightRed };

struct Pupil {
    double x = 0, y = 0;  // centre, picture pixels
    double radius = 0;
    PupilKind kind = PupilKind::DarkRed;
};

bool loadJpegRgb(const std::string& path, Rgb* out);
bool saveJpegRgb(const std::string& path, const Rgb& img);

// Bilinear enlargement by k (the eye points scale by k as well).
Rgb enlarge(const Rgb& src, double k);

// Pupil radius for an eye distance: a dilated flash pupil, 4.5 to 7.5 % of the distance.
double pupilRadius(double eyeDistance, std::mt19937& rng);

// Paints one pupil: a colour of its kind drawn from the rng, modulated by the picture's own
// texture, a soft edge as wide as the picture's local blur, a specular highlight, and noise
// of the picture's local level.
void paintPupil(Rgb* img, const Pupil& pupil, std::mt19937& rng);

// A code-14 (packed U Y0 V Y1) picture of the image, full-range BT.601.
struct PackedPicture {
    std::vector<uint8_t> bytes;
    RedEyeImage image{};
};
void toPacked(const Rgb& img, PackedPicture* out);

// A code-58 (luma plane, interleaved U V plane at half size) picture of the image, same
// colour maths; chroma is the mean of each 2 x 2 block. Odd last columns and rows dropped.
void toSemiPlanar(const Rgb& img, PackedPicture* out);

}  // namespace redeye_synth

#endif
