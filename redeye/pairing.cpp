// Eye pairing: proposals by radius and distance, votes where a result is proposed twice,
// the tone check of uncontested pairs, and the stray-result step of the partner stage.
#include "redeye/pairing.h"
#include "redeye/aligned_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "redeye/sampling.h"

namespace {

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Multiples of 8 bytes keep later records aligned for 8-byte pointers.
uint32_t rounded(uint64_t bytes) { return static_cast<uint32_t>((bytes + 7) & ~7ull); }

}  // namespace

// Pushes the entry array first and the table record second, so RDE_PairTableFree has to pop them
// the other way round. With fewer than two results there is no pair to hold and the answer is
// null, as it is when either push fails.
extern "C" PairTable* RDE_PairTableCreate(StackPool* pool, const RedEyeImage* image, RedEyeResult* results,
                                          int32_t n) {
    if (pool == nullptr || results == nullptr || n < 2) return nullptr;
    const int32_t capacity = RDE_PairCount(n);
    auto* entries = static_cast<PairEntry*>(RDE_PoolPush(pool, rounded(static_cast<uint64_t>(capacity) * sizeof(PairEntry))));
    if (entries == nullptr) return nullptr;
    auto* table = static_cast<PairTable*>(rde::pushAligned(pool, rounded(sizeof(PairTable))));
    if (table == nullptr) {
        // The entries went on the pool first, so they have to come off again when the record does
        // not fit.
        RDE_PoolPop(pool, entries);
        return nullptr;
    }
    // An entry of three zeros is what RDE_PairTableAdd takes for a free slot, so the array must be
    // cleared before the first add.
    std::memset(entries, 0, static_cast<size_t>(capacity) * sizeof(PairEntry));
    *table = {entries, capacity, image, results, n, pool};
    return table;
}

extern "C" void RDE_PairTableFree(PairTable* table) {
    if (table == nullptr) return;
    // The record itself lives in the pool, so both pointers are copied out before it is popped.
    StackPool* pool = table->pool;
    PairEntry* entries = table->entries;
    RDE_PoolPop(pool, table);
    RDE_PoolPop(pool, entries);
}

// Compares the pair without regard to order, so (2, 5) matches a stored (5, 2). It ignores the
// used flag, so a pair that was voted out still counts as present.
extern "C" int32_t RDE_PairTableHas(const PairTable* t, int32_t i, int32_t j) {
    const int32_t lo = std::min(i, j), hi = std::max(i, j);
    for (int32_t k = 0; k < t->capacity; ++k) {
        if (std::min(t->entries[k].i, t->entries[k].j) == lo && std::max(t->entries[k].i, t->entries[k].j) == hi) {
            return 1;
        }
    }
    return 0;
}

// Returns 1 both for a newly stored pair and for one already there, and 0 when no slot is free.
// When 0 proposes 1 and 1 proposes 0, the two proposals share one entry.
extern "C" int32_t RDE_PairTableAdd(PairTable* t, int32_t i, int32_t j) {
    if (RDE_PairTableHas(t, i, j)) return 1;
    for (int32_t k = 0; k < t->capacity; ++k) {
        // The indices are tested along with the flag because a pair taken out of use keeps its
        // indices, and its slot must not be handed out again. A proposed pair has two different
        // indices, so it never looks like a free slot.
        if (t->entries[k].used == 0 && t->entries[k].i == 0 && t->entries[k].j == 0) {
            t->entries[k] = {1, i, j};
            return 1;
        }
    }
    return 0;
}

