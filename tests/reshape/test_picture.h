// Pictures for the reshaper tests: every plane in its own exactly sized block, with
// optional pitch padding and guard bytes before and after the plane, so that a write
// outside the picture shows in the guards and a read outside it under the sanitizers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace reshape_test {

class TestPicture {
public:
    // padding: bytes added to every row's pitch; guard: bytes before and after each plane.
    TestPicture(uint32_t format, int32_t width, int32_t height, int32_t padding = 0, int32_t guard = 0);
    TestPicture(const TestPicture& other);
    TestPicture& operator=(const TestPicture&) = delete;

    ImageBuffer& image() { return image_; }
    const ImageBuffer& image() const { return image_; }
    int planes() const { return planes_; }
    int64_t rowBytes(int p) const { return rowBytes_[p]; }
    int64_t rows(int p) const { return rows_[p]; }

    // Visible bytes of plane p, row by row (padding and guards left out).
    std::vector<uint8_t> planeBytes(int p) const;
    uint8_t* row(int p, int64_t r) { return image_.plane[p] + r * image_.pitch[p]; }
    const uint8_t* row(int p, int64_t r) const { return image_.plane[p] + r * image_.pitch[p]; }
    // Fills the visible bytes with a reproducible pattern of noise.
    void fillNoise(uint32_t seed);
    // True when no guard byte and no padding byte changed.
    bool guardsIntact() const;
    // The luma of pixel (x, y), whatever the format's layout.
    uint8_t luma(int32_t x, int32_t y) const;
    uint8_t& lumaRef(int32_t x, int32_t y);
    bool samePixels(const TestPicture& other) const;
    // True when every byte of a pixel outside the rectangle (right and bottom exclusive)
    // equals the other picture's; a chroma sample counts as inside when its first pixel is.
    bool sameOutside(const TestPicture& other, const FaceRect& inside) const;

private:
    void allocate();

    static constexpr uint8_t kGuard = 0xE7;
    ImageBuffer image_{};
    int planes_ = 0;
    int32_t padding_ = 0;
    int32_t guard_ = 0;
    int64_t rowBytes_[3] = {0, 0, 0};
    int64_t rows_[3] = {0, 0, 0};
    std::vector<uint8_t> storage_[3];
};

}  // namespace reshape_test
