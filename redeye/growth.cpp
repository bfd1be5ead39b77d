// Growth and colour measures of labelled components over their working patch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "redeye/labelling.h"

namespace {

using rde::ratioMeasure;
using rde::rednessMeasure;

// Span stack of the seed fills: first and last cell of a row span, packed (y << 16) | x.
// Pushes beyond its capacity are refused, and the fill that needed them stops growing.
struct SpanStack {
    uint32_t* spans;
    int32_t capacity;
    int32_t size = 0;
    bool full = false;
    // A refused push also sets `full`, which nothing clears again, so the fill loops stop on their
    // next test even if earlier spans are still waiting. Both coordinates share a word, so each
    // must lie in 0..65535. For y = 3, x0 = 10, x1 = 14 the two words are 0x0003000A and
    // 0x0003000E.
    bool push(int32_t y, int32_t x0, int32_t x1) {
        if (size >= capacity) {
            full = true;
            return false;
        }
        spans[2 * size] = static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x0);
        spans[2 * size + 1] = static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x1);
        ++size;
        return true;
    }
    bool pop(int32_t* y, int32_t* x0, int32_t* x1) {
        if (size == 0) return false;
        --size;
        *y = static_cast<int32_t>(spans[2 * size] >> 16);
        *x0 = static_cast<int32_t>(spans[2 * size] & 0xFFFFu);
        *x1 = static_cast<int32_t>(spans[2 * size + 1] & 0xFFFFu);
        return true;
    }
};

// Counted in spans, not words: each span takes two 32-bit words, hence the blocks of kSpanCapacity
// * 8 bytes, 8192 in all.
constexpr int32_t kSpanCapacity = 1024;

// Patch samples of a label-map cell.
struct Samples {
    const PlanarPatch& patch;
    const LabelContext& ctx;
    // The map is a window into the patch at (originX, originY), and the two have different
    // pitches: map cells are indexed by ctx.width, samples by patch.width. There is no bounds
    // check, so the window must lie wholly inside the patch.
    intptr_t at(int32_t x, int32_t y) const {
        return static_cast<intptr_t>(ctx.originY + y) * patch.width + ctx.originX + x;
    }
    int32_t y(int32_t x, int32_t yy) const { return patch.planes[0][at(x, yy)]; }
    int32_t cb(int32_t x, int32_t yy) const { return patch.planes[1][at(x, yy)]; }
    int32_t cr(int32_t x, int32_t yy) const { return patch.planes[2][at(x, yy)]; }
};

// Works in two passes over the component's box: the first finds the highest (e) and lowest (d)
// measure of its cells, the second clears the cells in the lowest quarter of that range. Only the
// map changes; `area` and the box keep their former values, so later code must not take them for a
// fresh count. Components of four cells or fewer are left whole.
void trim(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t spread, bool litOnly) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr || ctx == nullptr || ctx->map == nullptr || patch == nullptr) return;
    const Samples s{*patch, *ctx};
    for (int32_t i = 0; i < ctx->count; ++i) {
        const LabelComponent& c = ctx->components[i];
        if (c.area <= 4) continue;
        const int16_t own = static_cast<int16_t>(i + 1);
        int32_t e = 0, d = 255;
        for (int32_t y = c.minY; y <= c.maxY; ++y) {
            for (int32_t x = c.minX; x <= c.maxX; ++x) {
                if (ctx->map[y * ctx->width + x] != own) continue;
                // Dark cells are kept out of the range only. The clearing pass below still tests
                // them, so they can be removed by a cut that the lit cells alone have set.
                if (litOnly && s.y(x, y) <= 19) continue;
                const int32_t m = ratioMeasure(*t, s.y(x, y), s.cr(x, y));
                e = std::max(e, m);
                d = std::min(d, m);
            }
        }
        // An even component has no weak part worth cutting. If no cell was counted, e - d is 0 -
        // 255, so a component with nothing measured also leaves here for any spread from -255 up.
        if (e - d <= spread) continue;
        for (int32_t y = c.minY; y <= c.maxY; ++y) {
            for (int32_t x = c.minX; x <= c.maxX; ++x) {
                int16_t& cell = ctx->map[y * ctx->width + x];
                // The test is m < d + (e - d) / 4, multiplied by 4 to stay in whole numbers. With
                // e = 60 and d = 20 the right side is 120, so a cell of 29 (116) is cleared and
                // one of 30 (120) stays.
                if (cell == own && 4 * ratioMeasure(*t, s.y(x, y), s.cr(x, y)) < e + 3 * d) cell = 0;
            }
        }
    }
}

