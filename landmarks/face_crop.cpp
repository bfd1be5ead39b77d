// Upright 8-bit gray crop of a face: extended toward the chin by a fifth of the face length,
// turned upright by the orientation, converted to luma and, for large faces, sampled down
// to a longer side of about 400 in Q10 nearest-neighbour steps.
#include "landmarks/first_pass.h"

namespace {

// Gray value readers, one per source layout: operator()(X, Y).
struct Rgb565Reader {
    const uint8_t* base;
    int32_t pitch;
    // The three weights add up to 1024 (74 + 732 + 218), so the sum in operator() is a Q10 average
    // that cannot exceed a byte.
    int32_t wHi, wLo;  // weights of the high and low five-bit fields
    uint8_t operator()(int32_t X, int32_t Y) const {
        const uint8_t* p = base + static_cast<int64_t>(Y) * pitch + 2 * X;
        const uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
        // Each field is moved to the top of its byte and the freed low bits stay zero, so a full
        // field reads as 248 or 252. For w = 0xFFFF the result is (292 * 248 + 732 * 252 + 512) >>
        // 10 = 251, not 255.
        const int32_t hi = (w >> 8) & 0xF8, mid = (w >> 3) & 0xFC, lo = (w << 3) & 0xF8;
        return static_cast<uint8_t>((wHi * hi + 732 * mid + wLo * lo + 512) >> 10);
    }
};

struct Rgb24Reader {
    const uint8_t* base;
    int32_t pitch;
    int32_t w0, w2;  // weights of byte 0 and byte 2
    uint8_t operator()(int32_t X, int32_t Y) const {
        const uint8_t* p = base + static_cast<int64_t>(Y) * pitch + 3 * X;
        return static_cast<uint8_t>((w0 * p[0] + 732 * p[1] + w2 * p[2] + 512) >> 10);
    }
};

struct ByteReader {  // packed 4:2:2 (stride 2, luma offset 0 or 1) and 8-bit planes (stride 1)
    const uint8_t* base;
    int32_t pitch;
    int32_t stride;
    int32_t offset;
    uint8_t operator()(int32_t X, int32_t Y) const {
        return base[static_cast<int64_t>(Y) * pitch + static_cast<int64_t>(X) * stride + offset];
    }
};

struct SwappedPairReader {  // 0x402: Y1 B Y0 A, the luma of pixel x at byte 2 (x ^ 1)
    const uint8_t* base;
    int32_t pitch;
    int32_t width;  // a lone last pixel of an odd width has its own luma
    uint8_t operator()(int32_t X, int32_t Y) const {
        // X ^ 1 is the partner in the pixel pair: column 0 reads the luma stored for 1 and column
        // 1 that for 0. With width 5, X = 4 would go to column 5, which does not exist, so it
        // keeps its own.
        const int32_t column = (X ^ 1) < width ? (X ^ 1) : X;
        return base[static_cast<int64_t>(Y) * pitch + static_cast<int64_t>(column) * 2];
    }
};

struct TileReader {
    const uint8_t* base;
    int32_t tilesPerRow;
    uint8_t operator()(int32_t X, int32_t Y) const {
        // The luma of a 16 x 16 tile fills the first 256 bytes of a 512-byte step. With 10 tiles
        // per row, X = 20 and Y = 18 give 4 + 1 * 512 + 2 * 16 + 1 * 10 * 512 = 5668.
        return base[(X & 15) + static_cast<int64_t>(X >> 4) * 512 + (Y & 15) * 16 +
                    static_cast<int64_t>(Y >> 4) * tilesPerRow * 512];
    }
};

// The box stays in picture coordinates, while srcW and srcH run along the axes of the upright
// crop. For orientations 2 and 3 srcW therefore comes from the height of the box.
struct Geometry {
    int32_t left, top, right, bottom;
    int32_t orientation;
    int32_t srcW, srcH;  // crop size before downscaling (source offsets stay below these)
    bool scaled;
    // Source pixels per crop pixel times 1024; 1024 means no scaling.
    int32_t sQ10;
};

// Orientation and Scaled are template arguments, so their tests in the inner loop are constant in
// each instance and only the reader and the clamps cost time per pixel.
template <int Orientation, bool Scaled, class Reader>
void fillOriented(const Reader& read, const Geometry& g, ImageHeader* crop) {
    const int32_t W = crop->width, H = crop->height;
    for (int32_t j = 0; j < H; ++j) {
        // Nearest source row in Q10, rounded by the 512: at sQ10 = 1536 crop row 3 takes source
        // row (4608 + 512) >> 10 = 5.
        int32_t oj = Scaled ? (j * g.sQ10 + 512) >> 10 : j;
        if (oj > g.srcH - 1) oj = g.srcH - 1;
        uint8_t* row = crop->data + static_cast<int64_t>(j) * crop->pitch;
        for (int32_t i = 0; i < W; ++i) {
            int32_t oi = Scaled ? (i * g.sQ10 + 512) >> 10 : i;
            if (Scaled && oi > g.srcW - 1) oi = g.srcW - 1;
            int32_t X, Y;
            // The crop's first pixel lies at the forehead end of the box: left-bottom for 2,
            // right-top for 3, right-bottom for 4 and left-top otherwise. Rows then step toward
            // the chin and columns across the face, so the edge opposite the start column is not
            // read.
            if (Orientation == 2) {
                X = g.left + oj;
                Y = g.bottom - oi;
            } else if (Orientation == 3) {
                X = g.right - oj;
                Y = g.top + oi;
            } else if (Orientation == 4) {
                X = g.right - oi;
                Y = g.bottom - oj;
            } else {
                X = g.left + oi;
                Y = g.top + oj;
            }
            row[i] = read(X, Y);
        }
    }
}

template <class Reader>
void fill(const Reader& read, const Geometry& g, ImageHeader* crop) {
    // The run-time choice is made once here, per crop rather than per pixel.
    const bool s = g.scaled;
    switch (g.orientation) {
        case 2: s ? fillOriented<2, true>(read, g, crop) : fillOriented<2, false>(read, g, crop); break;
        case 3: s ? fillOriented<3, true>(read, g, crop) : fillOriented<3, false>(read, g, crop); break;
        case 4: s ? fillOriented<4, true>(read, g, crop) : fillOriented<4, false>(read, g, crop); break;
        default: s ? fillOriented<1, true>(read, g, crop) : fillOriented<1, false>(read, g, crop); break;
    }
}

// Upright and unscaled: 8-bit rows are copied whole, packed rows stride over their luma.
bool fillUprightRows(const uint8_t* base, int32_t pitch, int32_t stride, int32_t offset, const Geometry& g,
                     ImageHeader* crop) {
    // False means nothing was written, and the caller then goes through fill() with a matching
    // reader.
    if (g.orientation != 1 || g.scaled) return false;
    for (int32_t j = 0; j < crop->height; ++j) {
        const uint8_t* src = base + static_cast<int64_t>(g.top + j) * pitch + static_cast<int64_t>(g.left) * stride + offset;
        uint8_t* dst = crop->data + static_cast<int64_t>(j) * crop->pitch;
        if (stride == 1) {
            MemCpy(dst, src, static_cast<uint32_t>(crop->width));
        } else {
            // The step here is fixed at 2, so stride must be 1 or 2, as in the calls below.
            for (int32_t i = 0; i < crop->width; ++i) dst[i] = src[2 * i];
        }
    }
    return true;
}

}  // namespace

