// Pupil segmentation: a split threshold on a redness or brightness measure, a central or
// boxed marking, the choice of one component, its disc fit and its tones.
#include "redeye/segmentation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rde {

// Scores a split s by the squared distance between the mean bins of the two sides times the
// product of their counts. Bin s itself belongs to neither side. With 10 counts in bin 100 and 10
// in bin 200, the splits 101 to 199 all score 100 * 100 * 100 = 1000000; a later split must score
// strictly more, so 101 is returned. hist needs 256 entries, because the range is clamped to
// 0..255.
int32_t splitHistogram(const int32_t* hist, int32_t lo, int32_t hi) {
    lo = std::max(lo, 0);
    hi = std::min(hi, 255);
    uint32_t total = 0;
    for (int32_t b = lo; b <= hi; ++b) total += static_cast<uint32_t>(hist[b]);
    int32_t shift = 0;
    // Halving the total down to below 512 finds the shift that keeps the score within 32 bits. The
    // product of two counts scales with the square of the total, hence two bits per halving. A
    // total of 4096 takes four halvings, so shift is 8, and the largest product 2048 * 2048
    // becomes 16384. Reduced like this the product stays below 65536, and 255 * 255 * 65536 still
    // fits.
    while (total >= 512) {
        total >>= 1;
        shift += 2;
    }
    // The middle of the range stands when no split has counts on both sides, or when the range is
    // too narrow for the loop to run.
    int32_t best = (lo + hi) >> 1;
    uint32_t bestScore = 0;
    for (int32_t s = lo + 1; s < hi - 1; ++s) {
        uint32_t w0 = 0, w1 = 0, m0 = 0, m1 = 0;
        for (int32_t b = lo; b < s; ++b) {
            w0 += static_cast<uint32_t>(hist[b]);
            m0 += static_cast<uint32_t>(hist[b]) * static_cast<uint32_t>(b);
        }
        for (int32_t b = s + 1; b <= hi; ++b) {
            w1 += static_cast<uint32_t>(hist[b]);
            m1 += static_cast<uint32_t>(hist[b]) * static_cast<uint32_t>(b);
        }
        if (w0 == 0 || w1 == 0) continue;
        // The lower side has the smaller mean, so this unsigned difference wraps; squaring it
        // modulo 2^32 still gives the exact square.
        const uint32_t d = m0 / w0 - m1 / w1;
        const uint32_t score = d * d * ((w0 * w1) >> shift);
        if (score > bestScore) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

}  // namespace rde

namespace {

// Selects the map formula, the colour test in passesMark and, in segment, whether a second red
// marking follows.
enum class Measure { Redness, Brightness };

// Kinds other than 2 and 6 are measured by brightness, but segment accepts only 3 and 7 among
// those.
bool usesRedness(int32_t kind) { return kind == 2 || kind == 6; }

// Writes one measure byte per pixel into map while counting a histogram, then splits that
// histogram within [lo, hi]. Note the parameter order: hi comes before lo here, the reverse of
// splitHistogram. On -1 neither map nor histogram has been filled, so the caller must stop there.
int32_t splitThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, uint8_t* map,
                       Measure measure) {
    const RecipTables* t = rde::recip(pool);
    rde::PoolBlock histBlock(pool, 256 * 4);
    if (t == nullptr || !histBlock || patch == nullptr || map == nullptr) return -1;
    int32_t* hist = histBlock.as<int32_t>();
    std::fill(hist, hist + 256, 0);
    const int32_t n = patch->width * patch->height;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t y = patch->planes[0][i], cr = patch->planes[2][i];
        int32_t v = 0;
        // Pixels too dark in y + cr get measure 0. They still land in bin 0, which influences the
        // split only when the range reaches down to 0.
        if (y + cr >= 127) {
            // Redness scales the distance of cr from neutral 128 by a table factor chosen by luma;
            // luma below 64 shares the entry of 64. The result can leave the byte range either
            // way, and the clamp below keeps it a valid histogram index.
            v = measure == Measure::Redness ? 128 + ((t->q22[std::max(y, 64)] * (cr - 128)) >> 15) : (y + cr) >> 1;
            v = std::min(255, std::max(0, v));
        }
        map[i] = static_cast<uint8_t>(v);
        ++hist[v];
    }
    const int32_t best = rde::splitHistogram(hist, lo, hi);
    // Marking uses a strict "greater than", so for redness a pixel must exceed the split by at
    // least 3 to be marked, for brightness by 1.
    return measure == Measure::Redness ? best + 2 : best;
}