// Extents are differences of inclusive coordinates, so a box counts as too large once it is
// maxExtent + 1 cells wide or high: with maxExtent 20, columns 10 to 30 reach the limit.
bool reachedLimit(const LabelComponent& c, int32_t maxExtent, int32_t maxArea) {
    return c.area >= maxArea || c.maxX - c.minX >= maxExtent || c.maxY - c.minY >= maxExtent;
}

// Measuring window: the box widened by twice its larger side, limited to the map.
void measureWindow(const LabelContext& ctx, const LabelComponent& c, int32_t* x0, int32_t* y0, int32_t* x1,
                   int32_t* y1) {
    // A 10 x 6 box gives grow = 20 and a window of 50 x 46 cells. Near the map's edge the window
    // is cut rather than shifted, so the surroundings then become lopsided.
    const int32_t grow = 2 * std::max(c.maxX - c.minX + 1, c.maxY - c.minY + 1);
    *x0 = std::max(c.minX - grow, 0);
    *y0 = std::max(c.minY - grow, 0);
    *x1 = std::min(c.maxX + grow, ctx.width - 1);
    *y1 = std::min(c.maxY + grow, ctx.height - 1);
}

// Stores the mean of `measure` over the component's own cells and over the rest of its window.
// Dropped components are skipped and keep their old values. The rest includes cells of other
// components, not just unlabelled background.
template <typename Measure>
void measureInAndAround(LabelContext* ctx, const PlanarPatch* patch, Measure measure) {
    const Samples s{*patch, *ctx};
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        int32_t x0, y0, x1, y1;
        measureWindow(*ctx, c, &x0, &y0, &x1, &y1);
        int64_t sumIn = 0, sumOut = 0;
        int32_t nIn = 0, nOut = 0;
        for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
                const int32_t v = measure(s.y(x, y), s.cb(x, y), s.cr(x, y));
                // Map cells carry the component's index plus one, with 0 for unlabelled. The
                // comparison uses that number and not `c.label`, which here serves only as the
                // dropped flag.
                if (ctx->map[y * ctx->width + x] == i + 1) {
                    sumIn += v;
                    ++nIn;
                } else {
                    sumOut += v;
                    ++nOut;
                }
            }
        }
        // The divisors are the cells actually met, so a component whose cells have all been
        // cleared from the map gets 0 instead of a division by zero.
        c.rednessIn = static_cast<int16_t>(nIn > 0 ? sumIn / nIn : 0);
        c.rednessAround = static_cast<int16_t>(nOut > 0 ? sumOut / nOut : 0);
    }
}

