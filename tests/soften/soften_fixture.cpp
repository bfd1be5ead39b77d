/*
 * Builds synthetic pictures whose skin, features and noise are known exactly, stores them in any
 * of the soften formats and measures the luma afterwards. A scene is painted at full resolution by
 * makeScene, then convert averages its chroma and lays the samples out in padded planes. The
 * Picture accessors work out where a pixel's samples lie in each layout, so tests can compare
 * formats without knowing byte orders. Tests pass record() to the softener, then flatten the
 * result with lumaOf and feed that to meanOf and sigmaOf.
 */
#include "tests/soften/soften_fixture.h"

#include <algorithm>
#include <cmath>

namespace soften_test {

namespace {

// Advances the caller's state, so a given seed yields the same sequence on every run.
uint32_t nextRandom(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    // The low bits of a generator that wraps at a power of two repeat with short periods, so they
    // are dropped; the result has 24 bits.
    return *state >> 8;
}

// Approximately normal noise: sum of four uniforms, scaled to unit variance.
double gaussian(uint32_t* state) {
    // Four uniforms in 0..1 have mean 2 and variance 4/12, hence the shift by 2 and the factor
    // sqrt(3). The result cannot exceed about 3.46 either way, so noise of sigma 6 stays within 21
    // levels of its base.
    double s = 0.0;
    for (int k = 0; k < 4; ++k) s += static_cast<double>(nextRandom(state) & 0xFFFF) / 65535.0;
    return (s - 2.0) * std::sqrt(3.0);
}

// Rounds to nearest before clamping; a plain cast would truncate and shift the mean of the noisy
// luma downwards. For example 149.6 gives 150, -3.2 gives 0 and 260 gives 255.
uint8_t clampByte(double v) {
    const long r = std::lround(v);
    return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Paints a flat colour; a negative y leaves the luma as it is and sets only the chroma. The box is
// not clipped, so it must lie inside the picture.
void fillBox(Yuv444& p, const Box& b, int y, int u, int v) {
    for (int yy = b.top; yy < b.bottom; ++yy) {
        for (int x = b.left; x < b.right; ++x) {
            if (y >= 0) p.at(p.y, x, yy) = static_cast<uint8_t>(y);
            p.at(p.u, x, yy) = static_cast<uint8_t>(u);
            p.at(p.v, x, yy) = static_cast<uint8_t>(v);
        }
    }
}

bool isPacked(int32_t f) { return f == VGM_FORMAT_YUYV_506 || f == VGM_FORMAT_YUYV || f == VGM_FORMAT_UYVY; }

}  // namespace

// Paints in layers, each over the last: background, skin, features, then the blue patch. The face
// must lie inside the picture, because its pixels are written without clipping. One random state
// runs through all layers, so adding or reordering a draw changes every later random pixel for the
// same seed.
Scene makeScene(int width, int height, const FaceRect& face, double noiseSigma, uint32_t seed,
                const SkinTone& tone) {
    Scene s;
    Yuv444& p = s.picture;
    p.width = width;
    p.height = height;
    const size_t n = static_cast<size_t>(width) * height;
    p.y.assign(n, 0);
    p.u.assign(n, 0);
    p.v.assign(n, 0);
    uint32_t state = seed;
    // Background: grey-green texture, far from skin chroma.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Luma runs from 60 to 179, U from 120 to 127 and V from 100 to 107.
            p.at(p.y, x, y) = static_cast<uint8_t>(60 + (nextRandom(&state) % 120));
            p.at(p.u, x, y) = static_cast<uint8_t>(120 + (nextRandom(&state) % 8));
            p.at(p.v, x, y) = static_cast<uint8_t>(100 + (nextRandom(&state) % 8));
        }
    }
    s.face = face;
    s.skinLuma = tone.y;
    s.noiseSigma = noiseSigma;
    const int fw = face.right - face.left, fh = face.bottom - face.top;
    auto at = [&](double fx, double fy, double gx, double gy) {
        // Box from fractions of the face, snapped to even coordinates so that subsampled
        // chroma never mixes two regions.
        auto even = [](double v) { return static_cast<int>(std::lround(v / 2.0)) * 2; };
        // For a face from 24 to 152, the fraction 0.28 gives 59.84, which snaps to 60, and 0.40
        // gives 75.2, which snaps to 76.
        return Box{even(face.left + fx * fw), even(face.top + fy * fh), even(face.left + gx * fw),
                   even(face.top + gy * fh)};
    };
    const Box whole{face.left, face.top, face.right, face.bottom};
    for (int y = whole.top; y < whole.bottom; ++y) {
        for (int x = whole.left; x < whole.right; ++x) {
            // Only the luma carries noise here; the skin's chroma is flat, so a test that needs
            // colour blotches adds its own.
            p.at(p.y, x, y) = clampByte(s.skinLuma + noiseSigma * gaussian(&state));
            p.at(p.u, x, y) = static_cast<uint8_t>(tone.u);
            p.at(p.v, x, y) = static_cast<uint8_t>(tone.v);
        }
    }
    s.eyes[0] = at(0.28, 0.34, 0.40, 0.42);
    s.eyes[1] = at(0.60, 0.34, 0.72, 0.42);
    s.mouth = at(0.34, 0.72, 0.66, 0.78);
    s.skinProbe = at(0.22, 0.50, 0.36, 0.64);
    s.nonSkinPatch = at(0.56, 0.50, 0.72, 0.64);
    // Eyes: dark with neutral chroma; mouth: dark red.
    const int eyeLuma = static_cast<int>(std::lround(0.27 * tone.y));
    // For a skin luma of 52 the eyes come to 14 and the mouth to 24.
    const int mouthLuma = static_cast<int>(std::lround(0.47 * tone.y));
    fillBox(p, s.eyes[0], eyeLuma, 128, 128);
    fillBox(p, s.eyes[1], eyeLuma, 128, 128);
    fillBox(p, s.mouth, mouthLuma, 112, 170);
    // Blue patch with the same noise: not skin, must keep its texture.
    for (int y = s.nonSkinPatch.top; y < s.nonSkinPatch.bottom; ++y) {
        for (int x = s.nonSkinPatch.left; x < s.nonSkinPatch.right; ++x) {
            p.at(p.y, x, y) = clampByte(110 + noiseSigma * gaussian(&state));
            p.at(p.u, x, y) = 170;
            p.at(p.v, x, y) = 110;
        }
    }
    return s;
}

