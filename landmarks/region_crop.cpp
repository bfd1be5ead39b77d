// Second-pass region crop: bilinear Q16 resampling of an inclusive region into a crop that
// keeps the picture's own pixel layout, turned so that the face stands upright.
//
// Sample offsets are counted from an anchor corner; along an axis whose offsets grow the
// pair of samples is kept below the region's far edge, along an axis whose offsets run
// negative it is kept at or past the anchor, and on both it never leaves the region. Values
// extrapolated at the far edges are clamped to 0..255.
#include "landmarks/internal.h"

namespace {

struct Pair {
    int32_t a;
    int32_t b;
    int32_t f;  // offset minus (a << 16); 0..65536 inside the region, more at a moved pair
};

// extent: last offset of the axis (region size - 1); negative axes run from 0 down to -extent.
Pair axisPair(int64_t off, bool negative, int32_t extent) {
    int32_t a = static_cast<int32_t>(off >> 16);
    int32_t b = a + 1;
    if (extent <= 0) {
        a = b = 0;
    } else if (!negative) {
        if (b > extent) {
            b = extent;
            a = extent - 1;
        }
        if (a < 0) {
            a = 0;
            b = 1;
        }
    } else {
        if (b > 0) {
            a = -1;
            b = 0;
        }
        if (a < -extent) {
            a = -extent;
            b = a + 1;
        }
    }
    return {a, b, static_cast<int32_t>(off - static_cast<int64_t>(a) * 65536)};
}

uint8_t clamp8(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

int64_t lerp(int64_t p, int64_t q, int32_t f) {
    int64_t v = (p * 65536 + static_cast<int64_t>(f) * (q - p)) >> 16;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

uint8_t bilinear(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy) {
    const int64_t upper = lerp(p00, p10, fx);
    const int64_t lower = lerp(p01, p11, fx);
    return clamp8((upper * 65536 + static_cast<int64_t>(fy) * (lower - upper)) >> 16);
}

// Offsets of crop pixel (i, j) from the anchor and whether each axis runs negative.
struct Geometry {
    int32_t orientation;
    int64_t step;
    int32_t extentX, extentY;  // right - left, bottom - top
    int32_t anchorX, anchorY;
    bool negX, negY;
    void offsets(int32_t i, int32_t j, int64_t* X, int64_t* Y) const {
        switch (orientation) {
            case 2: *X = step * j; *Y = -(step * i); break;
            case 3: *X = -(step * j); *Y = step * i; break;
            case 4: *X = -(step * i); *Y = -(step * j); break;
            default: *X = step * i; *Y = step * j; break;
        }
    }
};

Geometry makeGeometry(int32_t orientation, int32_t step, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Geometry g;
    g.orientation = orientation;
    g.step = step;
    g.extentX = right - left;
    g.extentY = bottom - top;
    // Upside-down faces take a half turn (not a top-to-bottom mirror, which would put the
    // left mouth corner right of the right one).
    g.anchorX = orientation == 3 || orientation == 4 ? right : left;
    g.anchorY = orientation == 2 || orientation == 4 ? bottom : top;
    g.negX = orientation == 3 || orientation == 4;
    g.negY = orientation == 2 || orientation == 4;
    return g;
}

// Channel readers of the one-pixel layouts: Channels values of picture pixel (x, y).
struct Rgb565Pixels {
    static constexpr int Channels = 3;
    static constexpr int Bytes = 2;
    const uint8_t* src;
    int32_t pitch;
    void read(int32_t x, int32_t y, int32_t* v) const {
        const uint8_t* p = src + static_cast<int64_t>(y) * pitch + static_cast<int64_t>(x) * 2;
        const uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
        v[0] = (w << 3) & 0xFF;
        v[1] = (w >> 3) & 0xFC;
        v[2] = (w >> 8) & 0xF8;
    }
    static void write(uint8_t* out, const int32_t* v) {
        const uint32_t word = ((static_cast<uint32_t>(v[2]) & 0xF8) << 8) | ((static_cast<uint32_t>(v[1]) & 0xFC) << 3) |
                              (static_cast<uint32_t>(v[0]) >> 3);
        out[0] = static_cast<uint8_t>(word);
        out[1] = static_cast<uint8_t>(word >> 8);
    }
};

template <int N>
struct BytePixels {
    static constexpr int Channels = N;
    static constexpr int Bytes = N;
    const uint8_t* src;
    int32_t pitch;
    void read(int32_t x, int32_t y, int32_t* v) const {
        const uint8_t* p = src + static_cast<int64_t>(y) * pitch + static_cast<int64_t>(x) * N;
        for (int c = 0; c < N; ++c) v[c] = p[c];
    }
    static void write(uint8_t* out, const int32_t* v) {
        for (int c = 0; c < N; ++c) out[c] = static_cast<uint8_t>(v[c]);
    }
};

// 16 x 16 luma tiles of 512 bytes, (width / 16) tiles a tile row.
struct TilePixels {
    static constexpr int Channels = 1;
    static constexpr int Bytes = 1;
    const uint8_t* src;
    int32_t tilesPerRow;
    void read(int32_t x, int32_t y, int32_t* v) const {
        v[0] = src[(x & 15) + static_cast<int64_t>(x >> 4) * 512 + (y & 15) * 16 +
                   static_cast<int64_t>(y >> 4) * tilesPerRow * 512];
    }
    static void write(uint8_t* out, const int32_t* v) { out[0] = static_cast<uint8_t>(v[0]); }
};

template <class Pixels>
void resampleSimple(const Pixels& pixels, uint8_t* crop, int32_t dw, int32_t dpitch, int32_t dh, const Geometry& g) {
    constexpr int C = Pixels::Channels;
    for (int32_t j = 0; j < dh; ++j) {
        uint8_t* out = crop + static_cast<int64_t>(j) * dpitch;
        for (int32_t i = 0; i < dw; ++i) {
            int64_t X, Y;
            g.offsets(i, j, &X, &Y);
            const Pair px = axisPair(X, g.negX, g.extentX), py = axisPair(Y, g.negY, g.extentY);
            int32_t q[4][C];
            pixels.read(g.anchorX + px.a, g.anchorY + py.a, q[0]);
            pixels.read(g.anchorX + px.b, g.anchorY + py.a, q[1]);
            pixels.read(g.anchorX + px.a, g.anchorY + py.b, q[2]);
            pixels.read(g.anchorX + px.b, g.anchorY + py.b, q[3]);
            int32_t v[C];
            for (int c = 0; c < C; ++c) v[c] = bilinear(q[0][c], q[1][c], q[2][c], q[3][c], px.f, py.f);
            Pixels::write(out + Pixels::Bytes * i, v);
        }
    }
}

// Packed 4:2:2: pixel pairs, the second pixel taking its own pair along the axis that i drives
// and the first pixel's fractions.
void resamplePacked(const uint8_t* src, int32_t pitch, int32_t width, uint8_t* crop, int32_t dw, int32_t dpitch,
                    int32_t dh, const Geometry& g, bool lumaFirst) {
    // An odd last column has no pair of its own: its chroma is read from the last whole pair.
    const int64_t lastPair = width >= 2 ? (width >> 1) - 1 : 0;
    const int32_t lumaOff = lumaFirst ? 0 : 1;
    // Chroma bytes of a pair group: crop bytes 1 and 3 (luma first) or 0 and 2 (chroma first).
    const int32_t chromaFirst = lumaFirst ? 1 : 0, chromaSecond = lumaFirst ? 3 : 2;
    const bool iDrivesRows = g.orientation == 2 || g.orientation == 3;  // else i drives columns
    auto luma = [&](int32_t x, int32_t y) {
        return static_cast<int32_t>(src[static_cast<int64_t>(g.anchorY + y) * pitch +
                                        static_cast<int64_t>(g.anchorX + x) * 2 + lumaOff]);
    };
    auto chroma = [&](int32_t x, int32_t y, int32_t byte) {
        const int64_t pair = (g.anchorX + x) >> 1;
        return static_cast<int32_t>(
            src[static_cast<int64_t>(g.anchorY + y) * pitch + (pair < lastPair ? pair : lastPair) * 4 + byte]);
    };
    for (int32_t j = 0; j < dh; ++j) {
        uint8_t* out = crop + static_cast<int64_t>(j) * dpitch;
        for (int32_t i = 0; i + 1 < dw; i += 2) {
            int64_t X, Y, X2, Y2;
            g.offsets(i, j, &X, &Y);
            g.offsets(i + 1, j, &X2, &Y2);
            const Pair px = axisPair(X, g.negX, g.extentX), py = axisPair(Y, g.negY, g.extentY);
            Pair qx = px, qy = py;
            if (iDrivesRows) {
                qy = axisPair(Y2, g.negY, g.extentY);
            } else {
                qx = axisPair(X2, g.negX, g.extentX);
            }
            const int32_t fx = px.f, fy = py.f;
            const uint8_t y1 = bilinear(luma(px.a, py.a), luma(px.b, py.a), luma(px.a, py.b), luma(px.b, py.b), fx, fy);
            const uint8_t y2 = bilinear(luma(qx.a, qy.a), luma(qx.b, qy.a), luma(qx.a, qy.b), luma(qx.b, qy.b), fx, fy);
            const int32_t b1 = chromaFirst, b2 = chromaSecond;
            const uint8_t c1 = bilinear(chroma(px.a, py.a, b1), chroma(px.b, py.a, b1), chroma(px.a, py.b, b1),
                                        chroma(px.b, py.b, b1), fx, fy);
            const uint8_t c2 = bilinear(chroma(qx.a, qy.a, b2), chroma(qx.b, qy.a, b2), chroma(qx.a, qy.b, b2),
                                        chroma(qx.b, qy.b, b2), fx, fy);
            uint8_t* o = out + 2 * i;
            if (lumaFirst) {
                o[0] = y1; o[1] = c1; o[2] = y2; o[3] = c2;
            } else {
                o[0] = c1; o[1] = y1; o[2] = c2; o[3] = y2;
            }
        }
    }
}

}  // namespace

extern "C" int32_t LOC_CropResizeRegion(const uint8_t* source, int32_t sourceWidth, int32_t sourcePitch, int32_t, uint8_t* crop,
                                        int32_t cropWidth, int32_t cropPitch, int32_t cropHeight, int32_t left,
                                        int32_t top, int32_t right, int32_t bottom, uint32_t format, int32_t stepQ16,
                                        int32_t orientation) {
    if (orientation < 1 || orientation > 4 || source == nullptr || crop == nullptr) return 0;
    const Geometry g = makeGeometry(orientation, stepQ16, left, top, right, bottom);
    switch (format) {
        case 0x101:
        case 0x105: resampleSimple(Rgb565Pixels{source, sourcePitch}, crop, cropWidth, cropPitch, cropHeight, g); break;
        case 0x201:
        case 0x204: resampleSimple(BytePixels<3>{source, sourcePitch}, crop, cropWidth, cropPitch, cropHeight, g); break;
        case 0xC01: resampleSimple(TilePixels{source, sourceWidth >> 4}, crop, cropWidth, cropPitch, cropHeight, g); break;
        case 0x501:
        case 0x502: resamplePacked(source, sourcePitch, sourceWidth, crop, cropWidth, cropPitch, cropHeight, g, true); break;
        case 0x503:
        case 0x504: resamplePacked(source, sourcePitch, sourceWidth, crop, cropWidth, cropPitch, cropHeight, g, false); break;
        default: resampleSimple(BytePixels<1>{source, sourcePitch}, crop, cropWidth, cropPitch, cropHeight, g); break;
    }
    return 0;
}
