// Face-search entries: the picture shrunk to a detection image with a longer side of 160 and
// a half-size skin mask, the face Haar cascade on it, then a first pass over the found face.
#include "landmarks/face_search.h"

#include <cstring>

#include "landmarks/eye_pair.h"
#include "models/landmark_models.h"

namespace {

bool lumaFirstPair(uint32_t format) { return format == VPL_PIX_YUYV_A; }

// Grey value and skin test of one source pixel, per format.
struct Sampler {
    const uint8_t* base;
    int32_t pitch;
    uint32_t format;
    int32_t width;

    void rgb(int32_t x, int32_t y, int32_t* r, int32_t* g, int32_t* b) const {
        const uint8_t* row = base + static_cast<int64_t>(y) * pitch;
        switch (format) {
            case 0x201: *b = row[3 * x]; *g = row[3 * x + 1]; *r = row[3 * x + 2]; break;
            case 0x204: *r = row[3 * x]; *g = row[3 * x + 1]; *b = row[3 * x + 2]; break;
            default: {
                // The two bytes are joined low byte first, so the result does not depend on the
                // byte order of the machine.
                const uint32_t p = static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
                const int32_t hi = static_cast<int32_t>((p >> 11) & 31) * 8, mid = static_cast<int32_t>((p >> 5) & 63) * 4,
                              lo = static_cast<int32_t>(p & 31) * 8;
                *g = mid;
                if (format == 0x101) {
                    *r = hi;
                    *b = lo;
                } else {
                    *r = lo;
                    *b = hi;
                }
                break;
            }
        }
    }
    uint8_t grey(int32_t x, int32_t y) const {
        if (format == VPL_PIX_YUYV_A || format == VPL_PIX_YUYV_B) {
            const uint8_t* row = base + static_cast<int64_t>(y) * pitch;
            if (format == VPL_PIX_YUYV_A) return row[2 * x];
            // 0x402 swaps the two lumas of a pair; a lone last pixel of an odd width has its own.
            if ((x & 1) == 0) return row[x + 1 < width ? 2 * (x + 1) : 2 * x];
            // An odd pixel takes the luma stored for its left neighbour: x = 3 reads byte 4, while
            // x = 2 reads byte 6.
            return row[2 * (x - 1)];
        }
        int32_t r, g, b;
        rgb(x, y, &r, &g, &b);
        // The weights add up to 1024, so the rounded result fits a byte.
        return static_cast<uint8_t>((218 * r + 732 * g + 74 * b + 512) >> 10);
    }
    // A and B of pair p of row y: bytes 1 and 3 (0x401) or 3 and 1 (0x402) of its group.
    bool skinYuv(int32_t pair, int32_t y) const {
        // A group of 4 bytes holds two pixels, so the caller must pass a pair index and not a
        // pixel column.
        const uint8_t* g = base + static_cast<int64_t>(y) * pitch + static_cast<int64_t>(pair) * 4;
        const int32_t A = lumaFirstPair(format) ? g[1] : g[3];
        const int32_t B = lumaFirstPair(format) ? g[3] : g[1];
        // Works on the two colour bytes alone, whatever the luma. At A = B = 128 the first
        // comparison is an exact tie (226944 on both sides), but the second sum is 252928, below
        // 252980, so such a pair is not skin.
        return !(1403 * B + 47360 < 1773 * A || 573 * A + 1403 * B < 252980);
    }
    bool skinRgb(int32_t x, int32_t y) const {
        int32_t r, g, b;
        rgb(x, y, &r, &g, &b);
        // Red may fall short of green by at most 10 and must not be below blue: (100, 110, 90)
        // passes, (100, 111, 90) does not.
        return !(r < b || r < g - 10);
    }
};

}  // namespace

