// Missing-eye recovery: face regions that hold fewer than two eyes are looked at again at
// their scale; the point of strongest local colour contrast on each side of the face that
// fits the eye already known is verified by colour clustering and appended.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "redeye/recovery.h"

namespace {

// Searches a downscaled crop of a face region for up to two eye points and turns those that pass
// verification into results in picture coordinates. RDE_RecoverMissingEyes counts the listed eyes
// in each region and hands regions with none or one to RDE_RecoverEyesInRegion. That crops a
// patch, asks the point search for one candidate per side, drops those that do not fit a known
// eye, and verifies the rest at full resolution. The steps share the region's eyesInside, the
// growing result list and a stack pool whose blocks go back in reverse order.
constexpr int32_t kBlock = 7;  // side of the local-mean and score blocks
// A block reaches 3 pixels each way and boxSum reads one further, at x - 4 and y - 4. The margins
// of 4 in the area functions come from this.
constexpr int32_t kHalf = kBlock / 2;

// Sum over the inclusive box of an inclusive integral image (x0, y0 at least 1).
int32_t boxSum(const int32_t* integral, int32_t pitch, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Unsigned arithmetic lets the integral wrap: the four-corner difference is still right as
    // long as the box's own sum fits. In a 3 x 3 image of ones, the box (1, 1) to (2, 2) is 9 - 3
    // - 3 + 1 = 4.
    auto at = [&](int32_t x, int32_t y) { return static_cast<uint32_t>(integral[static_cast<intptr_t>(y) * pitch + x]); };
    return static_cast<int32_t>(at(x1, y1) - at(x0 - 1, y1) - at(x1, y0 - 1) + at(x0 - 1, y0 - 1));
}

// Where a search looks: contrast over rows [rowStart, rowEnd) and columns [colStart, colEnd),
// scores over the inclusive ranges of the two sides.
struct EyeSearchArea {
    int32_t rowStart, rowEnd, colStart, colEnd;
    int32_t scoreTop, scoreBottom;
    int32_t leftFrom, leftTo, rightFrom, rightTo;
    // Plays no part in the search; it is copied to each candidate as its radius in patch pixels.
    int32_t radius;
};

// For a 128 x 128 patch the contrast rows are 18 to 76 and the columns 19 to 108, scores run over
// rows 22 to 73, columns 23 to 59 on the left and 68 to 105 on the right, and the radius is 4.
bool frontalArea(int32_t w, int32_t h, EyeSearchArea* a) {
    a->rowStart = std::max(4, (150 * h) >> 10);
    // The end is exclusive, so h - 3 makes h - 4 the last row and its block ends on the last row
    // of the patch.
    a->rowEnd = std::min(h - ((410 * h) >> 10), h - 3);
    a->colStart = std::max(4, (154 * w) >> 10);
    a->colEnd = std::min(w - a->colStart, w - 3);
    // An empty or inverted area: the patch is too small to search.
    if (a->rowStart >= a->rowEnd || a->colStart >= a->colEnd) return false;
    const int32_t split = w >> 1;
    a->scoreTop = a->rowStart + 4;
    a->scoreBottom = a->rowEnd - 4;
    a->leftFrom = a->colStart + 4;
    // With split 64 the left blocks end at column 62 and the right ones start at 65, so the two
    // sides never score the same pixel.
    a->leftTo = split - 5;
    a->rightFrom = split + 4;
    a->rightTo = a->colEnd - 4;
    a->radius = std::max(1, std::min(w, h) / 32);
    return true;
}

bool profileArea(int32_t w, int32_t h, int32_t pose, EyeSearchArea* a) {
    a->rowStart = 4;
    a->rowEnd = h - ((410 * h) >> 10);
    // Matters for very low patches: with h = 9 the proportion gives 6, and a block around row 5 is
    // then the last one allowed but one row fewer is kept, rowEnd becoming 5.
    if (h - 1 - a->rowEnd < 4) a->rowEnd = h - 4;
    a->colStart = 4;
    a->colEnd = w - 4;
    if (a->colEnd <= 4 || a->rowEnd <= 4) return false;
    // Uses the same thirds as middleLine, so a candidate's side here agrees, up to rounding, with
    // the side later compared with the known eye. For w = 120 the split is 40 or 80.
    const int32_t split = pose == -40 ? w / 3 : 2 * w / 3;
    a->scoreTop = 8;
    a->scoreBottom = a->rowEnd - 4;
    a->leftFrom = 8;
    a->leftTo = split - 5;
    a->rightFrom = split + 4;
    a->rightTo = w - 8;
    a->radius = std::max(1, std::min(w, h) / 24);
    return true;
}

// Steps 3 to 6 of the eye-point search on a checked patch and area.
int32_t searchEyePoints(StackPool* pool, const PlanarPatch& patch, const EyeSearchArea& a,
                        RedEyeResult* candidates, int32_t* count) {
    const int32_t w = patch.width, h = patch.height;
    const uint32_t cells = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    rde::PoolBlock contrastBlock(pool, cells);
    if (!contrastBlock) return RDE_ERR_WORK_MEMORY;
    uint8_t* contrast = contrastBlock.as<uint8_t>();
    // Cells outside the search area stay 0. The integral below runs over the whole patch and the
    // threshold relies on those zeros.
    std::memset(contrast, 0, cells);
    {
        // These three integrals take twelve bytes per cell; the inner scope ends their life before
        // contrastSumBlock is taken, which lowers the peak demand on the pool.
        rde::PoolBlock lumaSum(pool, cells * 4u);
        rde::PoolBlock cbSum(pool, cells * 4u);
        rde::PoolBlock crSum(pool, cells * 4u);
        if (!lumaSum || !cbSum || !crSum) return RDE_ERR_WORK_MEMORY;
        int32_t* sums[3] = {lumaSum.as<int32_t>(), cbSum.as<int32_t>(), crSum.as<int32_t>()};
        // The integral takes the width as its pitch, and so does the index i below: the patch
        // planes must have no padding between rows.
        for (int p = 0; p < 3; ++p) RDE_Integral32(patch.planes[p], w, h, sums[p]);
        for (int32_t y = a.rowStart; y < a.rowEnd; ++y) {
            for (int32_t x = a.colStart; x < a.colEnd; ++x) {
                const intptr_t i = static_cast<intptr_t>(y) * w + x;
                int32_t c = 0;
                for (int p = 0; p < 3; ++p) {
                    const int32_t mean = boxSum(sums[p], w, x - kHalf, y - kHalf, x + kHalf, y + kHalf) / 49;
                    c += std::abs(patch.planes[p][i] - mean);
                }
                // Differences of 30, 12 and 9 in the three planes give 51 / 3 = 17.
                contrast[i] = static_cast<uint8_t>(std::min(c / 3, 255));
            }
        }
    }
    rde::PoolBlock contrastSumBlock(pool, cells * 4u);
    if (!contrastSumBlock) return RDE_ERR_WORK_MEMORY;
    int32_t* contrastSum = contrastSumBlock.as<int32_t>();
    RDE_Integral32(contrast, w, h, contrastSum);
    // Mean contrast of the area. The box is inclusive while the area's ends are exclusive, but the
    // extra row and column hold zeros, so the sum matches the divisor.
    const int32_t threshold = boxSum(contrastSum, w, a.colStart, a.rowStart, a.colEnd, a.rowEnd) /
                              ((a.colEnd - a.colStart) * (a.rowEnd - a.rowStart));
    int32_t winners = 0;
    for (int side = 0; side < 2; ++side) {
        const int32_t from = side == 0 ? a.leftFrom : a.rightFrom;
        const int32_t to = side == 0 ? a.leftTo : a.rightTo;
        int32_t best = -1, bestX = 0, bestY = 0;
        for (int32_t y = a.scoreTop; y <= a.scoreBottom; ++y) {
            for (int32_t x = from; x <= to; ++x) {
                // The pixel itself must exceed the mean, not just its block. A flat patch has
                // contrast 0 and threshold 0, so it yields no candidate.
                if (contrast[static_cast<intptr_t>(y) * w + x] <= threshold) continue;
                const int32_t score = boxSum(contrastSum, w, x - kHalf, y - kHalf, x + kHalf, y + kHalf);
                // On equal scores the first point in row order stays: the topmost, then the
                // leftmost.
                if (score > best) {
                    best = score;
                    bestX = x;
                    bestY = y;
                }
            }
        }
        // A side without a winner takes no slot, so a lone right-hand point ends up at index 0.
        if (best < 0) continue;
        RedEyeResult& c = candidates[winners++];
        c.centreX = bestX;
        c.centreY = bestY;
        c.radius = a.radius;
        // Nonzero marks a live candidate; RDE_RecoverEyesInRegion sets it to 0 to drop one.
        c.kind = 1;
    }
    *count = winners;
    return 0;
}

int32_t findEyePoints(StackPool* pool, const PlanarPatch* patch, int32_t pose, bool frontal,
                      RedEyeResult* candidates, int32_t* count) {
    // On entry *count is a capacity, and two slots are required because both are cleared below,
    // whatever the search finds.
    if (pool == nullptr || patch == nullptr || candidates == nullptr || count == nullptr || *count < 2) {
        return RDE_ERR_INVALID_ARG;
    }
    if (patch->format != RDE_FORMAT_PLANAR || (!frontal && pose != -40 && pose != 40)) return RDE_ERR_FORMAT;
    std::memset(candidates, 0, 2 * sizeof(RedEyeResult));
    // The frontal search reports 0 points even when a later check fails; the posed one leaves
    // *count alone until the search succeeds.
    if (frontal) *count = 0;
    if (patch->planes[0] == nullptr || patch->planes[1] == nullptr || patch->planes[2] == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    EyeSearchArea area;
    const bool fits = frontal ? frontalArea(patch->width, patch->height, &area)
                              : profileArea(patch->width, patch->height, pose, &area);
    if (!fits) return RDE_ERR_INVALID_ARG;
    return searchEyePoints(pool, *patch, area, candidates, count);
}

// The face's middle line in picture columns for a pose.
int64_t middleLine(const SearchRegion& r) {
    // For a region from 100 to 220 the line is at 140 for pose -40, 180 for pose 40 and 160
    // otherwise.
    if (r.pose == -40) return (2 * static_cast<int64_t>(r.left) + r.right) / 3;
    if (r.pose == 40) return (static_cast<int64_t>(r.left) + 2 * static_cast<int64_t>(r.right)) / 3;
    return (static_cast<int64_t>(r.left) + r.right) >> 1;
}

int64_t raiseToEven(int64_t v) { return v + (v & 1); }

}  // namespace

// Each cell is the running sum of its row plus the cell above: rows 1 2 and 3 4 become 1 3 and 4
// 10. Sums are formed unsigned so that overflow wraps, which boxSum counts on.
extern "C" void RDE_Integral32(const uint8_t* bytes, int32_t width, int32_t height, int32_t* sum) {
    if (bytes == nullptr || sum == nullptr || width <= 0 || height <= 0) return;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bytes + static_cast<intptr_t>(y) * width;
        int32_t* out = sum + static_cast<intptr_t>(y) * width;
        const int32_t* above = y > 0 ? out - width : nullptr;
        uint32_t run = 0;
        for (int32_t x = 0; x < width; ++x) {
            run += row[x];
            out[x] = static_cast<int32_t>(run + (above != nullptr ? static_cast<uint32_t>(above[x]) : 0u));
        }
    }
}

