// Shared pieces of the recovery tests: the sample photo's pixels in YUV, and the three eye
// models built on a pool as the driver builds them before the recovery.
#pragma once

#include <algorithm>
#include <cmath>

#include "picture_fixture.h"
#include "redeye/search.h"
#include "redeye/verifier.h"

namespace rde_test {

// Full-range conversion of one R, G, B sample.
inline Yuv toYuv(const uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    auto c = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    return {c(0.299 * r + 0.587 * g + 0.114 * b), c(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
            c(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}

// Models A, B and C on the pool, flags 7; given back in reverse order.
struct Models {
    StackPool* pool;
    VerifierSet set{};
    explicit Models(StackPool* p) : pool(p) {
        set.modelA = RDE_BuildVerifierA(p);
        set.modelB = RDE_BuildVerifierB(p);
        set.modelC = RDE_BuildVerifierC(p);
        set.flags = 7;
    }
    ~Models() {
        RDE_FreeLutCascade(pool, set.modelC);
        RDE_FreeLutCascade(pool, set.modelB);
        RDE_FreeLutCascade(pool, set.modelA);
    }
    Models(const Models&) = delete;
    Models& operator=(const Models&) = delete;
};

}  // namespace rde_test
