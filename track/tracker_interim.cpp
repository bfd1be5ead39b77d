// Interim tracker: creates and destroys its handle and result array with every check of
// the real one, and follows no faces, so the preview path builds and runs end to end
// before the real tracker lands.
#include "track/track.h"

struct TrackerHandle {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t capacity;
    int32_t interval;
};

namespace {

constexpr int32_t kInitialInterval = 2;

const TrackerVersion kTrackerVersion = {3, 1, 12019, 86, "3.1.12019.86"};

bool formatReadable(uint32_t format) {
    switch (format) {
    case 0x101: case 0x105: case 0x201: case 0x204: case 0x302:
    case 0x501: case 0x503: case 0x601: case 0x603: case 0x605:
    case 0x801: case 0x802: case 0x803: case 0x901: case 0xA01:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int32_t FTK_CreateTracker(MemHandle mem, const ImageBuffer* frame, TrackResult* result,
                                     TrackerHandle** out, int32_t, int32_t, int32_t capacity) {
    if (frame == nullptr || result == nullptr || out == nullptr || capacity <= 0) return FTK_ERR_INVALID_ARG;
    if (!formatReadable(frame->format) || frame->width <= 0 || frame->height <= 0) return FTK_ERR_INVALID_ARG;
    if (static_cast<uint64_t>(capacity) * sizeof(FaceRect) > UINT32_MAX) return FTK_ERR_NO_MEMORY;
    auto* tracker = static_cast<TrackerHandle*>(MemAlloc(mem, sizeof(TrackerHandle)));
    if (tracker == nullptr) return FTK_ERR_NO_MEMORY;
    auto* faces = static_cast<FaceRect*>(MemAlloc(mem, static_cast<uint32_t>(capacity * sizeof(FaceRect))));
    if (faces == nullptr) {
        MemFree(mem, tracker);
        return FTK_ERR_NO_MEMORY;
    }
    *tracker = {frame->width, frame->height, frame->format, capacity, kInitialInterval};
    result->faces = faces;
    result->count = 0;
    result->orientation = 1;
    *out = tracker;
    return FTK_OK;
}

extern "C" int32_t FTK_SetRedetectInterval(TrackerHandle* tracker, int32_t interval) {
    if (tracker == nullptr) return FTK_ERR_INVALID_ARG;
    if (interval >= 0) tracker->interval = interval;
    return FTK_OK;
}

extern "C" int32_t FTK_TrackFaces(MemHandle, TrackerHandle* tracker, const ImageBuffer* frame,
                                  TrackResult* result, int32_t, TrackFoundCallback, int32_t,
                                  TrackAbortCallback, int32_t) {
    if (tracker == nullptr || frame == nullptr || result == nullptr || frame->plane[0] == nullptr) {
        return FTK_ERR_INVALID_ARG;
    }
    result->count = 0;
    result->orientation = 1;
    return FTK_OK;
}

extern "C" int32_t FTK_DestroyTracker(MemHandle mem, TrackerHandle** tracker, FaceRect** faces) {
    if (tracker != nullptr) {
        MemFree(mem, *tracker);
        *tracker = nullptr;
    }
    if (faces != nullptr) {
        MemFree(mem, *faces);
        *faces = nullptr;
    }
    return FTK_OK;
}

extern "C" const TrackerVersion* FTK_GetVersion(void) { return &kTrackerVersion; }
