// Working luma, skin mask, level and crop resamplers.
#include "detect/image_prep.h"

#include <algorithm>
#include <cstring>

#include "detect/resample_rows.h"

namespace vpl_detect {
namespace {

// One axis of the 16.16 sampling grid: sample index i (i + 1 is the neighbour) and
// weight w in 0..65536, with the edge rule for an axis of n samples.
struct Tap {
    int32_t i;
    int32_t w;
};

inline Tap GridTap(uint32_t step, int32_t k, int32_t n) {
    // Formed in 64 bits: identical to the 32-bit form wherever that does not overflow.
    int64_t p = static_cast<int64_t>(step >> 1) - 32768 + static_cast<int64_t>(k) * step;
    Tap t;
    if (p < 0) {
        t.i = 0;
        t.w = 0;
        return t;
    }
    int64_t i = p >> 16;
    if (i > n - 2) {
        t.i = std::max(n - 2, 0);
        t.w = n >= 2 ? 65536 : 0;
        return t;
    }
    t.i = static_cast<int32_t>(i);
    t.w = static_cast<int32_t>(p & 0xFFFF);
    return t;
}

// The column taps of chunk c0 of a row of dw output columns over sw source samples of
// `bytes` bytes each: first sample and its right neighbour (the first again when the row
// has one sample). Every output row of the chunk reuses them.
void ChunkTaps(uint32_t step, int32_t c0, int32_t dw, int32_t sw, int32_t bytes, ColumnTaps* taps) {
    const int32_t n = std::min(kRowChunk, dw - c0);
    const int32_t right = sw >= 2 ? 1 : 0;
    for (int32_t j = 0; j < n; ++j) {
        const Tap t = GridTap(step, c0 + j, sw);
        taps->set(j, t.i * bytes, (t.i + right) * bytes, t.w);
    }
    taps->finish(n, sw * bytes);
}

// Second source row of a sample on row tap t (`down` 1, or 0 for a one-row source):
// with weight 0 the first row alone gives the value.
inline int32_t LowerRow(Tap t, int32_t down) { return t.w == 0 ? t.i : t.i + down; }

// The horizontally interpolated source rows of one chunk, kept two at a time: an output
// row mostly reads a row the one before it read.
template <int kChannels>
struct RowPair {
    int32_t row[2] = {-1, -1};
    alignas(16) int16_t h[2][kChannels][kRowChunk];

    void reset() { row[0] = row[1] = -1; }
    int32_t find(int32_t k) const { return row[0] == k ? 0 : (row[1] == k ? 1 : -1); }
    // Slots of source rows k0 and k1 (possibly k0); fill(k, channels) interpolates a row
    // that neither slot holds, never into the slot of the other row.
    template <typename Fill>
    void fetch(int32_t k0, int32_t k1, Fill fill, int32_t* s0, int32_t* s1) {
        int32_t a = find(k0);
        if (a < 0) {
            a = find(k1) == 0 ? 1 : 0;
            fill(k0, h[a]);
            row[a] = k0;
        }
        int32_t b = a;
        if (k1 != k0) {
            b = find(k1);
            if (b < 0) {
                b = 1 - a;
                fill(k1, h[b]);
                row[b] = k1;
            }
        }
        *s0 = a;
        *s1 = b;
    }
};

// Channel c of the samples between the rows of slots s0 and s1 with weight w: the
// upper row itself when both are one row (any weight gives it back), else interpolated
// into out.
template <int kChannels>
const int16_t* Between(const RowPair<kChannels>& rows, int32_t s0, int32_t s1, int32_t c, int32_t n, SplitWeight w,
                       int16_t* out) {
    if (s0 == s1) return rows.h[s0][c];
    LerpRows(rows.h[s0][c], rows.h[s1][c], n, w, out);
    return out;
}

// Range of the chroma samples seen; a picture whose samples all lie within
// kColourlessChromaSpread levels in U and in V has no colour of its own (grey, or grey
// under one tint).
struct ChromaRange {
    int32_t bounds[4] = {255, 0, 255, 0};  // least and greatest U, least and greatest V
    void add(int32_t u, int32_t v) {
        bounds[0] = std::min(bounds[0], u);
        bounds[1] = std::max(bounds[1], u);
        bounds[2] = std::min(bounds[2], v);
        bounds[3] = std::max(bounds[3], v);
    }
    void add(const int16_t* u, const int16_t* v, int32_t n) { WidenChromaBounds(u, v, n, bounds); }
    bool colourless() const {
        return bounds[1] - bounds[0] <= kColourlessChromaSpread && bounds[3] - bounds[2] <= kColourlessChromaSpread;
    }
};

// The skin rule over the n chroma pairs of mask row y from mask column x on, for the
// pairs that lie inside the mask.
void ApplySkinRule(const MaskPlane& mask, int32_t x, int32_t y, const int16_t* u, const int16_t* v, int32_t n) {
    if (y >= mask.height) return;
    n = std::min(n, mask.width - x);
    if (n > 0) ApplySkinRuleRow(u, v, n, mask.data + y * mask.pitch + x);
}

// Without colour the skin rule has no evidence to reject on: the mask is set back to 1.
void ClearSkinRule(const MaskPlane& mask) {
    for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x) mask.data[y * mask.pitch + x] = 1;
}

}  // namespace

