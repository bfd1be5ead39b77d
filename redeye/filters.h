// Blob filters of the candidate search: each drops components (label -1) that cannot be a
// pupil, never touches one already dropped, and returns the component count.
#pragma once

#include <cstdint>

#include "redeye/labelling.h"

extern "C" {

int32_t RDE_FilterAreaExtent(StackPool* pool, LabelContext* ctx, int32_t maxArea, int32_t minArea,
                             int32_t maxExtent, int32_t compact);
int32_t RDE_FilterShape(LabelContext* ctx, int32_t k);
int32_t RDE_FilterRedHue(LabelContext* ctx, int32_t k);
int32_t RDE_FilterOrangeHue(LabelContext* ctx, int32_t k);
int32_t RDE_SuppressWeakerNeighbours(LabelContext* ctx, int32_t margin);
int32_t RDE_MarkEyeStructure(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch);
int32_t RDE_CheckSmallBlobContrastKind2(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch);
int32_t RDE_CheckSmallBlobContrastKind3(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch);
int32_t RDE_FilterSimilarSurroundings(LabelContext* ctx, const PlanarPatch* patch, int32_t k1, int32_t k2);
int32_t RDE_FilterColouredFrame(LabelContext* ctx, const PlanarPatch* patch, int32_t k);
int32_t RDE_FilterNonSkinSurroundings(LabelContext* ctx, const PlanarPatch* patch, int32_t k);

// Pixels like a component's in a box: `RDE_CountSimilarAround` leaves out the component's own
// pixels (label number `label` in the map). Plane and map pointers are at the box's first
// pixel; hue in degrees.
int32_t RDE_CountSimilarAround(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const int16_t* map,
                               int32_t label, const LabelComponent* c, int32_t w, int32_t h, int32_t pitch,
                               int32_t hue);
int32_t RDE_CountSimilarInBox(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const LabelComponent* c,
                              int32_t w, int32_t h, int32_t pitch, int32_t hue);

}  // extern "C"
