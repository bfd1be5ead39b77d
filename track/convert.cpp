// Frame conversion and resampling: every frame becomes an 8-bit working luma plane and two
// half-size chroma planes, sampled by a Q10 step at nearest-neighbour positions
// (v x step + 512) >> 10; chroma steps are twice the luma step and read in Q11.
#include <algorithm>

#include "track/kernels.h"
#include "track/tracker.h"

namespace ftk {
namespace {

inline int32_t samplePos(int32_t stepQ10, int32_t i, int32_t last) {
    return std::min((stepQ10 * i + 512) >> 10, last);
}

inline int32_t lumaOfRgb(int32_t r, int32_t g, int32_t b) { return (117 * b + 601 * g + 306 * r) >> 10; }

// ---- RGB pixel readers: R, G, B as bytes (5-6-5 fields moved to the top of their byte).
struct Rgb565RedHigh {
    static constexpr int32_t kBytes = 2;
    static void read(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) {
        const int32_t w = p[0] | (p[1] << 8);
        *r = (w >> 8) & 0xF8;
        *g = (w >> 3) & 0xFC;
        *b = (w << 3) & 0xF8;
    }
};
struct Rgb565RedLow {
    static constexpr int32_t kBytes = 2;
    static void read(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) {
        const int32_t w = p[0] | (p[1] << 8);
        *r = (w << 3) & 0xF8;
        *g = (w >> 3) & 0xFC;
        *b = (w >> 8) & 0xF8;
    }
};
struct Bgr24 {
    static constexpr int32_t kBytes = 3;
    static void read(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) { *b = p[0]; *g = p[1]; *r = p[2]; }
};
struct Rgb24 {
    static constexpr int32_t kBytes = 3;
    static void read(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) { *r = p[0]; *g = p[1]; *b = p[2]; }
};
struct Bgrx32 {
    static constexpr int32_t kBytes = 4;
    static void read(const uint8_t* p, int32_t* r, int32_t* g, int32_t* b) { *b = p[0]; *g = p[1]; *r = p[2]; }
};

enum class ChromaForm { Difference, Matrix };

// RGB members: chroma on the rows of one parity from the pixel of output column 2k + 1.
template <class Px, int kChromaParity, ChromaForm kForm>
void convertRgb(uint8_t* luma, uint8_t* u, uint8_t* v, int32_t chromaPitch, int32_t lumaPitch, const uint8_t* src,
                int32_t srcPitch, int32_t stepQ10, int32_t width, int32_t height, SourceLimit limit) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<intptr_t>(samplePos(stepQ10, y, limit.lastRow)) * srcPitch;
        uint8_t* out = luma + static_cast<intptr_t>(y) * lumaPitch;
        const bool chromaRow = (y & 1) == kChromaParity;
        uint8_t* ur = u + static_cast<intptr_t>(y >> 1) * chromaPitch;
        uint8_t* vr = v + static_cast<intptr_t>(y >> 1) * chromaPitch;
        for (int32_t x = 0; x < width; ++x) {
            int32_t r, g, b;
            Px::read(row + samplePos(stepQ10, x, limit.lastCol) * Px::kBytes, &r, &g, &b);
            const int32_t yv = lumaOfRgb(r, g, b);
            out[x] = static_cast<uint8_t>(yv);
            if (chromaRow && (x & 1) != 0) {
                int32_t uv, vv;
                if (kForm == ChromaForm::Difference) {
                    uv = (((b - yv) * 578) >> 10) + 128;
                    vv = (((r - yv) * 730) >> 10) + 128;
                } else {
                    uv = (512 * b - 338 * g - 172 * r + 131072) >> 10;
                    vv = (512 * r - 428 * g - 82 * b + 131072) >> 10;
                }
                ur[x >> 1] = static_cast<uint8_t>(uv);
                vr[x >> 1] = static_cast<uint8_t>(vv);
            }
        }
    }
}

