// Face-finder window scans over one working patch: skin-screened windows at 40, 30 and 20
// percent steps around near misses, suppression of overlapping frontal boxes and grouping
// of half-profile boxes.
#include <algorithm>
#include <cstring>

#include "redeye/aligned_block.h"
#include "redeye/face_finder.h"

namespace {

// Skin sum of a window on the 16-bit skin integral (corners (x - 1, y - 1), (x2, y2)).
uint16_t skinSum(const uint16_t* I, int32_t W, int32_t x, int32_t y, int32_t x2, int32_t y2) {
    // The integral has no zero row or column of its own, so a corner just left of or above the
    // patch counts as 0. A window may therefore start at x = 0 or y = 0.
    auto at = [I, W](int32_t px, int32_t py) -> uint16_t {
        return (px < 0 || py < 0) ? uint16_t{0} : I[py * W + px];
    };
    // The corners may have wrapped at 65536, and the cast takes the result modulo 65536 again, so
    // the wraps cancel. The sum is right as long as the window's true sum stays below 65536.
    return static_cast<uint16_t>(at(x - 1, y - 1) - at(x2, y - 1) + at(x2, y2) - at(x - 1, y2));
}

}  // namespace

namespace rde {
uint16_t faceSkinSum(const uint16_t* I, int32_t W, int32_t x, int32_t y, int32_t x2, int32_t y2) {
    return skinSum(I, W, x, y, x2, y2);
}
}  // namespace rde

namespace {

// Box edges are inclusive, hence the + 1: left 0 and right 9 make a width of 10. The product is
// taken in 64 bits so callers can scale it without overflow.
int64_t boxArea(const DetectionBox& b) {
    return static_cast<int64_t>(b.right - b.left + 1) * static_cast<int64_t>(b.bottom - b.top + 1);
}

// s's left or right edge within r's columns and its top or bottom edge within r's rows.
bool edgesMeet(const DetectionBox& s, const DetectionBox& r) {
    // Only the edges of s are tested. If s reaches beyond r on both sides of an axis, neither edge
    // lies inside and the answer is false, so the order of the arguments matters.
    const bool cols = (s.left >= r.left && s.left <= r.right) || (s.right >= r.left && s.right <= r.right);
    const bool rows = (s.top >= r.top && s.top <= r.bottom) || (s.bottom >= r.top && s.bottom <= r.bottom);
    return cols && rows;
}

// Requests finer windows around a near miss: sets the square of 2 * step + 1 positions, clipped to
// the map, and clears the centre, which has just been tested. A later mark from a neighbour may
// set that centre again.
void markAround(uint8_t* map, int32_t W, int32_t H, int32_t x, int32_t y, int32_t step) {
    const int32_t r0 = std::max(0, y - step), r1 = std::min(H - 1, y + step);
    const int32_t c0 = std::max(0, x - step), c1 = std::min(W - 1, x + step);
    for (int32_t r = r0; r <= r1; ++r) std::memset(map + r * W + c0, 255, static_cast<size_t>(c1 - c0 + 1));
    map[y * W + x] = 0;
}

struct ScanInput {
    StackPool* pool;
    const FaceCascade* cascade;
    const int32_t* lumaSum;
    const int32_t* lumaSquares;
    const int32_t* crSum;
    const int32_t* crSquares;
    const uint16_t* skin;
    // Sides are in patch pixels; maxSide and minSide bound the window side and are both inclusive.
    int32_t W, H, maxSide, minSide;
    // Scratch for two maps of W * H bytes one after the other, one byte per window origin. The
    // scan overwrites both.
    uint8_t* maps;
};

}  // namespace

namespace rde {

// Cheap test run before the classifier. The window needs about 40 percent skin (410 / 1024), and
// the middle half of each axis must hold at least centreShare / 1024 of that skin.
bool faceSkinScreen(const uint16_t* skin, int32_t W, int32_t x, int32_t y, int32_t win, int32_t centreShare) {
    const int32_t x2 = x + win - 1, y2 = y + win - 1;
    const int32_t S = skinSum(skin, W, x, y, x2, y2);
    if (1024 * static_cast<int64_t>(S) < 410 * static_cast<int64_t>(win) * win) return false;
    // With win = 24, q is 6 and the centre is 12 x 12, a quarter of the area. Evenly spread skin
    // thus gives a share of 256 / 1024, which fails a centreShare of 268 or 276: the skin has to
    // be denser in the middle.
    const int32_t q = win >> 2;
    const int32_t Sc = skinSum(skin, W, x + q, y + q, x2 - q, y2 - q);
    return 1024 * static_cast<int64_t>(std::max(Sc, 0)) >= centreShare * static_cast<int64_t>(std::max(S, 1));
}

}  // namespace rde

