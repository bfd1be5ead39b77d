// Face tracker: follows faces across the frames of a preview stream. One tracker serves one
// stream whose width, height and pixel format are fixed when the tracker is made; every
// frame is either a full detection of one part of the picture or a tracking frame.
#pragma once

#include <cstdint>

#include "platform/picture.h"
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
// code 1 to 4 that holds for every face of the frame (written only with faces).
struct TrackResult {
    FaceRect* faces;
    int32_t count;
    int32_t orientation;
};

// found(result, user, 1): association has just written faces during a full detection.
typedef void (*TrackFoundCallback)(TrackResult* faces, int32_t user, int32_t reason);
// abort(0, user) after each known face is re-detected in a full detection; non-zero ends them.
typedef int32_t (*TrackAbortCallback)(int32_t reserved, int32_t user);

// Version record with its texts inline: a banner with the version from byte 16, the date
// from byte 56 and a notice from byte 76.
struct TrackerVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    char text[40];
    char date[20];
    char notice[52];
};

// Sizes a tracker for the frame's width, height and pixel format, allocates the result's
// rectangle array for capacity faces with count 0, and writes *out and the result only on
// success; a failure gives back everything it took. 2 for a null argument, a capacity
// outside 1..254, a frame below 2 x 2 or a format the tracker cannot read; 4 when memory
// runs out; 1 when a model fails to load.
int32_t FTK_CreateTracker(MemHandle mem, const ImageBuffer* frame, TrackResult* result,
                          TrackerHandle** out, int32_t orientationMode, int32_t sizeUnit,
                          int32_t capacity);
// Follows or detects the faces of the frame. 2 for a null argument, missing planes or a
// frame whose width, height or format differ from the creation's; 4 when memory runs out;
// 5 while tracking is switched off; 1 when a face found no free colour model. Every
// non-zero code leaves the result with count 0.
int32_t FTK_TrackFaces(MemHandle mem, TrackerHandle* tracker, const ImageBuffer* frame,
                       TrackResult* result, int32_t orientationHint, TrackFoundCallback found,
                       int32_t foundUser, TrackAbortCallback abort, int32_t abortUser);
// Releases the tracker and the rectangle array when set, clears both pointers; returns 0.
int32_t FTK_DestroyTracker(MemHandle mem, TrackerHandle** tracker, FaceRect** faces);

// Settings; each returns 2 for a null tracker and takes effect from the next frame.
// Frames of tracking after each full detection; a negative interval keeps the current one.
int32_t FTK_SetRedetectInterval(TrackerHandle* tracker, int32_t interval);
int32_t FTK_SetNewFacePriority(TrackerHandle* tracker, int32_t priority);
int32_t FTK_EnableTracking(TrackerHandle* tracker, int32_t on);
int32_t FTK_SetSmoothingLevel(TrackerHandle* tracker, int32_t level);
int32_t FTK_SetOutputLimit(TrackerHandle* tracker, int32_t limit);
int32_t FTK_SetRedetectPolicy(TrackerHandle* tracker, int32_t policy);
int32_t FTK_SetDebugOverlay(TrackerHandle* tracker, int32_t on);
// Eight words: search rectangle then output clip rectangle (inclusive); null resets both.
int32_t FTK_SetRegions(TrackerHandle* tracker, const int32_t* regions);
int32_t FTK_IsFramePrepared(TrackerHandle* tracker);

const TrackerVersion* FTK_GetVersion(void);

// Window scales of a cascade for an a x b picture, and the working scale of a W x H frame
// for a size unit (setting *wide64 when the bound exceeds 200 pixels).
int32_t FTK_CountScales(int32_t a, int32_t b);
float FTK_WorkingScale(int32_t width, int32_t height, int32_t unit, int32_t* wide64);

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TrackResult) == 12, "TrackResult is three words");
#endif
static_assert(sizeof(TrackerVersion) == 128, "TrackerVersion texts are inline");
