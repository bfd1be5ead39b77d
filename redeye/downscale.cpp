// The downscale family: one planar working patch from a picture box, at 1/factor of its size
// (3/4 for factor -1), for the packed code 14 and the semi-planar code 58.
#include <cstdint>

#include "redeye/sampling.h"

namespace rde {

namespace {

// Mean of 9 as a multiply and a shift: 116508 = floor(2^20 / 9).
constexpr uint32_t kNinthQ20 = 116508;

// ---- packed 4:2:2 (U Y0 V Y1) ----

struct PackedRows {
    const uint8_t* data;
    int32_t pitch;
    const uint8_t* pair(int32_t y, int32_t pairIndex) const {
        // Both products are widened to intptr_t first, so a large row times pitch does not
        // overflow 32 bits. A pair is 4 bytes for two pixels: column 6 is in pair 3, at byte 12 of
        // its row.
        return data + static_cast<intptr_t>(y) * pitch + static_cast<intptr_t>(pairIndex) * 4;
    }
};

// Mean4 takes two rows by two pairs, ThirdOf6 weighs two rows double against a third, and Blend9
// takes three rows by three pairs. Offsets a blend does not read are 0 in the table.
enum class Blend : uint8_t { Mean4, ThirdOf6, Blend9 };

// One packed output pixel from sample words: rows and pair offsets relative to the block,
// the blend, and the luma lane (1 for Y0, 3 for Y1).
struct PackedPixel {
    // Row offsets must stay below the factor and pair offsets below stepPairs, or the last step
    // would read past the box.
    int8_t rows[3];
    int8_t pairs[3];
    Blend blend;
    uint8_t lumaLane;
};

// A member: pairs walked per step and the one or two pixels each step writes.
struct PackedMember {
    // The factor equals 2 * stepPairs / pixels. An odd factor needs two outputs per step to cover
    // whole pairs: factor 5 walks 5 pairs, 10 pixels, for two outputs, while factor 4 walks 2
    // pairs for one.
    int8_t stepPairs;
    int8_t pixels;
    PackedPixel pixel[2];
};

// Factor 3 mixes two row groups: rows 0 and 1 (four words) and row 2 (two words).
const PackedMember kPackedMembers[11] = {
    {},
    {},
    {},
    {3, 2, {{{0, 1, 2}, {0, 1, 0}, Blend::ThirdOf6, 1}, {{0, 1, 2}, {1, 2, 0}, Blend::ThirdOf6, 3}}},
    {2, 1, {{{0, 2, 0}, {0, 1, 0}, Blend::Mean4, 1}, {}}},
    {5, 2, {{{0, 2, 4}, {0, 1, 2}, Blend::Blend9, 1}, {{0, 2, 4}, {2, 3, 4}, Blend::Blend9, 3}}},
    {3, 1, {{{0, 2, 4}, {0, 1, 2}, Blend::Blend9, 1}, {}}},
    {7, 2, {{{0, 3, 6}, {0, 1, 3}, Blend::Blend9, 1}, {{0, 3, 6}, {3, 5, 6}, Blend::Blend9, 3}}},
    {4, 1, {{{0, 3, 6}, {0, 1, 3}, Blend::Blend9, 1}, {}}},
    {9, 2, {{{0, 3, 6}, {0, 1, 3}, Blend::Blend9, 1}, {{0, 3, 6}, {4, 6, 7}, Blend::Blend9, 3}}},
    {5, 1, {{{0, 4, 8}, {0, 2, 4}, Blend::Blend9, 1}, {}}},
};

// One lane of the blended words.
uint8_t packedLane(const PackedRows& src, int32_t y, int32_t pair, const PackedPixel& px, int lane) {
    // The caller asks for lane 0, lane 2 and the pixel's lumaLane in turn, so Cb, Cr and luma of
    // one output come from the same words.
    switch (px.blend) {
    case Blend::Mean4: {
        uint32_t sum = 0;
        for (int r = 0; r < 2; ++r)
            for (int p = 0; p < 2; ++p) sum += src.pair(y + px.rows[r], pair + px.pairs[p])[lane];
        return static_cast<uint8_t>(sum >> 2);
    }
    case Blend::ThirdOf6: {
        uint32_t four = 0, two = 0;
        for (int p = 0; p < 2; ++p) {
            four += src.pair(y + px.rows[0], pair + px.pairs[p])[lane];
            four += src.pair(y + px.rows[1], pair + px.pairs[p])[lane];
            two += src.pair(y + px.rows[2], pair + px.pairs[p])[lane];
        }
        // Each group is cut to its own mean before weighting, so a single sum over the six could
        // give another result. Four bytes of 100 and two of 40 give (2 * 100 + 40) / 3 = 80.
        return static_cast<uint8_t>((2 * (four >> 2) + (two >> 1)) / 3);
    }
    case Blend::Blend9: {
        // The mean of eight words blended with the ninth, the last row's last pair.
        uint32_t eight = 0;
        for (int r = 0; r < 3; ++r)
            for (int p = 0; p < 3; ++p)
                if (r != 2 || p != 2) eight += src.pair(y + px.rows[r], pair + px.pairs[p])[lane];
        const uint32_t ninth = src.pair(y + px.rows[2], pair + px.pairs[2])[lane];
        // The eight lose their remainder before the ninth joins: a sum of 807 counts as 800, and
        // with a ninth of 100 the result is 900 * 116508 >> 20 = 99. The constant is rounded down,
        // so nine equal bytes of 100 also give 99. The product peaks at 2295 * 116508, which fits
        // 32 bits.
        return static_cast<uint8_t>(((eight >> 3) * 8 + ninth) * kNinthQ20 >> 20);
    }
    }
    return 0;
}

// Full size, with chroma spread to one value per pixel. The Y0 pixel keeps U and averages V with
// the pair before; the Y1 pixel keeps V and averages U with the pair after. A V of 80 before and
// 100 here gives 90. Neighbours come from the picture, so a box edge inside it reads the pair just
// outside the box.
void packedX1(const RedEyeImage& image, const FaceRect& box, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const PackedRows src{image.data, image.pitch};
    // An odd last column has no whole pair and is not counted: width 7 gives last pair 2.
    const int32_t lastPair = image.width / 2 - 1;
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        // right is inclusive and, with an even left and an even width, odd, so the last x is right
        // - 1 and its pair is whole.
        for (int32_t x = box.left; x < box.right; x += 2) {
            const int32_t k = x >> 1;
            const uint8_t* p = src.pair(y, k);
            // At the picture's first and last pair the pair's own chroma stands in for the
            // missing neighbour.
            const uint8_t prevV = k > 0 ? src.pair(y, k - 1)[2] : p[2];
            const uint8_t nextU = k < lastPair ? src.pair(y, k + 1)[0] : p[0];
            *luma++ = p[1];
            *cb++ = p[0];
            *cr++ = static_cast<uint8_t>((p[2] + prevV) >> 1);
            *luma++ = p[3];
            *cb++ = static_cast<uint8_t>((p[0] + nextU) >> 1);
            *cr++ = p[2];
        }
    }
}

// Each output covers one word on two rows: luma averages four bytes, while chroma, already shared
// by the two columns, averages two.
void packedX2(const RedEyeImage& image, const FaceRect& box, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const PackedRows src{image.data, image.pitch};
    for (int32_t y = box.top; y + 1 <= box.bottom; y += 2) {
        for (int32_t x = box.left; x < box.right; x += 2) {
            const uint8_t* a = src.pair(y, x >> 1);
            const uint8_t* b = src.pair(y + 1, x >> 1);
            *luma++ = static_cast<uint8_t>((a[1] + a[3] + b[1] + b[3]) >> 2);
            *cb++ = static_cast<uint8_t>((a[0] + b[0]) >> 1);
            *cr++ = static_cast<uint8_t>((a[2] + b[2]) >> 1);
        }
    }
}

// Keeps columns 0, 1, 2 and rows 0, 1, 3 of each 4 x 4 block, without averaging. The first two
// outputs lie in one pair and share its chroma; the third takes the second pair's.
void packed3of4(const RedEyeImage& image, const FaceRect& box, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const PackedRows src{image.data, image.pitch};
    const int32_t blocksX = (box.right - box.left + 1) / 4;
    const int32_t blocksY = (box.bottom - box.top + 1) / 4;
    const int32_t outW = 3 * blocksX;
    static const int kRows[3] = {0, 1, 3};
    for (int32_t by = 0; by < blocksY; ++by) {
        for (int32_t bx = 0; bx < blocksX; ++bx) {
            for (int r = 0; r < 3; ++r) {
                const int32_t y = box.top + 4 * by + kRows[r];
                const uint8_t* p0 = src.pair(y, (box.left >> 1) + 2 * bx);
                const uint8_t* p1 = p0 + 4;
                // A block writes to three output rows at once, so positions are computed rather
                // than advanced. For a box 8 wide outW is 6, and block bx 1, by 1 puts its row r 2
                // at (3 + 2) * 6 + 3 = 33.
                const intptr_t o = static_cast<intptr_t>(3 * by + r) * outW + 3 * bx;
                luma[o] = p0[1];
                luma[o + 1] = p0[3];
                luma[o + 2] = p1[1];
                cb[o] = cb[o + 1] = p0[0];
                cr[o] = cr[o + 1] = p0[2];
                cb[o + 2] = p1[0];
                cr[o + 2] = p1[2];
            }
        }
    }
}

// Expects a factor from 3 to 10: the table entries below 3 are empty, and their step of 0 would
// divide by zero.
void packedSampled(const RedEyeImage& image, const FaceRect& box, int32_t factor, uint8_t* luma, uint8_t* cb,
                   uint8_t* cr) {
    const PackedRows src{image.data, image.pitch};
    const PackedMember& m = kPackedMembers[factor];
    const int32_t stepPixels = 2 * m.stepPairs;
    // At factor 5 a step is 10 pixels, so a box 640 wide takes 64 steps of two outputs and gives
    // 128.
    const int32_t steps = (box.right - box.left + 1) / stepPixels;
    const int32_t rows = (box.bottom - box.top + 1) / factor;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t y = box.top + r * factor;
        for (int32_t s = 0; s < steps; ++s) {
            const int32_t pair = (box.left >> 1) + s * m.stepPairs;
            for (int k = 0; k < m.pixels; ++k) {
                const PackedPixel& px = m.pixel[k];
                *luma++ = packedLane(src, y, pair, px, px.lumaLane);
                *cb++ = packedLane(src, y, pair, px, 0);
                *cr++ = packedLane(src, y, pair, px, 2);
            }
        }
    }
}