// Seed fill of component `own` inside the window [wl, wr] x [wt, wb]: its runs are pushed,
// then every unlabelled cell that `accepts` admits against a neighbour carrying the label
// joins it, until the component's area or box reaches the limits or the stack is full.
template <typename Accepts>
void fillFromRuns(LabelContext* ctx, LabelComponent& c, int16_t own, int32_t wl, int32_t wr, int32_t wt, int32_t wb,
                  SpanStack& stack, int32_t maxExtent, int32_t maxArea, Accepts accepts) {
    const int32_t w = ctx->width;
    // Reads the map afresh on each call, so the loops see cells labelled earlier in the same fill.
    // That is what keeps a cell from being taken and counted twice.
    auto label = [&](int32_t x, int32_t y) { return ctx->map[y * w + x]; };
    for (int32_t y = wt; y <= wb; ++y) {
        for (int32_t x = wl; x <= wr; ++x) {
            if (label(x, y) != own) continue;
            const int32_t x0 = x;
            while (x + 1 <= wr && label(x + 1, y) == own) ++x;
            stack.push(y, x0, x);
        }
    }
    bool done = false;
    int32_t y, xs, xe;
    // The label is written at once, before the span is pushed, and `area` rises with it. This
    // checks the area limit only; the box limits are checked in `widened`, when a cell or run may
    // lie outside the old box.
    auto take = [&](int32_t x, int32_t yy) {
        ctx->map[yy * w + x] = own;
        ++c.area;
        done = done || c.area >= maxArea;
    };
    auto widened = [&](int32_t x0, int32_t x1, int32_t yy) {
        c.minX = std::min(c.minX, x0);
        c.maxX = std::max(c.maxX, x1);
        c.minY = std::min(c.minY, yy);
        c.maxY = std::max(c.maxY, yy);
        done = done || reachedLimit(c, maxExtent, maxArea);
    };
    while (!done && !stack.full && stack.pop(&y, &xs, &xe)) {
        // Only cells labelled 0 can be taken, so other components act as walls. Each new cell is
        // compared with the one just beside it and not with the seed, so a slow gradient can be
        // followed a long way.
        while (!done && xs > wl && label(xs - 1, y) == 0 && accepts(xs - 1, y, xs, y)) {
            take(xs - 1, y);
            if (xs <= c.minX) widened(xs - 1, c.maxX, y);
            --xs;
        }
        // Moves the span's end one column past its last own cell, and the right end likewise
        // below. The rows above and below are thus scanned one cell wider on each side, which lets
        // the fill step diagonally.
        if (xs > wl) --xs;
        while (!done && xe < wr && label(xe + 1, y) == 0 && accepts(xe + 1, y, xe, y)) {
            take(xe + 1, y);
            if (xe >= c.maxX) widened(c.minX, xe + 1, y);
            ++xe;
        }
        if (xe < wr) ++xe;
        for (const int32_t dir : {-1, 1}) {
            const int32_t ny = y + dir;
            if (done || ny < wt || ny > wb) continue;
            int32_t start = -1;
            for (int32_t x = xs; x <= xe && !done; ++x) {
                bool joins = false;
                if (label(x, ny) == 0) {
                    // The cell may join through any of its three neighbours in the current row,
                    // but only through one that already carries the label; the widened end columns
                    // often do not. The first match is enough, and the break stops the cell from
                    // being counted again.
                    for (const int32_t rx : {x - 1, x, x + 1}) {
                        if (rx < wl || rx > wr || label(rx, y) != own || !accepts(x, ny, rx, y)) continue;
                        take(x, ny);
                        joins = true;
                        break;
                    }
                }
                if (joins && start < 0) start = x;
                if (!joins && start >= 0) {
                    if (stack.push(ny, start, x - 1)) widened(start, x - 1, ny);
                    start = -1;
                }
            }
            if (start >= 0) {
                const int32_t end = std::min(xe, wr);
                if (stack.push(ny, start, end)) widened(start, end, ny);
            }
        }
    }
}

}  // namespace

extern "C" void RDE_TrimWeakRedPixels(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch, int32_t spread) {
    trim(pool, ctx, patch, spread, false);
}

extern "C" void RDE_TrimWeakRedPixelsLit(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch,
                                         int32_t spread) {
    trim(pool, ctx, patch, spread, true);
}

