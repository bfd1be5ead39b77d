// Paints red pupils into one face picture: IN OUT SEED KIND(dark|bright) X1 Y1 X2 Y2 [SCALE].
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tools/redeye_synth/synth.h"

int main(int argc, char** argv) {
    // Nine entries are the program name and the eight required arguments; the scale is optional.
    if (argc < 9) {
        std::fprintf(stderr, "usage: %s IN.jpg OUT.jpg SEED dark|bright X1 Y1 X2 Y2 [SCALE]\n", argv[0]);
        return 2;
    }
    redeye_synth::Rgb img;
    if (!redeye_synth::loadJpegRgb(argv[1], &img)) return 1;
    const double k = argc > 9 ? std::atof(argv[9]) : 1.0;
    // The eye points below are multiplied by the same k, so they stay on the eyes of the enlarged
    // picture.
    if (k != 1.0) img = redeye_synth::enlarge(img, k);
    // One generator serves both pupils in turn, so the second depends on the draws made for the
    // first.
    std::mt19937 rng(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    const double x1 = std::atof(argv[5]) * k, y1 = std::atof(argv[6]) * k, x2 = std::atof(argv[7]) * k,
                 y2 = std::atof(argv[8]) * k;
    const double d = std::hypot(x2 - x1, y2 - y1);
    // Walks over the two x values by address, which also tells which y belongs to the eye.
    for (const double* p : {&x1, &x2}) {
        redeye_synth::Pupil pupil;
        pupil.x = *p;
        pupil.y = p == &x1 ? y1 : y2;
        // Eyes 100 pixels apart after scaling get radii between 4.5 and 7.5.
        pupil.radius = redeye_synth::pupilRadius(d, rng);
        pupil.kind = std::string(argv[4]) == "bright" ? redeye_synth::PupilKind::BrightRed
                                                      : redeye_synth::PupilKind::DarkRed;
        redeye_synth::paintPupil(&img, pupil, rng);
    }
    return redeye_synth::saveJpegRgb(argv[2], img) ? 0 : 1;
}