// The measure alone is not enough: the chroma must fit too. For brightness, cb 120 with cr 150
// passes (sum 270, 2 * 120 + 150 = 390), while cb 128 with cr 150 fails because 406 is not below
// 400.
bool passesMark(const PlanarPatch& patch, const uint8_t* map, intptr_t i, int32_t threshold, Measure measure) {
    if (map[i] <= threshold) return false;
    const int32_t cb = patch.planes[1][i], cr = patch.planes[2][i];
    if (measure == Measure::Redness) return cr >= 134;
    return cr > 5 && cb > 40 && cb < 130 && cb + cr > 200 && 2 * cb + cr < 400;
}

// Marks only the middle third of the patch, but takes the outer mean over every unmarked pixel of
// the whole patch. Returns 1 when the marked mean is at least 10 above the other. The means are
// left untouched when nothing, or the entire patch, is marked; they are written even when the
// contrast is too small.
int32_t markCentre(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn, int32_t* meanOut,
                   int32_t threshold, Measure measure) {
    const int32_t w = patch->width, h = patch->height;
    std::memset(mask, 0, static_cast<size_t>(w) * h);
    // For a side of 30 this gives the inclusive range 11 to 20.
    const int32_t y0 = h / 3 + 1, y1 = 2 * h / 3, x0 = w / 3 + 1, x1 = 2 * w / 3;
    for (int32_t y = y0; y <= y1 && y < h; ++y) {
        for (int32_t x = x0; x <= x1 && x < w; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            if (passesMark(*patch, map, i, threshold, measure)) mask[i] = 255;
        }
    }
    int64_t sumIn = 0, sumOut = 0, n = 0;
    for (int32_t i = 0; i < w * h; ++i) {
        if (mask[i] == 255) {
            sumIn += map[i];
            ++n;
        } else {
            sumOut += map[i];
        }
    }
    if (n == 0 || n == static_cast<int64_t>(w) * h) return 0;
    *meanIn = static_cast<int32_t>(sumIn / n);
    *meanOut = static_cast<int32_t>(sumOut / (static_cast<int64_t>(w) * h - n));
    return *meanIn - *meanOut >= 10 ? 1 : 0;
}

// Differs from markCentre in its area: both means come from the box alone, whose right and bottom
// are inclusive. A null box means the whole patch, and a box that lies outside the patch leaves
// nothing to scan and returns 0.
int32_t markInBox(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn, int32_t* meanOut,
                  int32_t threshold, const FaceRect* box, Measure measure) {
    const int32_t w = patch->width, h = patch->height;
    std::memset(mask, 0, static_cast<size_t>(w) * h);
    int32_t x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    if (box != nullptr) {
        x0 = std::max(box->left, 0);
        y0 = std::max(box->top, 0);
        x1 = std::min(box->right, w - 1);
        y1 = std::min(box->bottom, h - 1);
    }
    int64_t sumIn = 0, sumOut = 0, n = 0, nOut = 0;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            if (passesMark(*patch, map, i, threshold, measure)) {
                mask[i] = 255;
                sumIn += map[i];
                ++n;
            } else {
                sumOut += map[i];
                ++nOut;
            }
        }
    }
    // A box smaller than the patch may be marked completely; the outer mean is then 0, so the
    // contrast test rests on the marked mean alone.
    if (n == 0 || n == static_cast<int64_t>(w) * h) return 0;
    // The ring mean covers the unmarked pixels of the box.
    *meanIn = static_cast<int32_t>(sumIn / n);
    *meanOut = static_cast<int32_t>(nOut > 0 ? sumOut / nOut : 0);
    return *meanIn - *meanOut >= 10 ? 1 : 0;
}

