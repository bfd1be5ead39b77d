// The template matcher: finds where the patch around a known eye repeats best inside one
// search box. Works on a coarse grid whose steps follow the template size, evaluates only the
// positions whose redness stands out from their surroundings (the brightest 1/80 of a
// redness-contrast map) and scores them with a subsampled luma and Cr difference.
#include <algorithm>
#include <climits>
#include <cstring>

#include "redeye/integral.h"
#include "redeye/partner_template.h"
#include "redeye/sampling.h"

namespace {

// Box edges are inclusive, so columns 70 to 131 are 62 wide.
int32_t width(const FaceRect& b) { return b.right - b.left + 1; }
int32_t height(const FaceRect& b) { return b.bottom - b.top + 1; }

// Widens by the same amount at both ends and clips to the picture, so a span at the border grows
// by less than asked. Callers measure the box again afterwards.
void growSpan(int32_t* lo, int32_t* hi, int32_t by, int32_t bound) {
    *lo = std::max(*lo - by, 0);
    *hi = std::min(*hi + by, bound - 1);
}

// Moves the edges inwards to an even left and an odd right column, so 71 to 130 becomes 72 to 129.
// Shrinking cannot leave the picture, but it can cost two columns.
void alignColumns(FaceRect* b) {
    b->left += b->left & 1;
    if ((b->right & 1) == 0) b->right -= 1;
}

// Grows a small template and a search box smaller than the template; false when either
// cannot be used.
bool matcherGeometry(const RedEyeImage& image, FaceRect* t, FaceRect* s) {
    const int32_t W = image.width, H = image.height;
    const int32_t w = width(*t), h = height(*t);
    if (w < h) {
        // A height of 4 grows by 2 on each side to 8, and a height of 5 by 1 to 7. The longer side
        // is brought to at least 7 and the shorter to at least 5 where the picture has room.
        if (h < 7) growSpan(&t->top, &t->bottom, (8 - h) / 2, H);
        if (w < 5) growSpan(&t->left, &t->right, (6 - w) / 2, W);
    } else {
        if (w < 7) growSpan(&t->left, &t->right, (8 - w) / 2, W);
        if (h < 5) growSpan(&t->top, &t->bottom, (6 - h) / 2, H);
    }
    alignColumns(t);
    // Clipping and alignment may have taken back what was gained, so the size is tested after
    // both.
    if (t->left >= t->right || std::min(width(*t), height(*t)) < 3) return false;
    const int32_t tw = width(*t), th = height(*t);
    // The missing width is halved rounding up, so a search box 5 columns too narrow grows by 3 on
    // each side.
    if (width(*s) < tw) growSpan(&s->left, &s->right, (tw - width(*s) + 1) / 2, W);
    if (height(*s) < th) growSpan(&s->top, &s->bottom, (th - height(*s) + 1) / 2, H);
    alignColumns(s);
    return s->left < s->right && width(*s) >= tw && height(*s) >= th;
}

// Integral sums with the integral read as 0 above and left of the map and as its last
// column and row beyond it.
struct BoxSums {
    const int32_t* integral;
    int32_t w, h;
    int64_t at(int32_t x, int32_t y) const {
        // Reading 0 before the first column and row lets a sum include them by passing -1 as its
        // lower corner.
        if (x < 0 || y < 0) return 0;
        x = std::min(x, w - 1);
        y = std::min(y, h - 1);
        return integral[static_cast<intptr_t>(y) * w + x];
    }
    // Sum over columns x0 + 1 .. x1 and rows y0 + 1 .. y1.
    int64_t sum(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
        // The corner above and left was subtracted twice with the two strips, so it is added back
        // once.
        return at(x0, y0) + at(x1, y1) - at(x1, y0) - at(x0, y1);
    }
};

const uint8_t* lumaAt(const RedEyeImage& im, int32_t x, int32_t y) {
    return im.planes[0] + static_cast<intptr_t>(y) * im.pitches[0] + x;
}
const uint8_t* chromaAt(const RedEyeImage& im, int32_t x, int32_t y) {
    // One chroma row serves two picture rows, and its byte pairs serve two columns each. Column 7
    // therefore reads from offset 6, where its pair begins.
    return im.planes[1] + static_cast<intptr_t>(y / 2) * im.pitches[1] + (x / 2) * 2;
}
const uint8_t* packedAt(const RedEyeImage& im, int32_t x, int32_t y) {
    uint8_t* p = im.data;
    RDE_StepPixelPointer(&p, y, RDE_FORMAT_UYVY, x, im.pitch);
    return p;
}

}  // namespace

