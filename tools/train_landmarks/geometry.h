// Image geometry of the landmark locator as the trainer sees it. The upright face crop, the
// eye-pair windows' sampling, the nearest-neighbour resize, the nose and mouth regions and
// the eye centres and the face search's reduced detection image come from the locator's own
// functions (runtime_sampling.cpp), so that training patches are the patches the locator
// reads; the window placement and the integral images follow the locator's integer
// arithmetic.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_GEOMETRY_H
#define VPL_TOOLS_TRAIN_LANDMARKS_GEOMETRY_H

#include <cstdint>
#include <vector>

#include "models/models.h"
#include "tools/train/image.h"

namespace lmt {

using train::Gray;

struct IRect {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
};

// Upright gray crop of a face rectangle: width right - left, height extended to 12/10 of
// the face length (clipped at the image), downscaled to a longer side of 400 when it holds
// 160,000 pixels or more. scaleQ10 is 1024 when not downscaled.
struct Crop {
    Gray img;
    int heightExcess = 0;  // crop height minus crop width
    float scale = 1.0f;    // image pixels per crop pixel
    int32_t scaleQ10 = 1024;
};
bool cropUpright(const Gray& image, const IRect& face, Crop* out);
// Crop coordinate of an image point (the inverse of the crop's sampling).
inline double toCropX(const Crop& c, const IRect& face, double x) { return (x - face.left) * 1024.0 / c.scaleQ10; }
inline double toCropY(const Crop& c, const IRect& face, double y) { return (y - face.top) * 1024.0 / c.scaleQ10; }

// Bilinear Q16 sampling of an upright region into a dw x dh image, mirrored on request.
void sampleRegion(const Gray& src, int x, int y, int w, int h, bool mirror, int dw, int dh, Gray* dst);

// The two upper-face windows of the eye-pair locator on a crop (face box = the crop's
// top square): origin and size of window k (0 or 1; window 1 is sampled mirrored).
struct EyeWindow {
    int x = 0, y = 0, w = 0, h = 0;
    bool mirror = false;
};
EyeWindow eyeWindow(const Gray& crop, int k);
constexpr int kEyePatch = 68;
// Patch column / row of a crop point for a window (mirror applied).
double patchX(const EyeWindow& w, double cropX);
double patchY(const EyeWindow& w, double cropY);

// The locator's nearest-neighbour resize.
Gray resizeNearest(const Gray& src, int dw, int dh);
// Copy of an inclusive rectangle.
Gray subImage(const Gray& src, const IRect& r);

// The locator's nose and mouth regions, cut from the crop around the two eye points and
// resized to width 36 (nose) or 54 (mouth). origin and scale map region pixels back:
// crop = origin + region * scale.
struct Region {
    Gray img;
    int ox = 0, oy = 0;
    double scale = 1.0;
    bool ok = false;
};
Region cutNoseRegion(const Gray& crop, int p0x, int p0y, int p7x, int p7y);
Region cutMouthRegion(const Gray& crop, int heightExcess, int p0x, int p0y, int p7x, int p7y);
// The eye centres (points 0 and 7) the locator's eye-pair step finds on a crop with the
// given eye table; false when it fails.
bool locatorEyeCentres(const Gray& crop, const ModelTable* eyeModel, int* p0x, int* p0y, int* p7x, int* p7y);

// Reduced detection image of the face search (LOC_DetectionScale, LOC_PrepareDetectionImage):
// longer side 160, nearest in Q10 steps.
float detectionScale(int w, int h);
Gray detectionImage(const Gray& src, float k);

// 32-bit integral and squared integral images, (w + 1) x (h + 1), row stride w + 1.
struct Integral {
    int w = 0, h = 0;
    std::vector<int32_t> s, q;
    int stride() const { return w + 1; }
};
void integral(const Gray& g, Integral* out);

}  // namespace lmt

#endif