// On success the caller owns the returned heap image. A null return means a null argument, an
// empty box or a failed allocation, and then neither output is written. The box must already lie
// inside the picture, since only its chin side is limited here.
extern "C" ImageHeader* LOC_CropFaceToGray(MemHandle mem, const ImageHeader* image, const FaceRect* face,
                                           int32_t orientation, uint32_t format, int32_t* heightMinusWidth,
                                           float* scaleOut) {
    if (image == nullptr || face == nullptr) return nullptr;
    Geometry g{face->left, face->top, face->right, face->bottom, orientation, 0, 0, false, 1024};
    if (orientation < 2 || orientation > 4) g.orientation = 1;
    int32_t W, H;
    switch (g.orientation) {
        case 2:
            W = g.bottom - g.top;
            // Integer arithmetic: a length of 100 becomes 120, the extra 20 going toward larger X,
            // where the chin is in this orientation.
            H = (g.right - g.left) * 12 / 10;
            // Keeps the last column inside the picture: with width 640, left 560 and H 120 the end
            // would be 680, so H becomes 79 and the last column read is 638.
            if (g.left + H > image->width) H = image->width - 1 - g.left;
            break;
        case 3:
            W = g.bottom - g.top;
            H = (g.right - g.left) * 12 / 10;
            // Here the chin points to smaller X. With right = 100 and H = 120, H is cut to 100 and
            // the last column read is 1.
            if (g.right - H < 0) H = g.right;
            break;
        case 4:
            W = g.right - g.left;
            H = (g.bottom - g.top) * 12 / 10;
            if (g.bottom - H < 0) H = g.bottom;
            break;
        default:
            W = g.right - g.left;
            H = (g.bottom - g.top) * 12 / 10;
            if (g.top + H > image->height) H = image->height - 1 - g.top;
            break;
    }
    // Also stops boxes whose edges are reversed, before the sizes reach the allocation.
    if (W < 1 || H < 1) return nullptr;
    g.srcW = W;
    g.srcH = H;
    float scale = 1.0f;
    // The area decides whether to shrink and the longer side by how much: 300 x 500 stays as it
    // is, while 600 x 800 gets scale 2, sQ10 2048 and a 300 x 400 crop. An area of 160000 implies
    // a longer side of at least 400, so the scale is never below 1.
    if (static_cast<float>(W) * static_cast<float>(H) >= 160000.0f) {
        scale = static_cast<float>(W > H ? W : H) / 400.0f;
        g.sQ10 = static_cast<int32_t>(scale * 1024.0f);
        g.scaled = true;
        W = static_cast<int32_t>(static_cast<float>(W) / scale);
        H = static_cast<int32_t>(static_cast<float>(H) / scale);
    }
    ScratchArena heap = VIS_HeapArena(mem);
    ImageHeader* crop = VIS_CreateImageZeroed(VIS_SetPair(W, H), VIS_DEPTH_8U, 1, &heap);
    if (crop == nullptr) return nullptr;
    // Taken after downscaling, so it is in crop pixels; it is negative when the crop is wider than
    // high.
    if (heightMinusWidth != nullptr) *heightMinusWidth = H - W;

    const uint8_t* base = image->data;
    const int32_t pitch = image->pitch;
    switch (format) {
        case 0x101: fill(Rgb565Reader{base, pitch, 74, 218}, g, crop); break;
        case 0x105: fill(Rgb565Reader{base, pitch, 218, 74}, g, crop); break;
        case 0x201: fill(Rgb24Reader{base, pitch, 74, 218}, g, crop); break;
        case 0x204: fill(Rgb24Reader{base, pitch, 218, 74}, g, crop); break;
        case 0x401:
        case 0x501:
        case 0x502:
            if (!fillUprightRows(base, pitch, 2, 0, g, crop)) fill(ByteReader{base, pitch, 2, 0}, g, crop);
            break;
        case 0x402: fill(SwappedPairReader{base, pitch, image->width}, g, crop); break;
        case 0x503:
        case 0x504:
            if (!fillUprightRows(base, pitch, 2, 1, g, crop)) fill(ByteReader{base, pitch, 2, 1}, g, crop);
            break;
        // The tile row length comes from the width; pitch plays no part in this layout.
        case 0xC01: fill(TileReader{base, image->width >> 4}, g, crop); break;
        // Any other format code is read as a plane with one gray byte per pixel.
        default:
            if (!fillUprightRows(base, pitch, 1, 0, g, crop)) fill(ByteReader{base, pitch, 1, 0}, g, crop);
            break;
    }
    // Factor from crop pixels back to source pixels, 1 for an unscaled crop.
    if (scaleOut != nullptr) *scaleOut = scale;
    return crop;
}
