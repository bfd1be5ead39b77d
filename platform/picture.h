/* Picture records shared by every subsystem and by the public interface, and the one list
 * of pixel formats. Records are sequences of 32-bit words and pointers without padding;
 * the sizes in the comments hold for 4-byte pointers (the ARMv7 target). */
#ifndef VPL_PLATFORM_PICTURE_H
#define VPL_PLATFORM_PICTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Image descriptor (44 bytes): format code, size in pixels, up to four planes with their
 * line pitches in bytes. Owned by the caller. */
typedef struct ImageBuffer {
    uint32_t format;
    int32_t width;
    int32_t height;
    uint8_t* plane[4];
    int32_t pitch[4];
} ImageBuffer;

/* Face rectangle in image pixels. */
typedef struct FaceRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} FaceRect;

/* Version record (28 bytes with 4-byte pointers). */
typedef struct VersionRecord {
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    const char* versionText;
    const char* dateText;
    const char* legalText;
} VersionRecord;

/* Progress callback: (percent, reserved 0, user word). */
typedef int32_t (*ProgressCallback)(int32_t percent, int32_t reserved, int32_t user);

/* Pixel format codes. Packed 4:2:2 names give the byte order of a pixel pair. */
enum PixelFormat {
    VPL_PIX_RGB565 = 0x101,       /* 16-bit words, red in the high five bits */
    VPL_PIX_BGR565 = 0x105,       /* 16-bit words, red in the low five bits */
    VPL_PIX_BGR24 = 0x201,        /* bytes B, G, R */
    VPL_PIX_RGB24 = 0x204,        /* bytes R, G, B */
    VPL_PIX_BGRX32 = 0x302,       /* bytes B, G, R and a fourth byte */
    VPL_PIX_YUYV_A = 0x401,       /* packed 4:2:2, Y0 A Y1 B (landmark face search only) */
    VPL_PIX_YUYV_B = 0x402,       /* packed 4:2:2, Y1 B Y0 A (landmark face search only) */
    VPL_PIX_YUYV = 0x501,         /* packed 4:2:2, Y0 U Y1 V */
    VPL_PIX_YVYU = 0x502,         /* packed 4:2:2, luma first (landmark locator only) */
    VPL_PIX_UYVY = 0x503,         /* packed 4:2:2, U Y0 V Y1 */
    VPL_PIX_VYUY = 0x504,         /* packed 4:2:2, chroma first (landmark locator only) */
    VPL_PIX_Y1UY0V = 0x506,       /* packed 4:2:2, Y1 U Y0 V */
    VPL_PIX_I420 = 0x601,         /* three planes, chroma at half width and half height */
    VPL_PIX_I422_CONTIG = 0x602,  /* three planes back to back, chroma at half width (landmarks) */
    VPL_PIX_I422 = 0x603,         /* three planes, chroma at half width, full height */
    VPL_PIX_YV12 = 0x605,         /* 0x601 with the chroma planes swapped (tracker only) */
    VPL_PIX_GREY = 0x701,         /* one 8-bit grey plane */
    VPL_PIX_NV12 = 0x801,         /* luma + interleaved U V at half height */
    VPL_PIX_NV21 = 0x802,         /* luma + interleaved V U at half height */
    VPL_PIX_NV16 = 0x803,         /* luma + interleaved U V at full height */
    VPL_PIX_UYVY_INVERTED = 0x901,/* 0x503 with every sample stored as 255 minus its value */
    VPL_PIX_UYVY_GREY = 0xA01,    /* 0x503 order, tracked with the grey models */
    VPL_PIX_Y_TILED16 = 0xC01     /* 16 x 16 luma tiles of 512 bytes (landmark locator only) */
};

#if UINTPTR_MAX == 0xFFFFFFFFu && !defined(__cplusplus)
_Static_assert(sizeof(ImageBuffer) == 44, "ImageBuffer is 44 bytes");
_Static_assert(sizeof(VersionRecord) == 28, "VersionRecord is 28 bytes");
#endif
#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(ImageBuffer) == 44, "ImageBuffer is 44 bytes");
static_assert(sizeof(VersionRecord) == 28, "VersionRecord is 28 bytes");
#endif
#ifdef __cplusplus
}
#endif

#endif