// The record borrows the plane vectors, so it is valid only while this Picture lives and its
// planes are not reallocated. A copied Picture needs a record of its own. The format decides which
// member of the union is filled, packed or planar.
SoftenImage Picture::record() {
    SoftenImage r = {};
    r.width = width;
    r.height = height;
    r.format = format;
    if (isPacked(format)) {
        r.u.packed.pitch = pitch[0];
        r.u.packed.pixels = planes[0].data();
    } else {
        for (int i = 0; i < planeCount; ++i) {
            r.u.planar.pitch[i] = pitch[i];
            r.u.planar.plane[i] = planes[i].data();
        }
    }
    return r;
}

size_t Picture::lumaOffset(int x, int y) const {
    const size_t row = static_cast<size_t>(y) * pitch[0];
    switch (format) {
        case VGM_FORMAT_YUYV: return row + 2 * x;
        case VGM_FORMAT_UYVY: return row + 2 * x + 1;
        // Within a whole pair the second pixel's luma comes first: pixel 4 is at byte 10 of its
        // row and pixel 5 at byte 8.
        case VGM_FORMAT_YUYV_506: return row + 4 * (x / 2) + ((x & 1) ? 0 : 2);
        default: return row + x;
    }
}

int Picture::luma(int x, int y) const { return planes[0][lumaOffset(x, y)]; }

namespace {

// Formats whose chroma is halved vertically as well; in the others each picture row has its own
// chroma row.
bool halfRowsOf(int32_t f) { return f == VGM_FORMAT_NV12 || f == VGM_FORMAT_NV21 || f == VGM_FORMAT_I420; }

}  // namespace

int Picture::uPlane() const { return isPacked(format) ? 0 : 1; }
int Picture::vPlane() const {
    if (isPacked(format)) return 0;
    return (format == VGM_FORMAT_I420 || format == VGM_FORMAT_I422) ? 2 : 1;
}

