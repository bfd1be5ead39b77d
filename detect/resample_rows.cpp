// Row kernels of the bilinear resamplers (see resample_rows.h). The lanes take eight
// columns at a time, their two bytes gathered as one 16-bit pair (first | second << 8),
// or, in SSE2, read with one load per column where the taps' stride allows (side by
// side, two bytes apart, BGR triples); the columns past the last group of eight take
// the scalar form.
#include "detect/resample_rows.h"

#include <algorithm>
#include <cstring>

#include "detect/image_prep.h"

#if !defined(VPL_PREP_PORTABLE) && defined(__SSE2__)
#include <emmintrin.h>
// At most one of the two lane macros gets defined, and an undefined name counts as 0 in #if, so a
// build with neither keeps just the scalar loops.
#define VPL_PREP_SSE2 1
#elif !defined(VPL_PREP_PORTABLE) && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#include <arm_neon.h>
#define VPL_PREP_NEON 1
#endif

namespace vpl_detect {
namespace {

#if VPL_PREP_SSE2

using V = __m128i;

// The aligned load faults on an address that is not a multiple of 16. It suits the lo and carry
// arrays of ColumnTaps, which are alignas(16) and are read at multiples of eight entries.
inline V Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
inline V LoadU(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void StoreU(int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V Splat(int16_t v) { return _mm_set1_epi16(v); }

// a + floor(lo * d / 65536) + (d & carry): the high half of the signed 16 x 16 product.
inline V Lerp(V a, V b, V lo, V carry) {
    const V d = _mm_sub_epi16(b, a);
    // Example: a = 10, b = 20 and weight 49152 split into lo = -16384 and carry = -1. The high
    // half of -163840 is -3, the carry adds d = 10, and the result is 17, as 10 + floor(7.5)
    // requires.
    return _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(lo, d), _mm_and_si128(d, carry)));
}

// Eight gathered pairs (first | second << 8) interpolated with their taps' weights.
inline V LerpPairs(const uint16_t* pairs, const int16_t* lo, const int16_t* carry) {
    // An aligned load again: pairs must start on a 16-byte boundary, which the callers'
    // alignas(16) buffers stepped by eight entries provide.
    const V p = _mm_load_si128(reinterpret_cast<const V*>(pairs));
    return Lerp(_mm_and_si128(p, _mm_set1_epi16(0xFF)), _mm_srli_epi16(p, 8), Load(lo), Load(carry));
}

inline void StoreBytes(uint8_t* p, V v) {
    // packus narrows with saturation to 0..255. The vector is packed with itself because just the
    // low eight bytes are stored.
    _mm_storel_epi64(reinterpret_cast<V*>(p), _mm_packus_epi16(v, v));
}

// Eight columns of a row whose two samples lie side by side (stride 1): each pair read
// as one 16-bit word.
inline V AdjacentPairs(const uint8_t* row, const int32_t* first) {
    auto word = [&](int k) {
        uint16_t w;
        // Two bytes are read, exactly the two samples, so this path needs no spare bytes at the
        // row's end. On little-endian x86 the first sample lands in the low byte, the layout
        // LerpOfPairs splits.
        std::memcpy(&w, row + first[k], 2);
        return static_cast<int>(w);
    };
    V v = _mm_cvtsi32_si128(word(0));
    v = _mm_insert_epi16(v, word(1), 1);
    v = _mm_insert_epi16(v, word(2), 2);
    v = _mm_insert_epi16(v, word(3), 3);
    v = _mm_insert_epi16(v, word(4), 4);
    v = _mm_insert_epi16(v, word(5), 5);
    v = _mm_insert_epi16(v, word(6), 6);
    return _mm_insert_epi16(v, word(7), 7);
}

// Eight columns whose samples lie two bytes apart (stride 2: packed luma, interleaved
// chroma): four bytes loaded from each first, bytes 0 and 2 the samples.
inline V LerpStrideTwo(const uint8_t* row, const int32_t* first, const int16_t* lo, const int16_t* carry) {
    auto word = [&](int k) {
        uint32_t w;
        // The four bytes reach one past the second sample at offset 2, so the caller must keep to
        // columns that have readable bytes to spare.
        std::memcpy(&w, row + first[k], 4);
        return _mm_cvtsi32_si128(static_cast<int>(w));
    };
    const V x0 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(0), word(1)), _mm_unpacklo_epi32(word(2), word(3)));
    const V x1 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(word(4), word(5)), _mm_unpacklo_epi32(word(6), word(7)));
    const V byte = _mm_set1_epi32(0xFF);
    // The masked values are 0..255, so the signed saturation of packs leaves them unchanged, and
    // x0 before x1 keeps the column order.
    const V a = _mm_packs_epi32(_mm_and_si128(x0, byte), _mm_and_si128(x1, byte));
    const V b = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 16), byte), _mm_and_si128(_mm_srli_epi32(x1, 16), byte));
    return Lerp(a, b, Load(lo), Load(carry));
}