// Picks the largest component not dropped by a negative label, and refuses when the choice is
// unclear or too small. On success index is the component's original slot, which is also how the
// label map refers to it; on failure index is not written.
int32_t chooseBest(LabelContext* ctx, int32_t* index) {
    LabelComponent* c = ctx->components;
    int32_t best = -1;
    for (int32_t i = 0; i < ctx->count; ++i) {
        if (c[i].label >= 0 && (best < 0 || c[i].area > c[best].area)) best = i;
    }
    if (best < 0) return 0;
    for (int32_t i = 0; i < ctx->count; ++i) {
        // A rival above 90% of the best area makes the choice ambiguous. With a best area of 50, a
        // rival of 46 rejects the patch (460 > 450) and one of 45 does not. Equal areas are
        // therefore rejected as well.
        if (i != best && c[i].label >= 0 && 10 * static_cast<int64_t>(c[i].area) > 9 * static_cast<int64_t>(c[best].area)) {
            return 0;
        }
    }
    if (c[best].area < RDE_PUPIL_MIN_AREA) return 0;
    // The winner is copied, not swapped, so its old slot keeps its data. RDE_FillPupilRegion
    // relies on this: it reads that slot through index although count is now 1.
    if (best != 0) {
        c[0] = c[best];
        c[0].label = 0;
    }
    ctx->count = 1;
    *index = best;
    return 1;
}

// Measures tones and fill around the centre already stored in result, so RDE_FillPupilRegion must
// have run first. The radius is stored even when it is 0 and the check fails; the tones are
// replaced only for a positive radius.
int32_t checkDisc(const PlanarPatch* patch, const LabelContext*, const uint8_t* mask, const uint8_t* map,
                  int32_t minFill, RedEyeResult* result, int32_t r) {
    result->radius = r;
    if (r <= 0) return 0;
    const int32_t w = patch->width, h = patch->height;
    const int32_t cx = result->centreX, cy = result->centreY;
    const int64_t r2 = static_cast<int64_t>(r) * r;
    int64_t pupil[4] = {}, ring[4] = {};
    int64_t nPupil = 0, nRing = 0, nDisc = 0;
    for (int32_t y = std::max(cy - 2 * r, 0); y <= std::min(cy + 2 * r, h - 1); ++y) {
        for (int32_t x = std::max(cx - 2 * r, 0); x <= std::min(cx + 2 * r, w - 1); ++x) {
            const int64_t d2 = static_cast<int64_t>(x - cx) * (x - cx) + static_cast<int64_t>(y - cy) * (y - cy);
            if (d2 > 4 * r2) continue;
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            const int32_t v[4] = {map[i], patch->planes[0][i], patch->planes[1][i], patch->planes[2][i]};
            // Marked pixels count as pupil out to two radii, but towards the fill only within one.
            // Unmarked pixels inside the disc, such as a highlight, join neither the pupil nor the
            // ring.
            if (mask[i] == 255) {
                for (int k = 0; k < 4; ++k) pupil[k] += v[k];
                ++nPupil;
                if (d2 <= r2) ++nDisc;
            } else if (d2 > r2) {
                for (int k = 0; k < 4; ++k) ring[k] += v[k];
                ++nRing;
            }
        }
    }
    // Packs four means into one word, from the high byte down: measure, luma, cb, cr. An empty
    // group gives 0.
    auto pack = [](const int64_t* sums, int64_t n) {
        uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t mean = n > 0 ? static_cast<uint32_t>(sums[k] / n) & 0xFFu : 0u;
            word |= mean << (24 - 8 * k);
        }
        return word;
    };
    result->pupilTone = pack(pupil, nPupil);
    result->ringTone = pack(ring, nRing);
    // Share of the disc area that is marked, in 1/1024, with pi taken as 22/7: 1024 * 7 / 22
    // equals 14336 / 44. For r = 5, 25 marked pixels give 358400 / 1100 = 325, which passes a
    // floor of 320; 24 give 312, which does not.
    const int64_t fill = nDisc * 14336 / (44 * r2);
    return fill > minFill ? 1 : 0;
}

