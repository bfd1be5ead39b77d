/*
 * Swaps point-derived face rectangles for detected ones. applyDetectorFraming holds one engine for
 * the whole run and hands each face's picture file to detectedRect, which picks the matching box;
 * a failure there leaves that face's rectangle as it was.
 */
#include "tools/train_landmarks/detector_framing.h"

#include <cmath>

#include "api/porcelane.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"

namespace lmt {

namespace {

// Indexed by FaceItem::source, so the order must match the one loadFaces assigns.
const char* const kFolder[3] = {"caltech-webfaces", "mtfl", "helen"};

bool holds(const FaceRect& r, const Pt& p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

bool detectedRect(RetouchEngine* engine, const std::string& path, const FaceItem& f, IRect* rect) {
    porcelane::RgbImage rgb;
    std::string error;
    if (!porcelane::readImage(path, &rgb, &error)) return false;
    porcelane::YuvPicture picture(rgb, 0x801);
    DetectedFaces faces = {};
    if (VPL_FaceDetect(engine, &picture.buffer(), VPL_MODE_STILL, &faces) != VPL_OK) return false;
    // Halfway between the eye midpoint and the mouth.
    const Pt centre = {((f.leftEye.x + f.rightEye.x) / 2 + f.mouth.x) / 2,
                       ((f.leftEye.y + f.rightEye.y) / 2 + f.mouth.y) / 2};
    double best = 1e30;
    for (int32_t i = 0; i < faces.count && i < 10; ++i) {
        const FaceRect& r = faces.face[i];
        // The annotated points must lie inside the box, which rules out a neighbour's face in a
        // group picture.
        if (faces.orientation[i] != 1 || !holds(r, f.leftEye) || !holds(r, f.rightEye) || !holds(r, f.mouth)) continue;
        const double d = std::hypot((r.left + r.right) / 2.0 - centre.x, (r.top + r.bottom) / 2.0 - centre.y);
        if (d >= best) continue;
        best = d;
        // Exported boxes exclude their right column and bottom row; the locator refuses a
        // rectangle that reaches the picture's width or height.
        *rect = {r.left, r.top, std::min(r.right, rgb.width - 1) - 1, std::min(r.bottom, rgb.height - 1) - 1};
    }
    // The test on best comes first because rect is unset when no box matched. The width rule
    // equals that of loadFaces.
    return best < 1e30 && rect->right - rect->left >= 20;
}

}  // namespace

int applyDetectorFraming(const std::string& root, std::vector<FaceItem>* faces) {
    porcelane::Engine engine;
    if (engine.status() != VPL_OK) return -1;
    int detected = 0;
    for (FaceItem& f : *faces) {
        IRect found;
        if (!detectedRect(engine.get(), root + "/faces/" + kFolder[f.source] + "/" + f.id, f, &found)) continue;
        f.rect = found;
        ++detected;
    }
    return detected;
}

}  // namespace lmt
