// Connected-component labelling: run-based union-find over a byte mask, and a pixel-based
// relabelling of an existing label map.
#include "redeye/labelling.h"

#include <algorithm>
#include <cstring>

namespace {

// Run table entry; entries are handed out from the top down, so a larger number is older.
struct Run {
    // Links point only to larger entry numbers, so a chain always ends at its oldest entry. Entry
    // 0 is never handed out, which frees 0 to mean "root" here and "background" in the map.
    int32_t parent;  // 0: a root
    int32_t area;
    int32_t component;  // filled at resolution
    int16_t minX, maxX, minY, maxY;
};

void widen(LabelComponent& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    c.minX = std::min(c.minX, x0);
    c.minY = std::min(c.minY, y0);
    c.maxX = std::max(c.maxX, x1);
    c.maxY = std::max(c.maxY, y1);
}

}  // namespace

// The context is cleared before anything can fail, so RDE_LabelContextFree does nothing on it
// after a refusal here. The records are pushed first and the map second; the free call relies on
// that order.
extern "C" int16_t* RDE_LabelContextInit(StackPool* pool, LabelContext* ctx, int32_t originX, int32_t originY,
                                         int32_t width, int32_t height, int32_t pitch, int32_t rows,
                                         int32_t capacity) {
    if (ctx == nullptr) return nullptr;
    std::memset(ctx, 0, sizeof(*ctx));
    // Labels and run boxes are stored as int16_t, so capacity, width and height all have to stay
    // within 32767.
    if (width <= 0 || height <= 0 || capacity <= 0 || capacity > 32767 || width > 32767 || height > 32767) {
        return nullptr;
    }
    const uint64_t recordBytes = static_cast<uint64_t>(capacity) * sizeof(LabelComponent);
    const uint64_t mapBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 2u;
    if (mapBytes > 0x7FFFFFFFu) return nullptr;
    auto* components = static_cast<LabelComponent*>(RDE_PoolPush(pool, static_cast<uint32_t>(recordBytes)));
    if (components == nullptr) return nullptr;
    auto* map = static_cast<int16_t*>(RDE_PoolPush(pool, static_cast<uint32_t>(mapBytes)));
    if (map == nullptr) {
        RDE_PoolPop(pool, components);
        return nullptr;
    }
    // Only the records are cleared. The map is left as the pool gave it: RDE_LabelComponents
    // clears it itself, while RDE_RelabelComponents reads it and so needs a map that is already
    // filled.
    std::memset(components, 0, static_cast<size_t>(recordBytes));
    *ctx = {components, map, originX, originY, width, height, pitch, rows, 0, capacity};
    return map;
}

// Blocks go back in the reverse of the order in which they were pushed, map before records. The
// pointers are then nulled, so a second call pops nothing.
extern "C" void RDE_LabelContextFree(StackPool* pool, LabelContext* ctx) {
    if (ctx == nullptr) return;
    if (ctx->map != nullptr) RDE_PoolPop(pool, ctx->map);
    if (ctx->components != nullptr) RDE_PoolPop(pool, ctx->components);
    ctx->map = nullptr;
    ctx->components = nullptr;
}

