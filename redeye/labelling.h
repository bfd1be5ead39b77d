// Connected components of byte masks over small working patches, their records and 16-bit
// label maps, and the growth and colour measures of the components.
#pragma once

#include <cstdint>

#include "redeye/pool.h"
#include "redeye/sampling.h"

extern "C" {

// One component: area, own index (-1 once a filter dropped it), inclusive box in label-map
// cells, colour means filled by the measures, and flag bit 0 (eye structure seen around it).
struct LabelComponent {
    int32_t area;
    int32_t label;
    int32_t minX;
    int32_t minY;
    int32_t maxX;
    int32_t maxY;
    int16_t meanLuma;
    int16_t meanCr;
    int16_t meanCb;
    int16_t rednessIn;
    int16_t rednessAround;
    int16_t lumaAround;
    uint8_t flags;
    uint8_t spare[3];
};
static_assert(sizeof(LabelComponent) == 40, "a component record is 40 bytes");

// Components, label map (component i holds i + 1, background 0), the labelled window's
// origin in the mask, its size, the mask's pitch and rows, the count and the capacity.
struct LabelContext {
    LabelComponent* components;
    int16_t* map;
    int32_t originX;
    int32_t originY;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t rows;
    int32_t count;
    int32_t capacity;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(LabelContext) == 40, "a label context is ten words");
#endif

// Takes the cleared component array and the label map from the pool; returns the map, or
// null (and takes nothing) when either does not fit or the sizes are not positive.
int16_t* RDE_LabelContextInit(StackPool* pool, LabelContext* ctx, int32_t originX, int32_t originY, int32_t width,
                              int32_t height, int32_t pitch, int32_t rows, int32_t capacity);
void RDE_LabelContextFree(StackPool* pool, LabelContext* ctx);
// Labels the mask cells equal to value (4-connected for connectivity 4, 8-connected
// otherwise); components numbered in the order their first run is met, rows from the top
// and each row from the right. Returns the count (0 when the scratch does not fit).
int32_t RDE_LabelComponents(StackPool* pool, LabelContext* ctx, const uint8_t* mask, int32_t connectivity,
                            int32_t value, int32_t renumber);
// Labels afresh every non-zero label-map cell (8-connected for 8, 4-connected otherwise).
int32_t RDE_RelabelComponents(StackPool* pool, LabelContext* ctx, int32_t connectivity);

// Growth and measures; none fails, a block that does not fit skips the step.
void RDE_TrimWeakRedPixels(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t spread);
void RDE_TrimWeakRedPixelsLit(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t spread);
int32_t RDE_ProbeComponentSpread(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t lumaStep,
                                 int32_t chromaStep, int32_t maxExtent, int32_t maxArea);
int32_t RDE_GrowRedComponents(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t lumaStep,
                              int32_t rednessStep, int32_t maxExtent, int32_t maxArea);
// Grows every component over the whole map through cells whose luma, Cb and Cr each differ
// from a neighbour already in it by less than the steps; the span stack (maxArea / 2 spans)
// is taken from the pool. Returns the component count.
int32_t RDE_GrowBackground(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t lumaStep,
                           int32_t chromaStep, int32_t maxExtent, int32_t maxArea);
void RDE_MarkRedPixelsCentral(const PlanarPatch* patch, const uint8_t* rednessMap, uint8_t* mask, int32_t threshold);
void RDE_MarkRedPixelsInBox(const PlanarPatch* patch, const uint8_t* rednessMap, uint8_t* mask, int32_t threshold,
                            const PupilCandidate* box, int32_t margin);
void RDE_MeasureComponentColours(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch);
void RDE_MeasureComponentRedness(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch);
void RDE_MeasureComponentBrightRed(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch);

}  // extern "C"

namespace rde {

// about 255 (Cr - 128) / (Y + 1), signed.
inline int32_t ratioMeasure(const RecipTables& t, int32_t y, int32_t cr) { return ((cr - 128) * t.red255[y]) >> 15; }
// about 128 + 128 (Cr - 128) / (Y + 1), limited to 0..255.
inline int32_t rednessMeasure(const RecipTables& t, int32_t y, int32_t cr) {
    const int32_t v = 128 + (((cr - 128) * t.q22[y]) >> 15);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace rde
