// Grey images for training: decoding, the detector's bilinear level resize, exact
// quarter turns and flips.
#ifndef VPL_TOOLS_TRAIN_IMAGE_H
#define VPL_TOOLS_TRAIN_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace train {

struct Gray {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Decodes a baseline JPEG (any colour space) to luma; false on failure.
bool loadJpegGray(const std::string& path, Gray* out);

// Encodes a picture as a JPEG of the given quality (1..100) and decodes it back in place.
bool jpegRoundTrip(Gray* g, int quality);

// The detector's level resize: bilinear on a 16.16 grid with step = scale (>= 1).
Gray resizeLevel(const Gray& src, double scale, int outW, int outH);

// turn: 0..3 quarter turns, flip: mirror left-right first.
Gray turnImage(const Gray& src, int turn, bool flip);

}  // namespace train

#endif