extern "C" int32_t RDE_FindEyePoints(StackPool* pool, const PlanarPatch* patch, RedEyeResult* candidates,
                                     int32_t* count) {
    return findEyePoints(pool, patch, 0, true, candidates, count);
}

extern "C" int32_t RDE_FindEyePointsWithPose(StackPool* pool, const PlanarPatch* patch, int32_t pose,
                                             RedEyeResult* candidates, int32_t* count) {
    return findEyePoints(pool, patch, pose, false, candidates, count);
}

// Fills in the result before checking anything about the box, so its contents mean something to
// the caller just when 0 is returned.
extern "C" int32_t RDE_VerifyRecoveredEye(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                                          int32_t x, int32_t y, int32_t radius, RedEyeResult* result) {
    if (pool == nullptr || image == nullptr || result == nullptr) return RDE_ERR_INVALID_ARG;
    result->centreX = x;
    result->centreY = y;
    result->radius = radius;
    result->strength = 80;
    result->radiusScale = 100;
    result->source = RDE_SOURCE_MISSING_EYE;
    result->partner = -1;
    result->pupilTone = 0;
    result->ringTone = 0;
    // The box reaches two radii each way, with an even first and an odd last coordinate so that it
    // holds whole chroma pairs. Centre 100 and radius 10 give 80 to 121; a limit of 640 or 641
    // cuts the end to 639.
    const int64_t r2 = 2 * static_cast<int64_t>(radius);
    auto span = [r2](int64_t centre, int32_t limit, int64_t* lo, int64_t* hi) {
        *lo = raiseToEven(std::max<int64_t>(0, centre - r2));
        *hi = (centre + r2) | 1;
        if (*hi >= limit) *hi = limit - 1 - (limit & 1);
    };
    int64_t left, right, top, bottom;
    span(x, image->width, &left, &right);
    span(y, image->height, &top, &bottom);
    if (right < left || bottom < top) return RDE_ERR_INVALID_ARG;
    // Radius 31 around column 100 gives 38 to 163, a span of 125, and passes; radius 33 gives 34
    // to 167, a span of 133, and is refused.
    if (right - left > RDE_VERIFY_BOX_MAX_SPAN || bottom - top > RDE_VERIFY_BOX_MAX_SPAN) return RDE_ERR_INVALID_ARG;
    // The box is handed on in 16-bit coordinates: one beyond them is not verified.
    if (right > INT16_MAX || bottom > INT16_MAX) return RDE_ERR_INVALID_ARG;
    const int16_t topLeft[2] = {static_cast<int16_t>(left), static_cast<int16_t>(top)};
    const int16_t bottomRight[2] = {static_cast<int16_t>(right), static_cast<int16_t>(bottom)};
    return RDE_VerifyPupil(pool, verifiers, image, topLeft, bottomRight, result) == 1 ? 0 : RDE_ERR_INVALID_ARG;
}

