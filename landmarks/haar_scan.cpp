// Multi-scale Haar scan: a cheap first pass marks windows, the full cascade runs on the
// marked ones, the closest misses stand in when nothing passes, hits are grouped and (but
// for faces) merged.
#include <cmath>
#include <cstring>

#include "landmarks/haar_cascade.h"

namespace {

// Running totals for one label of the partition; the fields are 64-bit so that adding many 32-bit
// hits cannot overflow before the division.
struct GroupSum {
    int64_t x, y, w, h, score;
    int32_t count;
};

// Three W by H maps indexed y * W + x: the lowest evaluator result seen at a window origin, and
// the window size that gave it.
struct WeakMaps {
    int32_t* best;
    int32_t* width;
    int32_t* height;
};

// The maps start at zero, so a result is kept only when it is negative and below what the pixel
// already holds. On a tie the earlier entry stays, which in an upward sweep is the smaller window.
// A null weak means the mode keeps no near misses.
void noteWeak(WeakMaps* weak, int32_t W, int32_t x, int32_t y, int32_t r, int32_t ww, int32_t wh) {
    if (weak == nullptr) return;
    const int32_t i = y * W + x;
    if (r < weak->best[i]) {
        weak->best[i] = r;
        weak->width[i] = ww;
        weak->height[i] = wh;
    }
}

// Partition and group the raw hits into groups (HaarHit elements).
bool groupRawHits(MemHandle mem, Sequence* raw, BlockStore* child, Sequence* groups) {
    Sequence* labels = nullptr;
    // labels runs parallel to raw: item i of one belongs to item i of the other, and usable labels
    // lie in 0 to k - 1.
    const int32_t k = VIS_PartitionSequence(mem, raw, child, &labels, LOC_SameHaarHit, nullptr, 0);
    if (k <= 0 || labels == nullptr) return false;
    auto* sums = static_cast<GroupSum*>(VIS_AllocZeroed(static_cast<uint32_t>(k) * sizeof(GroupSum), mem));
    if (sums == nullptr) return false;
    for (int32_t i = 0; i < raw->total; ++i) {
        const auto* h = static_cast<const HaarHit*>(VIS_GetSequenceItem(raw, i, nullptr));
        const auto* l = static_cast<const int32_t*>(VIS_GetSequenceItem(labels, i, nullptr));
        if (h == nullptr || l == nullptr || *l < 0 || *l >= k) continue;
        GroupSum& s = sums[*l];
        s.x += h->x;
        s.y += h->y;
        s.w += h->width;
        s.h += h->height;
        s.score += h->score;
        s.count += 1;
    }
    // With three or more groups a lone hit counts as noise and two are needed. If no group has
    // two, the limit falls back to one, so a non-empty scan is not emptied here. Counts 1, 1, 4
    // keep only the last group; counts 1, 1, 1 keep all three.
    int32_t g = k <= 2 ? 1 : 2;
    bool any = false;
    for (int32_t i = 0; i < k; ++i) any = any || sums[i].count >= g;
    if (!any) g = 1;
    bool ok = true;
    for (int32_t i = 0; i < k && ok; ++i) {
        const GroupSum& s = sums[i];
        if (s.count < g || s.count == 0) continue;
        // Averages rounded to nearest in integers: (2 * sum + count) / (2 * count). A sum of 10
        // over 4 hits gives 24 / 8 = 3, where plain division would give 2.
        const int64_t two = 2 * static_cast<int64_t>(s.count);
        HaarHit hit = VIS_MakeHitRecord(static_cast<int32_t>((2 * s.x + s.count) / two),
                                        static_cast<int32_t>((2 * s.y + s.count) / two),
                                        static_cast<int32_t>((2 * s.w + s.count) / two),
                                        static_cast<int32_t>((2 * s.h + s.count) / two));
        hit.count = s.count;
        // The score stays a sum over the group's hits, unlike the position and size, which are
        // averages.
        hit.score = s.score;
        ok = VIS_PushSequence(groups, &hit, mem) != nullptr;
    }
    VIS_Free(&sums, mem);
    return ok;
}

// Merge groups into clusters by sweeps (modes 1 to 3).
void mergeGroups(MemHandle mem, Sequence* groups, Sequence* result) {
    // Each sweep builds one cluster: the first free group seeds it, and a later one joins when it
    // is close to any member so far. A sweep goes through the indices once, so a group passed over
    // before its neighbour joined is left for a later sweep. Each sweep takes at least its seed,
    // so the loop ends.
    const int32_t n = groups->total;
    if (n <= 0) return;
    // One block holds two int32 arrays of n entries, the taken flags first and the member list
    // after them. For n = 3 that is 24 bytes, with members starting at byte 12. Both views depend
    // on the 4-byte stride, although the pointer is to bytes.
    auto* taken = static_cast<uint8_t*>(VIS_AllocZeroed(static_cast<uint32_t>(n) * 2u * sizeof(int32_t), mem));
    if (taken == nullptr) return;
    int32_t* members = reinterpret_cast<int32_t*>(taken) + n;  // joining order of the current cluster
    auto isTaken = [&](int32_t i) { return reinterpret_cast<int32_t*>(taken)[i] != 0; };
    for (;;) {
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (isTaken(i)) continue;
            const auto* gi = static_cast<const HaarHit*>(VIS_GetSequenceItem(groups, i, nullptr));
            bool join = m == 0;
            for (int32_t j = 0; !join && j < m; ++j) {
                const auto* gj = static_cast<const HaarHit*>(VIS_GetSequenceItem(groups, members[j], nullptr));
                join = LOC_HaarHitsClose(gj, gi);
            }
            if (join) {
                reinterpret_cast<int32_t*>(taken)[i] = 1;
                members[m++] = i;
            }
        }
        if (m == 0) break;
        // Members weigh by their hit count, and the quotient is truncated, not rounded: x of 10
        // with count 3 and 15 with count 1 give 45 / 4 = 11.
        int64_t sx = 0, sy = 0, sw = 0, sh = 0, sc = 0;
        // The cluster takes the lowest score among its groups, while its count is their total.
        int64_t score = INT64_MAX;
        for (int32_t j = 0; j < m; ++j) {
            const auto* g = static_cast<const HaarHit*>(VIS_GetSequenceItem(groups, members[j], nullptr));
            sx += static_cast<int64_t>(g->count) * g->x;
            sy += static_cast<int64_t>(g->count) * g->y;
            sw += static_cast<int64_t>(g->count) * g->width;
            sh += static_cast<int64_t>(g->count) * g->height;
            sc += g->count;
            if (g->score < score) score = g->score;
        }
        const int64_t d = sc > 0 ? sc : 1;
        HaarHit hit = VIS_MakeHitRecord(static_cast<int32_t>(sx / d), static_cast<int32_t>(sy / d),
                                        static_cast<int32_t>(sw / d), static_cast<int32_t>(sh / d));
        hit.count = static_cast<int32_t>(sc);
        hit.score = score;
        if (VIS_PushSequence(result, &hit, mem) == nullptr) break;
    }
    VIS_Free(&taken, mem);
}

