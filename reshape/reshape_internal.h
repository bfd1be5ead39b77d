// Reshaper records and the operations its units share. Record layouts are given for
// 4-byte pointers; field order is kept so that the sizes can be checked on the target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reshape/reshape.h"

namespace vpl_reshape {

struct Point {
    int32_t x;
    int32_t y;
};

// Four key points of a face in image pixels: outer corner of the left eye, outer corner of
// the right eye, left mouth corner, right mouth corner (left and right of the upright face).
struct KeyPoints {
    Point point[4];
};

// Key points of the faces of the last completed FRS_Process call. The engine's instance
// lives in one block for kCacheFaces faces: rectangles, then orientation codes, then key
// points (52 bytes a face); a per-call instance has the same layout for its own count.
struct LandmarkCache {
    int32_t count;
    FaceRect* rects;
    int32_t* orientations;
    KeyPoints* points;
};

constexpr int32_t kCacheFaces = 100;
constexpr uint32_t kCacheBytesPerFace = sizeof(FaceRect) + sizeof(int32_t) + sizeof(KeyPoints);
static_assert(kCacheBytesPerFace == 52, "a cached face takes 52 bytes");

struct WarpContext;

// Per-pixel map of the generic warps: turns the normalised destination position (x, y),
// with r2 = x^2 + y^2, into the normalised source position. The result is not used.
typedef int32_t (*PixelWarpFn)(int32_t r2, int32_t* x, int32_t* y, const WarpContext* ctx);

// Warp state, rewritten per face and per phase. Positions are Q15, normalised to the
// rectangle being warped (-1.0 to 1.0 edge to edge).
struct WarpContext {
    int32_t xStrength;
    int32_t yStrength;
    int32_t colStep;     // 65536 / width + 1
    int32_t rowStep;     // 65536 / height + 1
    int32_t halfWidth;   // FRS_Reciprocal(colStep): about width / 2 in Q15 pixels
    int32_t halfHeight;  // FRS_Reciprocal(rowStep)
    int32_t mirrorMode;  // 1: left half mirrors the right; bit 1: top mirrors bottom
    FaceRect rect;       // the face box, then the face region
    int32_t orientation;
    Point shape[12];  // face shape points 0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11
    PixelWarpFn map;
};

// The face region [0] and the left [1] and right [2] eye rectangles, in picture
// coordinates; the eye rectangles are valid only when the eye level is not 0.
struct WarpRegionList {
    FaceRect* rects;
    int32_t count;
};

}  // namespace vpl_reshape

struct ReshapeEngine {
    MemHandle mem;
    int32_t mode;       // FRS_MODE_BOTH, FRS_MODE_SLIM or FRS_MODE_EYES
    int32_t slimLevel;  // 0 to 100
    int32_t eyeLevel;   // 0 to 100
    vpl_reshape::LandmarkCache cache;
    vpl_reshape::WarpRegionList* regions;
    vpl_reshape::WarpContext* warp;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(vpl_reshape::LandmarkCache) == 16, "LandmarkCache is 16 bytes");
static_assert(sizeof(vpl_reshape::WarpContext) == 148, "WarpContext is 148 bytes");
static_assert(sizeof(vpl_reshape::WarpRegionList) == 8, "WarpRegionList is 8 bytes");
static_assert(sizeof(ReshapeEngine) == 40, "ReshapeEngine is 40 bytes");
#endif

namespace vpl_reshape {

// The effects FRS_Process applied to each face of its last call. They live behind the
// engine record in the engine's own block, so that the record keeps its layout.
struct AppliedEffects {
    int32_t count;                // faces recorded, at most kCacheFaces
    uint8_t face[kCacheFaces];    // FRS_EFFECT_ bits per face
};

struct EngineBlock {
    ReshapeEngine engine;  // first: the engine pointer is the block's address
    AppliedEffects applied;
};

inline AppliedEffects* appliedEffects(ReshapeEngine* engine) {
    return &reinterpret_cast<EngineBlock*>(engine)->applied;
}
inline const AppliedEffects* appliedEffects(const ReshapeEngine* engine) {
    return &reinterpret_cast<const EngineBlock*>(engine)->applied;
}

// Q15 product: exact 64-bit product, arithmetic shift right by 15, low 32 bits kept.
inline int32_t q15(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(
        static_cast<uint64_t>((static_cast<int64_t>(a) * b) >> 15)));
}

