#include "platform/picture_layout.h"

#include "platform/platform.h"

namespace vpl {
namespace {

constexpr SampleSite kNone{-1, 0, 0};
constexpr uint32_t kPipelineSet = kPipeline | kDetect | kSoften;

// Single-plane layouts: bytes per pixel.
constexpr PlaneSpec kRow(uint8_t bytes) { return {bytes, 0, 0}; }
constexpr PlaneSpec kAbsent{0, 0, 0};

constexpr PixelLayout kLayouts[] = {
    {VPL_PIX_RGB565, FormatFamily::Rgb, 1, {kRow(2), kAbsent, kAbsent}, 0, {0, 0}, kNone, kNone,
     kTrack | kLandmark},
    {VPL_PIX_BGR565, FormatFamily::Rgb, 1, {kRow(2), kAbsent, kAbsent}, 0, {0, 0}, kNone, kNone,
     kTrack | kLandmark},
    {VPL_PIX_BGR24, FormatFamily::Rgb, 1, {kRow(3), kAbsent, kAbsent}, 0, {0, 0}, kNone, kNone,
     kDetect | kTrack | kLandmark},
    {VPL_PIX_RGB24, FormatFamily::Rgb, 1, {kRow(3), kAbsent, kAbsent}, 0, {0, 0}, kNone, kNone,
     kTrack | kLandmark},
    {VPL_PIX_BGRX32, FormatFamily::Rgb, 1, {kRow(4), kAbsent, kAbsent}, 0, {0, 0}, kNone, kNone,
     kTrack},
    {VPL_PIX_YUYV_A, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {0, 2},
     {0, 1, 4}, {0, 3, 4}, kLandmark},
    {VPL_PIX_YUYV_B, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {2, 0},
     {0, 3, 4}, {0, 1, 4}, kLandmark},
    {VPL_PIX_YUYV, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {0, 2},
     {0, 1, 4}, {0, 3, 4}, kPipelineSet | kTrack | kLandmark | kReshape},
    {VPL_PIX_YVYU, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {0, 2},
     {0, 3, 4}, {0, 1, 4}, kLandmark},
    {VPL_PIX_UYVY, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {1, 3},
     {0, 0, 4}, {0, 2, 4}, kPipelineSet | kTrack | kLandmark | kReshape | kRedEye},
    {VPL_PIX_VYUY, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {1, 3},
     {0, 2, 4}, {0, 0, 4}, kLandmark},
    {VPL_PIX_Y1UY0V, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {2, 0},
     {0, 1, 4}, {0, 3, 4}, kPipelineSet | kReshape},
    {VPL_PIX_I420, FormatFamily::Planar, 3, {kRow(1), {1, 1, 1}, {1, 1, 1}}, 0, {0, 0},
     {1, 0, 1}, {2, 0, 1}, kPipelineSet | kTrack | kLandmark | kReshape},
    {VPL_PIX_I422_CONTIG, FormatFamily::Planar, 3, {kRow(1), {1, 1, 0}, {1, 1, 0}}, 0, {0, 0},
     {1, 0, 1}, {2, 0, 1}, kLandmark},
    {VPL_PIX_I422, FormatFamily::Planar, 3, {kRow(1), {1, 1, 0}, {1, 1, 0}}, 0, {0, 0},
     {1, 0, 1}, {2, 0, 1}, kPipelineSet | kTrack | kLandmark | kReshape},
    {VPL_PIX_YV12, FormatFamily::Planar, 3, {kRow(1), {1, 1, 1}, {1, 1, 1}}, 0, {0, 0},
     {2, 0, 1}, {1, 0, 1}, kTrack},
    {VPL_PIX_GREY, FormatFamily::Grey, 1, {kRow(1), kAbsent, kAbsent}, 0, {0, 0}, kNone, kNone,
     kLandmark},
    {VPL_PIX_NV12, FormatFamily::SemiPlanar, 2, {kRow(1), {2, 1, 1}, kAbsent}, 0, {0, 0},
     {1, 0, 2}, {1, 1, 2}, kPipelineSet | kTrack | kLandmark | kReshape | kRedEye},
    {VPL_PIX_NV21, FormatFamily::SemiPlanar, 2, {kRow(1), {2, 1, 1}, kAbsent}, 0, {0, 0},
     {1, 1, 2}, {1, 0, 2}, kPipelineSet | kTrack | kLandmark | kReshape},
    {VPL_PIX_NV16, FormatFamily::SemiPlanar, 2, {kRow(1), {2, 1, 0}, kAbsent}, 0, {0, 0},
     {1, 0, 2}, {1, 1, 2}, kPipelineSet | kTrack | kLandmark},
    {VPL_PIX_UYVY_INVERTED, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {1, 3},
     {0, 0, 4}, {0, 2, 4}, kTrack},
    {VPL_PIX_UYVY_GREY, FormatFamily::Packed422, 1, {kRow(2), kAbsent, kAbsent}, 4, {1, 3},
     {0, 0, 4}, {0, 2, 4}, kTrack},
    // Tiles: plane 0 holds (height / 16) tile rows of (width / 16) tiles of 512 bytes; the
    // pitch is not used. Its extent is given by tiledExtent below.
    {VPL_PIX_Y_TILED16, FormatFamily::Tiled, 1, {kRow(1), kAbsent, kAbsent}, 0, {0, 0}, kNone,
     kNone, kLandmark},
};

}  // namespace

const PixelLayout* pixelLayout(uint32_t format) {
    for (const PixelLayout& layout : kLayouts) {
        if (layout.format == format) return &layout;
    }
    return nullptr;
}

const PixelLayout* acceptedLayout(uint32_t format, Consumer consumer) {
    const PixelLayout* layout = pixelLayout(format);
    return layout != nullptr && (layout->consumers & consumer) != 0 ? layout : nullptr;
}

PlaneExtent planeExtent(const PixelLayout& layout, int p, int32_t width, int32_t height) {
    if (p < 0 || p >= layout.planes || width <= 0 || height <= 0) return {0, 0};
    const PlaneSpec& spec = layout.plane[p];
    if (layout.family == FormatFamily::Tiled) {
        // One "row" per tile row, 512 bytes a tile.
        return {static_cast<int64_t>(width >> 4) * 512, static_cast<int64_t>(height >> 4)};
    }
    return {(static_cast<int64_t>(width) * spec.bytesNum) >> spec.shiftX,
            static_cast<int64_t>(height) >> spec.shiftY};
}

bool pictureHoldsLayout(const ImageBuffer& image, const PixelLayout& layout) {
    if (image.width <= 0 || image.height <= 0) return false;
    for (int p = 0; p < layout.planes; ++p) {
        const PlaneExtent extent = planeExtent(layout, p, image.width, image.height);
        if (image.plane[p] == nullptr) return false;
        if (layout.family == FormatFamily::Tiled) continue;  // pitch not used
        if (image.pitch[p] < extent.rowBytes) return false;
    }
    return true;
}

void copyPicturePlanes(const ImageBuffer& source, const ImageBuffer& destination,
                       const PixelLayout& layout) {
    for (int p = 0; p < layout.planes; ++p) {
        const PlaneExtent extent = planeExtent(layout, p, source.width, source.height);
        if (extent.rowBytes <= 0 || extent.rows <= 0) continue;
        const uint8_t* from = source.plane[p];
        uint8_t* to = destination.plane[p];
        if (from == to) continue;
        const int64_t total = extent.rowBytes * extent.rows;
        if (source.pitch[p] == extent.rowBytes && destination.pitch[p] == extent.rowBytes &&
            total <= UINT32_MAX) {
            MemCpy(to, from, static_cast<uint32_t>(total));
            continue;
        }
        for (int64_t y = 0; y < extent.rows; ++y) {
            MemCpy(to + y * destination.pitch[p], from + y * source.pitch[p],
                   static_cast<uint32_t>(extent.rowBytes));
        }
    }
}

}  // namespace vpl