// Each output is the running sum of its row plus the output directly above, kept modulo 65536.
// Rows are packed at `width` with no border, the layout skinSum indexes.
extern "C" void RDE_Integral16(const uint8_t* bytes, int32_t width, int32_t height, uint16_t* sum16) {
    if (bytes == nullptr || sum16 == nullptr) return;
    for (int32_t y = 0; y < height; ++y) {
        uint16_t row = 0;
        for (int32_t x = 0; x < width; ++x) {
            row = static_cast<uint16_t>(row + bytes[y * width + x]);
            const int32_t i = y * width + x;
            sum16[i] = static_cast<uint16_t>(row + (y > 0 ? sum16[i - width] : 0));
        }
    }
}

// Gives the share of the box's skin that lies in its centre, in 1/1024 units, or 0 when less than
// about 40 percent of the box is skin. Suppression uses it as the score of a box.
extern "C" int32_t RDE_SkinCentreRatio(const uint16_t* skin, int32_t W, const DetectionBox* box) {
    if (skin == nullptr || box == nullptr) return 0;
    const int32_t w = box->right - box->left + 1, h = box->bottom - box->top + 1;
    const int32_t S = skinSum(skin, W, box->left, box->top, box->right, box->bottom);
    if (1024 * static_cast<int64_t>(S) < 410 * static_cast<int64_t>(w) * h) return 0;
    const int32_t Sc =
        skinSum(skin, W, box->left + w / 4, box->top + h / 4, box->right - w / 4, box->bottom - h / 4);
    // The + 1 keeps the divisor above zero when the sum is 0. For a 24 x 24 box full of ones, 144
    // * 1024 / 577 gives 255.
    return static_cast<int32_t>((static_cast<int64_t>(std::max(Sc, 0)) * 1024) / (S + 1));
}

// Returns the shared pixel count, or -2 for null as well as for boxes that share no pixel, so
// callers test for a negative value. Columns 0..9 and 5..14 share 9 - 5 + 1 = 5; columns 0..9 and
// 10..19 give 0 and count as apart.
extern "C" int32_t RDE_BoxOverlapArea(const DetectionBox* a, const DetectionBox* b) {
    if (a == nullptr || b == nullptr) return -2;
    const int32_t w = std::min(a->right, b->right) - std::max(a->left, b->left) + 1;
    const int32_t h = std::min(a->bottom, b->bottom) - std::max(a->top, b->top) + 1;
    if (w < 1 || h < 1) return -2;
    return w * h;
}

// Compares each living pair once and marks the loser with pose -1 without moving any box, so
// indexes stay valid during the loops. An empty list returns -2, not 0.
extern "C" int32_t RDE_SuppressOverlaps(const uint16_t* skin, int32_t W, int32_t, DetectionBox* boxes,
                                        int32_t count) {
    if (skin == nullptr || boxes == nullptr || count < 1) return -2;
    for (int32_t i = 0; i < count; ++i) {
        if (boxes[i].pose == -1) continue;
        for (int32_t j = i + 1; j < count; ++j) {
            if (boxes[j].pose == -1) continue;
            const int64_t Ai = boxArea(boxes[i]), Aj = boxArea(boxes[j]);
            const DetectionBox& s = Aj < Ai ? boxes[j] : boxes[i];
            if (!edgesMeet(s, boxes[j])) continue;
            const int64_t inter = RDE_BoxOverlapArea(&boxes[i], &boxes[j]);
            // The pair competes only if the shared area is at least about 30 percent of either
            // box. For a box of 100 pixels, 30 shared pixels suffice: 30720 against 30700.
            if (inter < 0 || !(1024 * inter >= 307 * Ai || 1024 * inter >= 307 * Aj)) continue;
            const int32_t vi = RDE_SkinCentreRatio(skin, W, &boxes[i]);
            const int32_t vj = RDE_SkinCentreRatio(skin, W, &boxes[j]);
            // The box with the smaller centre share loses. Once box i is out, the inner loop must
            // stop, or a dropped box would go on suppressing others.
            if (vi < vj) {
                boxes[i].pose = -1;
                break;
            }
            if (vi > vj) {
                boxes[j].pose = -1;
                continue;
            }
            // On equal scores a box goes only if it lies wholly inside the other. Two identical
            // boxes take this first branch, so the earlier one stays; partly overlapping boxes
            // with equal scores both stay.
            if (inter == Aj) {
                boxes[j].pose = -1;
            } else if (inter == Ai) {
                boxes[i].pose = -1;
                break;
            }
        }
    }
    return 0;
}