// ---- semi-planar: luma plane + interleaved Cb Cr at half height ----

struct SemiPlanes {
    // A chroma row serves two luma rows, and each Cb Cr pair in it serves two columns. The planes
    // have their own pitches, which need not match.
    const uint8_t* luma;
    const uint8_t* chroma;
    int32_t lumaPitch;
    int32_t chromaPitch;
    uint8_t y(int32_t x, int32_t row) const { return luma[static_cast<intptr_t>(row) * lumaPitch + x]; }
    // Chroma pair holding column x on chroma row c.
    const uint8_t* pair(int32_t x, int32_t c) const {
        // Halving and doubling clears the low bit: columns 6 and 7 both give byte offset 6.
        return chroma + static_cast<intptr_t>(c) * chromaPitch + static_cast<intptr_t>(x >> 1) * 2;
    }
};

// Offsets inside a block 2 * factor wide and factor tall, which gives two outputs side by side.
// cols[k] serves output k and rows serves both; with 2 samples the third entry is not read.
struct SemiMember {
    int8_t samples;  // per axis: 2 or 3
    int8_t rows[3];
    int8_t cols[2][3];
};

// Indexed by factor. The second column set starts at the factor itself, so each output samples its
// own half of the block: factor 5 reads columns 0, 2, 4 and then 5, 7, 9.
const SemiMember kSemiMembers[11] = {
    {},
    {},
    {},
    {2, {0, 2, 0}, {{0, 2, 0}, {3, 5, 0}}},
    {2, {0, 2, 0}, {{0, 2, 0}, {4, 6, 0}}},
    {3, {0, 2, 4}, {{0, 2, 4}, {5, 7, 9}}},
    {3, {0, 2, 4}, {{0, 2, 4}, {6, 8, 10}}},
    {3, {0, 3, 6}, {{0, 3, 6}, {7, 10, 13}}},
    {3, {0, 3, 6}, {{0, 3, 6}, {8, 11, 14}}},
    {3, {0, 3, 6}, {{0, 3, 6}, {9, 12, 15}}},
    {3, {0, 4, 8}, {{0, 4, 8}, {10, 14, 18}}},
};

