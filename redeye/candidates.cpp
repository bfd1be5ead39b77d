// Pupil candidate search: colour masks, labelling, the filter chain and the best blobs.
#include "redeye/candidates.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "redeye/filters.h"

namespace {

// Tuning of the search.
constexpr int32_t kTrimSpread = 24;
// The early ceilings apply before the spread probe and the red growth of the kind 2 search. The
// wider pair below applies afterwards and is also handed to both of those steps as their limits.
constexpr int32_t kEarlyAreaCeiling = 256;
constexpr int32_t kEarlyExtentCeiling = 30;
constexpr int32_t kAreaCeiling = 400;
constexpr int32_t kExtentCeiling = 32;
constexpr int32_t kGrowthLumaStep = 12;
constexpr int32_t kGrowthRednessStep = 32;
constexpr int32_t kShapeFactor = 6;
constexpr int32_t kKind2ChromaRatio = 12;
constexpr int32_t kKind3ChromaRatio = 8;
constexpr int32_t kNeighbourMargin = 4;
constexpr int32_t kSimilarShareLimit = 67;
constexpr int32_t kSimilarBoxLimit = 150;
constexpr int32_t kFrameShareLimit = 40;
constexpr int32_t kNonSkinShareLimit = 57;
constexpr int32_t kSpreadStep = 6;
// Component records per label context. RDE_RelabelLiving has to build its second context with the
// same capacity, because RDE_CopyLabelContext refuses unequal ones.
constexpr int32_t kCapacity = 500;

// Dividing twice gives the same floor as dividing by scale * scale, without a product that could
// overflow: an area of 100 at scale 3 goes 100 / 3 = 33, then 33 / 3 = 11. Null settings also mean
// no floor.
int32_t minAreaOf(const CandidateSettings* settings) {
    if (settings == nullptr || settings->scale == 0) return 0;
    const uint32_t scale = static_cast<uint32_t>(settings->scale);
    return static_cast<int32_t>(static_cast<uint32_t>(settings->minPupilArea) / scale / scale);
}

// One pixel of area weighs as much as 32 units of redness contrast: area 10 with redness 90 inside
// and 40 around scores 320 + 50 = 370.
int32_t score(const LabelComponent& c) { return 32 * c.area + (c.rednessIn - c.rednessAround); }

// Moves the living components (label >= 0) to the front, sorts them by falling score and copies
// out the first max. This breaks the link between map values and record positions, since the map
// is not rewritten, so it has to be the last step that uses the context.
int32_t pick(LabelContext* ctx, PupilCandidate* out, int32_t max, int32_t kind) {
    LabelComponent* cs = ctx->components;
    int32_t living = 0;
    for (int32_t i = 0; i < ctx->count; ++i) {
        if (cs[i].label < 0) continue;
        if (living != i) cs[living] = cs[i];
        cs[living].label = living;
        ++living;
    }
    ctx->count = living;
    for (int32_t i = 0; i < living; ++i) {
        for (int32_t j = i + 1; j < living; ++j) {
            if (score(cs[i]) < score(cs[j])) std::swap(cs[i], cs[j]);
        }
        cs[i].label = i;
    }
    // A negative max yields no candidates. The context still ends up compacted and sorted in full.
    const int32_t n = std::min(living, std::max(max, 0));
    for (int32_t i = 0; i < n; ++i) {
        out[i] = {cs[i].minX, cs[i].minY, cs[i].maxX, cs[i].maxY, cs[i].rednessIn, cs[i].rednessAround, kind};
    }
    return n;
}

// Keeps only the components with the most pixels in the box, and of those the ones with at
// least a sixth of their pixels in it.
void boxVote(StackPool* pool, LabelContext* ctx, const FaceRect* box) {
    // Without votes memory the components stay as they are, just as without a box.
    if (box == nullptr || ctx->count < 1) return;
    rde::PoolBlock votesBlock(pool, static_cast<uint32_t>(ctx->count) * 4u);
    if (!votesBlock) return;
    int32_t* votes = votesBlock.as<int32_t>();
    std::fill(votes, votes + ctx->count, 0);
    // The box edges are inclusive and are clamped to the map, so a box that lies partly or wholly
    // outside reads no foreign cells.
    for (int32_t y = std::max(box->top, 0); y <= std::min(box->bottom, ctx->height - 1); ++y) {
        for (int32_t x = std::max(box->left, 0); x <= std::min(box->right, ctx->width - 1); ++x) {
            // A map cell holds the component's index plus one, and 0 is background; hence the v -
            // 1 below.
            const int32_t v = ctx->map[y * ctx->width + x];
            if (v > 0 && v <= ctx->count && ctx->components[v - 1].label >= 0) ++votes[v - 1];
        }
    }
    int32_t top = 0;
    for (int32_t i = 0; i < ctx->count; ++i) top = std::max(top, votes[i]);
    // Votes must exceed top - 1, so only components that tie for the top count remain. If no
    // living component has a pixel in the box, the threshold is 0 and all of them are dropped.
    const int32_t threshold = top > 0 ? top - 1 : 0;
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        // The second test is 6 * votes < area: with area 60, 10 votes pass (50 < 50 is false) and
        // 9 fail (45 < 51).
        if (votes[i] <= threshold || 5 * votes[i] < c.area - votes[i]) c.label = -1;
    }
}

