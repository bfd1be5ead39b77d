// Pictures for the partner-eye tests: painted faces, and copies whose planes are heap blocks
// of exactly the size the picture needs, so that the address sanitizer sees any read past them.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "picture_fixture.h"

namespace rde_test {

// Skin with dark red pupils of radius r (iris, white and a small highlight around them).
inline Yuv paintedEyes(int x, int y, const std::vector<std::pair<int, int>>& centres, int r) {
    Yuv skin{170, 110, 150};
    for (const auto& c : centres) {
        const double d = std::hypot(x - c.first, y - c.second);
        if (d < 2.2 * r) skin = {200, 128, 128};
        if (d < 1.6 * r) skin = {90, 120, 140};
        if (d <= r) {
            skin = {70, 112, 195};
            if (std::hypot(x - c.first - r / 3.0, y - c.second + r / 3.0) < r / 4.0) skin = {235, 128, 132};
        }
    }
    return skin;
}

struct ExactPicture {
    RedEyeImage image{};
    std::vector<uint8_t> plane0, plane1;
    explicit ExactPicture(const Picture& from) {
        image = from.image;
        if (image.format == RDE_FORMAT_UYVY) {
            plane0.assign(image.data, image.data + static_cast<size_t>(image.pitch) * image.height);
            plane0.shrink_to_fit();
            image.data = plane0.data();
        } else {
            plane0.assign(image.planes[0], image.planes[0] + static_cast<size_t>(image.pitches[0]) * image.height);
            plane1.assign(image.planes[1], image.planes[1] + static_cast<size_t>(image.pitches[1]) * (image.height / 2));
            plane0.shrink_to_fit();
            plane1.shrink_to_fit();
            image.planes[0] = plane0.data();
            image.planes[1] = plane1.empty() ? nullptr : plane1.data();
        }
    }
};

}  // namespace rde_test