extern "C" {

float LOC_DetectionScale(int32_t width, int32_t height) {
    // Small pictures are never enlarged. 640 x 480 gives 4, and a longer side of exactly 160 gives
    // 1 through the division.
    if (width < 160 && height < 160) return 1.0f;
    return static_cast<float>(width > height ? width : height) / 160.0f;
}

// The sizes of mask and grey must be set by the caller. Mask cell (mx, my) describes the source
// near grey pixel (2 * mx, 2 * my), so both have to be filled with the same scale.
void LOC_PrepareDetectionImage(const ImageHeader* source, uint32_t format, float scale, ImageHeader* mask,
                               ImageHeader* grey) {
    const Sampler sm{source->data, source->pitch, format, source->width};
    // The Q10 scale is held in 64 bits so that the products with pixel positions below cannot
    // overflow.
    const int64_t s = static_cast<int32_t>(scale * 1024.0f);
    auto clampTo = [](int64_t v, int32_t hi) { return static_cast<int32_t>(v > hi ? hi : (v < 0 ? 0 : v)); };
    const int32_t lastX = source->width - 1, lastY = source->height - 1;
    for (int32_t y = 0; y < grey->height; ++y) {
        // The clamp is needed because the detection size is rounded, so the last rows and columns
        // can map past the source edge.
        const int32_t sy = clampTo((y * s + 512) >> 10, lastY);
        for (int32_t x = 0; x < grey->width; ++x) {
            grey->data[static_cast<int64_t>(y) * grey->pitch + x] = sm.grey(clampTo((x * s + 512) >> 10, lastX), sy);
        }
    }
    const bool yuv = format == VPL_PIX_YUYV_A || format == VPL_PIX_YUYV_B;
    // An odd width leaves a last pixel without a full group, so positions there fall back to the
    // last complete pair. A source one pixel wide gives -1, and the whole mask is then set to
    // skin.
    const int32_t lastPair = (source->width >> 1) - 1;
    for (int32_t my = 0; my < mask->height; ++my) {
        uint8_t* row = mask->data + static_cast<int64_t>(my) * mask->pitch;
        const int32_t sy = clampTo((2 * my * s + 512) >> 10, lastY);
        for (int32_t mx = 0; mx < mask->width; ++mx) {
            bool skin;
            if (yuv) {
                // The shift by 11 divides by 1024 and by the two pixels of a pair. In the second
                // layout neighbouring mask columns share a pair: at s = 1024 columns 2 and 3 both
                // read pair 2, whereas the first layout reads pairs 2 and 3.
                const int64_t pair = format == VPL_PIX_YUYV_A ? (2 * mx * s + 512) >> 11 : (4 * (mx >> 1) * s + 512) >> 11;
                skin = lastPair < 0 || sm.skinYuv(clampTo(pair, lastPair), sy);
            } else {
                skin = sm.skinRgb(clampTo((2 * mx * s + 512) >> 10, lastX), sy);
            }
            row[mx] = skin ? 1 : 0;
        }
    }
}

// Returns 0 with the box in detection-image pixels, 1 when nothing was found, or LOC_NO_MEMORY
// when no cascade could be loaded. The box is left untouched unless the result is 0.
int32_t LOC_FindFaceByHaar(MemHandle mem, const ModelSet* models, const ImageHeader* grey, const ImageHeader* mask,
                           FaceRect* face, ProgressCallback progress, int32_t user, int32_t endPercent) {
    HaarCascade* cascade = LOC_LoadHaarCascade(mem, models->face);
    if (cascade == nullptr) return LOC_NO_MEMORY;
    FaceRect found[2] = {};
    const int32_t n =
        LOC_DetectWithHaarCascade(mem, grey, mask, cascade, found, LOC_HAAR_FACE, nullptr, progress, user, endPercent);
    LOC_ReleaseHaarCascade(&cascade, mem);
    // Only a zero count means no face; any other value takes the first box.
    if (n == 0) return 1;
    *face = found[0];
    return 0;
}

// Fixes the eye model to the built-in table; the other models come from the caller's set.
int32_t LOC_LocateWithFaceSearch(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                                 int32_t height, int32_t bits, int32_t pitch, uint32_t format, FaceRect* face,
                                 LandmarkSet* set, ProgressCallback progress, int32_t user, int32_t endPercent) {
    return loc::locateWithFaceSearch(mem, models, &LandmarkEyeModel, pixels, width, height, bits, pitch, format, face,
                                     set, progress, user, endPercent);
}

}  // extern "C"

