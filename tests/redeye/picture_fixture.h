// Small generated pictures in the two red-eye codes, with guard bytes around every plane.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "redeye/redeye.h"

namespace rde_test {

// Generates UYVY and NV12 test pictures from a per-pixel colour function and reads single samples
// back. Picture stores its planes in Guarded blocks, points the image at the bytes between the
// guards and then fills the rows; after the code under test has run, intact() tells whether a
// write strayed into the guards. ExactPicture copies such a picture into blocks without guards,
// for catching reads instead of writes. The image structs hold plain pointers into these blocks,
// so the owning object must stay alive while its image is in use.
constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A byte block with guard bytes on both sides.
struct Guarded {
    std::vector<uint8_t> bytes;
    // An empty block still gets 128 guard bytes, so intact() can index both ends when n is 0, as
    // for a plane1 left at its default.
    explicit Guarded(size_t n = 0) : bytes(n + 2 * kGuard, kGuardByte) {}
    uint8_t* data() { return bytes.data() + kGuard; }
    bool intact() const {
        for (int i = 0; i < kGuard; ++i) {
            if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
        }
        return true;
    }
};

struct Yuv {
    int y, u, v;
};

// A picture of code 14 or 58 filled from a per-pixel function; pitches may exceed the rows.
struct Picture {
    RedEyeImage image{};
    Guarded plane0, plane1;
    Picture(int32_t format, int32_t w, int32_t h, const std::function<Yuv(int, int)>& pixel, int32_t pad = 0) {
        std::memset(&image, 0, sizeof(image));
        image.width = w;
        image.height = h;
        image.format = format;
        if (format == RDE_FORMAT_UYVY) {
            // The pad bytes at the end of a row start as 0xA5 too, but they lie inside data(), so
            // intact() does not look at them.
            const int32_t pitch = 2 * w + pad;
            plane0 = Guarded(static_cast<size_t>(pitch) * h);
            image.pitch = pitch;
            // The address is taken after the assignment above, because that assignment replaces
            // the vector and with it the storage.
            image.data = plane0.data();
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x + 1 < w; x += 2) {
                    const Yuv a = pixel(x, y), b = pixel(x + 1, y);
                    uint8_t* p = image.data + y * pitch + x * 2;
                    // Two pixels share one chroma pair, averaged with truncation: u values 112 and
                    // 113 store 112.
                    p[0] = static_cast<uint8_t>((a.u + b.u) / 2);
                    p[1] = static_cast<uint8_t>(a.y);
                    p[2] = static_cast<uint8_t>((a.v + b.v) / 2);
                    p[3] = static_cast<uint8_t>(b.y);
                }
            }
        } else {
            const int32_t pitch = w + pad;
            plane0 = Guarded(static_cast<size_t>(pitch) * h);
            plane1 = Guarded(static_cast<size_t>(pitch) * (h / 2));
            image.pitches[0] = image.pitches[1] = pitch;
            image.planes[0] = plane0.data();
            image.planes[1] = plane1.data();
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) image.planes[0][y * pitch + x] = static_cast<uint8_t>(pixel(x, y).y);
            }
            for (int y = 0; y + 1 < h; y += 2) {
                for (int x = 0; x + 1 < w; x += 2) {
                    int u = 0, v = 0;
                    for (int k = 0; k < 4; ++k) {
                        // The two bits of k walk the 2 x 2 block: 0 to 3 give offsets (0,0),
                        // (1,0), (0,1), (1,1).
                        const Yuv s = pixel(x + (k & 1), y + (k >> 1));
                        u += s.u;
                        v += s.v;
                    }
                    uint8_t* p = image.planes[1] + (y / 2) * pitch + x;
                    p[0] = static_cast<uint8_t>(u / 4);
                    p[1] = static_cast<uint8_t>(v / 4);
                }
            }
        }
    }
    bool intact() const { return plane0.intact() && (image.format != RDE_FORMAT_NV12 || plane1.intact()); }
    int luma(int x, int y) const {
        // For x = 5 the pair starts at byte (5 >> 1) * 4 = 8 and the odd pixel's luma is its
        // fourth byte, 11.
        if (image.format == RDE_FORMAT_UYVY) return image.data[y * image.pitch + (x >> 1) * 4 + ((x & 1) ? 3 : 1)];
        return image.planes[0][y * image.pitches[0] + x];
    }
    int cb(int x, int y) const {
        if (image.format == RDE_FORMAT_UYVY) return image.data[y * image.pitch + (x >> 1) * 4];
        return image.planes[1][(y >> 1) * image.pitches[1] + (x >> 1) * 2];
    }
    int cr(int x, int y) const {
        if (image.format == RDE_FORMAT_UYVY) return image.data[y * image.pitch + (x >> 1) * 4 + 2];
        return image.planes[1][(y >> 1) * image.pitches[1] + (x >> 1) * 2 + 1];
    }
};

// A copy of a picture whose planes are heap blocks of exactly the size the picture needs,
// so that the address sanitizer sees any read past them.
struct ExactPicture {
    RedEyeImage image{};
    std::vector<uint8_t> plane0, plane1;
    explicit ExactPicture(const Picture& from) {
        // This also copies the source's plane pointers; the branches below must redirect them to
        // the new blocks, or reads would still land between the source's guards.
        image = from.image;
        if (image.format == RDE_FORMAT_UYVY) {
            plane0.assign(image.data, image.data + static_cast<size_t>(image.pitch) * image.height);
            plane0.shrink_to_fit();
            image.data = plane0.data();
        } else {
            plane0.assign(image.planes[0], image.planes[0] + static_cast<size_t>(image.pitches[0]) * image.height);
            plane1.assign(image.planes[1], image.planes[1] + static_cast<size_t>(image.pitches[1]) * (image.height / 2));
            plane0.shrink_to_fit();
            plane1.shrink_to_fit();
            image.planes[0] = plane0.data();
            // A picture one row high has no chroma rows, so plane1 is empty and the pointer is set
            // to null.
            image.planes[1] = plane1.empty() ? nullptr : plane1.data();
        }
    }
};

// An eye record at (x, y) with radius r, its kind and source, strength 80 and radius scale
// 100; every other field zero.
inline RedEyeResult eyeRecord(int x, int y, int r, int kind, int source) {
    RedEyeResult e{};
    e.centreX = x;
    e.centreY = y;
    e.radius = r;
    e.strength = 80;
    e.radiusScale = 100;
    e.kind = kind;
    e.source = source;
    return e;
}

}  // namespace rde_test
