// Detection on a reduced copy of a picture with the eyes mapped onto the full picture.
#pragma once

#include <cstdint>

#include "redeye/redeye.h"

extern "C" {

// For each of the count eyes found on the reduced picture, segments the pupil again in a
// window of the full picture around the scaled-up centre and writes the full-picture record
// to out (the scaled centre and radius when no pupil is found there); out may be found.
// mapped receives the number handled. 0, -2 for a missing record, -4 for a working memory
// with a count of 0 or less or no buffer.
int32_t RDE_RescaleAndRefineEyes(RedEyeWorkMem* work, const RedEyeImage* reduced, const RedEyeResult* found,
                                 int32_t count, const RedEyeImage* full, RedEyeResult* out, int32_t* mapped);
// RDE_DetectEyes on the reduced picture (faces in its pixels), then the mapping above into
// results. Returns the number of results mapped; 0 when detection found none or failed.
int32_t RDE_DetectAndRescale(const RedEyeImage* reduced, const RedEyeImage* full, RedEyeWorkMem* work,
                             RedEyeResult* results, int32_t maxResults, RedEyeFace* faces, int32_t faceCount,
                             int32_t mode);

}  // extern "C"