// A mask and a context of the patch's size, given back in the right order on return.
struct SearchScratch {
    StackPool* pool;
    uint8_t* mask = nullptr;
    LabelContext ctx{};
    bool ready = false;
    // Callers must check ready before using mask or ctx. An empty patch or a refused block leaves
    // it false, and the destructor then gives back just what was taken.
    SearchScratch(StackPool* p, const PlanarPatch* patch) : pool(p) {
        if (patch == nullptr || patch->width <= 0 || patch->height <= 0) return;
        const int32_t w = patch->width, h = patch->height;
        mask = static_cast<uint8_t*>(RDE_PoolPush(pool, static_cast<uint32_t>(w) * static_cast<uint32_t>(h)));
        if (mask == nullptr) return;
        ready = RDE_LabelContextInit(pool, &ctx, 0, 0, w, h, w, h, kCapacity) != nullptr;
    }
    ~SearchScratch() {
        // The context was pushed after the mask, so it is freed first.
        if (ready) RDE_LabelContextFree(pool, &ctx);
        if (mask != nullptr) RDE_PoolPop(pool, mask);
    }
};

}  // namespace

// Takes raw chroma bytes and centres them on 128. The allowed luma distance from the red axis
// grows with the redness a: Cb 128, Cr 140 gives a = 6 and a limit of 10 * 216 = 2160, so luma 48
// passes (46 * 46 = 2116) and luma 49 fails (47 * 47 = 2209).
extern "C" int32_t RDE_IsRedPixel(int32_t y, int32_t cbByte, int32_t crByte) {
    const int32_t cb = cbByte - 128, cr = crByte - 128;
    // Since y is above 32, the last test forces cr to exceed |cb|. That keeps a from going
    // negative, so its cube below is a usable bound.
    if (!(y > 32 && crByte > 137 && y < 18 * (cr - std::abs(cb)))) return 0;
    const int64_t a = (579099LL * cr + 340902LL * cb) >> 20;
    const int64_t d = y - ((222868LL * cr + 123970LL * cb) >> 20);
    return d * d < 10 * a * a * a ? 255 : 0;
}

extern "C" int32_t RDE_IsReddishChroma(int32_t cb, int32_t cr) {
    return (cb < 99 || cb > 157 || cr < 99 || cr > 157) && cb < 130 && 2 * cb + cr < 400 && 87 * cb + 541 * cr > 80384
               ? 1
               : 0;
}

// One index addresses all three planes and the mask, so the planes must have the same size, one
// sample per pixel and no gaps between rows. The mask needs width * height bytes.
extern "C" void RDE_RedConeMask(const PlanarPatch* patch, uint8_t* mask) {
    const int32_t n = patch->width * patch->height;
    for (int32_t i = 0; i < n; ++i) {
        mask[i] = RDE_IsRedPixel(patch->planes[0][i], patch->planes[1][i], patch->planes[2][i]) != 0 ? 1 : 0;
    }
}

extern "C" void RDE_BrightRedMask(const PlanarPatch* patch, uint8_t* mask, int32_t meanLuma) {
    const int32_t n = patch->width * patch->height;
    // A mean of 0 asks for the patch's own mean luma; the n > 0 test keeps the division off an
    // empty patch.
    if (meanLuma == 0 && n > 0) {
        int64_t sum = 0;
        for (int32_t i = 0; i < n; ++i) sum += patch->planes[0][i];
        meanLuma = static_cast<int32_t>(sum / n);
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t y = patch->planes[0][i], cb = patch->planes[1][i], cr = patch->planes[2][i];
        // Very bright pixels count as coloured even when their chroma is close to grey. With a
        // mean of 60, luma 180 and up gets this exemption, while luma 40 and below is rejected by
        // the next test.
        const bool coloured = cb < 99 || cb > 157 || cr < 99 || cr > 157 || y >= 3 * meanLuma;
        mask[i] = coloured && y > (2 * meanLuma) / 3 && cb < 130 && 2 * cb + cr < 400 && 87 * cb + 541 * cr > 80384
                      ? 1
                      : 0;
    }
}

