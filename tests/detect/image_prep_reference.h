// The resamplers of detect/image_prep.cpp in their first, plainly scalar form: every
// pixel from its own grid taps, one bilinear sample at a time. The fast forms must give
// these bytes exactly.
#pragma once

#include <algorithm>
#include <cstdint>

#include "detect/image_prep.h"

namespace prep_reference {
namespace {

using vpl_detect::FailsSkinRule;
using vpl_detect::kColourlessChromaSpread;
using vpl_detect::MaskPlane;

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

// The column taps of a resampling row, kTapChunk columns at a time: every row of the
// output reuses them.
constexpr int32_t kTapChunk = 128;

inline int32_t ColumnTaps(uint32_t step, int32_t c0, int32_t dw, int32_t sw, Tap* taps) {
    const int32_t n = std::min(kTapChunk, dw - c0);
    for (int32_t j = 0; j < n; ++j) taps[j] = GridTap(step, c0 + j, sw);
    return n;
}

inline int32_t Lerp16(int32_t a, int32_t b, int32_t w) { return ((a << 16) + w * (b - a)) >> 16; }

inline int32_t Bilinear(int32_t a, int32_t b, int32_t c, int32_t d, int32_t wx, int32_t wy) {
    int32_t top = Lerp16(a, b, wx);
    int32_t bottom = Lerp16(c, d, wx);
    return Lerp16(top, bottom, wy);
}

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline void ApplySkinRule(const MaskPlane& mask, int32_t x, int32_t y, int32_t u, int32_t v) {
    if (x < mask.width && y < mask.height && FailsSkinRule(u, v)) mask.data[y * mask.pitch + x] = 0;
}

// Range of the chroma samples seen; a picture whose samples all lie within
// kColourlessChromaSpread levels in U and in V has no colour of its own (grey, or grey
// under one tint).
struct ChromaRange {
    int32_t uMin = 255, uMax = 0, vMin = 255, vMax = 0;
    void add(int32_t u, int32_t v) {
        uMin = std::min(uMin, u);
        uMax = std::max(uMax, u);
        vMin = std::min(vMin, v);
        vMax = std::max(vMax, v);
    }
    bool colourless() const {
        return uMax - uMin <= kColourlessChromaSpread && vMax - vMin <= kColourlessChromaSpread;
    }
};

// Without colour the skin rule has no evidence to reject on: the mask is set back to 1.
void ClearSkinRule(const MaskPlane& mask) {
    for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x) mask.data[y * mask.pitch + x] = 1;
}

// Second pass shared by the planar and semi-planar formats: reads one chroma pair per
// mask pixel through a sampler and applies the skin rule.
template <typename Sampler>
void ChromaPass(const MaskPlane& mask, Sampler sample) {
    for (int32_t y = 0; y < mask.height; ++y)
        for (int32_t x = 0; x < mask.width; ++x) {
            int32_t u, v;
            sample(x, y, &u, &v);
            if (FailsSkinRule(u, v)) mask.data[y * mask.pitch + x] = 0;
        }
}

void ResizeGrayReference(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                         int32_t srcPitch, int32_t sw, int32_t sh, uint32_t step) {
    Tap taps[kTapChunk];
    const int32_t right = sw >= 2 ? 1 : 0;
    for (int32_t c0 = 0; c0 < dw; c0 += kTapChunk) {
        const int32_t n = ColumnTaps(step, c0, dw, sw, taps);
        for (int32_t r = 0; r < dh; ++r) {
            Tap ty = GridTap(step, r, sh);
            const uint8_t* row0 = src + ty.i * srcPitch;
            const uint8_t* row1 = sh >= 2 ? row0 + srcPitch : row0;
            uint8_t* out = dst + r * dstPitch + c0;
            for (int32_t j = 0; j < n; ++j) {
                const Tap tx = taps[j];
                const int32_t j1 = tx.i + right;
                out[j] = static_cast<uint8_t>(Bilinear(row0[tx.i], row0[j1], row1[tx.i], row1[j1], tx.w, ty.w));
            }
        }
    }
}

using vpl::FormatFamily;
using vpl::PixelLayout;
using vpl::SampleSite;

// 0x201: B, G and R each interpolated, luma from them; the chroma of the even pixels
// from the interpolated colour and its luma.
void ScaleBgrToLuma(const ImageBuffer& pic, uint8_t* dst, int32_t dstPitch, int32_t dw,
                    int32_t dh, const MaskPlane& mask, uint32_t step) {
    const int32_t sw = pic.width, sh = pic.height, srcPitch = pic.pitch[0];
    ChromaRange range;
    for (int32_t r = 0; r < dh; ++r) {
        Tap ty = GridTap(step, r, sh);
        const uint8_t* row0 = pic.plane[0] + static_cast<int64_t>(ty.i) * srcPitch;
        const uint8_t* row1 = row0 + srcPitch;
        uint8_t* out = dst + r * dstPitch;
        for (int32_t c = 0; c < dw; ++c) {
            Tap tx = GridTap(step, c, sw);
            const uint8_t* a = row0 + 3 * tx.i;
            const uint8_t* cc = row1 + 3 * tx.i;
            int32_t bgr[3];
            for (int ch = 0; ch < 3; ++ch)
                bgr[ch] = Bilinear(a[ch], a[ch + 3], cc[ch], cc[ch + 3], tx.w, ty.w);
            int32_t y = (117 * bgr[0] + 601 * bgr[1] + 306 * bgr[2]) >> 10;
            out[c] = static_cast<uint8_t>(y);
            if (((r | c) & 1) == 0) {
                int32_t u = Clamp255(((bgr[0] - y) * 578 + 131072) >> 10);
                int32_t v = Clamp255(((bgr[2] - y) * 730 + 131072) >> 10);
                ApplySkinRule(mask, c >> 1, r >> 1, u, v);
                range.add(u, v);
            }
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
    for (int32_t r = 0; r < dh; ++r) {
        Tap ty = GridTap(step, r, sh);
        const uint8_t* row0 = pic.plane[0] + static_cast<int64_t>(ty.i) * pic.pitch[0];
        const uint8_t* row1 = row0 + pic.pitch[0];
        uint8_t* out = dst + r * dstPitch;
        for (int32_t c = 0; c < dw; ++c) {
            Tap tx = GridTap(step, c, sw);
            const int32_t j = tx.i;
            const int32_t l0 = lumaAt(j), l1 = lumaAt(j + 1);
            out[c] = static_cast<uint8_t>(Bilinear(row0[l0], row0[l1], row1[l0], row1[l1], tx.w, ty.w));
            if (((r | c) & 1) == 0) {
                const int32_t m = j >> 1;
                // The neighbour macropixel past the row end only comes with weight 0 (or the
                // edge weight): the last macropixel stands in for it.
                const int32_t m1 = std::min(m + 1, lastMacro);
                const int32_t b0 = m * pair, b1 = m1 * pair;
                int32_t u = Bilinear(row0[b0 + uOff], row0[b1 + uOff], row1[b0 + uOff],
                                     row1[b1 + uOff], tx.w, ty.w);
                int32_t v = Bilinear(row0[b0 + vOff], row0[b1 + vOff], row1[b0 + vOff],
                                     row1[b1 + vOff], tx.w, ty.w);
                ApplySkinRule(mask, c >> 1, r >> 1, u, v);
                range.add(u, v);
            }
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

// Chroma at half width, bilinear on the chroma grid with the edge rule on each axis. At
// half height (planar or interleaved) the grid takes the working step over the chroma
// rows; at full height (interleaved) the rows lie on the grid of the luma rows, so each
// mask row advances two chroma rows.
void ChromaHalfWidth(const ImageBuffer& pic, const PixelLayout& layout, const MaskPlane& mask,
                     uint32_t step, bool fullHeight) {
    const int32_t cw = pic.width / 2, ch = fullHeight ? pic.height : pic.height / 2;
    const int32_t rowScale = fullHeight ? 2 : 1;
    const SampleSite& us = layout.u;
    const SampleSite& vs = layout.v;
    ChromaPass(mask, [&](int32_t x, int32_t y, int32_t* uo, int32_t* vo) {
        Tap tx = GridTap(step, x, cw);
        Tap ty = GridTap(step, rowScale * y, ch);
        const int32_t j1 = cw >= 2 ? tx.i + 1 : tx.i;
        const int32_t r1 = ch >= 2 ? ty.i + 1 : ty.i;
        const uint8_t* u0 = ChromaRow(pic, us, ty.i);
        const uint8_t* u1 = ChromaRow(pic, us, r1);
        const uint8_t* v0 = ChromaRow(pic, vs, ty.i);
        const uint8_t* v1 = ChromaRow(pic, vs, r1);
        const int32_t a = tx.i * us.step, b = j1 * us.step;
        const int32_t c = tx.i * vs.step, d = j1 * vs.step;
        *uo = Bilinear(u0[a], u0[b], u1[a], u1[b], tx.w, ty.w);
        *vo = Bilinear(v0[c], v0[d], v1[c], v1[d], tx.w, ty.w);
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
    ChromaPass(mask, [&](int32_t x, int32_t y, int32_t* uo, int32_t* vo) {
        Tap ty = GridTap(step, 2 * y, sh);
        int64_t o = (e >> 1) + static_cast<int64_t>(x) * half;
        int32_t b0 = 0, w = 0;
        if (o >= 0) {
            b0 = static_cast<int32_t>(2 * (o >> 16));
            w = static_cast<int32_t>(o & 0xFFFF);
        }
        // For an odd chroma width the pair's second byte can fall past the row: the row's
        // last byte stands in for it.
        b0 = std::min(b0, cw - 1);
        const int32_t b1 = std::min(b0 + 1, cw - 1);
        const uint8_t* u0 = ChromaRow(pic, layout.u, ty.i);
        const uint8_t* u1 = ChromaRow(pic, layout.u, ty.i + 1);
        const uint8_t* v0 = ChromaRow(pic, layout.v, ty.i);
        const uint8_t* v1 = ChromaRow(pic, layout.v, ty.i + 1);
        *uo = Bilinear(u0[b0], u0[b1], u1[b0], u1[b1], w, ty.w);
        *vo = Bilinear(v0[b0], v0[b1], v1[b0], v1[b1], w, ty.w);
    });
}

bool ScalePictureToLumaReference(const ImageBuffer& pic, const PixelLayout& layout, uint8_t* dst,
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
            ResizeGrayReference(dst, dstPitch, dw, dh, pic.plane[0], pic.pitch[0], pic.width,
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

}  // namespace
}  // namespace prep_reference
