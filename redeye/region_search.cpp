// The pupil search of one region: colour-mask candidates on a reduced patch of the region,
// each segmented again at a finer scale, verified and appended.
#include <cstring>

#include "redeye/candidates.h"
#include "redeye/search.h"
#include "redeye/segmentation.h"

// Appends the eyes of one region to a list that already holds count records, and returns the new
// count, or the old one when an argument or an early pool step fails. The finders fill a pool
// table from one reduced patch, which is freed before each candidate gets a crop of its own.
// RDE_FindPupil measures in pixels of that crop; its result is mapped back to picture pixels
// before a verifier decides whether the record stays.
extern "C" int32_t RDE_SearchRegionCandidates(StackPool* pool, const RedEyeImage* image, int32_t mode,
                                              CandidateSettings* settings, const LutCascade* modelA,
                                              const LutCascade* modelB, SearchRegion region, RedEyeResult* results,
                                              int32_t count, int32_t maxResults, int32_t eyeBox) {
    if (pool == nullptr || image == nullptr || settings == nullptr || results == nullptr) return count;
    if (region.scale <= 0 || region.right < region.left || region.bottom < region.top) return count;
    rde::PoolBlock table(pool, RDE_REGION_CANDIDATES * sizeof(PupilCandidate));
    if (!table) return count;
    auto* candidates = table.as<PupilCandidate>();
    const FaceRect box{region.left, region.top, region.right, region.bottom};
    PlanarPatch patch;
    if (RDE_CropDownscale(pool, image, &patch, &box, region.scale) != 0) return count;
    // Set before the finders run, since they read the settings by pointer.
    settings->scale = region.scale;
    int32_t n = 0;
    if (patch.width > 0 && patch.height > 0) {
        // Each finder writes behind the entries already found and is told the room left: after 5
        // candidates the next starts at slot 5.
        n += RDE_FindCandidatesKind2(&patch, pool, candidates + n, RDE_REGION_CANDIDATES - n, region.meanLuma,
                                     settings, 0);
        if (eyeBox == 1) {
            n += RDE_FindCandidatesKind2(&patch, pool, candidates + n, RDE_REGION_CANDIDATES - n, region.meanLuma,
                                         settings, 1);
        }
        // Mode 1, for one, goes without kind 3 candidates.
        if (mode == 0 || mode == 2 || mode == 3) {
            n += RDE_FindCandidatesKind3(&patch, pool, candidates + n, RDE_REGION_CANDIDATES - n, region.meanLuma,
                                         settings);
        }
    }
    RDE_FreePlanarPatch(pool, &patch);

    for (int32_t c = 0; c < n; ++c) {
        const PupilCandidate& cand = candidates[c];
        FaceRect window{};
        int32_t f = 1;
        RDE_CandidateWindow(&cand, &box, image->width, image->height, region.scale, &window, &f);
        if (window.right < window.left || window.bottom < window.top) continue;
        PlanarPatch local;
        if (RDE_CropDownscale(pool, image, &local, &window, f) != 0) continue;
        RedEyeResult found;
        std::memset(&found, 0, sizeof(found));
        if (local.width > 0 && local.height > 0 &&
            RDE_FindPupil(pool, &local, cand.rednessIn, cand.rednessAround, cand.kind, &found) > 0 &&
            count < maxResults) {
            // The record is written to the first free slot before it is verified. count moves on
            // only if it is accepted, so a rejected one is simply overwritten later.
            RedEyeResult& r = results[count];
            r = found;
            // One crop pixel spans f picture pixels: window.left 200, f 2 and a found centre of 15
            // give 230, and a radius of 6 becomes 12.
            r.centreX = window.left + f * found.centreX;
            r.centreY = window.top + f * found.centreY;
            r.radius = f * found.radius;
            r.partner = -1;
            r.kind = cand.kind;
            r.radiusScale = 100;
            r.strength = 80;
            r.source = RDE_SOURCE_REGION;
            const int32_t accepted = cand.kind == 3 ? rde::verifyB(pool, modelB, image, &r)
                                                    : rde::verifyA(pool, modelA, image, &r);
            if (accepted > 0) ++count;
        }
        RDE_FreePlanarPatch(pool, &local);
        // Merging inside the loop can lower count and so free slots for later candidates; it
        // covers the whole list, including eyes from before this call.
        count = RDE_MergeDuplicateEyes(results, count);
    }
    return count;
}
