// Integral images: exact 32-bit tables, and 16-bit tables read modulo 2^16 with an
// exact 32-bit scratch row (and, for the 64-bit variant, an exact 64-bit row of the
// squared sums). Wrapping sums are kept in unsigned arithmetic.
#include <string.h>

#include "vision/internal.h"

#if !defined(VPL_VISION_PORTABLE) && defined(__SSE2__)
#include <emmintrin.h>
// At most one lane macro is defined. With neither, both read as 0 in the #if tests below, and the
// scalar loops do every sample.
#define VPL_INTEGRAL_SSE2 1
#elif !defined(VPL_VISION_PORTABLE) && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#include <arm_neon.h>
#define VPL_INTEGRAL_NEON 1
#endif

namespace {

struct SquareTable {
    uint32_t v[256];
    // The v() initialiser gives every entry a value before the loop runs, which a constexpr
    // constructor needed before C++20. The largest entry is 255 * 255 = 65025.
    constexpr SquareTable() : v() {
        for (uint32_t i = 0; i < 256; ++i) v[i] = i * i;
    }
};
constexpr SquareTable kSquares;

// Pitch counts bytes whatever T is. The row is widened to size_t before the multiply, so a large
// table does not overflow 32 bits where size_t is wider. Pitch is read as unsigned, so it has to
// be zero or positive.
template <class T>
T* rowAt(void* base, int32_t pitch, uint32_t row) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + static_cast<size_t>(row) * static_cast<uint32_t>(pitch));
}

// Resolves the arrays and checks that they fit together before anything is written. On false the
// outputs may be only partly set, so the callers use them only after true.
bool describeIntegral(const void* image, void* sum, void* sqsum, bool strict, MatrixHeader& im,
                      MatrixHeader& sm, MatrixHeader& sq, MatrixHeader*& sqOut) {
    MatrixHeader* i = VIS_GetMatrixHeader(image, &im, nullptr);
    MatrixHeader* s = VIS_GetMatrixHeader(sum, &sm, nullptr);
    if (i == nullptr || s == nullptr) return false;
    if (vis::typeCode(i) != VIS_8U || vis::typeCode(s) != VIS_32S) return false;
    // The tables carry an extra zero row on top and an extra zero column at the left: a 640 by 480
    // image needs 641 columns and 481 rows.
    if (s->rows != i->rows + 1 || s->cols != i->cols + 1) return false;
    // Null tells integral32 that no squared sums are wanted. A squared table that was passed but
    // does not fit makes the call return false instead.
    sqOut = nullptr;
    if (sqsum != nullptr) {
        MatrixHeader* q = VIS_GetMatrixHeader(sqsum, &sq, nullptr);
        if (q == nullptr || vis::typeCode(q) != VIS_32S) return false;
        // A squared sum smaller than the sum would be written past its end.
        if (q->rows < s->rows || q->cols < s->cols) return false;
        if (strict && (q->rows != s->rows || q->cols != s->cols)) return false;
        sqOut = q;
    }
    // The lookup may have returned the caller's own header and left im or sm unfilled, so both are
    // copied here. sqOut stays a pointer, either to sq or to the caller's header, and both must
    // outlive its use.
    im = *i;
    sm = *s;
    return true;
}