// Closes the gaps left by the suppression in place, keeping the order of the survivors. On an
// error code the count is left as it was.
extern "C" int32_t RDE_SuppressAndCompact(const uint16_t* skin, int32_t W, int32_t H, DetectionBox* boxes,
                                          int32_t* countInOut) {
    if (countInOut == nullptr) return -2;
    const int32_t code = RDE_SuppressOverlaps(skin, W, H, boxes, *countInOut);
    if (code != 0) return code;
    int32_t k = 0;
    for (int32_t i = 0; i < *countInOut; ++i) {
        if (boxes[i].pose == -1) continue;
        // k never runs ahead of i, so the copy cannot overwrite a box that is still to be read.
        if (k != i) boxes[k] = boxes[i];
        ++k;
    }
    *countInOut = k;
    return 0;
}

// Merges boxes into groups and writes each group's average into its representative. Every flag
// must be non-zero on entry, since the sort uses the flags to mark boxes not yet taken; on success
// only the representatives have flag 1.
extern "C" int32_t RDE_GroupProfileBoxes(StackPool* pool, DetectionBox* boxes, int32_t* flags, int32_t count) {
    if (pool == nullptr || boxes == nullptr || flags == nullptr || count < 0) return -2;
    if (count == 0) return 0;
    // Order by decreasing area, the group each box joins, and each group's representative.
    rde::PoolBlock lists(pool, static_cast<uint32_t>(count) * 3u * sizeof(int32_t));
    if (!lists) return -4;
    int32_t* order = lists.as<int32_t>();
    int32_t* groupOf = order + count;
    int32_t* reps = groupOf + count;
    // Selection sort by area. The strict comparison keeps the lower index first among equal areas,
    // and clearing a flag takes the box out of later rounds. All flags are 0 afterwards, ready to
    // mark the representatives.
    for (int32_t n = 0; n < count; ++n) {
        int32_t best = -1;
        for (int32_t i = 0; i < count; ++i) {
            if (flags[i] == 0) continue;
            if (best < 0 || boxArea(boxes[i]) > boxArea(boxes[best])) best = i;
        }
        flags[best] = 0;
        order[n] = best;
    }
    int32_t groups = 0;
    // Going from large to small makes the first box of each group its largest. A box joins the
    // first group that accepts it, not the best one, and representatives keep their own
    // coordinates until all boxes are assigned.
    for (int32_t n = 0; n < count; ++n) {
        const int32_t b = order[n];
        int32_t joined = -1;
        for (int32_t g = 0; g < groups && joined < 0; ++g) {
            const DetectionBox& r = boxes[reps[g]];
            const DetectionBox& s = boxArea(boxes[b]) <= boxArea(r) ? boxes[b] : r;
            if (!edgesMeet(s, r)) continue;
            const int64_t inter = RDE_BoxOverlapArea(&boxes[b], &r);
            // More than two thirds of this box must lie inside the representative: a box of 900
            // pixels needs over 600. The -2 for boxes that are apart can never pass.
            if (3 * inter > 2 * boxArea(boxes[b])) joined = g;
        }
        if (joined < 0) {
            joined = groups;
            reps[groups++] = b;
        }
        groupOf[b] = joined;
    }
    for (int32_t g = 0; g < groups; ++g) {
        // Normal and mirrored members are summed separately, so that only boxes of the winning
        // pose shape the result.
        int64_t sums[2][4] = {};
        int32_t members[2] = {0, 0};
        for (int32_t i = 0; i < count; ++i) {
            if (groupOf[i] != g) continue;
            const int32_t side = boxes[i].pose == RDE_FACE_POSE_NORMAL ? 0 : 1;
            ++members[side];
            sums[side][0] += boxes[i].left;
            sums[side][1] += boxes[i].right;
            sums[side][2] += boxes[i].top;
            sums[side][3] += boxes[i].bottom;
        }
        // The majority pose wins and a tie goes to normal. Three normal and two mirrored boxes
        // give the mean of the three. The winning side has at least one member because the
        // representative belongs to its own group, so the divisions below never see 0.
        const int32_t side = members[0] < members[1] ? 1 : 0;
        DetectionBox& r = boxes[reps[g]];
        r.left = static_cast<int32_t>(sums[side][0] / members[side]);
        r.right = static_cast<int32_t>(sums[side][1] / members[side]);
        r.top = static_cast<int32_t>(sums[side][2] / members[side]);
        r.bottom = static_cast<int32_t>(sums[side][3] / members[side]);
        r.pose = side == 0 ? RDE_FACE_POSE_NORMAL : RDE_FACE_POSE_MIRRORED;
        flags[reps[g]] = 1;
    }
    return 0;
}

