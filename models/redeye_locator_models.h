// Compiled-in tables of the red-eye search's eye locator (and, later, its face finders).
#pragma once

#include <cstdint>

// The eye locator: 170 weak classifiers in stages of 5, 15, 50 and 100, in running order.
struct EyeLocatorModel {
    const uint8_t* features;  // 170 x {source, kind, x, y, w, h}
    const int16_t* bins;      // 170 x {lower bound, bin width}
    const int16_t* lookup;    // 170 x 16 scores
};

enum { EYE_LOCATOR_WEAK_COUNT = 170 };

extern const EyeLocatorModel kEyeLocatorModel;