namespace rde {

// Walks down from the highest value until the quota is filled. For 8000 positions the quota is
// 100; with 60 in bin 90, 50 in bin 89 and none above, the answer is 89. Below 80 positions the
// quota is 10, and with fewer than 10 the result is -1, which lets them all through.
int32_t candidateThreshold(const int32_t histogram[256], int32_t positions) {
    const int32_t quota = positions / 80 != 0 ? positions / 80 : 10;
    int32_t running = 0;
    for (int32_t b = 255; b >= 0; --b) {
        running += histogram[b];
        if (running >= quota) return b;
    }
    return -1;
}

}  // namespace rde

// Copies both boxes into a pool record, adjusts them there and fixes the coarse grid. The caller's
// boxes stay unchanged. It returns null when a box is unusable or the template would be too small
// for the memory at hand, and the record is popped again in those cases.
extern "C" TemplateMatcher* RDE_TemplateMatcherCreate(StackPool* pool, const RedEyeImage* image,
                                                      const FaceRect* templateBox, const FaceRect* searchBox) {
    if (pool == nullptr || image == nullptr || templateBox == nullptr || searchBox == nullptr) return nullptr;
    if (templateBox->right < templateBox->left || templateBox->bottom < templateBox->top ||
        searchBox->right < searchBox->left || searchBox->bottom < searchBox->top) {
        return nullptr;
    }
    auto* m = static_cast<TemplateMatcher*>(rde::pushRecord(pool, sizeof(TemplateMatcher)));
    if (m == nullptr) return nullptr;
    m->image = image;
    m->pool = pool;
    m->templateBox = *templateBox;
    m->searchBox = *searchBox;
    if (!matcherGeometry(*image, &m->templateBox, &m->searchBox)) {
        rde::popRecord(pool, m);
        return nullptr;
    }
    const int32_t tw = width(m->templateBox), th = height(m->templateBox);
    const int32_t sw = width(m->searchBox), sh = height(m->searchBox);
    // The longer side is coarsened toward 16 cells, the shorter toward 8.
    if (tw < th) {
        m->verticalShift = RDE_FloorLog2(static_cast<uint32_t>(th >> 4));
        m->horizontalShift = RDE_FloorLog2(static_cast<uint32_t>(tw >> 3));
    } else {
        // A template of 62 by 62 gets shifts 1 and 2, because 62 >> 4 is 3 and 62 >> 3 is 7. Its
        // coarse size is then 30 by 15.
        m->horizontalShift = RDE_FloorLog2(static_cast<uint32_t>(tw >> 4));
        m->verticalShift = RDE_FloorLog2(static_cast<uint32_t>(th >> 3));
    }
    m->templateCoarseWidth = (tw - 2) >> m->horizontalShift;
    m->templateCoarseHeight = (th - 2) >> m->verticalShift;
    // The search box uses the template's shifts, so that a cell covers the same step in both and
    // their sizes can be compared.
    m->searchCoarseWidth = (sw - 2) >> m->horizontalShift;
    m->searchCoarseHeight = (sh - 2) >> m->verticalShift;
    // Memory level: how often the search must be quartered to fit the pool; the template must
    // keep 16 x 8 pixels at that level.
    int32_t level = 0;
    // The estimate is three bytes per search pixel. With a search of 400 by 200 and 100000 bytes
    // free, 240000 falls to 60000 at level 1, and the template then needs 32 by 16 pixels. The
    // level only decides whether to go on and is not stored.
    int64_t v = 3 * static_cast<int64_t>(sw) * sh;
    const int64_t free = RDE_PoolFreeBytes(pool);
    // The limit of 31 keeps the shifts below within the width of an int32_t even when the pool has
    // nothing free.
    while (v >= free && level < 31) {
        v >>= 2;
        ++level;
    }
    const int32_t tl = tw >> level, hl = th >> level;
    if (std::max(tl, hl) < 16 || std::min(tl, hl) < 8) {
        rde::popRecord(pool, m);
        return nullptr;
    }
    return m;
}

