/*
 * Builds pictures plane by plane, each plane in a heap block of its own: guard, rows with their
 * padding, guard. All bytes outside the rows hold a value computed from plane and index, so the
 * check needs no saved copy. One test of whether an index lies in the rows serves both the check
 * and the relayout, and the fills go through the object's own pointers and pitches instead of the
 * record.
 */
#include "tests/support/guarded_picture.h"

#include "platform/picture_layout.h"

namespace vpl_test {

// A format without a layout gets one plane of width bytes by height rows. With 10 row bytes, 4
// rows, padding 2 and guard 32, the pitch is 12, the span 48 and the block 112 bytes.
GuardedPicture::GuardedPicture(uint32_t format, int32_t width, int32_t height, int32_t padding, int32_t guard)
    : guard_(guard) {
    buffer_.format = format;
    buffer_.width = width;
    buffer_.height = height;
    const vpl::PixelLayout* layout = vpl::pixelLayout(format);
    const int planes = layout != nullptr ? layout->planes : 1;
    for (int p = 0; p < planes; ++p) {
        vpl::PlaneExtent extent = {static_cast<int64_t>(width), static_cast<int64_t>(height)};
        if (layout != nullptr) extent = vpl::planeExtent(*layout, p, width, height);
        if (extent.rowBytes < 0) extent.rowBytes = 0;
        if (extent.rows < 0) extent.rows = 0;
        rowBytes_.push_back(extent.rowBytes);
        rows_.push_back(extent.rows);
        const int64_t pitch = extent.rowBytes + padding;
        // Padding past the last row as well: a host's plane ends with a full pitch.
        const int64_t span = extent.rows > 0 ? extent.rows * pitch : 0;
        // An empty plane without guards still gets one byte, since data() of an empty vector may
        // be null.
        std::vector<uint8_t> bytes(static_cast<size_t>(span + 2 * guard + (span + 2 * guard == 0 ? 1 : 0)));
        storage_.push_back(std::move(bytes));
        std::vector<uint8_t>& s = storage_.back();
        for (size_t i = 0; i < s.size(); ++i) s[i] = frameByte(p, i);
        // When storage_ grows, the inner vectors move but their heap blocks stay, so this pointer
        // remains valid.
        plane_[p] = buffer_.plane[p] = s.data() + guard;
        pitch_[p] = buffer_.pitch[p] = static_cast<int32_t>(pitch);
    }
}

// With guard 32, pitch 12 and 10 row bytes, index 55 is offset 23: row 1, column 11, so padding.
// In the rear guard the quotient reaches the row count.
bool GuardedPicture::inRows(int p, size_t i) const {
    if (i < static_cast<size_t>(guard_)) return false;
    const size_t at = i - static_cast<size_t>(guard_);
    const size_t pitch = static_cast<size_t>(pitch_[p]);
    if (pitch == 0) return false;
    return at / pitch < static_cast<size_t>(rows_[p]) && at % pitch < static_cast<size_t>(rowBytes_[p]);
}

void GuardedPicture::fillPattern(uint32_t seed) {
    for (int p = 0; p < planes(); ++p) {
        for (int64_t y = 0; y < rows_[p]; ++y) {
            uint8_t* row = plane_[p] + y * pitch_[p];
            for (int64_t x = 0; x < rowBytes_[p]; ++x) {
                // x * 3 alone repeats every 256 columns; with x >> 4 added, column 256 differs
                // from column 0 by 16.
                row[x] = static_cast<uint8_t>(seed * 7 + p * 61 + y * 13 + x * 3 + (x >> 4));
            }
        }
    }
}

void GuardedPicture::fillSkin(uint32_t seed, size_t count) {
    std::vector<uint8_t> bytes;
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the value is taken from
        // bit 16 up.
        bytes.push_back(static_cast<uint8_t>(120 + ((state >> 16) % 40)));
    }
    fillFrom(bytes.data(), bytes.size());
}

void GuardedPicture::fillFrom(const uint8_t* bytes, size_t count) {
    size_t k = 0;
    for (int p = 0; p < planes(); ++p) {
        for (int64_t y = 0; y < rows_[p]; ++y) {
            uint8_t* row = plane_[p] + y * pitch_[p];
            for (int64_t x = 0; x < rowBytes_[p]; ++x) {
                // k runs on across rows and planes: with count 5 and rows of 8 bytes, the second
                // row starts at bytes[3]. With count 0 the rows become zero and bytes is not read.
                row[x] = count == 0 ? 0 : bytes[k % count];
                ++k;
            }
        }
    }
}

std::vector<uint8_t> GuardedPicture::rowsOf(int p) const {
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < rows_[p]; ++y) {
        const uint8_t* row = plane_[p] + y * pitch_[p];
        out.insert(out.end(), row, row + rowBytes_[p]);
    }
    return out;
}

bool GuardedPicture::framesHold() const {
    for (int p = 0; p < planes(); ++p) {
        const std::vector<uint8_t>& s = storage_[p];
        for (size_t i = 0; i < s.size(); ++i) {
            if (!inRows(p, i) && s[i] != frameByte(p, i)) return false;
        }
    }
    return true;
}

bool GuardedPicture::setPitch(int p, int32_t pitch) {
    if (p < 0 || p >= planes() || pitch < rowBytes_[p] || pitch > pitch_[p]) return false;
    pitch_[p] = buffer_.pitch[p] = pitch;
    std::vector<uint8_t>& s = storage_[p];
    // inRows already uses the new pitch here. Going from 12 to 10 over 4 rows, the last 8 bytes of
    // the old span join the rear frame and must get its fill, or framesHold would fail.
    for (size_t i = 0; i < s.size(); ++i) {
        if (!inRows(p, i)) s[i] = frameByte(p, i);
    }
    return true;
}

}  // namespace vpl_test
