// The detection driver: face regions, the region loop, missing eyes, partners, the size and
// eye-position filters and the finishing touches of every result.
#include <algorithm>
#include <cstring>

#include "redeye/kinds.h"
#include "redeye/search.h"

namespace {

// Rounds up for positive a: ceilDiv(129, 128) is 2.
int32_t ceilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

// Widens a side shorter than 80 pixels symmetrically when the widened side stays inside.
void widen(int32_t* lo, int32_t* hi, int32_t limit) {
    const int32_t w = *hi - *lo + 1;
    if (w >= 80) return;
    // The result is 80 or 81: a side of 50 grows by 15 at each end to 80, one of 51 by 15 to 81.
    const int32_t d = (81 - w) / 2;
    // If either end would leave the picture, neither moves, so a small face at the border keeps
    // its size.
    if (*lo - d >= 0 && *hi + d < limit) {
        *lo -= d;
        *hi += d;
    }
}

// The tone difference, inner minus outer word, modulo 2^32.
uint32_t toneDifference(const RedEyeResult& r) { return r.pupilTone - r.ringTone; }

// Removes entries of kind 0 in place and in order. k never passes i, so no entry is overwritten
// before it is read.
int32_t packKept(RedEyeResult* results, int32_t count) {
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (results[i].kind == 0) continue;
        if (k != i) results[k] = results[i];
        ++k;
    }
    return k;
}

int64_t area(const SearchRegion& r) {
    return static_cast<int64_t>(r.right - r.left + 1) * static_cast<int64_t>(r.bottom - r.top + 1);
}

}  // namespace

namespace rde {

void placeFaceRegion(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width, int32_t height,
                     SearchRegion* region) {
    SearchRegion& r = *region;
    int32_t w = right - left + 1, h = bottom - top + 1;
    // The smallest scale that brings both sides down to at most 128 pixels.
    int32_t s = std::max(std::max(ceilDiv(w, 128), ceilDiv(h, 128)), 1);
    // Scale 10 brings 1280 pixels down to 128, so a larger face is searched in a 1280 x 1280
    // square around its centre, shifted where it would start below 0.
    if (s > 10) {
        s = 10;
        w = h = 1280;
        const int32_t cx = (left + right) >> 1, cy = (top + bottom) >> 1;
        left = std::max(0, cx - 640);
        top = std::max(0, cy - 640);
    }
    // Sides are cut to whole steps of 2 * scale, as downscaleBoxFits asks of a width. A 300 x 200
    // face at (101, 51) gets scale 3 and step 6, and starts at (100, 50) with 300 x 198 pixels, or
    // 100 x 66 at scale.
    const int32_t step = 2 * s;
    const int32_t x0 = std::max(0, left & ~1), y0 = std::max(0, top & ~1);
    w = step * (w / step);
    h = step * (h / step);
    r.widthAtScale = w / s;
    r.heightAtScale = h / s;
    r.scale = s;
    r.left = x0;
    r.top = y0;
    r.right = x0 + w - 1;
    r.bottom = y0 + h - 1;
    // Cuts back to whole steps: with step 6, left 100 and a picture 350 wide, right becomes 345.
    // When no whole step fits, right becomes left - 1 and RDE_RunDetection passes over the region.
    if (r.right >= width) r.right = x0 + step * ((width - x0) / step) - 1;
    if (r.bottom >= height) r.bottom = y0 + step * ((height - y0) / step) - 1;
}

SearchRegion eyeBoxRegion(const SearchRegion& region, const FaceRect& eye) {
    // The scale follows the face region's size (rounded down, so an eye box is searched at
    // least as finely as its face); the box is the eye box, cut to whole steps of 2 x scale.
    const int32_t rw = region.right - region.left + 1, rh = region.bottom - region.top + 1;
    // A face 300 pixels wide and no taller gives 2 here, where placeFaceRegion gives 3.
    const int32_t s = std::min(10, std::max(1, std::max(rw / 128, rh / 128)));
    const int32_t bw = eye.right - eye.left + 1, bh = eye.bottom - eye.top + 1;
    // Kind, pose, orientation and eye centres carry over from the face; box, scale and scaled size
    // are replaced.
    SearchRegion copy = region;
    copy.scale = s;
    copy.left = eye.left & ~1;
    copy.top = eye.top & ~1;
    // An eye box 45 wide at scale 2 keeps 4 * 11 = 44 columns. One narrower than a step becomes
    // empty, with right at left - 1.
    copy.right = copy.left - 1 + 2 * s * (bw / (2 * s));
    copy.bottom = copy.top - 1 + 2 * s * (bh / (2 * s));
    copy.widthAtScale = (copy.right - copy.left + 1) / s;
    copy.heightAtScale = (copy.bottom - copy.top + 1) / s;
    return copy;
}

}  // namespace rde

