// Image resize: nearest neighbour for every element size, bilinear for 8-bit
// images of one to four channels, with Q8 weights and one rounding at Q16.
#include <string.h>

#include "vision/internal.h"

namespace {

// Bilinear interpolation is separable and its integer form has no rounding before
// the last step: with a, b the upper and c, d the lower neighbours,
//   (a x 256 + (b - a) x wx) x 256 + (lower - upper) x wy
// equals
//   (a x 256 + (c - a) x wy) x 256 + (right - left) x wx,
// so the rows are blended vertically first (contiguous, cheap) and the columns
// picked from the blended row. Every Q8 value lies in 0 .. 65280, so the vertical
// blend is exact in wrapping 16-bit arithmetic.
void verticalQ8(const uint8_t* __restrict r0, const uint8_t* __restrict r1, int32_t n, int32_t wy,
                uint16_t* __restrict out) {
    const uint16_t w = static_cast<uint16_t>(wy);
    for (int32_t x = 0; x < n; ++x)
        out[x] = static_cast<uint16_t>(static_cast<uint16_t>(r0[x] << 8) +
                                       static_cast<uint16_t>(static_cast<uint16_t>(r1[x] - r0[x]) * w));
}

// Output row from a blended row: left x 256 + (right - left) x wx rounded at Q16;
// the edge columns (from e on) take the last source column alone, whose
// (v x 256 + 0x8000) >> 16 is the vertical-only (v + 128) >> 8.
template <int C>
void horizontalQ16(const uint16_t* __restrict v, const int32_t* __restrict ofs, const int32_t* __restrict wx,
                   int32_t e, int32_t dw, uint8_t* __restrict out) {
    for (int32_t i = 0; i < e; ++i) {
        const uint16_t* p = v + ofs[i];
        const int32_t w = wx[i];
        for (int c = 0; c < C; ++c) {
            const int32_t a = p[c], b = p[c + C];
            out[i * C + c] = static_cast<uint8_t>((a * 256 + (b - a) * w + 0x8000) >> 16);
        }
    }
    if (e < dw) {
        const uint16_t* p = v + ofs[e];
        for (int32_t i = e; i < dw; ++i)
            for (int c = 0; c < C; ++c) out[i * C + c] = static_cast<uint8_t>((p[c] + 128) >> 8);
    }
}

// One channel: the neighbours are gathered into pairs first so that the blend
// runs over contiguous 16-bit values (a x (256 - wx) + b x wx, the same sum).
struct Gathered {
    uint16_t* pairs;  // 2 x dw values: {left, right} per column
    const uint16_t* wLeft;
    const uint16_t* wRight;
};

void horizontalQ16Gathered(const uint16_t* __restrict v, const int32_t* __restrict ofs, int32_t e, int32_t dw,
                           const Gathered& g, uint8_t* __restrict out) {
    // Each pair of neighbours copied as one 4-byte block, kept as {left, right}.
    uint16_t* __restrict halves = g.pairs;
    for (int32_t i = 0; i < e; ++i) memcpy(halves + 2 * i, v + ofs[i], 4);
    const uint16_t* __restrict wl = g.wLeft;
    const uint16_t* __restrict wr = g.wRight;
    for (int32_t i = 0; i < e; ++i)
        out[i] = static_cast<uint8_t>((static_cast<uint32_t>(halves[2 * i]) * wl[i] +
                                       static_cast<uint32_t>(halves[2 * i + 1]) * wr[i] + 0x8000u) >> 16);
    if (e < dw) {
        const uint8_t edge = static_cast<uint8_t>((v[ofs[e]] + 128) >> 8);
        for (int32_t i = e; i < dw; ++i) out[i] = edge;
    }
}

// Column tables, the edge column and the per-row work, shared by the four workers.
template <int C>
void bilinear(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
              int32_t dh, MemHandle mem) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    vis::HeapBlock ofsBlock(static_cast<uint64_t>(dw) * 4, mem);
    vis::HeapBlock wBlock(static_cast<uint64_t>(dw) * 4, mem);
    vis::HeapBlock rowBlock(static_cast<uint64_t>(sw) * C * 2 + (C == 1 ? static_cast<uint64_t>(dw) * 8 : 0), mem);
    if (!ofsBlock || !wBlock || !rowBlock) return;
    int32_t* ofs = ofsBlock.as<int32_t>();
    int32_t* wx = wBlock.as<int32_t>();
    uint16_t* blended = rowBlock.as<uint16_t>();
    int32_t e = dw;
    for (int32_t i = 0; i < dw; ++i) {
        float fx = static_cast<float>(sw) * static_cast<float>(i) / static_cast<float>(dw);
        int32_t ix = VIS_Trunc(fx);
        wx[i] = VIS_Round((fx - static_cast<float>(ix)) * 256.0f);
        ofs[i] = ix * C;
        if (e == dw && ix >= sw - 1) e = i;
    }
    Gathered g = {};
    if (C == 1) {
        uint16_t* extra = blended + sw;
        g.pairs = extra;
        uint16_t* wl = extra + 2 * static_cast<size_t>(dw);
        uint16_t* wr = extra + 3 * static_cast<size_t>(dw);
        for (int32_t i = 0; i < dw; ++i) {
            wl[i] = static_cast<uint16_t>(256 - wx[i]);
            wr[i] = static_cast<uint16_t>(wx[i]);
        }
        g.wLeft = wl;
        g.wRight = wr;
    }
    int32_t lastRow = -1, lastWeight = -1;
    for (int32_t j = 0; j < dh; ++j) {
        float fy = static_cast<float>(sh) * static_cast<float>(j) / static_cast<float>(dh);
        int32_t iy = VIS_Trunc(fy);
        int32_t wy = VIS_Round((fy - static_cast<float>(iy)) * 256.0f);
        if (iy != lastRow || wy != lastWeight) {
            const uint8_t* r0 = src + static_cast<ptrdiff_t>(iy) * sp;
            const uint8_t* r1 = iy < sh - 1 ? r0 + sp : r0;
            verticalQ8(r0, r1, sw * C, wy, blended);
            lastRow = iy;
            lastWeight = wy;
        }
        if (C == 1) horizontalQ16Gathered(blended, ofs, e, dw, g, dst + static_cast<ptrdiff_t>(j) * dp);
        else horizontalQ16<C>(blended, ofs, wx, e, dw, dst + static_cast<ptrdiff_t>(j) * dp);
    }
}

}  // namespace

