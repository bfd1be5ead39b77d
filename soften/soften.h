/* Skin-softening library (libveltrix_skin_soften.so): C interface. */
#ifndef VPL_SOFTEN_SOFTEN_H
#define VPL_SOFTEN_SOFTEN_H

#include <stdint.h>

#include "platform/picture.h"
#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VGM_EXPORT __attribute__((visibility("default")))
#else
#define VGM_EXPORT
#endif

/* Status codes: 0 on success, negative on refusal. A refused call writes no pixel. */
enum {
    VGM_OK = 0,
    VGM_ERR_INVALID_ARG = -1, /* null handle or record, bad size, pitch, plane, mode or model */
    VGM_ERR_FORMAT = -2,      /* soften format code not supported */
    VGM_ERR_NO_MEMORY = -3,   /* the memory service refused a block */
    VGM_ERR_NO_FACES = -4,    /* the last face list could not be stored */
    VGM_ERR_NOTHING = -5      /* nothing to soften: level 0, no face, or a face too small */
};

/* Soften format codes. Planes are those of the picture formats named, sized by the shared
 * picture table: a packed row holds 2 x width bytes, subsampled chroma rows and columns
 * round down (the lone last column or row of an odd size has no chroma sample of its own,
 * and a packed picture's lone last column, half a pair, is left as it is). Any other code
 * is refused. */
enum {
    VGM_FORMAT_YUYV_506 = 1, /* packed 4:2:2, each pair Y1 U Y0 V (layout of 0x506) */
    VGM_FORMAT_YUYV = 2,     /* packed 4:2:2, Y0 U Y1 V (0x501) */
    VGM_FORMAT_NV12 = 3,     /* luma + interleaved U V at half height (0x801) */
    VGM_FORMAT_NV21 = 4,     /* luma + interleaved V U at half height (0x802) */
    VGM_FORMAT_I420 = 5,     /* three planes, chroma at half width and height (0x601) */
    VGM_FORMAT_I422 = 6,     /* three planes, chroma at half width, full height (0x603) */
    VGM_FORMAT_UYVY = 8,     /* packed 4:2:2, U Y0 V Y1 (0x503) */
    VGM_FORMAT_NV16 = 9      /* luma + interleaved U V at full height (0x803) */
};

/* Soften models: full quality for still pictures (luma smoothed at full resolution,
 * chroma blotches on the skin evened), and a faster variant for preview frames (smoothing
 * computed on a 2 x 2 or, for faces of 320 pixels and more, 4 x 4 grid and applied at full
 * resolution; chroma left as it is). */
enum { VGM_MODEL_STILL = 0x102, VGM_MODEL_PREVIEW = 0x10000 };

/* Start modes of VGM_Init; a handle starts with the model of its mode. */
enum { VGM_MODE_STILL = 0, VGM_MODE_PREVIEW = 0x10000 };

/* Soften level range; a new handle starts at VGM_LEVEL_DEFAULT. */
enum { VGM_LEVEL_MIN = 0, VGM_LEVEL_MAX = 100, VGM_LEVEL_DEFAULT = 50 };

/* Picture record, eleven words with 4-byte pointers: width, height, format code, then for
 * the packed codes 1, 2 and 8 the pitch and the pixel pointer, for the others four
 * pitches and four plane pointers. */
typedef struct SoftenImage {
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
} SoftenImage;

/* Faces to soften: rectangles (right and bottom exclusive bounds) and their angles in
 * degrees (0, 90, 180, 270: the direction the top of the face points, counted as the
 * retouch pipeline maps orientation codes 1, 2, 4, 3). */
typedef struct SoftenFaces {
    const FaceRect* faces;
    const int32_t* angles;
    int32_t reserved;
    int32_t count;
} SoftenFaces;

typedef struct SoftenEngine* SoftenHandle;

/* Creates a handle for mode 0 (still) or 0x10000 (preview); *out is written only on success. */
VGM_EXPORT int32_t VGM_Init(MemHandle mem, int32_t mode, SoftenHandle* out);
/* Releases the handle and everything it holds. */
VGM_EXPORT int32_t VGM_UnInit(SoftenHandle handle);
/* Stores a copy of the faces to soften (the caller's arrays are not kept). The picture
 * gives the frame the faces belong to; only its width and height are read. */
VGM_EXPORT int32_t VGM_ResetFacesInImage(SoftenHandle handle, const SoftenImage* image,
                                         const SoftenFaces* faces);
/* Stores the level, clamped to 0..100: 0 (and any negative level) softens nothing, 50 is
 * a natural softening, 100 a strong one. */
VGM_EXPORT int32_t VGM_SetSoftenLevel(SoftenHandle handle, int32_t level);
/* Stores the model, VGM_MODEL_STILL or VGM_MODEL_PREVIEW. */
VGM_EXPORT int32_t VGM_SetSoftenModel(SoftenHandle handle, int32_t model);
/* Softens the skin of the stored faces at the stored level and model. The destination
 * must have the source's width, height and format; it may be the source itself, else its
 * planes must not overlap the source's, and the source rows are copied into it first.
 * Faces are clipped to the picture; nothing outside their rectangles is changed, and
 * chroma only where a sample's pixels all lie inside one. The reserved words are not read.
 * Returns 0 only when every stored face was softened at a level above 0; otherwise a
 * negative code with nothing written: a refused picture (VGM_ERR_INVALID_ARG also for a
 * side above 32768 pixels), VGM_ERR_NO_FACES after a failed VGM_ResetFacesInImage,
 * VGM_ERR_NOTHING when the level is 0, the face list is empty or some face has fewer than
 * 4 x 4 pixels inside the picture, VGM_ERR_NO_MEMORY when working memory is refused (the
 * next call asks again). */
VGM_EXPORT int32_t VGM_SkinSoften(SoftenHandle handle, const SoftenImage* source,
                                  SoftenImage* destination, int32_t reserved1, int32_t reserved2);
/* The library's constant version record. */
VGM_EXPORT const VersionRecord* VGM_GetGlowmereVersion(void);

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(SoftenImage) == 44, "SoftenImage is eleven words");
static_assert(sizeof(SoftenFaces) == 16, "SoftenFaces is four words");
#else
_Static_assert(sizeof(SoftenImage) == 44, "SoftenImage is eleven words");
_Static_assert(sizeof(SoftenFaces) == 16, "SoftenFaces is four words");
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