// Measures how far each component would spread over similar pixels. The label map is not written:
// a separate `visited` map tracks the fill, while `area` and the box of the component grow as if
// the cells had joined. Afterwards they can describe more cells than the map shows. The return
// value is 0 on every path.
extern "C" int32_t RDE_ProbeComponentSpread(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch,
                                            int32_t lumaStep, int32_t chromaStep, int32_t maxExtent,
                                            int32_t maxArea) {
    if (ctx == nullptr || ctx->map == nullptr || patch == nullptr) return 0;
    const int32_t w = ctx->width, h = ctx->height;
    rde::PoolBlock stackBlock(pool, kSpanCapacity * 8u);
    rde::PoolBlock visitedBlock(pool, static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
    if (!stackBlock || !visitedBlock) return 0;
    uint8_t* visited = visitedBlock.as<uint8_t>();
    const Samples s{*patch, *ctx};
    // Compares direct neighbours and the limits are strict. With lumaStep 6, lumas 100, 105, 110
    // all join in a chain although the ends differ by 10, while a step of exactly 6 stops it. A
    // step of 0 admits nothing.
    auto similar = [&](int32_t x, int32_t y, int32_t rx, int32_t ry) {
        return std::abs(s.y(x, y) - s.y(rx, ry)) < lumaStep && std::abs(s.cb(x, y) - s.cb(rx, ry)) < chromaStep &&
               std::abs(s.cr(x, y) - s.cr(rx, ry)) < chromaStep;
    };
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        // Same limits as `reachedLimit`: a component already too large needs no probing and keeps
        // its measures.
        if (c.label < 0 || c.area >= maxArea || c.maxX - c.minX >= maxExtent || c.maxY - c.minY >= maxExtent) continue;
        const int16_t own = static_cast<int16_t>(i + 1);
        const int32_t cx = (c.minX + c.maxX) >> 1, cy = (c.minY + c.maxY) >> 1;
        // The fill is held to a window of at most 48 x 48 cells around the box centre, cx - 24 to
        // cx + 23, cut at the map's edge. With cx = 30 the columns are 6 to 53.
        const int32_t wl = std::max(cx - 24, 0), wr = std::min(cx + 23, w - 1);
        const int32_t wt = std::max(cy - 24, 0), wb = std::min(cy + 23, h - 1);
        // Marks from the previous component must not block this one. Clearing the window's rows is
        // enough, since the fill cannot leave them.
        for (int32_t y = wt; y <= wb; ++y) std::memset(visited + static_cast<intptr_t>(y) * w, 0, w);
        auto label = [&](int32_t x, int32_t y) { return ctx->map[y * w + x]; };
        auto mark = [&](int32_t x, int32_t y) { visited[y * w + x] = 1; };
        auto seen = [&](int32_t x, int32_t y) { return visited[y * w + x] != 0; };
        int32_t seed = -1;
        // The centre itself may be a hole, so the seed is the first own cell to be found in the
        // centre row. A component with no own cell in that row and window is passed over
        // unchanged.
        for (int32_t x = std::max(wl, c.minX); x <= wr; ++x) {
            if (label(x, cy) == own) {
                seed = x;
                break;
            }
        }
        if (seed < 0) continue;
        // A new stack object for each component resets `size` and `full` while reusing the same
        // memory.
        SpanStack stack{stackBlock.as<uint32_t>(), kSpanCapacity};
        mark(seed, cy);
        stack.push(cy, seed, seed);
        bool done = false;
        int32_t y, xs, xe;
        while (!done && !stack.full && stack.pop(&y, &xs, &xe)) {
            while (!done && xs > wl && !seen(xs - 1, y)) {
                // Own cells are crossed without a similarity test and without counting, because
                // `area` already holds them. Any other cell must be similar, and one belonging to
                // another component is treated just like background.
                if (label(xs - 1, y) == own) {
                    mark(xs - 1, y);
                } else if (similar(xs - 1, y, xs, y)) {
                    mark(xs - 1, y);
                    ++c.area;
                    if (xs <= c.minX) c.minX = xs - 1;
                    done = reachedLimit(c, maxExtent, maxArea);
                } else {
                    break;
                }
                --xs;
            }
            while (!done && xe < wr && !seen(xe + 1, y)) {
                if (label(xe + 1, y) == own) {
                    mark(xe + 1, y);
                } else if (similar(xe + 1, y, xe, y)) {
                    mark(xe + 1, y);
                    ++c.area;
                    if (xe >= c.maxX) c.maxX = xe + 1;
                    done = reachedLimit(c, maxExtent, maxArea);
                } else {
                    break;
                }
                ++xe;
            }
            for (const int32_t dir : {-1, 1}) {
                const int32_t ny = y + dir;
                if (done || ny < wt || ny > wb) continue;
                int32_t start = -1;
                // Unlike `fillFromRuns`, the span is not widened here and a cell is compared only
                // with the one straight above or below it, so this fill spreads in four directions
                // and never diagonally.
                for (int32_t x = xs; x <= xe && !done; ++x) {
                    bool joins = false;
                    if (!seen(x, ny)) {
                        if (label(x, ny) == own) {
                            mark(x, ny);
                            joins = true;
                        } else if (similar(x, ny, x, y)) {
                            mark(x, ny);
                            ++c.area;
                            if (dir < 0 && ny < c.minY) c.minY = ny;
                            if (dir > 0 && ny > c.maxY) c.maxY = ny;
                            joins = true;
                            done = reachedLimit(c, maxExtent, maxArea);
                        }
                    }
                    if (joins && start < 0) start = x;
                    if (!joins && start >= 0) {
                        stack.push(ny, start, x - 1);
                        start = -1;
                    }
                }
                if (start >= 0 && !done) stack.push(ny, start, xe);
            }
        }
    }
    return 0;
}

