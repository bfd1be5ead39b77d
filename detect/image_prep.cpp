// Working luma, skin mask, level and crop resamplers.
#include "detect/image_prep.h"

#include <algorithm>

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

}  // namespace

uint32_t ResampleStepQ16(float scale) {
    float product = scale * 65536.0f;
    return static_cast<uint32_t>(static_cast<double>(product) + 0.5);
}

void FDT_ResizeGray(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                    int32_t srcPitch, int32_t sw, int32_t sh, uint32_t step) {
    for (int32_t r = 0; r < dh; ++r) {
        Tap ty = GridTap(step, r, sh);
        const uint8_t* row0 = src + ty.i * srcPitch;
        const uint8_t* row1 = sh >= 2 ? row0 + srcPitch : row0;
        uint8_t* out = dst + r * dstPitch;
        for (int32_t c = 0; c < dw; ++c) {
            Tap tx = GridTap(step, c, sw);
            int32_t j1 = sw >= 2 ? tx.i + 1 : tx.i;
            out[c] = static_cast<uint8_t>(
                Bilinear(row0[tx.i], row0[j1], row1[tx.i], row1[j1], tx.w, ty.w));
        }
    }
}

void FDT_ScaleBgrToLuma(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                        int32_t srcPitch, int32_t sw, int32_t sh, const MaskPlane& mask,
                        uint32_t step) {
    for (int32_t r = 0; r < dh; ++r) {
        Tap ty = GridTap(step, r, sh);
        const uint8_t* row0 = src + ty.i * srcPitch;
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
            }
        }
    }
}

void FDT_ScaleYuyvToLuma(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                         int32_t srcPitch, int32_t sw, int32_t sh, const MaskPlane& mask,
                         uint32_t step) {
    const int32_t lastMacro = sw / 2 - 1;
    for (int32_t r = 0; r < dh; ++r) {
        Tap ty = GridTap(step, r, sh);
        const uint8_t* row0 = src + ty.i * srcPitch;
        const uint8_t* row1 = row0 + srcPitch;
        uint8_t* out = dst + r * dstPitch;
        for (int32_t c = 0; c < dw; ++c) {
            Tap tx = GridTap(step, c, sw);
            int32_t j = tx.i;
            out[c] = static_cast<uint8_t>(
                Bilinear(row0[2 * j], row0[2 * j + 2], row1[2 * j], row1[2 * j + 2], tx.w, ty.w));
            if (((r | c) & 1) == 0) {
                int32_t m = j >> 1;
                // The neighbour macropixel past the row end only comes with weight 0 (or the
                // edge weight): the last macropixel stands in for it.
                int32_t m1 = std::min(m + 1, lastMacro);
                int32_t u = Bilinear(row0[4 * m + 1], row0[4 * m1 + 1], row1[4 * m + 1],
                                     row1[4 * m1 + 1], tx.w, ty.w);
                int32_t v = Bilinear(row0[4 * m + 3], row0[4 * m1 + 3], row1[4 * m + 3],
                                     row1[4 * m1 + 3], tx.w, ty.w);
                ApplySkinRule(mask, c >> 1, r >> 1, u, v);
            }
        }
    }
}

void FDT_ScaleI420ToLuma(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh, const uint8_t* src,
                         int32_t srcPitch, int32_t sw, int32_t sh, const MaskPlane& mask,
                         uint32_t step, const uint8_t* u, const uint8_t* v, int32_t chromaPitch) {
    FDT_ResizeGray(dst, dstPitch, dw, dh, src, srcPitch, sw, sh, step);
    const int32_t cw = sw / 2, ch = sh / 2;
    ChromaPass(mask, [&](int32_t x, int32_t y, int32_t* uo, int32_t* vo) {
        Tap tx = GridTap(step, x, cw);
        Tap ty = GridTap(step, y, ch);
        int32_t j1 = cw >= 2 ? tx.i + 1 : tx.i;
        int32_t o0 = ty.i * chromaPitch, o1 = (ch >= 2 ? ty.i + 1 : ty.i) * chromaPitch;
        *uo = Bilinear(u[o0 + tx.i], u[o0 + j1], u[o1 + tx.i], u[o1 + j1], tx.w, ty.w);
        *vo = Bilinear(v[o0 + tx.i], v[o0 + j1], v[o1 + tx.i], v[o1 + j1], tx.w, ty.w);
    });
}

