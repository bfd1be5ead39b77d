// Bounded little-endian reader over a stored model stream: a read past the end yields 0
// and leaves the reader failed, so a loader checks ok() once per record.
#pragma once

#include <cstdint>

namespace loc {

class StreamReader {
public:
    StreamReader(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

    bool ok() const { return ok_; }
    uint32_t consumed() const { return pos_; }

    uint8_t u8() {
        if (!need(1)) return 0;
        return data_[pos_++];
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = static_cast<uint32_t>(data_[pos_]) | (static_cast<uint32_t>(data_[pos_ + 1]) << 8) |
                     (static_cast<uint32_t>(data_[pos_ + 2]) << 16) | (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
        pos_ += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() {
        const uint64_t lo = u32();
        const uint64_t hi = u32();
        return static_cast<int64_t>(lo | (hi << 32));
    }

private:
    bool need(uint32_t n) {
        if (!ok_ || data_ == nullptr || size_ - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }

    const uint8_t* data_;
    uint32_t size_;
    uint32_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace loc