// Two BGR columns of stride 3, eight bytes loaded from each: 16-bit lanes 0..2 of *a and
// *b hold the (B, G, R) pairs of the first and of the second column.
inline void BgrPairsOfTwo(const uint8_t* p, const uint8_t* q, V* a, V* b) {
    const V x = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const V*>(p)),
                                   _mm_loadl_epi64(reinterpret_cast<const V*>(q)));
    // The shift works on each 64-bit half separately, so the second column's bytes never slide
    // into the first. 24 bits are three bytes, one BGR triple.
    const V y = _mm_srli_epi64(x, 24);  // the neighbour's B G R under the sample's
    *a = _mm_unpacklo_epi8(x, y);
    *b = _mm_unpackhi_epi8(x, y);
}

// Eight BGR columns of stride 3 as three vectors of pairs.
inline void BgrPairs(const uint8_t* row, const int32_t* first, V* pb, V* pg, V* pr) {
    // Lanes 3 and up of each z[k] are leftovers of the eight-byte loads. The unpacking below
    // carries some of them along but drops them before the results.
    V z[8];
    for (int k = 0; k < 8; k += 2) BgrPairsOfTwo(row + first[k], row + first[k + 1], &z[k], &z[k + 1]);
    const V a0 = _mm_unpacklo_epi16(z[0], z[1]), a1 = _mm_unpacklo_epi16(z[2], z[3]);  // B B G G R R . .
    const V a2 = _mm_unpacklo_epi16(z[4], z[5]), a3 = _mm_unpacklo_epi16(z[6], z[7]);
    const V b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);  // B0..3 G0..3, R0..3
    // In b1 and b3 the low half holds R pairs and the high half leftovers, which is why both
    // outputs built from the R side take low halves.
    const V b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
    *pb = _mm_unpacklo_epi64(b0, b2);
    *pg = _mm_unpackhi_epi64(b0, b2);
    *pr = _mm_unpacklo_epi64(b1, b3);
}

inline V LerpOfPairs(V p, const int16_t* lo, const int16_t* carry) {
    return Lerp(_mm_and_si128(p, _mm_set1_epi16(0xFF)), _mm_srli_epi16(p, 8), Load(lo), Load(carry));
}

// Chroma of the even lanes of two vectors of differences (16 entries), scaled by k:
// Clamp255((d * k + 131072) >> 10) as eight 16-bit lanes. madd with (k, 0) picks the
// even entries.
inline V EvenChroma(V d0, V d1, int32_t k) {
    // 131072 is 128 << 10, so a difference of 0 maps to 128. With k = 578, d = 100 gives (57800 +
    // 131072) >> 10 = 184. The products outgrow 16 bits, hence the 32-bit lanes.
    const V kk = _mm_set1_epi32(k), half = _mm_set1_epi32(131072);
    const V a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(d0, kk), half), 10);
    const V b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(d1, kk), half), 10);
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()), _mm_set1_epi16(255));
}

// All-ones 16-bit lanes where (u, v) fails the skin rule (FailsSkinRule, its two
// linear forms from one multiply-add each).
inline V NotSkinLanes(V u, V v) {
    // The low half of each constant multiplies u and the high half v. The negative factor is
    // placed by multiplication rather than by shifting a negative number, and the mask stops the
    // low half from disturbing it.
    const V kFirst = _mm_set1_epi32((1816 & 0xFFFF) | (-1437 * 65536));  // 1816 u - 1437 v
    const V kSecond = _mm_set1_epi32(587 | (1437 << 16));                // 587 u + 1437 v
    const V p0 = _mm_unpacklo_epi16(u, v), p1 = _mm_unpackhi_epi16(u, v);
    auto fails = [&](V p) {
        // Both compares are strict, and u = v = 128 sits exactly on both limits: 232448 - 183936 =
        // 48512 and 75136 + 183936 = 259072. Such a neutral pair therefore does not fail; a >= or
        // <= here would reject it.
        return _mm_or_si128(_mm_cmpgt_epi32(_mm_madd_epi16(p, kFirst), _mm_set1_epi32(48512)),
                            _mm_cmplt_epi32(_mm_madd_epi16(p, kSecond), _mm_set1_epi32(259072)));
    };
    // Signed packing turns -1 into -1 and 0 into 0, so the 32-bit masks stay all ones or all zeros
    // when narrowed.
    return _mm_packs_epi32(fails(p0), fails(p1));
}