// Lets each component take unlabelled red cells near its edge, writing them into the map.
// Components are handled in index order, so where two could claim the same cell the lower index
// gets it. Returns the component count unchanged, also when a table or memory block cannot be had,
// or 0 for a null context.
extern "C" int32_t RDE_GrowRedComponents(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch,
                                         int32_t lumaStep, int32_t rednessStep, int32_t maxExtent, int32_t maxArea) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr || ctx == nullptr || ctx->map == nullptr || patch == nullptr) return ctx ? ctx->count : 0;
    const int32_t w = ctx->width, h = ctx->height;
    rde::PoolBlock stackBlock(pool, kSpanCapacity * 8u);
    rde::PoolBlock rednessBlock(pool, static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
    if (!stackBlock || !rednessBlock) return ctx->count;
    uint8_t* red = rednessBlock.as<uint8_t>();
    std::memset(red, 0, static_cast<size_t>(w) * h);
    const Samples s{*patch, *ctx};
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        const int16_t own = static_cast<int16_t>(i + 1);
        // The window is fixed from the box before growth, so however the box widens, a component
        // gains at most five columns or rows on each side. Measure and fill share this window,
        // which means `accepts` only reads redness values just written for it.
        const int32_t wl = std::max(c.minX - 5, 0), wr = std::min(c.maxX + 5, w - 1);
        const int32_t wt = std::max(c.minY - 5, 0), wb = std::min(c.maxY + 5, h - 1);
        int64_t sumIn = 0, sumOut = 0;
        int32_t nIn = 0, nOut = 0;
        for (int32_t y = wt; y <= wb; ++y) {
            for (int32_t x = wl; x <= wr; ++x) {
                const int32_t v = rednessMeasure(*t, s.y(x, y), s.cr(x, y));
                red[y * w + x] = static_cast<uint8_t>(v);
                if (ctx->map[y * w + x] == own) {
                    sumIn += v;
                    ++nIn;
                } else {
                    sumOut += v;
                    ++nOut;
                }
            }
        }
        // Halfway between the mean redness inside and around the component: means of 80 and 20
        // give a threshold of 50. An empty group counts as 0.
        const int32_t threshold =
            static_cast<int32_t>(((nIn > 0 ? sumIn / nIn : 0) + (nOut > 0 ? sumOut / nOut : 0)) >> 1);
        auto accepts = [&](int32_t x, int32_t y, int32_t rx, int32_t ry) {
            const int32_t cr = s.cr(x, y);
            // The cell must lean to red more than it leans to or from blue. With cr = 150 the lean
            // is 22, so cb = 140 (12 off neutral) passes and cb = 155 (27 off) fails.
            return cr > 128 && red[y * w + x] >= threshold && std::abs(s.cb(x, y) - 128) < cr - 128 &&
                   std::abs(s.y(x, y) - s.y(rx, ry)) < lumaStep &&
                   std::abs(red[y * w + x] - red[ry * w + rx]) < rednessStep;
        };
        SpanStack stack{stackBlock.as<uint32_t>(), kSpanCapacity};
        fillFromRuns(ctx, c, own, wl, wr, wt, wb, stack, maxExtent, maxArea, accepts);
    }
    return ctx->count;
}