// Picks for result i the one with the closest radius among those at a plausible distance. It
// returns -1 when nothing qualifies, and also when the flag array cannot be pushed.
extern "C" int32_t RDE_BestPartnerCandidate(PairTable* t, int32_t i) {
    auto* flags = static_cast<int32_t*>(RDE_PoolPush(t->pool, rounded(static_cast<uint64_t>(t->n) * 4)));
    if (flags == nullptr) return -1;
    std::memset(flags, 0, static_cast<size_t>(t->n) * 4);
    const RedEyeResult* r = t->results;
    for (int32_t k = 0; k < t->n; ++k) {
        if (k == i) continue;
        const int64_t R = std::max(r[i].radius, r[k].radius);
        const int64_t dx = static_cast<int64_t>(r[k].centreX) - r[i].centreX;
        const int64_t dy = static_cast<int64_t>(r[k].centreY) - r[i].centreY;
        const int64_t d2 = dx * dx + dy * dy;
        // The centres must lie between 5 and 30 times the larger radius apart, compared as squares
        // to avoid a root. With R = 4 that is 20 to 120 pixels, or 400 to 14400 squared.
        flags[k] = 25 * R * R <= d2 && d2 <= 900 * R * R;
    }
    int32_t best = -1;
    // A radius difference must stay below the picture width to count at all. After that the bound
    // shrinks to the best difference so far, and the strict comparison keeps the lowest index on a
    // tie.
    int64_t bound = t->image != nullptr ? t->image->width : INT32_MAX;
    for (int32_t k = 0; k < t->n; ++k) {
        if (!flags[k]) continue;
        const int64_t diff = abs64(static_cast<int64_t>(r[i].radius) - r[k].radius);
        if (diff < bound) {
            bound = diff;
            best = k;
        }
    }
    RDE_PoolPop(t->pool, flags);
    return best;
}

// Stores one proposal per result, so a result that several others chose ends up in several
// entries. RDE_ResolvePairConflicts settles those. The return is 0 only when the table has no
// room.
extern "C" int32_t RDE_CollectEyePairs(PairTable* t) {
    for (int32_t i = 0; i < t->n; ++i) {
        const int32_t c = RDE_BestPartnerCandidate(t, i);
        if (c >= 0 && RDE_PairTableAdd(t, i, c) == 0) return 0;
    }
    return 1;
}

// Compares the surroundings of the two eyes by a sum of absolute differences over boxes reaching
// four radii from each centre. Both boxes use the larger radius, so they differ in size only
// through clipping and alignment. INT32_MAX means that no comparison was possible, and area is
// then left untouched.
extern "C" int32_t RDE_PairAppearanceCost(PairTable* t, int32_t i, int32_t j, int32_t* area) {
    const RedEyeImage* image = t->image;
    if (image == nullptr || (image->format != RDE_FORMAT_UYVY && image->format != RDE_FORMAT_NV12)) return INT32_MAX;
    const RedEyeResult* r = t->results;
    const int64_t R = std::max(r[i].radius, r[j].radius);
    const int32_t W = image->width, H = image->height;
    FaceRect b[2];
    const int32_t idx[2] = {i, j};
    for (int e = 0; e < 2; ++e) {
        int64_t l = std::max<int64_t>(0, r[idx[e]].centreX - 4 * R), top = std::max<int64_t>(0, r[idx[e]].centreY - 4 * R);
        int64_t rt = std::min<int64_t>(W - 1, r[idx[e]].centreX + 4 * R), bt = std::min<int64_t>(H - 1, r[idx[e]].centreY + 4 * R);
        // The left edge goes down to an even column and the right edge up to an odd one, so the
        // width is even. Centre 101 with R = 5 gives 81 to 121, which becomes 80 to 121, or 42
        // columns.
        l &= ~1LL;
        if ((rt & 1) == 0) rt += 1;
        // In a picture of odd width the last column is even, so the step above lands one past the
        // edge. With W = 641 the edge goes 640, 641, then back to 639, which is still odd.
        if (rt >= W) rt = W - 2;
        b[e] = {static_cast<int32_t>(l), static_cast<int32_t>(top), static_cast<int32_t>(rt), static_cast<int32_t>(bt)};
    }
    const int32_t w1 = b[0].right - b[0].left + 1, h1 = b[0].bottom - b[0].top + 1;
    const int32_t w2 = b[1].right - b[1].left + 1, h2 = b[1].bottom - b[1].top + 1;
    if (w1 <= 0 || h1 <= 0 || w2 <= 0 || h2 <= 0) return INT32_MAX;
    int32_t sad = 0;
    if (image->format == RDE_FORMAT_NV12) {
        const uint8_t* p1 = image->planes[0] + static_cast<intptr_t>(b[0].top) * image->pitches[0] + b[0].left;
        const uint8_t* p2 = image->planes[0] + static_cast<intptr_t>(b[1].top) * image->pitches[0] + b[1].left;
        sad = RDE_StripSadSemiPlanar(p1, p2, image->pitches[0], w1, w2, h1, h2);
    } else {
        uint8_t* p1 = image->data;
        uint8_t* p2 = image->data;
        RDE_StepPixelPointer(&p1, b[0].top, image->format, b[0].left, image->pitch);
        RDE_StepPixelPointer(&p2, b[1].top, image->format, b[1].left, image->pitch);
        sad = RDE_StripSadPacked(p1, p2, image->pitch, w1, w2, h1, h2);
    }
    if (area != nullptr) *area = std::max(w1, w2) * std::max(h1, h2);
    return sad;
}

