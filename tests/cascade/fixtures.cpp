/*
 * Builds the inputs of the cascade tests: images, the tables derived from them, and random model
 * descriptions. An Image is filled, optionally turned or flipped, and then handed to Integral32,
 * Integral16 or Planes, which compute their tables and wrap them in image headers. Those headers
 * only point at the storage of the object that made them, so the object has to outlive their use.
 * Randomness comes from the caller's generator, so the order of calls on it decides what each call
 * yields.
 */
#include "tests/cascade/fixtures.h"

#include <string>

namespace fx {

// Both bounds are inclusive and must lie within 0 to 255 with lo no larger than hi, or the cast to
// a byte would wrap. The distribution works on int because the standard does not offer it for byte
// types.
Image randomImage(int32_t w, int32_t h, std::mt19937& rng, int lo, int hi) {
    Image img{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& p : img.px) p = static_cast<uint8_t>(d(rng));
    return img;
}

Image constantImage(int32_t w, int32_t h, uint8_t v) {
    return Image{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, v)};
}

// Takes a square image only, as the width serves for both sides. With a side of 20, pixel (2, 5)
// goes to (5, 17) for orientation 2, to (14, 2) for 3 and to (17, 14) for 4.
Image turned(const Image& up, int32_t o) {
    const int32_t W = up.w;
    Image t{W, W, std::vector<uint8_t>(up.px.size())};
    for (int32_t y = 0; y < W; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            int32_t tx, ty;
            switch (o) {
                case 1: tx = x; ty = y; break;
                case 2: tx = y; ty = W - 1 - x; break;
                case 3: tx = W - 1 - y; ty = x; break;
                default: tx = W - 1 - x; ty = W - 1 - y; break;
            }
            t.at(tx, ty) = up.at(x, y);
        }
    }
    return t;
}

Image flippedLeftRight(const Image& img) {
    Image f = img;
    for (int32_t y = 0; y < img.h; ++y) {
        for (int32_t x = 0; x < img.w; ++x) f.at(img.w - 1 - x, y) = img.at(x, y);
    }
    return f;
}

// Describes existing memory without copying it. The pitch is in bytes, and fields not set here
// stay zero.
ImageHeader header(int32_t w, int32_t h, uint32_t depth, int32_t pitch, void* data) {
    ImageHeader hd{};
    hd.size_tag = VIS_IMAGE_TAG;
    hd.width = w;
    hd.height = h;
    hd.depth = depth;
    hd.channels = 1;
    hd.pitch = pitch;
    hd.data = static_cast<uint8_t*>(data);
    return hd;
}

// Row 0 and column 0 stay zero, and entry (x, y) holds the sum of the pixels above and to the left
// of it. Each entry is the one above plus the running total of the current row. For a 50 x 50
// image of 255s the squares reach 162562500, well within 32 bits.
Integral32::Integral32(const Image& img) {
    const int32_t cols = img.w + 1, rows = img.h + 1;
    sum.assign(static_cast<size_t>(cols) * rows, 0);
    sq.assign(sum.size(), 0);
    for (int32_t y = 0; y < img.h; ++y) {
        int32_t r = 0, r2 = 0;
        for (int32_t x = 0; x < img.w; ++x) {
            r += img.at(x, y);
            r2 += img.at(x, y) * img.at(x, y);
            sum[(y + 1) * cols + x + 1] = sum[y * cols + x + 1] + r;
            sq[(y + 1) * cols + x + 1] = sq[y * cols + x + 1] + r2;
        }
    }
    sumHdr = header(cols, rows, VIS_DEPTH_32S, cols * 4, sum.data());
    sqHdr = header(cols, rows, VIS_DEPTH_32S, cols * 4, sq.data());
}