// Picks the level that best separates the map into two classes, by the squared distance of the
// class means times both class weights. Levels up to the result form the lower class. Errors come
// back as negative codes, which RDE_RednessOtsuMask tests for.
extern "C" int32_t RDE_OtsuThreshold(StackPool* pool, const uint8_t* map, int32_t width, int32_t height) {
    if (map == nullptr) return RDE_ERR_INVALID_ARG;
    rde::PoolBlock histBlock(pool, 256 * 4);
    if (!histBlock) return RDE_ERR_WORK_MEMORY;
    int32_t* p = histBlock.as<int32_t>();
    std::fill(p, p + 256, 0);
    const int64_t cells = static_cast<int64_t>(width) * height;
    for (int64_t i = 0; i < cells; ++i) ++p[map[i]];
    int64_t total = 0;
    for (int32_t i = 0; i < 256; ++i) total += p[i];
    if (total < 1) return RDE_ERR_INVALID_ARG;
    // Scales the histogram to a total of at most 256, rounding down, so a level holding less than
    // 1/256 of the cells drops out. The small totals keep the scores below within 32 bits.
    for (int32_t i = 0; i < 256; ++i) p[i] = static_cast<int32_t>(static_cast<int64_t>(p[i]) * 256 / total);
    rde::PoolBlock work(pool, 768 * 4);
    if (!work) return RDE_ERR_WORK_MEMORY;
    int32_t* c = work.as<int32_t>();
    int32_t* q = c + 256;
    uint32_t* scores = reinterpret_cast<uint32_t*>(c + 512);
    c[0] = q[0] = p[0];
    for (int32_t i = 1; i < 256; ++i) {
        c[i] = c[i - 1] + p[i];
        // Levels are weighted as i + 1, so level 0 also contributes to the class means.
        q[i] = q[i - 1] + (i + 1) * p[i];
    }
    uint32_t best = 0;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t w0 = c[i], w1 = c[255] - c[i];
        // A split that leaves one class empty scores 0, which also avoids dividing by a zero
        // weight.
        if (w0 < 1 || w1 < 1) {
            scores[i] = 0;
        } else {
            // The difference may wrap as unsigned, but its square modulo 2^32 is still right: at
            // most 255 * 255 * 128 * 128, which fits.
            const uint32_t d = static_cast<uint32_t>(q[i] / w0 - (q[255] - q[i]) / w1);
            scores[i] = d * d * static_cast<uint32_t>(w1) * static_cast<uint32_t>(w0);
        }
        best = std::max(best, scores[i]);
    }
    // Tied levels are averaged, which puts the threshold midway between two peaks. With half the
    // cells at 10 and half at 20, levels 10 to 19 tie, the sum of i + 1 is 155, and 155 / 10 - 1 =
    // 14. A map of a single value ties all 256 levels at 0 and gives 127.
    int64_t sum = 0, n = 0;
    for (int32_t i = 0; i < 256; ++i) {
        if (scores[i] == best) {
            sum += i + 1;
            ++n;
        }
    }
    return static_cast<int32_t>(sum / n) - 1;
}

// Leaves the mask untouched on failure, so a caller can still fill it another way.
extern "C" int32_t RDE_RednessOtsuMask(StackPool* pool, const PlanarPatch* patch, uint8_t* mask) {
    if (patch == nullptr || mask == nullptr) return RDE_ERR_INVALID_ARG;
    const int32_t n = patch->width * patch->height;
    rde::PoolBlock mapBlock(pool, static_cast<uint32_t>(n));
    if (!mapBlock) return RDE_ERR_WORK_MEMORY;
    uint8_t* map = mapBlock.as<uint8_t>();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t y = patch->planes[0][i], cr = patch->planes[2][i];
        // Redness relative to luma, with 128 for neutral Cr. Luma is floored at 64 so that dark
        // pixels do not blow up small chroma differences: Cr 168 gives 192 at luma 80 and 208 at
        // luma 20 or any other luma up to 64.
        const int32_t v = (cr - 128) * 128 / std::max(y, 64) + 128;
        map[i] = static_cast<uint8_t>(v > 254 ? 255 : (v < 0 ? 0 : v));
    }
    const int32_t t = RDE_OtsuThreshold(pool, map, patch->width, patch->height);
    if (t < 0) return RDE_ERR_INVALID_ARG;
    for (int32_t i = 0; i < n; ++i) mask[i] = map[i] > t ? 1 : 0;
    return 0;
}

