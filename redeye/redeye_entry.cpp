// Red-eye entry points. The pupil search is not built yet: detection finds no eye once
// its checks pass, and correction recolours nothing, so no caller records a correction
// that did not happen.
#include "redeye/redeye.h"

namespace {

const VersionRecord kRedEyeVersion = {
    3, 1, 0, 68, "3.1.0.68", "02/26/2013",
    "Veltrix red-eye removal. All rights reserved."};

// Width and height first (-2), then the layout of the accepted codes (-3).
int32_t checkPicture(const RedEyeImage& image) {
    if (image.width <= 0 || image.height <= 0) return RDE_ERR_INVALID_ARG;
    const int64_t w = image.width;
    if (image.format == RDE_FORMAT_UYVY) {
        if (image.data == nullptr || image.pitch < 2 * w) return RDE_ERR_FORMAT;
        return 0;
    }
    if (image.format == RDE_FORMAT_NV12) {
        for (int p = 0; p < 2; ++p) {
            if (image.planes[p] == nullptr || image.pitches[p] < w) return RDE_ERR_FORMAT;
        }
        return 0;
    }
    return RDE_ERR_FORMAT;
}

}  // namespace

extern "C" int32_t RDE_DetectEyes(const RedEyeImage* image, const RedEyeParams*, RedEyeWorkMem* work,
                                  RedEyeResult* results, int32_t capacity, RedEyeProgressFn, int32_t,
                                  RedEyeFace* faces, int32_t faceCount, int32_t mode) {
    if (image == nullptr || work == nullptr || results == nullptr) return RDE_ERR_INVALID_ARG;
    if (work->count <= 0) return RDE_ERR_WORK_MEMORY;
    const int32_t pictureCode = checkPicture(*image);
    if (pictureCode != 0) return pictureCode;
    if (work->buffer == nullptr) return RDE_ERR_WORK_MEMORY;
    const int32_t needed = mode == 3 ? RDE_DETECT_WORK_BYTES_MODE3 : RDE_DETECT_WORK_BYTES;
    if (work->size < needed) return RDE_ERR_WORK_MEMORY;
    if (faceCount < 0 || (faceCount > 0 && faces == nullptr) || capacity < 0) return RDE_ERR_INVALID_ARG;
    return 0;
}

extern "C" int32_t RDE_CorrectEyes(const RedEyeImage* image, int32_t, RedEyeWorkMem* work, RedEyeResult* results,
                                   int32_t eyeCount, int32_t) {
    if (image == nullptr || results == nullptr || work == nullptr) return RDE_ERR_INVALID_ARG;
    if (work->count <= 0) return RDE_ERR_WORK_MEMORY;
    if (eyeCount == 0) return 0;
    if (eyeCount < 0) return RDE_ERR_INVALID_ARG;
    const int32_t pictureCode = checkPicture(*image);
    if (pictureCode != 0) return pictureCode;
    if (work->buffer == nullptr || work->size <= RDE_CORRECT_WORK_MIN_BYTES) return RDE_ERR_WORK_MEMORY;
    // No eye record can come from the detection yet; recolouring is not built.
    return RDE_ERR_INVALID_ARG;
}

extern "C" const VersionRecord* RDE_GetVersion(void) { return &kRedEyeVersion; }