// Grows components over unlabelled cells that resemble their neighbour, with the whole map as
// window and no test for redness. Lower indices grow first and may use up background that later
// ones could have reached.
extern "C" int32_t RDE_GrowBackground(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch,
                                      int32_t lumaStep, int32_t chromaStep, int32_t maxExtent, int32_t maxArea) {
    if (ctx == nullptr || ctx->map == nullptr || patch == nullptr) return ctx ? ctx->count : 0;
    // Below 2 the stack would have no room for a span; the upper bound keeps maxArea * 4 from
    // overflowing the 32-bit byte count. A maxArea of 300 gives 150 spans in 1200 bytes.
    if (maxArea < 2 || maxArea > 0x1FFFFFFF) return ctx->count;
    const int32_t w = ctx->width, h = ctx->height;
    // maxArea / 2 spans of two words each.
    rde::PoolBlock stackBlock(pool, static_cast<uint32_t>(maxArea) * 4u);
    if (!stackBlock) return ctx->count;
    const Samples s{*patch, *ctx};
    auto accepts = [&](int32_t x, int32_t y, int32_t rx, int32_t ry) {
        return std::abs(s.y(x, y) - s.y(rx, ry)) < lumaStep && std::abs(s.cb(x, y) - s.cb(rx, ry)) < chromaStep &&
               std::abs(s.cr(x, y) - s.cr(rx, ry)) < chromaStep;
    };
    for (int32_t i = 0; i < ctx->count; ++i) {
        SpanStack stack{stackBlock.as<uint32_t>(), maxArea / 2};
        fillFromRuns(ctx, ctx->components[i], static_cast<int16_t>(i + 1), 0, w - 1, 0, h - 1, stack, maxExtent,
                     maxArea, accepts);
    }
    return ctx->count;
}

// Sets matching pixels of the mask to 255 and never clears one, so calls with different boxes or
// thresholds add up. The mask and redness map share the patch's size and pitch.
extern "C" void RDE_MarkRedPixelsInBox(const PlanarPatch* patch, const uint8_t* rednessMap, uint8_t* mask,
                                       int32_t threshold, const PupilCandidate* box, int32_t margin) {
    // Without a box the whole patch is searched and `margin` has no effect.
    int32_t x0 = 0, y0 = 0, x1 = patch->width - 1, y1 = patch->height - 1;
    if (box != nullptr) {
        x0 = std::max(box->left - margin, 0);
        y0 = std::max(box->top - margin, 0);
        x1 = std::min(box->right + margin, patch->width - 1);
        y1 = std::min(box->bottom + margin, patch->height - 1);
    }
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * patch->width + x;
            if (mask[i] == 255) continue;
            const int32_t cr = patch->planes[2][i] - 128, cb = patch->planes[1][i] - 128;
            // Whole-number form of |cb| < 2/3 cr around neutral chroma. With cr = 30, cb = 19
            // passes (285 < 300) and cb = 20 fails (300 < 300).
            if (cr > 0 && -10 * cr < 15 * cb && 15 * cb < 10 * cr && rednessMap[i] > threshold) mask[i] = 255;
        }
    }
}