inline V Luma(V b, V g, V r) {
    // The three weights 117, 601 and 306 add up to 1024, so samples of 255 give exactly 255 after
    // the shift by 10 and the result needs no clamp. They must match LumaOf, which handles the
    // columns past the last eight.
    const V kBG = _mm_set1_epi32(117 | (601 << 16));
    const V kR = _mm_set1_epi32(306);
    const V zero = _mm_setzero_si128();
    V lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, g), kBG), _mm_madd_epi16(_mm_unpacklo_epi16(r, zero), kR));
    V hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, g), kBG), _mm_madd_epi16(_mm_unpackhi_epi16(r, zero), kR));
    return _mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10));
}

#elif VPL_PREP_NEON

using V = int16x8_t;

inline V Load(const int16_t* p) { return vld1q_s16(p); }
// vld1q_s16 asks for no 16-byte alignment, so both loads are the same here; the two names let the
// shared loops below compile for either instruction set.
inline V LoadU(const int16_t* p) { return vld1q_s16(p); }
inline void StoreU(int16_t* p, V v) { vst1q_s16(p, v); }
inline V Splat(int16_t v) { return vdupq_n_s16(v); }

// a + floor(lo * d / 65536) + (d & carry): the high halves of the widened products.
inline V Lerp(V a, V b, V lo, V carry) {
    const V d = vsubq_s16(b, a);
    const int32x4_t pl = vmull_s16(vget_low_s16(lo), vget_low_s16(d));
    const int32x4_t ph = vmull_s16(vget_high_s16(lo), vget_high_s16(d));
    // The narrowing shift keeps bits 16 to 31 of each product, which rounds down for negative
    // products too and so agrees with the scalar shift in LerpSplit.
    const V high = vcombine_s16(vshrn_n_s32(pl, 16), vshrn_n_s32(ph, 16));
    return vaddq_s16(a, vaddq_s16(high, vandq_s16(d, carry)));
}

inline V LerpPairs(const uint16_t* pairs, const int16_t* lo, const int16_t* carry) {
    const uint16x8_t p = vld1q_u16(pairs);
    const V a = vreinterpretq_s16_u16(vandq_u16(p, vdupq_n_u16(0xFF)));
    const V b = vreinterpretq_s16_u16(vshrq_n_u16(p, 8));
    return Lerp(a, b, Load(lo), Load(carry));
}

inline void StoreBytes(uint8_t* p, V v) { vst1_u8(p, vqmovun_s16(v)); }

// Takes eight differences already reduced to the even entries, where EvenChroma takes sixteen and
// picks them itself.
inline V EvenChromaOf(V d, int16_t k) {
    const int32x4_t half = vdupq_n_s32(131072);
    const int32x4_t a = vshrq_n_s32(vaddq_s32(vmull_n_s16(vget_low_s16(d), k), half), 10);
    const int32x4_t b = vshrq_n_s32(vaddq_s32(vmull_n_s16(vget_high_s16(d), k), half), 10);
    return vminq_s16(vmaxq_s16(vcombine_s16(vmovn_s32(a), vmovn_s32(b)), vdupq_n_s16(0)), vdupq_n_s16(255));
}

inline uint16x8_t NotSkinLanes(V u, V v) {
    auto fails = [](int16x4_t u4, int16x4_t v4) {
        // vmlsl subtracts, so this is 1816 u - 1437 v, the first of the two forms; the next line
        // adds instead.
        const int32x4_t first = vmlsl_n_s16(vmull_n_s16(u4, 1816), v4, 1437);
        const int32x4_t second = vmlal_n_s16(vmull_n_s16(u4, 587), v4, 1437);
        return vorrq_u32(vcgtq_s32(first, vdupq_n_s32(48512)), vcltq_s32(second, vdupq_n_s32(259072)));
    };
    return vcombine_u16(vmovn_u32(fails(vget_low_s16(u), vget_low_s16(v))),
                        vmovn_u32(fails(vget_high_s16(u), vget_high_s16(v))));
}