// Supplies the flags the grouping needs, then moves the representatives to the front in their
// original order. An empty list is a success, and on failure the count stays unchanged.
extern "C" int32_t RDE_GroupAndCompactProfileBoxes(StackPool* pool, DetectionBox* boxes, int32_t* countInOut) {
    if (pool == nullptr || boxes == nullptr || countInOut == nullptr) return -2;
    const int32_t count = *countInOut;
    if (count <= 0) return 0;
    rde::PoolBlock flagBlock(pool, static_cast<uint32_t>(count) * sizeof(int32_t));
    if (!flagBlock) return -4;
    int32_t* flags = flagBlock.as<int32_t>();
    for (int32_t i = 0; i < count; ++i) flags[i] = 1;
    const int32_t code = RDE_GroupProfileBoxes(pool, boxes, flags, count);
    if (code != 0) return code;
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (flags[i] == 0) continue;
        if (k != i) boxes[k] = boxes[i];
        ++k;
    }
    *countInOut = k;
    return 0;
}

namespace {

// The frontal and the half-profile scan share their loops; `profile` switches the rows of
// the difference table.
int32_t scanFaces(const ScanInput& in, DetectionBox* out, int32_t capacity, bool profile) {
    const int32_t W = in.W, H = in.H;
    if (in.pool == nullptr || in.cascade == nullptr || in.lumaSum == nullptr || in.lumaSquares == nullptr ||
        in.crSum == nullptr || in.crSquares == nullptr || in.skin == nullptr || in.maps == nullptr ||
        (out == nullptr && capacity > 0)) {
        return -2;
    }
    if (W < 24 || H < 24) return -2;
    // The store may be larger than the caller's array, so merging sees more raw hits than the
    // caller can take; the cut to `capacity` comes only after it.
    const int32_t N = std::max(capacity, static_cast<int32_t>(RDE_FACE_STORE_MIN));
    rde::PoolBlock store(in.pool, static_cast<uint32_t>(N) * sizeof(DetectionBox));
    if (!store) return -4;
    auto* found = store.as<DetectionBox>();
    const uint32_t tableBytes = (profile ? 2u : 1u) * FACE_FINDER_WEAK_COUNT * sizeof(ScaledFaceFeature);
    rde::PoolBlock tables(in.pool, tableBytes);
    if (!tables) return -4;
    ScaledFaceFeature* normal = tables.as<ScaledFaceFeature>();
    // For the frontal scan this points just past the block and must not be read; only the profile
    // branches use it.
    ScaledFaceFeature* mirrored = normal + FACE_FINDER_WEAK_COUNT;
    // A tells which origins the current pass may test; B collects the origins for the next, finer
    // pass.
    uint8_t* A = in.maps;
    uint8_t* B = in.maps + static_cast<size_t>(W) * H;
    const size_t mapBytes = static_cast<size_t>(W) * H;
    const int32_t centreShare = profile ? 268 : 276;
    int32_t count = 0;
    bool full = false;
    int32_t scales[32];
    const int32_t ns = rde::faceWindowScales(W, H, scales, 32);
    for (int32_t si = 0; si < ns && count < N && !full; ++si) {
        const int32_t s = scales[si];
        // s is a scale in 1/1024 units on a base window of 24 pixels. With s = 1536 the side is 36
        // pixels, and the limits are scaled by 1024 so no fraction is lost in the comparison.
        const int64_t side = 24 * static_cast<int64_t>(s);
        if (!(static_cast<int64_t>(in.minSide) * 1024 <= side && side <= static_cast<int64_t>(in.maxSide) * 1024)) {
            continue;
        }
        const int32_t win = (24 * s + 512) >> 10;
        if (RDE_ScaleFaceFeatures(in.cascade, W, s, 0, normal) != 0 ||
            (profile && RDE_ScaleFaceFeatures(in.cascade, W, s, 1, mirrored) != 0)) {
            // The profile scan only skips a scale whose tables cannot be built, while the frontal
            // scan gives up with -4.
            if (profile) continue;
            return -4;
        }
        // Opens every origin for the first pass of a scale, which also discards marks left over
        // from the previous scale.
        std::memset(A, 255, mapBytes);
        if (profile) std::memset(B, 0, mapBytes);
        // Runs for 410, 308 and 206, the 40, 30 and 20 percent steps in 1/1024 units; the next
        // value, 104, ends the loop.
        for (int32_t frac = 410; frac > 205 && count < N && !full; frac -= 102) {
            if (!profile) std::memset(B, 0, mapBytes);
            // For s = 1024 the steps are 9, 7 and 4 pixels. The lower limit of 1 keeps the loops
            // moving.
            const int32_t step = std::max(1, static_cast<int32_t>((static_cast<int64_t>(frac) * s * 24) >> 20));
            for (int32_t y = 1; y < H - 1 && !full; y += step) {
                for (int32_t x = 1; x < W - 1 && !full; x += step) {
                    const int32_t x2 = x + win - 1, y2 = y + win - 1;
                    // The window must fit the patch, and after the first pass its origin must lie
                    // in a square marked around a near miss.
                    if (x2 >= W || y2 >= H || A[y * W + x] == 0) continue;
                    if (!rde::faceSkinScreen(in.skin, W, x, y, win, centreShare)) continue;
                    int32_t reached = 0;
                    int32_t answer = 0;
                    if (profile) {
                        answer = RDE_ClassifyProfileWindow(in.pool, in.cascade, in.lumaSum, in.lumaSquares, in.crSum,
                                                           in.crSquares, W, H, x, y, x2, y2, normal, mirrored, 9,
                                                           &reached);
                    } else {
                        answer = RDE_ClassifyFrontalWindow(in.pool, in.cascade, in.lumaSum, in.lumaSquares, in.crSum,
                                                           in.crSquares, W, H, x, y, x2, y2, normal, 9, &reached);
                    }
                    // The two classifiers answer differently: the frontal one accepts with 0, the
                    // profile one with anything but -1, and that value is stored as the box's pose
                    // for the grouping.
                    const bool face = profile ? answer != -1 : answer == 0;
                    if (face) {
                        found[count++] = {x, x2, y, y2, profile ? answer : 0};
                        // A full store ends all the loops, but the hits found so far are still
                        // merged and returned.
                        if (count >= N) full = true;
                    } else if (reached == 2 || reached == 3) {
                        markAround(B, W, H, x, y, step);
                    }
                }
            }
            // The marks just collected steer the next pass. The new B still holds the old map and
            // must be cleared before reuse: here for profiles, at the top of the pass for frontal
            // faces.
            std::swap(A, B);
            if (profile) std::memset(B, 0, mapBytes);
        }
    }
    if (profile) {
        // If grouping fails, the scan reports no faces instead of the raw, unmerged hits.
        if (RDE_GroupAndCompactProfileBoxes(in.pool, found, &count) != 0) return 0;
    } else if (count > 0) {
        RDE_SuppressAndCompact(in.skin, W, H, found, &count);
    }
    // Boxes beyond `capacity` are dropped from the end of the list. A negative capacity copies
    // nothing and returns 0.
    const int32_t n = std::min(count, capacity);
    for (int32_t i = 0; i < n; ++i) out[i] = found[i];
    return std::max(n, 0);
}

}  // namespace

