// Stages of the detection driver that do not search yet.
#include "redeye/search.h"


extern "C" int32_t RDE_RecoverMissingEyes(StackPool*, const VerifierSet*, const RedEyeImage*, SearchRegion*, int32_t,
                                          RedEyeResult*, int32_t*, int32_t) {
    return 0;
}

