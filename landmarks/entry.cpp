// The locator's entry: argument checks, the two passes, and the copy-out of the mode's points.
#include <cstring>

#include "landmarks/internal.h"
#include "models/landmark_models.h"
#include "platform/picture_layout.h"

namespace loc {

int32_t bitsPerPixel(uint32_t format) {
    // 0x401 and 0x402 belong to the face-search entries only.
    if (format == VPL_PIX_YUYV_A || format == VPL_PIX_YUYV_B) return 0;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(format, vpl::kLandmark);
    if (layout == nullptr) return 0;
    switch (layout->family) {
        case vpl::FormatFamily::Rgb: return layout->plane[0].bytesNum * 8;
        case vpl::FormatFamily::Packed422: return 16;
        default: return 8;
    }
}

}  // namespace loc

namespace loc {

bool contourGeometry(const FaceRect& face, int32_t orientation, int32_t width, int32_t height, ContourGeometry* out) {
    // Codes outside 1..4 are treated as upright here as in the first pass.
    const int32_t o = orientation >= 1 && orientation <= 4 ? orientation : 1;
    FaceRect r = face;
    if (orientation == 1) {
        r.left -= 50; r.right += 50; r.bottom += 100;
    } else if (orientation == 2) {
        r.top -= 50; r.right += 100; r.bottom += 50;
    } else if (orientation == 3) {
        r.left -= 100; r.top -= 50; r.bottom += 50;
    } else if (orientation == 4) {
        r.left -= 50; r.top -= 100; r.right += 50;
    }
    if (r.left & 1) {
        r.left -= 1;
        r.right -= 1;
    }
    r.left = r.left < 0 ? 0 : r.left;
    r.right = r.right > width - 1 ? width - 1 : r.right;
    r.top = r.top < 0 ? 0 : r.top;
    r.bottom = r.bottom > height - 1 ? height - 1 : r.bottom;

    // Q16 sizes in 64 bits: sides of 32,768 pixels or more do not fit 32-bit Q16.
    const int64_t W = r.right - r.left + 1, H = r.bottom - r.top + 1;
    if (W < 1 || H < 1) return false;
    int64_t sW = W << 16, sH = H << 16, area = W * H;
    while (area > 40000) {
        sW = (sW / 5) * 4;
        sH = (sH / 5) * 4;
        area = (sW >> 16) * (sH >> 16);
    }
    while (area < 400) {
        sW = (sW >> 2) * 5;
        sH = (sH >> 2) * 5;
        area = (sW >> 16) * (sH >> 16);
    }
    int32_t cw = static_cast<int32_t>(sW >> 16), ch = static_cast<int32_t>(sH >> 16);
    cw -= cw & 1;
    ch -= ch & 1;
    if (cw < 2 || ch < 2) return false;
    out->stepQ16 = static_cast<int32_t>((W << 16) / cw);
    if (o == 2 || o == 3) {
        const int32_t t = cw;
        cw = ch;
        ch = t;
    }
    out->region = r;
    out->orientation = o;
    out->cropWidth = cw;
    out->cropHeight = ch;
    return true;
}

LandmarkPoint intoContourCrop(const ContourGeometry& g, LandmarkPoint p) {
    // Q16 products in 64 bits: offsets of 32,768 pixels or more do not fit 32-bit Q16.
    const int64_t step = g.stepQ16, cw = g.cropWidth, ch = g.cropHeight;
    const int64_t x = static_cast<int64_t>(p.x - g.region.left) * 65536 / step;
    const int64_t y = static_cast<int64_t>(p.y - g.region.top) * 65536 / step;
    int64_t rx = x, ry = y;
    if (g.orientation == 2) {
        rx = cw - 1 - y;
        ry = x;
    } else if (g.orientation == 3) {
        rx = y;
        ry = ch - 1 - x;
    } else if (g.orientation == 4) {
        rx = cw - 1 - x;
        ry = ch - 1 - y;
    }
    // A point on the region's last row or column (or outside the region, clamped at the
    // picture) can turn to -1: keep it in.
    rx = rx < 0 ? 0 : (rx > cw - 1 ? cw - 1 : rx);
    ry = ry < 0 ? 0 : (ry > ch - 1 ? ch - 1 : ry);
    return {static_cast<int32_t>(rx), static_cast<int32_t>(ry)};
}

LandmarkPoint fromContourCrop(const ContourGeometry& g, LandmarkPoint p, int32_t width, int32_t height) {
    const int64_t step = g.stepQ16, cw = g.cropWidth, ch = g.cropHeight;
    int64_t x = p.x, y = p.y;
    if (g.orientation == 2) {
        x = p.y;
        y = cw - 1 - p.x;
    } else if (g.orientation == 3) {
        x = ch - 1 - p.y;
        y = p.x;
    } else if (g.orientation == 4) {
        x = cw - 1 - p.x;
        y = ch - 1 - p.y;
    }
    x = ((step * x) >> 16) + g.region.left;
    y = ((step * y) >> 16) + g.region.top;
    return {static_cast<int32_t>(x < 0 ? 0 : (x > width - 1 ? width - 1 : x)),
            static_cast<int32_t>(y < 0 ? 0 : (y > height - 1 ? height - 1 : y))};
}

}  // namespace loc