// mapScratch needs room for 2 * W * H bytes. The result is a count of boxes or a negative code, so
// callers must check the sign before using it.
extern "C" int32_t RDE_ScanFrontalFaces(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                                        const int32_t* lumaSquares, const int32_t* crSum, const int32_t* crSquares,
                                        const uint16_t* skinIntegral, int32_t W, int32_t H, int32_t maxSide,
                                        int32_t minSide, DetectionBox* out, int32_t capacity, uint8_t* mapScratch) {
    if (W < 24 || H < 24) return -2;
    const ScanInput in{pool, cascade, lumaSum, lumaSquares, crSum, crSquares, skinIntegral, W, H, maxSide, minSide,
                       mapScratch};
    return scanFaces(in, out, capacity, false);
}

extern "C" int32_t RDE_ScanProfileFaces(StackPool* pool, const FaceCascade* cascade, const int32_t* lumaSum,
                                        const int32_t* lumaSquares, const int32_t* crSum, const int32_t* crSquares,
                                        const uint16_t* skinIntegral, int32_t W, int32_t H, int32_t maxSide,
                                        int32_t minSide, DetectionBox* out, int32_t capacity, uint8_t* mapScratch) {
    const ScanInput in{pool, cascade, lumaSum, lumaSquares, crSum, crSquares, skinIntegral, W, H, maxSide, minSide,
                       mapScratch};
    return scanFaces(in, out, capacity, true);
}
