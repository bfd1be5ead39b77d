// Integer window arithmetic of the library's cascades, reproduced bit for bit so that
// training scores every window exactly as the runtime will.
#ifndef VPL_TOOLS_TRAIN_ARITH_H
#define VPL_TOOLS_TRAIN_ARITH_H

#include <cmath>
#include <cstdint>

namespace train {

// floor(16 * sqrt(i)) for i = 0..255.
struct SqrtTable {
    int32_t t[256];
    SqrtTable() {
        for (int i = 0; i < 256; ++i) {
            int32_t r = static_cast<int32_t>(std::sqrt(256.0 * i));
            while (r * r > 256 * i) --r;
            while ((r + 1) * (r + 1) <= 256 * i) ++r;
            t[i] = r;
        }
    }
};

inline int32_t intSqrt32(int32_t v) {
    static const SqrtTable table;
    if (v < 0) return -1;
    int m = 0;
    while ((v >> (2 * m)) > 255) ++m;
    const int32_t e = table.t[v >> (2 * m)];
    if (m < 4) return e >> (4 - m);
    if (m == 4) return e;
    return e << (m - 4);
}

inline uint32_t intSqrt64(uint32_t low, uint32_t high) {
    uint32_t r = 0, q = 0;
    const uint32_t words[2] = {high, low};
    for (uint32_t w : words) {
        for (int sh = 30; sh >= 0; sh -= 2) {
            r = 4u * r + ((w >> sh) & 3u);
            if (r > 4u * q) {
                r = r - 4u * q - 1u;
                q = 2u * q + 1u;
            } else {
                q = 2u * q;
            }
        }
    }
    return q;
}

// Variance factor 2^28 / root(n*Q - S*S); 0 for V <= 0 (a flat window).
inline int32_t varianceFactor(int64_t n, int64_t s, int64_t q) {
    const int64_t v = n * q - s * s;
    if (v <= 0) return 0;
    int32_t root;
    if (v >= (int64_t(1) << 31))
        root = static_cast<int32_t>(intSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)));
    else
        root = intSqrt32(static_cast<int32_t>(v));
    return static_cast<int32_t>(0x10000000 / root);
}

inline int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Normalised response factor x resp (wrapping), the weak learner's input.
inline int32_t normResponse(int32_t factor, int32_t resp) { return wrapMul(factor, resp); }

// Bin of the weak-learner rule for a normalised response t = factor x resp.
inline int binOf(int32_t bias, int32_t gain, int32_t t) {
    const int32_t u = wrapAdd(bias, t) >> 14;
    const int32_t f = wrapAdd(wrapMul(gain, u), 0x100000);
    int32_t b = f >> 21;
    if (b < 0) b = 0;
    if (b > 47) b = 47;
    return b;
}

}  // namespace train

#endif