// The shared path of both segmentations, after the mask and map are taken.
int32_t segment(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, int32_t kind,
                RedEyeResult* result, const FaceRect* box, const int32_t* point, bool correction, uint8_t* mask,
                uint8_t* map) {
    // The steps depend on one another: the threshold call fills map, marking fills mask from it,
    // labelling reads mask, and the disc check needs the centre and radius of the chosen
    // component. result may already be changed when 0 is returned.
    const Measure measure = usesRedness(kind) ? Measure::Redness : Measure::Brightness;
    const int32_t threshold = measure == Measure::Redness ? RDE_RednessThreshold(pool, patch, hi, lo, map)
                                                          : RDE_BrightnessThreshold(pool, patch, hi, lo, map);
    if (threshold < 0) return 0;
    int32_t n;
    // Correction sends the means to scratch, so hi and lo remain the caller's range. Detection
    // overwrites hi and lo with the marked and unmarked means, and the midpoint and contrast tests
    // below then work on those.
    if (correction) {
        int32_t scratchIn = 0, scratchOut = 0;
        n = measure == Measure::Redness
                ? RDE_MarkRedInBox(patch, map, mask, &scratchIn, &scratchOut, threshold, box)
                : RDE_MarkBrightInBox(patch, map, mask, &scratchIn, &scratchOut, threshold, box);
    } else {
        n = measure == Measure::Redness ? RDE_MarkRedCentre(patch, map, mask, &hi, &lo, threshold)
                                        : RDE_MarkBrightCentre(patch, map, mask, &hi, &lo, threshold);
    }
    if (n <= 0) return 0;
    const int32_t w = patch->width, h = patch->height;
    if (measure == Measure::Redness) {
        if (correction) {
            const PupilCandidate around{box->left, box->top, box->right, box->bottom, 0, 0, kind};
            // A quarter of the shorter box side: a box of 20 x 24 pixels gives 5.
            const int32_t margin = std::min(box->right - box->left + 1, box->bottom - box->top + 1) >> 2;
            RDE_MarkRedPixelsInBox(patch, map, mask, (hi + lo) / 2, &around, margin);
        } else {
            RDE_MarkRedPixelsCentral(patch, map, mask, (hi + lo) / 2);
        }
    }
    LabelContext ctx;
    // Once this has succeeded, the remaining paths must run through RDE_LabelContextFree, so the
    // code below sets found instead of returning early.
    if (RDE_LabelContextInit(pool, &ctx, 0, 0, w, h, w, h, 500) == nullptr) return 0;
    int32_t found = 0;
    if (RDE_LabelComponents(pool, &ctx, mask, 8, 255, 1) > 0) {
        int32_t index = 0;
        // Has to precede the choice, since it drops components by label and chooseBest skips
        // those.
        if (correction) RDE_KeepComponentsAtPoint(&ctx, point);
        const int32_t chosen = correction ? RDE_ChooseComponent(&ctx, &index) : RDE_ChooseCentralComponent(&ctx, &index);
        if (chosen != 0) {
            RDE_FillPupilRegion(mask, map, &ctx, index, result);
            // Kinds outside 2, 3, 6 and 7 get -1, which fails the test below, so they never yield
            // a pupil.
            const int32_t step = kind == 2 || kind == 6 ? RDE_PUPIL_CONTRAST_STEP
                                 : kind == 3 || kind == 7 ? 2 * RDE_PUPIL_CONTRAST_STEP
                                                          : -1;
            if (step > 0 && hi >= lo + step) {
                found = correction ? RDE_CheckPupilDiscForCorrection(patch, pool, &ctx, mask, map,
                                                                     RDE_PUPIL_DISC_FILL_FLOOR, result)
                                   : RDE_CheckPupilDisc(patch, pool, &ctx, mask, map, RDE_PUPIL_DISC_FILL_FLOOR, result);
            }
        }
    }
    RDE_LabelContextFree(pool, &ctx);
    return found;
}

