// Integral images: exact 32-bit tables, and 16-bit tables read modulo 2^16 with an
// exact 32-bit scratch row (and, for the 64-bit variant, an exact 64-bit row of the
// squared sums). Wrapping sums are kept in unsigned arithmetic.
#include <string.h>

#include "vision/internal.h"

namespace {

struct SquareTable {
    uint32_t v[256];
    constexpr SquareTable() : v() {
        for (uint32_t i = 0; i < 256; ++i) v[i] = i * i;
    }
};
constexpr SquareTable kSquares;

template <class T>
T* rowAt(void* base, int32_t pitch, uint32_t row) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + static_cast<size_t>(row) * static_cast<uint32_t>(pitch));
}

bool describeIntegral(const void* image, void* sum, void* sqsum, bool strict, MatrixHeader& im,
                      MatrixHeader& sm, MatrixHeader& sq, MatrixHeader*& sqOut) {
    MatrixHeader* i = VIS_GetMatrixHeader(image, &im, nullptr);
    MatrixHeader* s = VIS_GetMatrixHeader(sum, &sm, nullptr);
    if (i == nullptr || s == nullptr) return false;
    if (vis::typeCode(i) != VIS_8U || vis::typeCode(s) != VIS_32S) return false;
    if (s->rows != i->rows + 1 || s->cols != i->cols + 1) return false;
    sqOut = nullptr;
    if (sqsum != nullptr) {
        MatrixHeader* q = VIS_GetMatrixHeader(sqsum, &sq, nullptr);
        if (q == nullptr || vis::typeCode(q) != VIS_32S) return false;
        // A squared sum smaller than the sum would be written past its end.
        if (q->rows < s->rows || q->cols < s->cols) return false;
        if (strict && (q->rows != s->rows || q->cols != s->cols)) return false;
        sqOut = q;
    }
    im = *i;
    sm = *s;
    return true;
}

// One table row: t1[x + 1] = t0[x + 1] + the row's prefix sum up to x. Prefix sums
// of four samples are formed apart from the running sum, so the chain through r is
// one addition per four samples.
void sumRow(const uint8_t* __restrict s, const uint32_t* __restrict t0, uint32_t* __restrict t1, size_t w) {
    uint32_t r = 0;
    t1[0] = 0;
    size_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const uint32_t a = s[x], b = a + s[x + 1], c = b + s[x + 2], d = c + s[x + 3];
        t1[x + 1] = t0[x + 1] + (r + a);
        t1[x + 2] = t0[x + 2] + (r + b);
        t1[x + 3] = t0[x + 3] + (r + c);
        t1[x + 4] = t0[x + 4] + (r + d);
        r += d;
    }
    for (; x < w; ++x) {
        r += s[x];
        t1[x + 1] = t0[x + 1] + r;
    }
}

void integral32(const MatrixHeader& im, const MatrixHeader& sm, const MatrixHeader* sq) {
    const uint32_t w = static_cast<uint32_t>(im.cols), h = static_cast<uint32_t>(im.rows);
    const int32_t sumPitch = sm.pitch & ~3;
    memset(sm.data, 0, (w + 1) * 4);
    if (sq == nullptr) {
        for (uint32_t y = 0; y < h; ++y)
            sumRow(im.data + static_cast<size_t>(y) * static_cast<uint32_t>(im.pitch), rowAt<uint32_t>(sm.data, sumPitch, y),
                   rowAt<uint32_t>(sm.data, sumPitch, y + 1), w);
        return;
    }
    const int32_t sqPitch = sq->pitch & ~3;
    memset(sq->data, 0, (w + 1) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = im.data + static_cast<size_t>(y) * static_cast<uint32_t>(im.pitch);
        const uint32_t* t0 = rowAt<uint32_t>(sm.data, sumPitch, y);
        uint32_t* t1 = rowAt<uint32_t>(sm.data, sumPitch, y + 1);
        const uint32_t* q0 = rowAt<uint32_t>(sq->data, sqPitch, y);
        uint32_t* q1 = rowAt<uint32_t>(sq->data, sqPitch, y + 1);
        uint32_t r = 0, r2 = 0;
        t1[0] = 0;
        q1[0] = 0;
        size_t x = 0;
        for (; x + 4 <= w; x += 4) {
            const uint32_t v0 = s[x], v1 = s[x + 1], v2 = s[x + 2], v3 = s[x + 3];
            const uint32_t a = v0, b = a + v1, c = b + v2, d = c + v3;
            const uint32_t qa = kSquares.v[v0], qb = qa + kSquares.v[v1], qc = qb + kSquares.v[v2],
                           qd = qc + kSquares.v[v3];
            t1[x + 1] = t0[x + 1] + (r + a);
            t1[x + 2] = t0[x + 2] + (r + b);
            t1[x + 3] = t0[x + 3] + (r + c);
            t1[x + 4] = t0[x + 4] + (r + d);
            q1[x + 1] = q0[x + 1] + (r2 + qa);
            q1[x + 2] = q0[x + 2] + (r2 + qb);
            q1[x + 3] = q0[x + 3] + (r2 + qc);
            q1[x + 4] = q0[x + 4] + (r2 + qd);
            r += d;
            r2 += qd;
        }
        for (; x < w; ++x) {
            uint32_t v = s[x];
            r += v;
            r2 += kSquares.v[v];
            t1[x + 1] = t0[x + 1] + r;
            q1[x + 1] = q0[x + 1] + r2;
        }
    }
}