void semiX1(const SemiPlanes& src, const FaceRect& box, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        // Rows 2 and 3 both read chroma row 1, so chroma is repeated down the patch, not
        // interpolated.
        const int32_t c = y >> 1;
        for (int32_t x = box.left; x < box.right; x += 2) {
            const uint8_t* p = src.pair(x, c);
            // Column 0 has no pair before it: its own chroma stands in.
            const uint8_t* prev = x >= 2 ? p - 2 : p;
            *luma++ = src.y(x, y);
            *cb++ = p[0];
            *cr++ = static_cast<uint8_t>((p[1] + prev[1]) >> 1);
            *luma++ = src.y(x + 1, y);
            *cb++ = static_cast<uint8_t>((p[0] + prev[0]) >> 1);
            *cr++ = p[1];
        }
    }
}

void semiX2(const SemiPlanes& src, const FaceRect& box, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    for (int32_t y = box.top; y + 1 <= box.bottom; y += 2) {
        for (int32_t x = box.left; x < box.right; x += 2) {
            *luma++ = static_cast<uint8_t>(
                (src.y(x, y) + src.y(x + 1, y) + src.y(x, y + 1) + src.y(x + 1, y + 1)) >> 2);
            // top is even, so rows y and y + 1 share this chroma row. The 2 x 2 block owns exactly
            // one pair, which is copied as it is.
            const uint8_t* p = src.pair(x, y >> 1);
            *cb++ = p[0];
            *cr++ = p[1];
        }
    }
}