namespace loc {

// Runs detection on the shrunk picture, scales the box up, crops it, and finds eyes and features
// in crop coordinates before mapping the points back. The set should be zeroed by the caller,
// because the fallback without a face writes just four of its points.
int32_t locateWithFaceSearch(MemHandle mem, const ModelSet* models, const ModelTable* eyeModel, const uint8_t* pixels,
                             int32_t width, int32_t height, int32_t bits, int32_t pitch, uint32_t format,
                             FaceRect* face, LandmarkSet* set, ProgressCallback progress, int32_t user,
                             int32_t endPercent) {
    const float k = LOC_DetectionScale(width, height);
    const int32_t sw = static_cast<int32_t>(static_cast<float>(width) / k + 0.5f);
    const int32_t sh = static_cast<int32_t>(static_cast<float>(height) / k + 0.5f);
    // The mask has half the size of the grey image and needs at least one cell each way. A 1000 x
    // 8 picture shrinks to a height of 1 and is refused.
    if (sw < 2 || sh < 2) return LOC_BAD_ARGUMENT;
    // Covers the pixels of mask and grey with rows padded to 4 bytes, plus a fixed allowance for
    // headers. For 640 x 480 that is 60 * 80 + 120 * 160 + 116 = 24116 bytes. The full-size
    // picture needs no pixel room, since its header points at the caller's pixels.
    const int32_t bytes = (sh / 2) * VIS_AlignUp(sw / 2, 4) + sh * VIS_AlignUp(sw, 4) + 84 + 32;
    ScratchArena* arena = VIS_ArenaCreate(bytes, mem);
    ImageHeader* header = arena ? VIS_CreateImageHeader(VIS_SetPair(width, height), VIS_DEPTH_8U, bits / 8,
                                                        const_cast<uint8_t*>(pixels), arena)
                                : nullptr;
    ImageHeader* grey = arena ? VIS_CreateImage(VIS_SetPair(sw, sh), VIS_DEPTH_8U, 1, arena) : nullptr;
    ImageHeader* mask = arena ? VIS_CreateImage(VIS_SetPair(sw / 2, sh / 2), VIS_DEPTH_8U, 1, arena) : nullptr;
    // A failed arena leaves all three pointers null, so this one test covers it too.
    if (header == nullptr || grey == nullptr || mask == nullptr) {
        VIS_ArenaDestroy(&arena);
        return LOC_NO_MEMORY;
    }
    // The caller's row length replaces the one set at creation; this has to happen before any
    // pixel is read through the header.
    header->pitch = pitch;
    LOC_PrepareDetectionImage(header, format, k, mask, grey);

    int32_t status = LOC_OK;
    FaceRect found = {0, 0, 0, 0};
    const int32_t search = LOC_FindFaceByHaar(mem, models, grey, mask, &found, progress, user, endPercent);
    // Every nonzero search result ends here and, unless cancelled, returns LOC_OK, so callers
    // cannot tell these default points from located ones by the status.
    if (search != 0) {
        // No face (or no face model): default key points, and the whole picture as the face.
        if (progress != nullptr && progress(endPercent, 0, user) != 0) {
            VIS_ArenaDestroy(&arena);
            return LOC_CANCELLED;
        }
        // For 640 x 480 the four points are (160, 120), (480, 120), (240, 300) and (400, 300):
        // eyes at a quarter of the height, mouth corners at five eighths.
        set->p[0] = {width >> 2, height >> 2};
        set->p[7] = {width - (width >> 2), height >> 2};
        set->p[8] = {(width >> 2) + (width >> 3), (height >> 1) + (height >> 3)};
        set->p[10] = {(width >> 1) + (width >> 3), (height >> 1) + (height >> 3)};
        *face = {0, 0, width - 1, height - 1};
        VIS_ArenaDestroy(&arena);
        return LOC_OK;
    }
    auto up = [k](int32_t v) { return static_cast<int32_t>(static_cast<float>(v) * k); };
    FaceRect f = {up(found.left), up(found.top), up(found.right), up(found.bottom)};
    // The scaled box can pass the picture edge, and the crop step limits just the chin side, so
    // the clamp must come before it.
    f.left = f.left < 0 ? 0 : (f.left > width - 1 ? width - 1 : f.left);
    f.right = f.right < 0 ? 0 : (f.right > width - 1 ? width - 1 : f.right);
    f.top = f.top < 0 ? 0 : (f.top > height - 1 ? height - 1 : f.top);
    f.bottom = f.bottom < 0 ? 0 : (f.bottom > height - 1 ? height - 1 : f.bottom);
    *face = f;
    int32_t excess = 0;
    float c = 1.0f;
    // Orientation 0 is treated as upright. The excess and c come back in step with the crop: one
    // feeds the feature search, the other the mapping back to the picture.
    ImageHeader* crop = LOC_CropFaceToGray(mem, header, &f, 0, format, &excess, &c);
    if (crop == nullptr) {
        VIS_ArenaDestroy(&arena);
        return LOC_NO_MEMORY;
    }
    // The status is recorded instead of returned, because the crop lives outside the arena and
    // still has to be released below.
    if (progress != nullptr && progress(endPercent / 2, 0, user) != 0) status = LOC_CANCELLED;
    // The feature search reads points 0 and 7 as eye centres: take them from the eye-pair
    // locator as the first pass does.
    if (status == LOC_OK) status = locateEyeCentres(mem, crop, eyeModel, set);
    if (status == LOC_OK) {
        // The points are derived and mapped back even if this call fails, so the set is in picture
        // coordinates on leaving this block.
        status = LOC_LocateFeatures(mem, models, crop, header, set, excess, progress, user, endPercent);
        LOC_DerivePoints(mem, set, crop);
        // Crop to picture in Q10: with c = 2, a left edge of 50 and p.x = 100 the result is 50 +
        // 200 = 250. Every point of the set is moved, so one still at (0, 0) lands on the corner
        // of the face box.
        const int64_t s = static_cast<int32_t>(c * 1024.0f);
        for (LandmarkPoint& p : set->p) {
            const int64_t x = f.left + ((s * p.x + 512) >> 10), y = f.top + ((s * p.y + 512) >> 10);
            p.x = static_cast<int32_t>(x < 0 ? 0 : (x > width - 1 ? width - 1 : x));
            p.y = static_cast<int32_t>(y < 0 ? 0 : (y > height - 1 ? height - 1 : y));
        }
        if (progress != nullptr && progress(endPercent, 0, user) != 0) status = LOC_CANCELLED;
    }
    // The crop came from the heap, so destroying the arena would not free it.
    VIS_ReleaseImage(&crop, mem);
    VIS_ArenaDestroy(&arena);
    return status;
}

// Checks the request, runs the face search and, for the contour modes, refines the points on a
// copied region around the face. If the search fails, request->out is not written, though
// request->face may already hold the new box.
int32_t locateLandmarksWithSearch(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                                  ProgressCallback progress, int32_t user, const LocatorModels& models,
                                  const ModelTable* faceModel) {
    if (image == nullptr || request == nullptr) return LOC_BAD_ARGUMENT;
    int32_t bits;
    switch (image->format) {
        case 0x201:
        case 0x204: bits = 24; break;
        // 0x602 and 0x801 have 8-bit luma planes: at 16 bits a pixel their rows would be read
        // past the plane, so the search entry refuses them.
        case 0x101:
        case 0x105:
        case 0x401:
        case 0x402: bits = 16; break;
        default: return LOC_BAD_ARGUMENT;
    }
    if (image->width < 1 || image->height < 1 || image->pixels == nullptr) return LOC_BAD_ARGUMENT;
    if (request->mode < 1 || request->mode > 8 || request->out == nullptr) return LOC_BAD_ARGUMENT;
    // Rows may be padded but not shorter than their pixels, as the samplers step through whole
    // rows.
    if (image->pitch < ((bits / 8) * image->width)) return LOC_BAD_ARGUMENT;
    const int32_t mode = request->mode;
    const bool contour = mode == 3 || mode == 4 || mode == 7 || mode == 8;
    // Contour modes end the search at 85 percent, the value also passed to the contour step, so
    // that progress goes on from there.
    const int32_t end = contour ? 85 : 100;
    // The eye table is not part of this set's use here; it travels as a separate argument.
    const ModelSet set4 = {faceModel, nullptr, models.nose, models.mouth};
    LandmarkSet set;
    std::memset(&set, 0, sizeof set);
    int32_t status = locateWithFaceSearch(mem, &set4, models.eye, image->pixels, image->width, image->height, bits,
                                          image->pitch, image->format, &request->face, &set, progress, user, end);
    if (status != LOC_OK) return status;
    if (contour) {
        FaceRect r = request->face;
        // The region grows by 50 to each side and 100 downward but not upward. A face of x 100 to
        // 300 and y 80 to 300 in a 640 x 480 picture gives x 50 to 350 and y 80 to 400, that is
        // 301 x 321 pixels.
        r.left = r.left - 50 < 0 ? 0 : r.left - 50;
        r.right = r.right + 50 > image->width - 1 ? image->width - 1 : r.right + 50;
        r.bottom = r.bottom + 100 > image->height - 1 ? image->height - 1 : r.bottom + 100;
        const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
        const int32_t bpp = bits / 8;
        // Rows are padded to 4 bytes: 301 pixels of 3 bytes are 903 bytes, stored in 904.
        const int32_t rowBytes = (bpp * rw + 3) & ~3;
        // An empty region takes the same path as a failed allocation.
        auto* buffer = rw > 0 && rh > 0 ? static_cast<uint8_t*>(VIS_Alloc(static_cast<uint32_t>(rowBytes) * rh, mem))
                                        : nullptr;
        if (buffer == nullptr) {
            status = LOC_NO_MEMORY;
        } else {
            // Copied row by row because the picture's pitch and rowBytes generally differ.
            for (int32_t y = 0; y < rh; ++y) {
                std::memcpy(buffer + static_cast<int64_t>(y) * rowBytes,
                            image->pixels + static_cast<int64_t>(r.top + y) * image->pitch + static_cast<int64_t>(r.left) * bpp,
                            static_cast<size_t>(bpp) * rw);
            }
            // The contour step works in region coordinates, so points and face box are shifted by
            // the same origin before the call.
            for (LandmarkPoint& p : set.p) {
                p.x -= r.left;
                p.y -= r.top;
            }
            const FaceRect inRegion = {request->face.left - r.left, request->face.top - r.top,
                                       request->face.right - r.left, request->face.bottom - r.top};
            status = LOC_RefineContour(mem, buffer, rw, rh, bits, image->format, &inRegion, &set, progress, user, 85);
            // Shifted back whatever the status, since the points are delivered in either case.
            for (LandmarkPoint& p : set.p) {
                p.x = p.x + r.left < 0 ? 0 : (p.x + r.left > image->width - 1 ? image->width - 1 : p.x + r.left);
                p.y = p.y + r.top < 0 ? 0 : (p.y + r.top > image->height - 1 ? image->height - 1 : p.y + r.top);
            }
            VIS_Free(&buffer, mem);
        }
    }
    // Reached also when the region buffer or the contour step failed: the output then gets the
    // points as they stand, together with the error status.
    writeModePoints(mode, set, request->out);
    return status;
}

}  // namespace loc

