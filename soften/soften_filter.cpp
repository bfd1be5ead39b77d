// Skin softening of one face.
//
// The luma is smoothed with a self-guided filter: in every (2r+1)^2 window the picture is
// modelled as q = a * I + b with a = var / (var + eps) and b = mean * (1 - a), and the
// coefficients are averaged over the same window again. Flat skin (variance below eps)
// is pulled to its local mean; edges (eyes, brows, lips, hair lines) keep a near 1 and stay
// sharp. All window sums are running column and row sums, so the cost per pixel does not
// depend on the radius.
//
// Per pixel the smoothing is weighted by alpha = gain(level) * mask * skin, where mask
// is a soft ellipse inside the face rectangle, long along the face's up axis, and skin a
// likelihood from the pixel's chroma near the face's own skin colour and from its luma
// (soften_weights.cpp).
// alpha is folded into the coefficients: out = I + alpha (q - I) = A I + B with
// A = 1 + alpha (mean a - 1) and B = alpha mean b, so that at alpha 0 (outside the ellipse,
// off the skin) the output is the input exactly.
//
// The preview model computes A and B on a grid of 2 x 2 block means (4 x 4 for large
// faces) with the radius scaled down alike, and interpolates them bilinearly at full
// resolution, where they are applied to the full-resolution luma, so edges stay as sharp
// as the still model's.
//
// Last, in the still model, small chroma deviations on the skin are evened toward the
// skin's local mean (soften_chroma.cpp).
#include "soften/soften_filter.h"

#include "platform/platform.h"
#include "soften/soften_chroma.h"
#include "soften/soften_weights.h"

