// Missing-eye recovery: a second look inside face regions holding fewer than two eyes, at
// the points of strongest local colour contrast, each checked by a pupil verification that
// clusters the colours of a small picture box.
#pragma once

#include <cstdint>

#include "redeye/labelling.h"
#include "redeye/search.h"

extern "C" {

// One foreground pixel of a verification box: cluster id (1..k, -1 before the first
// assignment), squared distance to its cluster's mean, position in the box, and the
// features Y, 2 Cb, 2 Cr and 0.
struct ClusterSample {
    int32_t cluster;
    int32_t distance;
    int16_t x;
    int16_t y;
    uint16_t feature[4];
};
static_assert(sizeof(ClusterSample) == 20, "a cluster sample is 20 bytes");

// One colour group: id, feature means (sample feature order), member count, feature sums.
struct ColourCluster {
    int32_t id;
    int32_t mean[4];
    int32_t members;
    int32_t sum[4];
};
static_assert(sizeof(ColourCluster) == 40, "a colour cluster is 40 bytes");

enum {
    RDE_COLOUR_CLUSTERS = 6,
    RDE_CLUSTER_PASSES = 40,
    RDE_VERIFY_BOX_MAX_SPAN = 128  // right - left and bottom - top of a verification box
};

int32_t RDE_RecoverEyesInRegion(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                                SearchRegion* region, int32_t knownIndex, RedEyeResult* results, int32_t* count,
                                int32_t maxResults);
// At most two eye points of a planar patch, the left one first; on entry *count is the
// capacity of candidates (at least 2), on return the number written.
int32_t RDE_FindEyePoints(StackPool* pool, const PlanarPatch* patch, RedEyeResult* candidates, int32_t* count);
int32_t RDE_FindEyePointsWithPose(StackPool* pool, const PlanarPatch* patch, int32_t pose, RedEyeResult* candidates,
                                  int32_t* count);
// 0 when a pupil is verified around picture point (x, y) with radius r, else -2.
int32_t RDE_VerifyRecoveredEye(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image, int32_t x,
                               int32_t y, int32_t radius, RedEyeResult* result);
// Inclusive 32-bit integral image, pitch = width.
void RDE_Integral32(const uint8_t* bytes, int32_t width, int32_t height, int32_t* sum);

// 1 when box topLeft..bottomRight (picture pixels, inclusive) holds a red (kind 2) or dark
// low-Cb (kind 3) pupil, filling the result; 0 when not (also when the pool cannot hold
// the working blocks); -2 without models A and B.
int32_t RDE_VerifyPupil(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                        const int16_t topLeft[2], const int16_t bottomRight[2], RedEyeResult* result);
void RDE_ClusterColours(int32_t seedMode, int32_t maxPasses, int32_t k, int32_t n, int32_t limit,
                        ClusterSample* samples, ColourCluster* clusters);
void RDE_ChooseClusters(const ColourCluster* clusters, int32_t k, int32_t choice[3]);
void RDE_PaintCluster(uint8_t* mask, int32_t width, int32_t height, const ClusterSample* samples, int32_t n,
                      int32_t clusterId);
// 0, with the mask 255 where a pixel is not reached by the background grown from the box
// border; -4 when the pool cannot hold the labelling or the growth (the mask then holds
// the border only).
int32_t RDE_ForegroundMask(StackPool* pool, const PlanarPatch* patch, uint8_t* mask);
void RDE_KeepLargestComponent(LabelContext* labels);
void RDE_RelativeRednessMap(StackPool* pool, const PlanarPatch* patch, uint8_t* map, const LabelContext* labels,
                            int32_t* meanIn, int32_t* meanOut);
void RDE_LumaRedMap(StackPool* pool, const PlanarPatch* patch, uint8_t* map, const LabelContext* labels,
                    int32_t* meanIn, int32_t* meanOut);

}  // extern "C"
