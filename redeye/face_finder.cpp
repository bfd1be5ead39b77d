// The face finder's driver: the scan plan (the whole picture and three tiles), the skin
// mask of each level's working patch, the integral images, the two scans and the mapping
// of the boxes back to the picture.
#include <algorithm>
#include <cstring>

#include "redeye/eye_locator.h"
#include "redeye/face_finder.h"

namespace {

// Finds faces by scanning a picture at up to four levels: first the whole picture, or its centre
// when it is very large, then three overlapping tiles of the middle row. Each level is reduced by
// a whole factor into small colour planes, and a skin mask decides whether it is worth scanning.
// For the levels that pass, integral tables of brightness, red difference and skin feed the
// frontal scan, and at the first level the profile scan too. Boxes are mapped back to picture
// pixels and appended to one shared array. Pool blocks are nested by scope so that they are
// released in reverse order.
int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// All values are in picture pixels except factor; rect is left, top, right, bottom, with the last
// two inclusive.
struct Tiles {
    int32_t factor = 0, rect[4] = {}, tw = 0, th = 0, ox = 0, oy = 0;
};

}  // namespace

// Tests one pixel of each 2 x 2 cell and marks it with 4, so the count and any sum over the mask
// approximate a number of pixels. An odd last row or column is not tested. All three planes must
// be at full patch size, because they are read at the same x and y.
extern "C" int32_t RDE_SkinMask(const PlanarPatch* patch, uint8_t* mask, int32_t* countOut) {
    if (patch == nullptr || mask == nullptr || countOut == nullptr || patch->planes[0] == nullptr ||
        patch->planes[1] == nullptr || patch->planes[2] == nullptr || patch->width < 0 || patch->height < 0) {
        return RDE_ERR_INVALID_ARG;
    }
    const int32_t W = patch->width, H = patch->height;
    std::memset(mask, 0, static_cast<size_t>(W) * H);
    int32_t count = 0;
    for (int32_t y = 0; y + 1 < H; y += 2) {
        for (int32_t x = 0; x + 1 < W; x += 2) {
            const int32_t Y = patch->planes[0][y * patch->pitches[0] + x];
            const int32_t cb = patch->planes[1][y * patch->pitches[1] + x] - 128;
            const int32_t cr = patch->planes[2][y * patch->pitches[2] + x] - 128;
            // Colour conversion scaled by 256, so the limits below mean R above 95, G above 40, B
            // above 20, and R ahead of both by about 15. Y = 150, cb = -20, cr = 25 gives 47350,
            // 35565 and 29320, which passes.
            const int32_t R = 256 * Y + 358 * cr;
            const int32_t G = 256 * Y - 87 * cb - 183 * cr;
            const int32_t B = 256 * Y + 454 * cb;
            if (R > 24320 && G > 10240 && B > 5120 && R - G > 3839 && R - B > 3839) {
                mask[y * W + x] = 4;
                count += 4;
            }
        }
    }
    *countOut = count;
    return 0;
}

