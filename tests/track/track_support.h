// Test frames of every tracked format with each plane in a block of its exact size (so that
// the sanitizers catch a read past its last row), and a tracker made from one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/picture.h"
#include "tests/support/counting_mem.h"
#include "track/tracker.h"

namespace track_test {

// Formats the tracker accepts.
extern const uint32_t kTrackedFormats[15];

struct TestFrame {
    ImageBuffer image{};
    std::vector<std::unique_ptr<std::vector<uint8_t>>> planes;
    int32_t pad = 0;
    uint8_t* row(int p, int y) { return image.plane[p] + static_cast<intptr_t>(y) * image.pitch[p]; }
    // The row padding of every plane still holds the fill byte.
    bool paddingIntact() const;
};

// Random content; pad bytes of row padding (filled with 0xA5) behind every row of every plane.
TestFrame makeFrame(uint32_t format, int32_t width, int32_t height, int32_t pad, uint32_t seed);

class Tracker {
public:
    Tracker(uint32_t format, int32_t width, int32_t height, int32_t unit = 16, int32_t mode = 8,
            int32_t capacity = 10, int32_t pad = 0);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    int32_t created() const { return status_; }
    TrackerHandle* handle() { return handle_; }
    ftk::TrackerState* st() { return reinterpret_cast<ftk::Handle*>(handle_)->state; }
    ftk::FaceTable* table() { return reinterpret_cast<ftk::Handle*>(handle_)->table; }
    TestFrame& frame() { return frame_; }
    TrackResult& result() { return result_; }
    vpl_test::CountingMem& mem() { return mem_; }
    int32_t track(int32_t hint = 8);

private:
    vpl_test::CountingMem mem_;
    TestFrame frame_;
    TrackResult result_{};
    TrackerHandle* handle_ = nullptr;
    int32_t status_;
};

}  // namespace track_test
