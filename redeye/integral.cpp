// Integral images and radial energy profiles.
#include "redeye/integral.h"

#include <algorithm>

extern "C" int32_t RDE_IntegralImageRotated(const uint8_t* source, int32_t width, int32_t height,
                                            int32_t* output, int32_t code) {
    if (source == nullptr || output == nullptr || width <= 0 || height <= 0) return 1;
    int32_t tw = width, th = height;
    // A quarter turn swaps the sides, so a 3 x 2 source gives rows of 2 and the output pitch is 2.
    if (code == 2 || code == -2) {
        tw = height;
        th = width;
    } else if (code != 0 && code != 4) {
        return 1;
    }
    // Source sample at (x, y) of the turned image.
    auto at = [&](int32_t x, int32_t y) -> uint32_t {
        switch (code) {
        // For a 3 x 2 source, turned (0, 0) is source index 2, the top right sample; with code -2
        // it is index 3, the bottom left.
        case 2: return source[static_cast<intptr_t>(x) * width + (width - 1 - y)];
        case 4: return source[static_cast<intptr_t>(height - 1 - y) * width + (width - 1 - x)];
        case -2: return source[static_cast<intptr_t>(height - 1 - x) * width + y];
        default: return source[static_cast<intptr_t>(y) * width + x];
        }
    };
    for (int32_t y = 0; y < th; ++y) {
        uint32_t run = 0;
        int32_t* row = output + static_cast<intptr_t>(y) * tw;
        const int32_t* above = y > 0 ? row - tw : nullptr;
        for (int32_t x = 0; x < tw; ++x) {
            // Each cell is its row's running sum plus the cell above. The sums are unsigned, so a
            // very large total wraps instead of being undefined.
            run += at(x, y);
            row[x] = static_cast<int32_t>(above != nullptr ? run + static_cast<uint32_t>(above[x]) : run);
        }
    }
    return 1;
}

extern "C" int32_t RDE_RadialEnergyProfile(const uint8_t* patch, int32_t width, int32_t height,
                                           int32_t* output) {
    std::fill(output, output + 256, 0);
    const int32_t cx = width / 2;
    const int32_t cy = height / 2;
    for (int32_t y = 0; y < height; ++y) {
        // The centre lies between cells cy - 1 and cy, both at distance 1. For a height of 8, rows
        // 3 and 4 give 1 and rows 0 and 7 give 4.
        const int32_t dy = y < cy ? cy - y : y - cy + 1;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t dx = x < cx ? cx - x : x - cx + 1;
            // Ring 0 is never used, so output[0] stays 0, and ring 255 gathers everything farther
            // out.
            const int32_t ring = std::min(std::max(std::max(dx, dy), 1), 255);
            const int32_t v = patch[static_cast<intptr_t>(y) * width + x];
            output[ring] += v * v;
        }
    }
    for (int32_t r = 1; r < 256; ++r) output[r] += output[r - 1];
    return 1;
}
