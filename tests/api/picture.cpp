/*
 * Builds an image buffer over byte vectors it owns, then fills, reads back and checks those bytes.
 * The format code decides the shape of each plane, and the other methods walk the planes by these
 * shapes. The buffer holds raw pointers into the vectors, so the vectors must not be resized after
 * construction.
 */
#include "tests/api/picture.h"

namespace vpl_test {

// For 64 by 48, format 0x601 gives one plane of 48 rows of 64 bytes and two of 24 rows of 32. An
// unlisted code gets a single plane of w bytes per row.
std::vector<PlaneShape> planeShapes(uint32_t format, int32_t w, int32_t h) {
    switch (format) {
    case 0x501: case 0x503: case 0x506: return {{2 * w, h}};
    case 0x601: return {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
    case 0x603: return {{w, h}, {w / 2, h}, {w / 2, h}};
    case 0x801: case 0x802: return {{w, h}, {w, h / 2}};
    case 0x803: return {{w, h}, {w, h}};
    case 0x201: return {{3 * w, h}};
    default: return {{w, h}};
    }
}

const std::vector<uint32_t>& pipelineFormats() {
    static const std::vector<uint32_t> formats = {0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802, 0x803};
    return formats;
}

Picture::Picture(uint32_t format, int32_t width, int32_t height, int32_t padding, uint8_t fill)
    : shapes_(planeShapes(format, width, height)) {
    buffer_.format = format;
    buffer_.width = width;
    buffer_.height = height;
    storage_.resize(shapes_.size());
    for (size_t p = 0; p < shapes_.size(); ++p) {
        const int32_t pitch = shapes_[p].rowBytes + padding;
        const int32_t rows = shapes_[p].rows > 0 ? shapes_[p].rows : 1;
        // The extra byte and the minimum of one row keep the plane pointer non-null for a picture
        // of zero size. The byte also lies past the last row, so paddingHolds notices a write that
        // runs over the end.
        storage_[p].assign(static_cast<size_t>(pitch) * rows + 1, fill);
        buffer_.plane[p] = storage_[p].data();
        buffer_.pitch[p] = pitch;
    }
}

void Picture::fillPattern(uint32_t seed) {
    for (size_t p = 0; p < shapes_.size(); ++p) {
        for (int32_t y = 0; y < shapes_[p].rows; ++y) {
            uint8_t* row = buffer_.plane[p] + static_cast<size_t>(y) * buffer_.pitch[p];
            for (int32_t x = 0; x < shapes_[p].rowBytes; ++x) {
                // The sum wraps at 256. Seed 1, plane 1, row 2, column 20 gives 7 + 61 + 26 + 60 +
                // 1 = 155.
                row[x] = static_cast<uint8_t>(seed * 7 + p * 61 + y * 13 + x * 3 + (x >> 4));
            }
        }
    }
}

std::vector<uint8_t> Picture::rows(int p) const {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < shapes_[p].rows; ++y) {
        const uint8_t* row = buffer_.plane[p] + static_cast<size_t>(y) * buffer_.pitch[p];
        out.insert(out.end(), row, row + shapes_[p].rowBytes);
    }
    return out;
}

bool Picture::paddingHolds(int p, uint8_t value) const {
    const auto& bytes = storage_[p];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // With 64 bytes per row and a pitch of 70, byte 135 is column 65 of row 1, so it counts as
        // padding.
        const size_t column = i % static_cast<size_t>(buffer_.pitch[p]);
        const size_t row = i / static_cast<size_t>(buffer_.pitch[p]);
        const bool inRow = row < static_cast<size_t>(shapes_[p].rows) &&
                           column < static_cast<size_t>(shapes_[p].rowBytes);
        if (!inRow && bytes[i] != value) return false;
    }
    return true;
}

// Covers padding and the extra last byte too, so it shows that a picture was not written at all.
bool Picture::allBytesHold(uint8_t value) const {
    for (const auto& bytes : storage_) {
        for (uint8_t b : bytes) {
            if (b != value) return false;
        }
    }
    return true;
}

}  // namespace vpl_test
