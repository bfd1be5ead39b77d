// Window arithmetic of the trainer: the library's own integer rules, as the cascade
// engine's public header gives them, so that training scores every window exactly as
// the runtime will.
#ifndef VPL_TOOLS_TRAIN_ARITH_H
#define VPL_TOOLS_TRAIN_ARITH_H

#include <cstdint>

#include "cascade/cascade.h"

namespace train {

// Variance factor 2^28 / root(n*Q - S*S); 0 for V <= 0 (a flat window).
inline int32_t varianceFactor(int64_t n, int64_t s, int64_t q) {
    const int64_t v = n * q - s * s;
    return v <= 0 ? 0 : CAS_VarianceFactor(v);
}

// Normalised response factor x resp (wrapping), the weak learner's input.
inline int32_t normResponse(int32_t factor, int32_t resp) { return CAS_NormalizedResponse(factor, resp); }

// Bin of the weak-learner rule for a normalised response t = factor x resp.
inline int binOf(int32_t bias, int32_t gain, int32_t t) { return CAS_WeakBin(bias, gain, t); }

}  // namespace train

#endif
