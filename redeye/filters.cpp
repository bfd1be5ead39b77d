// Blob filters of the candidate search.
#include "redeye/filters.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Rgb {
    int32_t r, g, b;
};

int32_t clampByte(int32_t v) { return std::min(255, std::max(0, v)); }

// Takes chroma with 128 already subtracted. Multipliers are in 1/256 units and luma is inside the
// shift: y = 100, cb = 0, cr = 50 gives red 43500 >> 8 = 169.
Rgb rgbQ8(int32_t y, int32_t cb, int32_t cr) {
    return {clampByte((256 * y + 358 * cr) >> 8), clampByte((256 * y - 87 * cb - 183 * cr) >> 8),
            clampByte((256 * y + 454 * cb) >> 8)};
}

// Same conversion with finer multipliers and luma added after the shift. The example of rgbQ8
// gives red 170 here instead of 169, so swapping the two can move a colour across a threshold.
Rgb rgbQ14(int32_t y, int32_t cb, int32_t cr) {
    return {clampByte(y + ((22970 * cr) >> 14)), clampByte(y + ((-5638 * cb - 11700 * cr) >> 14)),
            clampByte(y + ((29030 * cb) >> 14))};
}

int32_t maxOf(const Rgb& c) { return std::max(c.r, std::max(c.g, c.b)); }
int32_t minOf(const Rgb& c) { return std::min(c.r, std::min(c.g, c.b)); }

// Hue in degrees (max > min required) and saturation in percent.
int32_t hueOf(const Rgb& c) {
    // d is a divisor below, so a grey colour must be ruled out by the caller. For (200, 100, 150),
    // d is 100 and the red branch gives -30, which the last line turns into 330.
    const int32_t mx = maxOf(c), d = mx - minOf(c);
    int32_t h;
    if (c.r == mx) {
        h = 60 * (c.g - c.b) / d;
    } else if (c.g == mx) {
        h = 60 * (c.b - c.r) / d + 120;
    } else {
        h = 60 * (c.r - c.g) / d + 240;
    }
    return h < 0 ? h + 360 : h;
}
// Divides by the largest channel, so black must be ruled out first. The colour (200, 100, 150)
// gives 50.
int32_t saturationOf(const Rgb& c) { return 100 * (maxOf(c) - minOf(c)) / maxOf(c); }

// Longer side of the bounding box, but at least 2, so margins derived from it never shrink to
// nothing for a single pixel.
int32_t side(const LabelComponent& c) { return std::max(std::max(c.maxX - c.minX + 1, c.maxY - c.minY + 1), 2); }

