#include "soften/soften_layout.h"

#include "platform/picture_layout.h"
#include "platform/platform.h"

namespace vgm {

namespace {

// The picture format behind each soften format code.
struct FormatCode {
    int32_t code;
    uint32_t format;
};
constexpr FormatCode kFormats[] = {
    {VGM_FORMAT_YUYV_506, VPL_PIX_Y1UY0V}, {VGM_FORMAT_YUYV, VPL_PIX_YUYV}, {VGM_FORMAT_UYVY, VPL_PIX_UYVY},
    {VGM_FORMAT_NV12, VPL_PIX_NV12},       {VGM_FORMAT_NV21, VPL_PIX_NV21}, {VGM_FORMAT_NV16, VPL_PIX_NV16},
    {VGM_FORMAT_I420, VPL_PIX_I420},       {VGM_FORMAT_I422, VPL_PIX_I422},
};

// Largest width or height accepted: keeps every row, face area and offset product inside
// 32 bits, also on the 32-bit target.
constexpr int32_t kMaxSide = 1 << 15;

}  // namespace

int32_t describePicture(const SoftenImage* picture, Layout* layout) {
    if (picture == nullptr || layout == nullptr) return VGM_ERR_INVALID_ARG;
    const vpl::PixelLayout* table = nullptr;
    for (const FormatCode& f : kFormats) {
        if (f.code == picture->format) table = vpl::acceptedLayout(f.format, vpl::kSoften);
    }
    if (table == nullptr) return VGM_ERR_FORMAT;
    const int32_t w = picture->width;
    const int32_t h = picture->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return VGM_ERR_INVALID_ARG;

    // The record seen as a picture of the shared layer, whose table gives every plane's
    // rows and row bytes (subsampled rows and columns rounded down) and the sample sites.
    ImageBuffer image{};
    image.format = table->format;
    image.width = w;
    image.height = h;
    if (table->planes == 1) {
        image.plane[0] = picture->u.packed.pixels;
        image.pitch[0] = picture->u.packed.pitch;
    } else {
        for (int32_t i = 0; i < table->planes; ++i) {
            image.plane[i] = picture->u.planar.plane[i];
            image.pitch[i] = picture->u.planar.pitch[i];
        }
    }
    if (!vpl::pictureHoldsLayout(image, *table)) return VGM_ERR_INVALID_ARG;

    Layout l;
    const bool packed = table->family == vpl::FormatFamily::Packed422;
    // A packed picture of odd width ends in half a pixel pair without its second chroma
    // sample (and, in the 0x506 order, without the lone pixel's luma): softening works on
    // whole pairs and leaves that last column as it is.
    l.width = packed ? (w & ~1) : w;
    l.height = h;
    l.format = picture->format;
    l.planeCount = table->planes;
    for (int32_t i = 0; i < table->planes; ++i) {
        const vpl::PlaneExtent extent = vpl::planeExtent(*table, i, w, h);
        l.plane[i] = image.plane[i];
        l.pitch[i] = image.pitch[i];
        l.rowBytes[i] = static_cast<int32_t>(extent.rowBytes);
        l.rows[i] = static_cast<int32_t>(extent.rows);
    }
    l.luma = image.plane[0];
    l.lumaPitch = image.pitch[0];
    if (packed) {
        l.lumaStep = 2;
        l.lumaOffset = table->lumaOffset[0];
        // Pixel x of a pair starts at 2x (even x) or 2x - 2 (odd x).
        l.lumaOddDelta = table->lumaOffset[1] - table->lumaOffset[0] - 2;
    }
    const vpl::SampleSite& u = table->u;
    const vpl::SampleSite& v = table->v;
    l.u = image.plane[u.plane] + u.offset;
    l.v = image.plane[v.plane] + v.offset;
    l.uPitch = image.pitch[u.plane];
    l.vPitch = image.pitch[v.plane];
    l.chromaStep = u.step;
    l.chromaShiftY = table->plane[u.plane].shiftY;
    l.chromaCols = w >> 1;
    l.chromaRows = h >> l.chromaShiftY;
    *layout = l;
    return VGM_OK;
}

bool samePlanes(const Layout& a, const Layout& b) {
    if (a.planeCount != b.planeCount) return false;
    for (int32_t i = 0; i < a.planeCount; ++i) {
        if (a.plane[i] != b.plane[i] || a.pitch[i] != b.pitch[i]) return false;
    }
    return true;
}

bool planesCollide(const Layout& a, const Layout& b) {
    for (int32_t i = 0; i < a.planeCount; ++i) {
        if (a.rows[i] <= 0 || a.rowBytes[i] <= 0) continue;
        const uintptr_t aStart = reinterpret_cast<uintptr_t>(a.plane[i]);
        const uintptr_t aEnd = aStart + static_cast<uintptr_t>(a.pitch[i]) * (a.rows[i] - 1) + a.rowBytes[i];
        for (int32_t j = 0; j < b.planeCount; ++j) {
            if (b.rows[j] <= 0 || b.rowBytes[j] <= 0) continue;
            if (i == j && a.plane[i] == b.plane[j] && a.pitch[i] == b.pitch[j]) continue;
            const uintptr_t bStart = reinterpret_cast<uintptr_t>(b.plane[j]);
            const uintptr_t bEnd = bStart + static_cast<uintptr_t>(b.pitch[j]) * (b.rows[j] - 1) + b.rowBytes[j];
            if (aStart < bEnd && bStart < aEnd) return true;
        }
    }
    return false;
}

void copyPicture(const Layout& source, const Layout& destination) {
    for (int32_t i = 0; i < source.planeCount; ++i) {
        if (source.plane[i] == destination.plane[i] && source.pitch[i] == destination.pitch[i]) continue;
        for (int32_t y = 0; y < source.rows[i]; ++y) {
            MemCpy(destination.plane[i] + y * destination.pitch[i], source.plane[i] + y * source.pitch[i],
                   static_cast<uint32_t>(source.rowBytes[i]));
        }
    }
}

void readLumaClamped(const Layout& layout, int32_t y, int32_t x, int32_t count, uint8_t* out) {
    if (y < 0) y = 0;
    if (y >= layout.height) y = layout.height - 1;
    const uint8_t* row = layout.lumaRow(y);
    int32_t k = 0;
    // Columns left of the picture repeat column 0.
    const uint8_t first = row[layout.lumaIndex(0)];
    for (; k < count && x + k < 0; ++k) out[k] = first;
    int32_t inside = layout.width - (x + k);
    if (inside > count - k) inside = count - k;
    if (inside > 0) {
        const int32_t start = x + k;
        if (layout.lumaStep == 1) {
            MemCpy(out + k, row + start, static_cast<uint32_t>(inside));
        } else {
            for (int32_t i = 0; i < inside; ++i) out[k + i] = row[layout.lumaIndex(start + i)];
        }
        k += inside;
    }
    const uint8_t last = row[layout.lumaIndex(layout.width - 1)];
    for (; k < count; ++k) out[k] = last;
}

void writeLuma(const Layout& layout, int32_t y, int32_t x, int32_t count, const uint8_t* in) {
    uint8_t* row = layout.lumaRow(y);
    if (layout.lumaStep == 1) {
        MemCpy(row + x, in, static_cast<uint32_t>(count));
        return;
    }
    for (int32_t i = 0; i < count; ++i) row[layout.lumaIndex(x + i)] = in[i];
}

}  // namespace vgm