extern "C" {

int32_t LOC_LocateLandmarksWithSearch(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                                      ProgressCallback progress, int32_t user) {
    return loc::locateLandmarksWithSearch(mem, image, request, progress, user, loc::compiledModels(),
                                          &LandmarkFaceModel);
}

// Takes pixels without a pitch, so rows must be padded to 4 bytes; 16 bits are read as format
// 0x101 and 24 bits as 0x201.
int32_t LOC_LocateKeyPoints(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                            int32_t height, int32_t bits, FaceRect* face, FaceKeyPoints* points) {
    if (pixels == nullptr || models == nullptr || face == nullptr || points == nullptr) return LOC_BAD_ARGUMENT;
    if (width < 1 || height < 1 || (bits != 16 && bits != 24)) return LOC_BAD_ARGUMENT;
    const uint32_t format = bits == 16 ? 0x101u : 0x201u;
    // For a width of 5 at 16 bits the 10 bytes round up to a pitch of 12.
    const int32_t pitch = ((bits / 8) * width + 3) & ~3;
    LandmarkSet set;
    // The four points are copied out whatever the status, so zeroing gives them a defined value
    // when the search stops early.
    std::memset(&set, 0, sizeof set);
    const int32_t status =
        LOC_LocateWithFaceSearch(mem, models, pixels, width, height, bits, pitch, format, face, &set, nullptr, 0, 0);
    points->leftEyeOuter = set.p[0];
    points->rightEyeOuter = set.p[7];
    points->mouthLeft = set.p[8];
    points->mouthRight = set.p[10];
    return status;
}

}  // extern "C"

