// Nose and mouth: a region below the eye line cut from the crop, shrunk to a fixed width and
// scanned with the Haar cascades; and the dark-band response and percentile threshold that
// the mouth-corner search shares.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "landmarks/first_pass.h"

namespace {

// Finds the nose and then the mouth on the upright gray crop, starting from the eye centres in
// points 0 and 7, which must be set beforehand. Both searches go the same way: place a rectangle
// below the eye line, cut and resize it, run a cascade on the small image, and map the hit back
// with the region's scale and origin. The nose fills points 15 to 17 and the mouth centre point
// 18. The signed hit counts travel on to the mouth-corner step, and LOC_CheckMouthBox uses the
// nose count to decide whether the nose can judge a mouth box.
constexpr double kPi = 3.14159265358979323846;

struct EyeAxis {
    int32_t mx, my, dx, dy, d;
};

// Takes the squares in double so that large distances cannot overflow int32, and cuts the length
// to a whole pixel. Eyes at (30, 40) and (70, 43) give midpoint (50, 41), dx 40, dy 3 and d 40.
EyeAxis eyeAxis(const LandmarkSet* set) {
    const LandmarkPoint& a = set->p[0];
    const LandmarkPoint& b = set->p[7];
    EyeAxis e;
    e.mx = (b.x + a.x) / 2;
    e.my = (b.y + a.y) / 2;
    e.dx = b.x - a.x;
    e.dy = b.y - a.y;
    e.d = static_cast<int32_t>(std::sqrt(static_cast<double>(e.dx) * e.dx + static_cast<double>(e.dy) * e.dy));
    return e;
}

// Cuts the inclusive rectangle out of the crop and shrinks it to the given width by nearest
// neighbour; null when the rectangle is empty or memory runs out. The result is a heap image.
ImageHeader* cutAndShrink(MemHandle mem, const ImageHeader* crop, const VisRect& r, int32_t targetWidth,
                          double* scaleOut) {
    const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (w < 1 || h < 1) return nullptr;
    // Crop pixels per region pixel, the factor that callers multiply hits by. It is below 1 when
    // the rectangle is narrower than the target, which enlarges the cut. A 72 by 90 rectangle with
    // target 36 gives 2.0 and a 36 by 45 image.
    const double scale = w / static_cast<double>(targetWidth);
    const int32_t ow = static_cast<int32_t>(w / scale + 0.5), oh = static_cast<int32_t>(h / scale + 0.5);
    *scaleOut = scale;
    if (ow < 1 || oh < 1) return nullptr;
    ScratchArena* arena = VIS_ArenaCreate(h * VIS_AlignUp(w, 4) + 28, mem);
    if (arena == nullptr) return nullptr;
    ImageHeader* cut = VIS_CopySubImage(crop, &r, arena);
    // Only the cut lives in the scratch arena. The result comes from the heap so that it outlives
    // VIS_ArenaDestroy below, and the caller has to release it.
    ScratchArena heap = VIS_HeapArena(mem);
    ImageHeader* out = cut != nullptr ? VIS_CreateImage(VIS_SetPair(ow, oh), VIS_DEPTH_8U, 1, &heap) : nullptr;
    if (out != nullptr) VIS_Resize(mem, cut, out, 0);
    VIS_ArenaDestroy(&arena);
    return out;
}

}  // namespace