// Both corners are inclusive.
struct Box {
    int32_t x0, y0, x1, y1;
    bool contains(int32_t x, int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Clips to the patch, so loops over the result need no bounds test for each pixel.
Box clipped(const LabelContext& ctx, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return {std::max(x0, 0), std::max(y0, 0), std::min(x1, ctx.width - 1), std::min(y1, ctx.height - 1)};
}

Box around(const LabelContext& ctx, const LabelComponent& c, int32_t m) {
    return clipped(ctx, c.minX - m, c.minY - m, c.maxX + m, c.maxY + m);
}

// Reads the three planes with a row pitch equal to the patch width. Chroma comes back centred on
// 0, so code with raw limits such as 110..130 adds the 128 again. It keeps a reference, so the
// patch must outlive it.
struct Pixels {
    const PlanarPatch& p;
    intptr_t at(int32_t x, int32_t y) const { return static_cast<intptr_t>(y) * p.width + x; }
    int32_t y(int32_t x, int32_t yy) const { return p.planes[0][at(x, yy)]; }
    int32_t cb(int32_t x, int32_t yy) const { return p.planes[1][at(x, yy)] - 128; }
    int32_t cr(int32_t x, int32_t yy) const { return p.planes[2][at(x, yy)] - 128; }
};

// Similar to the component's colour: redder than its own level, or as red as its blend with
// its surroundings and within 5 degrees of its hue.
bool similarPixel(int32_t Y, int32_t Cb, int32_t Cr, const LabelComponent& c, int32_t hue) {
    const int32_t cb = Cb - 128, cr = Cr - 128;
    // Two redness limits: t1 accepts a pixel outright, t2 only together with the hue test. With
    // rednessIn 100 and rednessAround 60 they are 112 and 90; a pixel with Y = 99 and cr = 40
    // gives 10200, below 11200 but above 9000, so its hue decides.
    const int32_t t1 = std::min(c.rednessIn + 12, 180);
    const int32_t yMin = std::max(c.meanLuma - 16, 24);
    const int32_t t2 = (c.rednessAround + 3 * c.rednessIn) >> 2;
    // Leaves out pixels that are not red, lean too far to blue or are clearly darker than the
    // component.
    if (!(cr > 0 && 12 * cb < 10 * cr && Y > yMin)) return false;
    if (255 * cr > t1 * (Y + 1)) return true;
    if (!(255 * cr > t2 * (Y + 1))) return false;
    const Rgb q = rgbQ8(Y, cb, cr);
    const int32_t mx = maxOf(q), d = mx - minOf(q);
    // Grey has no hue and very dark colours have an unreliable one, so neither can match by hue.
    if (d == 0 || mx <= 52) return false;
    int32_t H;
    if (q.r == mx) {
        // The hue is kept multiplied by d, which avoids the division and its rounding. Each
        // constant below therefore carries the factor d as well.
        H = 60 * (q.g - q.b);
    } else if (q.g == mx) {
        H = 60 * (q.b - q.r) + 120 * d;
    } else {
        H = 60 * (q.r - q.g) + 240 * d;
    }
    if (H < 0) H += 360 * d;
    // Takes the difference to the component's hue and wraps it into one turn, so hues on both
    // sides of 0 compare as near. Pixel hue 2 against 358 with d = 100 gives 200 - 35800 + 36000 =
    // 400, under the limit of 500.
    H -= d * hue;
    if (H < 0) {
        H += 360 * d;
    } else if (H > 360 * d) {
        H -= 360 * d;
    }
    return H < 5 * d || H > 355 * d;
}

}  // namespace

// Drops components by setting their label to -1, and closes the gaps only if `compact` is
// positive. Without compaction the returned count still includes the dropped records.
extern "C" int32_t RDE_FilterAreaExtent(StackPool* pool, LabelContext* ctx, int32_t maxArea, int32_t minArea,
                                        int32_t maxExtent, int32_t compact) {
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        // All limits are exclusive: an area equal to minArea or maxArea is dropped. The extent is
        // max - min, one less than the width in pixels.
        if (c.area <= minArea || c.area >= maxArea || c.maxX - c.minX >= maxExtent || c.maxY - c.minY >= maxExtent) {
            c.label = -1;
        }
    }
    if (compact <= 0 || ctx->count == 0) return ctx->count;
    // Without room for the renumbering table the drops stay in the records, uncompacted.
    rde::PoolBlock notesBlock(pool, static_cast<uint32_t>(ctx->count) * 4u);
    if (!notesBlock) return ctx->count;
    int32_t* notes = notesBlock.as<int32_t>();
    // notes maps each old index to its new map number, counted from 1, with 0 for dropped ones. If
    // the middle one of three is dropped, notes is 1, 0, 2 and map values 1, 2, 3 become 1, 0, 2.
    int32_t living = 0;
    for (int32_t i = 0; i < ctx->count; ++i) {
        if (ctx->components[i].label < 0) {
            notes[i] = 0;
            continue;
        }
        if (living != i) ctx->components[living] = ctx->components[i];
        ctx->components[living].label = living;
        notes[i] = ++living;
    }
    const int32_t cells = ctx->width * ctx->height;
    for (int32_t i = 0; i < cells; ++i) {
        const int32_t v = ctx->map[i];
        // Map value v belongs to component v - 1, a link the later filters rely on. The range test
        // needs the old count, so ctx->count may only change after this loop.
        if (v > 0 && v <= ctx->count) ctx->map[i] = static_cast<int16_t>(notes[v - 1]);
    }
    ctx->count = living;
    return living;
}

extern "C" int32_t RDE_FilterShape(LabelContext* ctx, int32_t k) {
    // Prefers compact boxes: the ratio falls as width and height drift apart. With k = 8, a 4 x 8
    // box gives 640 against 640 and stays, while 4 x 9 gives 720 against 776 and goes. Sides may
    // also differ by at most 5 pixels.
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        const int32_t w = c.maxX - c.minX + 1, h = c.maxY - c.minY + 1;
        if (20 * w * h < k * (w * w + h * h) || std::abs(w - h) > 5) c.label = -1;
    }
    return ctx->count;
}

