// Private interfaces of the landmark locator, shared by its units.
#pragma once

#include <cstdint>

#include "landmarks/landmarks.h"
#include "vision/vision.h"

namespace loc {

// Bits per pixel the locator gives an accepted format (16, 24 or 8); 0 for a format the
// entry refuses.
int32_t bitsPerPixel(uint32_t format);

}  // namespace loc

extern "C" {

int32_t LOC_LocateFirstPass(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                            const FaceRect* face, int32_t orientation, LandmarkSet* set,
                            ProgressCallback progress, int32_t user, int32_t endPercent);

}  // extern "C"
