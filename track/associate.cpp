// Association: binds the candidates of a frame's detection to the faces of the table,
// consumes the candidates of known faces, follows unmatched faces by colour or drops them,
// and admits new faces while the table has room.
#include <algorithm>

#include "track/search.h"

namespace ftk {
namespace {

// Tells the shared helpers which of the two association passes is calling: it changes how far
// boxes reach toward the chin, which lone candidates may become faces, and whether isNewFaceClear
// is asked.
enum class Entry { kDuringScan, kDetections };

// Owns one int32 per candidate, and the destructor releases it on each return path. In the
// matching loops 0 means free and 1 consumed; regroupAndAdmit later reuses the same array with
// other meanings.
struct Flags {
    int32_t* v = nullptr;
    MemHandle mem;
    ~Flags() {
        if (v != nullptr) VIS_Free(reinterpret_cast<void**>(&v), mem);
    }
};

// Both edges are inclusive, so a centre lying exactly on r or b still counts as inside.
bool centreIn(const FaceCandidate& c, int32_t l, int32_t t, int32_t r, int32_t b) {
    const int32_t cx = c.x + c.width / 2;
    const int32_t cy = c.y + c.height / 2;
    return cx >= l && cx <= r && cy >= t && cy <= b;
}

void consume(const Sequence* list, int32_t* flags, int32_t l, int32_t t, int32_t r, int32_t b) {
    for (int32_t k = 0; k < listSize(list); ++k) {
        if (flags[k] == 0 && centreIn(*listAt(list, k), l, t, r, b)) flags[k] = 1;
    }
}

// Box of a face extended by e toward the chin side of the orientation.
void chinBox(int32_t o, bool topToo, int32_t e, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
    // Orientation values other than 1 to 4 leave the box as it is, and 4 extends it upward only
    // when topToo is set, which happens just for updated faces in the detections pass.
    switch (o) {
    case 1: *b += e; break;
    case 2: *r += e; break;
    case 3: *l -= e; break;
    case 4:
        if (topToo) *t -= e;
        break;
    default: break;
    }
}

void consumeUpdated(const Sequence* list, int32_t* flags, const FaceRect& f, int32_t o, Entry entry) {
    int32_t l = f.left, t = f.top, r = f.right, b = f.bottom;
    // The reach is a third of the face width: a face from left 10 to right 69 is 60 wide, so in
    // orientation 1 its bottom edge moves down by 20.
    chinBox(o, entry == Entry::kDetections, (f.right - f.left + 1) / 3, &l, &t, &r, &b);
    consume(list, flags, l, t, r, b);
}

void consumeMatched(const Sequence* list, int32_t* flags, const FaceCandidate& w, int32_t o, Entry entry) {
    int32_t l = w.x, t = w.y, r = w.x + w.width, b = w.y + w.height;
    chinBox(o, false, entry == Entry::kDetections ? w.width / 2 : w.width / 3, &l, &t, &r, &b);
    consume(list, flags, l, t, r, b);
}

// The winner among the unconsumed candidates whose centre lies in face i's box (all of
// them are consumed): -1 with none.
int32_t matchFace(const Sequence* list, int32_t* flags, const FaceTable* table, int32_t i) {
    const FaceRect& f = table->rect[i];
    const int32_t o = f.right - f.left + 1;
    int32_t best = 0;
    int32_t winner = -1;
    for (int32_t k = 0; k < listSize(list); ++k) {
        const FaceCandidate& c = *listAt(list, k);
        if (flags[k] != 0 || !centreIn(c, f.left, f.top, f.right, f.bottom)) continue;
        // Consumed before scoring, so the losing candidates inside this box can neither match
        // another face nor be admitted as a new one.
        flags[k] = 1;
        const float v = static_cast<float>(c.width * c.width) / static_cast<float>(o * o);
        // The score is weighted by how well the area fits the face. With o = 40, a 40 wide
        // candidate keeps its full score, one 50 wide has v = 1.5625 and turns 100 into 93, and
        // one 80 wide has v = 4 and goes negative. As best starts at 0, a result of zero or less
        // never wins; on a tie the earlier candidate stays.
        const int32_t s = static_cast<int32_t>((1.0f - (v - 1.0f) * (v - 1.0f) / 5.0f) * static_cast<float>(c.score));
        if (s > best) {
            best = s;
            winner = k;
        }
    }
    return winner;
}

void updateFace(FaceTable* table, const TrackerState* st, int32_t i, const FaceCandidate& w) {
    table->colourFrames[i] = 0;
    table->state[i] = 1;
    table->hits[i] += 1;
    table->pose[i] = w.pose;
    // The second hit decides confirmation. A face still unconfirmed after it goes back to one hit,
    // so its next match runs this test again.
    if (table->hits[i] == 2) {
        table->sizeVel[i] = table->velX[i] = table->velY[i] = 0;
        if (w.count > 1 || (st->orientation == 1 && w.width <= 24)) table->confirmed[i] = 1;
        if (table->confirmed[i] == 0) table->hits[i] = 1;
    }
    const FaceRect& f = table->rect[i];
    // Must run before the rect is overwritten: f refers to the table entry, and shiftMotion is
    // given the centre and width of the old box.
    shiftMotion(table, i, centreOf(f.left, f.right), centreOf(f.top, f.bottom), f.right - f.left + 1);
    table->rect[i] = {w.x, w.y, w.x + w.width - 1, w.y + w.height - 1};
}

int32_t area(const FaceCandidate& c) { return c.width * c.height; }

// Links two candidates when their intersection covers more than half of each. Two 40x40 boxes
// shifted by 10 share 1200 of 1600 and link; shifted by 20 they share exactly half and do not. The
// check on small also keeps an empty box from causing a division by zero.
bool linked(const FaceCandidate& p, const FaceCandidate& n) {
    const int32_t ap = area(p), an = area(n);
    const int32_t small = std::min(ap, an);
    if (small <= 0 || std::max(ap, an) / small > 4) return false;
    const int32_t w = std::min(p.x + p.width, n.x + n.width) - std::max(p.x, n.x);
    const int32_t h = std::min(p.y + p.height, n.y + n.height) - std::max(p.y, n.y);
    const int32_t inter = w > 0 && h > 0 ? w * h : 0;
    return 2 * inter > ap && 2 * inter > an;
}

// True when a has less than a quarter of b's area and lies strictly within it, except that a may
// reach below b by almost b's width.
bool contains(const FaceCandidate& b, const FaceCandidate& a) {
    return 4 * area(a) < area(b) && b.x < a.x && b.y < a.y && a.x + a.width < b.x + b.width &&
           a.y + a.height < b.y + b.height + b.width;
}

// Appends at index count, so the caller must have checked that count is below the capacity. Both
// values of each motion pair start equal, so the new face begins with no displacement.
void admit(FaceTable* table, const TrackerState* st, const FaceCandidate& c, Entry entry) {
    const int32_t i = table->count;
    table->state[i] = 1;
    table->hits[i] = 1;
    table->rect[i] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    table->pose[i] = c.pose;
    const int32_t cx = (2 * c.x + c.width) >> 1;
    const int32_t cy = (2 * c.y + c.height) >> 1;
    table->motion[i] = {cx, cx, cy, cy, c.width, c.width};
    table->confirmed[i] = 1;
    // A new face starts without the enhancement, flags and colour count of the slot's
    // earlier occupant.
    table->colourFrames[i] = 0;
    table->faceEnhance[i] = 0;
    table->faceFlags[i] = entry == Entry::kDetections && st->enhancedFrame != 0 ? 1 : 0;
    table->modelSlot[i] = 0;
    table->count += 1;
}

// Regroups the input list and admits qualified representatives; the survivors that were
// not admitted go to out. Returns the number admitted.
int32_t regroupAndAdmit(MemHandle mem, Sequence* input, Sequence* reps, int32_t* flags, FaceTable* table,
                        TrackerState* st, Entry entry) {
    const int32_t n = listSize(input);
    // The array now holds group labels, with 0 for ungrouped. It must have at least n entries;
    // both callers size it for the longer list that input was filtered from.
    std::fill(flags, flags + n, 0);
    int32_t labels = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (flags[k] != 0) continue;
        const int32_t L = ++labels;
        flags[k] = L;
        bool changed = true;
        // Links are followed transitively. A candidate labelled at an index before p is not
        // expanded in the same sweep, so sweeps repeat until one adds nothing.
        while (changed) {
            changed = false;
            for (int32_t p = 0; p < n; ++p) {
                if (flags[p] != L) continue;
                for (int32_t q = 0; q < n; ++q) {
                    if (flags[q] == 0 && q != p && linked(*listAt(input, p), *listAt(input, q))) {
                        flags[q] = L;
                        changed = true;
                    }
                }
            }
        }
    }
    VIS_ClearSequence(reps);
    for (int32_t L = 1; L <= labels; ++L) {
        int32_t best = -1;
        for (int32_t k = 0; k < n; ++k) {
            if (flags[k] != L) continue;
            const FaceCandidate& c = *listAt(input, k);
            if (best < 0) {
                best = k;
                continue;
            }
            const FaceCandidate& b = *listAt(input, best);
            // More merged hits win, then the higher score. At equal count in orientation 1, a
            // candidate at most 24 wide replaces the current best whatever its score, so list
            // order matters there.
            if (c.count > b.count || (c.count == b.count && c.score > b.score) ||
                (c.count == b.count && st->orientation == 1 && c.width <= 24)) {
                best = k;
            }
        }
        if (best >= 0) listPush(reps, *listAt(input, best), mem);
    }
    VIS_ClearSequence(input);
    const int32_t nr = listSize(reps);
    for (int32_t a = 0; a < nr; ++a) {
        bool inside = false;
        // Each representative is tested against all the others, including those that are
        // themselves dropped for lying inside a larger one.
        for (int32_t b = 0; b < nr && !inside; ++b) inside = b != a && contains(*listAt(reps, b), *listAt(reps, a));
        if (!inside) listPush(input, *listAt(reps, a), mem);
    }
    const int32_t ns = listSize(input);
    for (int32_t k = 0; k < ns; ++k) {
        const FaceCandidate& c = *listAt(input, k);
        const bool q = c.count > 1 ||
                       (entry == Entry::kDuringScan ? st->orientation == 1 && c.width <= 24 : c.score > 115);
        // From here 2 marks a candidate that may be admitted, 1 one that merely survives, and 0
        // one already dealt with. In the detections pass a lone candidate needs a score of at
        // least 116.
        flags[k] = q ? 2 : 1;
    }
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    int32_t admitted = 0;
    while (table->count < st->capacity) {
        int32_t pick = -1;
        int32_t bestKey = 0;
        for (int32_t k = 0; k < ns; ++k) {
            if (flags[k] != 2) continue;
            const FaceCandidate& c = *listAt(input, k);
            int32_t key;
            switch (st->newFacePriority) {
            case 1: case 3:
                // The distance from the frame centre is negated so that the nearest candidate has
                // the largest key: 60 away gives -60, which beats -100. Keys can therefore be
                // negative, which is why the first pick is accepted through pick < 0 and not by
                // comparison with bestKey.
                key = -(std::abs(c.x + c.width / 2 - (W >> 1)) + std::abs(c.y + c.width / 2 - (H >> 1)));
                break;
            case 2: key = c.width; break;
            default: key = c.score; break;
            }
            if (pick < 0 || key > bestKey) {
                pick = k;
                bestKey = key;
            }
        }
        if (pick < 0) break;
        // Cleared before the isNewFaceClear test, so a refused candidate is not picked again,
        // which lets the loop end, and is also left out of the survivors.
        flags[pick] = 0;
        const FaceCandidate& c = *listAt(input, pick);
        if (entry == Entry::kDetections && isNewFaceClear(&c, table, st) == 0) continue;
        admit(table, st, c, entry);
        ++admitted;
    }
    // Survivors not admitted (flag 1 or 2) go to reps.
    VIS_ClearSequence(reps);
    for (int32_t k = 0; k < ns; ++k) {
        if (flags[k] != 0) listPush(reps, *listAt(input, k), mem);
    }
    return admitted;
}

bool allocFlags(Flags* f, int32_t n, MemHandle mem) {
    f->mem = mem;
    // At least one element is requested, so an empty list does not lead to a zero-byte allocation
    // being taken for a failure.
    const uint32_t bytes = static_cast<uint32_t>(std::max(n, 1)) * sizeof(int32_t);
    f->v = static_cast<int32_t*>(VIS_Alloc(bytes, mem));
    if (f->v == nullptr) return false;
    MemSet(f->v, 0, bytes);
    return true;
}

}  // namespace