// Packed 4:2:2 members. A pixel pair is a 4-byte group; kLuma is the luma byte of pixel x
// within its two bytes, kU and kV the chroma bytes within the group. Chroma rows are odd.
// kGroupOfColumn: the group is that of the source pixel of output column 2k (0x501);
// otherwise group (step k + 512) >> 10 (0x503 order).
template <int kLuma, int kU, int kV, bool kInvert, bool kGroupOfColumn>
void convertPacked(uint8_t* luma, uint8_t* u, uint8_t* v, int32_t chromaPitch, int32_t lumaPitch,
                   const uint8_t* src, int32_t srcPitch, int32_t stepQ10, int32_t width, int32_t height,
                   SourceLimit limit) {
    const uint8_t flip = kInvert ? 0xFF : 0x00;
    // Every group read lies wholly in the region: the last whole pair.
    const int32_t lastGroup = std::max(0, ((limit.lastCol + 1) >> 1) - 1);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<intptr_t>(samplePos(stepQ10, y, limit.lastRow)) * srcPitch;
        uint8_t* out = luma + static_cast<intptr_t>(y) * lumaPitch;
        for (int32_t x = 0; x < width; ++x) {
            out[x] = static_cast<uint8_t>(row[2 * samplePos(stepQ10, x, limit.lastCol) + kLuma] ^ flip);
        }
        if ((y & 1) == 0) continue;
        uint8_t* ur = u + static_cast<intptr_t>(y >> 1) * chromaPitch;
        uint8_t* vr = v + static_cast<intptr_t>(y >> 1) * chromaPitch;
        // Every chroma column is written, the last one of a width of 2 mod 4 included.
        for (int32_t k = 0; k < (width >> 1); ++k) {
            int32_t group = kGroupOfColumn ? samplePos(stepQ10, 2 * k, limit.lastCol) >> 1 : (stepQ10 * k + 512) >> 10;
            group = std::min(group, lastGroup);
            const uint8_t* g = row + 4 * group;
            ur[k] = static_cast<uint8_t>(g[kU] ^ flip);
            vr[k] = static_cast<uint8_t>(g[kV] ^ flip);
        }
    }
}

// ---- Chroma splitters of the multi-plane formats.
enum class Chroma { Nv12, Nv21, Nv16, I420, I422 };

template <Chroma kKind>
inline int32_t chromaRow(int32_t c, int32_t i) {
    switch (kKind) {
    case Chroma::Nv16: return (2 * c * i + 512) >> 11;
    case Chroma::I422: return (c * (2 * i + 1) + 512) >> 11;
    default: return (c * i + 512) >> 11;
    }
}

template <Chroma kKind, bool kSkin>
void splitChroma(uint8_t* u, uint8_t* v, int32_t chromaPitch, const ChromaSource& s, int32_t c, int32_t width,
                 int32_t height, uint8_t* mask, int32_t maskPitch) {
    constexpr bool kPlanar = kKind == Chroma::I420 || kKind == Chroma::I422;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t row = std::min(chromaRow<kKind>(c, i), s.limit.lastRow);
        const uint8_t* r1 = s.c1 + static_cast<intptr_t>(row) * s.pitch1;
        const uint8_t* r2 = kPlanar ? s.c2 + static_cast<intptr_t>(row) * s.pitch2 : nullptr;
        uint8_t* ur = u + static_cast<intptr_t>(i) * chromaPitch;
        uint8_t* vr = v + static_cast<intptr_t>(i) * chromaPitch;
        uint8_t* mr = kSkin ? mask + static_cast<intptr_t>(i) * maskPitch : nullptr;
        auto sample = [&](int32_t k, bool test) {
            const int32_t col = std::min((c * k + 512) >> 11, s.limit.lastCol);
            int32_t U, V;
            if (kPlanar) {
                U = r1[col];
                V = r2[col];
            } else if (kKind == Chroma::Nv21) {
                V = r1[2 * col];
                U = r1[2 * col + 1];
            } else {
                U = r1[2 * col];
                V = r1[2 * col + 1];
            }
            ur[k] = static_cast<uint8_t>(U);
            vr[k] = static_cast<uint8_t>(V);
            if (kSkin && test && !skinSplit(U, V)) mr[k] = 0;
        };
        int32_t k = 0;
        // Groups of four: the group's first mask byte decides whether its samples are tested,
        // so a face label at a group's start spares the group.
        for (; k + 3 < width; k += 4) {
            const bool test = kSkin && mr[k] < 2;
            for (int32_t j = 0; j < 4; ++j) sample(k + j, test);
        }
        // The rest is tested sample by sample, whatever its mask byte holds.
        for (; k < width; ++k) sample(k, kSkin);
    }
}

}  // namespace