// A face without extent still takes its slot, so regions[i] belongs to faces[i] and the returned
// count includes it. Faces beyond RDE_MAX_REGIONS are left out.
extern "C" int32_t RDE_BuildFaceRegions(const RedEyeFace* faces, int32_t faceCount, int32_t width, int32_t height,
                                        SearchRegion* regions) {
    if (faces == nullptr || faceCount <= 0 || regions == nullptr) return 0;
    const int32_t n = std::min<int32_t>(faceCount, RDE_MAX_REGIONS);
    for (int32_t i = 0; i < n; ++i) {
        SearchRegion& r = regions[i];
        std::memset(&r, 0, sizeof(r));
        int32_t left = faces[i].left, top = faces[i].top, right = faces[i].right, bottom = faces[i].bottom;
        // Leaves the slot zeroed; its scale of 0 makes the region loop skip it.
        if (right == left || bottom == top) continue;
        widen(&left, &right, width);
        widen(&top, &bottom, height);
        // pose stays 0 from the memset, so a face passed in counts as frontal and is not dropped
        // by the half-profile pass.
        r.kind = 1;
        r.score = RDE_FACE_REGION_SCORE;
        r.orientation = faces[i].orientation;
        rde::placeFaceRegion(left, top, right, bottom, width, height, &r);
    }
    return n;
}

extern "C" int32_t RDE_MergeDuplicateEyes(RedEyeResult* results, int32_t count) {
    if (results == nullptr || count <= 0) return 0;
    int32_t k = 0;
    for (int32_t j = 0; j < count; ++j) {
        RedEyeResult current = results[j];
        bool duplicate = false;
        for (int32_t i = 0; i < k; ++i) {
            // Radii 5 and 6 give a limit of 22: centres less than 22 apart on both axes count as
            // one eye.
            const int64_t a = 2 * (static_cast<int64_t>(current.radius) + results[i].radius);
            const int64_t dx = static_cast<int64_t>(current.centreX) - results[i].centreX;
            const int64_t dy = static_cast<int64_t>(current.centreY) - results[i].centreY;
            if ((dx < 0 ? -dx : dx) < a && (dy < 0 ? -dy : dy) < a) {
                duplicate = true;
                // The larger difference takes the kept slot, and the loser goes on as current
                // against the remaining kept entries. With duplicate set, it is not added at the
                // end.
                if (toneDifference(results[i]) < toneDifference(current)) std::swap(results[i], current);
            }
        }
        if (!duplicate) results[k++] = current;
    }
    return k;
}

