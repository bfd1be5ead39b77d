// Pieces of an eye's repair shared by the recolouring of both picture codes.
#pragma once

#include <algorithm>
#include <cstdint>

#include "redeye/pool.h"
#include "redeye/redeye.h"

namespace rde {

// The mask byte under picture pixel (x, y), or 256 without a mask.
struct MaskView {
    const uint8_t* mask = nullptr;
    FaceRect box{};
    int32_t factor = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t recipQ15 = 0;
    int32_t weight(int32_t x, int32_t y) const {
        if (mask == nullptr) return 256;
        const int32_t mx = std::min(std::max((recipQ15 * (x - box.left)) >> 15, 0), width - 1);
        const int32_t my = std::min(std::max((recipQ15 * (y - box.top)) >> 15, 0), height - 1);
        return mask[my * width + mx];
    }
};

// The repair window and its mask (left on the pool); false when the eye has no window in
// the picture, and then nothing is taken.
bool openRepair(StackPool* pool, const RedEyeImage& image, const RedEyeResult& eye, int32_t* x0, int32_t* x1,
                int32_t* y0, int32_t* y1, MaskView* view);
// The chroma-smoothing box of an eye: even-sized, inside the picture. 0, -2 or -3.
int32_t smoothingBox(const RedEyeImage& image, const RedEyeResult& eye, FaceRect* box);
// A pool block holding the selected chroma plane (1 Cb, 2 Cr) of the eye's smoothing box,
// which it writes to box, replaced by its 5 x 5 box means; null with the failure (that of
// the box or of the pool) in status.
uint8_t* smoothedPlane(StackPool* pool, const RedEyeImage& image, const RedEyeResult& eye, int32_t plane,
                       FaceRect* box, int32_t* status);

}  // namespace rde
