// Decodes a baseline JPEG into a 24-bit B, G, R picture (test and benchmark helper).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture.h"

namespace detect_test {

struct BgrPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // rows of 3 x width bytes
};

bool LoadJpeg(const std::string& path, BgrPicture* out);

// Copies a square patch of src (side s at x, y) into dst at (dx, dy), scaled to side d
// and turned so that the face's top points to: 1 up, 2 the left edge, 3 the right edge,
// 4 down.
void PastePatch(const BgrPicture& src, int x, int y, int s, BgrPicture* dst, int dx, int dy, int d,
                int orientation);

// Copies the disc of radius r around (cx, cy) of src into dst around (dx, dy), scaled by
// k and turned by deg degrees; positive angles turn the top toward the picture's left.
void PasteTurned(const BgrPicture& src, double cx, double cy, double r, BgrPicture* dst, double dx, double dy,
                 double k, double deg);

// The picture as greyscale B = G = R, with the detector's luma weights.
BgrPicture Greyed(BgrPicture p);

// The picture as a 0x201 (B, G, R) image record over its own bytes.
ImageBuffer BgrImage(const BgrPicture& p);

}  // namespace detect_test

namespace detect_test {

// A picture in one of the detector's YUV formats, converted from B, G, R with the
// detector's own luma weights; chroma subsampled by averaging. Each plane's pitch is
// its row size plus pad[plane] bytes.
struct YuvPicture {
    ImageBuffer image = {};
    std::vector<uint8_t> plane[3];
};
YuvPicture ToFormat(const BgrPicture& p, uint32_t format, const int pad[3] = nullptr);

}  // namespace detect_test
