// Face-patch crops: a square patch around a known face, sampled from the frame in its own
// pixel format (nearest neighbour) or from the working luma (bilinear). The parts of the
// patch that map outside the frame are not written; every sampled position is clamped to
// the frame, so rounding at large scales or off-frame centres never reads past its edge.
#include <algorithm>
#include <cstring>

#include "track/kernels.h"
#include "track/tracker.h"

namespace ftk {
namespace {

struct CropGeometry {
    int32_t step;
    int32_t inverse;
    int32_t c0, c1, r0, r1;
    int32_t x0, y0;
};

inline int32_t mapBack(int64_t over, int32_t inverse) {
    return static_cast<int32_t>((over * inverse + 512) >> 10);
}

// The written area and the origin; margin is 1 for the nearest crop (and columns rounded
// to four with one more), 0 for the bilinear crop.
CropGeometry cropGeometry(int32_t srcWidth, int32_t srcHeight, int32_t pw, int32_t ph, float scale, int32_t cx,
                          int32_t cy, bool nearest) {
    CropGeometry g;
    g.step = static_cast<int32_t>(static_cast<double>(scale) * 1024.0);
    g.inverse = static_cast<int32_t>(1024.0 / static_cast<double>(scale));
    const int64_t half = (static_cast<int64_t>(pw) * g.step + 512) >> 11;
    const int32_t extra = nearest ? 1 : 0;
    g.c0 = 0;
    g.c1 = pw;
    g.r0 = 0;
    g.r1 = ph;
    if (cx - half < 0) g.c0 = (mapBack(half - cx + 1, g.inverse) + (nearest ? 4 : 3)) & ~3;
    if (cy - half < 0) g.r0 = mapBack(half - cy + 1, g.inverse) + extra;
    if (cx + half > srcWidth - 1) g.c1 = pw - mapBack(cx + half - srcWidth + 1, g.inverse) - extra;
    if (cy + half > srcHeight - 1) g.r1 = ph - mapBack(cy + half - srcHeight + 1, g.inverse) - extra;
    g.c0 = std::max(g.c0, 0);
    g.r0 = std::max(g.r0, 0);
    g.c1 = std::min(g.c1, pw);
    g.r1 = std::min(g.r1, ph);
    g.x0 = cx - static_cast<int32_t>(((static_cast<int64_t>(pw >> 1) * g.step + 512) >> 10));
    g.y0 = cy - static_cast<int32_t>(((static_cast<int64_t>(ph >> 1) * g.step + 512) >> 10));
    return g;
}

inline int32_t clampTo(int64_t v, int32_t last) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), last));
}

// Luma readers of the formats: the value of source pixel x of a row.
struct Luma565High {
    static int32_t at(const uint8_t* row, int32_t x) {
        const int32_t w = row[2 * x] | (row[2 * x + 1] << 8);
        return (117 * ((w << 3) & 0xF8) + 601 * ((w >> 3) & 0xFC) + 306 * ((w >> 8) & 0xF8)) >> 10;
    }
};
struct Luma565Low {
    static int32_t at(const uint8_t* row, int32_t x) {
        const int32_t w = row[2 * x] | (row[2 * x + 1] << 8);
        return (117 * ((w >> 8) & 0xF8) + 601 * ((w >> 3) & 0xFC) + 306 * ((w << 3) & 0xF8)) >> 10;
    }
};
template <int kB, int kG, int kR, int kBytes>
struct LumaRgb {
    static int32_t at(const uint8_t* row, int32_t x) {
        const uint8_t* p = row + kBytes * x;
        return (117 * p[kB] + 601 * p[kG] + 306 * p[kR]) >> 10;
    }
};
template <int kOffset, bool kInvert>
struct LumaPacked {
    static int32_t at(const uint8_t* row, int32_t x) {
        const int32_t y = row[2 * x + kOffset];
        return kInvert ? 255 - y : y;
    }
};
struct LumaPlane {
    static int32_t at(const uint8_t* row, int32_t x) { return row[x]; }
};

