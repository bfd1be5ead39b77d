// The upright look-up-table cascade of the eye search: stored format, loaded form, binding to
// a pair of integral images, window evaluation and the multi-scale scan.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"
#include "vision/vision.h"

extern "C" {

// Feature kinds in stored order.
enum UprightKind {
    LOC_KIND_EDGE_X = 0,
    LOC_KIND_EDGE_Y,
    LOC_KIND_LINE_X,
    LOC_KIND_LINE_Y,
    LOC_KIND_CHECKER,
    LOC_KIND_SHIFTED_PAIR,
    LOC_KIND_TRANSPOSED_PAIR,
    LOC_KIND_END_THIRD_X,
    LOC_KIND_END_THIRD_Y,
    LOC_KIND_END_QUARTER_X,
    LOC_KIND_END_QUARTER_Y,
    LOC_KIND_COUNT
};

#define LOC_UPRIGHT_BINS 48
#define LOC_UPRIGHT_FIRST_SCALE 1.520875
#define LOC_UPRIGHT_SCALE_STEP 1.15

// Per classifier and scale: anchors and steps as element offsets into the bound sum image
// (anchor for the window at column 0, row 0).
typedef struct UprightBoundRect {
    int32_t a;
    int32_t p;
    int32_t q;
    int32_t a2;
    int32_t p2;
    int32_t q2;
} UprightBoundRect;

// RectWords of one classifier: {x, y, width, height} three times (the third for Checker).
typedef struct UprightRects {
    uint8_t r[3][4];
} UprightRects;

typedef struct UprightRectStage {
    int32_t thresholdMinus1;
    int32_t count;
    int32_t kindCount[LOC_KIND_COUNT];
    int32_t* kinds;               // kind per classifier, stored order
    UprightRects* rects;
    UprightBoundRect** tables;    // one table per scale
    WeakParams* weak;             // {8192 - bias, gain}
    int32_t* bins;                // 48 per classifier
} UprightRectStage;

typedef struct UprightRectCascade {
    int32_t stageLimit;
    int32_t scaleCount;
    int32_t windowWidth;
    int32_t windowHeight;
    int64_t* areas;               // per scale, index 0 the largest
    UprightRectStage* stages;
    int32_t stageCount;
    MatrixHeader sum;
    MatrixHeader sqsum;
    int32_t corner[8];            // inner-window corners: four in the squared sums, four in the sums
    int32_t* extentX;             // per scale: columns right of a window origin that features reach
    int32_t* extentY;             // per scale: rows below it
} UprightRectCascade;

// Element of the scan's result: {x, y, width, height, two reserved, neighbours, mean score}.
typedef struct UprightGroup {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t reserved[2];
    int32_t neighbours;
    int32_t score;
} UprightGroup;
#ifdef __cplusplus
static_assert(sizeof(UprightGroup) == 32, "UprightGroup: the scan's 32-byte result element");
#endif

// Size in bytes of the one block a cascade of n scales lives in, by size class.
int32_t LOC_UprightBlockSize(int32_t scales, int32_t sizeClass);
// Loads a stored model of size bytes; null when the block cannot be had or the stream breaks
// the format (short, counts that do not add up, rectangles outside the window, pairs of the
// wrong shape). The block is one VIS_AllocZeroed block, freed with VIS_Free.
UprightRectCascade* LOC_LoadUprightCascade(MemHandle mem, const uint8_t* model, uint32_t size, int32_t scales,
                                           int32_t sizeClass);
void LOC_BindUprightCascade(UprightRectCascade* cascade, const ImageHeader* sum, const ImageHeader* sqsum);
void LOC_SetUprightWindowScale(UprightRectCascade* cascade, double scale);
int32_t LOC_RunUprightCascade(const UprightRectCascade* cascade, int32_t x, int32_t y, int32_t scaleIndex,
                              int32_t* score);
int32_t LOC_EvalUprightStage(const UprightRectStage* stage, const UprightBoundRect* table, const int32_t* sum,
                             int32_t inverseDeviation, int32_t offset);
// Multi-scale scan of an 8-bit image; a Sequence of UprightGroup in the given store, empty
// when working memory runs out, null only when the result itself cannot be made.
Sequence* LOC_DetectUprightObjects(const ImageHeader* image, UprightRectCascade* cascade, BlockStore* store,
                                   MemHandle mem, int32_t minNeighbours);
// The scales of the binding and the scan, largest first (at most 16); their number.
int32_t LOC_UprightScales(int32_t scales, double* out);
int32_t LOC_SimilarRects(const void* a, const void* b, void* user);
int32_t LOC_IntSqrt32Exact(uint32_t v);

}  // extern "C"