extern "C" int32_t RDE_FilterRedHue(LabelContext* ctx, int32_t k) {
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        // The chroma means are already centred on 0, as rgbQ14 expects. k is a percentage of luma:
        // with k = 30 and y = 100, cr must exceed 30.
        const int32_t y = c.meanLuma, cr = c.meanCr, cb = c.meanCb;
        if (100 * cr <= k * y || 10 * cr <= 12 * std::abs(cb) || cr < 8 || y < 25 ||
            c.rednessIn - c.rednessAround < 11) {
            c.label = -1;
            continue;
        }
        const Rgb q = rgbQ14(y, cb, cr);
        // Besides removing dark colours, this guards the calls below, since hueOf divides by max -
        // min and saturationOf by max.
        if (!(maxOf(q) > minOf(q) && maxOf(q) > 47)) {
            c.label = -1;
            continue;
        }
        const int32_t hue = hueOf(q);
        // Red lies across the 0 degree point, so the kept range is 310 up to 360 together with 0
        // up to 18.
        if ((hue > 18 && hue < 310) || saturationOf(q) < 26) c.label = -1;
    }
    return ctx->count;
}

// Counterpart of the red test for hues 6 to 42. It demands brighter components but does not look
// at the contrast with the surroundings.
extern "C" int32_t RDE_FilterOrangeHue(LabelContext* ctx, int32_t k) {
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        const int32_t y = c.meanLuma, cr = c.meanCr, cb = c.meanCb;
        if (100 * cr <= k * y || cr < 13 || y < 56) {
            c.label = -1;
            continue;
        }
        const Rgb q = rgbQ14(y, cb, cr);
        if (!(maxOf(q) > minOf(q) && maxOf(q) > 63)) {
            c.label = -1;
            continue;
        }
        const int32_t hue = hueOf(q);
        if (hue > 42 || hue < 6 || saturationOf(q) < 21) c.label = -1;
    }
    return ctx->count;
}

// Drops a component when a living, lower-numbered one nearby is redder and also stands out more
// from its surroundings. Of a close pair only the higher-numbered one can be dropped here.
extern "C" int32_t RDE_SuppressWeakerNeighbours(LabelContext* ctx, int32_t margin) {
    LabelComponent* cs = ctx->components;
    for (int32_t i = ctx->count - 1; i >= 0; --i) {
        LabelComponent& c = cs[i];
        if (c.label < 0) continue;
        // The search reaches at least the component's own size on each side, or `margin` if that
        // is larger.
        const int32_t s = std::max(std::max(c.maxX - c.minX + 1, c.maxY - c.minY + 1), margin);
        const Box b = around(*ctx, c, s);
        bool dropped = false;
        for (int32_t y = b.y0; y <= b.y1 && !dropped; ++y) {
            for (int32_t x = b.x0; x <= b.x1 && !dropped; ++x) {
                const int32_t v = ctx->map[y * ctx->width + x];
                // Skips background, the component's own pixels (value i + 1) and higher-numbered
                // components.
                if (v < 1 || v > i) continue;
                const LabelComponent& j = cs[v - 1];
                // Both comparisons must hold. A component with 60 inside and 40 around loses to
                // one with 80 and 50: 60 < 80 and 20 < 30.
                if (j.label >= 0 && j.rednessIn > c.rednessIn &&
                    c.rednessIn - c.rednessAround < j.rednessIn - j.rednessAround) {
                    c.label = -1;
                    dropped = true;
                }
            }
        }
    }
    return ctx->count;
}