int32_t associateDuringScan(FaceTable* table, TrackerState* st, Sequence* confirmed, Sequence* spare, MemHandle mem,
                            TrackResult* result, TrackFoundCallback found, int32_t user) {
    const int32_t n = listSize(confirmed);
    if (n == 0) return 0;
    Flags flags;
    // Without the flag array association is skipped: the table stays as it was.
    if (!allocFlags(&flags, n, mem)) return 0;
    VIS_ClearSequence(spare);
    int32_t res = 1;
    int32_t updates = 0;
    const int32_t o = st->orientation;
    for (int32_t i = 0; i < table->count; ++i) {
        // updateFace and admit set state to 1, so a face already bound is not matched again; it
        // just consumes the candidates around it.
        if (table->state[i] != 0) {
            consumeUpdated(confirmed, flags.v, table->rect[i], o, Entry::kDuringScan);
            continue;
        }
        const int32_t w = matchFace(confirmed, flags.v, table, i);
        if (w < 0) {
            res = 0;
            continue;
        }
        const FaceCandidate c = *listAt(confirmed, w);
        updateFace(table, st, i, c);
        ++updates;
        // The new box can cover candidates whose centres lay outside the old one, so they are
        // consumed too before the next face is matched.
        consumeMatched(confirmed, flags.v, c, o, Entry::kDuringScan);
    }
    for (int32_t k = 0; k < n; ++k) {
        if (flags.v[k] == 0) listPush(spare, *listAt(confirmed, k), mem);
    }
    // On return confirmed holds just the candidates not bound to a face, either regrouped or, with
    // a full table, copied over unchanged.
    VIS_ClearSequence(confirmed);
    if (table->count != st->capacity && listSize(spare) > 0) {
        updates += regroupAndAdmit(mem, spare, confirmed, flags.v, table, st, Entry::kDuringScan);
    } else {
        for (int32_t k = 0; k < listSize(spare); ++k) listPush(confirmed, *listAt(spare, k), mem);
    }
    // The result stays 1 only if no face went unmatched and the table is full. With capacity 3 and
    // two faces, both matched, it is 0.
    if (res == 1 && table->count < st->capacity) res = 0;
    if (updates > 0 && found != nullptr && st->earlyOutputDone == 0) {
        outputFaces(result, table, st);
        // Set before the callback runs, so the early output is not repeated while this mark
        // stands. Newly admitted faces count as updates here as well.
        st->earlyOutputDone = 1;
        found(result, user, 1);
    }
    return res;
}