// One table row: t1[x + 1] = t0[x + 1] + the row's prefix sum up to x. Prefix sums
// of four samples are formed apart from the running sum, so the chain through r is
// one addition per four samples.
void sumRow(const uint8_t* __restrict s, const uint32_t* __restrict t0, uint32_t* __restrict t1, size_t w) {
    // Samples 1, 2, 3, 4, 5 under a zero row give 0, 1, 3, 6, 10, 15: the first four come from a
    // to d with r at 0, then r becomes 10 and the tail loop adds the 5.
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
    // Row y + 1 is built on row y, so the zero top row has to exist before the loop starts. Only w
    // + 1 columns are cleared; any padding behind them is left alone.
    memset(sm.data, 0, (w + 1) * 4);
    if (sq == nullptr) {
        for (uint32_t y = 0; y < h; ++y)
            sumRow(im.data + static_cast<size_t>(y) * static_cast<uint32_t>(im.pitch), rowAt<uint32_t>(sm.data, sumPitch, y),
                   rowAt<uint32_t>(sm.data, sumPitch, y + 1), w);
        return;
    }
    const int32_t sqPitch = sq->pitch & ~3;
    // The squared table may be larger than the sum table in the non-strict call. Its extra rows
    // and columns are not written.
    memset(sq->data, 0, (w + 1) * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = im.data + static_cast<size_t>(y) * static_cast<uint32_t>(im.pitch);
        const uint32_t* t0 = rowAt<uint32_t>(sm.data, sumPitch, y);
        uint32_t* t1 = rowAt<uint32_t>(sm.data, sumPitch, y + 1);
        const uint32_t* q0 = rowAt<uint32_t>(sq->data, sqPitch, y);
        uint32_t* q1 = rowAt<uint32_t>(sq->data, sqPitch, y + 1);
        // Both sums wrap modulo 2^32. The squares can wrap after 66,051 samples of 255, yet the
        // difference of four corners still gives the right box total as long as that total itself
        // fits in 32 bits.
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
        // Takes the last one to three samples when the width is not a multiple of 4. Here r
        // already includes the current sample, unlike in the loop above, where it stops at the
        // previous group.
        for (; x < w; ++x) {
            uint32_t v = s[x];
            r += v;
            r2 += kSquares.v[v];
            t1[x + 1] = t0[x + 1] + r;
            q1[x + 1] = q0[x + 1] + r2;
        }
    }
}

// A view of the 32-bit column totals that lie behind the 16-bit table. That table guarantees only
// 2-byte alignment, so the unaligned form goes through memcpy instead of dereferencing a
// misaligned uint32_t pointer.
template <bool kAligned>
struct Scratch {
    uint8_t* p;
    uint32_t get(size_t x) const {
        if (kAligned) return reinterpret_cast<const uint32_t*>(p)[x];
        uint32_t v;
        memcpy(&v, p + x * 4, 4);
        return v;
    }
    // Const because only the memory behind p changes, not p itself. The sum wraps modulo 2^32.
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

// Rows of the 16-bit table eight samples at a time, in SSE2 or NEON lanes: the same sums
// as the scalar loops below (every addition modulo 2^32, the wide squares modulo 2^64),
// the row's prefix sums formed by shifted additions. Each returns the first sample left
// to the scalar loop, with the running row sums r (and r2) carried on.
enum class Squares { kNone, kTable, kWide };

#if VPL_INTEGRAL_SSE2

// With kNone the squares are skipped and q0, q1, wide and r2 are not touched, so the caller may
// pass null for them. kTable adds the table row above, read from q0; kWide adds to the 64-bit
// totals in wide and does not read q0.
template <Squares kSq>
size_t laneRow16(const uint8_t* s, uint8_t* scratch, uint16_t* t1, const uint32_t* q0, uint32_t* q1, uint8_t* wide,
                 size_t w, uint32_t* r, uint32_t* r2) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)), zero);
        __m128i p = _mm_add_epi16(v, _mm_slli_si128(v, 2));  // at most 8 x 255: exact in 16 bits
        // The shifts move by one, two and then four samples. Eight samples of 1 become
        // 1,2,2,2,2,2,2,2, then 1,2,3,4,4,4,4,4, then 1 to 8.
        p = _mm_add_epi16(p, _mm_slli_si128(p, 4));
        p = _mm_add_epi16(p, _mm_slli_si128(p, 8));
        const __m128i run = _mm_set1_epi32(static_cast<int>(*r));
        __m128i* col = reinterpret_cast<__m128i*>(scratch + x * 4);
        const __m128i c0 = _mm_add_epi32(_mm_loadu_si128(col), _mm_add_epi32(_mm_unpacklo_epi16(p, zero), run));
        const __m128i c1 = _mm_add_epi32(_mm_loadu_si128(col + 1), _mm_add_epi32(_mm_unpackhi_epi16(p, zero), run));
        // The full 32-bit totals go back to the scratch row, because the next table row is built
        // from them and not from the 16-bit entries.
        _mm_storeu_si128(col, c0);
        _mm_storeu_si128(col + 1, c1);
        *r += static_cast<uint32_t>(_mm_extract_epi16(p, 7));
        // Low 16 bits of each total, sign-extended so that the saturating pack keeps them.
        const __m128i l0 = _mm_srai_epi32(_mm_slli_epi32(c0, 16), 16), l1 = _mm_srai_epi32(_mm_slli_epi32(c1, 16), 16);
        // A total of 40000 is sign-extended to -25536, which the signed pack keeps as the same 16
        // bits; packed directly it would saturate to 32767. The + 1 skips the zero column.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t1 + x + 1), _mm_packs_epi32(l0, l1));
        if (kSq == Squares::kNone) continue;
        const __m128i v0 = _mm_unpacklo_epi16(v, zero), v1 = _mm_unpackhi_epi16(v, zero);
        // Each 32-bit lane holds a sample and a zero, so the multiply-add yields just the sample's
        // square.
        __m128i a = _mm_madd_epi16(v0, v0), b = _mm_madd_epi16(v1, v1);
        a = _mm_add_epi32(a, _mm_slli_si128(a, 4));
        a = _mm_add_epi32(a, _mm_slli_si128(a, 8));
        b = _mm_add_epi32(b, _mm_slli_si128(b, 4));
        b = _mm_add_epi32(b, _mm_slli_si128(b, 8));
        // Carries the total of the first four squares into the second four. It must come before
        // run2 is added to a, or b would count run2 twice.
        b = _mm_add_epi32(b, _mm_shuffle_epi32(a, 0xFF));
        const __m128i run2 = _mm_set1_epi32(static_cast<int>(*r2));
        a = _mm_add_epi32(a, run2);
        b = _mm_add_epi32(b, run2);
        *r2 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(b, 0xFF)));
        __m128i* out = reinterpret_cast<__m128i*>(q1 + x + 1);
        if (kSq == Squares::kTable) {
            const __m128i* in = reinterpret_cast<const __m128i*>(q0 + x + 1);
            _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(in), a));
            _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(in + 1), b));
            continue;
        }
        __m128i* e = reinterpret_cast<__m128i*>(wide + x * 8);
        // The row's running squares are widened with zeros, so the 64-bit totals are exact as long
        // as one row's squares fit in 32 bits.
        const __m128i e0 = _mm_add_epi64(_mm_loadu_si128(e), _mm_unpacklo_epi32(a, zero));
        const __m128i e1 = _mm_add_epi64(_mm_loadu_si128(e + 1), _mm_unpackhi_epi32(a, zero));
        const __m128i e2 = _mm_add_epi64(_mm_loadu_si128(e + 2), _mm_unpacklo_epi32(b, zero));
        const __m128i e3 = _mm_add_epi64(_mm_loadu_si128(e + 3), _mm_unpackhi_epi32(b, zero));
        _mm_storeu_si128(e, e0);
        _mm_storeu_si128(e + 1, e1);
        _mm_storeu_si128(e + 2, e2);
        _mm_storeu_si128(e + 3, e3);
        // Low halves of the 64-bit totals.
        auto lows = [](__m128i u, __m128i v) {
            // The 0x08 shuffle brings 32-bit lanes 0 and 2, the low halves of the two 64-bit
            // values, to the front.
            return _mm_unpacklo_epi64(_mm_shuffle_epi32(u, 0x08), _mm_shuffle_epi32(v, 0x08));
        };
        _mm_storeu_si128(out, lows(e0, e1));
        _mm_storeu_si128(out + 1, lows(e2, e3));
    }
    // A multiple of 8: for a width of 21 this is 16, and the scalar loops take samples 16 to 20.
    return x;
}

