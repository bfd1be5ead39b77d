// Synthetic 20 x 20 face windows the trainer tests share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "tools/train/cascade_train.h"

namespace train_test {

// A face-like pattern: darker eye and mouth blobs on a brighter oval, with jitter and noise.
// With washOut, one face in twenty keeps only a third of its contrast.
inline train::SampleSet syntheticFaces(int count, bool washOut) {
    train::SampleSet set;
    std::mt19937 rng(5);
    uint8_t w[400];
    for (int i = 0; i < count; ++i) {
        const int dx = static_cast<int>(rng() % 3) - 1, dy = static_cast<int>(rng() % 3) - 1;
        const int base = 120 + static_cast<int>(rng() % 80);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                int v = base + static_cast<int>(rng() % 30);
                const int ex = x - dx, ey = y - dy;
                if (ey >= 6 && ey <= 8 && ((ex >= 4 && ex <= 7) || (ex >= 12 && ex <= 15))) v -= 80;
                if (ey >= 14 && ey <= 15 && ex >= 7 && ex <= 12) v -= 60;
                if ((ex - 10) * (ex - 10) + (ey - 10) * (ey - 10) > 100) v -= 50;
                if (washOut && i % 20 == 7) v = 128 + (v - 128) / 3;
                w[y * 20 + x] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
            }
        set.add(w);
    }
    return set;
}

}  // namespace train_test
