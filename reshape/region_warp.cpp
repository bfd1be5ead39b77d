// Region warps: the two phases of one face (eyes, then slimming), the warp dispatch by
// pixel format and phase, the eye-magnifying kernels and the edge-gated luma sharpen that
// writes each enlarged eye back into the picture.
#include "platform/picture_layout.h"
#include "reshape/slim_kernel.h"

namespace vpl_reshape {
namespace {

// FRS_ReshapeRegion passes this to every sharpen call. It sets the gain for the full Laplacian
// weight of 14, so 0.5 adds about half of a pixel's difference from its weighted surroundings.
constexpr float kSharpenStrength = 0.5f;
constexpr int32_t kMinEyeSide = 8;  // eyes of this size or less are not enlarged

// Eye kernels read the picture's eye area (Src) and write the temporary copy (Dst); the
// copy keeps the picture's pixels wherever the kernel does not write.
template <int Variant>
struct PackedEyeLayout {
    // Both pointers address the top left of the eye area, not of the picture, so rows and columns
    // here count from the area's corner.
    const uint8_t* src;
    int32_t srcPitch;
    uint8_t* dst;
    int32_t dstPitch;

    // Byte offset of the luma of column c within a row. Columns 0, 1, 2, 3 map to 0, 2, 4, 6 for
    // kVariant501 and to 1, 3, 5, 7 for kVariant503. In the last variant the two lumas of a pair
    // are swapped, giving 2, 0, 6, 4.
    static int32_t luma(int32_t c) {
        if (Variant == kVariant501) return 2 * c;
        if (Variant == kVariant503) return 2 * c + 1;
        return (c & 1) != 0 ? 2 * c - 2 : 2 * c + 2;
    }
    // Offset of the first chroma byte of a column pair; the second lies two bytes further, with a
    // luma byte between. Pair 3 has its chroma at bytes 12 and 14 for kVariant503 and at 13 and 15
    // for the other variants.
    static int32_t chroma(int32_t pair) { return Variant == kVariant503 ? 4 * pair : 4 * pair + 1; }

    // Blends luma from two rows and two columns, with f as the horizontal and fv as the vertical
    // Q15 fraction. The caller must clamp row2 and col2 to the area, since nothing is checked
    // here.
    int32_t sample(int32_t row, int32_t row2, int32_t col, int32_t col2, int32_t f, int32_t fv) const {
        const uint8_t* a = src + static_cast<ptrdiff_t>(row) * srcPitch;
        const uint8_t* c = src + static_cast<ptrdiff_t>(row2) * srcPitch;
        return bilinearQ15(a[luma(col)], a[luma(col2)], c[luma(col)], c[luma(col2)], f, fv);
    }
    void store(int32_t row, int32_t col, int32_t value) const {
        dst[static_cast<ptrdiff_t>(row) * dstPitch + luma(col)] = static_cast<uint8_t>(value);
    }
    // The pair of an odd destination column takes the chroma of the source pair that holds
    // the base column, in the base row.
    void chroma(int32_t row, int32_t col, int32_t baseRow, int32_t baseCol) const {
        // Two columns share one chroma pair, so the even one has nothing to write. enlargeEye
        // stores at j and w - j, which have the same parity when w is even, so the mirrored half
        // also writes its pairs from odd columns.
        if ((col & 1) == 0) return;
        const uint8_t* from = src + static_cast<ptrdiff_t>(baseRow) * srcPitch + chroma(baseCol >> 1);
        uint8_t* to = dst + static_cast<ptrdiff_t>(row) * dstPitch + chroma(col >> 1);
        to[0] = from[0];
        // Byte 1 between the two chroma bytes is luma, which store() writes separately, so it must
        // not be copied here.
        to[2] = from[2];
    }
};

// These select the chroma geometry at compile time: halved rows in two planes, full rows in two
// planes, or halved rows with both chroma bytes interleaved in plane 1.
enum { kEyeI420 = 0, kEyeI422 = 1, kEyeSemiPlanar = 2 };

template <int Kind>
struct PlanarEyeLayout {
    const ImageBuffer* src;
    const ImageBuffer* dst;