// Looks for a dark red blob with iris-like colours around it and white further out. It drops
// nothing, but sets bit 0 of flags, which spares the component in the second-kind contrast check
// and in the non-skin filter.
extern "C" int32_t RDE_MarkEyeStructure(StackPool*, LabelContext* ctx, const PlanarPatch* patch) {
    const Pixels px{*patch};
    const int32_t W = patch->width, H = patch->height;
    auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < W && y < H; };
    // Samples of a ring walk at distance dist around (cx, cy) that pass `test`, up to `stop`.
    auto ringCount = [&](int32_t cx, int32_t cy, int32_t dist, int32_t stop, auto test) {
        int32_t count = 0;
        for (int32_t dy = -1; dy <= 1 && count < stop; ++dy) {
            for (int32_t dx = -1; dx <= 1 && count < stop; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int32_t x = cx + dist * dx, y = cy + dist * dy;
                if (!inside(x, y)) continue;
                const int32_t probes[5][2] = {{x, y}, {x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& q : probes) {
                    if (count >= stop) break;
                    if (inside(q[0], q[1]) && test(px.y(q[0], q[1]), px.cb(q[0], q[1]) + 128, px.cr(q[0], q[1]) + 128)) {
                        ++count;
                    }
                }
            }
        }
        return count;
    };
    // Only the first four records are examined, dropped ones included.
    for (int32_t i = 0; i < std::min(ctx->count, 4); ++i) {
        LabelComponent& c = ctx->components[i];
        const int32_t w = c.maxX - c.minX + 1, h = c.maxY - c.minY + 1;
        if (c.label < 0 || c.area < 4 || c.area > 20 || w > 3 * h || h > 3 * w) continue;
        const int32_t s = side(c);
        const Box b = around(*ctx, c, s);
        int32_t dark = 0;
        // Stops as soon as more than half of the area has the wanted colour: with area 9, the
        // fifth matching pixel ends both loops.
        for (int32_t y = b.y0; y <= b.y1 && 2 * dark <= c.area; ++y) {
            for (int32_t x = b.x0; x <= b.x1 && 2 * dark <= c.area; ++x) {
                if (ctx->map[y * ctx->width + x] != i + 1) continue;
                const int32_t Y = px.y(x, y), Cb = px.cb(x, y) + 128, Cr = px.cr(x, y) + 128;
                if (Y > 57 && Y < 88 && Cb > 110 && Cb < 130 && Cr > 140 && Cr < 178) ++dark;
            }
        }
        if (2 * dark <= c.area) continue;
        // The iris ring lies at 1.25 times the side and the outer ring one side further. With s =
        // 4 these are 5 and 9 pixels from the centre.
        const int32_t d = s + (s >> 2);
        const int32_t cx = (c.minX + c.maxX) >> 1, cy = (c.minY + c.maxY) >> 1;
        const int32_t iris = ringCount(cx, cy, d, 5, [](int32_t Y, int32_t Cb, int32_t Cr) {
            return Y > 60 && Y < 137 && Cb > 130 && Cb < 145 && Cr > 97 && Cr < 117;
        });
        // All 5 hits are needed for the iris and all 4 for the outer ring, so the stop values and
        // these limits must change together.
        if (iris <= 4) continue;
        const int32_t sclera = ringCount(cx, cy, s + d, 4, [](int32_t Y, int32_t Cb, int32_t Cr) {
            return Y > 147 && Y < 254 && Cb > 127 && Cb < 144 && Cr > 100 && Cr < 128;
        });
        if (sclera > 3) c.flags |= 1u;
    }
    return ctx->count;
}

namespace {

// Measures components of up to 8 pixels afresh against the box around them and drops those with
// the wrong surroundings. Larger ones pass untouched, and if the tables are not available nothing
// is changed.
int32_t smallBlobContrast(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, bool kind2) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr) return ctx->count;
    const Pixels px{*patch};
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0 || c.area >= 9) continue;
        const Box b = around(*ctx, c, side(c));
        int64_t sumIn = 0, sumOut = 0;
        int32_t nOut = 0, green = 0, yellow = 0;
        for (int32_t y = b.y0; y <= b.y1; ++y) {
            for (int32_t x = b.x0; x <= b.x1; ++x) {
                const int32_t Y = px.y(x, y), cb = px.cb(x, y), cr = px.cr(x, y);
                const int32_t v = (t->red255[Y] * cr) >> 15;
                // Own pixels go to the inner sum only. Pixels of other components count as
                // surroundings.
                if (ctx->map[y * ctx->width + x] == i + 1) {
                    sumIn += v;
                    continue;
                }
                sumOut += v;
                ++nOut;
                if (cr < 0 && (100 * cr < -20 * Y || 10 * cb < -Y)) ++green;
                if (100 * cb < -30 * Y && cb < -cr) ++yellow;
            }
        }
        // The zero tests only protect the divisions, for instance when no surrounding pixel was
        // seen.
        const int32_t meanIn = static_cast<int32_t>(c.area > 0 ? sumIn / c.area : sumIn);
        const int32_t meanOut = static_cast<int32_t>(nOut > 0 ? sumOut / nOut : sumOut);
        // Allows green pixels up to 4.5 times the area: 18 for a component of 4 pixels.
        const bool greenLow = 100 * green <= 450 * c.area;
        if (kind2) {
            // This kind needs a contrast of at least 12. With little green it then tolerates
            // yellow up to 3 times the area; with much green, only a component flagged by
            // RDE_MarkEyeStructure stays, and it keeps its old redness values.
            if (meanIn - meanOut < 12) {
                c.label = -1;
            } else if (greenLow) {
                if (100 * yellow > 300 * c.area) {
                    c.label = -1;
                } else {
                    // Survivors take over the redness measured here, so later filters compare
                    // against these values.
                    c.rednessIn = static_cast<int16_t>(meanIn);
                    c.rednessAround = static_cast<int16_t>(meanOut);
                }
            } else if ((c.flags & 1u) == 0) {
                c.label = -1;
            }
        } else if (greenLow) {
            // The other kind has no minimum contrast, allows yellow up to 4 times the area and
            // makes no exception for flagged components when there is much green.
            if (300 * c.area < 75 * yellow) {
                c.label = -1;
            } else {
                c.rednessIn = static_cast<int16_t>(meanIn);
                c.rednessAround = static_cast<int16_t>(meanOut);
            }
        } else {
            c.label = -1;
        }
    }
    return ctx->count;
}

}  // namespace

