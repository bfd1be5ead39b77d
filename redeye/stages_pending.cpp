// Stages of the detection driver that do not search yet.
#include "redeye/search.h"


// Gives two detection stages bodies that do no work: both return 0, and the second also clears its
// removed count when the caller passes one.
extern "C" int32_t RDE_RecoverMissingEyes(StackPool*, const VerifierSet*, const RedEyeImage*, SearchRegion*, int32_t,
                                          RedEyeResult*, int32_t*, int32_t) {
    return 0;
}

extern "C" int32_t RDE_PairAndCompleteEyes(StackPool*, const LutCascade*, RedEyeProgressFn, int32_t,
                                           const RedEyeImage*, RedEyeResult*, int32_t, int32_t, int32_t* removed) {
    if (removed != nullptr) *removed = 0;
    return 0;
}