extern "C" {

// Takes the upright bounding box of a tilted band that is d wide and runs from 0.2 d to 1.1 d
// below the eye midpoint, at right angles to the eye line. Level eyes at (30, 40) and (70, 40)
// give columns 30 to 70 and rows 48 to 84. The return value is 1.0 when the clamped box turns out
// empty.
double LOC_CutNoseRegion(MemHandle mem, const ImageHeader* crop, const LandmarkSet* set, int32_t origin[2],
                         ImageHeader** region) {
    *region = nullptr;
    const EyeAxis e = eyeAxis(set);
    // Angle between the eye line and the vertical, so sin is the horizontal share of the eye line
    // and cos the vertical one. Level eyes are handled apart because the quotient would divide by
    // zero.
    const double theta = e.dy == 0 ? kPi / 2 : std::atan(std::fabs(static_cast<double>(e.dx)) / std::fabs(static_cast<double>(e.dy)));
    // Going down at right angles to the eye line drifts right when point 7 is the higher eye (dy
    // below 0) and left otherwise.
    const double sigma = e.dy < 0 ? 1.0 : -1.0;
    const double c = std::cos(theta), s = std::sin(theta), d = e.d;
    const int32_t Xa = static_cast<int32_t>(e.mx + sigma * c * 0.2 * d + 0.5);
    const int32_t Xb = static_cast<int32_t>(e.mx + sigma * c * 1.1 * d + 0.5);
    const int32_t Ya = static_cast<int32_t>(e.my + s * 0.2 * d + 0.5);
    const int32_t Yb = static_cast<int32_t>(e.my + s * 1.1 * d + 0.5);
    VisRect r;
    // Xa is the near end of the band and Xb the far end. With a drift to the right the near end
    // bounds the box on the left and the far end on the right; with a drift to the left they
    // change places.
    if (e.dy < 0) {
        r.left = static_cast<int32_t>(Xa - s * d * 0.5 + 0.5);
        r.right = static_cast<int32_t>(Xb + s * d * 0.5 + 0.5);
    } else {
        r.left = static_cast<int32_t>(Xb - s * d * 0.5 + 0.5);
        r.right = static_cast<int32_t>(Xa + s * d * 0.5 + 0.5);
    }
    r.top = static_cast<int32_t>(Ya - c * d * 0.5 + 0.5);
    r.bottom = static_cast<int32_t>(Yb + c * d * 0.5 + 0.5);
    r.left = r.left < 0 ? 0 : r.left;
    r.right = r.right > crop->width - 1 ? crop->width - 1 : r.right;
    r.top = r.top < 0 ? 0 : r.top;
    r.bottom = r.bottom > crop->height - 1 ? crop->height - 1 : r.bottom;
    origin[0] = r.left;
    origin[1] = r.top;
    double scale = 1.0;
    *region = cutAndShrink(mem, crop, r, 36, &scale);
    return scale;
}

// The return value keeps the sign of LOC_DetectWithHaarCascade, so a negative count still places
// the points from a hit, while 0 means they were estimated from the eyes.
int32_t LOC_FindNose(MemHandle mem, HaarCascade* nose, const ImageHeader* crop, const ImageHeader* source,
                     LandmarkSet* set) {
    int32_t origin[2] = {0, 0};
    ImageHeader* region = nullptr;
    const double scale = LOC_CutNoseRegion(mem, crop, set, origin, &region);
    FaceRect hit[2] = {};
    const int32_t n = region != nullptr
                          ? LOC_DetectWithHaarCascade(mem, region, nullptr, nose, hit, LOC_HAAR_NOSE, nullptr, nullptr, 0, 0)
                          : 0;
    LandmarkPoint* P = set->p;
    if (n != 0) {
        const FaceRect& h = hit[0];
        // Half a region pixel is added before scaling, so the middle of a pixel is mapped and not
        // its corner. A hit with top 8 and bottom 23 at scale 2 and origin row 50 gives (15.5 +
        // 0.5) * 2 + 50 = 82.
        const int32_t cy = static_cast<int32_t>(((h.top + h.bottom) / 2.0 + 0.5) * scale + origin[1]);
        P[15] = {static_cast<int32_t>(((h.left + h.right) / 2.0 + 0.5) * scale + origin[0]), cy};
        P[16] = {static_cast<int32_t>(h.left * scale + origin[0]), cy};
        P[17] = {static_cast<int32_t>(h.right * scale + origin[0]), cy};
    } else {
        // Without a hit the nose is put eight tenths of the eye distance below the eyes, with its
        // sides a tenth to either side. Eyes at (30, 40) and (70, 40) give (50, 72), (46, 72) and
        // (54, 72).
        const int32_t dx = P[7].x - P[0].x;
        P[15] = {(P[0].x + P[7].x) / 2, (P[0].y + P[7].y) / 2 + (8 * dx) / 10};
        P[16] = {P[15].x - dx / 10, P[15].y};
        P[17] = {P[15].x + dx / 10, P[15].y};
    }
    if (P[15].y > source->height - 1) P[15].y = source->height - 1;
    if (P[16].x < 0) P[16].x = 0;
    if (P[17].x > source->width - 1) P[17].x = source->width - 1;
    VIS_ReleaseImage(&region, mem);
    return n;
}

double LOC_CutMouthRegion(MemHandle mem, const ImageHeader* crop, const LandmarkSet* set, int32_t origin[2],
                          ImageHeader** region, int32_t heightExcess) {
    *region = nullptr;
    // base is the crop height without the excess rows, so extra rows at the bottom do not push the
    // fixed proportions below it downwards.
    const int32_t W = crop->width, H = crop->height, base = H - heightExcess;
    const int32_t a = VIS_Round(0.3 * W);
    const int32_t b = VIS_Round((a / 2) * 0.875);
    const int32_t c = VIS_Round(0.806 * base);
    const int32_t e = VIS_Round(0.1 * base);
    // Lowest row the region must at least reach, whatever the eyes say. A 100 by 120 crop with an
    // excess of 20 gives about 81 + 13 + 10 = 104.
    const int32_t limit = c + b + e;
    const EyeAxis ax = eyeAxis(set);
    VisRect r;
    r.left = (3 * W) / 20;
    r.right = (17 * W) / 20;
    r.top = ax.my + ax.d / 2;
    r.bottom = ax.my + (18 * ax.d) / 10;
    // The order matters: the bottom is first lowered to the limit and only then held inside the
    // crop, since the limit itself may lie beyond the last row. A top in the last quarter of the
    // crop is replaced by the middle row, which keeps rows to scan when the eyes were found too
    // low.
    if (r.bottom < limit) r.bottom = limit;
    if (r.top >= (75 * H) / 100) r.top = H / 2;
    if (r.bottom >= H) r.bottom = H - 1;
    r.top = r.top < 0 ? 0 : r.top;
    origin[0] = r.left;
    origin[1] = r.top;
    double scale = 1.0;
    *region = cutAndShrink(mem, crop, r, 54, &scale);
    return scale;
}

// There is no estimate for the mouth: without a hit, point 18 and the box keep the caller's
// values, and the 0 returned is the only sign of it.
int32_t LOC_FindMouth(MemHandle mem, HaarCascade* mouth, const ImageHeader* crop, LandmarkSet* set,
                      int32_t heightExcess, int32_t, FaceRect* mouthBox) {
    int32_t origin[2] = {0, 0};
    ImageHeader* region = nullptr;
    const double scale = LOC_CutMouthRegion(mem, crop, set, origin, &region, heightExcess);
    FaceRect hit[2] = {};
    const int32_t n = region != nullptr
                          ? LOC_DetectWithHaarCascade(mem, region, nullptr, mouth, hit, LOC_HAAR_MOUTH, nullptr, nullptr, 0, 0)
                          : 0;
    if (n != 0) {
        const FaceRect& h = hit[0];
        set->p[18] = {static_cast<int32_t>(((h.left + h.right) / 2.0 + 0.5) * scale + origin[0]),
                      static_cast<int32_t>(((h.top + h.bottom) / 2.0 + 0.5) * scale + origin[1])};
        *mouthBox = {static_cast<int32_t>(h.left * scale + origin[0]), static_cast<int32_t>(h.top * scale + origin[1]),
                     static_cast<int32_t>(h.right * scale + origin[0]), static_cast<int32_t>(h.bottom * scale + origin[1])};
    }
    VIS_ReleaseImage(&region, mem);
    return n;
}

// Builds the mouth box expected under the nose and returns 1 if the given box covers at least 40
// percent of it. A nose 20 wide centred on column 50 at row 70 expects columns 37 to 63 and rows
// 76 to 93, an area of 486, so 27 by 8 shared pixels pass and 27 by 7 do not.
int32_t LOC_CheckMouthBox(const FaceRect* box, int32_t noseCount, const LandmarkSet* set, const ImageHeader* crop) {
    // An estimated nose (0) or a negative count is no basis for turning a mouth down, so the box
    // is accepted.
    if (noseCount < 1) return 1;
    const LandmarkPoint* P = set->p;
    const int32_t nw = P[17].x - P[16].x + 1;
    const int32_t s = (17 * nw) / 10;
    int32_t left = P[15].x - (4 * s) / 10, right = P[15].x + (4 * s) / 10;
    int32_t top = P[15].y + (3 * nw) / 10;
    int32_t bottom = top + s / 2;
    left = left < 0 ? 0 : left;
    right = right > crop->width - 1 ? crop->width - 1 : right;
    top = top > crop->height - 1 ? crop->height - 1 : top;
    bottom = bottom > crop->height - 1 ? crop->height - 1 : bottom;
    const int64_t ox = static_cast<int64_t>(std::min(right, box->right)) - std::max(left, box->left) + 1;
    const int64_t oy = static_cast<int64_t>(std::min(bottom, box->bottom)) - std::max(top, box->top) + 1;
    // Boxes that do not meet overlap by nothing; two negative extents must not multiply into
    // a positive overlap for a box far below and to the right of the expected one.
    const int64_t overlap = ox > 0 && oy > 0 ? ox * oy : 0;
    const int64_t area = static_cast<int64_t>(right - left + 1) * (bottom - top + 1);
    return static_cast<double>(overlap) < 0.4 * static_cast<double>(area) ? 0 : 1;
}

// Marks pixels whose surrounding window has a middle third darker than the rest: horizontal when
// bandFlag is set, vertical otherwise. The response is the window sum minus three times the middle
// sum. With rx and ry 3, a band of 40 on a ground of 100 gives 2880 - 3 * 480 = 1440, and a flat
// area gives 0. That balance needs the divided radius to be a multiple of 3.
void LOC_DarkBandResponse(const ImageHeader* source, const ImageHeader* integral, ImageHeader* destination,
                          ScratchArena* arena, int32_t bandFlag, int32_t rx, int32_t ry) {
    const int32_t w = source->width, h = source->height;
    auto* buffer = static_cast<int16_t*>(VIS_ArenaAlloc(w * h * 2, arena));
    // Cleared before the allocation is checked, so running out of memory leaves an empty map and
    // not old pixels.
    for (int32_t y = 0; y < destination->height; ++y)
        std::memset(destination->data + static_cast<int64_t>(y) * destination->pitch, 0, destination->width);
    if (buffer == nullptr) return;
    std::memset(buffer, 0, static_cast<size_t>(w) * h * 2);
    // The window does not fit into the source, so no response can be computed; the middle half in
    // each direction is marked instead. A source of 8 by 4 gets columns 2 to 5 and rows 1 to 2.
    if (w < 2 * rx + 1 || h < 2 * ry + 1) {
        const int32_t x1 = ((3 * w) >> 2) > 0 ? (3 * w) >> 2 : 1, y1 = ((3 * h) >> 2) > 0 ? (3 * h) >> 2 : 1;
        for (int32_t y = h >> 2; y < y1 && y < destination->height; ++y)
            for (int32_t x = w >> 2; x < x1 && x < destination->width; ++x)
                destination->data[static_cast<int64_t>(y) * destination->pitch + x] = 255;
        return;
    }
    // A caller's integral must belong to this source and have one more row and column than it,
    // because the boxes below read up to column w and row h.
    if (integral == nullptr) {
        ImageHeader* sum = VIS_CreateImage(VIS_SetPair(w + 1, h + 1), VIS_DEPTH_32S, 1, arena);
        if (sum == nullptr) return;
        VIS_Integral(source, sum, nullptr);
        integral = sum;
    }
    const int32_t R = integral->pitch / 4;
    const int32_t* I = reinterpret_cast<const int32_t*>(integral->data);
    auto box = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        // Sums are kept modulo 65536. The wrap cancels out in outer - 3 * inner as long as the
        // true difference fits 16 bits.
        return static_cast<int16_t>(static_cast<uint16_t>(I[y1 * R + x1] - I[y0 * R + x1] - I[y1 * R + x0] + I[y0 * R + x0]));
    };
    int16_t most = 0;
    for (int32_t y = ry; y <= h - ry - 1; ++y) {
        for (int32_t x = rx; x <= w - rx - 1; ++x) {
            const int16_t outer = box(x - rx, x + rx, y - ry, y + ry);
            const int16_t inner = bandFlag ? box(x - rx, x + rx, y - ry / 3, y + ry / 3)
                                           : box(x - rx / 3, x + rx / 3, y - ry, y + ry);
            const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(outer - 3 * inner));
            if (v > 0) {
                buffer[y * w + x] = v;
                if (v > most) most = v;
            }
        }
    }
    // Adding 1 avoids dividing by zero when nothing responded. A strongest response of 1440 then
    // maps to 254.
    const int32_t m = most + 1;
    for (int32_t y = 0; y < h && y < destination->height; ++y) {
        for (int32_t x = 0; x < w && x < destination->width; ++x) {
            int32_t v = buffer[y * w + x] * 255 / m;
            destination->data[static_cast<int64_t>(y) * destination->pitch + x] =
                static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void LOC_PercentileThreshold(const ImageHeader* source, ImageHeader* destination, ScratchArena* arena,
                             double fraction) {
    auto* hist = static_cast<int32_t*>(VIS_ArenaAlloc(256 * 4, arena));
    if (hist == nullptr) return;
    std::memset(hist, 0, 256 * 4);
    for (int32_t y = 0; y < source->height; ++y) {
        const uint8_t* row = source->data + static_cast<int64_t>(y) * source->pitch;
        for (int32_t x = 0; x < source->width; ++x) hist[row[x]] += 1;
    }
    const int32_t target = static_cast<int32_t>(destination->width * destination->height * fraction);
    int32_t sum = 0, level = -1;
    // Adds up the histogram from dark to bright until the target is reached; the last level added
    // is the threshold. With 100 pixels, fraction 0.9, 85 pixels at 0 and 10 at 12, the sum
    // reaches 95 at level 12. A target of 0 leaves the level at -1.
    for (int32_t v = 0; v < 256 && sum < target; ++v) {
        sum += hist[v];
        level = v;
    }
    VIS_Threshold(source, destination, level, 255);
}

// Points 0 and 7 must be set on entry. The cascades are loaded one after the other, each released
// before the next, so both are not held at once. A null cascade can also mean refused model data,
// yet it is reported as LOC_NO_MEMORY; if that happens for the mouth, the nose points are already
// written.
int32_t LOC_LocateFeatures(MemHandle mem, const ModelSet* models, const ImageHeader* crop, const ImageHeader* source,
                           LandmarkSet* set, int32_t heightExcess, ProgressCallback progress, int32_t user,
                           int32_t endPercent) {
    if (progress != nullptr && progress((3 * endPercent) / 4, 0, user) != 0) return LOC_CANCELLED;
    HaarCascade* nose = LOC_LoadHaarCascade(mem, models->nose);
    if (nose == nullptr) return LOC_NO_MEMORY;
    const int32_t noseCount = LOC_FindNose(mem, nose, crop, source, set);
    LOC_ReleaseHaarCascade(&nose, mem);
    HaarCascade* mouth = LOC_LoadHaarCascade(mem, models->mouth);
    if (mouth == nullptr) return LOC_NO_MEMORY;
    FaceRect box = {0, 0, 0, 0};
    const int32_t mouthCount = LOC_FindMouth(mem, mouth, crop, set, heightExcess, noseCount, &box);
    LOC_ReleaseHaarCascade(&mouth, mem);
    LOC_FindMouthCorners(mem, crop, set, mouthCount, noseCount, box);
    return LOC_OK;
}

}  // extern "C"