extern "C" void RDE_TemplateMatcherFree(TemplateMatcher* matcher) {
    if (matcher != nullptr) rde::popRecord(matcher->pool, matcher);
}

extern "C" void RDE_TemplateCoarseSize(const TemplateMatcher* m, int32_t* w, int32_t* h) {
    if (w != nullptr) *w = m->templateCoarseWidth;
    if (h != nullptr) *h = m->templateCoarseHeight;
}

extern "C" void RDE_SearchCoarseSize(const TemplateMatcher* m, int32_t* w, int32_t* h) {
    if (w != nullptr) *w = m->searchCoarseWidth;
    if (h != nullptr) *h = m->searchCoarseHeight;
}

// Larger templates are sampled more thinly. A shorter side of 62 gives 1, one of 64 gives 2 and
// one of 128 gives 3.
extern "C" int32_t RDE_TemplateSadStep(const TemplateMatcher* m) {
    const int32_t s = std::min(width(m->templateBox), height(m->templateBox));
    if (s < 32) return 0;
    if (s < 64) return 1;
    return RDE_FloorLog2(static_cast<uint32_t>(s / 16));
}

// Pops the integral before the map, the reverse of the order in which they were pushed. The
// context's mask points into the map, so it is cleared as well.
extern "C" void RDE_ReleaseCandidateMask(PartnerContext* context, uint8_t* map, int32_t* integral) {
    if (context == nullptr) return;
    if (integral != nullptr) RDE_PoolPop(context->pool, integral);
    if (map != nullptr) RDE_PoolPop(context->pool, map);
    context->mask = nullptr;
}

