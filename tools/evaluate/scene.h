// Validation pictures: held-out faces pasted at known places into held-out face-free
// photos, in every orientation, with the truth boxes the detector should report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/evaluate/data.h"

namespace evaluate {

constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;

enum FaceClass { kFrontal, kTiltLeft, kTiltRight, kHalfLeft, kHalfRight, kClassCount };
// Short names for tables and file names.
const char* className(int faceClass);
// What the class means, for the report's legend.
const char* classDescription(int faceClass);
// Turn of the tilted classes in degrees (default 30), their names following it.
void setTiltAngle(double degrees);

constexpr int kBandCount = 4;
// Face size bands in picture pixels: [lower, upper) except the last, which includes 300.
extern const int kBandEdges[kBandCount + 1];
int bandOf(double side);

// A face the picture holds: the axis-aligned square the detector is trained to report
// (centre in pixel coordinates, pixel (i, j) centred at (i, j)), and its orientation
// code 1 to 4 (1 upright, 2 face top toward the picture's left edge, 3 toward its right
// edge, 4 upside down).
struct TruthFace {
    double cx, cy, side;
    int orientation;
    int source;  // SourceFace::source of the pasted face
};
extern const char* const kSourceNames[3];

struct Scene {
    porcelane::RgbImage picture;
    std::vector<TruthFace> faces;
};

// Faces of each class: indices into HeldOut::faces, with the mirror flag that brings a
// half-profile to the class's side.
struct FacePools {
    std::vector<int> frontal;
    std::vector<int> halfNoseLeft;   // nose toward the crop's left as they are
    std::vector<int> halfNoseRight;  // nose toward the crop's right as they are
};
FacePools buildPools(const HeldOut& data);

// How the faces of one picture get their sizes.
// kSizesGrouped: the picture draws one size band and a size s in it; each face's side lies
//   within a factor 1.25 of s (inside the band), so any two faces differ by less than 1.6.
//   The detector stops looking for faces much smaller than the largest it has found, so
//   this measures every band on its own.
// kSizesMixed: each face draws its own band, so a picture may hold a 280 px face next to
//   a 30 px one; this measures the whole-picture behaviour, that cut-off included.
enum SizeMode { kSizesGrouped, kSizesMixed };
const char* sizeModeName(SizeMode mode);

// Picture `index` of a class and orientation; the same arguments give the same picture.
// greyFaces: paste the faces' luma only (R = G = B), like the face-free photos.
Scene makeScene(const HeldOut& data, const FacePools& pools, int faceClass, int orientation, uint32_t seed,
                int index, bool greyFaces, SizeMode sizes);

// Face-free photo `index` of the held-out set, brought to the picture size.
Scene makeNegativeScene(const HeldOut& data, uint32_t seed, int index);

}  // namespace evaluate