// Reads one 32-bit pixel; pitch is in bytes, so the row is found before the cast. There is no
// bounds check, so callers must keep x and y inside the image.
int32_t pixelAt(const ImageHeader* img, int32_t x, int32_t y) {
    return reinterpret_cast<const int32_t*>(img->data + static_cast<int64_t>(y) * img->pitch)[x];
}

}  // namespace

extern "C" {

// Partition predicate: origins must lie within about a fifth of a's width on both axes, and
// neither width may exceed 1.2 times the other. Heights are not compared. For a width of 20, d =
// 45 / 10 = 4 and wa = 245 / 10 = 24.
int32_t LOC_SameHaarHit(const void* pa, const void* pb, void*) {
    const auto* a = static_cast<const HaarHit*>(pa);
    const auto* b = static_cast<const HaarHit*>(pb);
    // (int)(0.2 w + 0.5) and (int)(1.2 w + 0.5) in integers: for whole w >= 0 the exact values
    // (2w + 5) / 10 and (12w + 5) / 10 are never whole, so truncation agrees.
    const int32_t d = a->width >= 0 ? (2 * a->width + 5) / 10 : static_cast<int32_t>(0.2 * a->width + 0.5);
    const int32_t wa = a->width >= 0 ? (12 * a->width + 5) / 10 : static_cast<int32_t>(1.2 * a->width + 0.5);
    const int32_t wb = b->width >= 0 ? (12 * b->width + 5) / 10 : static_cast<int32_t>(1.2 * b->width + 0.5);
    return a->x - d <= b->x && b->x <= a->x + d && a->y - d <= b->y && b->y <= a->y + d && b->width <= wa &&
                   a->width <= wb
               ? 1
               : 0;
}

bool LOC_HaarHitsClose(const HaarHit* a, const HaarHit* b) {
    const double dx = a->x - b->x, dy = a->y - b->y;
    const int32_t dist = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
    return dist < ((a->width + b->width) / 2 * 2) / 5;
}

// Brightness test on a window, in fractions of scaledHeight for columns as well as rows. For h =
// 40 the side strips are columns 6 to 15 and 23 to 32, the middle is 15 to 23, and the rows split
// at 6, 16 and 26. The window must lie inside the sum image, since nothing here checks it.
int32_t LOC_CheckFacePattern(const HaarCascade* cascade, const ImageHeader* sum, int32_t x, int32_t y) {
    const int32_t h = cascade->scaledHeight;
    const int32_t a = 3 * h / 20, d = 15 * h / 40, e = 23 * h / 40, f = e + d - a;
    const int32_t b = 8 * h / 20, c = 2 * b - a;
    auto I = [&](int32_t r, int32_t col) { return pixelAt(sum, x + col, y + r); };
    auto side = [&](int32_t r) { return (I(r, d) - I(r, a)) + (I(r, f) - I(r, e)); };
    const int32_t whole = I(c, f) - I(a, f) - I(c, a) + I(a, a);
    const int32_t middle = I(c, e) - I(a, e) - I(c, d) + I(a, d);
    // side() is cumulative from the image top, so the differences are the side strips' sums in the
    // upper and lower band. Both bands are b - a rows high, so the sums compare directly: the
    // upper one must be darker.
    const bool bands = side(b) - side(a) < side(c) - side(b);
    // The sides together must stay below 9/4 of the middle. At h = 40 they are 18 columns against
    // 8, also 9/4, so there the test asks for a middle brighter on average than the sides.
    return bands && 4 * static_cast<int64_t>(whole - middle) < 9 * static_cast<int64_t>(middle) ? 1 : 0;
}

int32_t LOC_CheckBandDensity(const HaarCascade* cascade, const ImageHeader* band, int32_t x, int32_t y,
                             int32_t mean, int32_t shift, int32_t factor) {
    // Cell c of the band map is centred on pixel 4c + 4 and row r on 6r + 6, hence the offsets of
    // 2 and 3 before dividing. With h = 40 and x = y = 20, the columns run from 6 to 11 and the
    // rows from 3 to 7, 20 cells in all. Clamping keeps the four reads inside the integral near
    // the borders.
    const int32_t h = cascade->scaledHeight;
    auto clampTo = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    const int32_t x0 = clampTo((x - 2 + 3 * h / 20) >> 2, band->width - 1);
    const int32_t x1 = clampTo((x - 2 + 7 * h / 10) >> 2, band->width - 1);
    const int32_t y0 = clampTo((y - 3 + 3 * h / 20) / 6, band->height - 1);
    const int32_t y1 = clampTo((y - 3 + 7 * h / 10) / 6, band->height - 1);
    const int64_t S = static_cast<int64_t>(pixelAt(band, x1, y1)) - pixelAt(band, x1, y0) - pixelAt(band, x0, y1) +
                      pixelAt(band, x0, y0);
    // The expected sum grows with the mean brightness and the cell count: a mean of 120 over 20
    // cells gives 24. With shift 3 and factor 12 the real sum must lie strictly between 3 and 288.
    // When E is 0 no sum can pass.
    const int64_t E = static_cast<int64_t>(mean) * (x1 - x0) * (y1 - y0) / 100;
    return (E >> shift) < S && S < factor * E ? 1 : 0;
}

void LOC_BuildBandIntegral(const ImageHeader* sum, ImageHeader* bandIntegral, ImageHeader* bandMap) {
    // The integral has one more row and column than the picture. The map is cleared first because
    // cells without positive contrast, or beyond the loops' reach, are not written.
    const int32_t W = sum->width - 1, H = sum->height - 1;
    for (int32_t r = 0; r < bandMap->height; ++r) std::memset(bandMap->data + r * bandMap->pitch, 0, bandMap->width);
    auto box = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        return pixelAt(sum, x1, y1) - pixelAt(sum, x1, y0) - pixelAt(sum, x0, y1) + pixelAt(sum, x0, y0);
    };
    for (int32_t y = 6; y < H - 6; y += 6) {
        for (int32_t x = 4; x < W - 4; x += 4) {
            const int32_t outer = box(x - 4, x + 4, y - 6, y + 6);
            const int32_t inner = box(x - 4, x + 4, y - 2, y + 2);
            // Contrast of the middle 4 rows against the whole 12-row box; tripling the inner sum
            // matches the areas, so v is positive where a horizontal band is darker than the rows
            // above and below. For 8-bit pixels the peak is 64 * 255 = 16320, which fits 16 bits
            // and shifts down to exactly 255.
            const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(outer - 3 * inner));
            const int32_t col = (x - 4) / 4, row = (y - 6) / 6;
            if (v > 0 && col < bandMap->width && row < bandMap->height) {
                const int32_t s = v >> 6;
                bandMap->data[row * bandMap->pitch + col] = static_cast<uint8_t>(s > 255 ? 255 : s);
            }
        }
    }
    VIS_Integral(bandMap, bandIntegral, nullptr);
}

