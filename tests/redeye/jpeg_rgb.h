// Decodes a JPEG into 8-bit R, G, B rows (test helper).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rde_test {

struct RgbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool LoadJpegRgb(const std::string& path, RgbPicture* out);

}  // namespace rde_test