namespace {

bool modeHasSecondPass(int32_t mode) { return mode == 3 || mode == 4 || mode == 7 || mode == 8; }

bool modeEightFormat(uint32_t format, int32_t orientation) {
    switch (format) {
        case VPL_PIX_BGR24:
        case VPL_PIX_GREY: return orientation == 1;
        case VPL_PIX_YUYV:
        case VPL_PIX_YVYU:
        case VPL_PIX_UYVY:
        case VPL_PIX_VYUY: return true;
        default: return false;
    }
}

// The entry's checks in their order; true when the request may run.
bool requestAccepted(const LandmarkImage* image, const LandmarkRequest* request) {
    if (image == nullptr || request == nullptr) return false;
    const FaceRect& f = request->face;
    // Rectangles are inclusive: right = width or bottom = height lie outside.
    if (f.left < 0 || f.left >= image->width) return false;
    if (f.right < 0 || f.right >= image->width) return false;
    if (f.top < 0 || f.top >= image->height) return false;
    if (f.bottom < 0 || f.bottom >= image->height) return false;
    if (f.right - f.left < 20 || f.bottom - f.top < 20) return false;
    if (loc::bitsPerPixel(image->format) == 0) return false;
    if (image->format == VPL_PIX_Y_TILED16 && ((image->width % 16) != 0 || (image->height % 16) != 0)) {
        // The tile plane holds (height / 16) rows of (width / 16) whole tiles: pixels right
        // of the last whole tile or below the last whole tile row are not in it.
        return false;
    }
    if (request->mode == 8 && !modeEightFormat(image->format, request->orientation)) return false;
    if (image->width < 1 || image->height < 1 || image->pixels == nullptr) return false;
    // Every row read lies within the caller's pitch (the tiled plane is addressed by whole
    // tiles, not by the pitch).
    const vpl::PixelLayout* layout = vpl::pixelLayout(image->format);
    if (layout->family != vpl::FormatFamily::Tiled &&
        image->pitch < vpl::planeExtent(*layout, 0, image->width, image->height).rowBytes) {
        return false;
    }
    if (request->mode < 1 || request->mode > 8) return false;
    if (request->out == nullptr) return false;
    return true;
}

// Second pass: resample the grown face region in the source format and place the chin and
// the jaw sides. Points travel into the crop in Q16; the chin and jaw points come back.
int32_t secondPass(MemHandle mem, const LandmarkImage* image, const LandmarkRequest* request, int32_t bits,
                   LandmarkSet* set, ProgressCallback progress, int32_t user) {
    const int32_t width = image->width, height = image->height;
    loc::ContourGeometry geo;
    if (!loc::contourGeometry(request->face, request->orientation, width, height, &geo)) return LOC_NO_MEMORY;
    const FaceRect r = geo.region;
    const int32_t cw = geo.cropWidth, ch = geo.cropHeight;
    const int32_t pitch = (cw * (bits / 8) + 3) & ~3;
    auto* crop = static_cast<uint8_t*>(VIS_Alloc(static_cast<uint32_t>(pitch) * ch, mem));
    if (crop == nullptr) return LOC_NO_MEMORY;
    LOC_CropResizeRegion(image->pixels, width, image->pitch, height, crop, cw, pitch, ch, r.left, r.top, r.right,
                         r.bottom, image->format, geo.stepQ16, geo.orientation);
    // The trip into the crop and back truncates twice and would move every point up and left
    // by up to a resampling step and a pixel: the points the contour pass does not place keep
    // the first pass's picture positions.
    const LandmarkSet firstPass = *set;
    for (LandmarkPoint& p : set->p) p = loc::intoContourCrop(geo, p);
    const FaceRect whole = {0, 0, cw - 1, ch - 1};
    const int32_t status = LOC_RefineContour(mem, crop, cw, ch, bits, image->format, &whole, set, progress, user, 85);
    for (LandmarkPoint& p : set->p) p = loc::fromContourCrop(geo, p, width, height);
    for (int32_t i = 0; i < LOC_POINT_COUNT; ++i) {
        if (i != LOC_JAW_LEFT && i != LOC_JAW_RIGHT && i != LOC_CHIN) set->p[i] = firstPass.p[i];
    }
    VIS_Free(&crop, mem);
    return status;
}

}  // namespace

