// Colour windows of the second-pass crop, central gradients and radial gradient votes.
#include <cstring>

#include "cascade/cascade.h"
#include "landmarks/contour.h"

namespace {

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// r is inclusive and in crop coordinates. pitch belongs to the 3-byte output rows and cropPitch to
// the source rows.
struct Window {
    FaceRect r;
    int32_t w, h, pitch;
    int32_t cropPitch;
};

// The rectangle (the whole crop when null) and a cleared 3-byte window for it.
uint8_t* openWindow(int32_t width, int32_t height, int32_t bits, const FaceRect* rect, ScratchArena* arena,
                    Window* win) {
    // The rectangle is not limited to the crop, so the caller must pass one that lies inside it.
    // An empty rectangle, a null arena or a failed allocation gives null.
    win->r = rect != nullptr ? *rect : FaceRect{0, 0, width - 1, height - 1};
    win->w = win->r.right - win->r.left + 1;
    win->h = win->r.bottom - win->r.top + 1;
    if (win->w < 1 || win->h < 1 || arena == nullptr) return nullptr;
    // Rows are rounded up to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16.
    // The crop's rows must follow the same rule, as their pitch is computed here and not passed
    // in.
    win->pitch = (3 * win->w + 3) & ~3;
    win->cropPitch = ((bits >> 3) * width + 3) & ~3;
    auto* out = static_cast<uint8_t*>(VIS_ArenaAlloc(win->pitch * win->h, arena));
    if (out != nullptr) std::memset(out, 0, static_cast<size_t>(win->pitch) * win->h);
    return out;
}

// Passes the converter the column within the crop, not within the window, because packed 4:2:2
// needs its true parity to find the chroma bytes. The result belongs to the arena.
template <class Pixel>
uint8_t* convert(const uint8_t* crop, int32_t width, int32_t height, int32_t bits, const FaceRect* rect,
                 ScratchArena* arena, Pixel pixel) {
    Window win;
    uint8_t* out = openWindow(width, height, bits, rect, arena, &win);
    if (out == nullptr) return nullptr;
    for (int32_t y = 0; y < win.h; ++y) {
        const uint8_t* row = crop + static_cast<int64_t>(win.r.top + y) * win.cropPitch;
        uint8_t* o = out + static_cast<int64_t>(y) * win.pitch;
        for (int32_t i = 0; i < win.w; ++i) pixel(row, win.r.left + i, o + 3 * i);
    }
    return out;
}

// (dx, dy) runs from the pixel to the centre, and a vote is the length of the gradient's
// projection onto that line. Gradient (30, 0) at offset (4, 3) gives 120 / 5 = 24. Pixels that are
// passed over are not written, so the caller must clear votes first. Returns the largest vote, or
// 0 if there is none.
template <bool Inward>
int32_t votesOf(int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t limit, const int16_t* gx,
                const int16_t* gy, int16_t* votes) {
    int32_t most = 0;
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j) {
            const int64_t dx = cx - j, dy = cy - i;
            const int64_t d2 = dx * dx + dy * dy;
            // The centre itself has no direction and would lead to a division by zero.
            if (d2 == 0) continue;
            const int64_t gxv = gx[i * width + j], gyv = gy[i * width + j];
            // The squared cosine between gradient and line must exceed limit / 1024, whatever the
            // gradient's strength. In the example it is 14400 / 22500 = 0.64, so limits up to 655
            // let it pass. A zero gradient makes both sides 0 and is rejected.
            const int64_t dot = dx * gxv + dy * gyv;
            if (Inward && dot < 0) continue;
            // Exact comparison in 64 bits: the products leave 32 bits for strong gradients far
            // from the centre.
            if (((limit * (gxv * gxv + gyv * gyv) * d2) >> 10) >= dot * dot) continue;
            uint32_t s = CAS_IntSqrt64(static_cast<uint32_t>(d2), static_cast<uint32_t>(static_cast<uint64_t>(d2) >> 32));
            if (s == 0) s = 1;
            const int64_t v = (dot < 0 ? -dot : dot) / s;
            // Capped to fit the 16-bit map; the sign is already dropped, so a stored vote is never
            // negative.
            const int32_t vote = static_cast<int32_t>(v > 32767 ? 32767 : v);
            votes[i * width + j] = static_cast<int16_t>(vote);
            most = vote > most ? vote : most;
        }
    }
    return most;
}

}  // namespace

