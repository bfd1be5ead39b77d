// Eyes found on a reduced copy of a picture, mapped onto the full picture: the pupil is
// segmented again around the scaled-up centre with the eye's own tone levels and kind. Also
// the working window for one such eye and the removal of repeated eyes from a list.
#include "redeye/rescale.h"

#include <algorithm>
#include <cstring>

#include "redeye/pool.h"
#include "redeye/sampling.h"
#include "redeye/segmentation.h"

namespace {

// The candidate-search kind a reclassified eye came from.
int32_t searchKind(int32_t kind) {
    if (kind == 6) return 2;
    if (kind == 7) return 3;
    return kind == 3 ? 3 : 2;
}

int32_t scaled(int64_t v, int64_t ratio) { return static_cast<int32_t>((v * ratio) >> 10); }

// A bound of the reduced picture in the larger one (Q10 scale, truncating toward zero),
// kept where the window finishing can limit it to the picture without overflowing.
int32_t enlarged(int64_t bound, int32_t scaleQ10) {
    const int64_t v = bound * 1024 / scaleQ10;
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, -(int64_t{1} << 30)), int64_t{1} << 30));
}

}  // namespace

extern "C" int32_t RDE_RescaleAndRefineEyes(RedEyeWorkMem* work, const RedEyeImage* reduced,
                                            const RedEyeResult* found, int32_t count, const RedEyeImage* full,
                                            RedEyeResult* out, int32_t* mapped) {
    if (work == nullptr || reduced == nullptr || found == nullptr || full == nullptr || out == nullptr ||
        mapped == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    *mapped = 0;
    if (work->count <= 0 || work->buffer == nullptr || work->size <= 0) return RDE_ERR_WORK_MEMORY;
    if (RDE_CheckImage(reduced) != 0 || RDE_CheckImage(full) != 0) return RDE_ERR_INVALID_ARG;
    auto* pool = reinterpret_cast<StackPool*>(work->buffer);
    if (RDE_PoolInit(pool, static_cast<uint32_t>(work->size)) != 0) return RDE_ERR_WORK_MEMORY;
    // Size ratios in 1/1024.
    const int64_t sx = static_cast<int64_t>(full->width) * 1024 / reduced->width;
    const int64_t sy = static_cast<int64_t>(full->height) * 1024 / reduced->height;
    const bool small = full->width <= 65535 && full->height <= 65535;
    for (int32_t i = 0; i < std::max(count, 0); ++i) {
        const RedEyeResult eye = found[i];
        RedEyeResult mappedEye = eye;
        const int32_t cx = scaled(eye.centreX, sx), cy = scaled(eye.centreY, sy);
        const int32_t r = std::max(1, scaled(std::max(eye.radius, 0), std::max(sx, sy)));
        mappedEye.centreX = cx;
        mappedEye.centreY = cy;
        mappedEye.radius = r;
        // A window of three radii and one pixel around the centre, as the region search cuts.
        const int32_t m = 3 * std::min(r, 1 << 20) + 1;
        const FaceRect around{cx - m, cy - m, cx + m, cy + m};
        const int32_t origin[2] = {0, 0};
        FaceRect window{};
        int32_t f = 1;
        RDE_BoxWindow(&around, origin, full->width, full->height, 1, &window, &f);
        PlanarPatch patch;
        if (window.right > window.left && window.bottom > window.top &&
            RDE_CropDownscale(pool, full, &patch, &window, f) == 0) {
            RedEyeResult again;
            std::memset(&again, 0, sizeof(again));
            if (patch.width > 0 && patch.height > 0 &&
                RDE_FindPupil(pool, &patch, static_cast<int32_t>(eye.pupilTone >> 24),
                              static_cast<int32_t>(eye.ringTone >> 24), searchKind(eye.kind), &again) > 0) {
                mappedEye.centreX = window.left + f * again.centreX;
                mappedEye.centreY = window.top + f * again.centreY;
                mappedEye.radius = f * again.radius;
            }
            RDE_FreePlanarPatch(pool, &patch);
        }
        mappedEye.refWidth = small ? static_cast<uint16_t>(full->width) : 0;
        mappedEye.refHeight = small ? static_cast<uint16_t>(full->height) : 0;
        out[i] = mappedEye;
        ++*mapped;
    }
    return 0;
}

extern "C" int32_t RDE_DetectAndRescale(const RedEyeImage* reduced, const RedEyeImage* full, RedEyeWorkMem* work,
                                        RedEyeResult* results, int32_t maxResults, RedEyeFace* faces,
                                        int32_t faceCount, int32_t mode) {
    if (reduced == nullptr || full == nullptr || work == nullptr || results == nullptr) return 0;
    const int32_t n = RDE_DetectEyes(reduced, nullptr, work, results, maxResults, nullptr, 0, faces, faceCount, mode);
    if (n <= 0) return 0;
    int32_t mapped = 0;
    if (RDE_RescaleAndRefineEyes(work, reduced, results, n, full, results, &mapped) != 0) return 0;
    return mapped;
}

extern "C" int32_t RDE_RescaleWindow(const RedEyeResult* eye, RedEyeResult* copy, int32_t width, int32_t height,
                                     int32_t scaleX, int32_t scaleY, FaceRect* out, int32_t* factor) {
    if (eye == nullptr || copy == nullptr || out == nullptr || factor == nullptr) return RDE_ERR_INVALID_ARG;
    if (width <= 0 || height <= 0 || scaleX <= 0 || scaleY <= 0) return RDE_ERR_INVALID_ARG;
    *copy = *eye;
    const int64_t reach = 4 * static_cast<int64_t>(copy->radius);
    const int64_t cx = copy->centreX, cy = copy->centreY;
    rde::finishWindow(enlarged(cx - reach, scaleX), enlarged(cy - reach, scaleY), enlarged(cx + reach, scaleX),
                      enlarged(cy + reach, scaleY), width, height, 0, out, factor);
    return out->right < out->left || out->bottom < out->top ? RDE_ERR_FORMAT : 0;
}

extern "C" uint32_t RDE_RemoveDuplicateEyes(RedEyeResult* eyes, uint32_t count) {
    if (eyes == nullptr) return 0;
    uint32_t kept = 0;
    for (uint32_t j = 0; j < count; ++j) {
        bool repeated = false;
        for (uint32_t i = 0; i < kept && !repeated; ++i) {
            const int64_t dx = static_cast<int64_t>(eyes[j].centreX) - eyes[i].centreX;
            const int64_t dy = static_cast<int64_t>(eyes[j].centreY) - eyes[i].centreY;
            const int64_t dr = static_cast<int64_t>(eyes[j].radius) - eyes[i].radius;
            // Far centres are rejected before squaring, which could overflow for them.
            const bool close = dx > -3 && dx < 3 && dy > -3 && dy < 3 && dx * dx + dy * dy < 9;
            repeated = close && dr > -3 && dr < 3;
        }
        if (repeated) continue;
        if (kept != j) eyes[kept] = eyes[j];
        ++kept;
    }
    return kept;
}