#elif VPL_INTEGRAL_NEON

template <Squares kSq>
size_t laneRow16(const uint8_t* s, uint8_t* scratch, uint16_t* t1, const uint32_t* q0, uint32_t* q1, uint8_t* wide,
                 size_t w, uint32_t* r, uint32_t* r2) {
    // Byte loads and stores throughout: the table rows and scratch rows need not be aligned.
    auto load32 = [](const void* p) { return vreinterpretq_u32_u8(vld1q_u8(static_cast<const uint8_t*>(p))); };
    auto store32 = [](void* p, uint32x4_t v) { vst1q_u8(static_cast<uint8_t*>(p), vreinterpretq_u8_u32(v)); };
    auto load64 = [](const void* p) { return vreinterpretq_u64_u8(vld1q_u8(static_cast<const uint8_t*>(p))); };
    auto store64 = [](void* p, uint64x2_t v) { vst1q_u8(static_cast<uint8_t*>(p), vreinterpretq_u8_u64(v)); };
    const uint16x8_t zero16 = vdupq_n_u16(0);
    const uint32x4_t zero32 = vdupq_n_u32(0);
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const uint8x8_t b8 = vld1_u8(s + x);
        const uint16x8_t v = vmovl_u8(b8);
        uint16x8_t p = vaddq_u16(v, vextq_u16(zero16, v, 7));  // at most 8 x 255: exact in 16 bits
        // Extracting from zero followed by p at position 6 moves the samples up by two places; 7
        // above moves them by one and 4 below by four.
        p = vaddq_u16(p, vextq_u16(zero16, p, 6));
        p = vaddq_u16(p, vextq_u16(zero16, p, 4));
        const uint32x4_t run = vdupq_n_u32(*r);
        uint8_t* col = scratch + x * 4;
        const uint32x4_t c0 = vaddq_u32(load32(col), vaddq_u32(vmovl_u16(vget_low_u16(p)), run));
        const uint32x4_t c1 = vaddq_u32(load32(col + 16), vaddq_u32(vmovl_u16(vget_high_u16(p)), run));
        store32(col, c0);
        store32(col + 16, c1);
        *r += vgetq_lane_u16(p, 7);
        // The narrowing move keeps the low 16 bits without saturating, so no sign extension is
        // needed before it.
        vst1q_u8(reinterpret_cast<uint8_t*>(t1 + x + 1),
                 vreinterpretq_u8_u16(vcombine_u16(vmovn_u32(c0), vmovn_u32(c1))));
        if (kSq == Squares::kNone) continue;
        const uint16x8_t sq = vmull_u8(b8, b8);  // at most 255^2: exact in 16 bits
        uint32x4_t a = vmovl_u16(vget_low_u16(sq)), b = vmovl_u16(vget_high_u16(sq));
        a = vaddq_u32(a, vextq_u32(zero32, a, 3));
        a = vaddq_u32(a, vextq_u32(zero32, a, 2));
        b = vaddq_u32(b, vextq_u32(zero32, b, 3));
        b = vaddq_u32(b, vextq_u32(zero32, b, 2));
        // Adds the first four squares' total to the second four, before run2 goes into both
        // halves.
        b = vaddq_u32(b, vdupq_n_u32(vgetq_lane_u32(a, 3)));
        const uint32x4_t run2 = vdupq_n_u32(*r2);
        a = vaddq_u32(a, run2);
        b = vaddq_u32(b, run2);
        *r2 = vgetq_lane_u32(b, 3);
        if (kSq == Squares::kTable) {
            store32(q1 + x + 1, vaddq_u32(load32(q0 + x + 1), a));
            store32(q1 + x + 5, vaddq_u32(load32(q0 + x + 5), b));
            continue;
        }
        uint8_t* e = wide + x * 8;
        // A widening add: the 32-bit row totals are zero-extended and added to the 64-bit column
        // totals.
        const uint64x2_t e0 = vaddw_u32(load64(e), vget_low_u32(a));
        const uint64x2_t e1 = vaddw_u32(load64(e + 16), vget_high_u32(a));
        const uint64x2_t e2 = vaddw_u32(load64(e + 32), vget_low_u32(b));
        const uint64x2_t e3 = vaddw_u32(load64(e + 48), vget_high_u32(b));
        store64(e, e0);
        store64(e + 16, e1);
        store64(e + 32, e2);
        store64(e + 48, e3);
        store32(q1 + x + 1, vcombine_u32(vmovn_u64(e0), vmovn_u64(e1)));
        store32(q1 + x + 5, vcombine_u32(vmovn_u64(e2), vmovn_u64(e3)));
    }
    return x;
}

