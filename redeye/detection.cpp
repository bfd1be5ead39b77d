// The detection driver. The pupil searches are not wired in yet: the driver finds no eye.
#include "redeye/detection.h"

extern "C" int32_t RDE_RunDetection(const RedEyeImage*, StackPool*, RedEyeProgressFn, int32_t,
                                    CandidateSettings*, int32_t, RedEyeResult*, int32_t, RedEyeFace*, int32_t) {
    return 0;
}

extern "C" void* RDE_KeepPointer(void* pointer) { return pointer; }
extern "C" int32_t RDE_KeepInt(int32_t value) { return value; }
