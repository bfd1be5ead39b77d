// Eyes found on a reduced copy of a picture, mapped onto the full picture: the pupil is
// segmented again around the scaled-up centre with the eye's own tone levels and kind.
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