extern "C" int32_t RDE_CheckSmallBlobContrastKind2(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch) {
    return smallBlobContrast(pool, ctx, patch, true);
}

extern "C" int32_t RDE_CheckSmallBlobContrastKind3(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch) {
    return smallBlobContrast(pool, ctx, patch, false);
}

// All plane pointers and the map must already point to the first pixel of the box, while pitch
// remains the full row length. Pixels carrying `label` are left out; those of other components
// count.
extern "C" int32_t RDE_CountSimilarAround(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, const int16_t* map,
                                          int32_t label, const LabelComponent* c, int32_t w, int32_t h, int32_t pitch,
                                          int32_t hue) {
    int32_t n = 0;
    for (int32_t j = 0; j < h; ++j) {
        for (int32_t i = 0; i < w; ++i) {
            const intptr_t k = static_cast<intptr_t>(j) * pitch + i;
            if (map[k] == label) continue;
            n += similarPixel(y[k], cb[k], cr[k], *c, hue) ? 1 : 0;
        }
    }
    return n;
}

// Works without a map, so the component's own pixels count too and the limit has to allow for
// them.
extern "C" int32_t RDE_CountSimilarInBox(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                         const LabelComponent* c, int32_t w, int32_t h, int32_t pitch, int32_t hue) {
    int32_t n = 0;
    for (int32_t j = 0; j < h; ++j) {
        for (int32_t i = 0; i < w; ++i) {
            const intptr_t k = static_cast<intptr_t>(j) * pitch + i;
            n += similarPixel(y[k], cb[k], cr[k], *c, hue) ? 1 : 0;
        }
    }
    return n;
}

// Drops a component that sits in an area of its own colour, first judging by the pixels outside it
// and then by the whole box.
extern "C" int32_t RDE_FilterSimilarSurroundings(LabelContext* ctx, const PlanarPatch* patch, int32_t k1, int32_t k2) {
    const int32_t pitch = patch->width;
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        const int32_t s = side(c);
        const int32_t cx = (c.minX + c.maxX) >> 1, cy = (c.minY + c.maxY) >> 1;
        // The box reaches two sides from the centre: with s = 3 it is 13 x 13 pixels before
        // clipping.
        const Box b = clipped(*ctx, cx - 2 * s, cy - 2 * s, cx + 2 * s, cy + 2 * s);
        const Rgb q = rgbQ8(c.meanLuma, c.meanCb, c.meanCr);
        // hueOf must not see a grey mean, so 0 stands in for the missing hue.
        const int32_t hue = maxOf(q) == minOf(q) ? 0 : hueOf(q);
        const intptr_t first = static_cast<intptr_t>(b.y0) * pitch + b.x0;
        const int32_t w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
        // One offset serves the planes and the map, so the label map must have the same width as
        // the patch.
        const int32_t near = RDE_CountSimilarAround(patch->planes[0] + first, patch->planes[1] + first,
                                                    patch->planes[2] + first, ctx->map + first, i + 1, &c, w, h,
                                                    pitch, hue);
        // At least 2 similar pixels are required, so one stray pixel cannot drop a tiny component.
        // With k1 = 50 and area 4 it takes 3.
        if (100 * near > k1 * c.area && near >= 2) {
            c.label = -1;
            continue;
        }
        const int32_t inBox = RDE_CountSimilarInBox(patch->planes[0] + first, patch->planes[1] + first,
                                                    patch->planes[2] + first, &c, w, h, pitch, hue);
        // Both limits must be exceeded. For s = 3 the second one means more than 81 of at most 169
        // pixels.
        if (100 * inBox > k2 * c.area && inBox > 9 * s * s) c.label = -1;
    }
    return ctx->count;
}