extern "C" void RDE_MarkRedPixelsCentral(const PlanarPatch* patch, const uint8_t* rednessMap, uint8_t* mask,
                                         int32_t threshold) {
    const int32_t w = patch->width, h = patch->height;
    // Covers the middle half of each side, with the end excluded: for a width of 10 the columns
    // are 2 to 6.
    for (int32_t y = h / 4; y < 3 * h / 4; ++y) {
        for (int32_t x = w / 4; x < 3 * w / 4; ++x) {
            const intptr_t i = static_cast<intptr_t>(y) * w + x;
            if (mask[i] == 255) continue;
            const int32_t cr = patch->planes[2][i] - 128, cb = patch->planes[1][i] - 128;
            if (cr > 0 && -10 * cr < 15 * cb && 15 * cb < 10 * cr && rednessMap[i] > threshold) mask[i] = 255;
        }
    }
}

// Fills the mean luma, chroma and ratio fields. `rednessIn` and `rednessAround` are also written
// by the two functions below on other scales, so they hold the measure of whichever ran last.
extern "C" void RDE_MeasureComponentColours(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr || ctx == nullptr || ctx->map == nullptr || patch == nullptr) return;
    const Samples s{*patch, *ctx};
    for (int32_t i = 0; i < ctx->count; ++i) {
        LabelComponent& c = ctx->components[i];
        if (c.label < 0) continue;
        int32_t x0, y0, x1, y1;
        measureWindow(*ctx, c, &x0, &y0, &x1, &y1);
        int64_t y = 0, cr = 0, cb = 0, ratioIn = 0, ratioOut = 0, yOut = 0;
        for (int32_t yy = y0; yy <= y1; ++yy) {
            for (int32_t x = x0; x <= x1; ++x) {
                const int32_t Y = s.y(x, yy), Cr = s.cr(x, yy);
                const int32_t r = ratioMeasure(*t, Y, Cr);
                if (ctx->map[yy * ctx->width + x] == i + 1) {
                    y += Y;
                    // Chroma is summed as a signed distance from neutral 128, so meanCr and meanCb
                    // can be negative.
                    cr += Cr - 128;
                    cb += s.cb(x, yy) - 128;
                    ratioIn += r;
                } else {
                    ratioOut += r;
                    yOut += Y;
                }
            }
        }
        const int64_t cells = static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
        const int64_t area = c.area;
        // The divisors come from the stored `area`, not from a count of the cells met, so the
        // means hold only while `area` agrees with the map.
        const int64_t around = cells - area;
        // If a group is empty its sum is returned as it stands, which avoids dividing by zero.
        auto mean = [](int64_t sum, int64_t n) { return static_cast<int16_t>(n != 0 ? sum / n : sum); };
        c.meanLuma = mean(y, area);
        c.meanCr = mean(cr, area);
        c.meanCb = mean(cb, area);
        c.rednessIn = mean(ratioIn, area);
        c.rednessAround = mean(ratioOut, around);
        c.lumaAround = mean(yOut, around);
    }
}

extern "C" void RDE_MeasureComponentRedness(StackPool* pool, LabelContext* ctx, const PlanarPatch* patch) {
    const RecipTables* t = rde::recip(pool);
    if (t == nullptr || ctx == nullptr || ctx->map == nullptr || patch == nullptr) return;
    measureInAndAround(ctx, patch, [t](int32_t y, int32_t, int32_t cr) { return rednessMeasure(*t, y, cr); });
}

extern "C" void RDE_MeasureComponentBrightRed(StackPool*, LabelContext* ctx, const PlanarPatch* patch) {
    if (ctx == nullptr || ctx->map == nullptr || patch == nullptr) return;
    // The average of luma and Cr: y = 100 and cr = 160 give 130. Bright neutral pixels score high
    // too, as y = 200 with cr = 128 gives 164.
    measureInAndAround(ctx, patch, [](int32_t y, int32_t, int32_t cr) { return (cr + y) >> 1; });
}