namespace {

struct EyeRegion {
    int32_t x0, y0, x1, y1;  // inclusive
};

// Places a region of the given extent inside [0, size - 1]: a start before 0 moves the
// region to 0 keeping its size, the far side is clamped.
void fitAxis(int32_t* a, int32_t* b, int32_t size, bool wholeWhenEmpty) {
    // The shift comes first and the far clamp second, so a region pushed inward can still be cut:
    // -5 to 20 becomes 0 to 25, and then 0 to 19 if the size is 20.
    if (*a < 0) {
        *b -= *a;
        *a = 0;
    }
    if (*b > size - 1) *b = size - 1;
    // The region lay wholly past the far side. With size 100, 120 to 140 becomes 0 to 99 when the
    // whole axis is wanted, otherwise the single pixel 99.
    if (*b < *a) {
        if (wholeWhenEmpty) {
            *a = 0;
            *b = size - 1;
        } else {
            *a = *b < 0 ? 0 : *b;
            *b = *a;
        }
    }
}

ImageHeader* patchOf(MemHandle mem, const ImageHeader* crop, const EyeRegion& r, int32_t ph, bool mirror,
                     ScratchArena* arena) {
    const VisRect rect = VIS_MakeRect(r.x0, r.y0, r.x1, r.y1);
    // The cut is needed just for the resize, so it goes on the heap and is released here, while
    // the patch stays in the caller's arena.
    ScratchArena heap = VIS_HeapArena(mem);
    ImageHeader* cut = VIS_CopySubImage(crop, &rect, &heap);
    ImageHeader* patch = cut != nullptr ? VIS_CreateImage(VIS_SetPair(50, ph), VIS_DEPTH_8U, 1, arena) : nullptr;
    if (patch != nullptr) {
        VIS_Resize(mem, cut, patch, 1);
        // Mirroring gives the left eye the same pose as the right one, so one cascade serves both.
        if (mirror) {
            for (int32_t y = 0; y < ph; ++y) {
                uint8_t* row = patch->data + static_cast<int64_t>(y) * patch->pitch;
                // 25 swaps reverse a row of 50; running further would undo them.
                for (int32_t x = 0; x < 25; ++x) {
                    const uint8_t t = row[x];
                    row[x] = row[49 - x];
                    row[49 - x] = t;
                }
            }
        }
    }
    VIS_ReleaseImage(&cut, mem);
    return patch;
}

}  // namespace

