// What the recovery tests share: the sample photo's pixels in YUV, and the three eye
// models built on a pool as the driver builds them before the recovery.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "picture_fixture.h"
#include "redeye/pool.h"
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

// A pool laid afresh with exactly `free` bytes beyond its reciprocal tables, framed by guard
// words: a write before the pool's first word or past its last one shows in the frames.
class FramedPool {
public:
    explicit FramedPool(size_t largest) : words_((kTables + largest) / 4 + 2 * kFrame) {}
    StackPool* lay(size_t free) {
        end_ = kFrame + (kTables + free) / 4;
        std::fill(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(end_ + kFrame), kFill);
        auto* pool = reinterpret_cast<StackPool*>(words_.data() + kFrame);
        return RDE_PoolInit(pool, static_cast<uint32_t>(kTables + free)) == 0 ? pool : nullptr;
    }
    bool framesHold() const {
        for (size_t i = 0; i < kFrame; ++i)
            if (words_[i] != kFill || words_[end_ + i] != kFill) return false;
        return true;
    }

private:
    static constexpr size_t kFrame = 16;
    static constexpr size_t kTables = sizeof(RecipTables) + 64;  // tables and header
    static constexpr uint32_t kFill = 0xA5A5A5A5u;
    std::vector<uint32_t> words_;
    size_t end_ = 0;
};

}  // namespace rde_test
