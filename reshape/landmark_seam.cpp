// The one place where the reshaper asks the landmark locator for a face's key points.
#include "landmarks/landmarks.h"
#include "reshape/reshape_internal.h"

namespace vpl_reshape {

FaceRect locatorRect(const FaceRect& face, int32_t width, int32_t height) {
    // The locator wants the rectangle's right and bottom below the picture's size; the
    // retouch pipeline hands over rectangles whose right and bottom may equal it. Clip
    // them to the last column and row so that a face at the picture's edge is located.
    FaceRect r = face;
    if (r.right > width - 1) r.right = width - 1;
    if (r.bottom > height - 1) r.bottom = height - 1;
    return r;
}

int32_t locateKeyPoints(MemHandle mem, const ImageBuffer* image, const FaceRect* face,
                        int32_t orientation, KeyPoints* out) {
    const LandmarkImage picture = {image->width, image->height, image->format, image->pitch[0],
                                   image->plane[0]};
    FaceKeyPoints found{};
    LandmarkRequest request;
    request.face = locatorRect(*face, image->width, image->height);
    request.orientation = orientation;
    request.out = &found.leftEyeOuter.x;
    request.mode = LOC_MODE_KEY_POINTS;
    const int32_t status = LOC_LocateLandmarks(mem, &picture, &request, nullptr, 0);
    if (status != LOC_OK) return status;
    const LandmarkPoint points[4] = {found.leftEyeOuter, found.rightEyeOuter, found.mouthLeft,
                                     found.mouthRight};
    for (int k = 0; k < 4; ++k) out->point[k] = {points[k].x, points[k].y};
    return FRS_OK;
}

}  // namespace vpl_reshape
