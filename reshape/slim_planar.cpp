// Face slimming of the planar (0x601, 0x603) and semi-planar (0x801, 0x802) formats. The
// luma warp is the packed one with one byte a sample; on even rows every luma write is
// followed by a copy of the chroma under its base pixel. Each chroma plane is addressed
// with its own pitch.
#include "reshape/slim_kernel.h"

namespace vpl_reshape {
namespace {

enum { kI420 = 0, kI422 = 1, kSemiPlanar = 2 };

template <int Kind>
struct PlanarLayout {
    PlanarView src;
    PlanarView dst;

    static int32_t chromaRow(int32_t row) { return Kind == kI422 ? row : row >> 1; }
    static const uint8_t* at(const PlanarView& v, int p, int32_t row, int32_t offset) {
        return v.plane[p] + static_cast<ptrdiff_t>(row) * v.pitch[p] + offset;
    }
    static uint8_t* at(const PlanarView& v, int p, int32_t row, int32_t offset, int) {
        return v.plane[p] + static_cast<ptrdiff_t>(row) * v.pitch[p] + offset;
    }

    int32_t sample(int32_t baseRow, int32_t secondRow, int32_t col, int32_t f, int32_t fv) const {
        const uint8_t* a = at(src, 0, baseRow, col);
        const uint8_t* c = at(src, 0, secondRow, col);
        return bilinearQ15(a[0], a[1], c[0], c[1], f, fv);
    }
    void storeLuma(int32_t row, int32_t col, int32_t value) const {
        *at(dst, 0, row, col, 0) = static_cast<uint8_t>(value);
    }
    void copyChroma(int32_t row, int32_t col, int32_t baseRow, int32_t baseCol) const {
        const int32_t fromRow = chromaRow(baseRow);
        const int32_t toRow = chromaRow(row);
        if (Kind == kSemiPlanar) {
            const uint8_t* from = at(src, 1, fromRow, baseCol & ~1);
            const uint8_t first = from[0];
            const uint8_t second = from[1];
            uint8_t* to = at(dst, 1, toRow, col & ~1, 0);
            to[0] = first;
            to[1] = second;
            return;
        }
        const uint8_t u = *at(src, 1, fromRow, baseCol >> 1);
        const uint8_t v = *at(src, 2, fromRow, baseCol >> 1);
        *at(dst, 1, toRow, col >> 1, 0) = u;
        *at(dst, 2, toRow, col >> 1, 0) = v;
        if (Kind == kI422) {
            // Full-height chroma: the sample is also written into the chroma row above.
            *at(dst, 1, toRow - 1, col >> 1, 0) = u;
            *at(dst, 2, toRow - 1, col >> 1, 0) = v;
        }
    }
};

template <int Kind>
void slimPlanarRows(const WarpContext* ctx, const PlanarView& source, int32_t w, int32_t h,
                    const PlanarView& destination, int32_t orientation) {
    const PlanarLayout<Kind> lay{source, destination};
    SlimTerms t;
    slimRegionTerms(ctx, orientation, w, h, &t);
    int32_t y = t.rs;
    for (int32_t i = h >> 1; i < h - 1; ++i) {
        slimRowTerms(y, orientation, &t);
        slimRowKernel<PlanarLayout<Kind>>(orientation, i)(lay, t, i);
        y += t.rs;
    }
}

}  // namespace

int32_t FRS_SlimPlanarRegion(MemHandle, const WarpContext* ctx, const PlanarView* source,
                             int32_t width, int32_t height, uint32_t format,
                             const PlanarView* destination, int32_t orientation) {
    const PlanarView& to = destination != nullptr ? *destination : *source;
    switch (format) {
    case VPL_PIX_I420:
        slimPlanarRows<kI420>(ctx, *source, width, height, to, orientation);
        break;
    case VPL_PIX_I422:
        slimPlanarRows<kI422>(ctx, *source, width, height, to, orientation);
        break;
    case VPL_PIX_NV12:
    case VPL_PIX_NV21:
        slimPlanarRows<kSemiPlanar>(ctx, *source, width, height, to, orientation);
        break;
    default:
        break;
    }
    return FRS_OK;
}

}  // namespace vpl_reshape