// Derives the tile layout the planner uses. The outputs are written only on success.
extern "C" int32_t RDE_FaceScanTiles(const RedEyeImage* image, int32_t* factorOut, int32_t rectOut[4],
                                     int32_t* tileWidthOut, int32_t* tileHeightOut, int32_t* overlapXOut,
                                     int32_t* overlapYOut) {
    if (image == nullptr || factorOut == nullptr || rectOut == nullptr || tileWidthOut == nullptr ||
        tileHeightOut == nullptr || overlapXOut == nullptr || overlapYOut == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    const int32_t w = image->width, h = image->height;
    Tiles t;
    if (w == 1024 && h == 768) {
        t = {2, {34, 32, 989, 735}, 340, 256, 32, 32};
    } else if (w == 768 && h == 1024) {
        t = {2, {32, 34, 735, 989}, 256, 340, 32, 32};
    } else {
        t.tw = w / 3;
        t.th = h / 3;
        // The factor is the smallest that fits a tile into 172 x 129 samples. For 3000 x 2000 the
        // tile is 1000 x 666, both quotients round up to 6, the overlaps are 125 and 83, and the
        // rectangle is {125, 83, 2874, 1916}.
        t.factor = std::max(ceilDiv(t.tw, 172), ceilDiv(t.th, 129));
        if (t.tw < t.factor || t.th < t.factor || t.factor < 1) return RDE_ERR_FORMAT;
        if (t.factor <= 10) {
            t.ox = std::max(5, t.tw >> 3);
            t.oy = std::max(5, t.th >> 3);
            t.rect[0] = t.ox;
            t.rect[1] = t.oy;
            t.rect[2] = w - t.ox - 1;
            t.rect[3] = h - t.oy - 1;
        } else {
            // Beyond ten-fold reduction the tile is held at 1720 x 1290, and the three by three
            // block of 5160 x 3870 is centred in the picture.
            t.factor = 10;
            t.tw = 1720;
            t.th = 1290;
            t.ox = 215;
            t.oy = 161;
            t.rect[0] = (w - 5160) / 2 + 216;
            t.rect[1] = (h - 3870) / 2 + 162;
            t.rect[2] = w - t.rect[0] - 1;
            t.rect[3] = h - t.rect[1] - 1;
        }
    }
    if (!(t.rect[0] < t.rect[2] && t.rect[1] < t.rect[3])) return RDE_ERR_FORMAT;
    *factorOut = t.factor;
    for (int i = 0; i < 4; ++i) rectOut[i] = t.rect[i];
    *tileWidthOut = t.tw;
    *tileHeightOut = t.th;
    *overlapXOut = t.ox;
    *overlapYOut = t.oy;
    return 0;
}

namespace {

// Level 0: the whole picture, or above ten-fold reduction a centred area of about
// 1720 x 1290 pixels. False when the picture is smaller than its factor.
bool wholeLevel(int32_t w, int32_t h, ScanLevel* level) {
    // These two sizes have fixed boxes; here columns 2 to 1021 give exactly 170 samples at factor
    // 6.
    if (w == 1024 && h == 768) {
        *level = {6, 2, 0, 1021, 767};
        return true;
    }
    if (w == 768 && h == 1024) {
        *level = {6, 0, 2, 767, 1021};
        return true;
    }
    const int32_t f = std::max(ceilDiv(w, 172), ceilDiv(h, 129));
    if (f < 1 || w < f || h < f) return false;
    // The box is cut to a multiple of twice the factor, so the patch has even sides. A 1000 x 700
    // picture gets factor 6 and ends at column 995 and row 695, a patch of 166 x 116.
    if (f <= 10) {
        *level = {f, 0, 0, 2 * f * (w / (2 * f)) - 1, 2 * f * (h / (2 * f)) - 1};
        return true;
    }
    // Centres an area with an even start and a length that is a multiple of 20, twice the factor.
    // Size 3000 with area 1720 gives 640 to 2359. A size below the area starts at 0 and is cut by
    // the last line: 1200 with area 1290 first ends at 1279, then at 1199.
    auto span = [](int32_t size, int32_t area, int32_t* lo, int32_t* hi) {
        const int32_t d = size - area;
        const int32_t half = (d + (d & 1)) / 2;
        *lo = std::max(0, half + (half & 1));
        *hi = *lo + 20 * ((size - 2 * half) / 20) - 1;
        if (*hi >= size) *hi = *lo + 20 * ((size - *lo) / 20) - 1;
    };
    level->factor = 10;
    span(w, 1720, &level->left, &level->right);
    span(h, 1290, &level->top, &level->bottom);
    return level->right > level->left && level->bottom > level->top;
}

}  // namespace

// Returns a block of four levels that the caller has to pop from the pool. Level 0 is checked
// before the push, so a picture that is too small leaves nothing to release.
extern "C" ScanLevel* RDE_PlanFaceScan(StackPool* pool, const RedEyeImage* image, int32_t* countOut) {
    if (countOut != nullptr) *countOut = 0;
    if (pool == nullptr || image == nullptr || countOut == nullptr) return nullptr;
    ScanLevel whole;
    if (!wholeLevel(image->width, image->height, &whole)) return nullptr;
    auto* plan = static_cast<ScanLevel*>(RDE_PoolPush(pool, 4 * sizeof(ScanLevel)));
    if (plan == nullptr) return nullptr;
    std::memset(plan, 0, 4 * sizeof(ScanLevel));
    plan[0] = whole;
    Tiles t;
    // Without a valid tile layout the plan still holds the whole picture.
    if (RDE_FaceScanTiles(image, &t.factor, t.rect, &t.tw, &t.th, &t.ox, &t.oy) != 0) {
        *countOut = 1;
        return plan;
    }
    const int32_t step = 2 * t.factor;
    // Column and row of each tile in the three by three grid: centre, left and right of the middle
    // row.
    const int32_t positions[3][2] = {{1, 1}, {0, 1}, {2, 1}};
    for (int32_t i = 0; i < 3; ++i) {
        ScanLevel& l = plan[i + 1];
        l.factor = t.factor;
        // Tiles advance by their size less the overlap, so a face cut by one edge may lie whole in
        // the next tile. For 3000 x 2000 the centre tile starts at 125 + 875 = 1000 and the right
        // one at 1875, moved to the even 1876.
        l.left = t.rect[0] + positions[i][0] * (t.tw - t.ox);
        l.top = t.rect[1] + positions[i][1] * (t.th - t.oy);
        l.left += l.left & 1;
        l.top += l.top & 1;
        l.right = l.left + step * (t.tw / step) - 1;
        // A tile that would pass the rectangle is shortened by whole steps, which keeps its sides
        // multiples of twice the factor.
        if (l.right > t.rect[2]) l.right = l.left + step * ((t.rect[2] - l.left) / step) - 1;
        l.bottom = l.top + step * (t.th / step) - 1;
        if (l.bottom > t.rect[3]) l.bottom = l.top + step * ((t.rect[3] - l.top) / step) - 1;
    }
    *countOut = 4;
    return plan;
}

// The array must hold maxFrontal plus maxProfile boxes. Frontal finds of the tiles follow the
// profile finds of the first level, so the result is not split into two runs. Boxes of different
// levels are not merged here.
extern "C" int32_t RDE_FindFaces(StackPool* pool, const RedEyeImage* image, const FaceCascade* frontal,
                                 const FaceCascade* profile, DetectionBox* boxes, int32_t maxFrontal,
                                 int32_t maxProfile) {
    if (pool == nullptr || image == nullptr || frontal == nullptr || profile == nullptr || boxes == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    maxFrontal = std::max(maxFrontal, 0);
    maxProfile = std::max(maxProfile, 0);
    const int32_t m = std::min(image->width, image->height);
    // Face sides run from 1/32 to 1/2 of the shorter picture side, then are divided by the level's
    // factor: a short side of 2000 at factor 10 gives 6 to 100 samples.
    const int32_t largest = m >> 1, smallest = m >> 5;
    int32_t levels = 0;
    ScanLevel* plan = RDE_PlanFaceScan(pool, image, &levels);
    if (plan == nullptr) return RDE_ERR_WORK_MEMORY;
    int32_t frontalFound = 0, profileFound = 0;
    for (int32_t li = 0; li < levels && (frontalFound < maxFrontal || profileFound < maxProfile); ++li) {
        const ScanLevel& level = plan[li];
        const int32_t f = level.factor;
        if (f < 1 || level.right < level.left || level.bottom < level.top) continue;
        const int32_t W = (level.right - level.left + 1) / f, H = (level.bottom - level.top + 1) / f;
        if (W <= 0 || H <= 0) continue;
        const uint32_t area = static_cast<uint32_t>(W) * static_cast<uint32_t>(H);
        const int32_t maxSide = largest / f, minSide = smallest / f;
        rde::PoolBlock lumaCr(pool, 2 * area);
        if (!lumaCr) continue;
        rde::PoolBlock skinIntegral(pool, 2 * area);
        if (!skinIntegral) continue;
        uint8_t* luma = lumaCr.as<uint8_t>();
        uint8_t* cr = luma + area;
        bool go = false;
        {
            // The blue-difference plane and the mask are needed only for the skin test; this scope
            // gives them back before the much larger integral block is taken.
            rde::PoolBlock cb(pool, area);
            if (!cb) continue;
            const FaceRect box{level.left, level.top, level.right, level.bottom};
            const int32_t filled = RDE_DownscaleToPlanes(image, f, luma, cb.as<uint8_t>(), cr, &box);
            rde::PoolBlock mask(pool, area);
            if (!mask) continue;
            PlanarPatch patch{};
            patch.width = W;
            patch.height = H;
            patch.format = RDE_FORMAT_PLANAR;
            patch.pitches[0] = patch.pitches[1] = patch.pitches[2] = W;
            patch.planes[0] = luma;
            patch.planes[1] = cb.as<uint8_t>();
            patch.planes[2] = cr;
            int32_t skin = 0;
            const int32_t masked = filled == 0 ? RDE_SkinMask(&patch, mask.as<uint8_t>(), &skin) : -1;
            // Levels with hardly any skin are skipped before the costly tables are built.
            go = filled == 0 && masked == 0 && skin > minSide;
            // Patches hold at most 172 x 129 samples, so the mask total is at most 22188 and fits
            // the 16-bit entries.
            if (go) RDE_Integral16(mask.as<uint8_t>(), W, H, skinIntegral.as<uint16_t>());
        }
        if (!go) continue;
        rde::PoolBlock integrals(pool, 16 * area);
        if (!integrals) continue;
        int32_t* lumaSum = integrals.as<int32_t>();
        int32_t* lumaSquares = lumaSum + area;
        int32_t* crSum = lumaSquares + area;
        int32_t* crSquares = crSum + area;
        // At 22188 samples even an all-white patch has a square total of 1442774700, which fits 32
        // signed bits.
        RDE_IntegralWithSquares(luma, W, H, lumaSum, lumaSquares);
        RDE_IntegralWithSquares(cr, W, H, crSum, crSquares);
        // Scans report patch samples; the level's factor and origin turn them into picture pixels,
        // so with factor 10 and left 640 sample 12 becomes 760. It has to run once per box, before
        // the next level changes both.
        auto mapBack = [&](int32_t from, int32_t n) {
            for (int32_t i = from; i < from + n; ++i) {
                DetectionBox& b = boxes[i];
                b = {level.left + f * b.left, level.left + f * b.right, level.top + f * b.top,
                     level.top + f * b.bottom, b.pose};
            }
        };
        // Appends one cascade's finds at this level after all boxes so far, in picture pixels.
        auto scanInto = [&](decltype(&RDE_ScanFrontalFaces) scan, const FaceCascade* cascade, int32_t& found,
                            int32_t most) {
            const int32_t at = frontalFound + profileFound;
            const int32_t n = scan(pool, cascade, lumaSum, lumaSquares, crSum, crSquares, skinIntegral.as<uint16_t>(),
                                   W, H, maxSide, minSide, boxes + at, most - found, lumaCr.as<uint8_t>());
            if (n > 0) {
                mapBack(at, n);
                found += n;
            }
        };
        if (frontalFound < maxFrontal) scanInto(RDE_ScanFrontalFaces, frontal, frontalFound, maxFrontal);
        // Profile faces are sought only at level 0; the tiles add frontal faces alone.
        if (li == 0 && profileFound < maxProfile) scanInto(RDE_ScanProfileFaces, profile, profileFound, maxProfile);
    }
    // The plan was pushed first, so it is popped last, after the blocks of every level are gone.
    RDE_PoolPop(pool, plan);
    return frontalFound + profileFound;
}