Sequence* LOC_DetectHaarObjects(MemHandle mem, const ImageHeader* image, const ImageHeader* mask,
                                HaarCascade* cascade, BlockStore* store, double step, int32_t mode, int32_t* found,
                                ProgressCallback progress, int32_t user, int32_t endPercent) {
    if (found != nullptr) *found = 0;
    if (image == nullptr || cascade == nullptr || store == nullptr || found == nullptr) return nullptr;
    // A step of 1 or less would never carry the scale to its limit; written this way, the test
    // turns down NaN too.
    if (mode < 0 || mode > 3 || !(step > 1.0)) return nullptr;
    const int32_t W = image->width, H = image->height;
    const int32_t ww0 = cascade->windowWidth, wh0 = cascade->windowHeight;
    const double smax = static_cast<double>((W < H ? W : H) - 1) / ww0;
    const double minScale = mode == 0 ? 2.0 : (mode == 1 ? 1.5 : 1.0);
    const int32_t advance = mode == 0 ? 3 : 1;
    const bool weakMaps = mode == 1 || mode == 2;
    const int32_t wwm = static_cast<int32_t>(ww0 * minScale + 0.5), whm = static_cast<int32_t>(wh0 * minScale + 0.5);
    // Grid capacity at the smallest scale, where windows are 2 pixels apart. A 40-pixel window in
    // a 200-pixel row gives 79 columns.
    const int32_t cm = static_cast<int32_t>((W - wwm - 2) / 2.0 + 0.5);
    const int32_t rm = static_cast<int32_t>((H - whm - 2) / 2.0 + 0.5);
    if (cm <= 0 || rm <= 0) return nullptr;
    if (mode == 0 && mask == nullptr) return nullptr;  // the face scan always comes with its skin mask

    // Raw hits, labels and groups live in the child store and go away together at the end; only
    // result, created in store itself, outlasts the call.
    BlockStore* child = VIS_CreateChildBlockStore(store, mem);
    if (child == nullptr) return nullptr;
    Sequence* result = VIS_CreateSequence(0, sizeof(Sequence), sizeof(HaarHit), store, mem);
    Sequence* raw = VIS_CreateSequence(0, sizeof(Sequence), sizeof(HaarHit), child, mem);
    Sequence* groups = VIS_CreateSequence(0, sizeof(Sequence), sizeof(HaarHit), child, mem);
    if (result == nullptr || raw == nullptr || groups == nullptr) {
        VIS_ReleaseBlockStore(&child, mem);
        return result;
    }

    // One arena for every per-scan image and map.
    const ImageSize isize = VIS_SetPair(W + 1, H + 1);
    const int64_t integralBytes = 28 + static_cast<int64_t>(VIS_ImagePitch(W + 1, VIS_DEPTH_32S, 1)) * (H + 1);
    const int32_t bandW = (W - 8) / 4 + 1, bandH = (H - 12) / 6 + 1;
    // This budget has to cover each arena allocation made below, under the same mode conditions; a
    // new image or map needs its share added here.
    int64_t bytes = 2 * (integralBytes + 8) + static_cast<int64_t>(cm) * rm + 8;
    if (mode == 0 && bandW > 0 && bandH > 0) {
        bytes += 28 + static_cast<int64_t>(VIS_ImagePitch(bandW, VIS_DEPTH_8U, 1)) * bandH + 8;
        bytes += 28 + static_cast<int64_t>(VIS_ImagePitch(bandW + 1, VIS_DEPTH_32S, 1)) * (bandH + 1) + 8;
    }
    if (weakMaps) bytes += 3 * (static_cast<int64_t>(W) * H * 4 + 8);

    // The size is counted in 64 bits and limited before narrowing, which also keeps the 32-bit
    // products cm * rm and W * H * 4 below from overflowing.
    ScratchArena* arena = bytes < 0x40000000 ? VIS_ArenaCreate(static_cast<int32_t>(bytes), mem) : nullptr;
    ImageHeader* sum = arena ? VIS_CreateImage(isize, VIS_DEPTH_32S, 1, arena) : nullptr;
    ImageHeader* sqsum = arena ? VIS_CreateImage(isize, VIS_DEPTH_32S, 1, arena) : nullptr;
    auto* candidates = arena ? static_cast<uint8_t*>(VIS_ArenaAlloc(cm * rm, arena)) : nullptr;
    ImageHeader* bandMap = nullptr;
    ImageHeader* bandIntegral = nullptr;
    if (arena && mode == 0 && bandW > 0 && bandH > 0) {
        bandMap = VIS_CreateImage(VIS_SetPair(bandW, bandH), VIS_DEPTH_8U, 1, arena);
        bandIntegral = VIS_CreateImage(VIS_SetPair(bandW + 1, bandH + 1), VIS_DEPTH_32S, 1, arena);
    }
    WeakMaps weakStore{nullptr, nullptr, nullptr};
    WeakMaps* weak = nullptr;
    if (arena && weakMaps) {
        const int32_t n = W * H * 4;
        weakStore.best = static_cast<int32_t*>(VIS_ArenaAlloc(n, arena));
        weakStore.width = static_cast<int32_t*>(VIS_ArenaAlloc(n, arena));
        weakStore.height = static_cast<int32_t*>(VIS_ArenaAlloc(n, arena));
        if (weakStore.best && weakStore.width && weakStore.height) {
            std::memset(weakStore.best, 0, n);
            std::memset(weakStore.width, 0, n);
            std::memset(weakStore.height, 0, n);
            weak = &weakStore;
        }
    }
    const bool ready = sum && sqsum && candidates && (!weakMaps || weak) &&
                       (mode != 0 || (bandMap && bandIntegral));
    const int32_t savedStages = cascade->stageCount;
    if (ready) {
        VIS_Integral(image, sum, sqsum);
        int32_t mean = 0;
        if (mode == 0) {
            mean = static_cast<int32_t>(static_cast<int64_t>(pixelAt(sum, W, H)) / (static_cast<int64_t>(W) * H));
            LOC_BuildBandIntegral(sum, bandIntegral, bandMap);
        }
        // The first pass is limited to p stages and the second resumes at stage p. Faces use the
        // pattern checks as their first pass and never evaluate stages 0 and 1, so binding starts
        // at stage 2 for them.
        const int32_t p = savedStages > 2 ? 2 : savedStages;
        const bool twoPasses = savedStages > 2;
        const int32_t firstBound = mode == 0 ? 2 : 0;

        double s, factor;
        int32_t scaleCount = 0, counter = 0;
        bool reported = false, retried = false, cancelled = false, full = false;
        // Faces are scanned from the largest scale down, the other modes upward. With step 1.2 and
        // smax 5 the loop counts 6 scales, overshoots to 5.97 and steps back to 4.98.
        if (mode == 0) {
            s = 2.0;
            while (s < smax) {
                s *= step;
                ++scaleCount;
            }
            s /= step;
            factor = 1.0 / step;
        } else {
            s = minScale;
            factor = step;
        }
        for (;;) {
            if (mode == 0) {
                ++counter;
                // Reported once, when two thirds of the scales have been reached: the fourth of 6.
                // A non-zero answer cancels the scan, and the hits gathered so far are dropped.
                if (!reported && 3 * counter >= 2 * scaleCount) {
                    reported = true;
                    if (progress != nullptr && progress(endPercent / 4, 0, user) != 0) {
                        cancelled = true;
                        break;
                    }
                }
            }
            // Window spacing in Q10 pixels: the scale itself, but at least 2. At s = 2.5, q is
            // 2560 and column 3 lands on (7680 + 512) >> 10 = 8.
            const int32_t q = static_cast<int32_t>((s > 2.0 ? s : 2.0) * 1024);
            const int32_t ww = static_cast<int32_t>(ww0 * s + 0.5), wh = static_cast<int32_t>(wh0 * s + 0.5);
            int32_t Ny = ((H - wh) * 1024 - q / 2) / q;
            int32_t Nx = ((W - ww) * 1024 - q / 2) / q;
            // candidates has rm rows of cm cells, so the counts are capped to keep r * cm + c
            // inside it.
            Ny = Ny < rm ? Ny : rm;
            Nx = Nx < cm ? Nx : cm;
            if (Ny > 0 && Nx > 0) {
                // Binding comes first: the reach and both passes below work on the scale bound
                // here.
                LOC_PrepareHaarScale(cascade, sum, sqsum, s, firstBound);
                int32_t reachX, reachY;
                LOC_HaarReach(cascade, firstBound, &reachX, &reachY);
                if (mode == 0) {
                    // The face pattern check reads up to 29/40 of the window height.
                    const int32_t fr = (23 * wh / 40) + (15 * wh / 40) - (3 * wh / 20);
                    reachX = reachX > fr ? reachX : fr;
                    // The pattern check's lowest row is 2b - a; 2b is a slightly stricter bound,
                    // 32 instead of 26 for a 40-pixel window.
                    reachY = reachY > 2 * (8 * wh / 20) ? reachY : 2 * (8 * wh / 20);
                }
                cascade->stageCount = p;
                // A cell stands for a different window at each scale, so old marks must not carry
                // over.
                std::memset(candidates, 0, static_cast<size_t>(cm) * rm);
                for (int32_t r = 0; r < Ny; ++r) {
                    const int32_t y = (r * q + 512) >> 10;
                    if (y + reachY > H) break;
                    int32_t c = 0;
                    while (c < Nx) {
                        const int32_t x = (c * q + 512) >> 10;
                        if (x + reachX > W) break;
                        if (mask != nullptr) {
                            // The mask is read at half the image's resolution, at the window
                            // centre: x = 40 and ww = 60 give 15 + 20 = 35, half of 70. A centre
                            // outside the mask counts as not skin.
                            const int32_t my = (wh >> 2) + (y >> 1), mx = (ww >> 2) + (x >> 1);
                            const bool skin = my < mask->height && mx < mask->width &&
                                              mask->data[static_cast<int64_t>(my) * mask->pitch + mx] != 0;
                            if (skin && LOC_CheckFacePattern(cascade, sum, x, y) &&
                                (bandIntegral == nullptr ||
                                 LOC_CheckBandDensity(cascade, bandIntegral, x, y, mean, 3, 12))) {
                                candidates[r * cm + c] = 255;
                                // In the face scan a marked window also skips the next two
                                // columns, which thins out overlapping candidates.
                                c += advance;
                            } else {
                                c += 1;
                            }
                        } else {
                            const int32_t r0 = LOC_RunHaarCascadeAt(cascade, x, y, 0);
                            if (r0 >= 1) {
                                candidates[r * cm + c] = 255;
                                c += advance;
                            } else {
                                noteWeak(weak, W, x, y, r0, ww, wh);
                                c += 1;
                            }
                        }
                    }
                }
                // The full count must be back before the second pass, which starts at stage p and
                // would otherwise have no stages left to run.
                cascade->stageCount = savedStages;
                for (int32_t r = 0; twoPasses && r < Ny && !full; ++r) {
                    const int32_t y = (r * q + 512) >> 10;
                    for (int32_t c = 0; c < Nx; ++c) {
                        if (candidates[r * cm + c] != 255) continue;
                        const int32_t x = (c * q + 512) >> 10;
                        int64_t score = 0;
                        const int32_t r1 = mask != nullptr ? LOC_RunHaarCascadeAtMasked(cascade, x, y, p, &score)
                                                           : LOC_RunHaarCascadeAt(cascade, x, y, p);
                        if (r1 < 1) {
                            noteWeak(weak, W, x, y, r1, ww, wh);
                            continue;
                        }
                        HaarHit hit = VIS_MakeHitRecord(x, y, ww, wh);
                        hit.score = mask != nullptr ? score : 0;
                        if (VIS_PushSequence(raw, &hit, mem) == nullptr) {
                            // A failed push ends the scan at all scales, but the hits already
                            // stored are still grouped.
                            full = true;
                            break;
                        }
                    }
                }
            }
            if (full) break;
            s *= factor;
            if (mode == 0) {
                if (s < 2.0) {
                    // An empty face scan gets one more sweep from the top with finer steps;
                    // retried keeps this from repeating.
                    if (raw->total == 0 && !retried) {
                        retried = true;
                        s = 2.0;
                        while (s < smax) s *= 1.1;
                        s /= 1.1;
                        factor = 0.909;
                        scaleCount = 0;
                        continue;
                    }
                    break;
                }
            } else if (s > smax) {
                // Only the eye mode gets a second upward sweep, in steps of 1.1; nose and mouth
                // scans end after one.
                if (mode == 1 && raw->total == 0 && !retried) {
                    retried = true;
                    s = 1.5;
                    factor = 1.1;
                    continue;
                }
                break;
            }
        }
        cascade->stageCount = savedStages;
        if (!cancelled) {
            *found = raw->total > 0 ? 1 : 0;
            if (raw->total == 0 && weak != nullptr) {
                int32_t m = 0;
                for (int32_t i = 0; i < W * H; ++i) m = weak->best[i] < m ? weak->best[i] : m;
                for (int32_t i = 0; m < 0 && i < W * H; ++i) {
                    if (weak->best[i] > m) continue;
                    const HaarHit hit = VIS_MakeHitRecord(i % W, i / W, weak->width[i], weak->height[i]);
                    if (VIS_PushSequence(raw, &hit, mem) == nullptr) break;
                }
            }
            if (raw->total > 0 && groupRawHits(mem, raw, child, groups)) {
                // Face groups are passed on unmerged, with their summed scores; the other modes
                // join nearby groups first.
                if (mode == 0) {
                    for (int32_t i = 0; i < groups->total; ++i) {
                        if (VIS_PushSequence(result, VIS_GetSequenceItem(groups, i, nullptr), mem) == nullptr) break;
                    }
                } else {
                    mergeGroups(mem, groups, result);
                }
            }
        }
    }
    cascade->stageCount = savedStages;
    VIS_ReleaseBlockStore(&child, mem);
    // The bound cascade still points into the sum images freed here, so it needs
    // LOC_PrepareHaarScale with live images before it is evaluated again.
    VIS_ArenaDestroy(&arena);
    return result;
}

}  // extern "C"
