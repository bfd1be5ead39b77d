// Integral images of byte patches, optionally turned, and radial energy profiles.
#pragma once

#include <cstdint>

extern "C" {

// Inclusive 32-bit integral image of a width x height byte image (pitch = width) turned by
// code 0 (none), 2 (a quarter turn counter-clockwise), 4 (a half turn) or -2 (a quarter
// turn clockwise); the turned image's width is the output pitch. Any other code computes
// nothing. Returns 1.
int32_t RDE_IntegralImageRotated(const uint8_t* source, int32_t width, int32_t height, int32_t* output,
                                 int32_t code);
// Sums of squared values in square rings around the patch centre, accumulated outward over
// 256 bins. Returns 1.
int32_t RDE_RadialEnergyProfile(const uint8_t* patch, int32_t width, int32_t height, int32_t* output);

}  // extern "C"
