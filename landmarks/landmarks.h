// Facial landmark locator: places facial points inside a face rectangle.
#pragma once

#include <cstdint>

extern "C" {

// Version record with its text inline from byte 16.
struct LandmarkVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    char text[20];
};

const LandmarkVersion* LOC_GetVersion(void);

}  // extern "C"
