// Image resize: nearest neighbour for every element size, bilinear for 8-bit
// images of one to four channels, with Q8 weights and one rounding at Q16.
#include <string.h>

#include "vision/internal.h"

namespace {

// Q8 horizontal pass of one source row: a x 256 + (b - a) x wx per output byte;
// the edge columns (from e on) take a x 256 of the last source column.
template <int C>
void horizontalQ8(const uint8_t* row, const int32_t* ofs, const int32_t* wx, int32_t e, int32_t dw, int32_t* out) {
    for (int32_t i = 0; i < e; ++i) {
        const uint8_t* p = row + ofs[i];
        const int32_t w = wx[i];
        for (int c = 0; c < C; ++c) out[i * C + c] = p[c] * 256 + (p[c + C] - p[c]) * w;
    }
    if (e < dw) {
        const uint8_t* p = row + ofs[e];
        for (int32_t i = e; i < dw; ++i)
            for (int c = 0; c < C; ++c) out[i * C + c] = p[c] * 256;
    }
}

// Column tables, the edge column and the per-row work, shared by the four workers.
template <int C>
void bilinear(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, uint8_t* dst, int32_t dp, int32_t dw,
              int32_t dh, MemHandle mem) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    vis::HeapBlock ofsBlock(static_cast<uint64_t>(dw) * 4, mem);
    vis::HeapBlock wBlock(static_cast<uint64_t>(dw) * 4, mem);
    // Two Q8 rows (upper and lower source row), kept while consecutive output rows
    // share a source row.
    vis::HeapBlock rowsBlock(static_cast<uint64_t>(dw) * C * 4 * 2, mem);
    if (!ofsBlock || !wBlock || !rowsBlock) return;
    int32_t* ofs = ofsBlock.as<int32_t>();
    int32_t* wx = wBlock.as<int32_t>();
    int32_t e = dw;
    for (int32_t i = 0; i < dw; ++i) {
        float fx = static_cast<float>(sw) * static_cast<float>(i) / static_cast<float>(dw);
        int32_t ix = VIS_Trunc(fx);
        wx[i] = VIS_Round((fx - static_cast<float>(ix)) * 256.0f);
        ofs[i] = ix * C;
        if (e == dw && ix >= sw - 1) e = i;
    }
    int32_t* rowQ8[2] = {rowsBlock.as<int32_t>(), rowsBlock.as<int32_t>() + static_cast<size_t>(dw) * C};
    int32_t rowOf[2] = {-1, -1};
    // Horizontal pass of source row sy into a slot, never evicting the row keep.
    auto ensure = [&](int32_t sy, int32_t keep) -> const int32_t* {
        for (int slot = 0; slot < 2; ++slot)
            if (rowOf[slot] == sy) return rowQ8[slot];
        int slot = rowOf[0] == keep ? 1 : 0;
        horizontalQ8<C>(src + static_cast<ptrdiff_t>(sy) * sp, ofs, wx, e, dw, rowQ8[slot]);
        rowOf[slot] = sy;
        return rowQ8[slot];
    };
    const int32_t n = dw * C;
    for (int32_t j = 0; j < dh; ++j) {
        float fy = static_cast<float>(sh) * static_cast<float>(j) / static_cast<float>(dh);
        int32_t iy = VIS_Trunc(fy);
        int32_t wy = VIS_Round((fy - static_cast<float>(iy)) * 256.0f);
        int32_t iy1 = iy < sh - 1 ? iy + 1 : iy;
        const int32_t* top = ensure(iy, iy1);
        const int32_t* bottom = ensure(iy1, iy);
        uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dp;
        for (int32_t i = 0; i < n; ++i) {
            int32_t t = top[i];
            out[i] = static_cast<uint8_t>((t * 256 + (bottom[i] - t) * wy + 0x8000) >> 16);
        }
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