// Cuts two 50-wide patches around the likely eye positions and returns the crop pixels per patch
// pixel. The caller must test both patches for null, not the return value, and must destroy
// *patchArena, which owns them. After a return of 0.0 the regions have not been written.
extern "C" double LOC_PrepareEyePatches(MemHandle mem, const ImageHeader* crop, ScratchArena** patchArena,
                                        ImageHeader** leftPatch, ImageHeader** rightPatch, int32_t leftRegion[4],
                                        int32_t rightRegion[4], int32_t heightExcess) {
    *patchArena = nullptr;
    *leftPatch = *rightPatch = nullptr;
    // Removing the excess reported by the crop step leaves a height equal to the width, so the
    // fractions below refer to a square face without the chin extension.
    const int32_t w = crop->width, h = crop->height, hb = h - heightExcess;
    // Half sizes of the search band. For w = hb = 200 they are 45 and 30, and the band runs from
    // (18, 24) to (182, 94).
    const int32_t half = static_cast<int32_t>(0.45 * w / 2), hh = static_cast<int32_t>(0.3 * hb / 2);
    EyeRegion band = {static_cast<int32_t>(0.315 * w + 0.5) - half, static_cast<int32_t>(0.274 * hb - hh),
                      static_cast<int32_t>(0.685 * w + 0.5) + half, static_cast<int32_t>(0.274 * hb + hh + 10)};
    band.x0 = band.x0 < 0 ? 0 : band.x0;
    band.y0 = band.y0 < 0 ? 0 : band.y0;
    band.x1 = band.x1 > w - 1 ? w - 1 : band.x1;
    band.y1 = band.y1 > h - 1 ? h - 1 : band.y1;
    if (band.x1 <= band.x0 || band.y1 <= band.y0) return 0.0;
    // The band is brought to a width of 100. In the same example s = 165 / 100 = 1.65 and bh = 71
    // / 1.65 rounded, that is 43.
    const double s = (band.x1 - band.x0 + 1) / 100.0;
    const int32_t bh = static_cast<int32_t>((band.y1 - band.y0 + 1) / s + 0.5);
    if (bh < 1) return 0.0;
    const int32_t cutW = band.x1 - band.x0 + 1, cutH = band.y1 - band.y0 + 1;
    // Temporary space for the cut, the two 100-wide images and the work of the response step; it
    // is gone before the patches are allocated.
    ScratchArena* arena = VIS_ArenaCreate(28 + VIS_AlignUp(cutW, 4) * cutH + 2 * (28 + 100 * bh) + 100 * bh * 2 +
                                              4 * 101 * (bh + 1) + 1200,
                                          mem);
    if (arena == nullptr) return 0.0;
    const VisRect rect = VIS_MakeRect(band.x0, band.y0, band.x1, band.y1);
    ImageHeader* cut = VIS_CopySubImage(crop, &rect, arena);
    ImageHeader* small = VIS_CreateImage(VIS_SetPair(100, bh), VIS_DEPTH_8U, 1, arena);
    ImageHeader* response = VIS_CreateImage(VIS_SetPair(100, bh), VIS_DEPTH_8U, 1, arena);
    // Starting centres at a quarter and three quarters of the band. They also serve as the result
    // if one of the images could not be created.
    PointXY c1{25, bh / 2}, c2{75, bh / 2};
    if (cut != nullptr && small != nullptr && response != nullptr) {
        VIS_Resize(mem, cut, small, 0);
        LOC_DarkBandResponse(small, nullptr, response, arena, 1, 2, 3);
        LOC_ClusterTwoMeans(response, &c1, &c2);
    }
    VIS_ArenaDestroy(&arena);
    // Region 0 must be the left one, because its patch gets mirrored and its results are mapped
    // back that way.
    if (c2.x < c1.x) {
        const PointXY t = c1;
        c1 = c2;
        c2 = t;
    }
    // Back to crop pixels: with s = 1.65 and a band origin of (18, 24), centre (25, 21) becomes
    // (59, 58).
    const PointXY lc{static_cast<int32_t>(c1.x * s + band.x0), static_cast<int32_t>(c1.y * s + band.y0)};
    const PointXY rc{static_cast<int32_t>(c2.x * s + band.x0), static_cast<int32_t>(c2.y * s + band.y0)};
    // Four tenths of the eye distance, so the two regions do not meet before they are fitted to
    // the crop: centres at 59 and 141 give 32.
    const int32_t dist = (rc.x - lc.x) * 4 / 10;
    EyeRegion regions[2];
    const PointXY centres[2] = {lc, rc};
    for (int32_t k = 0; k < 2; ++k) {
        const PointXY c = centres[k];
        EyeRegion& r = regions[k];
        // Each region reaches 0.8 * dist above its centre and a full dist below. Centre (59, 58)
        // with dist 32 gives x 27 to 91 and y 32 to 90.
        r = {static_cast<int32_t>(c.x - dist + 0.5), static_cast<int32_t>(c.y - 0.8 * dist + 0.5),
             static_cast<int32_t>(c.x + dist + 0.5), static_cast<int32_t>(c.y + dist + 0.5)};
        fitAxis(&r.x0, &r.x1, w, k == 1);
        fitAxis(&r.y0, &r.y1, h, k == 1);
    }
    // The left region sets the scale and patch height for both sides. At 65 x 59 pixels the scale
    // is 1.3 and ph is 45.
    const double scale = (regions[0].x1 - regions[0].x0 + 1) / 50.0;
    const int32_t ph = static_cast<int32_t>((regions[0].y1 - regions[0].y0 + 1) / scale + 0.5);
    for (int32_t k = 0; k < 2; ++k) {
        int32_t* out = k == 0 ? leftRegion : rightRegion;
        out[0] = regions[k].x0;
        out[1] = regions[k].y0;
        out[2] = regions[k].x1;
        out[3] = regions[k].y1;
    }
    if (ph < 1) return scale;
    // 52 is the row length of a 50-pixel patch padded to 4 bytes.
    ScratchArena* patches = VIS_ArenaCreate(2 * (28 + 52 * ph + 8), mem);
    if (patches == nullptr) return scale;
    *leftPatch = patchOf(mem, crop, regions[0], ph, true, patches);
    *rightPatch = patchOf(mem, crop, regions[1], ph, false, patches);
    *patchArena = patches;
    return scale;
}

