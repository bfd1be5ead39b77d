// Test pictures in every pipeline format, with gapless or padded rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/porcelane.h"

namespace vpl_test {

struct PlaneShape {
    int32_t rowBytes;
    int32_t rows;
};

// Planes a format uses, as the pipeline lays them out (chroma sizes round toward zero).
std::vector<PlaneShape> planeShapes(uint32_t format, int32_t width, int32_t height);

// Formats whose pixels VPL_Process copies.
const std::vector<uint32_t>& pipelineFormats();

// A picture whose planes own their storage. Padding bytes past each row hold `fill`.
class Picture {
public:
    Picture(uint32_t format, int32_t width, int32_t height, int32_t padding = 0, uint8_t fill = 0xEE);
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    ImageBuffer& buffer() { return buffer_; }
    ImageBuffer* operator->() { return &buffer_; }
    int planes() const { return static_cast<int>(shapes_.size()); }
    const PlaneShape& shape(int p) const { return shapes_[p]; }
    std::vector<uint8_t>& storage(int p) { return storage_[p]; }

    // Writes a pattern that differs per plane, row and column into the rows (not the padding).
    void fillPattern(uint32_t seed);
    // Rows of plane p, without padding.
    std::vector<uint8_t> rows(int p) const;
    // True when every byte of plane p past the rows (the padding) still holds value.
    bool paddingHolds(int p, uint8_t value) const;
    // True when every byte of every plane holds value.
    bool allBytesHold(uint8_t value) const;

private:
    ImageBuffer buffer_{};
    std::vector<PlaneShape> shapes_;
    std::vector<std::vector<uint8_t>> storage_;
};

}  // namespace vpl_test