namespace vgm {

namespace {

constexpr int32_t kMaxRadius = 16;
constexpr int32_t kCoefBits = 12;  // a and A in Q12
constexpr int32_t kCoefOne = 1 << kCoefBits;
constexpr int32_t kGainLutSize = 4096;
constexpr int32_t kMinFaceSide = 4;

struct Params {
    int32_t scale;   // working grid step: 1 still; 2 or 4 (large faces) preview
    int32_t radius;  // window radius on the working grid
    int32_t epsQ8;   // eps of the guided filter, luma^2 in Q8
    int32_t gainQ8;  // strength of the blend, 0..256
};

Params chooseParams(const FaceJob& job, int32_t level, int32_t model) {
    Params p;
    const int32_t side = job.faceWidth < job.faceHeight ? job.faceWidth : job.faceHeight;
    // Skin texture and blemishes scale with the face: a window of about 1/20 of its side.
    int32_t r = (side + 20) / 40;
    if (r < 2) r = 2;
    if (r > kMaxRadius) r = kMaxRadius;
    p.scale = 1;
    if (model == VGM_MODEL_PREVIEW) {
        // The coefficients are smooth over the window: a grid of about a quarter of the
        // radius keeps them, at a fraction of the work.
        p.scale = side >= 320 ? 4 : 2;
        r = (r + p.scale / 2) / p.scale;
        if (r < 1) r = 1;
    }
    p.radius = r;
    // Texture below sigma counts as noise to remove; sigma grows with the level.
    const float sigma = 3.0f + 0.08f * static_cast<float>(level);
    p.epsQ8 = static_cast<int32_t>(sigma * sigma * 256.0f);
    // Even the strongest level keeps a trace of the skin texture: no plastic look.
    p.gainQ8 = (level * 236 + 50) / 100;
    return p;
}

struct Geometry {
    int32_t w, h;      // face area inside the picture, full resolution
    int32_t ws, hs;    // the same on the working grid
    int32_t p1w, p1h;  // padded luma grid (radius 2r around the area)
    int32_t p2w, p2h;  // coefficient grid (radius r around the area)
};

Geometry geometryOf(const FaceJob& job, const Params& p) {
    Geometry g;
    g.w = job.x1 - job.x0;
    g.h = job.y1 - job.y0;
    g.ws = (g.w + p.scale - 1) / p.scale;
    g.hs = (g.h + p.scale - 1) / p.scale;
    g.p1w = g.ws + 4 * p.radius;
    g.p1h = g.hs + 4 * p.radius;
    g.p2w = g.ws + 2 * p.radius;
    g.p2h = g.hs + 2 * p.radius;
    return g;
}

// Carves aligned blocks out of the scratch area; with a null base it only counts.
class Carver {
public:
    explicit Carver(void* base) : base_(static_cast<uint8_t*>(base)) {}
    template <typename T>
    T* take(size_t count) {
        const uint64_t at = used_;
        used_ += (static_cast<uint64_t>(count) * sizeof(T) + 15) & ~static_cast<uint64_t>(15);
        return base_ == nullptr ? nullptr : reinterpret_cast<T*>(base_ + static_cast<size_t>(at));
    }
    uint64_t used() const { return used_; }

private:
    uint8_t* base_;
    uint64_t used_ = 0;
};

struct Buffers {
    uint8_t* luma;      // p1w x p1h working-grid luma
    uint16_t* coefA;    // p2w x p2h, a in Q12
    uint16_t* coefB;    // p2w x p2h, b in Q8 luma
    uint16_t* alpha;    // ws x hs, Q8
    uint32_t* colSum1;  // p1w
    uint32_t* colSum2;  // p1w
    uint32_t* colSumA;  // p2w
    uint32_t* colSumB;  // p2w
    uint16_t* outA;     // preview: ws x hs folded A (Q12)
    uint16_t* outB;     // preview: ws x hs folded B (Q8)
    int32_t* rowA;      // preview: ws + 2, vertically interpolated A
    int32_t* rowB;      // preview: ws + 2
    uint8_t* span;      // one full-resolution luma row: scale * p1w bytes, or w
    uint16_t* blockSum; // preview: scale * p1w column sums of scale rows
    uint8_t* outRow;    // w bytes
    int32_t* maskCol;   // ws, working room of the weights
    uint16_t* gainLut;  // kGainLutSize, a(var) in Q12
};

Buffers carve(Carver& c, const Geometry& g, const Params& p) {
    Buffers b;
    const size_t p1 = static_cast<size_t>(g.p1w) * g.p1h;
    const size_t p2 = static_cast<size_t>(g.p2w) * g.p2h;
    const size_t area = static_cast<size_t>(g.ws) * g.hs;
    b.luma = c.take<uint8_t>(p1);
    b.coefA = c.take<uint16_t>(p2);
    b.coefB = c.take<uint16_t>(p2);
    b.alpha = c.take<uint16_t>(area);
    b.colSum1 = c.take<uint32_t>(g.p1w);
    b.colSum2 = c.take<uint32_t>(g.p1w);
    b.colSumA = c.take<uint32_t>(g.p2w);
    b.colSumB = c.take<uint32_t>(g.p2w);
    const bool preview = p.scale > 1;
    b.outA = preview ? c.take<uint16_t>(area) : nullptr;
    b.outB = preview ? c.take<uint16_t>(area) : nullptr;
    b.rowA = preview ? c.take<int32_t>(g.ws + 2) : nullptr;
    b.rowB = preview ? c.take<int32_t>(g.ws + 2) : nullptr;
    b.span = c.take<uint8_t>(static_cast<size_t>(p.scale) * g.p1w + g.w);
    b.blockSum = preview ? c.take<uint16_t>(static_cast<size_t>(p.scale) * g.p1w) : nullptr;
    b.outRow = c.take<uint8_t>(g.w);
    b.maskCol = c.take<int32_t>(g.ws);
    b.gainLut = c.take<uint16_t>(kGainLutSize);
    return b;
}

// Working-grid luma with a border of 2r on every side taken from the picture around the
// face (edges of the picture repeat).
void fillLuma(const Layout& pic, const FaceJob& job, const Geometry& g, const Params& p, const Buffers& b) {
    const int32_t pad = 2 * p.radius;
    if (p.scale == 1) {
        for (int32_t j = 0; j < g.p1h; ++j) {
            readLumaClamped(pic, job.y0 + j - pad, job.x0 - pad, g.p1w, b.luma + static_cast<size_t>(j) * g.p1w);
        }
        return;
    }
    // Block means of scale x scale pixels: rows summed first (a plain vector loop), then
    // groups of columns.
    const int32_t sc = p.scale;
    const int32_t spanLen = sc * g.p1w;
    const int32_t shift = sc == 2 ? 2 : 4;
    uint8_t* row = b.span;
    uint16_t* acc = b.blockSum;
    for (int32_t j = 0; j < g.p1h; ++j) {
        const int32_t y = job.y0 + sc * (j - pad);
        readLumaClamped(pic, y, job.x0 - sc * pad, spanLen, row);
        for (int32_t x = 0; x < spanLen; ++x) acc[x] = row[x];
        for (int32_t k = 1; k < sc; ++k) {
            readLumaClamped(pic, y + k, job.x0 - sc * pad, spanLen, row);
            for (int32_t x = 0; x < spanLen; ++x) acc[x] = static_cast<uint16_t>(acc[x] + row[x]);
        }
        uint8_t* out = b.luma + static_cast<size_t>(j) * g.p1w;
        const uint32_t round = 1u << (shift - 1);
        if (sc == 2) {
            for (int32_t i = 0; i < g.p1w; ++i) out[i] = static_cast<uint8_t>((acc[2 * i] + acc[2 * i + 1] + round) >> 2);
        } else {
            for (int32_t i = 0; i < g.p1w; ++i) {
                const uint16_t* q = acc + 4 * i;
                out[i] = static_cast<uint8_t>((q[0] + q[1] + q[2] + q[3] + round) >> 4);
            }
        }
    }
}

uint32_t reciprocalQ16(int32_t n) { return static_cast<uint32_t>((65536 + n / 2) / n); }
uint32_t reciprocalQ24(int32_t n) { return ((1u << 24) + static_cast<uint32_t>(n) / 2) / static_cast<uint32_t>(n); }

// a(var) = var / (var + eps) in Q12 over var >> shift; vars past the table give 1.
int32_t buildGainLut(const Params& p, uint16_t* lut) {
    // Cover 64 eps: beyond it a differs from 1 by less than 2 %.
    int32_t shift = 0;
    while ((static_cast<int64_t>(kGainLutSize) << shift) < 64LL * p.epsQ8) ++shift;
    for (int32_t k = 0; k < kGainLutSize; ++k) {
        const int64_t var = static_cast<int64_t>(k) << shift;
        lut[k] = static_cast<uint16_t>((var * kCoefOne + (var + p.epsQ8) / 2) / (var + p.epsQ8));
    }
    return shift;
}

// First window pass: local mean and variance of the working luma, and from them the
// coefficients a (Q12) and b (Q8) on the p2w x p2h grid.
void computeCoefficients(const Geometry& g, const Params& p, const Buffers& b) {
    const int32_t d = 2 * p.radius + 1;
    const int32_t n = d * d;
    const uint32_t recip16 = reciprocalQ16(n);
    const uint32_t recip24 = reciprocalQ24(n);
    const int32_t lutShift = buildGainLut(p, b.gainLut);
    const uint32_t lutLimit = static_cast<uint32_t>(kGainLutSize) << lutShift;

    for (int32_t x = 0; x < g.p1w; ++x) {
        b.colSum1[x] = 0;
        b.colSum2[x] = 0;
    }
    for (int32_t k = 0; k < d - 1; ++k) {
        const uint8_t* row = b.luma + static_cast<size_t>(k) * g.p1w;
        for (int32_t x = 0; x < g.p1w; ++x) {
            b.colSum1[x] += row[x];
            b.colSum2[x] += row[x] * row[x];
        }
    }
    for (int32_t oy = 0; oy < g.p2h; ++oy) {
        const uint8_t* add = b.luma + static_cast<size_t>(oy + d - 1) * g.p1w;
        for (int32_t x = 0; x < g.p1w; ++x) {
            b.colSum1[x] += add[x];
            b.colSum2[x] += add[x] * add[x];
        }
        uint32_t s1 = 0, s2 = 0;
        for (int32_t x = 0; x < d - 1; ++x) {
            s1 += b.colSum1[x];
            s2 += b.colSum2[x];
        }
        uint16_t* outA = b.coefA + static_cast<size_t>(oy) * g.p2w;
        uint16_t* outB = b.coefB + static_cast<size_t>(oy) * g.p2w;
        for (int32_t ox = 0; ox < g.p2w; ++ox) {
            s1 += b.colSum1[ox + d - 1];
            s2 += b.colSum2[ox + d - 1];
            const uint32_t meanQ4 = (s1 * recip16 + (1u << 11)) >> 12;
            const uint32_t sqMeanQ8 = static_cast<uint32_t>((static_cast<uint64_t>(s2) * recip24) >> 16);
            const uint32_t meanSqQ8 = meanQ4 * meanQ4;
            const uint32_t varQ8 = sqMeanQ8 > meanSqQ8 ? sqMeanQ8 - meanSqQ8 : 0;
            const uint32_t a = varQ8 >= lutLimit ? kCoefOne : b.gainLut[varQ8 >> lutShift];
            outA[ox] = static_cast<uint16_t>(a);
            outB[ox] = static_cast<uint16_t>((meanQ4 * (kCoefOne - a)) >> 8);
            s1 -= b.colSum1[ox];
            s2 -= b.colSum2[ox];
        }
        const uint8_t* sub = b.luma + static_cast<size_t>(oy) * g.p1w;
        for (int32_t x = 0; x < g.p1w; ++x) {
            b.colSum1[x] -= sub[x];
            b.colSum2[x] -= sub[x] * sub[x];
        }
    }
}

// Second window pass: window means of a and b, folded with alpha into A (Q12) and B (Q8).
// Still model: applied at once to the luma row and written back. Preview model: stored.
void applyCoefficients(const Layout& pic, const FaceJob& job, const Geometry& g, const Params& p,
                       const Buffers& b) {
    const int32_t d = 2 * p.radius + 1;
    const int32_t n = d * d;
    const uint32_t recip16 = reciprocalQ16(n);
    for (int32_t x = 0; x < g.p2w; ++x) {
        b.colSumA[x] = 0;
        b.colSumB[x] = 0;
    }
    for (int32_t k = 0; k < d - 1; ++k) {
        const uint16_t* ra = b.coefA + static_cast<size_t>(k) * g.p2w;
        const uint16_t* rb = b.coefB + static_cast<size_t>(k) * g.p2w;
        for (int32_t x = 0; x < g.p2w; ++x) {
            b.colSumA[x] += ra[x];
            b.colSumB[x] += rb[x];
        }
    }
    for (int32_t oy = 0; oy < g.hs; ++oy) {
        const uint16_t* ra = b.coefA + static_cast<size_t>(oy + d - 1) * g.p2w;
        const uint16_t* rb = b.coefB + static_cast<size_t>(oy + d - 1) * g.p2w;
        for (int32_t x = 0; x < g.p2w; ++x) {
            b.colSumA[x] += ra[x];
            b.colSumB[x] += rb[x];
        }
        uint32_t sa = 0, sb = 0;
        for (int32_t x = 0; x < d - 1; ++x) {
            sa += b.colSumA[x];
            sb += b.colSumB[x];
        }
        const uint16_t* alphaRow = b.alpha + static_cast<size_t>(oy) * g.ws;
        const uint8_t* lumaRow = b.luma + static_cast<size_t>(oy + 2 * p.radius) * g.p1w + 2 * p.radius;
        uint16_t* keepA = p.scale > 1 ? b.outA + static_cast<size_t>(oy) * g.ws : nullptr;
        uint16_t* keepB = p.scale > 1 ? b.outB + static_cast<size_t>(oy) * g.ws : nullptr;
        for (int32_t ox = 0; ox < g.ws; ++ox) {
            sa += b.colSumA[ox + d - 1];
            sb += b.colSumB[ox + d - 1];
            const int32_t alpha = alphaRow[ox];
            int32_t foldA = kCoefOne, foldB = 0;
            if (alpha != 0) {
                const int32_t meanA = static_cast<int32_t>((sa * recip16 + 32768u) >> 16);
                const int32_t meanB = static_cast<int32_t>((static_cast<uint64_t>(sb) * recip16 + 32768u) >> 16);
                foldA = kCoefOne - ((alpha * (kCoefOne - meanA)) >> 8);
                foldB = (alpha * meanB) >> 8;
            }
            if (p.scale == 1) {
                int32_t v = (foldA * lumaRow[ox] + (foldB << 4) + (1 << 11)) >> 12;
                b.outRow[ox] = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
            } else {
                keepA[ox] = static_cast<uint16_t>(foldA);
                keepB[ox] = static_cast<uint16_t>(foldB);
            }
            sa -= b.colSumA[ox];
            sb -= b.colSumB[ox];
        }
        if (p.scale == 1) writeLuma(pic, job.y0 + oy, job.x0, g.w, b.outRow);
        const uint16_t* sa0 = b.coefA + static_cast<size_t>(oy) * g.p2w;
        const uint16_t* sb0 = b.coefB + static_cast<size_t>(oy) * g.p2w;
        for (int32_t x = 0; x < g.p2w; ++x) {
            b.colSumA[x] -= sa0[x];
            b.colSumB[x] -= sb0[x];
        }
    }
}

// Left working-grid cell (-1 .. n - 1) and right-cell weight (Q4) of full-resolution
// pixel k: cell centres sit at scale * i + (scale - 1) / 2.
void gridPosition(int32_t k, int32_t scale, int32_t* cell, int32_t* weightQ4) {
    const int32_t num = 2 * k + 1 - scale;  // 2 * scale * (position on the grid)
    const int32_t den = 2 * scale;
    const int32_t i = num >= 0 ? num / den : -1;
    *cell = i;
    *weightQ4 = ((num - i * den) * 16) / den;
}

// One row of pixels x0 .. x1 - 1 (x0 a multiple of S) from the vertically interpolated
// coefficient row: pixel S * c + k mixes cells c + offset[k] and c + offset[k] + 1.
template <int32_t S>
void applyRow(const int32_t* rowA, const int32_t* rowB, const uint8_t* in, uint8_t* out, int32_t x0, int32_t x1) {
    int32_t offset[S], weight[S];
    for (int32_t k = 0; k < S; ++k) gridPosition(k, S, &offset[k], &weight[k]);
    for (int32_t c = x0 / S, lx = x0; lx < x1; ++c) {
        const int32_t* ac = rowA + c;
        const int32_t* bc = rowB + c;
        for (int32_t k = 0; k < S && lx < x1; ++k, ++lx) {
            const int32_t o = offset[k], w = weight[k];
            const int32_t a = ac[o] * (16 - w) + ac[o + 1] * w;  // Q12 x 256
            const int32_t bv = bc[o] * (16 - w) + bc[o + 1] * w; // Q8 x 256
            int32_t v = (a * in[lx - x0] + (bv << 4) + (1 << 19)) >> 20;
            v = v < 0 ? 0 : (v > 255 ? 255 : v);
            out[lx - x0] = static_cast<uint8_t>(v);
        }
    }
}

// Preview model: bilinear interpolation of the working-grid A and B, applied to the full
// resolution luma. Only the columns between the first and the last coefficient that is
// not the identity are touched.
void applyUpsampled(const Layout& pic, const FaceJob& job, const Geometry& g, const Params& p, const Buffers& b) {
    const int32_t s = p.scale;
    // rowA and rowB hold one extra entry on each side (repeated edges): no clamping.
    int32_t* rowA = b.rowA + 1;
    int32_t* rowB = b.rowB + 1;
    constexpr int32_t kIdentity = 16 * kCoefOne;
    uint8_t* in = b.span;
    for (int32_t ly = 0; ly < g.h; ++ly) {
        int32_t j, wb;
        gridPosition(ly, s, &j, &wb);
        const int32_t ja = j < 0 ? 0 : j;
        const int32_t jb = j + 1 < g.hs ? j + 1 : g.hs - 1;
        const int32_t wa = 16 - wb;
        const uint16_t* aa = b.outA + static_cast<size_t>(ja) * g.ws;
        const uint16_t* ab = b.outA + static_cast<size_t>(jb) * g.ws;
        const uint16_t* ba = b.outB + static_cast<size_t>(ja) * g.ws;
        const uint16_t* bb = b.outB + static_cast<size_t>(jb) * g.ws;
        int32_t first = g.ws, last = -1;
        for (int32_t i = 0; i < g.ws; ++i) {
            rowA[i] = wa * aa[i] + wb * ab[i];
            rowB[i] = wa * ba[i] + wb * bb[i];
            if (rowB[i] != 0 || rowA[i] != kIdentity) {
                if (first > i) first = i;
                last = i;
            }
        }
        if (last < 0) continue;
        rowA[-1] = rowA[0];
        rowB[-1] = rowB[0];
        rowA[g.ws] = rowA[g.ws - 1];
        rowB[g.ws] = rowB[g.ws - 1];
        // Pixels read the cells on both sides of their position: widen the span by a cell.
        int32_t x0 = s * (first - 1);
        int32_t x1 = s * (last + 2);
        if (x0 < 0) x0 = 0;
        if (x1 > g.w) x1 = g.w;
        const int32_t y = job.y0 + ly;
        readLumaClamped(pic, y, job.x0 + x0, x1 - x0, in);
        if (s == 2) {
            applyRow<2>(rowA, rowB, in, b.outRow, x0, x1);
        } else {
            applyRow<4>(rowA, rowB, in, b.outRow, x0, x1);
        }
        writeLuma(pic, y, job.x0 + x0, x1 - x0, b.outRow);
    }
}

}  // namespace

bool prepareFace(const FaceRect& rect, int32_t angle, int32_t width, int32_t height, FaceJob* job) {
    const int64_t w = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t h = static_cast<int64_t>(rect.bottom) - rect.top;
    if (w < kMinFaceSide || h < kMinFaceSide) return false;
    constexpr int64_t kMaxFaceSide = 1 << 30;
    FaceJob j;
    j.faceWidth = static_cast<int32_t>(w < kMaxFaceSide ? w : kMaxFaceSide);
    j.faceHeight = static_cast<int32_t>(h < kMaxFaceSide ? h : kMaxFaceSide);
    // Pixel centres: the middle of the rectangle lies at (left + right - 1) / 2.
    j.centreX = 0.5f * (static_cast<float>(rect.left) + static_cast<float>(rect.right) - 1.0f);
    j.centreY = 0.5f * (static_cast<float>(rect.top) + static_cast<float>(rect.bottom) - 1.0f);
    // Angles are quarter turns; anything else is taken to the nearest one.
    int32_t a = angle % 360;
    if (a < 0) a += 360;
    j.angle = ((a + 45) / 90 % 4) * 90;
    j.x0 = rect.left < 0 ? 0 : rect.left;
    j.y0 = rect.top < 0 ? 0 : rect.top;
    j.x1 = rect.right > width ? width : rect.right;
    j.y1 = rect.bottom > height ? height : rect.bottom;
    if (j.x1 - j.x0 < kMinFaceSide || j.y1 - j.y0 < kMinFaceSide) return false;
    *job = j;
    return true;
}

uint64_t softenScratchBytes(const Layout& picture, const FaceJob& job, int32_t model) {
    const Params p = chooseParams(job, VGM_LEVEL_MAX, model);
    const Geometry g = geometryOf(job, p);
    Carver c(nullptr);
    carve(c, g, p);
    return c.used() + (p.scale == 1 ? chromaScratchBytes(picture, job) : 0);
}

void softenFace(const Layout& picture, const FaceJob& job, int32_t level, int32_t model, void* scratch) {
    const Params p = chooseParams(job, level, model);
    const Geometry g = geometryOf(job, p);
    Carver c(scratch);
    const Buffers b = carve(c, g, p);
    fillLuma(picture, job, g, p, b);
    const WeightGrid grid = {p.scale, g.ws, g.hs, b.luma + static_cast<size_t>(2 * p.radius) * g.p1w + 2 * p.radius,
                             g.p1w, p.gainQ8};
    buildWeights(picture, job, grid, b.maskCol, b.alpha);
    computeCoefficients(g, p, b);
    applyCoefficients(picture, job, g, p, b);
    if (p.scale > 1) applyUpsampled(picture, job, g, p, b);
    // Chroma evening costs about as much as the whole preview luma pass (it reads every
    // chroma sample): the preview model leaves it out.
    if (p.scale == 1) {
        const ChromaWeights weights = {b.alpha, g.ws, p.scale, p.radius};
        evenChroma(picture, job, weights, static_cast<uint8_t*>(scratch) + c.used());
    }
}

}  // namespace vgm
