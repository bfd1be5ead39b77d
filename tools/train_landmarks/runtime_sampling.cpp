// The trainer's samples cut by the locator's own functions: the upright gray crop, the
// eye-pair windows, the nose and mouth regions and the eye centres the locator finds, so
// that a training patch is byte for byte what the locator reads at run time.
#include "tools/train_landmarks/geometry.h"

#include <cstring>

#include "landmarks/eye_pair.h"
#include "landmarks/face_search.h"
#include "landmarks/first_pass.h"
#include "landmarks/internal.h"

namespace lmt {

namespace {

// A header over a Gray picture (no copy); the arena holds the header record.
struct GrayHeader {
    // Owns the header record; destroying it also ends the life of header.
    ScratchArena* arena = nullptr;
    // Stays null when either the arena or the header could not be made, so callers test this one
    // field.
    ImageHeader* header = nullptr;
    // The pixels are borrowed, so g must outlive this object. The const_cast is there because the
    // header takes a writable pointer.
    explicit GrayHeader(const Gray& g) {
        arena = VIS_ArenaCreate(28, nullptr);
        if (arena == nullptr) return;
        header = VIS_CreateImageHeader(VIS_SetPair(g.w, g.h), VIS_DEPTH_8U, 1, const_cast<uint8_t*>(g.px.data()), arena);
        // Gray rows are packed without padding, so the step between rows is exactly the width.
        if (header != nullptr) header->pitch = g.w;
    }
    ~GrayHeader() { VIS_ArenaDestroy(&arena); }
    // A copy would hold the same arena pointer, and the two destructors would destroy it twice.
    GrayHeader(const GrayHeader&) = delete;
    GrayHeader& operator=(const GrayHeader&) = delete;
};

// Copies row by row because the image's pitch may be larger than its width, while a Gray is
// packed. With width 5 and pitch 8, row 2 is read from byte 16 and written at byte 10. The caller
// keeps ownership of h, which must not be null.
Gray copyOut(const ImageHeader* h) {
    Gray g;
    g.w = h->width;
    g.h = h->height;
    g.px.resize(static_cast<size_t>(g.w) * g.h);
    for (int y = 0; y < g.h; ++y)
        std::memcpy(&g.px[static_cast<size_t>(y) * g.w], h->data + static_cast<int64_t>(y) * h->pitch, g.w);
    return g;
}

// Fills plane 0 only and leaves the other planes zeroed. The buffer points into g, so it is valid
// only while g lives and is not resized.
ImageBuffer lumaBuffer(const Gray& g) {
    ImageBuffer b = {};
    b.format = VPL_PIX_GREY;
    b.width = g.w;
    b.height = g.h;
    b.plane[0] = const_cast<uint8_t*>(g.px.data());
    b.pitch[0] = g.w;
    return b;
}

// Takes over the region image: the pixels are copied out and the image is released, so the caller
// must not use its pointer afterwards. A null region gives a default Region, and origin and scale
// are then not read.
Region regionOut(ImageHeader* region, const int32_t origin[2], double scale) {
    Region r;
    if (region == nullptr) return r;
    r.img = copyOut(region);
    r.ox = origin[0];
    r.oy = origin[1];
    r.scale = scale;
    r.ok = true;
    VIS_ReleaseImage(&region, nullptr);
    return r;
}

// Only slots 0 and 7 are filled; the rest stay zero. These are the same slots locatorEyeCentres
// reads back.
LandmarkSet eyeSet(int p0x, int p0y, int p7x, int p7y) {
    LandmarkSet s;
    std::memset(&s, 0, sizeof s);
    s.p[0] = {p0x, p0y};
    s.p[7] = {p7x, p7y};
    return s;
}

}  // namespace

// Leaves *out untouched when it returns false. The edges are inclusive, so a difference of 20 is
// 21 pixels: left 10 with right 30 passes, right 29 is refused. In a picture 640 wide the largest
// right edge is 639.
bool cropUpright(const Gray& image, const IRect& f, Crop* out) {
    // The locator refuses rectangles touching the picture's bounds or narrower than 21 pixels.
    if (f.left < 0 || f.top < 0 || f.right >= image.w || f.bottom >= image.h || f.right - f.left < 20 ||
        f.bottom - f.top < 20)
        return false;
    GrayHeader src(image);
    if (src.header == nullptr) return false;
    const FaceRect face = {f.left, f.top, f.right, f.bottom};
    int32_t excess = 0;
    float scale = 1.0f;
    ImageHeader* crop = LOC_CropFaceToGray(nullptr, src.header, &face, 1, VPL_PIX_GREY, &excess, &scale);
    if (crop == nullptr) return false;
    out->img = copyOut(crop);
    out->heightExcess = excess;
    out->scale = scale;
    // The scale in 1/1024 steps, cut toward zero: 0.5 gives 512, and 0.3 gives 307 rather than
    // 307.2.
    out->scaleQ10 = static_cast<int32_t>(scale * 1024.0f);
    VIS_ReleaseImage(&crop, nullptr);
    return true;
}

// dst always comes back as dw by dh: if the image cannot be made or the cut fails, it is filled
// with zeros, so a caller can rely on the size but gets no error.
void sampleRegion(const Gray& src, int x, int y, int w, int h, bool mirror, int dw, int dh, Gray* dst) {
    ScratchArena heap = VIS_HeapArena(nullptr);
    ImageHeader* out = VIS_CreateImage(VIS_SetPair(dw, dh), VIS_DEPTH_8U, 1, &heap);
    const ImageBuffer b = lumaBuffer(src);
    // The null test comes first, so the cut never runs without a target.
    if (out == nullptr || LOC_CropRotateLuma(&b, out, x, y, w, h, mirror ? 1 : 0, 1) != 0) {
        dst->w = dw;
        dst->h = dh;
        dst->px.assign(static_cast<size_t>(dw) * dh, 0);
    } else {
        *dst = copyOut(out);
    }
    VIS_ReleaseImage(&out, nullptr);
}

// Like sampleRegion, answers a failed allocation with a zero-filled picture of the requested size.
Gray resizeNearest(const Gray& src, int dw, int dh) {
    GrayHeader s(src);
    ScratchArena heap = VIS_HeapArena(nullptr);
    ImageHeader* out = s.header != nullptr ? VIS_CreateImage(VIS_SetPair(dw, dh), VIS_DEPTH_8U, 1, &heap) : nullptr;
    Gray d;
    if (out == nullptr) {
        d.w = dw;
        d.h = dh;
        d.px.assign(static_cast<size_t>(dw) * dh, 0);
        return d;
    }
    VIS_Resize(nullptr, s.header, out, 0);
    d = copyOut(out);
    VIS_ReleaseImage(&out, nullptr);
    return d;
}

// Returns a default Region if the header cannot be made.
Region cutNoseRegion(const Gray& crop, int p0x, int p0y, int p7x, int p7y) {
    GrayHeader c(crop);
    if (c.header == nullptr) return Region();
    const LandmarkSet s = eyeSet(p0x, p0y, p7x, p7y);
    int32_t origin[2] = {0, 0};
    ImageHeader* region = nullptr;
    // Kept as its own statement because the call also fills region and origin. Nested in the
    // argument list of regionOut, it could run after region had been read, as C++ does not fix
    // that order.
    const double scale = LOC_CutNoseRegion(nullptr, c.header, &s, origin, &region);
    return regionOut(region, origin, scale);
}

// Works like cutNoseRegion but also passes on heightExcess, which cropUpright stores in the Crop
// beside the image; the two should come from the same crop.
Region cutMouthRegion(const Gray& crop, int heightExcess, int p0x, int p0y, int p7x, int p7y) {
    GrayHeader c(crop);
    if (c.header == nullptr) return Region();
    const LandmarkSet s = eyeSet(p0x, p0y, p7x, p7y);
    int32_t origin[2] = {0, 0};
    ImageHeader* region = nullptr;
    const double scale = LOC_CutMouthRegion(nullptr, c.header, &s, origin, &region, heightExcess);
    return regionOut(region, origin, scale);
}

// The four outputs are written only on success, so callers must check the result before using
// them.
bool locatorEyeCentres(const Gray& crop, const ModelTable* eyeModel, int* p0x, int* p0y, int* p7x, int* p7y) {
    GrayHeader c(crop);
    if (c.header == nullptr) return false;
    LandmarkSet s;
    std::memset(&s, 0, sizeof s);
    if (loc::locateEyeCentres(nullptr, c.header, eyeModel, &s) != LOC_OK) return false;
    *p0x = s.p[0].x;
    *p0y = s.p[0].y;
    *p7x = s.p[7].x;
    *p7y = s.p[7].y;
    return true;
}

float detectionScale(int w, int h) { return LOC_DetectionScale(w, h); }

// k divides the size, so it must be above zero. On failure the result is a default Gray, not a
// zero-filled one as in resizeNearest.
Gray detectionImage(const Gray& src, float k) {
    // The face search shrinks 16- and 24-bit pictures; a 24-bit one with equal channels has
    // the grey picture's values as its grey ((218 + 732 + 74) v + 512 >> 10 = v).
    const int32_t sw = static_cast<int32_t>(static_cast<float>(src.w) / k + 0.5f);
    // Adding 0.5 before the cast rounds to nearest: 480 rows with k = 3.2 give 150, and 500 rows
    // give 156.25, so 156.
    const int32_t sh = static_cast<int32_t>(static_cast<float>(src.h) / k + 0.5f);
    // Rounds the row up to a multiple of 4 bytes: 5 pixels take 15 bytes and get a pitch of 16.
    const int32_t pitch = (3 * src.w + 3) & ~3;
    std::vector<uint8_t> bgr(static_cast<size_t>(pitch) * src.h, 0);
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) {
            uint8_t* d = &bgr[static_cast<size_t>(y) * pitch + 3 * static_cast<size_t>(x)];
            d[0] = d[1] = d[2] = src.at(x, y);
        }
    Gray out;
    ScratchArena heap = VIS_HeapArena(nullptr);
    ScratchArena* arena = VIS_ArenaCreate(28, nullptr);
    ImageHeader* source = arena != nullptr
                              ? VIS_CreateImageHeader(VIS_SetPair(src.w, src.h), VIS_DEPTH_8U, 3, bgr.data(), arena)
                              : nullptr;
    ImageHeader* grey = VIS_CreateImage(VIS_SetPair(sw, sh), VIS_DEPTH_8U, 1, &heap);
    // The mask has half the grey picture's size, but at least 1 in each direction: a width of 321
    // gives 160, and a width of 1 gives 1 instead of 0. It is needed for the call only and its
    // content is dropped.
    ImageHeader* mask = VIS_CreateImage(VIS_SetPair(sw / 2 > 0 ? sw / 2 : 1, sh / 2 > 0 ? sh / 2 : 1), VIS_DEPTH_8U, 1,
                                        &heap);
    if (source != nullptr && grey != nullptr && mask != nullptr) {
        // Must match the row step used to fill bgr, or the rows would be read shifted.
        source->pitch = pitch;
        LOC_PrepareDetectionImage(source, 0x201, k, mask, grey);
        out = copyOut(grey);
    }
    // grey and mask were made on the heap arena and are released one by one; the source header
    // goes with its own arena.
    VIS_ReleaseImage(&grey, nullptr);
    VIS_ReleaseImage(&mask, nullptr);
    VIS_ArenaDestroy(&arena);
    return out;
}

}  // namespace lmt