extern "C" int32_t RDE_FilterColouredFrame(LabelContext* ctx, const PlanarPatch* patch, int32_t k) {
    const Pixels px{*patch};
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        const int32_t s = side(c);
        // The frame starts one side away from the component and ends at one and a half. With s = 5
        // the margins are 5 and 8, so it is 3 pixels wide; the rounding leaves 1 pixel for s = 2.
        const Box outer = around(*ctx, c, (3 * s + 1) >> 1);
        const Box inner = {c.minX - s, c.minY - s, c.maxX + s, c.maxY + s};
        int32_t count = 0;
        for (int32_t y = outer.y0; y <= outer.y1; ++y) {
            for (int32_t x = outer.x0; x <= outer.x1; ++x) {
                if (inner.contains(x, y)) continue;
                const int32_t Y = px.y(x, y), cb = px.cb(x, y), cr = px.cr(x, y);
                const bool bluish = cb > 7 && cr < cb && 100 * cb > 24 * Y && Y > 64;
                const bool greenOrYellow = cr < 0 && (100 * cr < -30 * Y || 100 * cb < -12 * Y) && Y > 48;
                count += bluish || greenOrYellow ? 1 : 0;
            }
        }
        // The count is measured against the component's area, not the frame's size: with k = 100,
        // an area of 12 allows 12 coloured pixels.
        if (100 * count > k * c.area) c.label = -1;
    }
    return ctx->count;
}

extern "C" int32_t RDE_FilterNonSkinSurroundings(LabelContext* ctx, const PlanarPatch* patch, int32_t k) {
    const Pixels px{*patch};
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        // Components flagged as eye structure are exempt, so RDE_MarkEyeStructure has to run
        // earlier to have an effect.
        if (c.label < 0 || (c.flags & 1u) != 0) continue;
        const int32_t s = side(c);
        const Box outer = around(*ctx, c, 2 * s);
        const Box inner = {c.minX - s, c.minY - s, c.maxX + s, c.maxY + s};
        int32_t n = 0, notSkin = 0;
        for (int32_t y = outer.y0; y <= outer.y1; ++y) {
            for (int32_t x = outer.x0; x <= outer.x1; ++x) {
                if (inner.contains(x, y)) continue;
                ++n;
                const Rgb q = rgbQ14(px.y(x, y), px.cb(x, y), px.cr(x, y));
                const int32_t mx = maxOf(q);
                // Grey and black would divide by zero in the helpers. They get saturation 0, which
                // counts as odd below.
                const bool grey = mx == minOf(q) || mx == 0;
                const int32_t sat = grey ? 0 : saturationOf(q);
                const int32_t hue = grey ? 0 : hueOf(q);
                const int32_t v = 100 * mx / 255;
                // Lists the colours unlike skin. For hues under 50 the last term lets strong
                // colours pass only near red: hue 40, saturation 70 and value 95 give 205 and are
                // odd, while hue 20 gives 165 and is not.
                const bool odd = sat < 3 || (hue > 50 && hue < 280) || (hue > 280 && hue < 300 && sat > 30 && v > 60) ||
                                 (sat > 80 && v > 40) || (hue < 50 && 2 * (hue - 20) + sat + v > 200);
                // Takes back part of the rule above: hue 60 with saturation 20 and value 70 is odd
                // by its hue, yet is not counted.
                const bool paleSkin = hue >= 31 && hue <= 79 && sat <= 29 && v >= 58 && v <= 85;
                notSkin += odd && !paleSkin ? 1 : 0;
            }
        }
        // Here k is a percentage of the frame pixels actually seen, and reaching it is enough. If
        // clipping leaves no frame pixel, the test is 0 >= 0 and the component is dropped.
        if (100 * notSkin >= k * n) c.label = -1;
    }
    return ctx->count;
}
