// The detection driver that RDE_DetectEyes hands a checked picture and a fresh pool.
#pragma once

#include <cstdint>

#include "redeye/pool.h"
#include "redeye/redeye.h"

extern "C" {

// Search settings made by RDE_DetectEyes: the pupil area floor in picture pixels and the
// scale of the region being searched (0 until the region search sets it).
struct CandidateSettings {
    int32_t minPupilArea;
    int32_t scale;
};
static_assert(sizeof(CandidateSettings) == 8, "the candidate settings are two words");

// Runs the searches and writes at most maxResults eyes; returns their number or the code a
// progress callback stopped it with. Every face entry holds its values again on return.
int32_t RDE_RunDetection(const RedEyeImage* image, StackPool* pool, RedEyeProgressFn progress, int32_t user,
                         CandidateSettings* settings, int32_t mode, RedEyeResult* results, int32_t maxResults,
                         RedEyeFace* faces, int32_t faceCount);

// Identities through which the driver passes a pointer and a word.
void* RDE_KeepPointer(void* pointer);
int32_t RDE_KeepInt(int32_t value);

}  // extern "C"
