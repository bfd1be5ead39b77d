// Face slimming of the packed 4:2:2 formats: the row loop with its progress reports and the
// eighteen row kernels (three byte orders, three orientation classes, two row parities).
// Chroma is not interpolated: on even rows each written pixel pair takes the chroma of the
// source pair under the base pixel of its luma sample, in that row and the row below.
#include "reshape/slim_kernel.h"

namespace vpl_reshape {
namespace {

// Byte positions inside a row of the three packed byte orders.
template <int Variant>
struct PackedOrder {
    static int32_t luma(int32_t c) {
        if (Variant == kVariant501) return 2 * c;
        if (Variant == kVariant503) return 2 * c + 1;
        return (c & 1) != 0 ? 2 * c - 2 : 2 * c + 2;  // 0x506: the second pixel's luma first
    }
    static int32_t chroma(int32_t pair) { return Variant == kVariant503 ? 4 * pair : 4 * pair + 1; }
};

template <int Variant>
struct PackedLayout {
    const uint8_t* src;
    int32_t srcPitch;
    uint8_t* dst;
    int32_t dstPitch;

    const uint8_t* srcRow(int32_t r) const { return src + static_cast<ptrdiff_t>(r) * srcPitch; }
    uint8_t* dstRow(int32_t r) const { return dst + static_cast<ptrdiff_t>(r) * dstPitch; }

    int32_t sample(int32_t baseRow, int32_t secondRow, int32_t col, int32_t f, int32_t fv) const {
        using O = PackedOrder<Variant>;
        const uint8_t* a = srcRow(baseRow);
        const uint8_t* c = srcRow(secondRow);
        const int32_t l0 = O::luma(col);
        const int32_t l1 = O::luma(col + 1);
        return bilinearQ15(a[l0], a[l1], c[l0], c[l1], f, fv);
    }
    void storeLuma(int32_t row, int32_t col, int32_t value) const {
        dstRow(row)[PackedOrder<Variant>::luma(col)] = static_cast<uint8_t>(value);
    }
    // Pairs are written only for odd destination columns, in the row and the row below.
    void copyChroma(int32_t row, int32_t col, int32_t baseRow, int32_t baseCol) const {
        if ((col & 1) == 0) return;
        using O = PackedOrder<Variant>;
        const uint8_t* from = srcRow(baseRow) + O::chroma(baseCol >> 1);
        const uint8_t first = from[0];
        const uint8_t second = from[2];
        for (int32_t r = row; r <= row + 1; ++r) {
            uint8_t* to = dstRow(r) + O::chroma(col >> 1);
            to[0] = first;
            to[2] = second;
        }
    }
};

template <int Variant>
void slimPackedRows(const WarpContext* ctx, uint8_t* source, int32_t w, int32_t h, int32_t sourcePitch,
                    uint8_t* destination, int32_t destinationPitch, int32_t orientation,
                    ProgressCallback progress, int32_t user, int32_t faceProgress, int32_t* status) {
    PackedLayout<Variant> lay{source, sourcePitch, destination != nullptr ? destination : source,
                              destination != nullptr ? destinationPitch : sourcePitch};
    SlimTerms t;
    slimRegionTerms(ctx, orientation, w, h, &t);
    const int32_t lo = faceProgress & 0xFFFF;
    const int32_t hi = static_cast<int16_t>(static_cast<uint32_t>(faceProgress) >> 16);
    const int32_t every = h >> 4;
    int32_t count = every;
    int32_t y = t.rs;
    for (int32_t i = h >> 1; i < h - 1; ++i) {
        slimRowTerms(y, orientation, &t);
        slimRowKernel<PackedLayout<Variant>>(orientation, i)(lay, t, i);
        if (--count == 0) {
            const int32_t percent = lo + ((hi - lo) * (2 * i - h)) / h;
            if (progress != nullptr && progress(percent, 0, user) != 0) {
                *status = FRS_ERR_CANCELLED;
                return;
            }
            count = every;
        }
        y += t.rs;
    }
    *status = FRS_OK;
}

}  // namespace

int32_t FRS_SlimPackedRegion(MemHandle, const WarpContext* ctx, uint8_t* source, int32_t width,
                             int32_t height, int32_t sourcePitch, uint8_t* destination,
                             int32_t destinationPitch, int32_t orientation, int32_t variant,
                             ProgressCallback progress, int32_t user, int32_t faceProgress) {
    int32_t status = FRS_OK;
    switch (variant) {
    case kVariant501:
        slimPackedRows<kVariant501>(ctx, source, width, height, sourcePitch, destination, destinationPitch,
                                    orientation, progress, user, faceProgress, &status);
        break;
    case kVariant506:
        slimPackedRows<kVariant506>(ctx, source, width, height, sourcePitch, destination, destinationPitch,
                                    orientation, progress, user, faceProgress, &status);
        break;
    default:
        slimPackedRows<kVariant503>(ctx, source, width, height, sourcePitch, destination, destinationPitch,
                                    orientation, progress, user, faceProgress, &status);
        break;
    }
    return status;
}

}  // namespace vpl_reshape
