/*
 * Converts an RgbImage into one of eight YUV memory layouts and back, using integer arithmetic
 * scaled by 65536. The format code is turned into a Layout and, for packed formats, a PackedOrder;
 * both directions read the same two tables, so a change there keeps them in step. The YuvPicture
 * constructor fills planes_ and then points buffer_ at them. toRgb reads through buffer_, so it
 * also picks up edits made to the planes in between.
 */
#include "tools/porcelane/convert.h"

#include <algorithm>
#include <cstdio>

namespace porcelane {

namespace {

uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Q16 full-range BT.601, rounding to nearest.
uint8_t lumaOf(const uint8_t* p) { return clamp8((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16); }
// The weights sum to zero, so any grey pixel gives exactly 0. The result stays in Q16 and is
// neither offset nor rounded, which leaves a single rounding to chromaMean after the sum.
int32_t cbOf(const uint8_t* p) { return -11059 * p[0] - 21709 * p[1] + 32768 * p[2]; }
int32_t crOf(const uint8_t* p) { return 32768 * p[0] - 27439 * p[1] - 5329 * p[2]; }

// Average chroma of n pixels (sums in Q16), offset to 128.
uint8_t chromaMean(int64_t sumQ16, int n) {
    // The offset is added once per pixel so that it survives the division by n. It also keeps the
    // numerator positive: the lowest chroma is -32768 * 255, just under 128 << 16 in size, so
    // truncating division rounds to nearest. One pure blue pixel gives (8355840 + 8388608 + 32768)
    // / 65536 = 256, which is why the clamp is needed.
    const int64_t scaled = sumQ16 + static_cast<int64_t>(n) * (128 << 16);
    return clamp8(static_cast<int32_t>((scaled + n * 32768) / (static_cast<int64_t>(n) << 16)));
}

// Inverse of the three functions above, with clamping because rounded inputs can land slightly
// outside 0 to 255. Pure red becomes Y 76, U 85, V 255 and returns as 254, 0, 0, so a round trip
// is close but not exact.
void rgbOf(int32_t y, int32_t cb, int32_t cr, uint8_t* out) {
    cb -= 128;
    cr -= 128;
    out[0] = clamp8(y + ((91881 * cr + 32768) >> 16));
    out[1] = clamp8(y - ((22554 * cb + 46802 * cr + 32768) >> 16));
    out[2] = clamp8(y + ((116130 * cb + 32768) >> 16));
}

struct Layout {
    int planes;
    bool packed;
    int chromaShiftY;  // 1: chroma rows at half height
    bool interleaved;  // two-plane formats: chroma pairs in plane 1
    bool vFirst;       // chroma order V before U (0x802)
};

// The default covers the packed codes 0x501, 0x503 and 0x506, but an unknown code lands there too
// without any error. Check a code with formatSupported before building a picture from it.
Layout layoutOf(uint32_t format) {
    switch (format) {
    case 0x601: return {3, false, 1, false, false};
    case 0x603: return {3, false, 0, false, false};
    case 0x801: return {2, false, 1, true, false};
    case 0x802: return {2, false, 1, true, true};
    case 0x803: return {2, false, 0, true, false};
    default: return {1, true, 0, false, false};
    }
}

// Byte offsets inside a packed pixel pair: luma of the first and second pixel, U, V.
struct PackedOrder {
    int y0, y1, u, v;
};

// Read as byte sequences, 0x501 is Y0 U Y1 V, 0x503 is U Y0 V Y1 and 0x506 is Y1 U Y0 V.
PackedOrder packedOrder(uint32_t format) {
    switch (format) {
    case 0x503: return {1, 3, 0, 2};
    case 0x506: return {2, 0, 1, 3};
    default: return {0, 2, 1, 3};  // 0x501
    }
}

}  // namespace

// The one list behind both the check and the message text. A code added here also needs its case
// in layoutOf, and in packedOrder if it is packed.
const std::vector<uint32_t>& supportedFormats() {
    static const std::vector<uint32_t> formats = {0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802, 0x803};
    return formats;
}

bool formatSupported(uint32_t format) {
    const auto& f = supportedFormats();
    return std::find(f.begin(), f.end(), format) != f.end();
}

std::string supportedFormatList() {
    std::string out;
    for (uint32_t f : supportedFormats()) {
        char text[16];
        std::snprintf(text, sizeof(text), "%s0x%X", out.empty() ? "" : " ", f);
        out += text;
    }
    return out;
}

YuvPicture::YuvPicture(const RgbImage& rgb, uint32_t format) : width_(rgb.width), height_(rgb.height) {
    // Adds one and clears the lowest bit: 5 becomes 6, while 6 stays 6. width_ and height_ keep
    // the unrounded size.
    const int32_t w = (rgb.width + 1) & ~1;
    const int32_t h = (rgb.height + 1) & ~1;
    const Layout layout = layoutOf(format);
    buffer_.format = format;
    buffer_.width = w;
    buffer_.height = h;
    // Clamping the coordinates is what repeats the last column and row: with width 5, a request
    // for x = 5 reads column 4. The picture must have at least one pixel, or the clamp would yield
    // -1.
    auto pixel = [&](int32_t x, int32_t y) {
        x = std::min(x, rgb.width - 1);
        y = std::min(y, rgb.height - 1);
        return rgb.pixels.data() + (static_cast<size_t>(y) * rgb.width + x) * 3;
    };

    if (layout.packed) {
        const PackedOrder order = packedOrder(format);
        buffer_.pitch[0] = 2 * w;
        planes_[0].assign(static_cast<size_t>(2) * w * h, 0);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = planes_[0].data() + static_cast<size_t>(y) * buffer_.pitch[0];
            for (int32_t x = 0; x < w; x += 2) {
                const uint8_t* a = pixel(x, y);
                const uint8_t* b = pixel(x + 1, y);
                // Two pixels share four bytes, so the pair for even x starts at byte 2 * x.
                uint8_t* pair = row + 2 * x;
                pair[order.y0] = lumaOf(a);
                pair[order.y1] = lumaOf(b);
                pair[order.u] = chromaMean(static_cast<int64_t>(cbOf(a)) + cbOf(b), 2);
                pair[order.v] = chromaMean(static_cast<int64_t>(crOf(a)) + crOf(b), 2);
            }
        }
        buffer_.plane[0] = planes_[0].data();
        return;
    }