extern "C" {

// Two neighbouring pixels share one pair of chroma bytes: column 5 reads luma at byte 10 and
// chroma at bytes 9 and 11, and column 4 uses the same two.
uint8_t* LOC_RegionToYCrCbLumaFirst(const uint8_t* crop, int32_t width, int32_t height, int32_t bits,
                                    const FaceRect* rect, ScratchArena* arena) {
    if (bits != 16) return nullptr;
    return convert(crop, width, height, bits, rect, arena, [](const uint8_t* row, int32_t x, uint8_t* o) {
        o[0] = row[2 * x];
        o[1] = row[4 * (x >> 1) + 1];
        o[2] = row[4 * (x >> 1) + 3];
    });
}

// Same sharing with the bytes swapped: column 5 reads luma at byte 11 and chroma at bytes 8 and
// 10.
uint8_t* LOC_RegionToYCrCbChromaFirst(const uint8_t* crop, int32_t width, int32_t height, int32_t bits,
                                      const FaceRect* rect, ScratchArena* arena) {
    if (bits != 16) return nullptr;
    return convert(crop, width, height, bits, rect, arena, [](const uint8_t* row, int32_t x, uint8_t* o) {
        o[0] = row[2 * x + 1];
        o[1] = row[4 * (x >> 1)];
        o[2] = row[4 * (x >> 1) + 2];
    });
}

uint8_t* LOC_RegionToYCrCb(const uint8_t* crop, int32_t width, int32_t height, int32_t bits, const FaceRect* rect,
                           ScratchArena* arena) {
    if (bits != 16 && bits != 24) return nullptr;
    const bool wide = bits == 24;
    return convert(crop, width, height, bits, rect, arena, [wide](const uint8_t* row, int32_t x, uint8_t* o) {
        int32_t b0, b1, b2;
        if (wide) {
            b0 = row[3 * x];
            b1 = row[3 * x + 1];
            b2 = row[3 * x + 2];
        } else {
            // Unpacks a little-endian 5-6-5 pixel. The freed low bits stay 0, so full white
            // becomes 248, 252, 248 and not 255.
            const uint32_t p = static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
            b0 = (p << 3) & 0xFF;
            b1 = (p >> 3) & 0xFC;
            b2 = (p >> 8) & 0xF8;
        }
        // The weights add up to 1024, so a grey pixel keeps its value as luma. The constant 131584
        // is 128 * 1024 plus 512 for rounding, which centres the differences on 128. For (255, 0,
        // 0) Y is 29, the second byte 107 and the third 256, which is why the clamp is needed.
        const int32_t Y = (117 * b0 + 601 * b1 + 306 * b2 + 512) >> 10;
        o[0] = clampByte(Y);
        o[1] = clampByte(((b2 - Y) * 730 + 131584) >> 10);
        o[2] = clampByte(((b0 - Y) * 578 + 131584) >> 10);
    });
}

// Reads one byte per pixel while the row pitch follows bits, so the two agree only for 8 bits. The
// chroma bytes repeat the grey value instead of a neutral 128.
uint8_t* LOC_RegionToYCrCbGrey(const uint8_t* crop, int32_t width, int32_t height, int32_t bits, const FaceRect* rect,
                               ScratchArena* arena) {
    return convert(crop, width, height, bits, rect, arena, [](const uint8_t* row, int32_t x, uint8_t* o) {
        o[0] = o[1] = o[2] = row[x];
    });
}

// Writes only the rectangle to destination, starting at its first byte with rows rounded up to 4
// bytes. If an image cannot be created, destination is left untouched.
void LOC_SmoothColourWindow(MemHandle mem, uint8_t* source, uint8_t* destination, int32_t width, int32_t height,
                            const FaceRect* rect, ScratchArena* arena, int32_t kernel, int32_t channels) {
    FaceRect r = rect != nullptr ? *rect : FaceRect{0, 0, width - 1, height - 1};
    const int32_t g = kernel >> 1;
    // Half a kernel is added on each side so that the rectangle's border pixels are averaged with
    // their real neighbours. With kernel 5, columns 10 to 19 are copied as 8 to 21 and read back
    // from offset 2; at the crop's edge the margin shrinks.
    VisRect grown = VIS_MakeRect(r.left - g, r.top - g, r.right + g, r.bottom + g);
    grown.left = grown.left < 0 ? 0 : grown.left;
    grown.top = grown.top < 0 ? 0 : grown.top;
    grown.right = grown.right > width - 1 ? width - 1 : grown.right;
    grown.bottom = grown.bottom > height - 1 ? height - 1 : grown.bottom;
    // Without an arena the images come from mem and are released one by one at the end; with one
    // they stay in it until its owner resets it.
    ScratchArena heap = VIS_HeapArena(mem);
    ScratchArena* a = arena != nullptr ? arena : &heap;
    ImageHeader* header = VIS_CreateImageHeader(VIS_SetPair(width, height), VIS_DEPTH_8U, channels, source, a);
    if (header == nullptr) return;
    header->pitch = (channels * width + 3) & ~3;
    ImageHeader* copy = VIS_CopySubImage(header, &grown, a);
    if (copy != nullptr) {
        VIS_Smooth(mem, copy, copy, VIS_SMOOTH_BOX_MEAN, kernel, kernel);
        const int32_t rw = r.right - r.left + 1;
        const int32_t dpitch = (channels * rw + 3) & ~3;
        for (int32_t y = r.top; y <= r.bottom; ++y) {
            const uint8_t* from = copy->data + static_cast<int64_t>(y - grown.top) * copy->pitch +
                                  (r.left - grown.left) * channels;
            std::memmove(destination + static_cast<int64_t>(y - r.top) * dpitch, from, static_cast<size_t>(channels) * rw);
        }
    }
    if (arena == nullptr) {
        VIS_ReleaseImage(&copy, mem);
        VIS_ReleaseImage(&header, mem);
    }
}

// The outputs are packed arrays of (width - 2q) x (height - 2q) whose first entry belongs to
// sample (q, q), so a centre used with them has to be shifted by q. Samples 10 and 25 give 7,
// rounded towards zero. The halving also keeps any difference of two 16-bit samples within 16
// bits.
void LOC_CentralGradients(const int16_t* v, int16_t* gx, int16_t* gy, int32_t width, int32_t height, int32_t q) {
    const int32_t ow = width - 2 * q;
    for (int32_t i = q; i < height - q; ++i) {
        for (int32_t j = q; j < width - q; ++j) {
            const int32_t k = (i - q) * ow + (j - q);
            gx[k] = static_cast<int16_t>((v[i * width + j + q] - v[i * width + j - q]) / 2);
            gy[k] = static_cast<int16_t>((v[(i + q) * width + j] - v[(i - q) * width + j]) / 2);
        }
    }
}

// Counts gradients pointing towards or away from the centre alike.
int32_t LOC_RadialVotes(int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t limit, const int16_t* gx,
                        const int16_t* gy, int16_t* votes) {
    return votesOf<false>(width, height, cx, cy, limit, gx, gy, votes);
}

// Counts only gradients that point towards the centre, where values rise inwards.
int32_t LOC_RadialVotesInward(int32_t width, int32_t height, int32_t cx, int32_t cy, int32_t limit,
                              const int16_t* gx, const int16_t* gy, int16_t* votes) {
    return votesOf<true>(width, height, cx, cy, limit, gx, gy, votes);
}

// Keeps the stronger of two vote maps at each pixel, with B scaled to A's maximum. When inward is
// set, A is ignored and B's inward votes are taken as they are.
void LOC_CombineRadialVotes(MemHandle mem, const int16_t* gxA, const int16_t* gyA, const int16_t* gxB,
                            const int16_t* gyB, int16_t* votes, int32_t cx, int32_t cy, int32_t width, int32_t height,
                            int32_t inward, ScratchArena* arena) {
    const size_t n = static_cast<size_t>(width) * height;
    // The vote functions skip rejected pixels, so both maps must start at zero. If the second map
    // cannot be allocated, the caller gets an all-zero result.
    std::memset(votes, 0, n * 2);
    int16_t* mapB = arena != nullptr ? static_cast<int16_t*>(VIS_ArenaAlloc(static_cast<int32_t>(n * 2), arena))
                                     : static_cast<int16_t*>(VIS_Alloc(static_cast<uint32_t>(n * 2), mem));
    if (mapB == nullptr) return;
    std::memset(mapB, 0, n * 2);
    const int32_t maxA = inward ? 0 : LOC_RadialVotes(width, height, cx, cy, LOC_VOTE_LIMIT, gxA, gyA, votes);
    const int32_t maxB = inward ? LOC_RadialVotesInward(width, height, cx, cy, LOC_VOTE_LIMIT, gxB, gyB, mapB)
                                : LOC_RadialVotes(width, height, cx, cy, LOC_VOTE_LIMIT, gxB, gyB, mapB);
    // Guards the division below. When B has no votes, the comparison can never favour it and A's
    // votes stay.
    const int32_t maxB1 = maxB > 0 ? maxB : 1;
    for (size_t k = 0; k < n; ++k) {
        const int32_t a = votes[k], b = mapB[k];
        if (a == 0 && b == 0) continue;
        // Without a maximum in A there is no scale to bring B to, so its votes are copied
        // unscaled. Otherwise, with maxima 200 and 50, a = 60 and b = 20 compare as 3000 < 4000,
        // and the pixel becomes 20 * 200 / 50 = 80.
        if (maxA == 0) {
            votes[k] = static_cast<int16_t>(b);
        } else if (a * maxB1 < b * maxA) {
            votes[k] = static_cast<int16_t>(b * maxA / maxB1);
        }
    }
    if (arena == nullptr) VIS_Free(&mapB, mem);
}

void LOC_WeightedTwoMeans(const ImageHeader* image, PointXY* first, PointXY* second) {
    // The same rule as the eye band clustering: nearer centre by city-block distance, ties
    // to the second, weights by sample value, a bound on the rounds.
    LOC_ClusterTwoMeans(image, first, second);
}

}  // extern "C"