extern "C" int32_t RDE_FilterByEyePositions(const SearchRegion* regions, int32_t regionCount, RedEyeResult* results,
                                            int32_t count) {
    if (regions == nullptr || results == nullptr || regionCount <= 0 || count <= 0) return count;
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t x = results[i].centreX, y = results[i].centreY;
        int32_t inside = 0, outside = 0;
        bool atEye = false, uncertain = false;
        for (int32_t j = 0; j < regionCount && !atEye && !uncertain; ++j) {
            const SearchRegion& r = regions[j];
            if (r.kind != 1 || x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
            ++inside;
            // -1 marks a face whose two eyes were not both located; it cannot speak against a
            // result, so the result stays.
            if (r.eye1X < 0 || r.eye1Y < 0 || r.eye2X < 0 || r.eye2Y < 0) {
                uncertain = true;
                break;
            }
            const int64_t dx = r.eye1X - r.eye2X, dy = r.eye1Y - r.eye2Y;
            const int64_t d2 = dx * dx + dy * dy;
            // a is the squared offset across the expected eye line. The eye positions are not
            // relied on when that offset exceeds a quarter of the eye distance: dx 60 and dy 20 at
            // orientation 0 give d2 4000 against 16 * 400 = 6400.
            const int64_t a = (r.orientation == 0 || r.orientation == 1 || r.orientation == 4) ? dy * dy : dx * dx;
            if (d2 < 16 * a) {
                uncertain = true;
                break;
            }
            const int64_t mx = (r.eye1X + r.eye2X) >> 1, my = (r.eye1Y + r.eye2Y) >> 1;
            const int64_t ex = x - mx, ey = y - my;
            if (ex * ex + ey * ey > d2 && !(ex * ex + 100 * ey * ey < 169 * d2 && x < mx && y < my)) ++outside;
            const int64_t e1 = (x - r.eye1X) * (x - r.eye1X) + (y - r.eye1Y) * (y - r.eye1Y);
            const int64_t e2 = (x - r.eye2X) * (x - r.eye2X) + (y - r.eye2Y) * (y - r.eye2Y);
            // Within a quarter of the eye distance counts as being at the eye: eyes 60 apart give
            // 3600 >> 4 = 225, a reach of 15 pixels.
            if (e1 < (d2 >> 4) || e2 < (d2 >> 4)) atEye = true;
        }
        // A result goes when a face holding it does not count it as outside, neither eye is close
        // and no face was uncertain. With eyes at (100, 100) and (160, 100) at orientation 0,
        // (130, 110) goes and (108, 104) stays.
        if (inside == 0 || atEye || uncertain || outside == inside) {
            if (kept != i) results[kept] = results[i];
            ++kept;
        }
    }
    return kept;
}