ConvertFn convertFrameMember(uint32_t format) {
    switch (format) {
    case VPL_PIX_RGB565: return convertRgb<Rgb565RedHigh, 0, ChromaForm::Difference>;
    case VPL_PIX_BGR565: return convertRgb<Rgb565RedLow, 0, ChromaForm::Matrix>;
    case VPL_PIX_BGR24: return convertRgb<Bgr24, 1, ChromaForm::Difference>;
    case VPL_PIX_RGB24: return convertRgb<Rgb24, 1, ChromaForm::Difference>;
    case VPL_PIX_BGRX32: return convertRgb<Bgrx32, 1, ChromaForm::Difference>;
    case VPL_PIX_YUYV: return convertPacked<0, 1, 3, false, true>;
    case VPL_PIX_UYVY:
    case VPL_PIX_UYVY_GREY: return convertPacked<1, 0, 2, false, false>;
    case VPL_PIX_UYVY_INVERTED: return convertPacked<1, 0, 2, true, false>;
    default: return nullptr;
    }
}

ConvertFn convertRgb565Region(uint32_t format) {
    if (format == VPL_PIX_RGB565) return convertRgb<Rgb565RedHigh, 0, ChromaForm::Difference>;
    if (format == VPL_PIX_BGR565) return convertRgb<Rgb565RedLow, 0, ChromaForm::Difference>;
    return nullptr;
}

void resampleLuma(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t stepQ10,
                  int32_t width, int32_t height, SourceLimit limit) {
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<intptr_t>(samplePos(stepQ10, y, limit.lastRow)) * srcPitch;
        uint8_t* out = dst + static_cast<intptr_t>(y) * dstPitch;
        if (stepQ10 == 1024 && limit.lastCol >= width - 1) {
            MemCpy(out, row, static_cast<uint32_t>(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x) out[x] = row[samplePos(stepQ10, x, limit.lastCol)];
    }
}

SplitFn splitChromaMember(uint32_t format) {
    switch (format) {
    case VPL_PIX_NV12: return splitChroma<Chroma::Nv12, false>;
    case VPL_PIX_NV21: return splitChroma<Chroma::Nv21, false>;
    case VPL_PIX_NV16: return splitChroma<Chroma::Nv16, false>;
    case VPL_PIX_I420: return splitChroma<Chroma::I420, false>;
    case VPL_PIX_I422: return splitChroma<Chroma::I422, false>;
    default: return nullptr;
    }
}

SplitFn splitChromaSkinMember(uint32_t format) {
    switch (format) {
    case VPL_PIX_NV12: return splitChroma<Chroma::Nv12, true>;
    case VPL_PIX_NV21: return splitChroma<Chroma::Nv21, true>;
    case VPL_PIX_NV16: return splitChroma<Chroma::Nv16, true>;
    case VPL_PIX_I420: return splitChroma<Chroma::I420, true>;
    case VPL_PIX_I422: return splitChroma<Chroma::I422, true>;
    default: return nullptr;
    }
}

void resamplePlaneBilinear(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t stepQ10,
                           int32_t width, int32_t height) {
    // Sample centres on pixel centres; a neighbour of weight 0 is not read, so a step of
    // 1024 copies the plane without touching the row or column past it.
    const int32_t p0 = (stepQ10 >> 1) - 512;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t py = p0 + stepQ10 * i;
        const int32_t fy = py & 1023;
        const uint8_t* r0 = src + static_cast<intptr_t>(py >> 10) * srcPitch;
        const uint8_t* r1 = fy != 0 ? r0 + srcPitch : r0;
        uint8_t* out = dst + static_cast<intptr_t>(i) * dstPitch;
        for (int32_t j = 0; j < width; ++j) {
            const int32_t px = p0 + stepQ10 * j;
            const int32_t q = px >> 10;
            const int32_t fx = px & 1023;
            const int32_t q1 = fx != 0 ? q + 1 : q;
            const int32_t a = r0[q], b = r0[q1], d = r1[q], e = r1[q1];
            const int32_t top = 1024 * a + fx * (b - a);
            const int32_t bottom = 1024 * d + fx * (e - d);
            out[j] = static_cast<uint8_t>((1024 * top + fy * (bottom - top)) >> 20);
        }
    }
}

}  // namespace ftk
