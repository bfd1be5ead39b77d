// Box-mean planes: means over 2^k x 2^k boxes read from a 16-bit integral.
#include "vision/internal.h"

extern "C" {

void VIS_BuildBoxMeanPlane(ImageHeader* dst, const ImageHeader* integral, int32_t width, int32_t height, int32_t k,
                           int32_t x0, int32_t y0) {
    if (dst == nullptr || integral == nullptr || k < 1 || k > 4) return;
    const int32_t d = 1 << k;
    const int32_t shift = 2 * k;
    const int32_t tablePitch = integral->pitch & ~1;
    // Only pixels whose box lies inside the image; the last d - 1 columns and rows
    // are left as they are.
    const int32_t xEnd = x0 + width - d + 1, yEnd = y0 + height - d + 1;
    for (int32_t y = y0; y < yEnd; ++y) {
        const uint16_t* t0 = reinterpret_cast<const uint16_t*>(integral->data + static_cast<ptrdiff_t>(y) * tablePitch);
        const uint16_t* t1 =
            reinterpret_cast<const uint16_t*>(integral->data + static_cast<ptrdiff_t>(y + d) * tablePitch);
        uint8_t* out = dst->data + static_cast<ptrdiff_t>(y) * dst->pitch;
        for (int32_t x = x0; x < xEnd; ++x) {
            // A box sum is at most 255 x 4^k < 2^16, so the difference taken modulo
            // 2^16 is exact however far the entries have wrapped.
            uint16_t v = static_cast<uint16_t>(t0[x] - t0[x + d] + t1[x + d] - t1[x]);
            out[x] = static_cast<uint8_t>(v >> shift);
        }
    }
}

int32_t VIS_CreateBoxPlaneSet(BoxPlaneSet* set, ImageSize size, ScratchArena* arena) {
    if (set == nullptr) return 0;
    for (int k = 0; k < 4; ++k) set->plane[k] = nullptr;
    int32_t pitch = VIS_ImagePitch(size.width, VIS_DEPTH_8U, 1);
    if (pitch < 0 || size.height < 0 || arena == nullptr) return 0;
    uint64_t planeBytes = static_cast<uint64_t>(pitch) * static_cast<uint32_t>(size.height);
    if (planeBytes * 4 > VIS_MAX_ALLOC) return 0;
    uint8_t* pixels = static_cast<uint8_t*>(VIS_ArenaAlloc(static_cast<int32_t>(planeBytes * 4), arena));
    if (pixels == nullptr) return 0;
    for (int k = 0; k < 4; ++k) {
        set->plane[k] = VIS_CreateImageHeader(size, VIS_DEPTH_8U, 1, pixels + k * planeBytes, arena);
        if (set->plane[k] == nullptr) {
            for (int j = 0; j < 4; ++j) set->plane[j] = nullptr;
            return 0;
        }
    }
    return 1;
}

}  // extern "C"
