// The layout table of the pixel formats: per format its planes, each plane's row size and
// subsampling, where luma and the chroma samples sit, and which subsystems accept it.
// Every subsystem sizes, checks and addresses pictures through this table.
#pragma once

#include <cstdint>

#include "platform/picture.h"

namespace vpl {

// Subsystems that read or write a format.
enum Consumer : uint32_t {
    kPipeline = 1u << 0,  // copied and retouched by VPL_Process
    kDetect = 1u << 1,    // still face detection
    kTrack = 1u << 2,     // preview tracking
    kLandmark = 1u << 3,  // landmark locator
    kReshape = 1u << 4,   // face reshaper
    kRedEye = 1u << 5,    // red-eye removal
    kSoften = 1u << 6,    // skin softening
};

enum class FormatFamily : uint8_t { Rgb, Packed422, Planar, SemiPlanar, Grey, Tiled };

// One plane: a row holds (width * bytesNum) >> shiftX bytes and the plane holds
// height >> shiftY rows. Both round toward zero: an odd last column or row of a subsampled
// plane does not exist, and no subsystem reads or writes it.
struct PlaneSpec {
    uint8_t bytesNum;
    uint8_t shiftX;
    uint8_t shiftY;
};

// Where a sample lies: plane index, byte offset inside the group and the group's size in
// bytes. Luma of pixel x lies at byte (x / 2) * pairBytes + lumaOffset[x & 1] of its row
// in packed formats, at byte x of plane 0 otherwise. Chroma sample c (in chroma columns)
// lies at byte c * step + offset of the row of its plane.
struct SampleSite {
    int8_t plane;  // -1: the format has no such sample
    uint8_t offset;
    uint8_t step;
};

struct PixelLayout {
    uint32_t format;
    FormatFamily family;
    uint8_t planes;
    PlaneSpec plane[3];
    uint8_t pairBytes;      // packed 4:2:2: bytes of a pixel pair; 0 otherwise
    uint8_t lumaOffset[2];  // packed 4:2:2: luma byte of the pair's first and second pixel
    SampleSite u;
    SampleSite v;
    uint32_t consumers;
};

// The layout of a format code, or null for a code no subsystem knows.
const PixelLayout* pixelLayout(uint32_t format);

// The layout when the format is known and accepted by the consumer, else null.
const PixelLayout* acceptedLayout(uint32_t format, Consumer consumer);

// Bytes per row and rows of plane p for a picture of width x height (64-bit, never wraps).
struct PlaneExtent {
    int64_t rowBytes;
    int64_t rows;
};
PlaneExtent planeExtent(const PixelLayout& layout, int p, int32_t width, int32_t height);

// The picture has a positive size, and every plane the format needs is set with a pitch
// that holds a row. Pitches above INT32 range cannot occur; the byte span of a plane is
// (rows - 1) * pitch + rowBytes and fits 64 bits.
bool pictureHoldsLayout(const ImageBuffer& image, const PixelLayout& layout);

// Address of the luma byte of pixel (x, y) in plane 0 for the non-RGB, non-tiled families.
inline const uint8_t* lumaAddress(const ImageBuffer& image, const PixelLayout& layout, int32_t x,
                                  int32_t y) {
    const uint8_t* row = image.plane[0] + static_cast<int64_t>(y) * image.pitch[0];
    if (layout.family == FormatFamily::Packed422) {
        return row + static_cast<int64_t>(x >> 1) * layout.pairBytes + layout.lumaOffset[x & 1];
    }
    return row + x;
}

// Address of the chroma sample (U or V) at chroma column cx and chroma row cy.
inline const uint8_t* chromaAddress(const ImageBuffer& image, const SampleSite& site, int32_t cx,
                                    int32_t cy) {
    return image.plane[site.plane] + static_cast<int64_t>(cy) * image.pitch[site.plane] +
           static_cast<int64_t>(cx) * site.step + site.offset;
}

// Copies each plane row by row with each picture's own pitch; one block per plane when
// both pictures' rows lie without gaps. Both pictures must hold the layout.
void copyPicturePlanes(const ImageBuffer& source, const ImageBuffer& destination,
                       const PixelLayout& layout);

}  // namespace vpl