// The pool works as a stack: regions come first, then models A and B, then model C or the index
// list, and a completed run releases them in reverse. faces may be null, since
// RDE_BuildFaceRegions then returns 0.
extern "C" int32_t RDE_RunDetection(const RedEyeImage* image, StackPool* pool, RedEyeProgressFn progress,
                                    int32_t user, CandidateSettings* settings, int32_t mode, RedEyeResult* results,
                                    int32_t maxResults, RedEyeFace* faces, int32_t faceCount) {
    if (image == nullptr || pool == nullptr || settings == nullptr || results == nullptr) return RDE_ERR_INVALID_ARG;
    if (maxResults < 0) maxResults = 0;
    const int32_t W = image->width, H = image->height;
    // Blocks keep to multiples of 8 bytes so that the records taken after them stay aligned
    // for 8-byte pointers.
    auto* regions = static_cast<SearchRegion*>(RDE_PoolPush(pool, (RDE_MAX_REGIONS * sizeof(SearchRegion) + 7) & ~7u));
    if (regions == nullptr) return RDE_ERR_WORK_MEMORY;
    std::memset(regions, 0, RDE_MAX_REGIONS * sizeof(SearchRegion));
    int32_t regionCount = RDE_BuildFaceRegions(faces, faceCount, W, H, regions);
    // Mode 0 searches just the faces passed in; other modes append proposals in the slots left
    // after them.
    if (mode != 0 && regionCount < RDE_MAX_REGIONS) {
        regionCount += RDE_ProposeRegions(pool, image, mode, regions + regionCount, RDE_MAX_REGIONS - regionCount);
    }

    // Half-profile regions inside a much larger frontal face are left out.
    for (int32_t a = 0; a < regionCount; ++a) {
        SearchRegion& A = regions[a];
        if (A.kind != 1 || A.pose == 0) continue;
        for (int32_t b = 0; b < regionCount; ++b) {
            const SearchRegion& B = regions[b];
            if (b == a || B.kind != 1 || B.pose != 0) continue;
            // Equal edges count as inside, and the outer face needs more than four times the area.
            // The region is marked here and removed below, so the indices hold during both loops.
            if (A.left >= B.left && A.right <= B.right && A.top >= B.top && A.bottom <= B.bottom &&
                4 * area(A) < area(B)) {
                A.kind = -1;
                break;
            }
        }
    }
    {
        int32_t k = 0;
        for (int32_t i = 0; i < regionCount; ++i) {
            if (regions[i].kind == -1) continue;
            if (k != i) regions[k] = regions[i];
            ++k;
        }
        regionCount = k;
    }

    const bool withB = mode == 0 || mode == 2 || mode == 3;
    LutCascade* modelA = rde::buildModelA(pool);
    LutCascade* modelB = withB ? rde::buildModelB(pool) : nullptr;

    int32_t count = 0;
    int32_t percent = 20;
    for (int32_t i = 0; i < regionCount; ++i) {
        if (progress != nullptr) {
            const int32_t code = progress(percent, user, nullptr);
            // -8 ends the region loop but keeps the results so far; another non-zero code ends the
            // whole call and is returned.
            if (code == -8) break;
            if (code != 0) return code;
        }
        percent += 2;
        SearchRegion& region = regions[i];
        if (region.right < region.left || region.bottom < region.top || region.scale <= 0) continue;
        FaceRect boxes[2] = {};
        int32_t k = 0;
        if (region.kind == 1) {
            k = RDE_LocateEyesInFace(pool, image, region, 1, boxes, 2);
            if (k == 2) {
                region.eye1X = (boxes[0].left + boxes[0].right) >> 1;
                region.eye1Y = (boxes[0].top + boxes[0].bottom) >> 1;
                region.eye2X = (boxes[1].left + boxes[1].right) >> 1;
                region.eye2Y = (boxes[1].top + boxes[1].bottom) >> 1;
            } else {
                // One box gives no eye line. The -1 makes RDE_FilterByEyePositions keep results
                // inside this face.
                region.eye1X = region.eye1Y = region.eye2X = region.eye2Y = -1;
            }
        }
        // A single located box is enough to replace the search of the whole region, which runs
        // just when k is 0.
        for (int32_t b = 0; b < k; ++b) {
            const SearchRegion copy = rde::eyeBoxRegion(region, boxes[b]);
            count = RDE_SearchRegionCandidates(pool, image, mode, settings, modelA, modelB, copy, results, count,
                                               maxResults, 1);
        }
        if (k == 0) {
            count = RDE_SearchRegionCandidates(pool, image, mode, settings, modelA, modelB, region, results, count,
                                               maxResults, 0);
            if (region.kind == 1 && count == 1) {
                region.orientation = 1;
                // The single result is dropped when it lies below the region's middle: for rows
                // 100 to 300, a centre at 210 gives 420 > 400.
                if (2 * static_cast<int64_t>(results[0].centreY) > static_cast<int64_t>(region.top) + region.bottom) {
                    count = 0;
                }
            }
        }
    }

    // Bits 1 and 4 are set in each run; bit 2 is set just when model B was built, so the mask
    // agrees with a null modelB.
    VerifierSet verifiers{1 | (modelB != nullptr ? 2 : 0) | 4, modelA, modelB, nullptr};
    verifiers.modelC = rde::buildModelC(pool);
    bool recover = true;
    if (progress != nullptr) {
        const int32_t code = progress(50, user, nullptr);
        if (code != 0 && code != -8) return code;
        // Here -8 skips this one stage, and the later ones still run on the results at hand.
        recover = code == 0;
    }
    if (recover) RDE_RecoverMissingEyes(pool, &verifiers, image, regions, regionCount, results, &count, maxResults);
    // Built last and freed first, which keeps the pool's stack order for the blocks taken later.
    rde::freeModel(pool, verifiers.modelC);
    count = RDE_MergeDuplicateEyes(results, count);

    bool partners = true;
    if (progress != nullptr) {
        const int32_t code = progress(50, user, nullptr);
        if (code != 0 && code != -8) return code;
        partners = code == 0;
    }
    if (partners) {
        int32_t removed = 0;
        const int32_t added =
            RDE_PairAndCompleteEyes(pool, modelA, progress, user, image, results, count, maxResults, &removed);
        count = count + added - removed;
    }
    // An added partner can fall on an eye already listed, so duplicates are merged again.
    count = RDE_MergeDuplicateEyes(results, count);

    // Size filter: an eye too large for the face holding it is dropped.
    auto* indices = static_cast<int32_t*>(RDE_PoolPush(pool, ((static_cast<uint32_t>(std::max(count, 1)) * 4u) + 7) & ~7u));
    if (indices == nullptr) {
        rde::freeModel(pool, modelB);
        rde::freeModel(pool, modelA);
        RDE_PoolPop(pool, regions);
        return RDE_ERR_WORK_MEMORY;
    }
    for (int32_t i = 0; i < regionCount; ++i) {
        const SearchRegion& r = regions[i];
        if (r.kind != 1) continue;
        int32_t listed = 0;
        RDE_ListResultsInRegion(&r, results, count, indices, &listed);
        // A frontal face 200 pixels high keeps radius 20 and drops 21, since 200 < 210; with
        // another pose it keeps 13 and drops 14.
        const int64_t f = r.pose == 0 ? 10 : 15;
        for (int32_t j = 0; j < listed; ++j) {
            RedEyeResult& e = results[indices[j]];
            // An overlapping region may have dropped this eye already. Entries stay in place until
            // packKept, so the listed indices remain valid.
            if (e.kind == 0) continue;
            if (r.bottom - r.top + 1 < f * e.radius || r.right - r.left + 1 < f * e.radius) e.kind = 0;
        }
    }
    RDE_PoolPop(pool, indices);
    count = packKept(results, count);
    rde::freeModel(pool, modelB);
    rde::freeModel(pool, modelA);

    // Reads the regions, so their block is released after it.
    count = RDE_FilterByEyePositions(regions, regionCount, results, count);
    RDE_PoolPop(pool, regions);
    for (int32_t i = 0; i < count; ++i) {
        if (results[i].radius == 0) results[i].radius = 1;
    }
    RDE_ClassifyEyeKinds(image, pool, results, count);
    // The sizes are stored in 16 bits, where 70000 would wrap to 4464; if either side is too
    // large, both are stored as 0.
    const bool small = W <= 65535 && H <= 65535;
    for (int32_t i = 0; i < count; ++i) {
        results[i].refWidth = small ? static_cast<uint16_t>(W) : 0;
        results[i].refHeight = small ? static_cast<uint16_t>(H) : 0;
        // Comes after RDE_ClassifyEyeKinds, which works on the radius before this step. 3 becomes
        // 4, and 4 stays.
        if (results[i].radius < 4) results[i].radius += 1;
    }
    return count;
}

// indices needs room for count entries. Kind is not looked at, so eyes already dropped are listed
// too. On a null argument countOut is left unwritten.
extern "C" int32_t RDE_ListResultsInRegion(const SearchRegion* region, const RedEyeResult* results, int32_t count,
                                           int32_t* indices, int32_t* countOut) {
    if (region == nullptr || results == nullptr || indices == nullptr || countOut == nullptr) {
        return RDE_ERR_INVALID_ARG;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = results[i].centreX, y = results[i].centreY;
        // Strict on the four sides: a centre on the region's edge is not listed, although
        // RDE_FilterByEyePositions counts it as inside.
        if (region->left < x && x < region->right && region->top < y && y < region->bottom) indices[n++] = i;
    }
    *countOut = n;
    return 0;
}