// Measures how red the strip between two eyes is and how alike the areas just outside them are.
// For eyes at (100, 50) and (160, 50) with divisors 3, 4 and 3, the length is 60, the box is 20 by
// 14 around the midpoint, and the side points lie 20 pixels outwards, at x = 80 and 180. Returns
// -1 on failure.
extern "C" int32_t RDE_PairMeasures(PairMeasures* m) {
    if (m == nullptr || m->image == nullptr) return -1;
    // The vertical axis is turned upwards for the angle, so the centre and side points passed on
    // below carry negated rows as well.
    const int32_t Y1 = -m->y1, Y2 = -m->y2;
    const int32_t dx = m->x1 - m->x2, dy = Y1 - Y2;
    const int32_t len = RDE_Isqrt32(static_cast<uint32_t>(static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy));
    // Coinciding centres have no direction, and the divisions below would divide by zero.
    if (len == 0) return -1;
    // Sine and cosine are fixed point with 1024 as one, which is why the calls below pass a shift
    // of 10.
    int32_t s = static_cast<int32_t>(static_cast<int64_t>(dy) * 1024 / len);
    int32_t c = static_cast<int32_t>(static_cast<int64_t>(dx) * 1024 / len);
    // Both signs flip together, so the axis stays on the same line and the sine is never negative.
    // The box is symmetric about its centre, so the half turn does not change what it covers.
    if (s < 0) {
        s = -s;
        c = -c;
    }
    // Both sides are even and at least 6, so halving them loses nothing and the box is centred
    // exactly.
    const int32_t w = std::max(6, (len / m->widthDivisor) & ~1);
    const int32_t h = std::max(6, (len / m->heightDivisor) & ~1);
    const FaceRect box{-w / 2, -h / 2, w / 2, h / 2};
    const int32_t centre[2] = {(m->x1 + m->x2) >> 1, (Y1 + Y2) >> 1};
    // The outward extension is split into its column and row parts, so the side points stay on the
    // line through both eyes.
    const int32_t e = static_cast<int32_t>(((static_cast<int64_t>(len) * std::abs(c)) >> 10) / m->extensionDivisor);
    const int32_t f = static_cast<int32_t>(((static_cast<int64_t>(len) * std::abs(s)) >> 10) / m->extensionDivisor);
    int32_t ax = m->x1, ay = Y1, bx = m->x2, by = Y2;
    if (ax <= bx) {
        ax -= e;
        bx += e;
    } else {
        ax += e;
        bx -= e;
    }
    if (ay < by) {
        ay -= f;
        by += f;
    } else if (ay > by) {
        ay += f;
        by -= f;
    }
    int32_t A[2] = {ax, ay}, B[2] = {bx, by};
    // A is the point with the smaller column whatever the order of the pair.
    if (m->x2 < m->x1) std::swap(A, B);
    uint32_t samples = 0, passing = 0;
    int32_t sideSamples = 0, sideSad = 0;
    if (m->image->format == RDE_FORMAT_NV12) {
        if (RDE_CountRedInRotatedBoxSemiPlanar(m->image, s, c, 10, &box, centre, &samples, &passing) == 0) return -1;
        if (RDE_SymmetryCostSemiPlanar(m->image, s, c, 10, &box, A, B, &sideSamples, &sideSad) == 0) return -1;
    } else {
        if (RDE_CountRedInRotatedBoxPacked(m->image, s, c, 10, &box, centre, &samples, &passing) == 0) return -1;
        if (RDE_SymmetryCostPacked(m->image, s, c, 10, &box, A, B, &sideSamples, &sideSad) == 0) return -1;
    }
    // The record is written only after both measurements succeeded, so a failed call leaves its
    // earlier results in place.
    m->samples = static_cast<int32_t>(samples);
    m->toneCount = static_cast<int32_t>(passing);
    m->sideSamples = sideSamples;
    m->sideSad = sideSad;
    return 0;
}