// Copies contents, not pointers: the target keeps its own map and records, which is why both
// contexts must agree in every dimension and in capacity.
extern "C" int32_t RDE_CopyLabelContext(const LabelContext* from, LabelContext* to) {
    if (from == nullptr || to == nullptr || from->width != to->width || from->height != to->height ||
        from->pitch != to->pitch || from->rows != to->rows || from->capacity != to->capacity) {
        return RDE_ERR_INVALID_ARG;
    }
    to->originX = from->originX;
    to->originY = from->originY;
    to->count = from->count;
    std::memcpy(to->map, from->map, static_cast<size_t>(from->width) * from->height * 2);
    std::memcpy(to->components, from->components, static_cast<size_t>(from->capacity) * sizeof(LabelComponent));
    return 0;
}

// Rebuilds map and records from the pixels of living components, so dropped ones vanish from the
// map and numbers and records agree again. On an error the context is unchanged.
extern "C" int32_t RDE_RelabelLiving(StackPool* pool, LabelContext* ctx) {
    if (ctx->count == 0) return 0;
    const int32_t w = ctx->width, h = ctx->height;
    rde::PoolBlock maskBlock(pool, static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
    if (!maskBlock) return RDE_ERR_WORK_MEMORY;
    uint8_t* mask = maskBlock.as<uint8_t>();
    for (int32_t i = 0; i < w * h; ++i) {
        const int32_t v = ctx->map[i];
        mask[i] = v > 0 && v <= ctx->count && ctx->components[v - 1].label >= 0 ? 1 : 0;
    }
    LabelContext fresh;
    if (RDE_LabelContextInit(pool, &fresh, 0, 0, w, h, w, h, ctx->capacity) == nullptr) return RDE_ERR_WORK_MEMORY;
    RDE_LabelComponents(pool, &fresh, mask, 8, 1, 1);
    // The fresh context was set up with its own pitch and rows; it takes over those of the target
    // because the copy compares them.
    fresh.pitch = ctx->pitch;
    fresh.rows = ctx->rows;
    RDE_CopyLabelContext(&fresh, ctx);
    RDE_LabelContextFree(pool, &fresh);
    return 0;
}

extern "C" int32_t RDE_PickCandidatesKind2(LabelContext* ctx, PupilCandidate* out, int32_t max) {
    return pick(ctx, out, max, 2);
}

extern "C" int32_t RDE_PickCandidatesKind3(LabelContext* ctx, PupilCandidate* out, int32_t max) {
    return pick(ctx, out, max, 3);
}

// The mean luma argument is ignored here. A return of 0 can mean no candidates, but also that
// memory or the Otsu mask could not be had.
extern "C" int32_t RDE_FindCandidatesKind2(const PlanarPatch* patch, StackPool* pool, PupilCandidate* out,
                                           int32_t max, int32_t, const CandidateSettings* settings, int32_t pass) {
    const int32_t minArea = minAreaOf(settings);
    SearchScratch s(pool, patch);
    if (!s.ready) return 0;
    if (pass == 0) {
        RDE_RedConeMask(patch, s.mask);
    } else if (RDE_RednessOtsuMask(pool, patch, s.mask) != 0) {
        return 0;
    }
    LabelContext* ctx = &s.ctx;
    RDE_LabelComponents(pool, ctx, s.mask, 4, 1, 1);
    RDE_TrimWeakRedPixels(pool, ctx, patch, kTrimSpread);
    RDE_RelabelComponents(pool, ctx, 8);
    RDE_FilterAreaExtent(pool, ctx, kEarlyAreaCeiling, minArea, kEarlyExtentCeiling, 0);
    RDE_ProbeComponentSpread(pool, ctx, patch, kSpreadStep, kSpreadStep, kExtentCeiling, kAreaCeiling);
    RDE_FilterAreaExtent(pool, ctx, kAreaCeiling, minArea, kExtentCeiling, 1);
    RDE_RelabelComponents(pool, ctx, 4);
    RDE_GrowRedComponents(pool, ctx, patch, kGrowthLumaStep, kGrowthRednessStep, kExtentCeiling, kAreaCeiling);
    RDE_FilterAreaExtent(pool, ctx, kAreaCeiling, minArea, kExtentCeiling, 0);
    RDE_FilterShape(ctx, kShapeFactor);
    // The hue filter receives no patch, so the colours have to be measured into the context first.
    RDE_MeasureComponentColours(pool, ctx, patch);
    RDE_FilterRedHue(ctx, kKind2ChromaRatio);
    RDE_SuppressWeakerNeighbours(ctx, kNeighbourMargin);
    RDE_MarkEyeStructure(pool, ctx, patch);
    RDE_CheckSmallBlobContrastKind2(pool, ctx, patch);
    RDE_FilterSimilarSurroundings(ctx, patch, kSimilarShareLimit, kSimilarBoxLimit);
    RDE_FilterColouredFrame(ctx, patch, kFrameShareLimit);
    RDE_FilterNonSkinSurroundings(ctx, patch, kNonSkinShareLimit);
    // The score in pick reads rednessIn and rednessAround, so this measurement must come before
    // picking; placed after the last filter, it follows the final choice of components.
    RDE_MeasureComponentRedness(pool, ctx, patch);
    return RDE_PickCandidatesKind2(ctx, out, max);
}

// Unlike kind 2, the labelled blobs are neither trimmed nor grown, so one area and extent filter
// is enough.
extern "C" int32_t RDE_FindCandidatesKind3(const PlanarPatch* patch, StackPool* pool, PupilCandidate* out,
                                           int32_t max, int32_t meanLuma, const CandidateSettings* settings) {
    const int32_t minArea = minAreaOf(settings);
    SearchScratch s(pool, patch);
    if (!s.ready) return 0;
    RDE_BrightRedMask(patch, s.mask, meanLuma);
    LabelContext* ctx = &s.ctx;
    RDE_LabelComponents(pool, ctx, s.mask, 8, 1, 1);
    RDE_FilterAreaExtent(pool, ctx, kAreaCeiling, minArea, kExtentCeiling, 0);
    RDE_FilterShape(ctx, kShapeFactor);
    RDE_MeasureComponentColours(pool, ctx, patch);
    RDE_FilterOrangeHue(ctx, kKind3ChromaRatio);
    RDE_SuppressWeakerNeighbours(ctx, kNeighbourMargin);
    RDE_CheckSmallBlobContrastKind3(pool, ctx, patch);
    RDE_FilterSimilarSurroundings(ctx, patch, kSimilarShareLimit, kSimilarBoxLimit);
    RDE_FilterColouredFrame(ctx, patch, kFrameShareLimit);
    RDE_FilterNonSkinSurroundings(ctx, patch, kNonSkinShareLimit);
    RDE_MeasureComponentBrightRed(pool, ctx, patch);
    return RDE_PickCandidatesKind3(ctx, out, max);
}

extern "C" int32_t RDE_FindCandidatesInBoxKind2(const PlanarPatch* patch, StackPool* pool, const FaceRect* box,
                                                PupilCandidate* out, int32_t max, int32_t,
                                                const CandidateSettings*) {
    SearchScratch s(pool, patch);
    if (!s.ready) return 0;
    // The Otsu mask comes first and the fixed red-cone test is the fallback, so a failed threshold
    // does not end the search.
    if (RDE_RednessOtsuMask(pool, patch, s.mask) != 0) RDE_RedConeMask(patch, s.mask);
    LabelContext* ctx = &s.ctx;
    RDE_LabelComponents(pool, ctx, s.mask, 4, 1, 1);
    RDE_TrimWeakRedPixelsLit(pool, ctx, patch, kTrimSpread);
    RDE_RelabelComponents(pool, ctx, 4);
    RDE_GrowRedComponents(pool, ctx, patch, kGrowthLumaStep, kGrowthRednessStep, kExtentCeiling, kAreaCeiling);
    // Growth changes the blobs, and boxVote looks up records through map values, so both are
    // rebuilt before measuring and voting.
    if (RDE_RelabelLiving(pool, ctx) != 0) return 0;
    RDE_MeasureComponentRedness(pool, ctx, patch);
    boxVote(pool, ctx, box);
    return RDE_PickCandidatesKind2(ctx, out, max);
}

extern "C" int32_t RDE_FindCandidatesInBoxKind3(const PlanarPatch* patch, StackPool* pool, const FaceRect* box,
                                                PupilCandidate* out, int32_t max, int32_t meanLuma,
                                                const CandidateSettings*) {
    SearchScratch s(pool, patch);
    if (!s.ready) return 0;
    RDE_BrightRedMask(patch, s.mask, meanLuma);
    LabelContext* ctx = &s.ctx;
    RDE_LabelComponents(pool, ctx, s.mask, 8, 1, 1);
    RDE_MeasureComponentBrightRed(pool, ctx, patch);
    // Voting needs the map and records still in step, so it has to precede the pick, which
    // reorders the records.
    boxVote(pool, ctx, box);
    return RDE_PickCandidatesKind3(ctx, out, max);
}
