// First pass: upright gray crop, eye pair, nose, mouth, mouth corners, eye corners and the
// derived points, mapped back to the picture in Q10.
#include "landmarks/first_pass.h"

#include "landmarks/eye_pair.h"
#include "models/landmark_models.h"

namespace loc {

// Runs the first pass over one face: the rectangle is cropped to upright gray, the eye centres are
// found on the crop, LOC_LocateFeatures and LOC_DerivePoints add the other points, and all of them
// are mapped back to the picture. The eyes must come first because the later steps measure from
// points 0 and 7. Until the mapping loop the set holds crop pixels, afterwards picture pixels.
int32_t locateEyeCentres(MemHandle mem, const ImageHeader* crop, const ModelTable* eyeModel, LandmarkSet* set) {
    EyePairHandle* eyes = nullptr;
    int32_t status = LOC_CreateEyePairLocatorWith(mem, &eyes, eyeModel);
    if (status != LOC_OK) return status;
    ImageBuffer buffer = {};
    buffer.format = VPL_PIX_GREY;
    buffer.width = crop->width;
    buffer.height = crop->height;
    buffer.plane[0] = crop->data;
    buffer.pitch[0] = crop->pitch;
    // The search box spans the full width but is no taller than the crop is wide. A crop of 100 by
    // 120 is searched in rows 0 to 99.
    const int32_t side = crop->width - 1 < crop->height - 1 ? crop->width - 1 : crop->height - 1;
    const FaceRect box = {0, 0, crop->width - 1, side};
    const int32_t upright = 1;
    const FaceSet faces = {&box, &upright, 1};
    EyePairResult result = {};
    status = LOC_LocateEyes(eyes, &buffer, &faces, &result);
    // The result's arrays belong to the locator: keep the pair before destroying it.
    EyePair pair = {};
    if (status == LOC_OK) pair = result.pairs[0];
    const int32_t destroyed = LOC_DestroyEyePairLocator(eyes);
    if (status == LOC_OK) status = destroyed;
    if (status != LOC_OK) return status;
    LandmarkPoint c[2];
    for (int32_t k = 0; k < 2; ++k) {
        // The box holds left, top, width and height, so {20, 30, 11, 8} has its centre at (25,
        // 34).
        c[k] = {pair.box[k][0] + (pair.box[k][2] >> 1), pair.box[k][1] + (pair.box[k][3] >> 1)};
    }
    // Point 0 must be the eye further left in the crop, whichever order the locator returned.
    const bool swap = c[1].x < c[0].x;
    set->p[0] = swap ? c[1] : c[0];
    set->p[7] = swap ? c[0] : c[1];
    return LOC_OK;
}

int32_t locateFirstPass(MemHandle mem, const ModelSet* models, const ModelTable* eyeModel, const uint8_t* pixels,
                        int32_t width, int32_t height, int32_t bits, int32_t pitch, uint32_t format,
                        const FaceRect* face, int32_t orientation, LandmarkSet* set, ProgressCallback progress,
                        int32_t user, int32_t endPercent) {
    int32_t status = LOC_OK;
    ImageHeader* crop = nullptr;
    float scale = 1.0f;
    // Holds only the header; the pixels stay the caller's.
    ScratchArena* arena = VIS_ArenaCreate(28, mem);
    ImageHeader* header = arena != nullptr ? VIS_CreateImageHeader(VIS_SetPair(width, height), VIS_DEPTH_8U, bits / 8,
                                                                   const_cast<uint8_t*>(pixels), arena)
                                           : nullptr;
    int32_t heightExcess = 0;
    if (header == nullptr) {
        status = LOC_NO_MEMORY;
    } else {
        header->pitch = pitch;
        crop = LOC_CropFaceToGray(mem, header, face, orientation, format, &heightExcess, &scale);
        if (crop == nullptr) status = LOC_NO_MEMORY;
    }
    if (status == LOC_OK && progress != nullptr && progress(endPercent / 2, 0, user) != 0) status = LOC_CANCELLED;
    if (status == LOC_OK) status = locateEyeCentres(mem, crop, eyeModel, set);
    if (status == LOC_OK) {
        status = LOC_LocateFeatures(mem, models, crop, header, set, heightExcess, progress, user, endPercent);
        // Reached even when LOC_LocateFeatures failed or was cancelled, so the points are still
        // derived and mapped while the status is kept.
        LOC_DerivePoints(mem, set, crop);
        const int64_t s = static_cast<int32_t>(scale * 1024.0f);
        // Q10 product rounded to the nearest, halves up: at scale 1.5, s is 1536 and 7 becomes 11.
        // The 64-bit factor keeps the product from overflowing.
        auto V = [s](int32_t v) { return static_cast<int32_t>((v * s + 512) >> 10); };
        for (LandmarkPoint& p : set->p) {
            int32_t x, y;
            // Undoes the turn made for the crop. In cases 2 and 3 the crop's rows run along the
            // picture's columns, so x and y change places; case 4 is upside down.
            switch (orientation) {
                case 2: x = face->left + V(p.y); y = face->bottom - V(p.x); break;
                case 3: x = face->right - V(p.y); y = face->top + V(p.x); break;
                case 4: x = face->right - V(p.x); y = face->bottom - V(p.y); break;
                default: x = face->left + V(p.x); y = face->top + V(p.y); break;
            }
            p.x = x < 0 ? 0 : (x > width - 1 ? width - 1 : x);
            p.y = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
        }
    }
    // Also called after an error, and a cancel here replaces the earlier status.
    if (progress != nullptr && progress(endPercent, 0, user) != 0) status = LOC_CANCELLED;
    VIS_ReleaseImage(&crop, mem);
    VIS_ArenaDestroy(&arena);
    return status;
}

}  // namespace loc

extern "C" int32_t LOC_LocateFirstPass(MemHandle mem, const ModelSet* models, const uint8_t* pixels, int32_t width,
                                       int32_t height, int32_t bitsPerPixel, int32_t pitch, uint32_t format,
                                       const FaceRect* face, int32_t orientation, LandmarkSet* set,
                                       ProgressCallback progress, int32_t user, int32_t endPercent) {
    return loc::locateFirstPass(mem, models, &LandmarkEyeModel, pixels, width, height, bitsPerPixel, pitch, format,
                                face, orientation, set, progress, user, endPercent);
}
