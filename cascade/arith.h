// Integer arithmetic shared by both cascade formats: wrapping 32-bit products and
// sums, the weak-learner bin rule, the stage test and the variance factor.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"

namespace cas {

// 32-bit two's-complement arithmetic that wraps: computed in unsigned, converted back.
inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t wrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// Bin of a normalised response t = factor x response (wrapping): t offset by bias, cut
// to units of 2^14, scaled by gain and rounded to the nearest multiple of 2^21; clamped
// to 0..47.
inline int32_t normalizedBin(int32_t bias, int32_t gain, int32_t t) { return CAS_WeakBin(bias, gain, t); }

inline int32_t weakBin(int32_t bias, int32_t gain, int32_t factor, int32_t response) {
    return normalizedBin(bias, gain, wrapMul(factor, response));
}

inline int32_t weakValue(const WeakParams& w, const int16_t* table, int32_t factor, int32_t response) {
    return table[weakBin(w.bias, w.gain, factor, response)];
}

// Clamped bin of a weak learner from the top 11 bits of its rounded product f: the
// arithmetic f >> 21 (-1024..1023) is those bits read as a signed number, so a table
// indexed by the unsigned f >> 21 gives the bin clamped to 0..47 in one read.
struct ClampedBins {
    uint8_t bin[2048];
    constexpr ClampedBins() : bin() {
        for (int v = 0; v < 2048; ++v) bin[v] = static_cast<uint8_t>(v >= 1024 ? 0 : (v > CAS_BIN_COUNT - 1 ? CAS_BIN_COUNT - 1 : v));
    }
};
inline constexpr ClampedBins kClampedBins;

// The weak-learner value of weakValue with the clamp read from kClampedBins.
inline int32_t clampedWeakValue(int32_t bias, int32_t gain, const int16_t* table, int32_t factor, int32_t response) {
    const int32_t u = wrapAdd(bias, wrapMul(factor, response)) >> 14;
    const uint32_t top = (static_cast<uint32_t>(gain) * static_cast<uint32_t>(u) + 0x100000u) >> 21;
    return table[kClampedBins.bin[top]];
}

// Factor of a window of variance term v = n x Q - S x S (v >= 1): 2^28 / root(v),
// the table root below 2^31, the exact 64-bit root from there on.
inline int32_t varianceFactor(int64_t v) { return CAS_VarianceFactor(v); }

// Reciprocals of the divisors 1..64 for an exact division by multiplication: with
// l = ceil(log2 d) and m = ceil(2^(32 + l) / d), floor(n / d) = (n x m) >> (32 + l) for
// every 0 <= n < 2^32, and n <= 2^31 keeps n x m (m < 2^33) below 2^64.
struct MarginReciprocals {
    uint64_t m[65];
    int32_t shift[65];
    constexpr MarginReciprocals() : m(), shift() {
        for (int32_t d = 1; d <= 64; ++d) {
            int32_t l = 0;
            while ((int32_t(1) << l) < d) ++l;
            m[d] = ((uint64_t(1) << (32 + l)) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
            shift[d] = 32 + l;
        }
    }
};
constexpr MarginReciprocals kMarginReciprocals;

// Margin sum / divisor, rounding toward zero; a divisor below 1 (no stage run)
// leaves the sum as it is. Runners call this for every window, so the usual divisors
// (stage counts) take a multiplication: targets without a divide instruction would
// otherwise call a library division per window.
inline int32_t meanMargin(int32_t sum, int32_t divisor) {
    if (divisor <= 0) return sum;
    if (divisor > 64) return sum / divisor;
    const uint32_t n = sum < 0 ? 0u - static_cast<uint32_t>(sum) : static_cast<uint32_t>(sum);
    const uint32_t q = static_cast<uint32_t>((uint64_t(n) * kMarginReciprocals.m[divisor]) >>
                                             kMarginReciprocals.shift[divisor]);
    return static_cast<int32_t>(sum < 0 ? 0u - q : q);
}

}  // namespace cas