// Turns the search box into a map holding 1 where a template position is worth scoring. Redness is
// summed into an integral, then each position compares the mean around its centre with the mean of
// the rest of the template. On success the map and integral stay on the pool, and the caller gives
// them back with RDE_ReleaseCandidateMask.
extern "C" int32_t RDE_BuildCandidateMask(PartnerContext* context, const uint8_t* luma, const uint8_t* chroma,
                                          int32_t twc, int32_t thc, int32_t swc, int32_t shc, int32_t sw,
                                          int32_t sh, int32_t** integralOut, uint8_t** mapOut, int32_t* zero) {
    if (zero != nullptr) *zero = 0;
    if (context == nullptr || luma == nullptr || twc <= 0 || thc <= 0 || swc < twc || shc < thc) return 0;
    StackPool* pool = context->pool;
    const RedEyeImage& image = *context->image;
    const bool packed = image.format == RDE_FORMAT_UYVY;
    if (!packed && chroma == nullptr) return 0;
    const uint32_t cells = static_cast<uint32_t>(swc) * static_cast<uint32_t>(shc);
    // Keeps four bytes per cell within 32 bits, as 4 * 0x3FFFFFFF is 4294967292.
    if (cells > 0x3FFFFFFFu) return 0;
    auto* map = static_cast<uint8_t*>(RDE_PoolPush(pool, cells));
    if (map == nullptr) return 0;
    auto* integral = static_cast<int32_t*>(RDE_PoolPush(pool, 4 * cells));
    if (integral == nullptr) {
        RDE_PoolPop(pool, map);
        return 0;
    }
    auto* histogram = static_cast<int32_t*>(RDE_PoolPush(pool, 256 * 4));
    if (histogram == nullptr) {
        RDE_ReleaseCandidateMask(context, map, integral);
        return 0;
    }
    std::memset(map, 0, cells);
    std::memset(integral, 0, 4 * static_cast<size_t>(cells));
    std::memset(histogram, 0, 256 * 4);
    int32_t sum = 0;
    if (packed) {
        RDE_RednessMapHistogramPacked(map, histogram, &sum, luma, swc, shc, sw, sh, image.pitch);
    } else {
        RDE_RednessMapHistogramSemiPlanar(map, histogram, &sum, luma, chroma, swc, shc, sw, sh, image.pitches[0],
                                          image.pitches[1]);
    }
    // The histogram lies above the integral and the map on the pool, so it comes off before either
    // can.
    RDE_PoolPop(pool, histogram);
    RDE_IntegralImageRotated(map, swc, shc, integral, 0);

    const int32_t nx = swc - twc + 1, ny = shc - thc + 1;
    // The redness now lives on in the integral, so the map is reused for positions. There are
    // never more positions than cells, so they fit.
    std::memset(map, 0, static_cast<size_t>(nx) * ny);
    histogram = static_cast<int32_t*>(RDE_PoolPush(pool, 256 * 4));
    if (histogram == nullptr) {
        RDE_ReleaseCandidateMask(context, map, integral);
        return 0;
    }
    std::memset(histogram, 0, 256 * 4);
    // The context's shifts turn the eye radius into cells, so they must already match the grid
    // given by swc and shc. A small eye still gets one cell each way.
    const int32_t hx = std::max(1, context->radius >> context->horizontalShift);
    const int32_t hy = std::max(1, context->radius >> context->verticalShift);
    const int64_t innerArea = static_cast<int64_t>(2 * hx + 1) * (2 * hy + 1);
    const int64_t outerArea = static_cast<int64_t>(twc) * thc - innerArea;
    const BoxSums I{integral, swc, shc};
    for (int32_t i = 0; i < ny; ++i) {
        for (int32_t j = 0; j < nx; ++j) {
            const int32_t cx = j + twc / 2, cy = i + thc / 2;
            const int64_t inner = I.sum(cx - hx, cy - hy, cx + hx, cy + hy);
            const int64_t whole = I.sum(j, i, j + twc - 1, i + thc - 1);
            const int64_t innerMean = inner / innerArea;
            // A template no larger than the centre box has no ring to compare with.
            const int64_t outerMean = outerArea > 0 ? (whole - inner) / outerArea : innerMean;
            // Only a centre redder than its surroundings scores. Means 90 and 30 give 60, while 30
            // and 90 give 0. The cap at 255 lets the value fit a byte and index the histogram.
            const int64_t value = outerMean < innerMean ? std::min<int64_t>(innerMean - outerMean, 255) : 0;
            map[static_cast<intptr_t>(i) * nx + j] = static_cast<uint8_t>(value);
            ++histogram[value];
        }
    }
    const int32_t positions = nx * ny;
    const int32_t threshold = rde::candidateThreshold(histogram, positions);
    // The comparison is strict, so positions in the threshold bin itself drop out and, unless the
    // threshold is -1, fewer than the quota remain.
    for (int32_t p = 0; p < positions; ++p) map[p] = map[p] > threshold ? 1 : 0;
    RDE_PoolPop(pool, histogram);
    context->mask = map;
    if (integralOut != nullptr) *integralOut = integral;
    if (mapOut != nullptr) *mapOut = map;
    return 1;
}

// Scores one placement of the template by the luma and chroma difference at equal sizes. The
// result is -1 for a format other than the two handled.
extern "C" int32_t RDE_TemplateCost(const PartnerContext* context, const FaceRect* t, const int32_t position[2]) {
    const RedEyeImage& im = *context->image;
    const int32_t tw = width(*t), th = height(*t);
    // Columns advance twice as far as rows, so the column step stays even and sampling keeps to
    // the start of a chroma pair. A shift of 1 gives steps of 2 rows and 4 columns.
    const int32_t rowStep = 1 << context->sadShift, columnStep = 2 << context->sadShift;
    const int32_t x = position[0], y = position[1];
    if (im.format == RDE_FORMAT_NV12) {
        const uint32_t sad = RDE_TemplateSadSemiPlanar(lumaAt(im, t->left, t->top), chromaAt(im, t->left, t->top),
                                                       lumaAt(im, x, y), chromaAt(im, x, y), tw, th, im.pitches[0],
                                                       im.pitches[1], rowStep, columnStep);
        return static_cast<int32_t>(sad);
    }
    if (im.format == RDE_FORMAT_UYVY) {
        return RDE_TemplateSadPacked(packedAt(im, t->left, t->top), packedAt(im, x, y), tw, th, im.pitch, rowStep,
                                     columnStep);
    }
    return -1;
}