// The caller picks the row length, which must be at least the image width plus one; spare columns
// stay zero. Totals are built in 64 bits and cut down afterwards.
Integral16::Integral16(const Image& img, int32_t cols, bool wide) {
    const int32_t rows = img.h + 1;
    sum.assign(static_cast<size_t>(cols) * rows, 0);
    sq.assign(sum.size(), 0);
    std::vector<int64_t> exact(sum.size(), 0), exact2(sum.size(), 0);
    for (int32_t y = 0; y < img.h; ++y) {
        int64_t r = 0, r2 = 0;
        for (int32_t x = 0; x < img.w; ++x) {
            r += img.at(x, y);
            r2 += img.at(x, y) * img.at(x, y);
            exact[(y + 1) * cols + x + 1] = exact[y * cols + x + 1] + r;
            exact2[(y + 1) * cols + x + 1] = exact2[y * cols + x + 1] + r2;
        }
    }
    for (size_t i = 0; i < sum.size(); ++i) {
        // Keeps the low 16 bits. Differences stay right modulo 65536 as long as the true one is
        // smaller: 70000 is stored as 4464, and 4464 - 60000 wraps back to 10000.
        sum[i] = static_cast<uint16_t>(exact[i]);
        sq[i] = static_cast<uint32_t>(exact2[i]);
    }
    sumHdr = header(cols, rows, VIS_DEPTH_16S, cols * 2, sum.data());
    if (wide) {
        // The wide table takes the 64-bit totals uncut.
        sq64 = exact2;
        sqHdr = header(cols, rows, VIS_DEPTH_64S, cols * 8, sq64.data());
    } else {
        sqHdr = header(cols, rows, VIS_DEPTH_32S, cols * 4, sq.data());
    }
}

// Plane k holds at each position the mean of the 2^k x 2^k block that starts there, rounded down.
// The four planes share one buffer, each img.h * pitch bytes after the last, so offsets can run
// from plane 0 into the others. Positions whose block would pass the image edge stay zero.
Planes::Planes(const Image& img, int32_t pitch) {
    const size_t stride = static_cast<size_t>(img.h) * pitch;
    buf.assign(4 * stride, 0);
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t d = 1 << k;
        for (int32_t y = 0; y + d <= img.h; ++y) {
            for (int32_t x = 0; x + d <= img.w; ++x) {
                int32_t s = 0;
                for (int32_t j = 0; j < d; ++j) {
                    for (int32_t i = 0; i < d; ++i) s += img.at(x + i, y + j);
                }
                // A block has 2^(2k) pixels, so the shift divides by its area. The result fits a
                // byte: 64 pixels of 255 sum to 16320, and 16320 >> 6 = 255.
                buf[k * stride + static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>(s >> (2 * k));
            }
        }
        hdr[k] = header(img.w, img.h, VIS_DEPTH_8U, pitch, buf.data() + k * stride);
        // The set refers to this object's own headers, so it is good only while the object stays
        // in place.
        set.plane[k] = &hdr[k];
    }
}

namespace {

cas::ScoreTable randomTable(std::mt19937& rng) {
    cas::ScoreTable t{};
    std::uniform_int_distribution<int> d(-3000, 3000);
    for (auto& v : t) v = static_cast<int16_t>(d(rng));
    return t;
}

}  // namespace

cas::PointModelDesc randomPointModel(std::mt19937& rng, int32_t stages, int32_t perStage) {
    cas::PointModelDesc m;
    std::uniform_int_distribution<int> plane(0, 3), kind(1, 4);
    std::uniform_int_distribution<int32_t> bias(10000000, 30000000), gain(20000, 60000);
    for (int32_t i = 0; i < stages; ++i) {
        cas::PointStageDesc s;
        s.threshold = -100000000;
        for (int32_t j = 0; j < perStage; ++j) {
            cas::PointFeatureDesc f;
            // Points come in pairs, from one to four per feature.
            const int n = 2 * kind(rng);
            for (int q = 0; q < n; ++q) {
                const int k = plane(rng);
                // Keeps the whole block inside the 20 x 20 window: on plane 3 the corner goes no
                // further than 12.
                std::uniform_int_distribution<int> pos(0, 20 - (1 << k));
                f.points.push_back(static_cast<uint16_t>(k << 10 | pos(rng) << 5 | pos(rng)));
            }
            f.bias = bias(rng);
            f.gain = gain(rng);
            f.scores = randomTable(rng);
            s.features.push_back(std::move(f));
        }
        m.stages.push_back(std::move(s));
    }
    return m;
}