int32_t associateDetections(MemHandle mem, Sequence* hits, Sequence* spare, FaceTable* table, TrackerState* st) {
    const int32_t n = listSize(hits);
    Flags flags;
    if (!allocFlags(&flags, n, mem)) return 0;
    const int32_t o = st->orientation;
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    for (int32_t i = 0; i < table->count; ++i) {
        if (table->state[i] != 0) {
            consumeUpdated(hits, flags.v, table->rect[i], o, Entry::kDetections);
            continue;
        }
        if (table->confirmed[i] == 0) continue;
        const int32_t wi = matchFace(hits, flags.v, table, i);
        if (wi >= 0) {
            FaceCandidate* c = listAt(hits, wi);
            const FaceRect& f = table->rect[i];
            const int32_t fo = f.right - f.left + 1;
            const int32_t w = c->width;
            // When the areas differ by more than a factor of two, the candidate keeps its centre
            // but takes the face's size. For a face 40 wide, widths 29 to 56 are kept, while 28
            // and 57 are replaced by 40.
            if (2 * w * w < fo * fo || 2 * fo * fo < w * w) {
                int32_t x = (c->x + w / 2) - fo / 2;
                int32_t y = (c->y + c->height / 2) - fo / 2;
                // The lower bound is applied last, so a face wider than the frame ends at 0 and
                // not at a negative position.
                x = std::max(std::min(x, W - fo), 0);
                y = std::max(std::min(y, H - fo), 0);
                *c = {c->score, c->pose, x, y, fo, fo, c->count};
            }
            const FaceCandidate winner = *c;
            updateFace(table, st, i, winner);
            consumeMatched(hits, flags.v, winner, o, Entry::kDetections);
            continue;
        }
        // Colour following is tried only after matching fails. The rect is read after the call, so
        // candidates are consumed around the face's current table entry.
        if (followByColour(table, st, i, kColourLimit, false)) {
            const FaceRect& f = table->rect[i];
            consume(hits, flags.v, f.left, f.top, f.right, f.bottom);
        } else {
            loseFace(table, i);
        }
    }
    // Runs before the room check because admit appends at count, so lost faces have to be dealt
    // with first.
    compactFaceTable(table, st);
    // With faces still in the table, new ones are admitted only while framesSinceFull is 0; an
    // empty table admits them regardless.
    if (table->count != st->capacity && (st->framesSinceFull == 0 || table->count == 0)) {
        VIS_ClearSequence(spare);
        for (int32_t k = 0; k < n; ++k) {
            if (flags.v[k] == 0) listPush(spare, *listAt(hits, k), mem);
        }
        regroupAndAdmit(mem, spare, hits, flags.v, table, st, Entry::kDetections);
    }
    return 0;
}

}  // namespace ftk
