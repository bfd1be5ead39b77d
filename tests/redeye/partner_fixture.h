// Pictures for the partner-eye tests: painted faces (copies with planes of exactly the
// picture's size come from picture_fixture.h).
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

}  // namespace rde_test