// Draws until a feature passes. The first rectangle is random, the second follows from the kind,
// and checkRectModel throws out the draws the format does not allow. The number of draws is not
// bounded, so a kind that could never pass would loop forever.
cas::RectFeatureDesc randomRectFeature(std::mt19937& rng, int32_t kind, int32_t window) {
    std::uniform_int_distribution<int> any(0, window - 1), size(1, window), pick(0, 4);
    std::uniform_int_distribution<int32_t> bias(-300000000, -4000000), gain(1239, 200806);
    cas::RectModelDesc one;
    one.width = one.height = window;
    one.stages.resize(1);
    for (;;) {
        cas::RectFeatureDesc f;
        f.kind = kind;
        const int x0 = any(rng), y0 = any(rng), w0 = size(rng), h0 = size(rng);
        int x1 = x0, y1 = y0, w1 = w0, h1 = h0;
        const int side = pick(rng);
        switch (kind) {
            case CAS_RECT_EDGE_X: w1 = w0 / 2; break;
            case CAS_RECT_EDGE_Y: h1 = h0 / 2; break;
            case CAS_RECT_LINE_X: w1 = w0 / 3; x1 = x0 + w1; break;
            case CAS_RECT_LINE_Y: h1 = h0 / 3; y1 = y0 + h1; break;
            case CAS_RECT_CHECKER: w1 = w0 / 2; h1 = h0 / 2; break;
            // The five choices cover the placements a pair can take: same column, same row, half a
            // height lower, diagonally down to the right, and diagonally down to the left.
            case CAS_RECT_SHIFTED_PAIR:
                if (side == 0) y1 = any(rng);
                else if (side == 1) x1 = any(rng);
                else if (side == 2) { x1 = any(rng); y1 = y0 + h0 / 2; }
                else if (side == 3) { x1 = x0 + w0; y1 = y0 + h0; }
                else { x1 = x0 - w0; y1 = y0 + h0; }
                break;
            case CAS_RECT_TRANSPOSED_PAIR:
                w1 = h0; h1 = w0;
                if (side < 2) { x1 = x0 + w0; y1 = y0 + h0; } else { x1 = x0 - w1; y1 = y0 + h0; }
                break;
            case CAS_RECT_END_THIRD_X: w1 = w0 / 3; x1 = side < 2 ? x0 : x0 + 2 * w1; break;
            case CAS_RECT_END_THIRD_Y: h1 = h0 / 3; y1 = side < 2 ? y0 : y0 + 2 * h1; break;
            case CAS_RECT_END_QUARTER_X: w1 = w0 / 4; x1 = side < 2 ? x0 : x0 + 3 * w1; break;
            default: h1 = h0 / 4; y1 = side < 2 ? y0 : y0 + 3 * h1; break;
        }
        // Has to come before the casts below, since a corner at -3 would turn into 253 as a byte.
        if (x1 < 0 || y1 < 0 || w1 < 1 || h1 < 1) continue;
        f.rects[0] = RectWord{uint8_t(x0), uint8_t(y0), uint8_t(w0), uint8_t(h0)};
        f.rects[1] = RectWord{uint8_t(x1), uint8_t(y1), uint8_t(w1), uint8_t(h1)};
        if (kind == CAS_RECT_CHECKER) {
            // The third rectangle is the quadrant diagonally opposite the second.
            f.rects[2] = RectWord{uint8_t(x0 + w1), uint8_t(y0 + h1), uint8_t(w1), uint8_t(h1)};
        }
        f.bias = bias(rng);
        f.gain = gain(rng);
        f.scores = randomTable(rng);
        one.stages[0].features = {f};
        if (cas::checkRectModel(one, nullptr)) return f;
    }
}

// Features come out in the order of kinds, so an ascending list gives a stage in kind order.
cas::RectModelDesc randomRectModel(std::mt19937& rng, int32_t stages, const std::vector<int32_t>& kinds,
                                   int32_t perKind) {
    cas::RectModelDesc m;
    for (int32_t i = 0; i < stages; ++i) {
        cas::RectStageDesc s;
        s.threshold = -100000000;
        for (int32_t kind : kinds) {
            for (int32_t j = 0; j < perKind; ++j) s.features.push_back(randomRectFeature(rng, kind));
        }
        m.stages.push_back(std::move(s));
    }
    return m;
}

// Normalizing factor of a window with n pixels, from their sum and sum of squares. v is n squared
// times the variance. For n = 100, sum = 1000 and squares = 20000 it is 1000000, with root 1000
// and factor 268435.
int32_t factorOf(int64_t n, int64_t sum, int64_t squares) {
    const int64_t v = n * squares - sum * sum;
    // A flat window has no variance and gets factor 0, which also keeps the division below away
    // from a zero root.
    if (v <= 0) return 0;
    // Values below 2^31 go through the 32-bit root; larger ones are passed as a low and a high
    // half.
    const int64_t root = v < (int64_t(1) << 31) ? CAS_IntSqrt32(static_cast<int32_t>(v))
                                                 : CAS_IntSqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32));
    return static_cast<int32_t>(0x10000000 / root);
}

}  // namespace fx
