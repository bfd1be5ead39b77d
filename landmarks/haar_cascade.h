// Haar cascades of the nose, mouth and face models: stored format, the loaded one-block
// form, per-scale binding, fixed-point window evaluation, the multi-scale scan and its
// front end.
#pragma once

#include <cstdint>

#include "landmarks/landmarks.h"
#include "vision/vision.h"

extern "C" {

#define LOC_HAAR_TAG 160
// 10^-4 in Q40: the stage margin of both evaluators.
#define LOC_HAAR_STAGE_EPSILON 109951163LL

enum HaarMode { LOC_HAAR_FACE = 0, LOC_HAAR_EYE = 1, LOC_HAAR_NOSE = 2, LOC_HAAR_MOUTH = 3 };

typedef struct HaarRect {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
    int32_t weight;
} HaarRect;

typedef struct HaarFeature {
    int32_t type;
    HaarRect rect[3];
} HaarFeature;

typedef struct HaarScaledRect {
    const int32_t* corner[4];  // top-left, top-right, bottom-left, bottom-right in the sum image
    int32_t weight;            // Q20
} HaarScaledRect;

typedef struct HaarScaledFeature {
    HaarScaledRect rect[3];    // rect[2].corner[0] null for two-rectangle features
} HaarScaledFeature;

typedef struct HaarStump {
    int32_t nodeCount;
    HaarFeature* feature;
    HaarScaledFeature* scaled;
    int64_t* leaves;           // nodeCount + 1 values, Q40; may sit 4-byte aligned, read with memcpy
    int32_t* threshold;        // Q31
    int32_t* left;
    int32_t* right;
} HaarStump;

typedef struct HaarStage {
    int64_t threshold;         // Q40
    int32_t count;
    HaarStump* stumps;
    int32_t twoRects;
} HaarStage;

typedef struct HaarCascade {
    int32_t tag;
    int32_t stageCount;
    int32_t flagOne;
    int32_t flagZero;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t scaledWidth;
    int32_t scaledHeight;
    double scale;
    int64_t area;
    HaarStage* stages;
    MatrixHeader sum;
    MatrixHeader sum2;
    MatrixHeader sqsum;
    const int32_t* sqCorner[4];
    const int32_t* sumCorner[4];
} HaarCascade;

// {score, x, y, width, height, count}: the scan's hit record.
typedef VisHitRecord HaarHit;

// In-memory size the stored header must declare for a model (record sizes of 4-byte pointers).
uint32_t LOC_HaarDeclaredSize(int32_t stages, int32_t stumps);
// Bytes the loaded cascade takes on this host (the declared size with 4-byte pointers).
uint32_t LOC_HaarBlockBytes(int32_t stages, int32_t stumps);
// Null when the block cannot be had, the stream is short or malformed, or its declared size
// is smaller than the cascade it describes.
HaarCascade* LOC_LoadHaarCascade(MemHandle mem, const ModelTable* model);
HaarCascade* LOC_ParseHaarCascade(MemHandle mem, const ModelTable* model);
void LOC_ReleaseHaarCascade(HaarCascade** cascade, MemHandle mem);
void LOC_SetHaarScale(HaarCascade* cascade, double scale);
void LOC_PrepareHaarScale(HaarCascade* cascade, const void* sum, const void* sqsum, double scale, int32_t firstStage);
int32_t LOC_RunHaarCascadeAt(const HaarCascade* cascade, int32_t x, int32_t y, int32_t firstStage);
int32_t LOC_RunHaarCascadeAtMasked(const HaarCascade* cascade, int32_t x, int32_t y, int32_t firstStage,
                                   int64_t* score);
// Columns and rows right of and below a window origin that the bound scale reads.
void LOC_HaarReach(const HaarCascade* cascade, int32_t firstStage, int32_t* columns, int32_t* rows);

Sequence* LOC_DetectHaarObjects(MemHandle mem, const ImageHeader* image, const ImageHeader* mask,
                                HaarCascade* cascade, BlockStore* store, double step, int32_t mode, int32_t* found,
                                ProgressCallback progress, int32_t user, int32_t endPercent);
int32_t LOC_SameHaarHit(const void* a, const void* b, void* user);
bool LOC_HaarHitsClose(const HaarHit* a, const HaarHit* b);
int32_t LOC_CheckFacePattern(const HaarCascade* cascade, const ImageHeader* sum, int32_t x, int32_t y);
int32_t LOC_CheckBandDensity(const HaarCascade* cascade, const ImageHeader* band, int32_t x, int32_t y,
                             int32_t mean, int32_t shift, int32_t factor);
void LOC_BuildBandIntegral(const ImageHeader* sum, ImageHeader* bandIntegral, ImageHeader* bandMap);

int32_t LOC_DetectWithHaarCascade(MemHandle mem, const ImageHeader* image, const ImageHeader* mask,
                                  HaarCascade* cascade, FaceRect out[2], int32_t mode, int32_t counts[2],
                                  ProgressCallback progress, int32_t user, int32_t endPercent);

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HaarCascade) == 160, "HaarCascade head layout");
static_assert(sizeof(HaarStage) == 24, "HaarStage layout");
static_assert(sizeof(HaarStump) == 28, "HaarStump layout");
static_assert(sizeof(HaarFeature) == 28, "HaarFeature layout");
static_assert(sizeof(HaarScaledFeature) == 60, "HaarScaledFeature layout");
#endif
