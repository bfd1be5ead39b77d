// Fixtures shared by the vision tests: images over std::vector storage, seeded
// random content, and a memory manager that records the sizes it is asked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/counting_mem.h"
#include "vision/vision.h"

namespace vtest {

// An ImageHeader over owned storage, rows padded to the given pitch (0: the
// constructors' pitch). Padding bytes hold pad so that writes past a row show.
struct Image {
    Image(int w, int h, uint32_t depth = VIS_DEPTH_8U, int ch = 1, int pitch = 0, uint8_t pad = 0xEE) {
        int p = pitch != 0 ? pitch : VIS_ImagePitch(w, depth, ch);
        buf.assign(static_cast<size_t>(p) * (h > 0 ? h : 1) + 16, pad);
        hdr.size_tag = VIS_IMAGE_TAG;
        hdr.width = w;
        hdr.height = h;
        hdr.depth = depth;
        hdr.channels = ch;
        hdr.pitch = p;
        hdr.data = buf.data();
    }
    uint8_t* row(int y) { return buf.data() + static_cast<size_t>(y) * hdr.pitch; }
    uint8_t& at(int x, int y) { return row(y)[x]; }
    template <class T>
    T& px(int x, int y) { return reinterpret_cast<T*>(row(y))[x]; }
    int rowBytes() const { return hdr.width * hdr.channels * static_cast<int>((hdr.depth & 0x7FFFFFFFu) / 8); }
    void fill(uint8_t v) {
        for (int y = 0; y < hdr.height; ++y) std::memset(row(y), v, rowBytes());
    }
    void randomize(uint32_t seed, int lo = 0, int hi = 255) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> d(lo, hi);
        for (int y = 0; y < hdr.height; ++y)
            for (int x = 0; x < rowBytes(); ++x) row(y)[x] = static_cast<uint8_t>(d(rng));
    }
    std::vector<uint8_t> buf;
    ImageHeader hdr;
};

// Records every size asked for; refuses requests above limit.
struct RecordingMem {
    RecordingMem() {
        mgr.alloc = [](void* c, uint32_t size) -> void* {
            auto* self = static_cast<RecordingMem*>(c);
            self->sizes.push_back(size);
            if (size > self->limit) return nullptr;
            void* p = std::malloc(size);
            if (p != nullptr) std::memset(p, 0xAB, size);
            self->raw.push_back(p);
            return p;
        };
        mgr.release = [](void*, void* b) { std::free(b); };
        mgr.context = this;
    }
    MemHandle handle() { return &mgr; }
    MemManager mgr;
    std::vector<uint32_t> sizes;
    std::vector<void*> raw;
    uint32_t limit = 1u << 24;
};

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Sizes of the reference checks: from 1 x 1 up to 67 x 45, odd ones included.
struct Dims {
    int w, h;
};
inline std::vector<Dims> referenceSizes() {
    return {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 5}, {4, 4}, {5, 3}, {8, 9}, {13, 17}, {31, 2}, {67, 45}};
}

}  // namespace vtest
