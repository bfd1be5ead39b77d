// Eye-pair locator: per face two overlapping upper-face windows sampled into 68 x 68
// patches (the second mirrored so that both eyes look alike to the cascade), the largest
// cascade group of each mapped back, and a dark-band clustering fallback.
#include "landmarks/eye_pair.h"

#include <cstring>

#include "models/landmark_models.h"

namespace {

// Finds two eye boxes for each face and keeps them in storage owned by the handle. LOC_LocateEyes
// checks the request, clears that storage and calls LOC_LocateEyePair once per face. That call
// samples each window with LOC_CropRotateLuma, runs the cascade on the patch, and turns the best
// group back into picture coordinates with LOC_MapEyeGroup. Unless both windows yield a group,
// LOC_FindEyesInBand supplies both positions instead. Return code 2 stands for bad arguments or an
// unusable model, and 4 for lack of memory.
constexpr int32_t kBandWidth = 100;
// The band spans 4/5 of the face's width and 9/25 of its height. For a square face that is 100 to
// 45, so one band pixel covers the same distance along both axes.
constexpr int32_t kBandHeight = 45;

// Formats whose plane 0 can be read as one brightness byte per pixel, as LOC_CropRotateLuma does.
bool lumaFirstPlane(uint32_t format) {
    return format == VPL_PIX_I420 || format == VPL_PIX_GREY || format == VPL_PIX_NV12;
}

// Format codes that LOC_LocateEyes accepts; others are refused with code 2 before any face is
// processed.
bool eyeFormat(uint32_t f) {
    switch (f) {
        case 0x101: case 0x105: case 0x201: case 0x204: case 0x302: case 0x501: case 0x503: case 0x504:
        case 0x601: case 0x701: case 0x801: return true;
        default: return false;
    }
}

int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

int32_t LOC_CreateEyePairLocatorWith(MemHandle mem, EyePairHandle** handle, const ModelTable* eyeModel) {
    if (handle == nullptr) return 2;
    *handle = nullptr;
    // Trial allocation, released at once: if this much memory is not available, creation ends with
    // 4 before the model is loaded.
    void* probe = MemAlloc(mem, LOC_EYE_PROBE_BYTES);
    if (probe == nullptr) return 4;
    MemFree(mem, probe);
    UprightRectCascade* cascade = nullptr;
    if (eyeModel != nullptr) cascade = LOC_LoadUprightCascade(mem, eyeModel->data, eyeModel->size, 3, 1);
    // A null model table and a failed load end the same way, with code 2.
    if (cascade == nullptr) return 2;
    // Each allocation is tried only if the one before succeeded, so the single test of h covers
    // all three.
    auto* results = static_cast<EyePair*>(MemAlloc(mem, sizeof(EyePair) * LOC_EYE_MAX_FACES));
    auto* found = results != nullptr ? static_cast<int32_t*>(MemAlloc(mem, 4 * LOC_EYE_MAX_FACES)) : nullptr;
    auto* h = found != nullptr ? static_cast<EyePairHandle*>(MemAlloc(mem, sizeof(EyePairHandle))) : nullptr;
    if (h == nullptr) {
        MemFree(mem, found);
        MemFree(mem, results);
        VIS_Free(&cascade, mem);
        return 4;
    }
    MemSet(results, 0, sizeof(EyePair) * LOC_EYE_MAX_FACES);
    MemSet(found, 0, 4 * LOC_EYE_MAX_FACES);
    // The handle keeps the memory handle it was built with, because LOC_DestroyEyePairLocator must
    // free through the same one.
    h->mem = mem;
    h->cascade = cascade;
    h->results = results;
    h->found = found;
    *handle = h;
    return 0;
}

int32_t LOC_CreateEyePairLocator(MemHandle mem, EyePairHandle** handle) {
    return LOC_CreateEyePairLocatorWith(mem, handle, &LandmarkEyeModel);
}

int32_t LOC_DestroyEyePairLocator(EyePairHandle* handle) {
    if (handle == nullptr) return 2;
    // Copied out first, since the handle that holds it is freed last.
    MemHandle mem = handle->mem;
    VIS_Free(&handle->cascade, mem);
    MemFree(mem, handle->results);
    MemFree(mem, handle->found);
    MemFree(mem, handle);
    return 0;
}

// Samples a region of plane 0 into dst with bilinear weights in 16.16 fixed point, turning it by
// orientation. Orientations outside 1 to 4 return 0 and leave dst unwritten, so a return of 0
// alone does not prove that there are pixels.
int32_t LOC_CropRotateLuma(const ImageBuffer* image, ImageHeader* dst, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t mirror, int32_t orientation) {
    if (!lumaFirstPlane(image->format)) return LOC_NOT_LUMA;
    if (orientation < 1 || orientation > 4) return 0;
    const int32_t dw = dst->width, dh = dst->height;
    if (dw < 1 || dh < 1) return 0;
    int64_t sx, sy;
    // In orientations 2 and 3 the patch's x axis runs along the region's height, so the steps swap
    // sides. A 136-pixel side sampled to 68 gives a step of 131072, which is 2.0.
    if (orientation == 1 || orientation == 4) {
        sx = (static_cast<int64_t>(width) << 16) / dw;
        sy = (static_cast<int64_t>(height) << 16) / dh;
    } else {
        sx = (static_cast<int64_t>(height) << 16) / dw;
        sy = (static_cast<int64_t>(width) << 16) / dh;
    }
    const uint8_t* src = image->plane[0];
    const int32_t pitch = image->pitch[0];
    const int32_t lastX = image->width - 1, lastY = image->height - 1;
    // Multiplied rather than shifted, so that a negative origin is well defined too.
    const int64_t X0 = static_cast<int64_t>(x) * 65536, Y0 = static_cast<int64_t>(y) * 65536;
    const int64_t Wq = static_cast<int64_t>(width) << 16, Hq = static_cast<int64_t>(height) << 16;
    // 256 is the size of the tables below; wider patches take the general loop, which has its own
    // upright case.
    if (orientation == 1 && dw <= 256) {
        // Upright: columns and rows sample independently, so their pairs are computed once.
        int32_t U0[256], U1[256], FU[256];
        bool edgeX[256];
        for (int32_t i = 0; i < dw; ++i) {
            const int64_t u = X0 + sx * i;
            const int32_t U = static_cast<int32_t>(u >> 16);
            // Subtracting the whole part leaves a fraction of 0 to 65535.
            FU[i] = static_cast<int32_t>(u - static_cast<int64_t>(U) * 65536);
            // Decided from the unclamped column: with x = 10 and width = 50, U = 59 is the
            // region's last column and has no right neighbour inside it.
            edgeX[i] = U + 1 > x + width - 1;
            U0[i] = clampI(U, 0, lastX);
            U1[i] = clampI(U + 1, 0, lastX);
        }
        for (int32_t j = 0; j < dh; ++j) {
            uint8_t* row = dst->data + static_cast<int64_t>(j) * dst->pitch;
            const int64_t v = Y0 + sy * j;
            const int32_t Vr = static_cast<int32_t>(v >> 16);
            const int32_t fv = static_cast<int32_t>(v - static_cast<int64_t>(Vr) * 65536);
            const bool edgeY = Vr + 1 > y + height - 1;
            const int32_t V = clampI(Vr, 0, lastY), Vn = clampI(Vr + 1, 0, lastY);
            const uint8_t* r0 = src + static_cast<int64_t>(V) * pitch;
            const uint8_t* r1 = src + static_cast<int64_t>(Vn) * pitch;
            for (int32_t i = 0; i < dw; ++i) {
                // At the region's last row or column all four samples become a, so blending stops
                // on both axes, not just the one at its edge. The general loop keeps the same
                // rule; change both together.
                const bool fall = edgeY || edgeX[i];
                const int32_t a = r0[U0[i]];
                const int32_t b = fall ? a : r0[U1[i]];
                const int32_t c = fall ? a : r1[U0[i]];
                const int32_t d = fall ? a : r1[U1[i]];
                // With a = 100, b = 200 and a fraction of 16384, a quarter, the result is 125.
                const int64_t top = (static_cast<int64_t>(a) * 65536 + static_cast<int64_t>(FU[i]) * (b - a)) >> 16;
                const int64_t bottom = (static_cast<int64_t>(c) * 65536 + static_cast<int64_t>(FU[i]) * (d - c)) >> 16;
                const int64_t value = (top * 65536 + static_cast<int64_t>(fv) * (bottom - top)) >> 16;
                // Mirroring changes only where the value is stored, not where it is read.
                row[mirror ? dw - 1 - i : i] = static_cast<uint8_t>(value);
            }
        }
        return 0;
    }
    for (int32_t j = 0; j < dh; ++j) {
        uint8_t* row = dst->data + static_cast<int64_t>(j) * dst->pitch;
        for (int32_t i = 0; i < dw; ++i) {
            int64_t u, v;
            switch (orientation) {
                case 1: u = X0 + sx * i; v = Y0 + sy * j; break;
                // Patch x walks up the picture from the region's bottom edge and patch y walks
                // right. At i = 0 the row is y + height, one past the region, which is why the
                // clamps below are needed.
                case 2: u = X0 + sy * j; v = Y0 + Hq - sx * i; break;
                // The opposite quarter turn: patch x walks down the picture and patch y walks left
                // from the region's right edge.
                case 3: u = X0 + Wq - sy * j; v = Y0 + sx * i; break;
                default: u = X0 + Wq - sx * i; v = Y0 + Hq - sy * j; break;
            }
            int32_t U = static_cast<int32_t>(u >> 16), V = static_cast<int32_t>(v >> 16);
            const int32_t fu = static_cast<int32_t>(u - static_cast<int64_t>(U) * 65536);
            const int32_t fv = static_cast<int32_t>(v - static_cast<int64_t>(V) * 65536);
            int32_t U1 = U + 1, V1 = V + 1;
            // Must be tested before clamping, because it compares with the region's edge and not
            // the picture's.
            if (V1 > y + height - 1 || U1 > x + width - 1) {
                U1 = U;
                V1 = V;
            }
            // The region's far edge row or column can lie on the picture's border: every
            // read stays inside the picture.
            U = clampI(U, 0, lastX);
            V = clampI(V, 0, lastY);
            U1 = clampI(U1, 0, lastX);
            V1 = clampI(V1, 0, lastY);
            const int32_t a = src[static_cast<int64_t>(V) * pitch + U];
            const int32_t b = src[static_cast<int64_t>(V) * pitch + U1];
            const int32_t c = src[static_cast<int64_t>(V1) * pitch + U];
            const int32_t d = src[static_cast<int64_t>(V1) * pitch + U1];
            const int64_t top = (static_cast<int64_t>(a) * 65536 + static_cast<int64_t>(fu) * (b - a)) >> 16;
            const int64_t bottom = (static_cast<int64_t>(c) * 65536 + static_cast<int64_t>(fu) * (d - c)) >> 16;
            const int64_t value = (top * 65536 + static_cast<int64_t>(fv) * (bottom - top)) >> 16;
            row[mirror ? dw - 1 - i : i] = static_cast<uint8_t>(value);
        }
    }
    return 0;
}

// Marks places where the middle third of a box is darker than the rest; bandFlag selects a
// horizontal middle strip, otherwise a vertical one. a and b are half the box's width and height.
void LOC_EyeBandResponse(const ImageHeader* src, ImageHeader* dst, MemHandle mem, int32_t bandFlag, int32_t a,
                         int32_t b) {
    const int32_t w = src->width, h = src->height;
    // Cleared first, so dst reads as no response if the buffers below cannot be allocated.
    for (int32_t y = 0; y < dst->height; ++y) std::memset(dst->data + y * dst->pitch, 0, dst->width);
    ImageHeader* sum = VIS_CreateImageHeap(VIS_SetPair(w + 1, h + 1), VIS_DEPTH_32S, 1, mem);
    auto* r = static_cast<int32_t*>(VIS_AllocZeroed(static_cast<uint32_t>(w) * h * 4u, mem));
    if (sum != nullptr && r != nullptr) {
        VIS_Integral(src, sum, nullptr);
        // The table is indexed in int32 elements, so the byte pitch is divided by 4.
        const int32_t R = sum->pitch / 4;
        const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
        auto boxSum = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {  // [x0, x1) x [y0, y1)
            // The sum of any box takes four lookups, whatever its size. The table has one more row
            // and column than the image, so x1 = w and y1 = h are valid.
            return I[y1 * R + x1] - I[y0 * R + x1] - I[y1 * R + x0] + I[y0 * R + x0];
        };
        int32_t M = 0;
        // The margins keep x - a and y - b at 0 or above, and x + a and y + b within the table.
        for (int32_t y = b; y <= h - b - 1; ++y) {
            for (int32_t x = a; x <= w - a - 1; ++x) {
                const int32_t outer = boxSum(x - a, x + a, y - b, y + b);
                const int32_t inner =
                    bandFlag ? boxSum(x - a, x + a, y - b / 3, y + b / 3) : boxSum(x - a / 3, x + a / 3, y - b, y + b);
                // The inner box has a third of the area, so a flat patch gives 0. With a = 2 and b
                // = 3 the boxes hold 24 and 8 pixels; a strip of 40 within 100 gives 1920 - 3 *
                // 320 = 960.
                const int32_t v = outer - 3 * inner;
                if (v > 0) {
                    r[y * w + x] = v;
                    if (v > M) M = v;
                }
            }
        }
        for (int32_t y = 0; y < h && y < dst->height; ++y) {
            for (int32_t x = 0; x < w && x < dst->width; ++x) {
                // Adding 1 avoids division by zero when nothing responded. The peak then falls
                // just short of 255: for M = 960 it becomes 254.
                int64_t v = static_cast<int64_t>(r[y * w + x]) * 255 / (M + 1);
                dst->data[y * dst->pitch + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    VIS_Free(&r, mem);
    VIS_ReleaseImage(&sum, mem);
}

// Two-means clustering in which each pixel pulls with its value as weight, so zero pixels have no
// influence. The starting centres lie at a quarter and three quarters of the width, which keeps
// first on the left at the start.
void LOC_ClusterTwoMeans(const ImageHeader* image, PointXY* first, PointXY* second) {
    const int32_t w = image->width, h = image->height;
    PointXY c1{w / 4, h / 2}, c2{3 * w / 4, h / 2};
    for (int32_t round = 0; round < LOC_TWO_MEANS_MAX_ROUNDS; ++round) {
        int64_t n1 = 0, x1 = 0, y1 = 0, n2 = 0, x2 = 0, y2 = 0;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = image->data + static_cast<int64_t>(y) * image->pitch;
            for (int32_t x = 0; x < w; ++x) {
                const int32_t v = row[x];
                const int32_t d1 = (x > c1.x ? x - c1.x : c1.x - x) + (y > c1.y ? y - c1.y : c1.y - y);
                const int32_t d2 = (x > c2.x ? x - c2.x : c2.x - x) + (y > c2.y ? y - c2.y : c2.y - y);
                // City-block distance is used for the assignment, and a pixel equally far from
                // both centres goes to the second.
                if (d1 < d2) {
                    n1 += v; x1 += static_cast<int64_t>(v) * x; y1 += static_cast<int64_t>(v) * y;
                } else {
                    n2 += v; x2 += static_cast<int64_t>(v) * x; y2 += static_cast<int64_t>(v) * y;
                }
            }
        }
        // A cluster without weight has zero sums as well, so dividing by 1 puts its centre at (0,
        // 0).
        if (n1 == 0) n1 = 1;
        if (n2 == 0) n2 = 1;
        const PointXY m1{static_cast<int32_t>(x1 / n1), static_cast<int32_t>(y1 / n1)};
        const PointXY m2{static_cast<int32_t>(x2 / n2), static_cast<int32_t>(y2 / n2)};
        const bool same = m1.x == c1.x && m1.y == c1.y && m2.x == c2.x && m2.y == c2.y;
        c1 = m1;
        c2 = m2;
        // Unchanged centres would give the same assignment again, so further rounds could change
        // nothing.
        if (same) break;
    }
    *first = c1;
    *second = c2;
}

int32_t LOC_FindEyesInBand(const ImageBuffer* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           int32_t orientation, PointXY* first, PointXY* second, MemHandle mem) {
    // For a face from (50, 40) to (150, 140) the band starts at (60, 56) and measures 80 x 36.
    const int32_t x0 = left + (right - left) / 10;
    const int32_t y0 = top + 4 * (bottom - top) / 25;
    const int32_t bw = 4 * (right - left) / 5;
    const int32_t bh = 9 * (bottom - top) / 25;
    // Without working memory the clustering's start centres stand.
    PointXY c1{kBandWidth / 4, kBandHeight / 2}, c2{3 * kBandWidth / 4, kBandHeight / 2};
    ImageHeader* band = VIS_CreateImageHeap(VIS_SetPair(kBandWidth, kBandHeight), VIS_DEPTH_8U, 1, mem);
    ImageHeader* response = VIS_CreateImageHeap(VIS_SetPair(kBandWidth, kBandHeight), VIS_DEPTH_8U, 1, mem);
    if (band != nullptr && response != nullptr) {
        LOC_CropRotateLuma(image, band, x0, y0, bw, bh, 0, orientation);
        // Uses the horizontal strip with a 4 x 6 box, so wide dark bars respond in the 100 x 45
        // band.
        LOC_EyeBandResponse(band, response, mem, 1, 2, 3);
        LOC_ClusterTwoMeans(response, &c1, &c2);
    }
    // Scales band pixels back to the picture. With the band at (60, 56) and 80 wide, a centre of
    // (25, 22) becomes (80, 73).
    first->x = x0 + bw * c1.x / 100;
    first->y = y0 + bw * c1.y / 100;
    second->x = x0 + bw * c2.x / 100;
    second->y = y0 + bw * c2.y / 100;
    VIS_ReleaseImage(&band, mem);
    VIS_ReleaseImage(&response, mem);
    return 0;
}

// Each window covers three quarters of the face in both directions, and the two start a quarter
// apart. A face 96 wide gives windows 72 wide, shifted by 24.
void LOC_EyeWindows(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t orientation, PointXY origin[2],
                    int32_t* width, int32_t* height) {
    const int32_t W = right - left, H = bottom - top;
    *width = W * 18 / 24;
    *height = H * 18 / 24;
    const int32_t dx = W * 6 / 24, dy = H * 6 / 24;
    // The origins follow the rotation in LOC_CropRotateLuma: window 0 covers the patch-left part
    // of the upper face and window 1 the patch-right part. In orientation 2 patch x runs up the
    // picture, so window 0 is the lower one.
    switch (orientation) {
        case 1: origin[0] = {left, top}; origin[1] = {left + dx, top}; break;
        case 2: origin[0] = {left, top + dy}; origin[1] = {left, top}; break;
        case 3: origin[0] = {left + dx, top}; origin[1] = {left + dx, top + dy}; break;
        case 4: origin[0] = {left + dx, top + dy}; origin[1] = {left, top + dy}; break;
        default: origin[0] = origin[1] = {left, top}; break;
    }
}

void LOC_MapEyeGroup(const UprightGroup* group, int32_t window, PointXY origin, int32_t w, int32_t h,
                     int32_t orientation, int32_t box[4]) {
    // The group box centre, shifted by (patch / 30, patch / 40), is the eye; the second
    // window was sampled mirrored.
    int32_t bx = group->x + LOC_EYE_PATCH / 30, by = group->y + LOC_EYE_PATCH / 40;
    const int32_t bw = group->width, bh = group->height;
    // Undoes the mirroring by measuring from the other side. In a 68-pixel patch, bx = 12 with bw
    // = 20 becomes 36.
    if (window == 1) bx = LOC_EYE_PATCH - bx - bw;
    const bool across = orientation == 2 || orientation == 3;
    // Scale from patch to window in 16.16 fixed point, with the sides swapped for quarter turns
    // exactly as in the sampling.
    const int64_t fx = (static_cast<int64_t>(across ? h : w) << 16) / LOC_EYE_PATCH;
    const int64_t fy = (static_cast<int64_t>(across ? w : h) << 16) / LOC_EYE_PATCH;
    const int32_t X = static_cast<int32_t>((fx * bx) >> 16), Y = static_cast<int32_t>((fy * by) >> 16);
    const int32_t Wd = static_cast<int32_t>((fx * bw) >> 16), Hd = static_cast<int32_t>((fy * bh) >> 16);
    const PointXY o = origin;
    switch (orientation) {
        case 1: box[0] = o.x + X; box[1] = o.y + Y; box[2] = Wd; box[3] = Hd; break;
        // Patch x ran upwards, so the far end of the box becomes its top, and width and height
        // trade places. With h = 136, X = 24 and Wd = 40 the box starts 72 below the origin.
        case 2: box[0] = o.x + Y; box[1] = o.y + (h - Wd - X); box[2] = Hd; box[3] = Wd; break;
        case 3: box[0] = o.x + (w - Hd - Y); box[1] = o.y + X; box[2] = Hd; box[3] = Wd; break;
        default: box[0] = o.x + (w - X - Wd); box[1] = o.y + (h - Y - Hd); box[2] = Wd; box[3] = Hd; break;
    }
}

// Fills out with two boxes, each as x, y, width and height, whenever it returns 0. It uses the
// handle's cascade and writes to it, so one handle should not serve two calls at the same time.
int32_t LOC_LocateEyePair(EyePairHandle* handle, const ImageBuffer* image, int32_t left, int32_t top, int32_t right,
                          int32_t bottom, int32_t orientation, EyePair* out) {
    if (handle == nullptr || image == nullptr || out == nullptr) return 2;
    if (image->height < 1 || image->width < 1) return 2;
    if (left < 0 || left >= image->width || right < 0 || right >= image->width) return 2;
    if (top < 0 || top >= image->height || bottom < 0 || bottom >= image->height) return 2;
    MemHandle mem = handle->mem;
    BlockStore* store = VIS_CreateBlockStore(0, mem);
    if (store == nullptr) return 4;
    VIS_ClearBlockStore(store, mem);
    handle->cascade->stageLimit = 8;
    out->count = 0;

    PointXY origin[2];
    int32_t w = 0, h = 0;
    LOC_EyeWindows(left, top, right, bottom, orientation, origin, &w, &h);
    // Other orientations skip the cascade and go straight to the fallback.
    const bool windowed = orientation >= 1 && orientation <= 4;
    ImageHeader* sample = VIS_CreateImageHeap(VIS_SetPair(LOC_EYE_PATCH, LOC_EYE_PATCH), VIS_DEPTH_8U, 1, mem);
    if (sample == nullptr) {
        VIS_ReleaseBlockStore(&store, mem);
        return 4;
    }
    bool found[2] = {false, false};
    for (int32_t win = 0; win < 2 && windowed; ++win) {
        if (w <= 0 || h <= 0) continue;
        // The window index doubles as the mirror flag: window 0 is sampled as it is and window 1
        // mirrored.
        LOC_CropRotateLuma(image, sample, origin[win].x, origin[win].y, w, h, win, orientation);
        Sequence* groups = LOC_DetectUprightObjects(sample, handle->cascade, store, mem, 2);
        const UprightGroup* best = nullptr;
        for (int32_t i = 0; groups != nullptr && i < groups->total; ++i) {
            const auto* g = static_cast<const UprightGroup*>(VIS_GetSequenceItem(groups, i, nullptr));
            // Areas are compared in 64 bits. The strict test keeps the earlier group when two
            // areas are equal.
            if (best == nullptr || static_cast<int64_t>(g->width) * g->height >
                                       static_cast<int64_t>(best->width) * best->height)
                best = g;
        }
        if (best != nullptr) {
            found[win] = true;
            LOC_MapEyeGroup(best, win, origin[win], w, h, orientation, out->box[out->count]);
            out->count += 1;
        }
        // The groups come from a detection that works in this store, so it is cleared only after
        // best has been mapped.
        VIS_ClearBlockStore(store, mem);
    }
    // One hit is not enough: the fallback then replaces both boxes, so a pair never mixes the two
    // methods. Its boxes are points of size 1 x 1, by which a caller can tell them from scaled
    // cascade boxes of larger size.
    if (!found[0] || !found[1]) {
        PointXY e1, e2;
        LOC_FindEyesInBand(image, left, top, right, bottom, orientation, &e1, &e2, mem);
        const int32_t boxes[2][4] = {{e1.x, e1.y, 1, 1}, {e2.x, e2.y, 1, 1}};
        std::memcpy(out->box, boxes, sizeof boxes);
        out->count = 2;
    }
    VIS_ReleaseImage(&sample, mem);
    VIS_ReleaseBlockStore(&store, mem);
    return 0;
}

// result points into the handle's arrays instead of owning copies, so its contents last until the
// next call that passes the checks, or until the handle is destroyed.
int32_t LOC_LocateEyes(EyePairHandle* handle, const ImageBuffer* image, const FaceSet* faces, EyePairResult* result) {
    if (handle == nullptr || image == nullptr || faces == nullptr || result == nullptr) return 2;
    if (image->height < 1 || image->width < 1 || image->plane[0] == nullptr || image->pitch[0] < 1) return 2;
    if (!eyeFormat(image->format)) return 2;
    if (faces->count < 1 || faces->count > LOC_EYE_MAX_FACES || faces->orientations == nullptr ||
        faces->faces == nullptr)
        return 2;
    // All faces are checked before anything is written, so one bad face rejects the whole request
    // and leaves earlier results intact.
    for (int32_t i = 0; i < faces->count; ++i) {
        const FaceRect& f = faces->faces[i];
        const int32_t o = faces->orientations[i];
        // Values 5 to 12 are accepted here, although only 1 to 4 lead to cascade windows in
        // LOC_LocateEyePair.
        if (o < 1 || o > 12) return 2;
        if (f.left < 0 || f.left >= image->width || f.right < 0 || f.right >= image->width) return 2;
        if (f.top < 0 || f.top >= image->height || f.bottom < 0 || f.bottom >= image->height) return 2;
        // A face needs at least one pixel of extent each way; LOC_LocateEyePair does not test this
        // itself.
        if (f.left >= f.right || f.top >= f.bottom) return 2;
    }
    result->count = faces->count;
    result->bothEyes = 0;
    result->pairs = handle->results;
    result->found = handle->found;
    // The full arrays are cleared, not just the first count entries, so no pair from an earlier,
    // larger request remains.
    MemSet(handle->results, 0, sizeof(EyePair) * LOC_EYE_MAX_FACES);
    MemSet(handle->found, 0, 4 * LOC_EYE_MAX_FACES);
    for (int32_t i = 0; i < faces->count; ++i) {
        const FaceRect& f = faces->faces[i];
        const int32_t code = LOC_LocateEyePair(handle, image, f.left, f.top, f.right, f.bottom,
                                               faces->orientations[i], &handle->results[i]);
        // Stops at the first failure. Pairs already found stay in place, later entries are zero,
        // and result->count still gives the number of faces requested.
        if (code != 0) return code;
        // Pairs from the fallback also have a count of 2, so found and bothEyes include them.
        if (handle->results[i].count > 1) {
            handle->found[i] = 1;
            result->bothEyes += 1;
        }
    }
    return 0;
}

}  // extern "C"