    // Address of a byte in plane p. The offset counts bytes, so callers halve or align the column
    // themselves to suit the plane's layout.
    static const uint8_t* at(const ImageBuffer* v, int p, int32_t row, int32_t offset) {
        return v->plane[p] + static_cast<ptrdiff_t>(row) * v->pitch[p] + offset;
    }
    static uint8_t* out(const ImageBuffer* v, int p, int32_t row, int32_t offset) {
        return v->plane[p] + static_cast<ptrdiff_t>(row) * v->pitch[p] + offset;
    }
    int32_t sample(int32_t row, int32_t row2, int32_t col, int32_t col2, int32_t f, int32_t fv) const {
        const uint8_t* a = at(src, 0, row, 0);
        const uint8_t* c = at(src, 0, row2, 0);
        return bilinearQ15(a[col], a[col2], c[col], c[col2], f, fv);
    }
    void store(int32_t row, int32_t col, int32_t value) const {
        *out(dst, 0, row, col) = static_cast<uint8_t>(value);
    }
    // Chroma follows on odd destination rows, from the chroma under the base pixel.
    void chroma(int32_t row, int32_t col, int32_t baseRow, int32_t baseCol) const {
        // One chroma row serves two luma rows in the halved layouts, so it is written once per row
        // pair: luma row 5 writes chroma row 2 and row 4 writes nothing.
        if ((row & 1) == 0) return;
        if (Kind == kEyeSemiPlanar) {
            // Clearing the low bit keeps the read at the start of an interleaved pair. A base
            // column of 7 reads bytes 6 and 7; starting at 7 would swap the two chroma components.
            const uint8_t* from = at(src, 1, baseRow >> 1, baseCol & ~1);
            uint8_t* to = out(dst, 1, row >> 1, col & ~1);
            to[0] = from[0];
            to[1] = from[1];
            return;
        }
        // I422 has a chroma row for each luma row, so its rows are not halved; its columns are
        // halved as in I420.
        const int32_t fromRow = Kind == kEyeI422 ? baseRow : baseRow >> 1;
        const int32_t toRow = Kind == kEyeI422 ? row : row >> 1;
        for (int p = 1; p <= 2; ++p) {
            const uint8_t value = *at(src, p, fromRow, baseCol >> 1);
            *out(dst, p, toRow, col >> 1) = value;
            // Even rows returned early above, so the odd row also fills the chroma row before it:
            // row 5 writes chroma rows 5 and 4. As row is odd, toRow - 1 cannot go below 0.
            if (Kind == kEyeI422) *out(dst, p, toRow - 1, col >> 1) = value;
        }
    }
};

// Magnifies the inside of the ellipse inscribed in the w x h area: the right half of each
// row is computed outward from the middle and mirrored into the left half.
template <class Layout>
void enlargeEye(const WarpContext* ctx, const Layout& lay, int32_t w, int32_t h) {
    // The kernel maps backwards: for each destination pixel it works out the source position to
    // read. The area spans -1 to 1 in Q15 on both axes, so ctx must hold steps and reciprocals for
    // exactly this w and h; FRS_WarpRegion sets them just before the call.
    const int32_t s = ctx->xStrength;
    const int32_t cs = ctx->colStep;
    // Half a column step, since the right half is measured from half a column off the centre line.
    // The same amount is subtracted before converting back to columns.
    const int32_t x0 = cs >> 1;
    const int32_t mid = w >> 1;
    for (int32_t i = 0; i < h; ++i) {
        // Row 0 lies at -1, whose square already exceeds the limit below, so the first row keeps
        // the copied pixels.
        const int32_t y = -kOne + i * ctx->rowStep;
        const int32_t yy = q15(y, y);
        // With w = 16, j covers at most 8 to 14 and w - j covers 8 down to 2, so columns 0, 1 and
        // 15 keep the copied pixels.
        for (int32_t j = mid; j < w - 1; ++j) {
            const int32_t x = x0 + (j - mid) * cs;
            const int32_t r2 = yy + q15(x, x);
            // x only grows along the row, so once a pixel is outside the ellipse the rest of the
            // row is too, and so are their mirrors.
            if (r2 > kQ15Max) break;
            // The scale rises from 1 - s at the centre to 1 on the ellipse. Sampling nearer the
            // centre is what magnifies, and reaching 1 at the rim joins the warped inside to the
            // untouched outside without a jump. With s at a quarter and r2 at a half, k is 0.875.
            const int32_t k = q15(s, r2) + kOne - s;
            // Turns the scaled position back into columns from the middle, in Q15; with k = 1 this
            // gives about j - mid. At j = mid and k below 1 the value is negative, so the shift
            // yields the column to the left and the mask still yields a positive fraction.
            const int32_t px = q15(q15(k, x) - x0, ctx->halfWidth);
            const int32_t sx = mid + (px >> 15);
            const int32_t fx = px & kQ15Max;
            // y is measured from the centre, so adding one moves the origin to the area's top
            // before dividing by the row step. k is at most about 1 inside the ellipse, so the row
            // does not go above 0.
            const int32_t py = q15(q15(k, y) + kOne, ctx->halfHeight);
            const int32_t sy = py >> 15;
            const int32_t fy = py & kQ15Max;
            // In the last rows the second sample row can fall one row past the area, and
            // the picture may end there: the area's last row stands in for it (its weight
            // is a small fraction there).
            const int32_t sy2 = sy + 1 < h ? sy + 1 : h - 1;
            const int32_t sx2 = sx + 1 < w ? sx + 1 : w - 1;
            // A source position p on the right mirrors to w - p. With w = 16 and p = 10.25 (sx 10,
            // fraction a quarter) the mirror is 5.75: column 5 with fraction three quarters, hence
            // kOne - fx in the mirrored sample.
            const int32_t mx = w - 1 - sx;
            const int32_t mx2 = w - sx < w ? w - sx : w - 1;
            lay.store(i, j, lay.sample(sy, sy2, sx, sx2, fx, fy));
            // Chroma is not interpolated: it comes from the base sample at sy, sx, and the layout
            // decides whether this pixel is the one that writes it.
            lay.chroma(i, j, sy, sx);
            lay.store(i, w - j, lay.sample(sy, sy2, mx, mx2, kOne - fx, fy));
            lay.chroma(i, w - j, sy, w - 1 - sx);
        }
    }
}

// Luma positions of a row layout, for the sharpen.
struct PlaneLuma {
    static int32_t at(int32_t c) { return c; }
};
// Takes its offsets from the eye layout, so the sharpen and the eye kernel cannot disagree on
// where luma sits in a row.
template <int Variant>
struct PackedLuma {
    static int32_t at(int32_t c) { return PackedEyeLayout<Variant>::luma(c); }
};

// Edge-gated sharpen from the warped copy into the picture: the border of 4 pixels and
// pixels whose neighbours differ little are copied; the others get a wide Laplacian boost.
template <class Luma>
void sharpen(const uint8_t* source, int32_t width, int32_t height, int32_t sourcePitch,
             uint8_t* destination, int32_t destinationPitch, float strength, int32_t rowBytes) {
    // Dividing by 14 makes the weights of the Laplacian below, which sum to 14, act as one.
    // Strength 0.5 gives 2048 / 14 + 0.5, truncated to 146.
    const int32_t k = static_cast<int32_t>(strength * 4096.0f / 14.0f + 0.5f);  // Q12
    for (int32_t y = 0; y < height; ++y) {
        // Whole rows go over first, so pixels skipped below already hold their final value, and
        // packed rows bring their chroma along. The source stays unmodified while sharpening, so
        // no result feeds into its neighbours; the two buffers must not overlap.
        MemCpy(destination + static_cast<ptrdiff_t>(y) * destinationPitch,
               source + static_cast<ptrdiff_t>(y) * sourcePitch, static_cast<uint32_t>(rowBytes));
    }
    auto Y = [&](int32_t x, int32_t y) {
        return static_cast<int32_t>(source[static_cast<ptrdiff_t>(y) * sourcePitch + Luma::at(x)]);
    };
    // The widest tap reaches three columns, so starting at 4 keeps every read inside the area. An
    // area with a side of 8 or less is just copied.
    for (int32_t y = 4; y < height - 4; ++y) {
        uint8_t* row = destination + static_cast<ptrdiff_t>(y) * destinationPitch;
        for (int32_t x = 4; x < width - 4; ++x) {
            const int32_t c = Y(x, y);
            int32_t dv = Y(x, y - 1) - Y(x, y + 1);
            int32_t dh = Y(x - 1, y) - Y(x + 1, y);
            dv = dv < 0 ? -dv : dv;
            dh = dh < 0 ? -dh : dh;
            // The OR is at least as large as either difference, so one difference of 6 is enough
            // to sharpen. Two small ones can also pass: 4 | 3 is 7, while 4 | 1 is 5 and is
            // skipped.
            if ((dv | dh) <= 5) continue;
            const int32_t near = Y(x - 1, y) + Y(x + 1, y) + Y(x, y - 1) + Y(x, y + 1);
            const int32_t far = Y(x - 2, y) + Y(x + 2, y) + Y(x, y - 2) + Y(x, y + 2);
            const int32_t wide = Y(x - 3, y) + Y(x + 3, y);
            // The weights cancel on a flat area: 14 - 2 * 4 - 4 - 2 = 0. For c = 120 with all taps
            // averaging 100 the sum is 1680 - 800 - 400 - 200 = 280, and (146 * 280) >> 12 adds 9,
            // giving 129. Overshoot on strong edges makes the clamp necessary.
            int32_t v = c + ((k * (14 * c - 2 * near - far - wide)) >> 12);
            if (v < 0) v = 0;
            if (v > 255) v = 255;
            row[Luma::at(x)] = static_cast<uint8_t>(v);
        }
    }
}

// Semi-planar formats count as planar here, because their luma also has a plane of its own.
bool planarFormat(uint32_t format) {
    return format == VPL_PIX_I420 || format == VPL_PIX_I422 || format == VPL_PIX_NV12 ||
           format == VPL_PIX_NV21;
}

PlanarView planarView(const ImageBuffer* image) {
    PlanarView v;
    for (int p = 0; p < 3; ++p) {
        v.plane[p] = image->plane[p];
        v.pitch[p] = image->pitch[p];
    }
    // Semi-planar pictures have two planes, so whatever the third slot holds is cleared and not
    // handed on to the slimming code.
    if (image->format == VPL_PIX_NV12 || image->format == VPL_PIX_NV21) {
        v.plane[2] = nullptr;
        v.pitch[2] = 0;
    }
    return v;
}

// Bytes of the temporary copy of an eye area and its planes.
struct EyeCopy {
    uint32_t bytes;
    int32_t rowWidth;  // g
};

// Sizes the block that eyeCopyView divides up; the two must change together. Planar formats get
// two bytes per pixel, which I422 fills completely. For a 40 x 24 area that is 1920 bytes, of
// which I420 uses 960 + 240 + 240 = 1440.
EyeCopy eyeCopySize(uint32_t format, int32_t ew, int32_t eh) {
    if (planarFormat(format)) {
        const int32_t g = (ew + 3) & ~3;
        return {static_cast<uint32_t>(eh) * static_cast<uint32_t>(g) * 2u, g};
    }
    const int32_t g = (2 * ew + 3) & ~3;
    return {static_cast<uint32_t>(eh) * static_cast<uint32_t>(g), g};
}

// Lays the planes one after another over a block owned by the caller, and allocates nothing.
// Formats outside the planar ones get plane 0 alone, with the other pointers left null.
ImageBuffer eyeCopyView(uint8_t* block, uint32_t format, int32_t ew, int32_t eh, int32_t g) {
    ImageBuffer t{};
    t.format = format;
    t.width = ew;
    t.height = eh;
    t.plane[0] = block;
    t.pitch[0] = g;
    const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(eh) * g;
    if (format == VPL_PIX_I420 || format == VPL_PIX_I422) {
        const int32_t c = format == VPL_PIX_I422 ? eh : eh / 2;
        t.plane[1] = block + lumaBytes;
        t.plane[2] = t.plane[1] + static_cast<ptrdiff_t>(c) * (g >> 1);
        t.pitch[1] = g >> 1;
        t.pitch[2] = g >> 1;
    } else if (format == VPL_PIX_NV12 || format == VPL_PIX_NV21) {
        t.plane[1] = block + lumaBytes;
        t.pitch[1] = g;
    }
    return t;
}

// A nonzero answer from the callback means cancel. Without a callback the work cannot be cancelled
// here.
int32_t report(ProgressCallback progress, int32_t percent, int32_t user) {
    if (progress != nullptr && progress(percent, 0, user) != 0) return FRS_ERR_CANCELLED;
    return FRS_OK;
}

}  // namespace

// The kernel writes inside the ellipse only, so the destination must already hold a copy of the
// source area. The three packed entry points share one signature, which lets FRS_WarpRegion pick
// between them by function pointer.
int32_t FRS_EnlargeEyePacked(const WarpContext* ctx, const uint8_t* source, int32_t width,
                             int32_t height, int32_t sourcePitch, uint8_t* destination,
                             int32_t destinationPitch) {
    enlargeEye(ctx, PackedEyeLayout<kVariant501>{source, sourcePitch, destination, destinationPitch},
               width, height);
    return 0;
}

int32_t FRS_EnlargeEyePacked503(const WarpContext* ctx, const uint8_t* source, int32_t width,
                                int32_t height, int32_t sourcePitch, uint8_t* destination,
                                int32_t destinationPitch) {
    enlargeEye(ctx, PackedEyeLayout<kVariant503>{source, sourcePitch, destination, destinationPitch},
               width, height);
    return 0;
}

int32_t FRS_EnlargeEyePacked506(const WarpContext* ctx, const uint8_t* source, int32_t width,
                                int32_t height, int32_t sourcePitch, uint8_t* destination,
                                int32_t destinationPitch) {
    enlargeEye(ctx, PackedEyeLayout<kVariant506>{source, sourcePitch, destination, destinationPitch},
               width, height);
    return 0;
}

int32_t FRS_EnlargeEyePlanar(const WarpContext* ctx, const ImageBuffer* source,
                             const ImageBuffer* destination, int32_t width, int32_t height,
                             uint32_t format) {
    switch (format) {
    case VPL_PIX_I420:
        enlargeEye(ctx, PlanarEyeLayout<kEyeI420>{source, destination}, width, height);
        break;
    case VPL_PIX_I422:
        enlargeEye(ctx, PlanarEyeLayout<kEyeI422>{source, destination}, width, height);
        break;
    default:
        // Both interleaved formats can share this kernel: the chroma pair is moved as a unit, so
        // the order of its two bytes does not matter.
        enlargeEye(ctx, PlanarEyeLayout<kEyeSemiPlanar>{source, destination}, width, height);
        break;
    }
    return 0;
}

namespace {

// Luma plane with a full-size interleaved chroma plane: one chroma byte per pixel, the
// pair of an odd column taken from the pair under the base pixel.
struct FullChromaEyeLayout {
    const uint8_t* srcLuma;
    int32_t srcLumaPitch;
    const uint8_t* srcChroma;
    int32_t srcChromaPitch;
    uint8_t* dstLuma;
    int32_t dstLumaPitch;
    uint8_t* dstChroma;
    int32_t dstChromaPitch;

