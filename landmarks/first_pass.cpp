#include "landmarks/internal.h"

extern "C" int32_t LOC_LocateFirstPass(MemHandle, const ModelSet*, const uint8_t*, int32_t, int32_t, int32_t,
                                       int32_t, uint32_t, const FaceRect*, int32_t, LandmarkSet*,
                                       ProgressCallback, int32_t, int32_t) {
    return LOC_BAD_ARGUMENT;  // the eye model is not available yet
}
