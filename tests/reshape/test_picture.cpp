#include "tests/reshape/test_picture.h"

#include <cstring>
#include <stdexcept>

#include "platform/picture_layout.h"

namespace reshape_test {

TestPicture::TestPicture(uint32_t format, int32_t width, int32_t height, int32_t padding, int32_t guard)
    : padding_(padding), guard_(guard) {
    image_.format = format;
    image_.width = width;
    image_.height = height;
    const vpl::PixelLayout* layout = vpl::pixelLayout(format);
    if (layout == nullptr) throw std::invalid_argument("unknown format");
    planes_ = layout->planes;
    for (int p = 0; p < planes_; ++p) {
        const vpl::PlaneExtent e = vpl::planeExtent(*layout, p, width, height);
        rowBytes_[p] = e.rowBytes;
        rows_[p] = e.rows;
    }
    allocate();
}

TestPicture::TestPicture(const TestPicture& other)
    : image_(other.image_), planes_(other.planes_), padding_(other.padding_), guard_(other.guard_) {
    for (int p = 0; p < 3; ++p) {
        rowBytes_[p] = other.rowBytes_[p];
        rows_[p] = other.rows_[p];
        storage_[p] = other.storage_[p];
        image_.plane[p] = storage_[p].empty() ? nullptr : storage_[p].data() + guard_;
    }
}

void TestPicture::allocate() {
    for (int p = 0; p < planes_; ++p) {
        const int64_t pitch = rowBytes_[p] + padding_;
        storage_[p].assign(static_cast<size_t>(2 * guard_ + pitch * rows_[p]), kGuard);
        image_.plane[p] = storage_[p].data() + guard_;
        image_.pitch[p] = static_cast<int32_t>(pitch);
    }
}

std::vector<uint8_t> TestPicture::planeBytes(int p) const {
    std::vector<uint8_t> out;
    for (int64_t r = 0; r < rows_[p]; ++r) out.insert(out.end(), row(p, r), row(p, r) + rowBytes_[p]);
    return out;
}

void TestPicture::fillNoise(uint32_t seed) {
    uint32_t s = seed * 2654435761u + 12345u;
    for (int p = 0; p < planes_; ++p) {
        for (int64_t r = 0; r < rows_[p]; ++r) {
            uint8_t* d = row(p, r);
            for (int64_t i = 0; i < rowBytes_[p]; ++i) {
                s = s * 1664525u + 1013904223u;
                d[i] = static_cast<uint8_t>(s >> 24);
            }
        }
    }
}

bool TestPicture::guardsIntact() const {
    for (int p = 0; p < planes_; ++p) {
        const std::vector<uint8_t>& s = storage_[p];
        for (int32_t i = 0; i < guard_; ++i) {
            if (s[i] != kGuard || s[s.size() - 1 - i] != kGuard) return false;
        }
        for (int64_t r = 0; r < rows_[p]; ++r) {
            for (int32_t i = 0; i < padding_; ++i) {
                if (row(p, r)[rowBytes_[p] + i] != kGuard) return false;
            }
        }
    }
    return true;
}

uint8_t TestPicture::luma(int32_t x, int32_t y) const {
    return *vpl::lumaAddress(image_, *vpl::pixelLayout(image_.format), x, y);
}

uint8_t& TestPicture::lumaRef(int32_t x, int32_t y) {
    return *const_cast<uint8_t*>(vpl::lumaAddress(image_, *vpl::pixelLayout(image_.format), x, y));
}

bool TestPicture::samePixels(const TestPicture& other) const {
    for (int p = 0; p < planes_; ++p) {
        if (planeBytes(p) != other.planeBytes(p)) return false;
    }
    return true;
}

bool TestPicture::sameOutside(const TestPicture& other, const FaceRect& inside) const {
    const vpl::PixelLayout& layout = *vpl::pixelLayout(image_.format);
    for (int p = 0; p < planes_; ++p) {
        const vpl::PlaneSpec& spec = layout.plane[p];
        for (int64_t r = 0; r < rows_[p]; ++r) {
            const int64_t y = r << spec.shiftY;
            const uint8_t* a = row(p, r);
            const uint8_t* b = other.row(p, r);
            for (int64_t i = 0; i < rowBytes_[p]; ++i) {
                const int64_t x = (i << spec.shiftX) / spec.bytesNum;
                const int64_t x0 = layout.family == vpl::FormatFamily::Packed422 ? (x & ~1) : x;
                const bool in = x0 >= inside.left && x0 < inside.right && y >= inside.top && y < inside.bottom;
                if (!in && a[i] != b[i]) return false;
            }
        }
    }
    return true;
}

}  // namespace reshape_test
