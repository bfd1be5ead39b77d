// Face finding: a detector per still picture, a tracker kept across preview frames.
#include "api/engine.h"
#include "platform/picture_layout.h"

namespace vpl {

namespace {

constexpr int32_t kOrientationAll = 8;
constexpr int32_t kDetectorSizeUnit = 30;
constexpr int32_t kTrackerSizeUnit = 16;
constexpr int32_t kRedetectInterval = 5;
constexpr int32_t kTrackerHintAll = 8;

// Tilted-pose codes 5 to 12 fold onto the upright code they lie next to.
int32_t foldOrientation(int32_t code) {
    switch (code) {
    case 5: case 12: return 1;
    case 6: case 7: return 2;
    case 8: case 9: return 4;
    case 10: case 11: return 3;
    default: return code;
    }
}

int32_t clampTo(int32_t value, int32_t limit) {
    if (value < 0) return 0;
    return value > limit ? limit : value;
}

// Exported rectangles are squared around the face and may reach past the picture; the host
// passes them straight on to VPL_SetParam and VPL_Process, so they are kept inside it
// (right and bottom being exclusive bounds).
FaceRect clampToPicture(const FaceRect& r, const ImageBuffer& image) {
    return {clampTo(r.left, image.width), clampTo(r.top, image.height), clampTo(r.right, image.width),
            clampTo(r.bottom, image.height)};
}

int32_t boundedCount(int32_t count) {
    if (count < 0) return 0;
    return count > kMaxFaces ? kMaxFaces : count;
}

int32_t detectStill(const Services& calls, RetouchEngine* e, ImageBuffer* image, DetectedFaces* out) {
    MemHandle mem = e->mem;
    FaceDetector* detector = nullptr;
    int32_t status = calls.fdtCreate(mem, &detector, kOrientationAll, kDetectorSizeUnit, kMaxFaces);
    if (status != 0) return status;

    auto* orientations = static_cast<int32_t*>(MemAlloc(mem, kMaxFaces * sizeof(int32_t)));
    auto* rects = orientations == nullptr ? nullptr
                                          : static_cast<FaceRect*>(MemAlloc(mem, kMaxFaces * sizeof(FaceRect)));
    if (rects == nullptr) {
        MemFree(mem, orientations);
        calls.fdtDestroy(mem, detector);
        return VPL_ENGINE_NO_MEMORY;
    }

    DetectResult result = {rects, 0, orientations};
    // The detector may round the record's width and height down to even; the host's
    // record is its own and goes back as it came, so that a host passing it on to
    // VPL_Process gets every column and row copied and retouched.
    const int32_t width = image->width;
    const int32_t height = image->height;
    status = calls.fdtDetect(mem, detector, image, &result, nullptr, 0);
    image->width = width;
    image->height = height;
    if (status == 0) {
        const int32_t count = boundedCount(result.count);
        out->count = count;
        for (int32_t i = 0; i < count; ++i) {
            out->face[i] = clampToPicture(rects[i], *image);
            out->orientation[i] = foldOrientation(orientations[i]);
        }
    }
    MemFree(mem, rects);
    MemFree(mem, orientations);
    calls.fdtDestroy(mem, detector);
    return status;
}

void dropTracker(const Services& calls, RetouchEngine* e) {
    calls.ftkDestroy(e->mem, &e->tracker, &e->trackResult.faces);
    e->tracker = nullptr;
    e->trackResult.faces = nullptr;
    e->trackResult.count = 0;
}

int32_t trackPreview(const Services& calls, RetouchEngine* e, ImageBuffer* image, DetectedFaces* out) {
    // The tracker reads every frame with the geometry it was made for: a frame of another
    // size or format gets a tracker of its own.
    if (e->tracker != nullptr && (image->width != e->trackWidth || image->height != e->trackHeight ||
                                  image->format != e->trackFormat)) {
        dropTracker(calls, e);
    }
    if (e->tracker == nullptr) {
        const int32_t status = calls.ftkCreate(e->mem, image, &e->trackResult, &e->tracker, kOrientationAll,
                                               kTrackerSizeUnit, kMaxFaces);
        if (status != 0) {
            e->tracker = nullptr;
            return status;
        }
        e->trackWidth = image->width;
        e->trackHeight = image->height;
        e->trackFormat = image->format;
    }
    calls.ftkSetRedetectInterval(e->tracker, kRedetectInterval);
    const int32_t status = calls.ftkTrack(e->mem, e->tracker, image, &e->trackResult, kTrackerHintAll, nullptr,
                                          0, nullptr, 0);
    if (status != 0) {
        dropTracker(calls, e);
        return status;
    }
    const int32_t count = e->trackResult.faces == nullptr ? 0 : boundedCount(e->trackResult.count);
    out->count = count;
    for (int32_t i = 0; i < count; ++i) {
        out->face[i] = clampToPicture(e->trackResult.faces[i], *image);
        out->orientation[i] = e->trackResult.orientation;
    }
    return VPL_OK;
}

}  // namespace

int32_t faceDetect(const Services& calls, RetouchEngine* engine, ImageBuffer* image, int32_t mode,
                   DetectedFaces* faces) {
    if (engine == nullptr || image == nullptr || faces == nullptr) return VPL_ERR_INVALID_ARG;
    if (image->width <= 0 || image->height <= 0 || image->plane[0] == nullptr) return VPL_ERR_INVALID_ARG;
    // Face finding defines every other mode as a call that succeeds and writes nothing
    // (unlike VPL_Process, which refuses it): hosts rely on the 0.
    if (mode != VPL_MODE_STILL && mode != VPL_MODE_PREVIEW) return VPL_OK;
    // Planes and pitches of a format the engine of this mode takes are checked here; a
    // format it does not take goes on to the engine, which refuses it with its own code.
    const PixelLayout* layout = acceptedLayout(image->format, mode == VPL_MODE_PREVIEW ? kTrack : kDetect);
    if (layout != nullptr && !pictureHoldsLayout(*image, *layout)) return VPL_ERR_INVALID_ARG;
    if (mode == VPL_MODE_STILL) return detectStill(calls, engine, image, faces);
    return trackPreview(calls, engine, image, faces);
}

}  // namespace vpl

extern "C" int32_t VPL_FaceDetect(RetouchEngine* engine, ImageBuffer* image, int32_t mode, DetectedFaces* faces) {
    return vpl::faceDetect(vpl::linkedServices(), engine, image, mode, faces);
}