// Runs the eye cascade on both patches and turns the boxes into two eye centres in crop pixels,
// filling in what is missing or implausible. If the patches could not be made, both points keep
// the values the caller gave them.
extern "C" void LOC_FindEyesByCascade(MemHandle mem, HaarCascade* eyeCascade, int32_t heightExcess,
                                      const ImageHeader* crop, LandmarkPoint* leftEye, LandmarkPoint* rightEye) {
    ScratchArena* arena = nullptr;
    ImageHeader *lp = nullptr, *rp = nullptr;
    int32_t lr[4] = {0, 0, 0, 0}, rr[4] = {0, 0, 0, 0};
    const double scale = LOC_PrepareEyePatches(mem, crop, &arena, &lp, &rp, lr, rr, heightExcess);
    if (lp == nullptr || rp == nullptr) {
        VIS_ArenaDestroy(&arena);
        return;
    }
    FaceRect lh[2] = {}, rh[2] = {};
    int32_t nl = LOC_DetectWithHaarCascade(mem, lp, nullptr, eyeCascade, lh, LOC_HAAR_EYE, nullptr, nullptr, 0, 0);
    int32_t nr = LOC_DetectWithHaarCascade(mem, rp, nullptr, eyeCascade, rh, LOC_HAAR_EYE, nullptr, nullptr, 0, 0);
    // The sign of the count is dropped; its size tells how many boxes may be read.
    nl = nl < 0 ? -nl : nl;
    nr = nr < 0 ? -nr : nr;
    auto leftAt = [&](const FaceRect& f) {
        // 49 minus the box centre undoes the mirroring. With region x 27 and scale 1.3, a box from
        // 20 to 29 has centre 24.5 and lands at 27 + 24.5 * 1.3 = 58.85, cut to 58.
        return LandmarkPoint{static_cast<int32_t>(lr[0] + (49 - (f.left + f.right) / 2.0) * scale),
                             static_cast<int32_t>(lr[1] + (f.top + f.bottom + 1) * scale / 2)};
    };
    auto rightAt = [&](const FaceRect& f) {
        return LandmarkPoint{static_cast<int32_t>(rr[0] + ((f.left + f.right) / 2.0) * scale),
                             static_cast<int32_t>(rr[1] + (f.top + f.bottom + 1) * scale / 2)};
    };
    const int32_t w = crop->width;
    if (nl > 0 && nr > 0) {
        LandmarkPoint e1 = leftAt(lh[0]), e2 = rightAt(rh[0]);
        // The eyes must be more than a fifth of the crop width apart to be accepted as a pair.
        const int32_t t = static_cast<int32_t>(0.2 * w + 0.5);
        const int32_t dx = e2.x - e1.x, dy = e2.y - e1.y;
        // Tilt limit, a fifth of the horizontal distance: for dx = 80 a height difference of 16 is
        // enough to try the second box.
        const int32_t m = static_cast<int32_t>(0.2 * dx + 0.5);
        if (dx > t) {
            // Here the left eye sits clearly higher than the right. Its second box is taken if
            // that lies lower and still keeps the distance t; the next line does the same for the
            // right eye.
            if (m <= dy && nl > 1 && lh[0].top < lh[1].top && leftAt(lh[1]).x < e2.x - t) e1 = leftAt(lh[1]);
            if (m <= -dy && nr > 1 && rh[0].top < rh[1].top && rightAt(rh[1]).x > e1.x + t) e2 = rightAt(rh[1]);
        } else if (e1.x < w / 2 && e2.x < w / 2) {
            // Both hits are in the left half, so the left one is kept and reflected: for w = 200
            // an eye at 70 puts the other at 130.
            e2 = {w - e1.x, e1.y};
        } else if (e1.x > w / 2 && e2.x > w / 2) {
            e1 = {w - e2.x, e2.y};
        } else {
            // The hits are crossed or too close together. Both get fixed columns, 60 and 140 for w
            // = 200, and each takes the other's height, so y1 has to be saved before e1 is
            // overwritten.
            const int32_t y1 = e1.y;
            e1 = {3 * w / 10, e2.y};
            e2 = {7 * w / 10, y1};
        }
        *leftEye = e1;
        *rightEye = e2;
    } else {
        *leftEye = nl > 0 ? leftAt(lh[0]) : LandmarkPoint{(lr[0] + lr[2]) / 2, (lr[1] + lr[3]) / 2};
        *rightEye = nr > 0 ? rightAt(rh[0]) : LandmarkPoint{(rr[0] + rr[2]) / 2, (rr[1] + rr[3]) / 2};
        // With one eye found, the other keeps the middle column of its region but takes the height
        // of the found eye. With none found, both stay at their region centres.
        if (nl > 0 && nr == 0) rightEye->y = leftEye->y;
        if (nr > 0 && nl == 0) leftEye->y = rightEye->y;
    }
    // Guarantees that the left point is never to the right of the right one, whichever branch set
    // them.
    if (rightEye->x < leftEye->x) {
        const LandmarkPoint t = *leftEye;
        *leftEye = *rightEye;
        *rightEye = t;
    }
    // Frees both patches as well, since they live in this arena.
    VIS_ArenaDestroy(&arena);
}