// The offset counts from the start of the plane that uPlane() names, so the two must be used
// together. In NV12, pixel (5, 3) uses chroma column 2 of row 1, which puts U at pitch[1] + 4 and
// V at pitch[1] + 5; NV21 swaps the two.
size_t Picture::uOffset(int x, int y) const {
    const int cx = x / 2, cy = halfRowsOf(format) ? y / 2 : y;
    switch (format) {
        case VGM_FORMAT_YUYV:
        case VGM_FORMAT_YUYV_506: return static_cast<size_t>(cy) * pitch[0] + 4 * cx + 1;
        case VGM_FORMAT_UYVY: return static_cast<size_t>(cy) * pitch[0] + 4 * cx;
        case VGM_FORMAT_I420:
        case VGM_FORMAT_I422: return static_cast<size_t>(cy) * pitch[1] + cx;
        case VGM_FORMAT_NV21: return static_cast<size_t>(cy) * pitch[1] + 2 * cx + 1;
        default: return static_cast<size_t>(cy) * pitch[1] + 2 * cx;
    }
}

size_t Picture::vOffset(int x, int y) const {
    const int cx = x / 2, cy = halfRowsOf(format) ? y / 2 : y;
    switch (format) {
        case VGM_FORMAT_YUYV:
        case VGM_FORMAT_YUYV_506: return static_cast<size_t>(cy) * pitch[0] + 4 * cx + 3;
        case VGM_FORMAT_UYVY: return static_cast<size_t>(cy) * pitch[0] + 4 * cx + 2;
        case VGM_FORMAT_I420:
        case VGM_FORMAT_I422: return static_cast<size_t>(cy) * pitch[2] + cx;
        case VGM_FORMAT_NV21: return static_cast<size_t>(cy) * pitch[1] + 2 * cx;
        default: return static_cast<size_t>(cy) * pitch[1] + 2 * cx + 1;
    }
}

// With halved rows, pixel (5, 3) yields columns 4 to 6 and rows 2 to 4, ends exclusive. The ends
// are cut at the picture's edge, so a block there may be narrower or lower.
void Picture::chromaBlock(int x, int y, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = x & ~1;
    *x1 = std::min(*x0 + 2, width);
    if (halfRowsOf(format)) {
        *y0 = y & ~1;
        *y1 = std::min(*y0 + 2, height);
    } else {
        *y0 = y;
        *y1 = y + 1;
    }
}