uint32_t ResampleStepQ16(float scale) {
    float product = scale * 65536.0f;
    return static_cast<uint32_t>(static_cast<double>(product) + 0.5);
}

void FDT_ResizeGray(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                    int32_t srcPitch, int32_t sw, int32_t sh, uint32_t step) {
    if (step == 65536 && sw >= 1 && sh >= 1) {
        // Unit step: every weight is 0 (65536 on the edge rule's last sample), so output
        // pixel (c, r) is source pixel (min(c, sw - 1), min(r, sh - 1)).
        const int32_t n = std::max(std::min(dw, sw), 0);
        for (int32_t r = 0; r < dh; ++r) {
            const uint8_t* row = src + std::min(r, sh - 1) * srcPitch;
            uint8_t* out = dst + r * dstPitch;
            std::memcpy(out, row, static_cast<size_t>(n));
            if (dw > n) std::memset(out + n, row[sw - 1], static_cast<size_t>(dw - n));
        }
        return;
    }
    ColumnTaps taps;
    RowPair<1> rows;
    const int32_t down = sh >= 2 ? 1 : 0;
    for (int32_t c0 = 0; c0 < dw; c0 += kRowChunk) {
        ChunkTaps(step, c0, dw, sw, 1, &taps);
        rows.reset();
        for (int32_t r = 0; r < dh; ++r) {
            const Tap ty = GridTap(step, r, sh);
            int32_t s0, s1;
            rows.fetch(ty.i, LowerRow(ty, down), [&](int32_t k, int16_t (*h)[kRowChunk]) {
                LerpColumns(src + k * srcPitch, taps, h[0]);
            }, &s0, &s1);
            LerpRowsToBytes(rows.h[s0][0], rows.h[s1][0], taps.n, SplitOf(ty.w), dst + r * dstPitch + c0);
        }
    }
}