constexpr int32_t kOne = 32768;           // 1.0 in Q15
constexpr int32_t kSixTenths = 19661;     // 0.6 in Q15
constexpr int32_t kQ15Max = 32767;

// Stored state, for tests of the level rules.
int32_t engineMode(const ReshapeEngine* engine);
int32_t engineSlimLevel(const ReshapeEngine* engine);
int32_t engineEyeLevel(const ReshapeEngine* engine);

// Engine lifecycle behind FRS_Init / FRS_Uninit.
int32_t FRS_CreateEngine(MemHandle mem, ReshapeEngine** out);
int32_t FRS_DestroyEngine(ReshapeEngine** engine);

// Image routines. The byte step is the bytes per pixel of the first plane.
int32_t byteStep(uint32_t format);
void FRS_CopyRows(uint8_t* destination, int32_t destinationPitch, const uint8_t* source,
                  int32_t sourcePitch, int32_t rowBytes, int32_t rows);
void FRS_MakeSubImage(ImageBuffer* view, const ImageBuffer* image, int32_t x, int32_t y,
                      int32_t step);
void FRS_CopyImage(ImageBuffer* destination, const ImageBuffer* source, int32_t width,
                   int32_t height, int32_t step);

// Warp parameters.
void FRS_SetEyeStrength(int32_t eyeLevel, WarpContext* ctx);
void FRS_SetSlimStrength(int32_t slimLevel, WarpContext* ctx);
int32_t FRS_MapEyePixel(int32_t r2, int32_t* x, int32_t* y, const WarpContext* ctx);
int32_t FRS_MapSlimPixel(int32_t r2, int32_t* x, int32_t* y, const WarpContext* ctx);
int32_t FRS_Reciprocal(int32_t x);
int32_t FRS_Divide(int32_t a, int32_t b);
int32_t FRS_SquareRoot64(uint32_t high, uint32_t low);
int32_t FRS_Hypot(int32_t a, int32_t b);
void FRS_WarpRgb24(const WarpContext* ctx, const uint8_t* source, int32_t width, int32_t height,
                   int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch);
void FRS_WarpRgb565(const WarpContext* ctx, const uint8_t* source, int32_t width, int32_t height,
                    int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch);

// Face geometry.
int32_t FRS_PrepareFace(ReshapeEngine* engine, const ImageBuffer* image, int32_t faceIndex,
                        const FaceRect* face, int32_t orientation, const int32_t* keyPoints,
                        int32_t pointsPerFace, int32_t slimLevel, int32_t eyeLevel,
                        LandmarkCache* callCache, WarpRegionList** out);
int32_t FRS_FindCachedFace(const FaceRect* rects, const int32_t* orientations, int32_t count,
                           const FaceRect* face, int32_t orientation);
void FRS_RotateGeometry(int32_t width, int32_t height, FaceRect* rects, int32_t rectCount,
                        int32_t angle, Point* points, int32_t pointCount, int32_t* rotatedWidth,
                        int32_t* rotatedHeight);
int32_t FRS_MakeFaceBox(int32_t width, int32_t height, FaceRect* box, const Point* keyPoints);
void FRS_CompleteShape(Point* shape, int32_t width, int32_t height, int32_t shiftX, int32_t shiftY);
int32_t FRS_CheckShape(const Point* shape, int32_t* flag0, int32_t* flag1, int32_t* flag2);
void FRS_ComputeRegions(int32_t width, int32_t height, int32_t slimLevel, int32_t eyeLevel,
                        WarpContext* ctx, FaceRect* rects, int32_t* count);
void FRS_GetRegionOffset(int32_t* x, int32_t* y, const WarpContext* ctx);
void FRS_MakeEyeRect(Point a, Point b, FaceRect* rect);
void FRS_MakeEyeRects(Point a, Point b, Point c, Point d, FaceRect* rects);

