// Second-pass measures: colour windows of the crop, central gradients, radial gradient votes,
// and the chin and jaw searches built on them.
#pragma once

#include <cstdint>

#include "landmarks/eye_pair.h"
#include "landmarks/internal.h"

extern "C" {

#define LOC_VOTE_LIMIT 955
#define LOC_MAX_JAW_CANDIDATES 10

uint8_t* LOC_RegionToYCrCbLumaFirst(const uint8_t* crop, int32_t width, int32_t height, int32_t bits,
                                    const FaceRect* rect, ScratchArena* arena);
uint8_t* LOC_RegionToYCrCbChromaFirst(const uint8_t* crop, int32_t width, int32_t height, int32_t bits,
                                      const FaceRect* rect, ScratchArena* arena);
uint8_t* LOC_RegionToYCrCb(const uint8_t* crop, int32_t width, int32_t height, int32_t bits, const FaceRect* rect,
                           ScratchArena* arena);
uint8_t* LOC_RegionToYCrCbGrey(const uint8_t* crop, int32_t width, int32_t height, int32_t bits, const FaceRect* rect,
                               ScratchArena* arena);
void LOC_SmoothColourWindow(MemHandle mem, uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                            const FaceRect* rect, ScratchArena* arena, int32_t kernel, int32_t channels);
void LOC_CentralGradients(const int16_t* values, int16_t* gx, int16_t* gy, int32_t width, int32_t height,
                          int32_t margin);
int32_t LOC_RadialVotes(int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t limit, const int16_t* gx,
                        const int16_t* gy, int16_t* votes);
int32_t LOC_RadialVotesInward(int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t limit,
                              const int16_t* gx, const int16_t* gy, int16_t* votes);
void LOC_CombineRadialVotes(MemHandle mem, const int16_t* gxA, const int16_t* gyA, const int16_t* gxB,
                            const int16_t* gyB, int16_t* votes, int32_t cx, int32_t cy, int32_t width, int32_t height,
                            int32_t inward, ScratchArena* arena);
// Weighted two-centre clustering of an 8-bit image, bounded to LOC_TWO_MEANS_MAX_ROUNDS rounds.
void LOC_WeightedTwoMeans(const ImageHeader* image, PointXY* first, PointXY* second);

// Index of the jaw column of one side among its candidates (crop columns, at least one): the
// only one; the curve fit's choice for 24-bit colour crops; else, and when no candidate gets
// a fit score, the one nearest the face centre's column (the first on a tie). -1 when the
// fit cannot get its working memory.
int32_t LOC_ChooseJawColumn(MemHandle mem, const uint8_t* crop, int32_t w, int32_t h, int32_t bits, uint32_t format,
                            const int32_t* candidates, int32_t count, int32_t side, int32_t jawRow, LandmarkPoint chin,
                            int32_t centreX);
void LOC_FindChinRow(MemHandle mem, const int16_t* luma, const int16_t* votes, int32_t width, int32_t height,
                     LandmarkSet* set, ScratchArena* arena);
void LOC_FindJawCandidates(MemHandle mem, const int16_t* votes, int32_t width, int32_t height, int32_t side,
                           LandmarkSet* set, int32_t** candidates, int32_t* count, ScratchArena* arena);

}  // extern "C"