template <class Reader, bool kTrackerImage>
void cropNearest(uint8_t* dst, int32_t dstPitch, const void* src, int32_t srcPitch, int32_t srcWidth,
                 int32_t srcHeight, int32_t pw, int32_t ph, float scale, int32_t cx, int32_t cy) {
    const uint8_t* base = kTrackerImage ? static_cast<const TrackerImage*>(src)->plane[0]
                                        : static_cast<const uint8_t*>(src);
    const CropGeometry g = cropGeometry(srcWidth, srcHeight, pw, ph, scale, cx, cy, true);
    if (g.c1 <= g.c0 || g.r1 <= g.r0) return;
    for (int32_t i = g.r0; i < g.r1; ++i) {
        const int32_t sy = clampTo(g.y0 + ((static_cast<int64_t>(g.step) * i + 512) >> 10), srcHeight - 1);
        const uint8_t* row = base + static_cast<intptr_t>(sy) * srcPitch;
        uint8_t* out = dst + static_cast<intptr_t>(i) * dstPitch;
        for (int32_t j = g.c0; j < g.c1; ++j) {
            const int32_t sx = clampTo(g.x0 + ((static_cast<int64_t>(g.step) * j + 512) >> 10), srcWidth - 1);
            out[j] = static_cast<uint8_t>(Reader::at(row, sx));
        }
    }
}

}  // namespace

PatchCropCallback patchCropMember(uint32_t format) {
    switch (format) {
    case VPL_PIX_RGB565: return cropNearest<Luma565High, false>;
    case VPL_PIX_BGR565: return cropNearest<Luma565Low, false>;
    case VPL_PIX_BGR24: return cropNearest<LumaRgb<0, 1, 2, 3>, false>;
    case VPL_PIX_RGB24: return cropNearest<LumaRgb<2, 1, 0, 3>, false>;
    case VPL_PIX_BGRX32: return cropNearest<LumaRgb<0, 1, 2, 4>, false>;
    case VPL_PIX_YUYV: return cropNearest<LumaPacked<0, false>, false>;
    case VPL_PIX_UYVY:
    case VPL_PIX_UYVY_GREY: return cropNearest<LumaPacked<1, false>, false>;
    case VPL_PIX_UYVY_INVERTED: return cropNearest<LumaPacked<1, true>, false>;
    case VPL_PIX_I420:
    case VPL_PIX_I422:
    case VPL_PIX_YV12:
    case VPL_PIX_NV12:
    case VPL_PIX_NV21:
    case VPL_PIX_NV16: return cropNearest<LumaPlane, true>;
    default: return nullptr;
    }
}

void cropFacePatchBilinear(uint8_t* dst, int32_t dstPitch, const void* src, int32_t srcPitch, int32_t srcWidth,
                           int32_t srcHeight, int32_t pw, int32_t ph, float scale, int32_t cx, int32_t cy) {
    const uint8_t* base = static_cast<const uint8_t*>(src);
    const CropGeometry g = cropGeometry(srcWidth, srcHeight, pw, ph, scale, cx, cy, false);
    if (g.c1 <= g.c0 || g.r1 <= g.r0) return;
    const int32_t p0 = (g.step >> 1) - 512;
    for (int32_t i = g.r0; i < g.r1; ++i) {
        const int64_t py = p0 + static_cast<int64_t>(g.step) * i;
        const int32_t fy = static_cast<int32_t>(py & 1023);
        const int32_t ry = clampTo(g.y0 + (py >> 10), srcHeight - 1);
        const int32_t ry1 = fy != 0 ? clampTo(static_cast<int64_t>(g.y0) + (py >> 10) + 1, srcHeight - 1) : ry;
        const uint8_t* row0 = base + static_cast<intptr_t>(ry) * srcPitch;
        const uint8_t* row1 = base + static_cast<intptr_t>(ry1) * srcPitch;
        uint8_t* out = dst + static_cast<intptr_t>(i) * dstPitch;
        for (int32_t j = g.c0; j < g.c1; ++j) {
            const int64_t px = p0 + static_cast<int64_t>(g.step) * j;
            const int32_t fx = static_cast<int32_t>(px & 1023);
            const int32_t q = clampTo(g.x0 + (px >> 10), srcWidth - 1);
            const int32_t q1 = fx != 0 ? clampTo(static_cast<int64_t>(g.x0) + (px >> 10) + 1, srcWidth - 1) : q;
            const int32_t a = row0[q], b = row0[q1], d = row1[q], e = row1[q1];
            const int32_t top = 1024 * a + fx * (b - a);
            const int32_t bottom = 1024 * d + fx * (e - d);
            out[j] = static_cast<uint8_t>((1024 * top + fy * (bottom - top)) >> 20);
        }
    }
}

}  // namespace ftk
