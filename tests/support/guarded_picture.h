// A picture in any format of the layout table whose planes are exactly as large as the
// table says, each framed by guard bytes, with optional padding past every row: a write
// outside the rows shows in the guards or the padding, and with guard 0 every plane is its
// own exact heap block, so that AddressSanitizer sees a read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture.h"

namespace vpl_test {

class GuardedPicture {
public:
    GuardedPicture(uint32_t format, int32_t width, int32_t height, int32_t padding = 0, int32_t guard = 32);
    GuardedPicture(const GuardedPicture&) = delete;
    GuardedPicture& operator=(const GuardedPicture&) = delete;

    // The record handed to the library; a test may spoil it (the accessors below keep
    // using the planes as made).
    ImageBuffer& buffer() { return buffer_; }
    ImageBuffer* operator->() { return &buffer_; }
    int planes() const { return static_cast<int>(rows_.size()); }
    int64_t rowBytes(int p) const { return rowBytes_[p]; }
    int64_t rows(int p) const { return rows_[p]; }

    // A pattern that differs per plane, row and column, written into the rows only.
    void fillPattern(uint32_t seed);
    // Fills the rows from bytes (the rows of every plane one after the other, as rowsOf
    // returns them); bytes beyond the picture are ignored, missing ones repeat from 0.
    void fillFrom(const uint8_t* bytes, size_t count);
    // Skin-toned bytes with some texture (120 to 159, from a seeded generator), a run of
    // count of them repeated over the rows as fillFrom does.
    void fillSkin(uint32_t seed, size_t count);
    // The rows of plane p without padding.
    std::vector<uint8_t> rowsOf(int p) const;
    // Every guard and padding byte still holds its fill.
    bool framesHold() const;
    // Lays plane p out again with another pitch that still holds its rows (at most the
    // pitch it was made with): record, rows and frames follow it, the rows' content is
    // kept only as bytes. Returns false, changing nothing, for a pitch outside that range.
    bool setPitch(int p, int32_t pitch);

private:
    uint8_t frameByte(int p, size_t i) const { return static_cast<uint8_t>(0xA5 ^ (p * 31) ^ (i * 7)); }
    bool inRows(int p, size_t i) const;

    ImageBuffer buffer_{};
    // The planes as made: the record may be spoiled by a test, these stay.
    uint8_t* plane_[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t pitch_[4] = {0, 0, 0, 0};
    int32_t guard_;
    std::vector<int64_t> rowBytes_;
    std::vector<int64_t> rows_;
    std::vector<std::vector<uint8_t>> storage_;
};

}  // namespace vpl_test