// Common entry of detection and correction: checks the arguments and takes the two work buffers of
// one byte per pixel. Correction requires a box, because segment reads it without a further check;
// the point may be null.
int32_t findPupil(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, int32_t kind,
                  RedEyeResult* result, const FaceRect* box, const int32_t* point, bool correction) {
    if (pool == nullptr || patch == nullptr || result == nullptr || patch->width <= 0 || patch->height <= 0) return 0;
    if (correction && box == nullptr) return 0;
    const uint32_t bytes = static_cast<uint32_t>(patch->width) * static_cast<uint32_t>(patch->height);
    // Without room for the mask and the map there is no pupil.
    rde::PoolBlock mask(pool, bytes);
    if (!mask) return 0;
    rde::PoolBlock map(pool, bytes);
    if (!map) return 0;
    return segment(pool, patch, hi, lo, kind, result, box, point, correction, mask.as<uint8_t>(), map.as<uint8_t>());
}

}  // namespace

extern "C" int32_t RDE_RednessThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo,
                                        uint8_t* map) {
    return splitThreshold(pool, patch, hi, lo, map, Measure::Redness);
}

extern "C" int32_t RDE_BrightnessThreshold(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo,
                                           uint8_t* map) {
    return splitThreshold(pool, patch, hi, lo, map, Measure::Brightness);
}

extern "C" int32_t RDE_MarkRedCentre(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn,
                                     int32_t* meanOut, int32_t threshold) {
    return markCentre(patch, map, mask, meanIn, meanOut, threshold, Measure::Redness);
}

extern "C" int32_t RDE_MarkBrightCentre(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask,
                                        int32_t* meanIn, int32_t* meanOut, int32_t threshold) {
    return markCentre(patch, map, mask, meanIn, meanOut, threshold, Measure::Brightness);
}

extern "C" int32_t RDE_MarkRedInBox(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask, int32_t* meanIn,
                                    int32_t* meanOut, int32_t threshold, const FaceRect* box) {
    return markInBox(patch, map, mask, meanIn, meanOut, threshold, box, Measure::Redness);
}

extern "C" int32_t RDE_MarkBrightInBox(const PlanarPatch* patch, const uint8_t* map, uint8_t* mask,
                                       int32_t* meanIn, int32_t* meanOut, int32_t threshold, const FaceRect* box) {
    return markInBox(patch, map, mask, meanIn, meanOut, threshold, box, Measure::Brightness);
}

// Drops the first component when its bounds reach into the outer 15% of the patch, then chooses
// among what is left. At a width of 40 it must lie within columns 7 to 33: minX 6 gives 600 <= 600
// and maxX 34 gives 3400 >= 3400, and either one drops it.
extern "C" int32_t RDE_ChooseCentralComponent(LabelContext* ctx, int32_t* index) {
    if (ctx->count <= 0) {
        *index = 0;
        return 0;
    }
    LabelComponent& first = ctx->components[0];
    const int64_t w = ctx->width, h = ctx->height;
    if (100 * static_cast<int64_t>(first.minX) <= 15 * w || 100 * static_cast<int64_t>(first.maxX) >= 85 * w ||
        100 * static_cast<int64_t>(first.minY) <= 15 * h || 100 * static_cast<int64_t>(first.maxY) >= 85 * h) {
        first.label = -1;
    }
    return chooseBest(ctx, index);
}

extern "C" int32_t RDE_ChooseComponent(LabelContext* ctx, int32_t* index) {
    if (ctx->count <= 0) {
        *index = 0;
        return 0;
    }
    return chooseBest(ctx, index);
}

// Drops components whose bounding box misses the point; the box is tested, not the pixels. With no
// point, or fewer than two components, nothing is dropped, so a lone component stays wherever it
// lies.
extern "C" int32_t RDE_KeepComponentsAtPoint(LabelContext* ctx, const int32_t* point) {
    if (ctx == nullptr) return RDE_ERR_INVALID_ARG;
    if (point == nullptr || ctx->count < 2) return 0;
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        if (point[0] < c.minX || point[0] > c.maxX || point[1] < c.minY || point[1] > c.maxY) c.label = -1;
    }
    return 0;
}