namespace {

struct Contender {
    int32_t entry;
    int64_t area;
    int64_t sad;
};

// Whole inner tone words subtracted, without overflow.
int64_t toneGap(const RedEyeResult* r, const PairEntry& e) {
    // The words are read as signed, so two of them can differ by as much as 4294967295, which
    // needs the 64-bit subtraction.
    return abs64(static_cast<int64_t>(static_cast<int32_t>(r[e.i].pupilTone)) -
                 static_cast<int64_t>(static_cast<int32_t>(r[e.j].pupilTone)));
}

// Scores of one vote between the current best b and a challenger k.
void vote(const RedEyeResult* r, const PairEntry* entries, const Contender& b, const PairMeasures& mb,
          const Contender& k, const PairMeasures& mk, int32_t* sb, int32_t* sk) {
    // Appearance, as SAD per area; cross products in 64 bits.
    if (b.sad > 40 * b.area) --*sb;
    // A mean difference above 40 costs a point by itself, whichever side wins the comparison that
    // follows.
    if (k.sad > 40 * k.area) --*sk;
    // Cross multiplying compares the two means without division. With 3000 over 100 against 7000
    // over 200, 600000 is below 700000, so k gains a point and b loses one. A tie favours b.
    if (k.sad * b.area < b.sad * k.area) {
        ++*sk;
        --*sb;
    } else if (k.sad * b.area > b.sad * k.area) {
        ++*sb;
        --*sk;
    } else {
        ++*sb;
    }
    // Red tone between the eyes.
    if (mb.samples > 20 && mk.samples > 20) {
        // A pair with fewer than a third of its samples passing loses a point. The whole test is
        // skipped unless both pairs have more than 20 samples, so a tiny sample sways neither.
        if (static_cast<int64_t>(mb.toneCount) * 3 < mb.samples) --*sb;
        if (static_cast<int64_t>(mk.toneCount) * 3 < mk.samples) --*sk;
        const int64_t lhs = static_cast<int64_t>(mk.toneCount) * mb.samples;
        const int64_t rhs = static_cast<int64_t>(mb.toneCount) * mk.samples;
        if (lhs > rhs) {
            ++*sk;
            --*sb;
        } else if (lhs < rhs) {
            ++*sb;
            --*sk;
        } else {
            ++*sb;
        }
    }
    // Likeness beside the eyes.
    if (mb.sideSamples > 20 && mk.sideSamples > 20) {
        if (static_cast<int64_t>(mb.sideSamples) * 150 < mb.sideSad) --*sb;
        if (static_cast<int64_t>(mk.sideSamples) * 150 < mk.sideSad) --*sk;
        const int64_t lhs = static_cast<int64_t>(mk.sideSad) * mb.sideSamples;
        const int64_t rhs = static_cast<int64_t>(mb.sideSad) * mk.sideSamples;
        // Here the lower mean wins, unlike the red share above, because sideSad measures
        // difference.
        if (lhs < rhs) {
            ++*sk;
            --*sb;
        } else if (lhs > rhs) {
            ++*sb;
            --*sk;
        } else {
            ++*sb;
        }
    }
    // Tone levels.
    const int64_t tb = toneGap(r, entries[b.entry]), tk = toneGap(r, entries[k.entry]);
    if (tb > 40) --*sb;
    if (tk > 40) --*sk;
    if (tb < tk) {
        ++*sb;
        --*sk;
    } else {
        // A tie in this test gives the point to the challenger, while b loses one only if its gap
        // is really larger.
        ++*sk;
        if (tk < tb) --*sb;
    }
}

}  // namespace