extern "C" int32_t RDE_RecoverEyesInRegion(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                                           SearchRegion* region, int32_t knownIndex, RedEyeResult* results,
                                           int32_t* count, int32_t maxResults) {
    if (pool == nullptr || verifiers == nullptr || image == nullptr || region == nullptr || results == nullptr ||
        count == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    int32_t n = *count;
    // Nothing to do is a success: a full list, another kind of region or two eyes already inside
    // return 0 before the verifier flags are looked at.
    if (n >= maxResults || region->kind != 1 || region->eyesInside >= 2) return 0;
    if ((verifiers->flags & 1) == 0 || (verifiers->flags & 4) == 0) return RDE_ERR_INVALID_ARG;
    // A negative knownIndex means that no eye is known; the side and height test is then skipped.
    if (knownIndex >= n || n < 0) return RDE_ERR_INVALID_ARG;
    const int32_t scale = region->scale;
    const FaceRect box{region->left, region->top, region->right, region->bottom};
    PlanarPatch patch;
    const int32_t crop = RDE_CropDownscale(pool, image, &patch, &box, scale);
    if (crop != 0) return crop;
    auto* candidates = static_cast<RedEyeResult*>(RDE_PoolPush(pool, 2 * sizeof(RedEyeResult)));
    if (candidates == nullptr) {
        RDE_FreePlanarPatch(pool, &patch);
        return RDE_ERR_WORK_MEMORY;
    }
    std::memset(candidates, 0, 2 * sizeof(RedEyeResult));
    // Goes in as the capacity of candidates and comes back as the number of points found.
    int32_t found = 2;
    const int32_t code = region->pose == 0 ? RDE_FindEyePoints(pool, &patch, candidates, &found)
                                           : RDE_FindEyePointsWithPose(pool, &patch, region->pose, candidates, &found);
    if (code != 0) {
        RDE_PoolPop(pool, candidates);
        RDE_FreePlanarPatch(pool, &patch);
        return code;
    }
    const RedEyeResult* known = knownIndex >= 0 ? &results[knownIndex] : nullptr;
    if (known != nullptr) {
        // A second eye lies across the face's middle line, at about the known eye's height.
        const int64_t mx = middleLine(*region);
        const int64_t kx = known->centreX, ky = known->centreY, kr = known->radius;
        for (int32_t c = 0; c < found; ++c) {
            const int64_t x = region->left + static_cast<int64_t>(scale) * candidates[c].centreX;
            const int64_t y = region->top + static_cast<int64_t>(scale) * candidates[c].centreY;
            // A product of zero or more means the same side as the known eye, or on the line. With
            // the line at 160 and the known eye at 120, a candidate at 200 gives -1600 and stays
            // if its height is within four known radii.
            if ((kx - mx) * (x - mx) >= 0 || y < ky - 4 * kr || y > ky + 4 * kr) candidates[c].kind = 0;
        }
    }
    int32_t remaining = 0;
    for (int32_t c = 0; c < found; ++c) remaining += candidates[c].kind != 0;
    // Set before verification: two positions found count even when one then fails.
    region->eyesInside = remaining + (known != nullptr ? 1 : 0) >= 2 ? 2 : 0;
    // A private copy, so clearing bit 4 below does not reach the caller's set.
    VerifierSet set = *verifiers;
    for (int32_t c = 0; c < found; ++c) {
        RedEyeResult& cand = candidates[c];
        if (cand.kind == 0) continue;
        // The known eye's radius is in picture pixels and replaces the search's estimate. It is
        // multiplied by scale again below: 13 at scale 4 becomes 3, then 12.
        if (known != nullptr) cand.radius = std::max(1, known->radius / scale);
        // Mapped before the call, because verification overwrites the candidate with picture
        // coordinates.
        const int32_t x = scale * cand.centreX + region->left;
        const int32_t y = scale * cand.centreY + region->top;
        // A frontal face's candidates are not given the twice-the-radius second chance.
        if (region->pose == 0) set.flags &= ~4;
        // Some refusals return before the candidate's kind is reset, so it is cleared here;
        // otherwise the search's 1 would let it into the results.
        if (RDE_VerifyRecoveredEye(pool, &set, image, x, y, scale * cand.radius, &cand) != 0) cand.kind = 0;
        set.flags |= 4;
    }
    for (int32_t c = 0; c < found; ++c) {
        if (candidates[c].kind != 0 && n < maxResults) results[n++] = candidates[c];
    }
    // The candidates were taken after the patch and so go back first.
    RDE_PoolPop(pool, candidates);
    RDE_FreePlanarPatch(pool, &patch);
    *count = n;
    return 0;
}

extern "C" int32_t RDE_RecoverMissingEyes(StackPool* pool, const VerifierSet* verifiers, const RedEyeImage* image,
                                          SearchRegion* regions, int32_t regionCount, RedEyeResult* results,
                                          int32_t* count, int32_t maxResults) {
    if (pool == nullptr || image == nullptr || regions == nullptr || results == nullptr || count == nullptr ||
        *count < 0) {
        return RDE_ERR_INVALID_ARG;
    }
    // Tested before the verifiers, so a full list or an empty region list succeeds even without
    // them.
    if (*count >= maxResults || regionCount <= 0) return 0;
    if (verifiers == nullptr || (verifiers->flags & 1) == 0 || (verifiers->flags & 4) == 0) {
        return RDE_ERR_INVALID_ARG;
    }
    // Frozen here while n grows: eyes appended for one region are not counted as known eyes of the
    // next, and indices needs no more than this many entries.
    const int32_t listed = *count;
    int32_t* indices = nullptr;
    if (listed > 0) {
        indices = static_cast<int32_t*>(RDE_PoolPush(pool, static_cast<uint32_t>(listed) * 4u));
        if (indices == nullptr) return RDE_ERR_WORK_MEMORY;
    }
    int32_t n = listed;
    for (int32_t i = 0; i < regionCount; ++i) {
        SearchRegion& region = regions[i];
        if (region.kind != 1) continue;
        // Only the results found before this stage are looked at.
        int32_t inside = 0;
        if (listed > 0) RDE_ListResultsInRegion(&region, results, listed, indices, &inside);
        if (inside >= 2) {
            region.eyesInside = 2;
            continue;
        }
        // Zero or one at this point. A single listed eye is passed on as the known one, none as
        // -1, and once n reaches maxResults the remaining calls return without searching.
        region.eyesInside = inside;
        // A region that cannot be cropped or searched is skipped.
        RDE_RecoverEyesInRegion(pool, verifiers, image, &region, inside == 1 ? indices[0] : -1, results, &n,
                                maxResults);
    }
    if (indices != nullptr) RDE_PoolPop(pool, indices);
    *count = n;
    return 0;
}
