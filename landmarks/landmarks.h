/* Facial landmark locator: places up to 19 facial points inside a face rectangle that the
 * caller already knows (eye corners, eyebrows, nose, mouth, chin) and copies the points of
 * the requested mode out in image pixels. The face reshaper asks it for mode 1: the outer
 * eye corners and the mouth corners. No state between calls; every block comes from the
 * caller's MemHandle and is freed before the call returns. */
#ifndef VPL_LANDMARKS_LANDMARKS_H
#define VPL_LANDMARKS_LANDMARKS_H

#include <stdint.h>

#include "models/models.h"
#include "platform/picture.h"
#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the locator. It never reports 1: an eye model that fails to load gives
 * LOC_BAD_ARGUMENT, a nose or mouth model that fails to load gives LOC_NO_MEMORY. */
#define LOC_OK 0
#define LOC_BAD_ARGUMENT 2
#define LOC_NO_MEMORY 4
#define LOC_CANCELLED 6

/* The caller's pixels (20 bytes): first plane only (the packed plane of RGB and packed
 * 4:2:2 formats, the luma plane of planar and semi-planar formats, the tile plane of
 * 0xC01). */
typedef struct LandmarkImage {
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t pitch;
    const uint8_t* pixels;
} LandmarkImage;

/* One point {x, y}. */
typedef struct LandmarkPoint {
    int32_t x;
    int32_t y;
} LandmarkPoint;

/* A request (28 bytes), owned by the caller. face is inclusive, in image pixels; right must
 * stay below the width and bottom below the height. out holds room for the mode's point
 * count (at most 16 pairs). */
typedef struct LandmarkRequest {
    FaceRect face;
    int32_t orientation;
    int32_t* out;
    int32_t mode;
} LandmarkRequest;

/* Point indices of the 19-point set; left and right mean smaller and larger x in the upright
 * face. */
enum LandmarkIndex {
    LOC_LEFT_EYE_OUTER = 0,
    LOC_LEFT_BROW_OUTER = 1,
    LOC_LEFT_BROW_INNER = 2,
    LOC_LEFT_EYE_INNER = 3,
    LOC_RIGHT_EYE_INNER = 4,
    LOC_RIGHT_BROW_INNER = 5,
    LOC_RIGHT_BROW_OUTER = 6,
    LOC_RIGHT_EYE_OUTER = 7,
    LOC_MOUTH_LEFT = 8,
    LOC_UPPER_LIP = 9,
    LOC_MOUTH_RIGHT = 10,
    LOC_LOWER_LIP = 11,
    LOC_JAW_LEFT = 12,
    LOC_JAW_RIGHT = 13,
    LOC_CHIN = 14,
    LOC_NOSE_CENTRE = 15,
    LOC_NOSE_LEFT = 16,
    LOC_NOSE_RIGHT = 17,
    LOC_MOUTH_CENTRE = 18,
    LOC_POINT_COUNT = 19
};

/* The working set of all 19 points. */
typedef struct LandmarkSet {
    LandmarkPoint p[LOC_POINT_COUNT];
} LandmarkSet;

/* Output modes: which points reach the caller, in this order.
 *   1: 0 7 8 10            2: 0 7 8 10 15           3: 0 7 8 10 12 13 14
 *   4: 0 7 8 10 12 13 14 15                         5: 0..11
 *   6: 0..11 15            7: 0..14                 8: 0..15
 * Modes 3, 4, 7 and 8 run the second (chin and jaw) pass. */
enum LandmarkMode {
    LOC_MODE_KEY_POINTS = 1,
    LOC_MODE_KEY_NOSE = 2,
    LOC_MODE_KEY_CONTOUR = 3,
    LOC_MODE_KEY_CONTOUR_NOSE = 4,
    LOC_MODE_UPPER = 5,
    LOC_MODE_UPPER_NOSE = 6,
    LOC_MODE_CONTOUR = 7,
    LOC_MODE_ALL = 8
};

/* Mode-1 output, four pairs in image pixels: outer corner of the left eye, outer corner of
 * the right eye, left mouth corner, right mouth corner. */
typedef struct FaceKeyPoints {
    LandmarkPoint leftEyeOuter;
    LandmarkPoint rightEyeOuter;
    LandmarkPoint mouthLeft;
    LandmarkPoint mouthRight;
} FaceKeyPoints;

/* Models handed to the first pass: stored Haar cascade tables (null when absent). The
 * locator's own entry sets no face model. */
typedef struct ModelSet {
    const ModelTable* face;
    const void* reserved;
    const ModelTable* nose;
    const ModelTable* mouth;
} ModelSet;

/* Constant version record (108 bytes), texts inline and NUL-padded. */
typedef struct LocatorVersion {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    char text[20];
    char date[20];
    char legal[52];
} LocatorVersion;
typedef LocatorVersion LandmarkVersion;

const LocatorVersion* LOC_GetVersion(void);

/* Number of pairs a mode writes (0 for a mode outside 1..8) and the point indices in output
 * order (at most 16). */
int32_t LOC_ModePointCount(int32_t mode);
const int32_t* LOC_ModePoints(int32_t mode);

/* Places the points of one face and writes the mode's pairs to request->out.
 * 0 success; 2 bad argument, unsupported format or eye model missing; 4 out of memory or a
 * nose or mouth model missing; 6 cancelled by the callback (any non-zero answer). On a
 * first-pass failure nothing is written; a second-pass failure still writes the points and
 * returns its code. With a callback the reports are 50, 75, 100 (or 42, 63, 85 and the
 * contour pass's 91, 95, 100 for modes 3, 4, 7 and 8). */
int32_t LOC_LocateLandmarks(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                            ProgressCallback progress, int32_t user);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(LandmarkImage) == 20, "LandmarkImage layout");
static_assert(sizeof(LandmarkRequest) == 28, "LandmarkRequest layout");
static_assert(sizeof(FaceKeyPoints) == 32, "FaceKeyPoints layout");
static_assert(sizeof(ModelSet) == 16, "ModelSet layout");
#endif
#endif
#ifdef __cplusplus
static_assert(sizeof(LocatorVersion) == 108, "LocatorVersion layout");
static_assert(sizeof(LandmarkSet) == 19 * 8, "LandmarkSet layout");
#endif

#endif