void semi3of4(const SemiPlanes& src, const FaceRect& box, uint8_t* luma, uint8_t* cb, uint8_t* cr) {
    const int32_t blocksX = (box.right - box.left + 1) / 4;
    const int32_t blocksY = (box.bottom - box.top + 1) / 4;
    const int32_t outW = 3 * blocksX;
    // Serves rows and columns alike: offset 1 is dropped on both axes.
    static const int kPick[3] = {0, 2, 3};
    for (int32_t by = 0; by < blocksY; ++by) {
        for (int32_t bx = 0; bx < blocksX; ++bx) {
            const int32_t x0 = box.left + 4 * bx;
            for (int r = 0; r < 3; ++r) {
                const int32_t y = box.top + 4 * by + kPick[r];
                const intptr_t o = static_cast<intptr_t>(3 * by + r) * outW + 3 * bx;
                for (int k = 0; k < 3; ++k) {
                    luma[o + k] = src.y(x0 + kPick[k], y);
                    // Columns 2 and 3 lie in one pair, so the last two outputs share chroma. Rows
                    // 2 and 3 likewise share a chroma row, because top is even.
                    const uint8_t* p = src.pair(x0 + (k == 0 ? 0 : 2), y >> 1);
                    cb[o + k] = p[0];
                    cr[o + k] = p[1];
                }
            }
        }
    }
}