// Reduces the mask to the chosen component and derives a first radius, the centre and plain mean
// tones from it. These tones are provisional: checkDisc replaces them with packed words once a
// radius is found.
extern "C" void RDE_FillPupilRegion(uint8_t* mask, const uint8_t* map, const LabelContext* ctx, int32_t index,
                                    RedEyeResult* result) {
    const int32_t w = ctx->width, h = ctx->height;
    std::memset(mask, 0, static_cast<size_t>(w) * h);
    const LabelComponent& c = ctx->components[index];
    // Four fifths of the mean box side plus 1, deliberately usable only as a start value: a 10 x
    // 10 box gives 40 / 5 + 1 = 9, and the estimators then search around it.
    result->radius = (2 * ((c.maxX - c.minX + 1) + (c.maxY - c.minY + 1))) / 5 + 1;
    int64_t inside = 0, outside = 0, sx = 0, sy = 0, n = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            // The label map stores component slots counted from 1.
            if (ctx->map[i] == index + 1) {
                mask[i] = 255;
                inside += map[i];
                sx += x;
                sy += y;
                ++n;
            } else {
                outside += map[i];
            }
        }
    }
    const int64_t rest = static_cast<int64_t>(w) * h - n;
    result->pupilTone = static_cast<uint32_t>(n > 0 ? inside / n : 0);
    result->ringTone = static_cast<uint32_t>(rest > 0 ? outside / rest : 0);
    result->centreX = n > 0 ? static_cast<int32_t>((sx + n / 2) / n) : 0;
    result->centreY = n > 0 ? static_cast<int32_t>((sy + n / 2) / n) : 0;
}

// Looks for the circle with the strongest edges pointing along the radius. Edge strength is summed
// per whole-pixel distance from the centre, and the sum is divided by the distance so that longer
// circles gain no advantage. Returns 0 when no edge qualifies or the bins cannot be taken.
extern "C" int32_t RDE_EstimateRadiusByEdges(StackPool* pool, const LabelContext* ctx, const uint8_t* map,
                                             const RedEyeResult* result) {
    const int32_t w = ctx->width, h = ctx->height;
    const int32_t rp = (7 * result->radius) >> 3;
    // A start radius of 9 gives rp = 7, so distances 5 to 8 are collected, and the final choice is
    // among 5 to 7. R leaves room for a bin at outer itself.
    const int32_t inner = 8 * rp / 10, outer = 12 * rp / 10, R = outer + 1;
    const int32_t cx = result->centreX, cy = result->centreY;
    rde::PoolBlock binBlock(pool, static_cast<uint32_t>(R) * 4u);
    if (!binBlock || R <= 0) return 0;
    int32_t* bin = binBlock.as<int32_t>();
    std::fill(bin, bin + R, 0);
    auto m = [&](int32_t x, int32_t y) { return static_cast<int32_t>(map[static_cast<intptr_t>(y) * w + x]); };
    // Staying one pixel inside the patch keeps the four neighbours read below within the map.
    for (int32_t y = std::max(cy - R, 1); y <= std::min(cy + R, h - 2); ++y) {
        for (int32_t x = std::max(cx - R, 1); x <= std::min(cx + R, w - 2); ++x) {
            const int32_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (d2 < inner * inner || d2 > outer * outer) continue;
            const int32_t gx = m(x + 1, y) - m(x - 1, y);
            const int32_t gy = m(x, y - 1) - m(x, y + 1);
            const int64_t dot = static_cast<int64_t>(gx) * (cx - x) + static_cast<int64_t>(gy) * (y - cy);
            const int32_t strength = std::abs(gx) + std::abs(gy);
            // Requires the squared cosine between the gradient and the line to the centre to
            // exceed 4/5, an angle under about 27 degrees. As dot is squared, edges brightening
            // inwards and outwards both count. At the centre pixel both sides are 0, so it adds
            // nothing.
            if (4LL * d2 * (gx * gx + gy * gy) < 5 * dot * dot && strength > 8) bin[RDE_Isqrt(d2)] += strength;
        }
    }
    int64_t best = 0;
    int32_t chosen = rp;
    for (int32_t k = inner; k < outer; ++k) {
        // Bin 0 stays empty, so k = 0 fails this test and the division is never by zero. A sum of
        // 100 at distance 5 scores 2000 and beats 126 at distance 7, which scores 1800.
        if (100LL * bin[k] > static_cast<int64_t>(k) * best) {
            best = 100LL * bin[k] / k;
            chosen = k;
        }
    }
    return best != 0 ? chosen : 0;
}

