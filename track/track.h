// Face tracker: follows faces across the frames of a preview stream.
#pragma once

#include <cstdint>

#include "api/porcelane.h"
#include "platform/platform.h"

extern "C" {

// Tracker status codes.
enum {
    FTK_OK = 0,
    FTK_ERR_MODEL_LOAD = 1,
    FTK_ERR_INVALID_ARG = 2,
    FTK_ERR_NO_MEMORY = 4,
    FTK_ERR_TRACKING_OFF = 5,
    FTK_ERR_CANCELLED = 6
};

struct TrackerHandle;

// Faces of the last frame: the rectangle array (allocated by FTK_CreateTracker for the
// tracker's capacity, released by FTK_DestroyTracker), their count, and one orientation
// code 1 to 4 that holds for every face of the frame.
struct TrackResult {
    FaceRect* faces;
    int32_t count;
    int32_t orientation;
};

typedef void (*TrackFoundCallback)(TrackResult* faces, int32_t user);
typedef int32_t (*TrackAbortCallback)(int32_t user);

// Version record with its text inline from byte 16.
struct TrackerVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    char text[20];
};

// Sizes a tracker for the frame's width, height and pixel format, allocates the result's
// rectangle array for capacity faces with count 0, and writes *out only on success.
// 2 for a null argument, a capacity of 0 or below, a picture the tracker cannot read;
// 4 when memory runs out; 1 when a model fails to load.
int32_t FTK_CreateTracker(MemHandle mem, const ImageBuffer* frame, TrackResult* result,
                          TrackerHandle** out, int32_t orientationMode, int32_t sizeUnit,
                          int32_t capacity);
// Frames of tracking after each full detection; a negative interval keeps the current one.
int32_t FTK_SetRedetectInterval(TrackerHandle* tracker, int32_t interval);
// Follows or detects the faces of the frame, read with the geometry the tracker was made for.
int32_t FTK_TrackFaces(MemHandle mem, TrackerHandle* tracker, const ImageBuffer* frame,
                       TrackResult* result, int32_t orientationHint, TrackFoundCallback found,
                       int32_t foundUser, TrackAbortCallback abort, int32_t abortUser);
// Releases the tracker and the rectangle array when set, clears both pointers.
int32_t FTK_DestroyTracker(MemHandle mem, TrackerHandle** tracker, FaceRect** faces);
const TrackerVersion* FTK_GetVersion(void);

}  // extern "C"