namespace {

using vpl::FormatFamily;
using vpl::PixelLayout;
using vpl::SampleSite;

// 0x201: B, G and R each interpolated, luma from them; the chroma of the even pixels
// from the interpolated colour and its luma.
void ScaleBgrToLuma(const ImageBuffer& pic, uint8_t* dst, int32_t dstPitch, int32_t dw,
                    int32_t dh, const MaskPlane& mask, uint32_t step) {
    const int32_t sw = pic.width, sh = pic.height, srcPitch = pic.pitch[0];
    const int32_t down = sh >= 2 ? 1 : 0;
    ChromaRange range;
    ColumnTaps taps;
    RowPair<3> rows;
    alignas(16) int16_t bgr[3][kRowChunk];
    alignas(16) int16_t luma[kRowChunk];
    alignas(16) int16_t uv[2][kRowChunk / 2];
    for (int32_t c0 = 0; c0 < dw; c0 += kRowChunk) {
        ChunkTaps(step, c0, dw, sw, 3, &taps);
        rows.reset();
        const int32_t n = taps.n;
        for (int32_t r = 0; r < dh; ++r) {
            const Tap ty = GridTap(step, r, sh);
            int32_t s0, s1;
            rows.fetch(ty.i, LowerRow(ty, down), [&](int32_t k, int16_t (*h)[kRowChunk]) {
                LerpColumnsBgr(pic.plane[0] + static_cast<int64_t>(k) * srcPitch, taps, h[0], h[1], h[2]);
            }, &s0, &s1);
            const SplitWeight wy = SplitOf(ty.w);
            const int16_t* b = Between(rows, s0, s1, 0, n, wy, bgr[0]);
            const int16_t* g = Between(rows, s0, s1, 1, n, wy, bgr[1]);
            const int16_t* red = Between(rows, s0, s1, 2, n, wy, bgr[2]);
            LumaOfBgr(b, g, red, n, dst + r * dstPitch + c0, luma);
            if (r & 1) continue;
            // Chunks start on even columns: the even pixels are the chunk's even entries.
            const int32_t pairs = (n + 1) >> 1;
            ChromaOfBgrEvens(b, red, luma, n, uv[0], uv[1]);
            ApplySkinRule(mask, c0 >> 1, r >> 1, uv[0], uv[1], pairs);
            range.add(uv[0], uv[1], pairs);
        }
    }
    if (range.colourless()) ClearSkinRule(mask);
}

// Packed 4:2:2 in any byte order: luma and the chroma of the even pixels in one pass.
// The chroma pair of a pixel is its macropixel's and the next one's, weighted with the
// luma's column weight.
void ScalePackedToLuma(const ImageBuffer& pic, const PixelLayout& layout, uint8_t* dst,
                       int32_t dstPitch, int32_t dw, int32_t dh, const MaskPlane& mask,
                       uint32_t step) {
    const int32_t sw = pic.width, sh = pic.height;
    const int32_t lastMacro = sw / 2 - 1;
    const int32_t pair = layout.pairBytes;
    const int32_t luma0 = layout.lumaOffset[0], luma1 = layout.lumaOffset[1];
    const int32_t uOff = layout.u.offset, vOff = layout.v.offset;
    ChromaRange range;
    // Luma byte of column j inside its row (the layout's luma addressing, relative to the
    // row start).
    auto lumaAt = [&](int32_t j) { return (j >> 1) * pair + ((j & 1) ? luma1 : luma0); };
    auto rowAt = [&](int32_t k) { return pic.plane[0] + static_cast<int64_t>(k) * pic.pitch[0]; };
    ColumnTaps lumaTaps, chromaTaps;
    RowPair<1> lumaRows;
    RowPair<2> chromaRows;
    alignas(16) int16_t uv[2][kRowChunk / 2];
    for (int32_t c0 = 0; c0 < dw; c0 += kRowChunk) {
        const int32_t n = std::min(kRowChunk, dw - c0);
        for (int32_t j = 0; j < n; ++j) {
            const Tap t = GridTap(step, c0 + j, sw);
            lumaTaps.set(j, lumaAt(t.i), lumaAt(t.i + 1), t.w);
            if (j & 1) continue;
            const int32_t m = t.i >> 1;
            // The neighbour macropixel past the row end only comes with weight 0 (or the
            // edge weight): the last macropixel stands in for it.
            const int32_t m1 = std::min(m + 1, lastMacro);
            chromaTaps.set(j >> 1, m * pair, m1 * pair, t.w);
        }
        lumaTaps.finish(n, sw * 2);
        chromaTaps.finish((n + 1) >> 1, sw * 2);
        lumaRows.reset();
        chromaRows.reset();
        for (int32_t r = 0; r < dh; ++r) {
            const Tap ty = GridTap(step, r, sh);
            const SplitWeight wy = SplitOf(ty.w);
            int32_t s0, s1;
            lumaRows.fetch(ty.i, LowerRow(ty, 1), [&](int32_t k, int16_t (*h)[kRowChunk]) {
                LerpColumns(rowAt(k), lumaTaps, h[0]);
            }, &s0, &s1);
            LerpRowsToBytes(lumaRows.h[s0][0], lumaRows.h[s1][0], n, wy, dst + r * dstPitch + c0);
            if (r & 1) continue;
            const int32_t nc = chromaTaps.n;
            chromaRows.fetch(ty.i, LowerRow(ty, 1), [&](int32_t k, int16_t (*h)[kRowChunk]) {
                LerpColumns(rowAt(k) + uOff, chromaTaps, h[0]);
                LerpColumns(rowAt(k) + vOff, chromaTaps, h[1]);
            }, &s0, &s1);
            const int16_t* u = Between(chromaRows, s0, s1, 0, nc, wy, uv[0]);
            const int16_t* v = Between(chromaRows, s0, s1, 1, nc, wy, uv[1]);
            ApplySkinRule(mask, c0 >> 1, r >> 1, u, v, nc);
            range.add(u, v, nc);
        }
    }
    if (range.colourless()) ClearSkinRule(mask);
}

// Whether the chroma samples of a planar or semi-planar picture carry colour: read from
// the planes themselves, stopping as soon as the spread shows colour.
bool PlanesCarryColour(const ImageBuffer& pic, const PixelLayout& layout) {
    const vpl::PlaneExtent u = vpl::planeExtent(layout, layout.u.plane, pic.width, pic.height);
    const int32_t columns = static_cast<int32_t>(u.rowBytes / layout.u.step);
    ChromaRange range;
    for (int32_t r = 0; r < u.rows; ++r) {
        const uint8_t* us = vpl::chromaAddress(pic, layout.u, 0, r);
        const uint8_t* vs = vpl::chromaAddress(pic, layout.v, 0, r);
        for (int32_t c = 0; c < columns; ++c) range.add(us[c * layout.u.step], vs[c * layout.v.step]);
        if (!range.colourless()) return true;
    }
    return false;
}

// Row r of a chroma site's plane.
inline const uint8_t* ChromaRow(const ImageBuffer& pic, const SampleSite& site, int32_t r) {
    return vpl::chromaAddress(pic, site, 0, r);
}

// Second pass shared by the planar and semi-planar formats: the chroma pair of every mask
// pixel, bilinear from the chroma planes, through the skin rule, a chunk of mask columns
// at a time. columnsOf(x0, n, uTaps, vTaps) gives the column taps of a chunk (offsets
// from the U and V rows), rowOf(y, &lower) the row tap of mask row y and its lower row.
template <typename ColumnsOf, typename RowOf>
void ChromaPass(const ImageBuffer& pic, const PixelLayout& layout, const MaskPlane& mask, ColumnsOf columnsOf,
                RowOf rowOf) {
    ColumnTaps uTaps, vTaps;
    RowPair<2> rows;
    alignas(16) int16_t uv[2][kRowChunk];
    // Bytes of a chroma row from each site's first sample on.
    auto rowBytes = [&](const SampleSite& site) {
        return static_cast<int32_t>(vpl::planeExtent(layout, site.plane, pic.width, pic.height).rowBytes) - site.offset;
    };
    const int32_t uBytes = rowBytes(layout.u), vBytes = rowBytes(layout.v);
    for (int32_t x0 = 0; x0 < mask.width; x0 += kRowChunk) {
        const int32_t n = std::min(kRowChunk, mask.width - x0);
        columnsOf(x0, n, &uTaps, &vTaps);
        uTaps.finish(n, uBytes);
        vTaps.finish(n, vBytes);
        rows.reset();
        for (int32_t y = 0; y < mask.height; ++y) {
            int32_t lower;
            const Tap ty = rowOf(y, &lower);
            int32_t s0, s1;
            rows.fetch(ty.i, lower, [&](int32_t k, int16_t (*h)[kRowChunk]) {
                LerpColumns(ChromaRow(pic, layout.u, k), uTaps, h[0]);
                LerpColumns(ChromaRow(pic, layout.v, k), vTaps, h[1]);
            }, &s0, &s1);
            const SplitWeight wy = SplitOf(ty.w);
            const int16_t* u = Between(rows, s0, s1, 0, n, wy, uv[0]);
            const int16_t* v = Between(rows, s0, s1, 1, n, wy, uv[1]);
            ApplySkinRuleRow(u, v, n, mask.data + y * mask.pitch + x0);
        }
    }
}

// Chroma at half width, bilinear on the chroma grid with the edge rule on each axis. At
// half height (planar or interleaved) the grid takes the working step over the chroma
// rows; at full height (interleaved) the rows lie on the grid of the luma rows, so each
// mask row advances two chroma rows.
void ChromaHalfWidth(const ImageBuffer& pic, const PixelLayout& layout, const MaskPlane& mask,
                     uint32_t step, bool fullHeight) {
    const int32_t cw = pic.width / 2, ch = fullHeight ? pic.height : pic.height / 2;
    const int32_t rowScale = fullHeight ? 2 : 1;
    const int32_t right = cw >= 2 ? 1 : 0, down = ch >= 2 ? 1 : 0;
    const int32_t uStep = layout.u.step, vStep = layout.v.step;
    ChromaPass(pic, layout, mask,
               [&](int32_t x0, int32_t n, ColumnTaps* uTaps, ColumnTaps* vTaps) {
                   for (int32_t j = 0; j < n; ++j) {
                       const Tap tx = GridTap(step, x0 + j, cw);
                       const int32_t j1 = tx.i + right;
                       uTaps->set(j, tx.i * uStep, j1 * uStep, tx.w);
                       vTaps->set(j, tx.i * vStep, j1 * vStep, tx.w);
                   }
               },
               [&](int32_t y, int32_t* lower) {
                   const Tap ty = GridTap(step, rowScale * y, ch);
                   *lower = LowerRow(ty, down);
                   return ty;
               });
}

// Planar chroma at half width and full height. Rows on the grid of the luma rows;
// columns on a grid of their own that starts at half the luma grid's first position
// and advances half a step per mask column, reading the byte pair of each position.
void ChromaPlanarFullHeight(const ImageBuffer& pic, const PixelLayout& layout,
                            const MaskPlane& mask, uint32_t step) {
    const int32_t cw = pic.width / 2, sh = pic.height;
    const int32_t e = static_cast<int32_t>(step >> 1) - 32768;
    const int32_t half = static_cast<int32_t>(step >> 1);
    ChromaPass(pic, layout, mask,
               [&](int32_t x0, int32_t n, ColumnTaps* uTaps, ColumnTaps* vTaps) {
                   for (int32_t j = 0; j < n; ++j) {
                       int64_t o = (e >> 1) + static_cast<int64_t>(x0 + j) * half;
                       int32_t b0 = 0, w = 0;
                       if (o >= 0) {
                           b0 = static_cast<int32_t>(2 * (o >> 16));
                           w = static_cast<int32_t>(o & 0xFFFF);
                       }
                       // For an odd chroma width the pair's second byte can fall past the
                       // row: the row's last byte stands in for it.
                       b0 = std::min(b0, cw - 1);
                       const int32_t b1 = std::min(b0 + 1, cw - 1);
                       uTaps->set(j, b0, b1, w);
                       vTaps->set(j, b0, b1, w);
                   }
               },
               [&](int32_t y, int32_t* lower) {
                   const Tap ty = GridTap(step, 2 * y, sh);
                   *lower = LowerRow(ty, 1);
                   return ty;
               });
}

}  // namespace

