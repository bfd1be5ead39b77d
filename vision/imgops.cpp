// Sub-image copy and threshold.
#include "vision/internal.h"

extern "C" {

ImageHeader* VIS_CopySubImage(const ImageHeader* src, const VisRect* rect, ScratchArena* arena) {
    if (src == nullptr || rect == nullptr || src->data == nullptr) return nullptr;
    // Rows are copied from inside the source only: a rectangle that reaches outside
    // it, or is empty, is refused.
    if (rect->left < 0 || rect->top < 0 || rect->right < rect->left || rect->bottom < rect->top ||
        rect->right >= src->width || rect->bottom >= src->height)
        return nullptr;
    const int32_t bpp = src->channels * static_cast<int32_t>((src->depth & ~VIS_DEPTH_SIGN) / 8);
    ImageSize size = VIS_SetPair(rect->right - rect->left + 1, rect->bottom - rect->top + 1);
    ImageHeader* out = VIS_CreateImage(size, src->depth, src->channels, arena);
    if (out == nullptr) return nullptr;
    const uint8_t* s = src->data + static_cast<ptrdiff_t>(rect->top) * src->pitch + static_cast<ptrdiff_t>(rect->left) * bpp;
    uint8_t* d = out->data;
    for (int32_t y = 0; y < size.height; ++y) {
        MemCpy(d, s, static_cast<uint32_t>(size.width * bpp));
        s += src->pitch;
        d += out->pitch;
    }
    return out;
}

void VIS_Threshold(const ImageHeader* src, ImageHeader* dst, int32_t level, uint8_t value) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return;
    if (src->depth != VIS_DEPTH_8U || dst->depth != VIS_DEPTH_8U || dst->width < src->width ||
        dst->height < src->height)
        return;
    for (int32_t y = 0; y < src->height; ++y) {
        const uint8_t* s = src->data + static_cast<ptrdiff_t>(y) * src->pitch;
        uint8_t* d = dst->data + static_cast<ptrdiff_t>(y) * dst->pitch;
        for (int32_t x = 0; x < src->width; ++x) {
            // level - s is negative exactly when s > level; its shift is then all ones.
            d[x] = static_cast<uint8_t>(value & static_cast<uint8_t>((level - s[x]) >> 8));
        }
    }
}

}  // extern "C"