// Walks the results and leaves at most one used entry for each. An entry that loses is out for the
// results that follow too, since only entries still in use are listed. RDE_WritePartnerLinks
// relies on this, as a result has room for one partner.
extern "C" int32_t RDE_ResolvePairConflicts(PairTable* t) {
    const int32_t n = t->n, cap = t->capacity;
    // One block holds three arrays. The records with 8-byte members come first and the plain
    // counters last, which keeps each array aligned without padding.
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(Contender) + static_cast<uint64_t>(n) * sizeof(PairMeasures) +
                           static_cast<uint64_t>(cap) * 4;
    auto* block = static_cast<uint8_t*>(rde::pushAligned(t->pool, rounded(bytes)));
    if (block == nullptr) return 0;
    std::memset(block, 0, static_cast<size_t>(bytes));
    auto* list = reinterpret_cast<Contender*>(block);
    auto* measures = reinterpret_cast<PairMeasures*>(block + static_cast<size_t>(n) * sizeof(Contender));
    auto* contests = reinterpret_cast<int32_t*>(block + static_cast<size_t>(n) * (sizeof(Contender) + sizeof(PairMeasures)));
    for (int32_t i = 0; i < n; ++i) {
        measures[i].image = t->image;
        measures[i].widthDivisor = 3;
        measures[i].heightDivisor = 4;
        measures[i].extensionDivisor = 3;
    }
    const RedEyeResult* r = t->results;
    for (int32_t i = 0; i < n; ++i) {
        int32_t listed = 0;
        for (int32_t e = 0; e < cap && listed < n; ++e) {
            if (t->entries[e].used != 1 || (t->entries[e].i != i && t->entries[e].j != i)) continue;
            // Entries leave use while they are listed, and just the sole entry or the winner is
            // put back below.
            t->entries[e].used = 0;
            list[listed++] = {e, 0, 0};
        }
        if (listed == 0) continue;
        if (listed == 1) {
            t->entries[list[0].entry].used = 1;
            continue;
        }
        for (int32_t l = 0; l < listed; ++l) {
            const PairEntry& pe = t->entries[list[l].entry];
            // When no comparison was possible the area stays 0 and the cost is INT32_MAX, so the
            // pair loses the appearance vote against a pair with a real area.
            int32_t area = 0;
            const int32_t sad = RDE_PairAppearanceCost(t, pe.i, pe.j, &area);
            PairMeasures& m = measures[l];
            m.x1 = r[pe.i].centreX;
            m.y1 = r[pe.i].centreY;
            m.x2 = r[pe.j].centreX;
            m.y2 = r[pe.j].centreY;
            if (sad < 0 || RDE_PairMeasures(&m) < 0) {
                // Giving up here leaves the listed entries out of use. RDE_MatchEyePairs then
                // reports failure and RDE_PairEyes writes no links.
                RDE_PoolPop(t->pool, block);
                return 0;
            }
            list[l].sad = sad;
            list[l].area = area;
        }
        // The first entry defends its place against the others in table order. Scores start from
        // zero in each duel, and equal scores keep the current best.
        int32_t best = 0;
        ++contests[list[0].entry];
        for (int32_t k = 1; k < listed; ++k) {
            ++contests[list[k].entry];
            int32_t sb = 0, sk = 0;
            vote(r, t->entries, list[best], measures[best], list[k], measures[k], &sb, &sk);
            if (sb < sk) best = k;
        }
        t->entries[list[best].entry].used = 1;
    }
    for (int32_t e = 0; e < cap; ++e) {
        PairEntry& pe = t->entries[e];
        // Entries that went through a vote are left as the vote decided. The counter marks losers
        // as well as winners.
        if (contests[e] != 0 || pe.used == 0) continue;
        const uint32_t a = r[pe.i].pupilTone >> 24, b = r[pe.j].pupilTone >> 24;
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        // The darker top tone byte must exceed 7/9 of the brighter one. Tones 80 and 100 give 720
        // against 700 and stay; 70 and 90 give 630 against 630 and are dropped, as are two zeros.
        pe.used = 9 * lo > 7 * hi ? 1 : 0;
    }
    RDE_PoolPop(t->pool, block);
    return 1;
}