bool ScalePictureToLuma(const ImageBuffer& pic, const PixelLayout& layout, uint8_t* dst,
                        int32_t dstPitch, int32_t dw, int32_t dh, const MaskPlane& mask,
                        uint32_t step) {
    switch (layout.family) {
        case FormatFamily::Rgb:
            if (layout.format != VPL_PIX_BGR24) return false;
            ScaleBgrToLuma(pic, dst, dstPitch, dw, dh, mask, step);
            return true;
        case FormatFamily::Packed422:
            ScalePackedToLuma(pic, layout, dst, dstPitch, dw, dh, mask, step);
            return true;
        case FormatFamily::Planar:
        case FormatFamily::SemiPlanar: {
            FDT_ResizeGray(dst, dstPitch, dw, dh, pic.plane[0], pic.pitch[0], pic.width,
                           pic.height, step);
            // A picture without colour is not put through the skin rule: the mask stays 1.
            if (!PlanesCarryColour(pic, layout)) return true;
            const bool fullHeight = layout.plane[1].shiftY == 0;
            if (fullHeight && layout.family == FormatFamily::Planar)
                ChromaPlanarFullHeight(pic, layout, mask, step);
            else ChromaHalfWidth(pic, layout, mask, step, fullHeight);
            return true;
        }
        default:
            return false;
    }
}