void FDT_ScaleYuv422pToLuma(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh,
                            const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                            const MaskPlane& mask, uint32_t step, const uint8_t* u,
                            int32_t chromaPitch, const uint8_t* v) {
    FDT_ResizeGray(dst, dstPitch, dw, dh, src, srcPitch, sw, sh, step);
    const int32_t cw = sw / 2;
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
        int32_t b1 = std::min(b0 + 1, cw - 1);
        int32_t r0 = ty.i * chromaPitch, r1 = (ty.i + 1) * chromaPitch;
        *uo = Bilinear(u[r0 + b0], u[r0 + b1], u[r1 + b0], u[r1 + b1], w, ty.w);
        *vo = Bilinear(v[r0 + b0], v[r0 + b1], v[r1 + b0], v[r1 + b1], w, ty.w);
    });
}

void FDT_ScaleSemiPlanarToLuma(uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh,
                               const uint8_t* src, int32_t srcPitch, int32_t sw, int32_t sh,
                               const MaskPlane& mask, uint32_t step, const uint8_t* uv,
                               int32_t chromaPitch, bool vFirst, bool fullHeight) {
    FDT_ResizeGray(dst, dstPitch, dw, dh, src, srcPitch, sw, sh, step);
    const int32_t cw = sw / 2, ch = fullHeight ? sh : sh / 2;
    const int32_t uOff = vFirst ? 1 : 0, vOff = vFirst ? 0 : 1;
    ChromaPass(mask, [&](int32_t x, int32_t y, int32_t* uo, int32_t* vo) {
        Tap tx = GridTap(step, x, cw);
        Tap ty = GridTap(step, fullHeight ? 2 * y : y, ch);
        int32_t c0 = 2 * tx.i, c1 = 2 * (cw >= 2 ? tx.i + 1 : tx.i);
        const uint8_t* r0 = uv + ty.i * chromaPitch;
        const uint8_t* r1 = uv + (ch >= 2 ? ty.i + 1 : ty.i) * chromaPitch;
        *uo = Bilinear(r0[c0 + uOff], r0[c1 + uOff], r1[c0 + uOff], r1[c1 + uOff], tx.w, ty.w);
        *vo = Bilinear(r0[c0 + vOff], r0[c1 + vOff], r1[c0 + vOff], r1[c1 + vOff], tx.w, ty.w);
    });
}

bool IsDetectorFormat(uint32_t format) {
    switch (format) {
        case 0x201: case 0x501: case 0x601: case 0x603: case 0x801: case 0x802: case 0x803:
            return true;
        default:
            return false;
    }
}

bool ScalePictureToLuma(uint32_t format, uint8_t* dst, int32_t dstPitch, int32_t dw, int32_t dh,
                        uint8_t* const planes[3], const int32_t pitches[2], int32_t w, int32_t h,
                        const MaskPlane& mask, uint32_t step) {
    switch (format) {
        case 0x201:
            FDT_ScaleBgrToLuma(dst, dstPitch, dw, dh, planes[0], pitches[0], w, h, mask, step);
            return true;
        case 0x501:
            FDT_ScaleYuyvToLuma(dst, dstPitch, dw, dh, planes[0], pitches[0], w, h, mask, step);
            return true;
        case 0x601:
            FDT_ScaleI420ToLuma(dst, dstPitch, dw, dh, planes[0], pitches[0], w, h, mask, step,
                                planes[1], planes[2], pitches[1]);
            return true;
        case 0x603:
            FDT_ScaleYuv422pToLuma(dst, dstPitch, dw, dh, planes[0], pitches[0], w, h, mask, step,
                                   planes[1], pitches[1], planes[2]);
            return true;
        case 0x801:
        case 0x802:
        case 0x803:
            FDT_ScaleSemiPlanarToLuma(dst, dstPitch, dw, dh, planes[0], pitches[0], w, h, mask,
                                      step, planes[1], pitches[1], format == 0x802,
                                      format == 0x803);
            return true;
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
