// Red-eye removal: finds red pupils inside given faces and recolours them. Allocates
// nothing: every call works inside the caller's working buffer, which it lays out afresh.
#pragma once

#include <cstdint>

#include "platform/picture.h"

extern "C" {

// Red-eye status codes (negative); RDE_DetectEyes returns a count of eyes otherwise.
enum {
    RDE_ERR_INVALID_ARG = -2,
    RDE_ERR_FORMAT = -3,
    RDE_ERR_WORK_MEMORY = -4
};

// Internal picture format codes.
enum {
    RDE_FORMAT_YUYV = 13,    // packed 4:2:2, Y0 U Y1 V (refused)
    RDE_FORMAT_UYVY = 14,    // packed 4:2:2, U Y0 V Y1
    RDE_FORMAT_PLANAR = 51,  // working patch: three full-size planes Y, Cb, Cr
    RDE_FORMAT_I422 = 52,    // three planes, chroma at half width (refused)
    RDE_FORMAT_NV12 = 58     // luma + interleaved U V at half height
};

// Working buffer floors: detection needs RDE_DETECT_WORK_BYTES (RDE_DETECT_WORK_BYTES_MODE3
// in search mode 3), correction more than RDE_CORRECT_WORK_MIN_BYTES.
enum {
    RDE_DETECT_WORK_BYTES = 389120,
    RDE_DETECT_WORK_BYTES_MODE3 = 563200,
    RDE_CORRECT_WORK_MIN_BYTES = 409599
};

// Picture record, eleven words with 4-byte pointers: width, height, format code, then the
// pitches before the plane pointers. Code 14 uses `pitch` and `data` (words 3 and 4); code
// 58 uses pitches[0] (luma), pitches[1] (chroma), planes[0] and planes[1].
struct RedEyeImage {
    int32_t width;
    int32_t height;
    int32_t format;
    union {
        struct {
            int32_t pitch;
            uint8_t* data;
        };
        int32_t pitches[4];
    };
    uint8_t* planes[4];
};

// Working memory: count above 0, the caller's buffer and its size in bytes, a reserved word.
struct RedEyeWorkMem {
    int32_t count;
    uint8_t* buffer;
    int32_t size;
    int32_t reserved;
};

// Optional detection parameters: only minPupilArea (word 7), a pupil area floor in picture
// pixels, is read.
struct RedEyeParams {
    int32_t unused[7];
    int32_t minPupilArea;
};

// Face to search, inclusive bounds in picture pixels; entries with left == right or
// top == bottom are skipped. At most RDE_MAX_FACES entries are read.
struct RedEyeFace {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t orientation;
    int32_t spare;
};

enum { RDE_MAX_FACES = 35 };

// Eye sources and kinds of a RedEyeResult.
enum {
    RDE_SOURCE_REGION = 1,
    RDE_SOURCE_MISSING_EYE = 2,
    RDE_SOURCE_RECHECK = 7
};

// One found eye, written by detection and read by correction.
struct RedEyeResult {
    int32_t centreX;
    int32_t centreY;
    int32_t radius;
    int32_t strength;     // recolour strength in percent
    int32_t radiusScale;  // recoloured disc radius in percent of `radius`
    int32_t source;
    int32_t kind;  // 0 dropped; 2, 3, 4, 6, 7 recoloured
    int32_t partner;
    int32_t detail[10];
    uint32_t pupilTone;  // measure << 24 | Y << 16 | Cb << 8 | Cr over the pupil
    uint32_t ringTone;   // the same over the ring from one to two radii
    int32_t innerHigh;
    int32_t innerLow;
    uint16_t refWidth;
    uint16_t refHeight;
    int32_t spare;
};

// Per-eye callback record: the caller's function is its first word.
struct EyeCallback {
    int32_t (*fn)(EyeCallback* self, int32_t centreX, int32_t centreY, int32_t radius);
};

// Detection progress: (percent done, the caller's user word, a context pointer); 0 goes on.
typedef int32_t (*RedEyeProgressFn)(int32_t percent, int32_t user, void* context);

// Finds red pupils inside the faces (mode 0; other modes add proposal regions) and writes at
// most maxResults records. Returns the number written, or a negative code.
int32_t RDE_DetectEyes(const RedEyeImage* image, const RedEyeParams* params, RedEyeWorkMem* work,
                       RedEyeResult* results, int32_t maxResults, RedEyeProgressFn progress, int32_t user,
                       RedEyeFace* faces, int32_t faceCount, int32_t mode);
// Recolours the listed eyes in the picture, a band of the full picture from row bandTop.
// Returns 0 when done or a negative code.
int32_t RDE_CorrectEyes(const RedEyeImage* image, int32_t reserved, RedEyeWorkMem* work,
                        RedEyeResult* results, int32_t count, int32_t bandTop);
// The same with a callback that hears every eye recoloured.
int32_t RDE_CorrectEyesInBand(const RedEyeImage* image, int32_t reserved, RedEyeWorkMem* work,
                              RedEyeResult* results, uint32_t count, int32_t bandTop, EyeCallback* callback);
// 0 for an accepted picture, -2 for a missing record or an empty size, -3 otherwise.
int32_t RDE_CheckImage(const RedEyeImage* image);
// Detection and correction in one caller buffer that also holds the results and the faces;
// returns the number of eyes kept.
int32_t RDE_DetectAndCorrect(const RedEyeImage* image, int32_t reserved0, uint8_t* buffer, int32_t size,
                             int32_t reserved1, int32_t reserved2, EyeCallback* callback, int32_t mode,
                             const FaceRect* faces, int32_t faceCount);
// Keeps in each list the eyes that match one in the other; returns the number of pairs.
int32_t RDE_MatchEyeLists(RedEyeResult* a, int32_t na, int32_t widthA, int32_t heightA, RedEyeResult* b,
                          int32_t nb, int32_t widthB, int32_t heightB);
// The box of two radii around an eye, clipped at 0; -2 when it misses the picture.
int32_t RDE_EyeNeighbourBox(int32_t width, int32_t height, RedEyeResult eye, int32_t box[4]);
int32_t RDE_NotSupported(void);
const VersionRecord* RDE_GetVersion(void);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RedEyeImage) == 44, "RedEyeImage is eleven words");
static_assert(sizeof(RedEyeFace) == 24, "RedEyeFace is six words");
static_assert(sizeof(RedEyeWorkMem) == 16, "RedEyeWorkMem is four words");
static_assert(sizeof(EyeCallback) == 4, "EyeCallback starts with its function");
#endif
static_assert(sizeof(RedEyeResult) == 96, "RedEyeResult is 24 words");
static_assert(sizeof(RedEyeParams) == 32, "RedEyeParams is eight words");

}  // extern "C"
