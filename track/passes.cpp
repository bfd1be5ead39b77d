// The search of a frame: the full-detection and region passes, the tracking pass, the face
// table's upkeep and the smoothed output. Not built yet: every pass finds nothing, so the
// face table stays empty and every frame reports no face.
#include "track/tracker.h"

namespace ftk {

int32_t fullDetectionPass(MemHandle, FaceTable*, TrackerState*, PointCascade*, TrackResult*, BlockStore*,
                          TrackFoundCallback, int32_t, TrackAbortCallback, int32_t) {
    return FTK_OK;
}

int32_t regionDetectionPass(MemHandle, FaceTable*, TrackerState*, PointCascade*, TrackResult*, BlockStore*,
                            TrackFoundCallback, int32_t, TrackAbortCallback, int32_t) {
    return FTK_OK;
}

int32_t trackingPass(MemHandle, FaceTable*, TrackerState*, PointCascade*, TrackResult*, BlockStore*,
                     TrackFoundCallback, int32_t, TrackAbortCallback, int32_t) {
    return FTK_OK;
}

void dropBorderFaces(FaceTable*, TrackerState*) {}

// With no face ever admitted there is nothing to report.
void outputFaces(TrackResult* result, FaceTable*, TrackerState*) { result->count = 0; }

int32_t initFaceModel(TrackerState*, FaceTable*, int32_t) { return FTK_OK; }

void refreshFaceModel(TrackerState*, FaceTable*, int32_t, const Box4&) {}

}  // namespace ftk