extern "C" int32_t RDE_LabelComponents(StackPool* pool, LabelContext* ctx, const uint8_t* mask,
                                       int32_t connectivity, int32_t value, int32_t renumber) {
    if (ctx == nullptr || ctx->map == nullptr || mask == nullptr) return 0;
    const int32_t w = ctx->width, h = ctx->height, cap = ctx->capacity;
    int16_t* map = ctx->map;
    // The map and the count are reset before the scratch is requested, so a failed request leaves
    // an empty labelling and not the previous one.
    std::memset(map, 0, static_cast<size_t>(w) * h * 2);
    ctx->count = 0;
    rde::PoolBlock aboveBlock(pool, static_cast<uint32_t>(w) * 4u);
    rde::PoolBlock runBlock(pool, static_cast<uint32_t>(cap) * sizeof(Run));
    if (!aboveBlock || !runBlock) return 0;
    // Labels of the separate stretches met above one run. Stretches have a background cell between
    // them, so a row of w cells holds at most (w + 1) / 2 and the w slots suffice.
    int32_t* met = aboveBlock.as<int32_t>();
    Run* runs = runBlock.as<Run>();
    int32_t next = cap - 1;  // 0 stands for no run
    const uint8_t byte = static_cast<uint8_t>(value);
    const bool eight = connectivity != 4;
    auto root = [&](int32_t e) {
        while (runs[e].parent != 0) e = runs[e].parent;
        return e;
    };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = mask + static_cast<intptr_t>(ctx->originY + y) * ctx->pitch + ctx->originX;
        int16_t* line = map + static_cast<intptr_t>(y) * w;
        const int16_t* above = y > 0 ? line - w : nullptr;
        int32_t x = w - 1;
        while (x >= 0) {
            if (row[x] != byte) {
                --x;
                continue;
            }
            const int32_t e = x;
            while (x >= 0 && row[x] == byte) --x;
            const int32_t s = x + 1;
            const int32_t k = e - s + 1;
            int32_t l = 0;
            if (above != nullptr) {
                // With 8-connectivity the search reaches one cell past both ends of the run, cut
                // at the row borders: a run over 3..5 looks at 2..6 above, a 4-connected one at
                // 3..5.
                const int32_t a = eight ? std::max(s - 1, 0) : s;
                const int32_t b = eight ? std::min(e + 1, w - 1) : e;
                bool inStretch = false;
                for (int32_t i = a; i <= b; ++i) {
                    if (above[i] != 0) {
                        // Touching labelled cells of the row above belong to one run and carry one
                        // label, so the first cell of a stretch speaks for all of it.
                        if (!inStretch) met[l++] = above[i];
                        inStretch = true;
                    } else {
                        inStretch = false;
                    }
                }
            }
            int32_t o = 0;
            if (l == 0) {
                if (next == 0) continue;  // no entry left: the run stays unlabelled
                o = next--;
                // Area starts at 0 because the shared code below adds the run's length for new and
                // old entries alike.
                runs[o] = {0, 0, 0, static_cast<int16_t>(s), static_cast<int16_t>(e), static_cast<int16_t>(y),
                           static_cast<int16_t>(y)};
            } else if (l == 1) {
                // The entry is used as found, even if it has since been linked to a parent. Its
                // area and box reach the component during resolution.
                o = met[0];
            } else {
                // The largest root, which is the oldest, wins. Every entry on the chains is then
                // linked straight to it: with 5 linked to 7 and the run touching 5 and 9, o
                // becomes 9 and both 5 and 7 get parent 9.
                for (int32_t i = 0; i < l; ++i) o = std::max(o, root(met[i]));
                for (int32_t i = 0; i < l; ++i) {
                    for (int32_t q = met[i]; q != 0 && q != o;) {
                        // The old parent has to be read before it is overwritten, or the rest of
                        // the chain would be lost.
                        const int32_t up = runs[q].parent;
                        if (q < o) runs[q].parent = o;
                        q = up;
                    }
                }
            }
            // minY needs no update, since rows are visited downwards and the entry was created on
            // this row or a higher one. For the same reason maxY is simply set to y.
            Run& r = runs[o];
            r.area += k;
            r.minX = static_cast<int16_t>(std::min<int32_t>(r.minX, s));
            r.maxX = static_cast<int16_t>(std::max<int32_t>(r.maxX, e));
            r.maxY = static_cast<int16_t>(y);
            for (int32_t i = s; i <= e; ++i) line[i] = static_cast<int16_t>(o);
        }
    }
    // Resolution, oldest entry first: parents are older than their children.
    int32_t count = 0;
    // A parent has a larger number than its children, so its component is already filled in when a
    // child is reached. At most capacity - 1 entries exist, so the record array cannot overflow.
    for (int32_t e = cap - 1; e > next; --e) {
        Run& r = runs[e];
        if (r.parent == 0) {
            r.component = ++count;
            LabelComponent& c = ctx->components[count - 1];
            c.area = r.area;
            c.label = count - 1;
            c.minX = r.minX;
            c.maxX = r.maxX;
            c.minY = r.minY;
            c.maxY = r.maxY;
        } else {
            r.component = runs[r.parent].component;
            LabelComponent& c = ctx->components[r.component - 1];
            c.area += r.area;
            widen(c, r.minX, r.minY, r.maxX, r.maxY);
        }
    }
    // Without renumbering the map keeps raw run entries, counted down from capacity - 1, and one
    // component may then show several numbers. The records are the same in both cases.
    if (renumber != 0) {
        for (int32_t i = 0; i < w * h; ++i) {
            if (map[i] != 0) map[i] = static_cast<int16_t>(runs[map[i]].component);
        }
    }
    ctx->count = count;
    return count;
}

