// Which points each output mode copies out, in output order.
#include "landmarks/internal.h"

namespace {

// Shorter rows are padded with 0, which is also a valid point index, so a row must be read only up
// to its entry in kModeCounts.
constexpr int32_t kModePoints[8][16] = {
    {0, 7, 8, 10},
    {0, 7, 8, 10, 15},
    {0, 7, 8, 10, 12, 13, 14},
    {0, 7, 8, 10, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};
constexpr int32_t kModeCounts[8] = {4, 5, 7, 8, 12, 13, 15, 16};

}  // namespace

extern "C" int32_t LOC_ModePointCount(int32_t mode) {
    return mode >= 1 && mode <= 8 ? kModeCounts[mode - 1] : 0;
}

extern "C" const int32_t* LOC_ModePoints(int32_t mode) {
    return mode >= 1 && mode <= 8 ? kModePoints[mode - 1] : nullptr;
}

// Needs room for two integers per point, 8 for mode 1. A mode outside 1 to 8 has a count of 0, so
// its null index list is never read and nothing is written.
void loc::writeModePoints(int32_t mode, const LandmarkSet& set, int32_t* out) {
    const int32_t count = LOC_ModePointCount(mode);
    const int32_t* ids = LOC_ModePoints(mode);
    for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = set.p[ids[i]].x;
        out[2 * i + 1] = set.p[ids[i]].y;
    }
}