extern "C" {

void VIS_ResizeNearest(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
                       int32_t dh, int32_t es, MemHandle mem) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || es <= 0) return;
    vis::HeapBlock tableBlock(static_cast<uint64_t>(dw) * 4, mem);
    if (!tableBlock) return;
    int32_t* table = tableBlock.as<int32_t>();
    for (int32_t i = 0; i < dw; ++i) {
        // i x sw / dw to the nearest, exact halves down; corner-aligned.
        int64_t sx = (2 * static_cast<int64_t>(i) * sw + dw - 1) / (2 * static_cast<int64_t>(dw));
        if (sx > sw - 1) sx -= 1;
        table[i] = static_cast<int32_t>(sx) * es;
    }
    for (int32_t j = 0; j < dh; ++j) {
        int64_t sy = (2 * static_cast<int64_t>(j) * sh + dh - 1) / (2 * static_cast<int64_t>(dh));
        if (sy > sh - 1) sy -= 1;
        const uint8_t* row = src + static_cast<ptrdiff_t>(sy) * sp;
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dp;
        switch (es) {
            case 1: {
                int32_t i = 0;
                for (; i + 2 <= dw; i += 2) {
                    out[i] = row[table[i]];
                    out[i + 1] = row[table[i + 1]];
                }
                if (i < dw) out[i] = row[table[i]];
                break;
            }
            case 2:
                for (int32_t i = 0; i < dw; ++i) memcpy(out + i * 2, row + table[i], 2);
                break;
            case 4:
                for (int32_t i = 0; i < dw; ++i) memcpy(out + i * 4, row + table[i], 4);
                break;
            default:
                for (int32_t i = 0; i < dw; ++i) MemCpy(out + static_cast<ptrdiff_t>(i) * es, row + table[i], es);
                break;
        }
    }
}

void VIS_ResizeBilinearC1(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
                          int32_t dh, MemHandle mem) {
    bilinear<1>(src, sp, sw, sh, dst, dp, dw, dh, mem);
}
void VIS_ResizeBilinearC2(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
                          int32_t dh, MemHandle mem) {
    bilinear<2>(src, sp, sw, sh, dst, dp, dw, dh, mem);
}
void VIS_ResizeBilinearC3(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
                          int32_t dh, MemHandle mem) {
    bilinear<3>(src, sp, sw, sh, dst, dp, dw, dh, mem);
}
void VIS_ResizeBilinearC4(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
                          int32_t dh, MemHandle mem) {
    bilinear<4>(src, sp, sw, sh, dst, dp, dw, dh, mem);
}

void VIS_Resize(MemHandle mem, const void* src, void* dst, int32_t interpolation) {
    MatrixHeader sStore, dStore;
    MatrixHeader* s = VIS_GetMatrixHeader(src, &sStore, nullptr);
    MatrixHeader* d = VIS_GetMatrixHeader(dst, &dStore, nullptr);
    if (s == nullptr || d == nullptr) return;
    const int32_t type = vis::typeCode(s);
    // The element size and the worker follow the source; a destination of another
    // type would be written with the wrong element size.
    if (vis::typeCode(d) != type) return;
    ResizeWorker workers[32] = {};
    workers[VIS_MAKETYPE(VIS_8U, 1)] = VIS_ResizeBilinearC1;
    workers[VIS_MAKETYPE(VIS_8U, 2)] = VIS_ResizeBilinearC2;
    workers[VIS_MAKETYPE(VIS_8U, 3)] = VIS_ResizeBilinearC3;
    workers[VIS_MAKETYPE(VIS_8U, 4)] = VIS_ResizeBilinearC4;
    ImageSize ss = VIS_MatrixSize(s), ds = VIS_MatrixSize(d);
    if (interpolation == 0) {
        VIS_ResizeNearest(s->data, s->pitch, ss.width, ss.height, d->data, d->pitch, ds.width, ds.height,
                          vis::elemSize(s), mem);
    } else if (workers[type] != nullptr) {
        workers[type](s->data, s->pitch, ss.width, ss.height, d->data, d->pitch, ds.width, ds.height, mem);
    }
}

}  // extern "C"