// Builds the candidate map for the search box, scores the marked positions in full picture
// coordinates and keeps the cheapest. It returns 0 for bad input, a failed map or a stop asked for
// by the progress call, and then leaves cost and best alone.
extern "C" int32_t RDE_MatchTemplate(PartnerContext* context, TemplateMatcher* m, int32_t* zero, int32_t* cost,
                                     FaceRect* best) {
    if (zero != nullptr) *zero = 0;
    if (context == nullptr || m == nullptr) return 0;
    const RedEyeImage& im = *m->image;
    const FaceRect& s = m->searchBox;
    const uint8_t* luma = nullptr;
    const uint8_t* chroma = nullptr;
    if (im.format == RDE_FORMAT_NV12) {
        luma = lumaAt(im, s.left, s.top);
        chroma = chromaAt(im, s.left, s.top);
    } else if (im.format == RDE_FORMAT_UYVY) {
        luma = packedAt(im, s.left, s.top);
    } else {
        return 0;
    }
    const int32_t twc = m->templateCoarseWidth, thc = m->templateCoarseHeight;
    const int32_t swc = m->searchCoarseWidth, shc = m->searchCoarseHeight;
    if (swc < twc || shc < thc || twc <= 0 || thc <= 0) return 0;
    const int32_t nx = swc - twc + 1, ny = shc - thc + 1;
    const int32_t sw = width(s), sh = height(s);
    int32_t* integral = nullptr;
    uint8_t* map = nullptr;
    int32_t z = 0;
    if (RDE_BuildCandidateMask(context, luma, chroma, twc, thc, swc, shc, sw, sh, &integral, &map, &z) == 0) return 0;
    const int32_t W = im.width, H = im.height;
    const int32_t tw = width(m->templateBox), th = height(m->templateBox);
    const int32_t stepX = sw / swc, stepY = sh / shc;
    int32_t bestCost = INT32_MAX, bestE = 0, bestF = 0;
    for (int32_t f = 0; f < ny; ++f) {
        for (int32_t e = 0; e < nx; ++e) {
            if (map[static_cast<intptr_t>(f) * nx + e] == 0) continue;
            // Scales the cell index to pixels, then rounds down to the grid step and an even
            // column. With sw = 400, swc = 99 and e = 30 this gives 121, and a step of 4 makes it
            // 120.
            int32_t px = static_cast<int32_t>(static_cast<int64_t>(sw) * e / swc);
            px = (px - px % stepX) & ~1;
            int32_t py = static_cast<int32_t>(static_cast<int64_t>(sh) * f / shc);
            py -= py % stepY;
            const int32_t x = s.left + px, y = s.top + py;
            // A position near the right or bottom edge may push the full template past the
            // picture, so it is skipped before its pixels are read.
            if (x + tw - 1 >= W || y + th - 1 >= H) continue;
            // Progress is called from every sixteenth coarse row, and there just for marked
            // positions. Any nonzero code ends the match, including the -8 that RDE_AddPartnerEyes
            // treats separately.
            if (context->progress != nullptr && f % 16 == 0 &&
                context->progress(context->percentage, context->user, nullptr) != 0) {
                RDE_ReleaseCandidateMask(context, map, integral);
                return 0;
            }
            const int32_t position[2] = {x, y};
            const int32_t c = RDE_TemplateCost(context, &m->templateBox, position);
            // The first of several equal costs wins, in row order.
            if (c < bestCost) {
                bestCost = c;
                bestE = e;
                bestF = f;
            }
        }
    }
    RDE_ReleaseCandidateMask(context, map, integral);
    if (cost != nullptr) *cost = bestCost;
    // The box is in coarse cells relative to the search box, not in pixels. When no position was
    // scored it sits at cell 0, 0 with a cost of INT32_MAX while the return is still 1, so the
    // cost tells the two cases apart.
    if (best != nullptr) *best = FaceRect{bestE, bestF, bestE + twc - 1, bestF + thc - 1};
    return 1;
}