namespace loc {

LocatorModels compiledModels() { return {&LandmarkEyeModel, &LandmarkNoseModel, &LandmarkMouthModel}; }

int32_t locateLandmarks(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                        ProgressCallback progress, int32_t user, const LocatorModels& models) {
    LandmarkSet set;
    std::memset(&set, 0, sizeof set);
    if (!requestAccepted(image, request)) return LOC_BAD_ARGUMENT;

    const ModelSet modelSet = {nullptr, nullptr, models.nose, models.mouth};
    const int32_t mode = request->mode;
    const int32_t passEnd = modeHasSecondPass(mode) ? 85 : 100;
    const int32_t bits = bitsPerPixel(image->format);
    const FaceRect face = request->face;
    int32_t status = locateFirstPass(mem, &modelSet, models.eye, image->pixels, image->width, image->height, bits,
                                     image->pitch, image->format, &face, request->orientation, &set, progress, user,
                                     passEnd);
    if (status != LOC_OK) return status;
    if (modeHasSecondPass(mode)) status = secondPass(mem, image, request, bits, &set, progress, user);

    writeModePoints(mode, set, request->out);
    return status;
}

}  // namespace loc

extern "C" int32_t LOC_LocateLandmarks(MemHandle mem, const LandmarkImage* image, LandmarkRequest* request,
                                       ProgressCallback progress, int32_t user) {
    return loc::locateLandmarks(mem, image, request, progress, user, loc::compiledModels());
}

extern "C" void LOC_ConvertYuyvToBgr24(const uint8_t* source, uint8_t* destination, int32_t pixelCount) {
    auto clamp = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int32_t i = 0; i < pixelCount; i += 2) {
        const int32_t u = source[1] - 128, v = source[3] - 128;
        const int32_t ys[2] = {source[0], source[2]};
        for (int32_t k = 0; k < 2 && i + k < pixelCount; ++k) {
            const int32_t y = ys[k];
            const int32_t R = clamp(y + (1402 * v) / 1000);
            const int32_t B = clamp(y + (1772 * u) / 1000);
            const int32_t G = clamp((1000 * y - 299 * R - 114 * B) / 587);
            destination[0] = static_cast<uint8_t>(B);
            destination[1] = static_cast<uint8_t>(G);
            destination[2] = static_cast<uint8_t>(R);
            destination += 3;
        }
        source += 4;
    }
}
