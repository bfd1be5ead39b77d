// The byte layout of one fuzz input, shared by the fuzz target and the seed writer.
//
//   format selector   1 byte: an index into kFuzzFormats, or 0xFF and 4 bytes of a raw code
//   width, height     2 bytes each, little-endian: the size is 1 + value % kMaxSide
//   plane setup       3 bytes, one per plane: low 2 bits 0 exact pitch, 1 padded by the
//                     upper bits % 13 + 1, 2 pitch one byte short, 3 null plane
//   init failure      1 byte: 0, or the allocation VPL_Init is refused (1-based)
//   op count          1 byte: 1 + value % kMaxOps operations follow
//   operations        1 byte each (value % kOpCount) and their argument bytes, see FuzzOp
//   pixels            everything left: the rows of every plane one after the other,
//                     repeated as needed
// Missing bytes read as 0, so that every input is a valid one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vpl_fuzz {

constexpr uint32_t kFuzzFormats[] = {0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802, 0x803,
                                     0x201, 0x101, 0x605, 0xA01, 0x701, 0x999};
constexpr int kFormatCount = static_cast<int>(sizeof(kFuzzFormats) / sizeof(kFuzzFormats[0]));
constexpr int32_t kMaxSide = 200;
constexpr int kMaxOps = 12;

enum FuzzOp : uint8_t {
    // faces byte (count = value % 12, 0 and 11 are refused), red-eye byte, then per face:
    // left, top, right, bottom as fractions of the picture (byte x side / 255, 255 the
    // edge), orientation byte (low 6 bits % 6; bit 7 moves right, bit 6 bottom one past
    // the edge), slim, eye and soften levels (signed bytes).
    kSetParam = 0,
    // mode byte: 0 still, 1 preview, other an unknown mode.
    kDetect = 1,
    // mode byte as for kDetect; destination byte: 0 a picture of its own, 1 the source
    // itself (in place); progress byte: 0 none, 1 to 3 cancel at 25, 50, 100, other answers.
    kProcess = 2,
    // byte n: the n-th allocation of the next call is refused (0: none).
    kFailAt = 3,
    // byte n: every allocation of the next call from the n-th on is refused.
    kFailFrom = 4,
    // byte k: the pixels are written again, shifted by k bytes of the pool.
    kRefill = 5,
    kOpCount = 6
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    const uint8_t* rest() const { return data_ + (at_ < size_ ? at_ : size_); }
    size_t restSize() const { return at_ < size_ ? size_ - at_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Builds an input byte by byte (the seed writer).
struct Writer {
    std::vector<uint8_t> bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
};

}  // namespace vpl_fuzz