#else

template <Squares>
size_t laneRow16(const uint8_t*, uint8_t*, uint16_t*, const uint32_t*, uint32_t*, uint8_t*, size_t, uint32_t*,
                 uint32_t*) {
    // No sample is handled here, so the scalar loops start at 0 with r and r2 unchanged.
    return 0;
}

#endif

// The caller must provide room behind the table: h + 1 rows of sums, then scratch that takes two
// more rows of bytes, so h + 3 rows in all. With kAcc64 the squared table needs the same h + 3
// rows. Half the sum pitch must cover at least w + 1 entries.
template <bool kAcc64, bool kAligned>
void integral16(const uint8_t* src, int32_t srcPitch, int16_t* sum, int32_t sumPitch, int32_t* sqsum,
                int32_t sqPitch, uint32_t w, uint32_t h) {
    // Must match the mask in scratchAligned, which works out the same scratch address to choose
    // kAligned.
    sumPitch &= ~1;
    uint16_t* table = reinterpret_cast<uint16_t*>(sum);
    // Exact running column sums live two table rows of bytes behind row h.
    const Scratch<kAligned> scratch{rowAt<uint8_t>(sum, sumPitch, h + 1)};
    memset(table, 0, (w + 1) * 2);
    // A pitch of 22 bytes is 11 table entries, so 11 totals of 4 bytes are cleared: 44 bytes, or
    // two rows.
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
            size_t x = laneRow16<Squares::kNone>(s, scratch.p, t1, nullptr, nullptr, nullptr, w, &r, nullptr);
            for (; x + 4 <= w; x += 4) {
                const uint32_t a = s[x], b = a + s[x + 1], c = b + s[x + 2], d = c + s[x + 3];
                scratch.add(x, r + a);
                scratch.add(x + 1, r + b);
                scratch.add(x + 2, r + c);
                scratch.add(x + 3, r + d);
                r += d;
                // Keeps the total modulo 65536: 300 samples of 255 sum to 76500 and are stored as
                // 10964. Differences taken modulo 65536 stay right for boxes whose sum is below
                // 65536.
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
        // Stores one column from row sums that already include it. The scratch total is updated
        // first, since the table entry is cut from the new total. The 64-bit total goes through
        // memcpy because its address need not be 8-byte aligned.
        auto put = [&](size_t x, uint32_t rowSum, uint32_t rowSq) {
            scratch.add(x, rowSum);
            t1[x + 1] = static_cast<uint16_t>(scratch.get(x));
            if (kAcc64) {
                uint64_t e;
                memcpy(&e, wide + x * 8, 8);
                e += rowSq;
                memcpy(wide + x * 8, &e, 8);
                // Both branches give the same 32-bit entry, as each keeps the total modulo 2^32;
                // only wide retains the upper bits.
                q1[x + 1] = static_cast<uint32_t>(e);
            } else {
                q1[x + 1] = q0[x + 1] + rowSq;
            }
        };
        size_t x = kAcc64 ? laneRow16<Squares::kWide>(s, scratch.p, t1, q0, q1, wide, w, &r, &r2)
                          : laneRow16<Squares::kTable>(s, scratch.p, t1, q0, q1, wide, w, &r, &r2);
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

// Tests the address of row h + 1, where the scratch starts. For a table at a multiple of 4 with
// pitch 22 and h = 10, the offset is 242, which leaves 2, so the memcpy form is used.
bool scratchAligned(const int16_t* sum, int32_t pitch, uint32_t h) {
    uintptr_t at = reinterpret_cast<uintptr_t>(sum) + static_cast<uintptr_t>(h + 1) * static_cast<uint32_t>(pitch & ~1);
    return (at & 3) == 0;
}

}  // namespace

extern "C" {

// Returns without writing to any table when the arrays do not fit together, and gives the caller
// no sign of it. sqsum may be null, or larger than sum.
void VIS_Integral(const void* image, void* sum, void* sqsum) {
    MatrixHeader im, sm, sq, *q;
    if (describeIntegral(image, sum, sqsum, false, im, sm, sq, q)) integral32(im, sm, q);
}

// Differs from VIS_Integral only in requiring sqsum, when given, to have exactly the size of sum.
void VIS_IntegralStrict(const void* image, void* sum, void* sqsum) {
    MatrixHeader im, sm, sq, *q;
    if (describeIntegral(image, sum, sqsum, true, im, sm, sq, q)) integral32(im, sm, q);
}

// Takes raw pointers and checks neither sizes nor pitches, so the room described at integral16 is
// the caller's duty. sqsum may be null.
void VIS_BuildIntegral16(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch, int32_t* sqsum,
                         int32_t sq_pitch, uint32_t width, uint32_t height) {
    if (scratchAligned(sum, sum_pitch, height))
        integral16<false, true>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
    else
        integral16<false, false>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
}

// Also needs two spare rows behind the squared table when sqsum is given; they hold the 64-bit
// column totals afterwards. Without sqsum it gives the same result as VIS_BuildIntegral16.
void VIS_BuildIntegral16Acc64(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch,
                              int32_t* sqsum, int32_t sq_pitch, uint32_t width, uint32_t height) {
    if (scratchAligned(sum, sum_pitch, height))
        integral16<true, true>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
    else
        integral16<true, false>(src, src_pitch, sum, sum_pitch, sqsum, sq_pitch, width, height);
}

}  // extern "C"
