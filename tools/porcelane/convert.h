// Conversion between 8-bit RGB and the library's YUV pixel formats (full-range BT.601).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tools/porcelane/image_io.h"

namespace porcelane {

// Formats the retouch pipeline copies and works on.
const std::vector<uint32_t>& supportedFormats();
bool formatSupported(uint32_t format);
// "0x501 0x503 ...", for messages.
std::string supportedFormatList();

// A picture in one of the supported formats, owning its planes. Width and height are
// rounded up to even numbers (the last column and row repeated) so that every chroma
// sample has its pixels; the original size is kept for the way back.
class YuvPicture {
public:
    YuvPicture(const RgbImage& rgb, uint32_t format);
    ImageBuffer& buffer() { return buffer_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Converts back to RGB at the original size.
    RgbImage toRgb() const;

private:
    int32_t width_;
    int32_t height_;
    ImageBuffer buffer_{};
    std::vector<uint8_t> planes_[3];
};

}  // namespace porcelane