template <bool kAligned>
struct Scratch {
    uint8_t* p;
    uint32_t get(size_t x) const {
        if (kAligned) return reinterpret_cast<const uint32_t*>(p)[x];
        uint32_t v;
        memcpy(&v, p + x * 4, 4);
        return v;
    }
    void add(size_t x, uint32_t d) const {
        if (kAligned) {
            reinterpret_cast<uint32_t*>(p)[x] += d;
            return;
        }
        uint32_t v;
        memcpy(&v, p + x * 4, 4);
        v += d;
        memcpy(p + x * 4, &v, 4);
    }
};

template <bool kAcc64, bool kAligned>
void integral16(const uint8_t* src, int32_t srcPitch, int16_t* sum, int32_t sumPitch, int32_t* sqsum,
                int32_t sqPitch, uint32_t w, uint32_t h) {
    sumPitch &= ~1;
    uint16_t* table = reinterpret_cast<uint16_t*>(sum);
    // Exact running column sums live two table rows of bytes behind row h.
    const Scratch<kAligned> scratch{rowAt<uint8_t>(sum, sumPitch, h + 1)};
    memset(table, 0, (w + 1) * 2);
    memset(scratch.p, 0, static_cast<size_t>(sumPitch / 2) * 4);
    uint8_t* wide = nullptr;
    if (sqsum != nullptr) {
        memset(sqsum, 0, (w + 1) * 4);
        if (kAcc64) {
            wide = rowAt<uint8_t>(sqsum, sqPitch, h + 1);
            memset(wide, 0, static_cast<size_t>(sqPitch / 4) * 8);
        }
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * static_cast<uint32_t>(srcPitch);
        uint16_t* t1 = rowAt<uint16_t>(sum, sumPitch, y + 1);
        t1[0] = 0;
        uint32_t r = 0;
        if (sqsum == nullptr) {
            size_t x = 0;
            for (; x + 4 <= w; x += 4) {
                const uint32_t a = s[x], b = a + s[x + 1], c = b + s[x + 2], d = c + s[x + 3];
                scratch.add(x, r + a);
                scratch.add(x + 1, r + b);
                scratch.add(x + 2, r + c);
                scratch.add(x + 3, r + d);
                r += d;
                t1[x + 1] = static_cast<uint16_t>(scratch.get(x));
                t1[x + 2] = static_cast<uint16_t>(scratch.get(x + 1));
                t1[x + 3] = static_cast<uint16_t>(scratch.get(x + 2));
                t1[x + 4] = static_cast<uint16_t>(scratch.get(x + 3));
            }
            for (; x < w; ++x) {
                r += s[x];
                scratch.add(x, r);
                t1[x + 1] = static_cast<uint16_t>(scratch.get(x));
            }
            continue;
        }
        const uint32_t* q0 = rowAt<uint32_t>(sqsum, sqPitch, y);
        uint32_t* q1 = rowAt<uint32_t>(sqsum, sqPitch, y + 1);
        q1[0] = 0;
        uint32_t r2 = 0;
        auto put = [&](size_t x, uint32_t rowSum, uint32_t rowSq) {
            scratch.add(x, rowSum);
            t1[x + 1] = static_cast<uint16_t>(scratch.get(x));
            if (kAcc64) {
                uint64_t e;
                memcpy(&e, wide + x * 8, 8);
                e += rowSq;
                memcpy(wide + x * 8, &e, 8);
                q1[x + 1] = static_cast<uint32_t>(e);
            } else {
                q1[x + 1] = q0[x + 1] + rowSq;
            }
        };
        size_t x = 0;
        for (; x + 4 <= w; x += 4) {
            const uint32_t v0 = s[x], v1 = s[x + 1], v2 = s[x + 2], v3 = s[x + 3];
            const uint32_t a = v0, b = a + v1, c = b + v2, d = c + v3;
            const uint32_t qa = kSquares.v[v0], qb = qa + kSquares.v[v1], qc = qb + kSquares.v[v2],
                           qd = qc + kSquares.v[v3];
            put(x, r + a, r2 + qa);
            put(x + 1, r + b, r2 + qb);
            put(x + 2, r + c, r2 + qc);
            put(x + 3, r + d, r2 + qd);
            r += d;
            r2 += qd;
        }
        for (; x < w; ++x) {
            const uint32_t v = s[x];
            r += v;
            r2 += kSquares.v[v];
            put(x, r, r2);
        }
    }
}

bool scratchAligned(const int16_t* sum, int32_t pitch, uint32_t h) {
    uintptr_t at = reinterpret_cast<uintptr_t>(sum) + static_cast<uintptr_t>(h + 1) * static_cast<uint32_t>(pitch & ~1);
    return (at & 3) == 0;
}

}  // namespace

extern "C" {

void VIS_Integral(const void* image, void* sum, void* sqsum) {
    MatrixHeader im, sm, sq, *q;
    if (describeIntegral(image, sum, sqsum, false, im, sm, sq, q)) integral32(im, sm, q);
}

void VIS_IntegralStrict(const void* image, void* sum, void* sqsum) {
    MatrixHeader im, sm, sq, *q;
    if (describeIntegral(image, sum, sqsum, true, im, sm, sq, q)) integral32(im, sm, q);
}

void VIS_BuildIntegral16(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch, int32_t* sqsum,
                         int32_t sq_pitch, uint32_t width, uint32_t height) {
    if (scratchAligned(sum, sum_pitch, height))
        integral16<false, true>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
    else
        integral16<false, false>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
}

void VIS_BuildIntegral16Acc64(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch,
                              int32_t* sqsum, int32_t sq_pitch, uint32_t width, uint32_t height) {
    if (scratchAligned(sum, sum_pitch, height))
        integral16<true, true>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
    else
        integral16<true, false>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
}

}  // extern "C"
