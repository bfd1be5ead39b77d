// The one place where the reshaper asks the landmark locator for a face's key points.
#include "reshape/reshape_internal.h"

namespace vpl_reshape {

// The locator is not linked in yet: no key points can be located, and the face is refused
// as the locator refuses a face it cannot place points in.
int32_t locateKeyPoints(MemHandle, const ImageBuffer*, const FaceRect*, int32_t, KeyPoints*) {
    return FRS_ERR_INVALID_ARG;
}

}  // namespace vpl_reshape