// Works in place, in raster order: cells already passed hold new labels, cells ahead still hold
// old ones and are only tested for being non-zero. Records are rebuilt from index 0, so the old
// ones are lost.
extern "C" int32_t RDE_RelabelComponents(StackPool*, LabelContext* ctx, int32_t connectivity) {
    if (ctx == nullptr || ctx->map == nullptr) return 0;
    const int32_t w = ctx->width, h = ctx->height;
    LabelComponent* c = ctx->components;
    int16_t* map = ctx->map;
    const bool eight = connectivity == 8;
    // A component's label is its link: its own index for a root, ~target otherwise.
    auto root = [&](int32_t i) {
        while (c[i].label < 0) i = ~c[i].label;
        return i;
    };
    int32_t count = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int16_t& cell = map[static_cast<intptr_t>(y) * w + x];
            if (cell == 0) continue;
            // Distinct roots among the at most four neighbours already visited: left, above and
            // the two upper diagonals.
            int32_t roots[4];
            int32_t n = 0;
            auto consider = [&](int32_t nx, int32_t ny) {
                const int16_t v = map[static_cast<intptr_t>(ny) * w + nx];
                if (v <= 0) return;
                const int32_t r = root(v - 1);
                for (int32_t i = 0; i < n; ++i)
                    if (roots[i] == r) return;
                roots[n++] = r;
            };
            if (x > 0) consider(x - 1, y);
            if (y > 0) consider(x, y - 1);
            if (eight && x > 0 && y > 0) consider(x - 1, y - 1);
            if (eight && x < w - 1 && y > 0) consider(x + 1, y - 1);
            if (n == 0) {
                // Records absorbed by a merge are not reused, so the limit applies to provisional
                // labels and not to final components. A V shape needs two records until its arms
                // meet.
                if (count >= ctx->capacity) {
                    cell = 0;  // no record left: the cell drops out
                    continue;
                }
                c[count].area = 1;
                c[count].label = count;
                c[count].minX = c[count].maxX = x;
                c[count].minY = c[count].maxY = y;
                cell = static_cast<int16_t>(++count);
                continue;
            }
            // The smallest root survives, so links lead to lower indices. A link to r is stored as
            // ~r, which is negative even for r = 0: ~0 is -1, ~2 is -3.
            const int32_t r = *std::min_element(roots, roots + n);
            for (int32_t i = 0; i < n; ++i) {
                if (roots[i] == r) continue;
                LabelComponent& o = c[roots[i]];
                c[r].area += o.area;
                widen(c[r], o.minX, o.minY, o.maxX, o.maxY);
                o.label = ~r;
            }
            c[r].area += 1;
            widen(c[r], x, y, x, y);
            cell = static_cast<int16_t>(r + 1);
        }
    }
    // Links are flattened first so that one step from any record reaches its root when the map is
    // rewritten.
    for (int32_t i = 0; i < count; ++i) {
        if (c[i].label < 0) c[i].label = ~root(i);
    }
    int32_t packed = 0;
    // Roots get consecutive numbers. With record 1 linked to 0 and record 2 a root, the labels
    // become 0, -1, 1; cells holding 2 then turn into 1 and cells holding 3 into 2.
    for (int32_t i = 0; i < count; ++i) {
        if (c[i].label >= 0) c[i].label = packed++;
    }
    // This has to run before the records are packed, because packing overwrites slots whose links
    // are still needed here.
    for (int32_t i = 0; i < w * h; ++i) {
        if (map[i] == 0) continue;
        const int32_t k = map[i] - 1;
        const int32_t r = c[k].label >= 0 ? k : ~c[k].label;
        map[i] = static_cast<int16_t>(c[r].label + 1);
    }
    // A packed number never exceeds the record's old index, so going upwards no root is
    // overwritten before it has been moved. Only area, box and label move; the other fields of a
    // slot are not carried along. Slots from packed onwards hold leftovers.
    for (int32_t i = 0; i < count; ++i) {
        if (c[i].label < 0) continue;
        LabelComponent& to = c[c[i].label];
        if (&to != &c[i]) {
            to.area = c[i].area;
            to.minX = c[i].minX;
            to.minY = c[i].minY;
            to.maxX = c[i].maxX;
            to.maxY = c[i].maxY;
            to.label = c[i].label;
        }
    }
    ctx->count = packed;
    return packed;
}