    int32_t sample(int32_t row, int32_t row2, int32_t col, int32_t col2, int32_t f, int32_t fv) const {
        const uint8_t* a = srcLuma + static_cast<ptrdiff_t>(row) * srcLumaPitch;
        const uint8_t* c = srcLuma + static_cast<ptrdiff_t>(row2) * srcLumaPitch;
        return bilinearQ15(a[col], a[col2], c[col], c[col2], f, fv);
    }
    void store(int32_t row, int32_t col, int32_t value) const {
        dstLuma[static_cast<ptrdiff_t>(row) * dstLumaPitch + col] = static_cast<uint8_t>(value);
    }
    void chroma(int32_t row, int32_t col, int32_t baseRow, int32_t baseCol) const {
        if ((col & 1) == 0) return;
        // The chroma plane has as many rows as the luma plane, so baseRow is not halved; only the
        // column is aligned to its pair.
        const uint8_t* from = srcChroma + static_cast<ptrdiff_t>(baseRow) * srcChromaPitch + (baseCol & ~1);
        uint8_t* to = dstChroma + static_cast<ptrdiff_t>(row) * dstChromaPitch + (col & ~1);
        to[0] = from[0];
        to[1] = from[1];
    }
};

}  // namespace

int32_t FRS_EnlargeEyeFullChroma(const WarpContext* ctx, const uint8_t* sourceLuma, int32_t width,
                                 int32_t height, int32_t sourceLumaPitch,
                                 const uint8_t* sourceChroma, int32_t sourceChromaPitch,
                                 uint8_t* destinationLuma, int32_t destinationLumaPitch,
                                 uint8_t* destinationChroma, int32_t destinationChromaPitch) {
    enlargeEye(ctx,
               FullChromaEyeLayout{sourceLuma, sourceLumaPitch, sourceChroma, sourceChromaPitch,
                                   destinationLuma, destinationLumaPitch, destinationChroma,
                                   destinationChromaPitch},
               width, height);
    return 0;
}

// The row length of 2 * width covers luma and chroma, so the unsharpened chroma of the warped copy
// reaches the destination too.
void FRS_SharpenLumaPacked(const uint8_t* source, int32_t width, int32_t height,
                           int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                           float strength) {
    sharpen<PackedLuma<kVariant501>>(source, width, height, sourcePitch, destination,
                                     destinationPitch, strength, 2 * width);
}

void FRS_SharpenLumaPacked503(const uint8_t* source, int32_t width, int32_t height,
                              int32_t sourcePitch, uint8_t* destination,
                              int32_t destinationPitch, float strength) {
    sharpen<PackedLuma<kVariant503>>(source, width, height, sourcePitch, destination,
                                     destinationPitch, strength, 2 * width);
}

void FRS_SharpenLumaPacked506(const uint8_t* source, int32_t width, int32_t height,
                              int32_t sourcePitch, uint8_t* destination,
                              int32_t destinationPitch, float strength) {
    sharpen<PackedLuma<kVariant506>>(source, width, height, sourcePitch, destination,
                                     destinationPitch, strength, 2 * width);
}

// Here a row is width bytes, so this call touches the luma plane alone.
void FRS_SharpenLumaPlane(const uint8_t* source, int32_t width, int32_t height,
                          int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                          float strength) {
    sharpen<PlaneLuma>(source, width, height, sourcePitch, destination, destinationPitch,
                       strength, width);
}

int32_t FRS_WarpRegion(MemHandle mem, WarpContext* ctx, const ImageBuffer* source,
                       const ImageBuffer* destination, int32_t phase, uint32_t format,
                       ProgressCallback progress, int32_t user, int32_t faceProgress) {
    const int32_t w = source->width;
    const int32_t h = source->height;
    // An empty area (a region that alignment shrank to nothing) is left as it is.
    if (w <= 0 || h <= 0) return FRS_OK;
    // Width and height map to a span of two in Q15, or 65536; the added 1 rounds the step up. A
    // width of 64 gives 1025. These four fields are rewritten on each call, so one context cannot
    // serve two regions at the same time.
    ctx->colStep = 65536 / w + 1;
    ctx->rowStep = 65536 / h + 1;
    ctx->halfWidth = FRS_Reciprocal(ctx->colStep);
    ctx->halfHeight = FRS_Reciprocal(ctx->rowStep);
    const bool eyes = phase == kPhaseEyes;
    // A missing destination is legal for slimming, which is then handed a null destination. The
    // eye kernels refuse it, because they need the unwarped source while they write.
    const bool hasDestination = destination != nullptr && destination->plane[0] != nullptr;
    switch (format) {
    case VPL_PIX_I420:
    case VPL_PIX_I422:
    case VPL_PIX_NV12:
    case VPL_PIX_NV21: {
        if (eyes) {
            if (!hasDestination) return FRS_ERR_INVALID_ARG;
            return FRS_EnlargeEyePlanar(ctx, source, destination, w, h, format);
        }
        const PlanarView from = planarView(source);
        PlanarView to{};
        if (hasDestination) to = planarView(destination);
        return FRS_SlimPlanarRegion(mem, ctx, &from, w, h, format, hasDestination ? &to : nullptr,
                                    ctx->orientation);
    }
    case VPL_PIX_YUYV:
    case VPL_PIX_Y1UY0V:
    case VPL_PIX_UYVY: {
        const int32_t variant = format == VPL_PIX_YUYV     ? kVariant501
                                : format == VPL_PIX_Y1UY0V ? kVariant506
                                                           : kVariant503;
        if (eyes) {
            if (!hasDestination) return FRS_ERR_INVALID_ARG;
            auto kernel = variant == kVariant501   ? &FRS_EnlargeEyePacked
                          : variant == kVariant506 ? &FRS_EnlargeEyePacked506
                                                   : &FRS_EnlargeEyePacked503;
            return kernel(ctx, source->plane[0], w, h, source->pitch[0], destination->plane[0],
                          destination->pitch[0]);
        }
        return FRS_SlimPackedRegion(mem, ctx, source->plane[0], w, h, source->pitch[0],
                                    hasDestination ? destination->plane[0] : nullptr,
                                    hasDestination ? destination->pitch[0] : 0, ctx->orientation,
                                    variant, progress, user, faceProgress);
    }
    // The phase is not consulted for the RGB formats: a destination is required either way.
    case VPL_PIX_RGB565:
    case VPL_PIX_BGR565:
        if (!hasDestination) return FRS_ERR_INVALID_ARG;
        FRS_WarpRgb565(ctx, source->plane[0], w, h, source->pitch[0], destination->plane[0],
                       destination->pitch[0]);
        return FRS_OK;
    case VPL_PIX_BGR24:
    case VPL_PIX_RGB24:
        if (!hasDestination) return FRS_ERR_INVALID_ARG;
        FRS_WarpRgb24(ctx, source->plane[0], w, h, source->pitch[0], destination->plane[0],
                      destination->pitch[0]);
        return FRS_OK;
    // An unhandled format is reported as success with nothing done, so FRS_OK alone does not prove
    // that pixels changed.
    default:
        return FRS_OK;
    }
}

// For callers that do not need to know which effects were applied.
int32_t FRS_ReshapeRegion(ReshapeEngine* engine, const ImageBuffer* view, const FaceRect* region,
                          ProgressCallback progress, int32_t user, int32_t faceProgress) {
    int32_t applied = 0;
    return FRS_ReshapeRegion(engine, view, region, progress, user, faceProgress, &applied);
}

int32_t FRS_ReshapeRegion(ReshapeEngine* engine, const ImageBuffer* view, const FaceRect* region,
                          ProgressCallback progress, int32_t user, int32_t faceProgress,
                          int32_t* applied) {
    // applied is not tested and is only ever ORed into, so the caller must pass a valid address
    // holding a value it has already set, normally 0.
    if (engine == nullptr || view == nullptr || region == nullptr) return FRS_ERR_INVALID_ARG;
    const int32_t regionW = region->right - region->left;
    const int32_t regionH = region->bottom - region->top;
    // The view must be exactly the region, because the eye offsets below are taken relative to the
    // region's corner and used as positions in the view.
    if (view->width != regionW || view->height != regionH) return FRS_ERR_INVALID_ARG;
    const uint32_t format = view->format;
    const int32_t step = byteStep(format);
    // faceProgress packs this face's share of the progress bar: start percent in the low half, end
    // percent in the high half. 0x0032000A means from 10 to 50.
    int32_t lo = faceProgress & 0xFFFF;
    const int32_t hi = static_cast<int16_t>(static_cast<uint32_t>(faceProgress) >> 16);
    WarpContext* ctx = engine->warp;
    const int32_t mode = engine->mode;

    if (mode == FRS_MODE_BOTH || mode == FRS_MODE_EYES) {
        FRS_SetEyeStrength(engine->eyeLevel, ctx);
        ctx->map = &FRS_MapEyePixel;
        // Eye areas inside the face region; one copy block serves both eyes, taken before
        // either is changed, so that a refusal leaves the face as it was.
        struct Eye {
            // Offset and size of the eye area, relative to the region.
            int32_t ox, oy, ew, eh;
            bool used;
        } eye[2];
        uint32_t blockBytes = 0;
        for (int e = 0; e < 2; ++e) {
            const FaceRect& r = engine->regions->rects[1 + e];
            Eye& a = eye[e];
            a.ox = r.left - region->left;
            a.oy = r.top - region->top;
            a.ew = r.right - r.left;
            a.eh = r.bottom - r.top;
            // Moving a negative offset to 0 has to shorten the area by the same amount, or its far
            // edge would shift: offset -4 with width 40 becomes offset 0 with width 36.
            if (a.ox < 0) { a.ew += a.ox; a.ox = 0; }
            if (a.oy < 0) { a.eh += a.oy; a.oy = 0; }
            if (a.ox + a.ew > regionW) a.ew = regionW - a.ox;
            if (a.oy + a.eh > regionH) a.eh = regionH - a.oy;
            // Rounding down to a multiple of 4 keeps column and row pairs whole for the chroma and
            // keeps w - j at the parity of j. An 11 pixel side becomes 8 and is then skipped, so
            // 12 is the smallest side enlarged. A side clipped below zero stays negative and fails
            // the test too.
            a.ew &= ~3;
            a.eh &= ~3;
            a.used = a.ew > kMinEyeSide && a.eh > kMinEyeSide;
            if (a.used) {
                const uint32_t bytes = eyeCopySize(format, a.ew, a.eh).bytes;
                if (bytes > blockBytes) blockBytes = bytes;
            }
        }
        uint8_t* block = nullptr;
        if (blockBytes > 0) {
            block = static_cast<uint8_t*>(MemAlloc(engine->mem, blockBytes));
            if (block == nullptr) return FRS_ERR_NO_MEMORY;
        }
        for (int e = 0; e < 2; ++e) {
            const Eye& a = eye[e];
            if (!a.used) continue;
            ImageBuffer area = *view;
            FRS_MakeSubImage(&area, view, a.ox, a.oy, step);
            // The sub-image gets the eye's own size, since the kernel derives its scale from the
            // area's width and height.
            area.width = a.ew;
            area.height = a.eh;
            const EyeCopy size = eyeCopySize(format, a.ew, a.eh);
            ImageBuffer copy = eyeCopyView(block, format, a.ew, a.eh, size.rowWidth);
            // The copy has to come before the warp, so that pixels outside the ellipse hold the
            // picture when the sharpen writes the whole area back.
            FRS_CopyImage(&copy, &area, a.ew, a.eh, step);
            const int32_t status =
                FRS_WarpRegion(engine->mem, ctx, &area, &copy, kPhaseEyes, format, nullptr, 0, 0);
            if (status != FRS_OK) {
                MemFree(engine->mem, block);
                return status;
            }
            // The warp ran from picture to copy; the sharpen now runs from copy to picture, which
            // completes the eye. The block can then be reused for the next one.
            switch (format) {
            case VPL_PIX_YUYV:
                FRS_SharpenLumaPacked(copy.plane[0], a.ew, a.eh, size.rowWidth, area.plane[0],
                                      area.pitch[0], kSharpenStrength);
                break;
            case VPL_PIX_UYVY:
                FRS_SharpenLumaPacked503(copy.plane[0], a.ew, a.eh, size.rowWidth, area.plane[0],
                                         area.pitch[0], kSharpenStrength);
                break;
            case VPL_PIX_Y1UY0V:
                FRS_SharpenLumaPacked506(copy.plane[0], a.ew, a.eh, size.rowWidth, area.plane[0],
                                         area.pitch[0], kSharpenStrength);
                break;
            default:
                FRS_SharpenLumaPlane(copy.plane[0], a.ew, a.eh, size.rowWidth, area.plane[0],
                                     area.pitch[0], kSharpenStrength);
                break;
            }
            *applied |= FRS_EFFECT_EYES;
        }
        MemFree(engine->mem, block);
        if (mode == FRS_MODE_EYES) return report(progress, hi, user);
        // Eyes take a quarter of this face's progress span: from 10 to 50, p is 10 + (80 >> 3) =
        // 20. Slimming then receives 20 to 50, packed again in the same form.
        const int32_t p = lo + ((2 * (hi - lo)) >> 3);
        if (report(progress, p, user) != FRS_OK) return FRS_ERR_CANCELLED;
        lo = p;
        faceProgress = static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint32_t>(lo & 0xFFFF));
    }
    // Slimming reuses the context of the eye phase, so its strength and map must replace the eye
    // values after the eyes are finished and before the warp below.
    FRS_SetSlimStrength(engine->slimLevel, ctx);
    ctx->map = &FRS_MapSlimPixel;
    const int32_t status = FRS_WarpRegion(engine->mem, ctx, view, nullptr, kPhaseSlim, format,
                                          progress, user, faceProgress);
    // Only the reshaper's own formats have a slimming loop; the dispatch passes any other
    // format over without a change.
    if (status == FRS_OK && vpl::acceptedLayout(format, vpl::kReshape) != nullptr) {
        *applied |= FRS_EFFECT_SLIM;
    }
    // Eye bits set earlier stay in *applied when slimming fails, because the enlarged eyes are
    // already in the picture.
    return status;
}

}  // namespace vpl_reshape