Picture convert(const Yuv444& src, int32_t format) {
    Picture p;
    p.format = format;
    p.width = src.width;
    p.height = src.height;
    const int w = src.width, h = src.height;
    // Subsampled rows and columns round down: the lone last column or row of an odd size
    // has no chroma sample of its own.
    const int pairs = w / 2;
    const bool halfRows = format == VGM_FORMAT_NV12 || format == VGM_FORMAT_NV21 || format == VGM_FORMAT_I420;
    const int crows = halfRows ? h / 2 : h;
    // The separate-destination test subtracts this same 12 from the pitch to skip the padding, so
    // both must change together.
    constexpr int kPad = 12;
    // Averages the source pixels under one sample, rounding to nearest: 110, 111, 111 and 111 sum
    // to 443, and (443 + 2) / 4 gives 111. Callers keep cx below pairs and cy below crows, so n is
    // never zero.
    auto chroma = [&](const std::vector<uint8_t>& plane, int cx, int cy) {
        int sum = 0, n = 0;
        for (int y = cy * (halfRows ? 2 : 1); y < (cy + 1) * (halfRows ? 2 : 1) && y < h; ++y) {
            for (int x = 2 * cx; x < 2 * cx + 2 && x < w; ++x) {
                sum += plane[static_cast<size_t>(y) * w + x];
                ++n;
            }
        }
        return static_cast<uint8_t>((sum + n / 2) / n);
    };
    // Sets the pitch as well as the bytes, so it must run before any sample of that plane is
    // placed. The pattern depends only on the byte index, so two pictures of equal format and size
    // start with identical padding.
    auto alloc = [&](int i, int rowBytes, int rows) {
        p.pitch[i] = rowBytes + kPad;
        p.planes[i].assign(static_cast<size_t>(p.pitch[i]) * rows, 0);
        for (size_t k = 0; k < p.planes[i].size(); ++k) p.planes[i][k] = static_cast<uint8_t>(0x5A ^ (k * 7));
    };
    if (isPacked(format)) {
        p.planeCount = 1;
        // A row of 2 x width bytes: an odd width ends in the first half of a pair.
        alloc(0, 2 * w, h);
        for (int y = 0; y < h; ++y) {
            // Rounds up to visit the half pair too: a width of 5 has two whole pairs, and c == 2
            // is the lone last pixel.
            for (int c = 0; c < (w + 1) / 2; ++c) {
                uint8_t* q = &p.planes[0][static_cast<size_t>(y) * p.pitch[0] + 4 * c];
                const uint8_t y0 = src.y[static_cast<size_t>(y) * w + 2 * c];
                if (c == pairs) {
                    // Half pair: luma and U of the lone last pixel.
                    const uint8_t u = src.u[static_cast<size_t>(y) * w + 2 * c];
                    // Only two bytes of the row remain here; writing q[2] or q[3] would spill into
                    // the padding.
                    q[0] = format == VGM_FORMAT_UYVY ? u : y0;
                    q[1] = format == VGM_FORMAT_UYVY ? y0 : u;
                    continue;
                }
                const uint8_t y1 = src.y[static_cast<size_t>(y) * w + 2 * c + 1];
                const uint8_t u = chroma(src.u, c, y), v = chroma(src.v, c, y);
                if (format == VGM_FORMAT_YUYV) {
                    q[0] = y0; q[1] = u; q[2] = y1; q[3] = v;
                } else if (format == VGM_FORMAT_UYVY) {
                    q[0] = u; q[1] = y0; q[2] = v; q[3] = y1;
                } else {
                    q[0] = y1; q[1] = u; q[2] = y0; q[3] = v;
                }
            }
        }
        return p;
    }
    alloc(0, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) p.planes[0][static_cast<size_t>(y) * p.pitch[0] + x] = src.y[static_cast<size_t>(y) * w + x];
    }
    if (format == VGM_FORMAT_I420 || format == VGM_FORMAT_I422) {
        p.planeCount = 3;
        alloc(1, pairs, crows);
        alloc(2, pairs, crows);
        for (int cy = 0; cy < crows; ++cy) {
            for (int cx = 0; cx < pairs; ++cx) {
                p.planes[1][static_cast<size_t>(cy) * p.pitch[1] + cx] = chroma(src.u, cx, cy);
                p.planes[2][static_cast<size_t>(cy) * p.pitch[2] + cx] = chroma(src.v, cx, cy);
            }
        }
        return p;
    }
    p.planeCount = 2;
    // Interleaved U and V take two bytes per pair, so a width of 65 gives rows of 64 chroma bytes.
    alloc(1, 2 * pairs, crows);
    const bool vFirst = format == VGM_FORMAT_NV21;
    for (int cy = 0; cy < crows; ++cy) {
        for (int cx = 0; cx < pairs; ++cx) {
            uint8_t* q = &p.planes[1][static_cast<size_t>(cy) * p.pitch[1] + 2 * cx];
            q[vFirst ? 1 : 0] = chroma(src.u, cx, cy);
            q[vFirst ? 0 : 1] = chroma(src.v, cx, cy);
        }
    }
    return p;
}

// Drops padding and byte order, so results from different formats can be compared directly.
std::vector<uint8_t> lumaOf(const Picture& p) {
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) out[static_cast<size_t>(y) * p.width + x] = static_cast<uint8_t>(p.luma(x, y));
    }
    return out;
}

// The box must lie inside the plane, as it is not clipped; an empty box gives 0 instead of
// dividing by zero.
double meanOf(const std::vector<uint8_t>& luma, int width, const Box& box) {
    double sum = 0.0;
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            sum += luma[static_cast<size_t>(y) * width + x];
            ++n;
        }
    }
    return n > 0 ? sum / n : 0.0;
}

// Takes a second pass around the box's own mean and divides by n, so this is the spread of these
// very pixels and not an estimate for a larger set.
double sigmaOf(const std::vector<uint8_t>& luma, int width, const Box& box) {
    const double m = meanOf(luma, width, box);
    double sum = 0.0;
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const double d = luma[static_cast<size_t>(y) * width + x] - m;
            sum += d * d;
            ++n;
        }
    }
    return n > 0 ? std::sqrt(sum / n) : 0.0;
}

}  // namespace soften_test