void FDT_CropResizeGray(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                        int32_t sw, int32_t sh, int32_t dw, int32_t dh, float k, int32_t cx,
                        int32_t cy) {
    const int32_t l = static_cast<int32_t>(static_cast<double>(k) * 1024.0);
    const int32_t inv = static_cast<int32_t>(1024.0 / static_cast<double>(k));
    const int32_t m = (l * dw + 512) >> 11;
    int32_t c0 = 0, r0 = 0, c1 = dw, r1 = dh;
    if (cx - m < 0) c0 = ((((inv * (m - cx + 1) + 512) >> 10) + 3) / 4) * 4;
    if (cy - m < 0) r0 = (inv * (m - cy + 1) + 512) >> 10;
    if (sw - 1 < cx + m) c1 = dw - ((inv * (cx + m - sw + 1) + 512) >> 10);
    if (sh - 1 < cy + m) r1 = dh - ((inv * (cy + m - sh + 1) + 512) >> 10);
    const int32_t left = cx - ((l * (dw >> 1) + 512) >> 10);
    const int32_t top = cy - ((l * (dh >> 1) + 512) >> 10);
    for (int32_t r = r0; r < r1; ++r) {
        int32_t u = (l >> 1) - 512 + r * l;
        int32_t sr = top + (u >> 10);
        int32_t wy = u & 0x3FF;
        // Rows whose samples would lie outside the picture are left as they are; the
        // row below the last one only ever comes with weight 0 and is replaced by it.
        if (sr < 0 || sr > sh - 1) continue;
        const uint8_t* row0 = src + sr * srcPitch;
        const uint8_t* row1 = sr + 1 <= sh - 1 ? row0 + srcPitch : row0;
        uint8_t* out = dst + r * dstPitch;
        for (int32_t c = c0; c < c1; ++c) {
            int32_t t = (l >> 1) - 512 + c * l;
            int32_t sc = left + (t >> 10);
            if (sc < 0 || sc > sw - 1) continue;
            int32_t wx = t & 0x3FF;
            int32_t sc1 = sc + 1 <= sw - 1 ? sc + 1 : sc;
            int32_t a = row0[sc], b = row0[sc1], c2 = row1[sc], d = row1[sc1];
            int32_t tv = a * 1024 + wx * (b - a);
            int32_t bv = c2 * 1024 + wx * (d - c2);
            out[c] = static_cast<uint8_t>((tv * 1024 + wy * (bv - tv)) >> 20);
        }
    }
}