// Takes the distance at which the measure falls off most steeply outwards, averaged over the
// pixels of that ring. Unlike the edge version it has no minimum strength, so a flat map still
// gives a radius as long as some ring has pixels.
extern "C" int32_t RDE_EstimateRadiusByContrast(StackPool* pool, const LabelContext* ctx, const uint8_t* map,
                                                const RedEyeResult* result) {
    const int32_t w = ctx->width, h = ctx->height;
    const int32_t inner = 8 * result->radius / 10, outer = 12 * result->radius / 10, R = outer + 1;
    const int32_t cx = result->centreX, cy = result->centreY;
    if (R <= 0) return 0;
    // One block holds R sums followed by R counts, four bytes each.
    rde::PoolBlock block(pool, static_cast<uint32_t>(R) * 8u);
    if (!block) return 0;
    int32_t* sums = block.as<int32_t>();
    int32_t* counts = sums + R;
    std::fill(sums, sums + 2 * R, 0);
    auto m = [&](int32_t x, int32_t y) { return static_cast<int32_t>(map[static_cast<intptr_t>(y) * w + x]); };
    for (int32_t y = std::max(cy - R, 1); y <= std::min(cy + R, h - 2); ++y) {
        for (int32_t x = std::max(cx - R, 1); x <= std::min(cx + R, w - 2); ++x) {
            const int32_t dx = x - cx, dy = y - cy;
            const int32_t d2 = dx * dx + dy * dy;
            if (d2 < inner * inner || d2 > outer * outer) continue;
            const int32_t k = RDE_Isqrt(d2);
            // Positive where the measure drops away from the centre: 6 pixels to the right, with
            // 120 on the left and 60 on the right, adds 6 * 60 = 360. The offsets are not
            // normalised, so the same drop weighs more at a larger distance.
            sums[k] += dx * (m(x - 1, y) - m(x + 1, y)) + dy * (m(x, y - 1) - m(x, y + 1));
            ++counts[k];
        }
    }
    int32_t chosen = -1, chosenMean = 0;
    for (int32_t k = inner; k < outer; ++k) {
        if (counts[k] <= 0) continue;
        const int32_t mean = sums[k] / counts[k];
        // The first filled ring is accepted even with a negative mean, and equal means favour the
        // larger radius.
        if (chosen < 0 || mean >= chosenMean) {
            chosen = k;
            chosenMean = mean;
        }
    }
    return chosen >= 1 ? chosen : 0;
}

// Detection fits the radius by edges, so a pupil without a clear round outline gets radius 0 and
// is rejected.
extern "C" int32_t RDE_CheckPupilDisc(const PlanarPatch* patch, StackPool* pool, const LabelContext* ctx,
                                      const uint8_t* mask, const uint8_t* map, int32_t minFill, RedEyeResult* result) {
    return checkDisc(patch, ctx, mask, map, minFill, result, RDE_EstimateRadiusByEdges(pool, ctx, map, result));
}

// Correction fits by contrast instead, which also yields a radius for soft outlines; the fill test
// then decides.
extern "C" int32_t RDE_CheckPupilDiscForCorrection(const PlanarPatch* patch, StackPool* pool, const LabelContext* ctx,
                                                   const uint8_t* mask, const uint8_t* map, int32_t minFill,
                                                   RedEyeResult* result) {
    return checkDisc(patch, ctx, mask, map, minFill, result, RDE_EstimateRadiusByContrast(pool, ctx, map, result));
}

extern "C" int32_t RDE_FindPupil(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo, int32_t kind,
                                 RedEyeResult* result) {
    return findPupil(pool, patch, hi, lo, kind, result, nullptr, nullptr, false);
}

extern "C" int32_t RDE_FindPupilForCorrection(StackPool* pool, const PlanarPatch* patch, int32_t hi, int32_t lo,
                                              int32_t kind, RedEyeResult* result, const FaceRect* box,
                                              const int32_t* point) {
    return findPupil(pool, patch, hi, lo, kind, result, box, point, true);
}
