// Frame preparers: per pixel format and SearchMode, the working luma, the half-size chroma
// and the search mask of the current frame, read from the region the schedule chose.
#pragma once

#include "track/kernels.h"
#include "track/tracker.h"

namespace ftk {

using Preparer = void (*)(TrackerState* st, FaceTable* table);

// The member for the format and SearchMode 0..3, or null for a format with none.
Preparer preparerOf(int32_t format, int32_t searchMode);
// Members of the single-plane (packed YUV and RGB) and multi-plane formats.
Preparer singlePlanePreparer(int32_t format, int32_t searchMode);
Preparer multiPlanePreparer(int32_t format, int32_t searchMode);

// The whole frame at baseStep into luma, U and V of the working size.
void convertWholeFrame(TrackerState* st, ImageHeader* luma, ImageHeader* u, ImageHeader* v);

// Origin and step of the frame's region: SearchMode 0 (0, 0) and baseStep, 1 the wide crop,
// 2 the centre crop, 3 the quadrant of the frame's quadrant register at fineStep.
struct Region {
    int32_t ox;
    int32_t oy;
    int32_t step;
    int32_t bottom;  // quadrant register bit 0
    int32_t right;   // quadrant register bit 1
};
Region frameRegion(const TrackerState* st);

// A full-detection frame on which new faces may be admitted: the only frames that run the
// skin test.
bool isSkinTestFrame(const TrackerState* st, const FaceTable* table);
// Fills the mask with 1 (skin-test frame) or 0 and paints each face box with its label.
void buildFaceLabelMask(TrackerState* st, const FaceTable* table, bool skinTest);
// The strict or loose rule by the skin cycle, or the grey-model variant.
void runSkinRule(TrackerState* st, bool greyVariant);

inline const TrackerImage& trackerImageOf(const TrackerState* st) {
    return *reinterpret_cast<const TrackerImage*>(st->frameImage->data);
}

}  // namespace ftk