inline V Luma(V b, V g, V r) {
    const uint16x8_t ub = vreinterpretq_u16_s16(b), ug = vreinterpretq_u16_s16(g), ur = vreinterpretq_u16_s16(r);
    // Products such as 601 * 255 = 153255 do not fit 16 bits, so the sums are widened to 32 bits
    // and narrowed after the shift.
    uint32x4_t lo = vmull_n_u16(vget_low_u16(ub), 117);
    lo = vmlal_n_u16(lo, vget_low_u16(ug), 601);
    lo = vmlal_n_u16(lo, vget_low_u16(ur), 306);
    uint32x4_t hi = vmull_n_u16(vget_high_u16(ub), 117);
    hi = vmlal_n_u16(hi, vget_high_u16(ug), 601);
    hi = vmlal_n_u16(hi, vget_high_u16(ur), 306);
    return vreinterpretq_s16_u16(vcombine_u16(vshrn_n_u32(lo, 10), vshrn_n_u32(hi, 10)));
}

#endif

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline int32_t LumaOf(int32_t b, int32_t g, int32_t r) { return (117 * b + 601 * g + 306 * r) >> 10; }

}  // namespace

// Fast paths, gathered groups and scalar tail share j, each carrying on where the one before
// stopped. t.n must not exceed kRowChunk, the size of the pair buffer and of the taps.
void LerpColumns(const uint8_t* row, const ColumnTaps& t, int16_t* out) {
    const int32_t n = t.n;
    int32_t j = 0;
#if VPL_PREP_SSE2
    if (t.stride == 1) {
        for (; j + 8 <= n; j += 8) StoreU(out + j, LerpOfPairs(AdjacentPairs(row, t.first + j), t.lo + j, t.carry + j));
    } else if (t.stride == 2) {
        // Bounded by t.wide rather than n because LerpStrideTwo reads past its second sample.
        // Whole groups beyond that bound fall through to the gathered loop, which reads just the
        // addressed bytes.
        for (; j + 8 <= t.wide; j += 8) StoreU(out + j, LerpStrideTwo(row, t.first + j, t.lo + j, t.carry + j));
    }
#endif
#if VPL_PREP_SSE2 || VPL_PREP_NEON
    alignas(16) uint16_t pairs[kRowChunk];
    // n rounded down to a multiple of eight: n = 20 gives 16, leaving four columns to the scalar
    // loop.
    const int32_t whole = n & ~7;
    for (int32_t k = j; k < whole; ++k)
        pairs[k] = static_cast<uint16_t>(row[t.first[k]] | (row[t.second[k]] << 8));
    for (; j < whole; j += 8) StoreU(out + j, LerpPairs(pairs + j, t.lo + j, t.carry + j));
#endif
    for (; j < n; ++j) out[j] = static_cast<int16_t>(LerpSplit(row[t.first[j]], row[t.second[j]], t.lo[j], t.carry[j]));
}