// The landmark locator behind one call: the face's four key points in picture pixels, or
// the locator's code. The rectangle handed to it is clipped by locatorRect.
FaceRect locatorRect(const FaceRect& face, int32_t width, int32_t height);
int32_t locateKeyPoints(MemHandle mem, const ImageBuffer* image, const FaceRect* face,
                        int32_t orientation, KeyPoints* out);

// Region warps and eye enlarging.
enum { kPhaseSlim = 1, kPhaseEyes = 2 };
int32_t FRS_ReshapeRegion(ReshapeEngine* engine, const ImageBuffer* view, const FaceRect* region,
                          ProgressCallback progress, int32_t user, int32_t faceProgress);
// The same, adding to *applied the FRS_EFFECT_ bit of each phase that changed the region
// (the eye bit once an eye is enlarged, the slimming bit once the slimming warp has run).
int32_t FRS_ReshapeRegion(ReshapeEngine* engine, const ImageBuffer* view, const FaceRect* region,
                          ProgressCallback progress, int32_t user, int32_t faceProgress,
                          int32_t* applied);
int32_t FRS_WarpRegion(MemHandle mem, WarpContext* ctx, const ImageBuffer* source,
                       const ImageBuffer* destination, int32_t phase, uint32_t format,
                       ProgressCallback progress, int32_t user, int32_t faceProgress);
int32_t FRS_EnlargeEyePacked(const WarpContext* ctx, const uint8_t* source, int32_t width,
                             int32_t height, int32_t sourcePitch, uint8_t* destination,
                             int32_t destinationPitch);
int32_t FRS_EnlargeEyePacked503(const WarpContext* ctx, const uint8_t* source, int32_t width,
                                int32_t height, int32_t sourcePitch, uint8_t* destination,
                                int32_t destinationPitch);
int32_t FRS_EnlargeEyePacked506(const WarpContext* ctx, const uint8_t* source, int32_t width,
                                int32_t height, int32_t sourcePitch, uint8_t* destination,
                                int32_t destinationPitch);
// Planar and semi-planar eyes; each chroma plane is addressed with its own pitch.
int32_t FRS_EnlargeEyePlanar(const WarpContext* ctx, const ImageBuffer* source,
                             const ImageBuffer* destination, int32_t width, int32_t height,
                             uint32_t format);
int32_t FRS_EnlargeEyeFullChroma(const WarpContext* ctx, const uint8_t* sourceLuma, int32_t width,
                                 int32_t height, int32_t sourceLumaPitch,
                                 const uint8_t* sourceChroma, int32_t sourceChromaPitch,
                                 uint8_t* destinationLuma, int32_t destinationLumaPitch,
                                 uint8_t* destinationChroma, int32_t destinationChromaPitch);
void FRS_SharpenLumaPacked(const uint8_t* source, int32_t width, int32_t height,
                           int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                           float strength);
void FRS_SharpenLumaPacked503(const uint8_t* source, int32_t width, int32_t height,
                              int32_t sourcePitch, uint8_t* destination,
                              int32_t destinationPitch, float strength);
void FRS_SharpenLumaPacked506(const uint8_t* source, int32_t width, int32_t height,
                              int32_t sourcePitch, uint8_t* destination,
                              int32_t destinationPitch, float strength);
void FRS_SharpenLumaPlane(const uint8_t* source, int32_t width, int32_t height,
                          int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                          float strength);

// Slimming loops. Without a destination the warp works in place.
int32_t FRS_SlimPackedRegion(MemHandle mem, const WarpContext* ctx, uint8_t* source, int32_t width,
                             int32_t height, int32_t sourcePitch, uint8_t* destination,
                             int32_t destinationPitch, int32_t orientation, int32_t variant,
                             ProgressCallback progress, int32_t user, int32_t faceProgress);
// Planar planes of one picture view: luma, first and second chroma plane (null for the
// semi-planar formats), each with its own pitch.
struct PlanarView {
    uint8_t* plane[3];
    int32_t pitch[3];
};
int32_t FRS_SlimPlanarRegion(MemHandle mem, const WarpContext* ctx, const PlanarView* source,
                             int32_t width, int32_t height, uint32_t format,
                             const PlanarView* destination, int32_t orientation);

// Byte-order variants of the packed formats.
enum { kVariant501 = 0, kVariant506 = 1, kVariant503 = 2 };

}  // namespace vpl_reshape