extern "C" int32_t RDE_MatchEyePairs(PairTable* t) {
    if (t == nullptr) return 0;
    return RDE_CollectEyePairs(t) != 0 && RDE_ResolvePairConflicts(t) != 0 ? 1 : 0;
}

// Links both eyes of each used pair to each other. Results in no used pair keep the partner value
// they came with, and later steps read a negative one as unpaired.
extern "C" void RDE_WritePartnerLinks(PairTable* t) {
    if (t == nullptr) return;
    for (int32_t e = 0; e < t->capacity; ++e) {
        const PairEntry& pe = t->entries[e];
        if (pe.used != 1) continue;
        t->results[pe.i].partner = pe.j;
        t->results[pe.j].partner = pe.i;
    }
}

extern "C" int32_t RDE_PairEyes(StackPool* pool, const RedEyeImage* image, RedEyeResult* results, int32_t count) {
    // With one result or none there is nothing to pair, which counts as success.
    if (count <= 1) return 1;
    PairTable* table = RDE_PairTableCreate(pool, image, results, count);
    if (table == nullptr) return 0;
    int32_t ok = 0;
    if (RDE_MatchEyePairs(table)) {
        RDE_WritePartnerLinks(table);
        ok = 1;
    }
    RDE_PairTableFree(table);
    return ok;
}

// Builds the box in which strays are looked for, in axes along and across the eye line. Eyes at
// (100, 50) and (180, 50) give midpoint (140, 50), q = 20, 30 pixels each way along the line and
// 80 across it. The radii are not used.
extern "C" void RDE_PairFrame(PairFrame* f, int32_t x1, int32_t y1, int32_t, int32_t x2, int32_t y2, int32_t) {
    f->mx = (x1 + x2) / 2;
    f->my = (y1 + y2) / 2;
    f->dx = x2 - f->mx;
    f->dy = y2 - f->my;
    f->length = RDE_Isqrt32(static_cast<uint32_t>(static_cast<int64_t>(f->dx) * f->dx + static_cast<int64_t>(f->dy) * f->dy));
    // A length of 1 for coinciding eyes keeps the divisions here and in RDE_StrayInFrame defined.
    if (f->length == 0) f->length = 1;
    const int64_t cs = static_cast<int64_t>(f->dx) * 1024 / f->length, sn = static_cast<int64_t>(f->dy) * 1024 / f->length;
    auto along = [&](int32_t px, int32_t py) { return (sn * (py - f->my) + cs * (px - f->mx)) / 1024; };
    const int64_t D = abs64(along(x2, y2) - along(x1, y1));
    f->q = static_cast<int32_t>((D + 3) / 4);
    f->alongMin = -(3 * f->q) / 2;
    f->alongMax = (3 * f->q) / 2;
    f->acrossMin = -4 * f->q;
    f->acrossMax = 4 * f->q;
}