void semiSampled(const SemiPlanes& src, const FaceRect& box, int32_t factor, uint8_t* luma, uint8_t* cb,
                 uint8_t* cr) {
    const SemiMember& m = kSemiMembers[factor];
    // Blocks are twice as wide as the factor so that each starts on a pair boundary even when the
    // factor is odd: at factor 5, x0 moves by 10.
    const int32_t blocksX = (box.right - box.left + 1) / (2 * factor);
    const int32_t blocksY = (box.bottom - box.top + 1) / factor;
    const int n = m.samples;
    for (int32_t b = 0; b < blocksY; ++b) {
        const int32_t y0 = box.top + b * factor;
        // With top 0 and b 1, factor 9 reads chroma rows 4, 5 and 7, where halving luma rows 9, 12
        // and 15 would give 4, 6 and 7. For even b both ways agree.
        int32_t chromaRow[3];
        for (int r = 0; r < n; ++r) {
            // Factor 9 steps its chroma rows from the block's half-row: 0, 1 and 3.
            chromaRow[r] = factor == 9 ? (box.top >> 1) + (9 * b) / 2 + (r == 2 ? 3 : r) : (y0 + m.rows[r]) >> 1;
        }
        for (int32_t s = 0; s < blocksX; ++s) {
            const int32_t x0 = box.left + s * 2 * factor;
            for (int k = 0; k < 2; ++k) {
                uint32_t sy = 0, su = 0, sv = 0;
                for (int r = 0; r < n; ++r) {
                    for (int c = 0; c < n; ++c) {
                        const int32_t x = x0 + m.cols[k][c];
                        sy += src.y(x, y0 + m.rows[r]);
                        const uint8_t* p = src.pair(x, chromaRow[r]);
                        su += p[0];
                        sv += p[1];
                    }
                }
                // Nine samples are summed whole here, unlike in Blend9: eight bytes summing to 807
                // and a ninth of 100 give 100 here and 99 there.
                if (n == 2) {
                    *luma++ = static_cast<uint8_t>(sy >> 2);
                    *cb++ = static_cast<uint8_t>(su >> 2);
                    *cr++ = static_cast<uint8_t>(sv >> 2);
                } else {
                    *luma++ = static_cast<uint8_t>(sy * kNinthQ20 >> 20);
                    *cb++ = static_cast<uint8_t>(su * kNinthQ20 >> 20);
                    *cr++ = static_cast<uint8_t>(sv * kNinthQ20 >> 20);
                }
            }
        }
    }
}

}  // namespace

// A side of 640 at factor 5 gives 128, and 128 at factor -1 gives 96, with the tripling done in 64
// bits. The divisions lose nothing for a box that downscaleBoxFits accepts. A factor outside the
// family gives 0 x 0.
void downscaleSize(int32_t w, int32_t h, int32_t factor, int32_t* outW, int32_t* outH) {
    if (factor == -1) {
        *outW = static_cast<int32_t>(3 * static_cast<int64_t>(w) / 4);
        *outH = static_cast<int32_t>(3 * static_cast<int64_t>(h) / 4);
    } else if (factor >= 1 && factor <= 10) {
        *outW = w / factor;
        *outH = h / factor;
    } else {
        *outW = 0;
        *outH = 0;
    }
}

// The kernels check no ranges themselves and rely on this test. It rejects a box that reaches past
// the picture or is not made of whole steps.
bool downscaleBoxFits(const RedEyeImage& image, const FaceRect& box, int32_t factor) {
    if (factor != -1 && (factor < 1 || factor > 10)) return false;
    if (box.left < 0 || box.top < 0 || box.right >= image.width || box.bottom >= image.height) return false;
    const int64_t w = static_cast<int64_t>(box.right) - box.left + 1;
    const int64_t h = static_cast<int64_t>(box.bottom) - box.top + 1;
    // An odd left would start in the middle of a chroma pair, while the kernels halve it to find
    // their first pair.
    if (w <= 0 || h <= 0 || (box.left & 1) != 0) return false;
    // Code 58 keeps chroma rows only for whole row pairs: an odd last row has none.
    if (image.format == RDE_FORMAT_NV12 && ((box.top & 1) != 0 || (box.bottom >> 1) >= (image.height >> 1))) {
        // A picture 5 rows high has chroma rows 0 and 1; a box ending on row 4 would need chroma
        // row 2.
        return false;
    }
    if (factor == -1) return w % 4 == 0 && h % 4 == 0;
    // Factor 3 needs a width that is a multiple of 6, because odd factors produce their outputs in
    // twos.
    if (w % (2 * factor) != 0) return false;
    // Rows sharing chroma must come in whole pairs; the packed format has chroma on each row and
    // takes any height at factor 1.
    if (image.format == RDE_FORMAT_NV12 && factor == 1) return h % 2 == 0;
    return h % factor == 0;
}

