#include "landmarks/landmarks.h"

namespace {
const LandmarkVersion kLandmarkVersion = {3, 0, 3000, 70, "3.0.3000.70"};
}

extern "C" const LandmarkVersion* LOC_GetVersion(void) { return &kLandmarkVersion; }