void LerpColumnsBgr(const uint8_t* row, const ColumnTaps& t, int16_t* b, int16_t* g, int16_t* r) {
    const int32_t n = t.n;
    int32_t j = 0;
#if VPL_PREP_SSE2
    if (t.stride == 3) {
        // BgrPairs loads eight bytes from each first[j], though two triples need six, so groups
        // that could read beyond the row are left to the gather below.
        for (; j + 8 <= t.wide; j += 8) {
            V pb, pg, pr;
            BgrPairs(row, t.first + j, &pb, &pg, &pr);
            StoreU(b + j, LerpOfPairs(pb, t.lo + j, t.carry + j));
            StoreU(g + j, LerpOfPairs(pg, t.lo + j, t.carry + j));
            StoreU(r + j, LerpOfPairs(pr, t.lo + j, t.carry + j));
        }
    }
#endif
#if VPL_PREP_SSE2 || VPL_PREP_NEON
    alignas(16) uint16_t pb[kRowChunk], pg[kRowChunk], pr[kRowChunk];
    const int32_t whole = n & ~7;
    for (int32_t k = j; k < whole; ++k) {
        const uint8_t* p = row + t.first[k];
        const uint8_t* q = row + t.second[k];
        pb[k] = static_cast<uint16_t>(p[0] | (q[0] << 8));
        pg[k] = static_cast<uint16_t>(p[1] | (q[1] << 8));
        pr[k] = static_cast<uint16_t>(p[2] | (q[2] << 8));
    }
    for (; j < whole; j += 8) {
        StoreU(b + j, LerpPairs(pb + j, t.lo + j, t.carry + j));
        StoreU(g + j, LerpPairs(pg + j, t.lo + j, t.carry + j));
        StoreU(r + j, LerpPairs(pr + j, t.lo + j, t.carry + j));
    }
#endif
    for (; j < n; ++j) {
        const uint8_t* p = row + t.first[j];
        const uint8_t* q = row + t.second[j];
        b[j] = static_cast<int16_t>(LerpSplit(p[0], q[0], t.lo[j], t.carry[j]));
        g[j] = static_cast<int16_t>(LerpSplit(p[1], q[1], t.lo[j], t.carry[j]));
        r[j] = static_cast<int16_t>(LerpSplit(p[2], q[2], t.lo[j], t.carry[j]));
    }
}

namespace {

#if VPL_PREP_SSE2 || VPL_PREP_NEON
// The overloads choose the store by the output's pointer type, which lets LerpRowsInto serve both
// widths with one loop.
inline void StoreLanes(int16_t* p, V v) { StoreU(p, v); }
inline void StoreLanes(uint8_t* p, V v) { StoreBytes(p, v); }
#endif

// LerpRows into 16-bit values or bytes (values 0..255 either way).
template <typename Out>
void LerpRowsInto(const int16_t* top, const int16_t* bottom, int32_t n, SplitWeight w, Out* out) {
    int32_t j = 0;
#if VPL_PREP_SSE2 || VPL_PREP_NEON
    const V lo = Splat(w.lo), carry = Splat(w.carry);
    // One weight serves the whole row, so it is splatted once. The row pointers may have any
    // int16_t alignment, hence LoadU.
    for (; j + 8 <= n; j += 8) StoreLanes(out + j, Lerp(LoadU(top + j), LoadU(bottom + j), lo, carry));
#endif
    for (; j < n; ++j) out[j] = static_cast<Out>(LerpSplit(top[j], bottom[j], w.lo, w.carry));
}

}  // namespace

void LerpRows(const int16_t* top, const int16_t* bottom, int32_t n, SplitWeight w, int16_t* out) {
    LerpRowsInto(top, bottom, n, w, out);
}

void LerpRowsToBytes(const int16_t* top, const int16_t* bottom, int32_t n, SplitWeight w, uint8_t* out) {
    LerpRowsInto(top, bottom, n, w, out);
}

void LumaOfBgr(const int16_t* b, const int16_t* g, const int16_t* r, int32_t n, uint8_t* out, int16_t* y) {
    int32_t j = 0;
#if VPL_PREP_SSE2 || VPL_PREP_NEON
    for (; j + 8 <= n; j += 8) {
        const V v = Luma(LoadU(b + j), LoadU(g + j), LoadU(r + j));
        StoreU(y + j, v);
        StoreBytes(out + j, v);
    }
#endif
    for (; j < n; ++j) {
        const int32_t v = LumaOf(b[j], g[j], r[j]);
        y[j] = static_cast<int16_t>(v);
        out[j] = static_cast<uint8_t>(v);
    }
}

