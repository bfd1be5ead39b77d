#include "tests/track/track_support.h"

#include <random>

#include "platform/picture_layout.h"

namespace track_test {

const uint32_t kTrackedFormats[15] = {0x101, 0x105, 0x201, 0x204, 0x302, 0x501, 0x503, 0x601,
                                      0x603, 0x605, 0x801, 0x802, 0x803, 0x901, 0xA01};

TestFrame makeFrame(uint32_t format, int32_t width, int32_t height, int32_t pad, uint32_t seed) {
    TestFrame f;
    f.pad = pad;
    f.image.format = format;
    f.image.width = width;
    f.image.height = height;
    const vpl::PixelLayout* layout = vpl::pixelLayout(format);
    std::mt19937 rng(seed);
    for (int p = 0; p < layout->planes; ++p) {
        const vpl::PlaneExtent e = vpl::planeExtent(*layout, p, width, height);
        const int32_t pitch = static_cast<int32_t>(e.rowBytes) + pad;
        auto bytes = std::make_unique<std::vector<uint8_t>>(
            static_cast<size_t>(pitch) * static_cast<size_t>(e.rows - 1) + static_cast<size_t>(e.rowBytes));
        for (size_t i = 0; i < bytes->size(); ++i) {
            (*bytes)[i] = static_cast<int64_t>(i % pitch) < e.rowBytes ? static_cast<uint8_t>(rng()) : 0xA5;
        }
        f.image.plane[p] = bytes->data();
        f.image.pitch[p] = pitch;
        f.planes.push_back(std::move(bytes));
    }
    return f;
}

bool TestFrame::paddingIntact() const {
    const vpl::PixelLayout* layout = vpl::pixelLayout(image.format);
    for (int p = 0; p < layout->planes; ++p) {
        const vpl::PlaneExtent e = vpl::planeExtent(*layout, p, image.width, image.height);
        const auto& bytes = *planes[p];
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (static_cast<int64_t>(i % image.pitch[p]) >= e.rowBytes && bytes[i] != 0xA5) return false;
        }
    }
    return true;
}

Tracker::Tracker(uint32_t format, int32_t width, int32_t height, int32_t unit, int32_t mode, int32_t capacity,
                 int32_t pad)
    : frame_(makeFrame(format, width, height, pad, format * 31 + width)) {
    status_ = FTK_CreateTracker(mem_.handle(), &frame_.image, &result_, &handle_, mode, unit, capacity);
}

Tracker::~Tracker() { FTK_DestroyTracker(mem_.handle(), &handle_, &result_.faces); }

int32_t Tracker::track(int32_t hint) {
    return FTK_TrackFaces(mem_.handle(), handle_, &frame_.image, &result_, hint, nullptr, 0, nullptr, 0);
}

}  // namespace track_test