// downscaleBoxFits must have accepted the box and factor first. The kernels write rows without
// padding, and the three planes are equally large: each needs room for the width times height that
// downscaleSize gives.
void downscalePacked(const RedEyeImage& image, const FaceRect& box, int32_t factor, uint8_t* luma, uint8_t* cb,
                     uint8_t* cr) {
    if (factor == 1) {
        packedX1(image, box, luma, cb, cr);
    } else if (factor == 2) {
        packedX2(image, box, luma, cb, cr);
    } else if (factor == -1) {
        packed3of4(image, box, luma, cb, cr);
    } else {
        packedSampled(image, box, factor, luma, cb, cr);
    }
}

void downscaleSemiPlanar(const RedEyeImage& image, const FaceRect& box, int32_t factor, uint8_t* luma,
                         uint8_t* cb, uint8_t* cr) {
    // This path reads the picture through planes and pitches, the packed one through data and
    // pitch.
    const SemiPlanes src{image.planes[0], image.planes[1], image.pitches[0], image.pitches[1]};
    if (factor == 1) {
        semiX1(src, box, luma, cb, cr);
    } else if (factor == 2) {
        semiX2(src, box, luma, cb, cr);
    } else if (factor == -1) {
        semi3of4(src, box, luma, cb, cr);
    } else {
        semiSampled(src, box, factor, luma, cb, cr);
    }
}

}  // namespace rde

namespace {

// Shared body of the exported entries. A null pointer, another format, a missing plane or a box
// that does not fit ends the call with the planes unwritten and no error reported. Plane sizes are
// not checked, and no other field of the patch is updated.
void member(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box, int32_t factor, int32_t format) {
    if (image == nullptr || out == nullptr || box == nullptr || image->format != format) return;
    if (out->planes[0] == nullptr || out->planes[1] == nullptr || out->planes[2] == nullptr) return;
    if (!rde::downscaleBoxFits(*image, *box, factor)) return;
    if (format == RDE_FORMAT_UYVY) {
        rde::downscalePacked(*image, *box, factor, out->planes[0], out->planes[1], out->planes[2]);
    } else {
        rde::downscaleSemiPlanar(*image, *box, factor, out->planes[0], out->planes[1], out->planes[2]);
    }
}

}  // namespace

extern "C" void RDE_DownscalePackedX1(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 1, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX2(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 2, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX3(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 3, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 4, RDE_FORMAT_UYVY);
}
// From factor 5 up each output blends nine words, so a larger factor skips more source pixels
// instead of reading more per output.
extern "C" void RDE_DownscalePackedX5(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 5, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX6(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 6, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX7(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 7, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX8(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 8, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX9(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 9, RDE_FORMAT_UYVY);
}
extern "C" void RDE_DownscalePackedX10(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 10, RDE_FORMAT_UYVY);
}
// -1 is a marker for 3/4, not a divisor: a 128 x 64 box gives 96 x 48.
extern "C" void RDE_DownscalePacked3of4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, -1, RDE_FORMAT_UYVY);
}
// Boxes for this family must also start on an even row, which the packed family does not ask for.
extern "C" void RDE_DownscaleSemiPlanarX1(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 1, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX2(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 2, RDE_FORMAT_NV12);
}
// Factors 3 and 4 average four samples per output here; 5 to 10 average nine.
extern "C" void RDE_DownscaleSemiPlanarX3(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 3, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 4, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX5(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 5, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX6(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 6, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX7(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 7, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX8(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 8, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX9(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 9, RDE_FORMAT_NV12);
}
extern "C" void RDE_DownscaleSemiPlanarX10(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, 10, RDE_FORMAT_NV12);
}
// Width and height must be multiples of 4, and left and top even.
extern "C" void RDE_DownscaleSemiPlanar3of4(const RedEyeImage* image, PlanarPatch* out, const FaceRect* box) {
    member(image, out, box, -1, RDE_FORMAT_NV12);
}