void FDT_PadLevel(uint8_t* plane, int32_t pitch, int32_t lw, int32_t lh) {
    auto px = [&](int32_t row, int32_t col) -> uint8_t& { return plane[row * pitch + col]; };
    for (int32_t y = lh - 1; y >= 0; --y)
        for (int32_t x = lw - 1; x >= 0; --x) px(y + 6, x + 6) = px(y, x);
    for (int32_t j = 0; j <= 5; ++j)
        for (int32_t x = 6; x <= lw + 5; ++x) {
            px(5 - j, x) = px(6 - j, x);
            px(lh + 6 + j, x) = px(lh + 5 + j, x);
        }
    for (int32_t y = 6; y <= lh + 5; ++y)
        for (int32_t j = 0; j <= 5; ++j) {
            px(y, 5 - j) = px(y, 6 - j);
            px(y, lw + 6 + j) = px(y, lw + 5 + j);
        }
    for (int32_t r = 0; r <= 5; ++r)
        for (int32_t k = 0; k <= 5; ++k) {
            px(r, k) = static_cast<uint8_t>((px(r, 6) + px(r + 6, 0)) >> 1);
            px(r, lw + 6 + k) = static_cast<uint8_t>((px(r, lw) + px(r + 6, lw + 6)) >> 1);
        }
    for (int32_t r = lh + 6; r <= lh + 11; ++r)
        for (int32_t k = 0; k <= 5; ++k) {
            px(r, k) = static_cast<uint8_t>((px(r, 6) + px(r - 6, 0)) >> 1);
            px(r, lw + 6 + k) = static_cast<uint8_t>((px(r, lw) + px(r - 6, lw + 6)) >> 1);
        }
}

}  // namespace vpl_detect
