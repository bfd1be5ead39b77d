// The partner-eye search: a template cut around a known eye is matched inside two search
// boxes beside it, on a coarse grid restricted to the positions whose redness stands out,
// and the pupil of the best match is segmented and verified.
#pragma once

#include <cstdint>

#include "platform/picture.h"
#include "redeye/pool.h"
#include "redeye/redeye.h"
#include "redeye/verifier.h"

extern "C" {

// The state of one partner search, taken from the pool per eye.
struct PartnerContext {
    const RedEyeImage* image;
    int32_t eyeX;
    int32_t eyeY;
    int32_t radius;
    int32_t axisY;  // search direction; never both 0
    int32_t axisX;
    FaceRect templateBox;  // inclusive picture pixels
    FaceRect partnerBox;   // template-sized box of the best match
    FaceRect searchBox[2];
    int32_t searchBoxCount;
    StackPool* pool;
    RedEyeProgressFn progress;  // or null
    int32_t user;
    int32_t percentage;  // handed to the callback during the search
    int32_t sadShift;    // rows every 1 << sadShift, pixel pairs every 2 << sadShift
    int32_t verticalShift;
    int32_t horizontalShift;
    uint8_t* mask;  // positions the matcher evaluates, or null
};

// One template search inside one search box; coarse sizes are in cells of 1 << shift pixels.
struct TemplateMatcher {
    const RedEyeImage* image;
    StackPool* pool;
    FaceRect templateBox;  // after growth and alignment
    FaceRect searchBox;
    int32_t templateCoarseWidth;
    int32_t templateCoarseHeight;
    int32_t searchCoarseWidth;
    int32_t searchCoarseHeight;
    int32_t horizontalShift;
    int32_t verticalShift;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PartnerContext) == 124, "a partner context is 31 words");
static_assert(sizeof(TemplateMatcher) == 64, "a template matcher is 16 words");
#endif

// The stage's partner loop: searches the partner of every unpaired result of the first
// `count`, verifies it with model A and appends it linked to its eye; the number added.
int32_t RDE_AddPartnerEyes(StackPool* pool, RedEyeProgressFn progress, int32_t user, const LutCascade* modelA,
                           const RedEyeImage* image, RedEyeResult* results, int32_t count, int32_t maxResults);
// 1 with the partner pupil of `eye` in `out` (a copy of the eye's record with the new centre,
// radius and tone words), else 0.
int32_t RDE_SearchPartner(StackPool* pool, RedEyeProgressFn progress, int32_t percentage, int32_t user,
                          const RedEyeImage* image, const RedEyeResult* eye, RedEyeResult* out);
// The patch of three radii around the eye, left even and right odd, inside the picture; 0 when
// it is empty.
int32_t RDE_PartnerTemplateBox(const RedEyeResult* eye, int32_t width, int32_t height, FaceRect* box);
PartnerContext* RDE_PartnerContextCreate(StackPool* pool, RedEyeProgressFn progress, int32_t percentage,
                                         int32_t user, const RedEyeImage* image, int32_t eyeX, int32_t eyeY,
                                         int32_t radius, int32_t axisY, int32_t axisX, const FaceRect* templateBox);
void RDE_PartnerContextFree(PartnerContext* context);
int32_t RDE_LocatePartnerBox(PartnerContext* context);

// Search boxes: two cones of +-20 degrees, 2 to 5 template sizes from the eye, one each side.
int32_t RDE_BuildPartnerBoxes(PartnerContext* context);
int32_t RDE_ConeBoxesHorizontal(PartnerContext* context, int32_t scale);
int32_t RDE_ConeBoxesVertical(PartnerContext* context, int32_t scale);
int32_t RDE_MatchPartnerBoxes(PartnerContext* context);
int32_t RDE_MatchInPartnerBox(PartnerContext* context, int32_t boxIndex, int32_t* x, int32_t* y, int32_t* zero,
                              int32_t* cost);

// Template matcher.
TemplateMatcher* RDE_TemplateMatcherCreate(StackPool* pool, const RedEyeImage* image, const FaceRect* templateBox,
                                           const FaceRect* searchBox);
void RDE_TemplateMatcherFree(TemplateMatcher* matcher);
void RDE_TemplateCoarseSize(const TemplateMatcher* matcher, int32_t* w, int32_t* h);
void RDE_SearchCoarseSize(const TemplateMatcher* matcher, int32_t* w, int32_t* h);
int32_t RDE_TemplateSadStep(const TemplateMatcher* matcher);
int32_t RDE_MatchTemplate(PartnerContext* context, TemplateMatcher* matcher, int32_t* zero, int32_t* cost,
                          FaceRect* best);
int32_t RDE_BuildCandidateMask(PartnerContext* context, const uint8_t* luma, const uint8_t* chroma, int32_t twc,
                               int32_t thc, int32_t swc, int32_t shc, int32_t sw, int32_t sh, int32_t** integral,
                               uint8_t** map, int32_t* zero);
void RDE_ReleaseCandidateMask(PartnerContext* context, uint8_t* map, int32_t* integral);
int32_t RDE_TemplateCost(const PartnerContext* context, const FaceRect* templateBox, const int32_t position[2]);

}  // extern "C"

namespace rde {

// The mask keeps about the brightest 1/80 of the positions: those whose value lies above the
// bin where the count from the top reaches positions / 80 (10 when that is 0). -1 when the
// count never reaches it, so that every position is kept.
int32_t candidateThreshold(const int32_t histogram[256], int32_t positions);

}  // namespace rde
