// Row kernels of the bilinear resamplers in image_prep.cpp: the horizontal and vertical
// halves of a 16.16 bilinear sample, a chunk of output columns at a time, in SSE2 lanes
// on x86, NEON lanes on ARM and a portable loop elsewhere (or with VPL_PREP_PORTABLE).
// Every build gives the same values: Lerp16(a, b, w) = ((a << 16) + w * (b - a)) >> 16
// for samples 0..255 and weights 0..65536.
#pragma once

#include <cstdint>

namespace vpl_detect {

// Output columns per chunk: the tap and row buffers below hold this many.
constexpr int32_t kRowChunk = 256;

// A weight w of 0..65536 as two 16-bit lanes. Lerp16(a, b, w) = a + floor(w * d / 65536)
// with d = b - a; for w >= 32768 the signed 16-bit lane holds w - 65536 and the carry
// lane (all ones) adds the missing d, so w = 65536 (the edge rule) is carry alone.
struct SplitWeight {
    int16_t lo;
    int16_t carry;
};

inline SplitWeight SplitOf(int32_t w) {
    SplitWeight s;
    s.lo = static_cast<int16_t>(w >= 32768 ? w - 65536 : w);
    s.carry = static_cast<int16_t>(w >= 32768 ? -1 : 0);
    return s;
}

// Lerp16 from a split weight, as the lanes compute it.
inline int32_t LerpSplit(int32_t a, int32_t b, int32_t lo, int32_t carry) {
    const int32_t d = b - a;
    return a + ((lo * d) >> 16) + (d & carry);
}

// Column taps of a chunk: output column j reads the bytes at first[j] and second[j] of a
// row (offsets from the row pointer a kernel is given) with weight w[j]. When every
// second[j] is first[j] + stride, stride says so (else 0); the first `wide` columns may
// read eight bytes from first[j] without leaving the row.
struct ColumnTaps {
    int32_t n = 0;
    int32_t stride = 0;
    int32_t wide = 0;
    int32_t first[kRowChunk];
    int32_t second[kRowChunk];
    alignas(16) int16_t lo[kRowChunk];
    alignas(16) int16_t carry[kRowChunk];

    void set(int32_t j, int32_t a, int32_t b, int32_t w) {
        first[j] = a;
        second[j] = b;
        const SplitWeight s = SplitOf(w);
        lo[j] = s.lo;
        carry[j] = s.carry;
    }
    // Sets n, stride and wide once the taps are set, for rows of rowBytes readable bytes
    // (the taps' offsets grow with j).
    void finish(int32_t count, int32_t rowBytes) {
        n = count;
        stride = n > 0 ? second[0] - first[0] : 0;
        for (int32_t j = 1; j < n && stride != 0; ++j)
            if (second[j] - first[j] != stride) stride = 0;
        wide = 0;
        while (wide < n && first[wide] + 8 <= rowBytes) ++wide;
    }
};

// out[j] = Lerp16(row[first[j]], row[second[j]], w[j]) for the chunk's columns.
void LerpColumns(const uint8_t* row, const ColumnTaps& taps, int16_t* out);

// The same for the B, G and R bytes of interleaved BGR triples: the taps address the B
// byte of each triple (stride 3 or 0).
void LerpColumnsBgr(const uint8_t* row, const ColumnTaps& taps, int16_t* b, int16_t* g, int16_t* r);

// out[j] = Lerp16(top[j], bottom[j], w) for j < n (values 0..255).
void LerpRows(const int16_t* top, const int16_t* bottom, int32_t n, SplitWeight w, int16_t* out);
void LerpRowsToBytes(const int16_t* top, const int16_t* bottom, int32_t n, SplitWeight w, uint8_t* out);

// Luma of n BGR samples, (117 B + 601 G + 306 R) >> 10, as bytes and as 16-bit values.
void LumaOfBgr(const int16_t* b, const int16_t* g, const int16_t* r, int32_t n, uint8_t* out, int16_t* y);

// Chroma of the even entries 0, 2, 4, ... of n BGR samples and their luma:
// u[k] = Clamp255(((b - y) * 578 + 131072) >> 10), v[k] likewise from R with 730.
void ChromaOfBgrEvens(const int16_t* b, const int16_t* r, const int16_t* y, int32_t n, int16_t* u, int16_t* v);

// The skin rule over n chroma pairs (0..255): mask[k] set to 0 where the pair is not
// skin (FailsSkinRule), the other bytes left as they are.
void ApplySkinRuleRow(const int16_t* u, const int16_t* v, int32_t n, uint8_t* mask);

// Least and greatest U and V of n chroma pairs merged into *bounds (uMin, uMax, vMin, vMax).
void WidenChromaBounds(const int16_t* u, const int16_t* v, int32_t n, int32_t bounds[4]);

}  // namespace vpl_detect
