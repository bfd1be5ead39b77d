#include "soften/soften_layout.h"

#include "platform/platform.h"

namespace vgm {

namespace {

enum class Kind { Packed, SemiPlanar, Planar };

struct FormatInfo {
    int32_t code;
    Kind kind;
    int32_t lumaOffset;    // packed: byte of the first pixel's luma in a pair
    int32_t lumaOddDelta;  // packed: extra offset of the second pixel's luma
    int32_t uOffset;       // packed: byte of U in a pair; semi-planar: 0 or 1
    int32_t vOffset;
    int32_t chromaShiftY;  // 1 when chroma rows are halved
};

// Packed pairs: 0x501 Y0 U Y1 V; 0x503 U Y0 V Y1; 0x506 Y1 U Y0 V (the second pixel's
// luma comes first).
constexpr FormatInfo kFormats[] = {
    {VGM_FORMAT_YUYV_506, Kind::Packed, 2, -4, 1, 3, 0},
    {VGM_FORMAT_YUYV, Kind::Packed, 0, 0, 1, 3, 0},
    {VGM_FORMAT_UYVY, Kind::Packed, 1, 0, 0, 2, 0},
    {VGM_FORMAT_NV12, Kind::SemiPlanar, 0, 0, 0, 1, 1},
    {VGM_FORMAT_NV21, Kind::SemiPlanar, 0, 0, 1, 0, 1},
    {VGM_FORMAT_NV16, Kind::SemiPlanar, 0, 0, 0, 1, 0},
    {VGM_FORMAT_I420, Kind::Planar, 0, 0, 0, 0, 1},
    {VGM_FORMAT_I422, Kind::Planar, 0, 0, 0, 0, 0},
};

// Largest width or height accepted: keeps every row and offset product inside 32 bits.
constexpr int32_t kMaxSide = 1 << 15;

}  // namespace

int32_t describePicture(const SoftenImage* picture, Layout* layout) {
    if (picture == nullptr || layout == nullptr) return VGM_ERR_INVALID_ARG;
    const FormatInfo* info = nullptr;
    for (const FormatInfo& f : kFormats) {
        if (f.code == picture->format) info = &f;
    }
    if (info == nullptr) return VGM_ERR_FORMAT;
    const int32_t w = picture->width;
    const int32_t h = picture->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return VGM_ERR_INVALID_ARG;

    Layout l;
    l.width = w;
    l.height = h;
    l.format = info->code;
    l.chromaShiftY = info->chromaShiftY;
    const int32_t pairs = (w + 1) / 2;
    const int32_t chromaRows = info->chromaShiftY ? (h + 1) / 2 : h;

    if (info->kind == Kind::Packed) {
        uint8_t* pixels = picture->u.packed.pixels;
        const int32_t pitch = picture->u.packed.pitch;
        // A packed row holds whole pixel pairs, also for an odd width.
        if (pixels == nullptr || pitch < 4 * pairs) return VGM_ERR_INVALID_ARG;
        l.luma = pixels;
        l.lumaPitch = pitch;
        l.lumaStep = 2;
        l.lumaOffset = info->lumaOffset;
        l.lumaOddDelta = info->lumaOddDelta;
        l.u = pixels + info->uOffset;
        l.v = pixels + info->vOffset;
        l.uPitch = l.vPitch = pitch;
        l.chromaStep = 4;
        l.planeCount = 1;
        l.plane[0] = pixels;
        l.pitch[0] = pitch;
        l.rowBytes[0] = 4 * pairs;
        l.rows[0] = h;
    } else {
        const int32_t* pitch = picture->u.planar.pitch;
        uint8_t* const* plane = picture->u.planar.plane;
        const int32_t planes = info->kind == Kind::Planar ? 3 : 2;
        const int32_t chromaBytes = info->kind == Kind::Planar ? pairs : 2 * pairs;
        for (int32_t i = 0; i < planes; ++i) {
            const int32_t need = i == 0 ? w : chromaBytes;
            if (plane[i] == nullptr || pitch[i] < need) return VGM_ERR_INVALID_ARG;
            l.plane[i] = plane[i];
            l.pitch[i] = pitch[i];
            l.rowBytes[i] = need;
            l.rows[i] = i == 0 ? h : chromaRows;
        }
        l.planeCount = planes;
        l.luma = plane[0];
        l.lumaPitch = pitch[0];
        if (info->kind == Kind::Planar) {
            l.u = plane[1];
            l.v = plane[2];
            l.uPitch = pitch[1];
            l.vPitch = pitch[2];
            l.chromaStep = 1;
        } else {
            l.u = plane[1] + info->uOffset;
            l.v = plane[1] + info->vOffset;
            l.uPitch = l.vPitch = pitch[1];
            l.chromaStep = 2;
        }
    }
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
        const uintptr_t aStart = reinterpret_cast<uintptr_t>(a.plane[i]);
        const uintptr_t aEnd = aStart + static_cast<uintptr_t>(a.pitch[i]) * (a.rows[i] - 1) + a.rowBytes[i];
        for (int32_t j = 0; j < b.planeCount; ++j) {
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
