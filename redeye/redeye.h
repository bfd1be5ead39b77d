// Red-eye removal: finds red pupils inside given faces and recolours them. Allocates
// nothing: every call works inside the caller's working buffer.
#pragma once

#include <cstdint>

#include "api/porcelane.h"

extern "C" {

// Red-eye status codes (negative); RDE_DetectEyes returns a count of eyes otherwise.
enum {
    RDE_ERR_INVALID_ARG = -2,
    RDE_ERR_FORMAT = -3,
    RDE_ERR_WORK_MEMORY = -4
};

// Picture format codes.
enum {
    RDE_FORMAT_YUYV = 13,  // packed 4:2:2, Y0 U Y1 V (not accepted)
    RDE_FORMAT_UYVY = 14,  // packed 4:2:2, U Y0 V Y1
    RDE_FORMAT_I422 = 52,  // three planes, chroma at half width (not accepted)
    RDE_FORMAT_NV12 = 58   // luma + interleaved U V at half height
};

// Working buffer sizes: detection needs RDE_DETECT_WORK_BYTES (RDE_DETECT_WORK_BYTES_MODE3 in search
// mode 3), correction more than RDE_CORRECT_WORK_MIN_BYTES.
enum {
    RDE_DETECT_WORK_BYTES = 389120,
    RDE_DETECT_WORK_BYTES_MODE3 = 563200,
    RDE_CORRECT_WORK_MIN_BYTES = 409599
};

// Picture record, eleven words with 4-byte pointers: width, height, format code, then for
// the packed codes 13 and 14 the pitch and the pixel pointer, for the others four pitches
// and four plane pointers.
struct RedEyeImage {
    int32_t width;
    int32_t height;
    int32_t format;
    union {
        struct {
            int32_t pitch;
            uint8_t* pixels;
        } packed;
        struct {
            int32_t pitch[4];
            uint8_t* plane[4];
        } planar;
    } u;
};

// Face to search: rectangle (right and bottom exclusive bounds), orientation code 1 to 4
// and a spare word that is not read. Faces with left == right or top == bottom are skipped.
struct RedEyeFace {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t orientation;
    int32_t spare;
};

// Working memory: count above 0, the buffer and its size in bytes.
struct RedEyeWorkMem {
    int32_t count;
    uint8_t* buffer;
    int32_t size;
};

// One found eye, written by RDE_DetectEyes and read by RDE_CorrectEyes.
struct RedEyeResult {
    int32_t words[24];
};

// At most this many face entries are read.
enum { RDE_MAX_FACES = 35 };

// Finds red pupils inside the faces (mode 0) and writes at most capacity results.
// Returns the number of eyes found, or a negative code.
int32_t RDE_DetectEyes(const RedEyeImage* image, const void* params, RedEyeWorkMem* work,
                       RedEyeResult* results, int32_t capacity,
                       int32_t (*progress)(int32_t, int32_t, int32_t), int32_t user,
                       const RedEyeFace* faces, int32_t faceCount, int32_t mode);
// Recolours the pupils of the listed eyes in the picture (band from row bandTop); 0 when done.
int32_t RDE_CorrectEyes(RedEyeImage* image, RedEyeWorkMem* work, const RedEyeResult* results,
                        int32_t eyeCount, int32_t bandTop);
const VersionRecord* RDE_GetVersion(void);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(RedEyeImage) == 44, "RedEyeImage is eleven words");
static_assert(sizeof(RedEyeFace) == 24, "RedEyeFace is six words");
static_assert(sizeof(RedEyeWorkMem) == 12, "RedEyeWorkMem is three words");
#endif
static_assert(sizeof(RedEyeResult) == 96, "RedEyeResult is 96 bytes");

}  // extern "C"