    buffer_.pitch[0] = w;
    planes_[0].assign(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) planes_[0][static_cast<size_t>(y) * w + x] = lumaOf(pixel(x, y));
    }
    const int32_t cw = w / 2;
    const int32_t ch = h >> layout.chromaShiftY;
    const int rowsPerSample = 1 << layout.chromaShiftY;
    if (layout.interleaved) {
        // Half as many samples per row, but two bytes each, so the pitch equals the luma pitch.
        buffer_.pitch[1] = w;
        planes_[1].assign(static_cast<size_t>(w) * ch, 0);
    } else {
        buffer_.pitch[1] = buffer_.pitch[2] = cw;
        planes_[1].assign(static_cast<size_t>(cw) * ch, 0);
        planes_[2].assign(static_cast<size_t>(cw) * ch, 0);
    }
    for (int32_t cy = 0; cy < ch; ++cy) {
        for (int32_t cx = 0; cx < cw; ++cx) {
            int64_t sumU = 0, sumV = 0;
            int n = 0;
            for (int dy = 0; dy < rowsPerSample; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    // Each chroma sample averages the pixels it covers: 2 by 2 when chroma rows
                    // are halved, otherwise 2 by 1. For 0x601, sample (1, 1) takes columns 2 and 3
                    // of rows 2 and 3.
                    const uint8_t* p = pixel(2 * cx + dx, cy * rowsPerSample + dy);
                    sumU += cbOf(p);
                    sumV += crOf(p);
                    ++n;
                }
            }
            const uint8_t u = chromaMean(sumU, n);
            const uint8_t v = chromaMean(sumV, n);
            if (layout.interleaved) {
                uint8_t* pair = planes_[1].data() + static_cast<size_t>(cy) * w + 2 * cx;
                pair[0] = layout.vFirst ? v : u;
                pair[1] = layout.vFirst ? u : v;
            } else {
                planes_[1][static_cast<size_t>(cy) * cw + cx] = u;
                planes_[2][static_cast<size_t>(cy) * cw + cx] = v;
            }
        }
    }
    // Pointers are taken only after the vectors have their final size, since assign may move the
    // storage.
    for (int p = 0; p < layout.planes; ++p) buffer_.plane[p] = planes_[p].data();
}

RgbImage YuvPicture::toRgb() const {
    RgbImage rgb;
    rgb.width = width_;
    rgb.height = height_;
    rgb.pixels.assign(static_cast<size_t>(width_) * height_ * 3, 0);
    const Layout layout = layoutOf(buffer_.format);
    const PackedOrder order = packedOrder(buffer_.format);
    // Looping over the original size drops the padding column and row. Chroma is taken from the
    // covering sample without interpolation.
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            int32_t luma, u, v;
            if (layout.packed) {
                // Clearing the lowest bit of x finds the pair, and that bit then selects the luma:
                // x = 5 reads the pair at byte 8 and its second luma.
                const uint8_t* pair = buffer_.plane[0] + static_cast<size_t>(y) * buffer_.pitch[0] + 2 * (x & ~1);
                luma = pair[(x & 1) ? order.y1 : order.y0];
                u = pair[order.u];
                v = pair[order.v];
            } else {
                luma = buffer_.plane[0][static_cast<size_t>(y) * buffer_.pitch[0] + x];
                const int32_t cy = y >> layout.chromaShiftY;
                if (layout.interleaved) {
                    const uint8_t* pair = buffer_.plane[1] + static_cast<size_t>(cy) * buffer_.pitch[1] + 2 * (x / 2);
                    u = layout.vFirst ? pair[1] : pair[0];
                    v = layout.vFirst ? pair[0] : pair[1];
                } else {
                    u = buffer_.plane[1][static_cast<size_t>(cy) * buffer_.pitch[1] + x / 2];
                    v = buffer_.plane[2][static_cast<size_t>(cy) * buffer_.pitch[2] + x / 2];
                }
            }
            rgbOf(luma, u, v, rgb.pixels.data() + (static_cast<size_t>(y) * width_ + x) * 3);
        }
    }
    return rgb;
}

}  // namespace porcelane
