// Reshaping entry. The warps are not built yet: after its checks the entry reshapes
// nothing and reports every face it was asked to reshape as not reshaped, so that no
// caller records an effect that did not happen.
#include "reshape/reshape_internal.h"

namespace {

struct PlaneNeed {
    int planes;
    int64_t rowBytes[3];
};

// Formats the reshaper works on, with the bytes each plane's row holds; false otherwise.
bool planeNeeds(uint32_t format, int32_t width, PlaneNeed* need) {
    const int64_t w = width;
    switch (format) {
    case 0x501:
    case 0x503:
        *need = {1, {2 * w, 0, 0}};
        return true;
    case 0x601:
    case 0x603:
        *need = {3, {w, w / 2, w / 2}};
        return true;
    case 0x801:
    case 0x802:
        *need = {2, {w, w, 0}};
        return true;
    default:
        return false;
    }
}

bool oddSizeRefused(uint32_t format, int32_t width, int32_t height) {
    switch (format) {
    case 0x501:
    case 0x503:
    case 0x603:
        return (width & 1) != 0;
    case 0x601:
    case 0x801:
    case 0x802:
        return (width & 1) != 0 || (height & 1) != 0;
    default:
        return true;
    }
}

bool planesUsable(const ImageBuffer& image, const PlaneNeed& need) {
    for (int p = 0; p < need.planes; ++p) {
        if (image.plane[p] == nullptr || image.pitch[p] < need.rowBytes[p]) return false;
    }
    return true;
}

bool orientationValid(int32_t code) { return code >= 1 && code <= 4; }

}  // namespace

extern "C" int32_t FRS_Process(ReshapeEngine* engine, ImageBuffer* image, const ReshapeFaces* faces,
                               ImageBuffer* work, ProgressCallback, int32_t) {
    if (engine == nullptr || image == nullptr || faces == nullptr || faces->orientations == nullptr) {
        return FRS_ERR_INVALID_ARG;
    }
    PlaneNeed need;
    if (!planeNeeds(image->format, image->width, &need)) return FRS_ERR_INVALID_ARG;
    if (image->width <= 0 || image->height <= 0) return FRS_ERR_INVALID_ARG;
    if (oddSizeRefused(image->format, image->width, image->height)) return FRS_ERR_INVALID_ARG;
    if (!planesUsable(*image, need)) return FRS_ERR_INVALID_ARG;
    if (work != nullptr) {
        if (work->width != image->width || work->height != image->height ||
            work->format != image->format || !planesUsable(*work, need)) {
            return FRS_ERR_INVALID_ARG;
        }
    }
    if (faces->count < 0 || (faces->count > 0 && faces->faces == nullptr)) return FRS_ERR_INVALID_ARG;

    for (int32_t i = 0; i < faces->count; ++i) {
        if (!orientationValid(faces->orientations[i])) continue;
        const FaceRect& r = faces->faces[i];
        if (r.left < 0 || r.top < 0 || r.right > image->width || r.bottom > image->height ||
            r.left >= r.right || r.top >= r.bottom) {
            return FRS_ERR_INVALID_ARG;
        }
        // No key points can be located yet, so the face cannot be reshaped.
        return FRS_ERR_INVALID_ARG;
    }
    return FRS_OK;
}