// y must already hold the luma of the same samples, as LumaOfBgr writes it. An odd n counts its
// last even entry: n = 19 writes ten values, eight from lanes and two from the tail.
void ChromaOfBgrEvens(const int16_t* b, const int16_t* r, const int16_t* y, int32_t n, int16_t* u, int16_t* v) {
    int32_t j = 0;
#if VPL_PREP_SSE2
    for (; j + 16 <= n; j += 16) {
        const V y0 = LoadU(y + j), y1 = LoadU(y + j + 8);
        StoreU(u + j / 2, EvenChroma(_mm_sub_epi16(LoadU(b + j), y0), _mm_sub_epi16(LoadU(b + j + 8), y1), 578));
        StoreU(v + j / 2, EvenChroma(_mm_sub_epi16(LoadU(r + j), y0), _mm_sub_epi16(LoadU(r + j + 8), y1), 730));
    }
#elif VPL_PREP_NEON
    for (; j + 16 <= n; j += 16) {
        // vld2q_s16 splits sixteen entries into evens and odds, and val[0] holds the evens.
        const V ye = vld2q_s16(y + j).val[0];
        StoreU(u + j / 2, EvenChromaOf(vsubq_s16(vld2q_s16(b + j).val[0], ye), 578));
        StoreU(v + j / 2, EvenChromaOf(vsubq_s16(vld2q_s16(r + j).val[0], ye), 730));
    }
#endif
    for (; j < n; j += 2) {
        u[j / 2] = static_cast<int16_t>(Clamp255(((b[j] - y[j]) * 578 + 131072) >> 10));
        v[j / 2] = static_cast<int16_t>(Clamp255(((r[j] - y[j]) * 730 + 131072) >> 10));
    }
}

void ApplySkinRuleRow(const int16_t* u, const int16_t* v, int32_t n, uint8_t* mask) {
    int32_t j = 0;
#if VPL_PREP_SSE2
    for (; j + 8 <= n; j += 8) {
        const V fail = NotSkinLanes(LoadU(u + j), LoadU(v + j));
        V* m = reinterpret_cast<V*>(mask + j);
        // andnot clears the mask bytes whose lane failed and keeps the others' values, whatever
        // they are, as the scalar loop does.
        _mm_storel_epi64(m, _mm_andnot_si128(_mm_packs_epi16(fail, fail), _mm_loadl_epi64(m)));
    }
#elif VPL_PREP_NEON
    for (; j + 8 <= n; j += 8) {
        const uint8x8_t fail = vmovn_u16(NotSkinLanes(LoadU(u + j), LoadU(v + j)));
        vst1_u8(mask + j, vbic_u8(vld1_u8(mask + j), fail));
    }
#endif
    for (; j < n; ++j)
        if (FailsSkinRule(u[j], v[j])) mask[j] = 0;
}

void WidenChromaBounds(const int16_t* u, const int16_t* v, int32_t n, int32_t bounds[4]) {
    int32_t j = 0;
    int32_t uMin = bounds[0], uMax = bounds[1], vMin = bounds[2], vMax = bounds[3];
#if VPL_PREP_SSE2 || VPL_PREP_NEON
    // The running vectors are seeded from the first eight pairs rather than from bounds, so at
    // least eight must exist. Shorter rows go entirely through the scalar loop.
    if (n >= 8) {
        V lu = LoadU(u), hu = lu, lv = LoadU(v), hv = lv;
        for (j = 8; j + 8 <= n; j += 8) {
            const V a = LoadU(u + j), b = LoadU(v + j);
#if VPL_PREP_SSE2
            lu = _mm_min_epi16(lu, a), hu = _mm_max_epi16(hu, a);
            lv = _mm_min_epi16(lv, b), hv = _mm_max_epi16(hv, b);
#else
            lu = vminq_s16(lu, a), hu = vmaxq_s16(hu, a);
            lv = vminq_s16(lv, b), hv = vmaxq_s16(hv, b);
#endif
        }
        alignas(16) int16_t lanes[4][8];
        StoreU(lanes[0], lu);
        StoreU(lanes[1], hu);
        StoreU(lanes[2], lv);
        StoreU(lanes[3], hv);
        // Folds the eight lanes into the incoming bounds, so the result covers earlier rows as
        // well. With n = 0 the bounds come back unchanged.
        for (int k = 0; k < 8; ++k) {
            uMin = std::min<int32_t>(uMin, lanes[0][k]);
            uMax = std::max<int32_t>(uMax, lanes[1][k]);
            vMin = std::min<int32_t>(vMin, lanes[2][k]);
            vMax = std::max<int32_t>(vMax, lanes[3][k]);
        }
    }
#endif
    for (; j < n; ++j) {
        uMin = std::min<int32_t>(uMin, u[j]);
        uMax = std::max<int32_t>(uMax, u[j]);
        vMin = std::min<int32_t>(vMin, v[j]);
        vMax = std::max<int32_t>(vMax, v[j]);
    }
    bounds[0] = uMin, bounds[1] = uMax, bounds[2] = vMin, bounds[3] = vMax;
}

}  // namespace vpl_detect