// Turns the point into the pair's axes and tests whether its extent rc touches the box. For the
// frame with q = 20, a point 5 along and 40 across returns 1, while one 10 across returns 0
// because it is not beyond 30. The distance is written in both cases, but not for a point outside
// the box.
extern "C" int32_t RDE_StrayInFrame(const PairFrame* f, int32_t x, int32_t y, int32_t rc, int32_t* distance) {
    const int64_t cs = static_cast<int64_t>(f->dx) * 1024 / f->length, sn = static_cast<int64_t>(f->dy) * 1024 / f->length;
    const int64_t u = (sn * (y - f->my) + cs * (x - f->mx)) >> 10;
    const int64_t v = (cs * (y - f->my) - sn * (x - f->mx)) >> 10;
    if (u - rc > f->alongMax || u + rc < f->alongMin || v - rc > f->acrossMax || v + rc < f->acrossMin) return 0;
    const int64_t d = abs64(v);
    if (distance != nullptr) *distance = static_cast<int32_t>(d);
    return d > (3 * f->q) / 2 ? 1 : 0;
}

// Gathers up to five unpaired results in index order and returns the one farthest from the eye
// line. The answer is -1 when there is none or when the list cannot be pushed.
extern "C" int32_t RDE_FindStrayEye(StackPool* pool, const PairFrame* f, int32_t i, int32_t j,
                                    const RedEyeResult* results, int32_t count) {
    auto* list = static_cast<int32_t*>(RDE_PoolPush(pool, 5 * 2 * 4 + 8));
    if (list == nullptr) return -1;
    int32_t n = 0;
    for (int32_t k = 0; k < count && n < 5; ++k) {
        if (k == i || k == j || results[k].partner >= 0) continue;
        int32_t d = 0;
        if (RDE_StrayInFrame(f, results[k].centreX, results[k].centreY, results[k].radius, &d)) {
            list[2 * n] = k;
            list[2 * n + 1] = d;
            ++n;
        }
    }
    int32_t best = -1, bestD = -1;
    for (int32_t e = 0; e < n; ++e) {
        if (list[2 * e + 1] > bestD) {
            bestD = list[2 * e + 1];
            best = list[2 * e];
        }
    }
    RDE_PoolPop(pool, list);
    return best;
}

// Marks at most one stray per pair by clearing its kind, and closes the gaps only after all pairs
// were seen. Moving records earlier would invalidate the indices i, p and s during the scan.
extern "C" int32_t RDE_RemoveStrayEyes(StackPool* pool, RedEyeResult* results, int32_t count) {
    if (results == nullptr || count < 1) return 0;
    bool anyUnpaired = false;
    for (int32_t i = 0; i < count; ++i) anyUnpaired = anyUnpaired || results[i].partner < 0;
    if (!anyUnpaired) return 0;
    int32_t removed = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t p = results[i].partner;
        // Takes each pair once, from its lower index, and also rules out a partner of -1 or one
        // past the list.
        if (!(i < p && p < count)) continue;
        PairFrame f;
        RDE_PairFrame(&f, results[i].centreX, results[i].centreY, results[i].radius, results[p].centreX,
                      results[p].centreY, results[p].radius);
        const int32_t s = RDE_FindStrayEye(pool, &f, i, p, results, count);
        // Two pairs can find the same stray, since a marked record stays in the list until the
        // end. The kind test keeps it from being counted twice.
        if (s != -1 && results[s].kind != 0) {
            results[s].kind = 0;
            ++removed;
        }
    }
    if (removed > 0) {
        int32_t k = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (results[i].kind == 0) continue;
            // Survivors move down in place and keep their order.
            if (k != i) results[k] = results[i];
            ++k;
        }
    }
    return removed;
}
