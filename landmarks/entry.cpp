// The locator's entry: argument checks, the two passes, and the copy-out of the mode's points.
#include <cstring>

#include "landmarks/internal.h"
#include "models/landmark_models.h"
#include "platform/picture_layout.h"

namespace loc {

int32_t bitsPerPixel(uint32_t format) {
    // 0x401 and 0x402 belong to the face-search entries only.
    if (format == VPL_PIX_YUYV_A || format == VPL_PIX_YUYV_B) return 0;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(format, vpl::kLandmark);
    if (layout == nullptr) return 0;
    switch (layout->family) {
        case vpl::FormatFamily::Rgb: return layout->plane[0].bytesNum * 8;
        case vpl::FormatFamily::Packed422: return 16;
        default: return 8;
    }
}

}  // namespace loc

namespace {

bool modeHasSecondPass(int32_t mode) { return mode == 3 || mode == 4 || mode == 7 || mode == 8; }

bool modeEightFormat(uint32_t format, int32_t orientation) {
    switch (format) {
        case VPL_PIX_BGR24:
        case VPL_PIX_GREY: return orientation == 1;
        case VPL_PIX_YUYV:
        case VPL_PIX_YVYU:
        case VPL_PIX_UYVY:
        case VPL_PIX_VYUY: return true;
        default: return false;
    }
}

// The entry's checks in their order; true when the request may run.
bool requestAccepted(const LandmarkImage* image, const LandmarkRequest* request) {
    if (image == nullptr || request == nullptr) return false;
    const FaceRect& f = request->face;
    // Rectangles are inclusive: right = width or bottom = height lie outside.
    if (f.left < 0 || f.left >= image->width) return false;
    if (f.right < 0 || f.right >= image->width) return false;
    if (f.top < 0 || f.top >= image->height) return false;
    if (f.bottom < 0 || f.bottom >= image->height) return false;
    if (f.right - f.left < 20 || f.bottom - f.top < 20) return false;
    if (loc::bitsPerPixel(image->format) == 0) return false;
    if (image->format == VPL_PIX_Y_TILED16 && ((image->width % 16) != 0 || (image->height % 16) != 0)) {
        // The tile plane holds (height / 16) rows of (width / 16) whole tiles: pixels right
        // of the last whole tile or below the last whole tile row are not in it.
        return false;
    }
    if (request->mode == 8 && !modeEightFormat(image->format, request->orientation)) return false;
    if (image->width < 1 || image->height < 1 || image->pixels == nullptr) return false;
    if (request->mode < 1 || request->mode > 8) return false;
    if (request->out == nullptr) return false;
    return true;
}

}  // namespace

extern "C" int32_t LOC_LocateLandmarks(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                                       ProgressCallback progress, int32_t user) {
    LandmarkSet set;
    std::memset(&set, 0, sizeof set);
    if (!requestAccepted(image, request)) return LOC_BAD_ARGUMENT;

    const ModelSet models = {nullptr, nullptr, &LandmarkNoseModel, &LandmarkMouthModel};
    const int32_t mode = request->mode;
    const int32_t passEnd = modeHasSecondPass(mode) ? 85 : 100;
    const int32_t bits = loc::bitsPerPixel(image->format);
    const FaceRect face = request->face;
    int32_t status = LOC_LocateFirstPass(mem, &models, image->pixels, image->width, image->height, bits,
                                         image->pitch, image->format, &face, request->orientation, &set,
                                         progress, user, passEnd);
    if (status != LOC_OK) return status;

    const int32_t count = LOC_ModePointCount(mode);
    const int32_t* points = LOC_ModePoints(mode);
    for (int32_t i = 0; i < count; ++i) {
        request->out[2 * i] = set.p[points[i]].x;
        request->out[2 * i + 1] = set.p[points[i]].y;
    }
    return status;
}
