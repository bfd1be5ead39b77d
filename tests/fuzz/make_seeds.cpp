// Writes the fuzz target's seed corpus: small frames made from the demo pictures, in
// several formats and sizes (odd ones among them), each with a sequence that stores the
// picture's faces, detects, retouches and tracks.
//   vpl_fuzz_seeds DEMO_DIR OUT_DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/picture_layout.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/guarded_picture.h"
#include "tools/porcelane/image_io.h"

namespace {

// main turns left, top and size into fractions, so they stay in the pixels of the full-size
// picture whatever width and height the seed has.
struct Seed {
    const char* picture;
    uint32_t format;
    int32_t width, height;
    // The face in the picture's pixels, from the demo folder's list; size 0: the whole
    // picture. toBottom stretches the face down to the last row.
    int32_t left, top, size;
    bool toBottom;
};

// A row's position matters: main derives padding, slimming and the file name from it, so inserting
// a row changes the seeds after it. Each format has to be in kFuzzFormats, as main's search stops
// only at a match, and sides have to lie in 1 to kMaxSide.
const Seed kSeeds[] = {
    {"2008_001322.jpg", 0x801, 96, 72, 344, 155, 90, false},
    {"2008_001322.jpg", 0x503, 125, 94, 104, 162, 76, false},
    {"2008_002506.jpg", 0x601, 97, 71, 224, 95, 91, true},
    {"2008_002506.jpg", 0x506, 101, 75, 329, 78, 109, false},
    {"2008_001009.jpg", 0x802, 125, 93, 125, 214, 90, true},
    {"2008_001009.jpg", 0x201, 88, 66, 145, 79, 76, false},
    {"astronaut.jpg", 0x603, 80, 80, 0, 0, 0, false},
    {"astronaut.jpg", 0x803, 63, 63, 0, 0, 0, false},
    {"astronaut.jpg", 0x801, 64, 47, 0, 0, 0, false},
    {"astronaut.jpg", 0x501, 65, 47, 0, 0, 0, false},
};

// Needed at the end of the range: pure blue gives (128 * 255 + 128) >> 8 = 128 for u, and adding
// 128 makes 256, one more than a byte holds.
uint8_t clamp8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Rows of every plane of the picture resized (nearest pixel) and converted (BT.601, full range).
std::vector<uint8_t> framePool(const porcelane::RgbImage& rgb, uint32_t format, int32_t w, int32_t h) {
    vpl_test::GuardedPicture pic(format, w, h, 0, 0);
    const vpl::PixelLayout* layout = vpl::pixelLayout(format);
    ImageBuffer& b = pic.buffer();
    auto at = [&](int32_t x, int32_t y) {
        // Each axis scales by itself, so the frame may be squashed, but a face given as fractions
        // still lands on the same part. Column 63 of 64 in a picture 512 wide reads column 504.
        const int32_t sx = x * rgb.width / w, sy = y * rgb.height / h;
        return &rgb.pixels[(static_cast<size_t>(sy) * rgb.width + sx) * 3];
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = at(x, y);
            const int r = p[0], g = p[1], bl = p[2];
            if (layout->family == vpl::FormatFamily::Rgb) {
                uint8_t* q = b.plane[0] + static_cast<size_t>(y) * b.pitch[0] + 3 * x;
                q[0] = static_cast<uint8_t>(bl);
                q[1] = static_cast<uint8_t>(g);
                q[2] = static_cast<uint8_t>(r);
                continue;
            }
            // In an odd packed row the last pixel is half a pair, so its luma stays as the buffer
            // had it. The weights below add up to 256, so white stays 255.
            if (layout->family == vpl::FormatFamily::Packed422 && (w & 1) && x == w - 1) continue;
            *const_cast<uint8_t*>(vpl::lumaAddress(b, *layout, x, y)) = clamp8((77 * r + 150 * g + 29 * bl + 128) >> 8);
        }
    }
    if (layout->family != vpl::FormatFamily::Rgb) {
        // Chroma comes from the top left pixel of its block, not from an average. With shiftY 1, a
        // 97 x 71 frame gets 48 x 35 samples; the odd last column and row add none.
        const int32_t shiftY = layout->plane[layout->u.plane].shiftY;
        for (int32_t cy = 0; cy < (h >> shiftY); ++cy) {
            for (int32_t cx = 0; cx < w / 2; ++cx) {
                const uint8_t* p = at(2 * cx, cy << shiftY);
                const int r = p[0], g = p[1], bl = p[2];
                *const_cast<uint8_t*>(vpl::chromaAddress(b, layout->u, cx, cy)) =
                    clamp8(((-43 * r - 85 * g + 128 * bl + 128) >> 8) + 128);
                *const_cast<uint8_t*>(vpl::chromaAddress(b, layout->v, cx, cy)) =
                    clamp8(((128 * r - 107 * g - 21 * bl + 128) >> 8) + 128);
            }
        }
    }
    std::vector<uint8_t> pool;
    for (int p = 0; p < pic.planes(); ++p) {
        const std::vector<uint8_t> rows = pic.rowsOf(p);
        pool.insert(pool.end(), rows.begin(), rows.end());
    }
    return pool;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vpl_fuzz_seeds DEMO_DIR OUT_DIR\n");
        return 2;
    }
    int index = 0;
    for (const Seed& s : kSeeds) {
        porcelane::RgbImage rgb;
        std::string error;
        if (!porcelane::readImage(std::string(argv[1]) + "/" + s.picture, &rgb, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        vpl_fuzz::Writer w;
        int selector = 0;
        while (vpl_fuzz::kFuzzFormats[selector] != s.format) ++selector;
        w.u8(static_cast<uint8_t>(selector));
        // Stored less one because the target adds one: 96 is written as 95 and read as 1 + 95 %
        // 200.
        w.u16(static_cast<uint16_t>(s.width - 1));
        w.u16(static_cast<uint16_t>(s.height - 1));
        // The value 21 means mode 1 with 5 % 13 + 1 = 6 bytes of padding; the target pads every
        // plane by this first byte.
        w.u8(index % 3 == 1 ? 1 | (5 << 2) : 0);  // some seeds with padded rows
        w.u8(0);
        w.u8(0);
        w.u8(0);   // VPL_Init succeeds
        // Has to match the operations written below: with a smaller count their last bytes would
        // be read as pixels, with a larger one pixels as operations.
        w.u8(6);   // seven operations
        // The face as fractions of the picture; the whole picture when none is listed.
        const int left = s.size ? s.left * 255 / rgb.width : 0;
        const int top = s.size ? s.top * 255 / rgb.height : 0;
        const int right = s.size ? (s.left + s.size) * 255 / rgb.width : 255;
        // 255 is read back as the full height, so the face then reaches the last row.
        const int bottom = s.size && !s.toBottom ? (s.top + s.size) * 255 / rgb.height : 255;
        w.u8(vpl_fuzz::kDetect);
        w.u8(0);
        w.u8(vpl_fuzz::kSetParam);
        w.u8(1);
        w.u8(0);
        for (int v : {left, top, right, bottom}) w.u8(static_cast<uint8_t>(v));
        w.u8(1);
        // Even seeds leave slim, eye and red-eye at 0, without which runProcess would skip its
        // softening-only checks.
        w.u8(index % 2 ? 30 : 0);  // slimming on some seeds
        w.u8(0);
        w.u8(60);
        w.u8(vpl_fuzz::kProcess);
        w.u8(0);
        w.u8(0);
        w.u8(0);
        w.u8(vpl_fuzz::kDetect);
        w.u8(1);
        w.u8(vpl_fuzz::kProcess);
        w.u8(1);
        w.u8(0);
        w.u8(0);
        // Refuses the first allocation of the next call only, here a preview VPL_Process in place
        // without a callback.
        w.u8(vpl_fuzz::kFailAt);
        w.u8(1);
        w.u8(vpl_fuzz::kProcess);
        w.u8(1);
        w.u8(1);
        w.u8(0);
        const std::vector<uint8_t> pool = framePool(rgb, s.format, s.width, s.height);
        w.bytes.insert(w.bytes.end(), pool.begin(), pool.end());
        char name[64];
        std::snprintf(name, sizeof(name), "/seed_%02d_%x_%dx%d", index, s.format, s.width, s.height);
        std::ofstream out(std::string(argv[2]) + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(w.bytes.data()), static_cast<std::streamsize>(w.bytes.size()));
        ++index;
    }
    return 0;
}
