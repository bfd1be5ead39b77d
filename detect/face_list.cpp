// Grouping of raw hits, the face list's update, the final merge and compaction.
#include <algorithm>

#include "detect/detector_internal.h"

namespace vpl_detect {
namespace {

// Integer halves round down, so an odd size puts the centre on the middle pixel: x = 10 with width
// 25 gives 22.
inline int32_t CentreX(const FaceCandidate& c) { return c.x + c.width / 2; }
inline int32_t CentreY(const FaceCandidate& c) { return c.y + c.height / 2; }
// One factor is widened before the multiplication, so the product is formed in 64 bits and cannot
// overflow.
inline int64_t Area(const FaceCandidate& c) { return static_cast<int64_t>(c.width) * c.height; }

// The band of orientation o runs from its frontal group code o * 16 - 1 up to o * 16 + 4: 15 to 20
// for orientation 1, 31 to 36 for orientation 2.
inline bool InRange(int32_t poseCode, int32_t o) {
    return poseCode >= o * 16 - 1 && poseCode <= o * 16 + 4;
}

// Centre of c inside the inclusive box [l, r] x [t, b].
inline bool CentreIn(const FaceCandidate& c, int32_t l, int32_t t, int32_t r, int32_t b) {
    int32_t cx = CentreX(c), cy = CentreY(c);
    return cx >= l && cx <= r && cy >= t && cy <= b;
}

// Extends a box by ext toward the body side of orientation o.
inline void ExtendTowardBody(int32_t o, int32_t ext, int32_t* l, int32_t* r, int32_t* b) {
    if (o == 1) *b += ext;
    else if (o == 2) *r += ext;
    else if (o == 3) *l -= ext;
}

// Owns both arrays and frees them on every way out of the scope that holds it, so the functions
// below can return early without any clean-up of their own.
struct Scratch {
    FaceCandidate* items = nullptr;
    int32_t* marks = nullptr;
    MemHandle mem = nullptr;
    ~Scratch() {
        VIS_Free(&items, mem);
        VIS_Free(&marks, mem);
    }
};

// Loads a list into a heap array with one mark per element; false on no memory.
bool LoadWithMarks(const Sequence* list, MemHandle mem, Scratch* s, int32_t* n) {
    // Stored before the first allocation because the destructor frees with this handle, also when
    // loading stops halfway.
    s->mem = mem;
    *n = ListSize(list);
    // An empty list is a success with both pointers left null; callers must index the arrays only
    // below n.
    if (*n == 0) return true;
    s->items = ListToArray(list, mem);
    s->marks = static_cast<int32_t*>(VIS_Alloc(static_cast<uint32_t>(*n) * 4u, mem));
    if (s->items == nullptr || s->marks == nullptr) return false;
    MemSet(s->marks, 0, static_cast<uint32_t>(*n) * 4u);
    return true;
}

// Boxes that merely touch share nothing: with x = 0, width = 10 against x = 10, w is 0 and so is
// the result. Checking both signs also keeps two negative extents from multiplying to a positive
// area.
int64_t Overlap(const FaceCandidate& a, const FaceCandidate& b) {
    int64_t w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    int64_t h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return (w > 0 && h > 0) ? w * h : 0;
}

// Clusters items (labels in marks, 1-based) with overlap factor num/den and appends
// each cluster's chosen candidate to out.
Status ClusterInto(const FaceCandidate* items, int32_t* labels, int32_t n, int32_t num, int32_t den,
                   int32_t o, Sequence* out, MemHandle mem) {
    for (int32_t i = 0; i < n; ++i) labels[i] = 0;
    int32_t labelCount = 0;
    // Each candidate still without a label seeds a new cluster, which then grows through its
    // members: two boxes that do not overlap can end up together through a third. The sweep
    // repeats until it adds nothing, because a member found at an index below a has not yet been
    // compared with the rest.
    for (int32_t j = 0; j < n; ++j) {
        if (labels[j] != 0) continue;
        labels[j] = ++labelCount;
        bool changed = true;
        while (changed) {
            changed = false;
            for (int32_t a = 0; a < n; ++a) {
                if (labels[a] != labelCount) continue;
                for (int32_t b = 0; b < n; ++b) {
                    if (b == a || labels[b] != 0) continue;
                    int64_t aa = Area(items[a]), ab = Area(items[b]);
                    int64_t big = std::max(aa, ab), small = std::max<int64_t>(std::min(aa, ab), 1);
                    // Integer division: areas 499 and 100 give 4 and go on to the overlap test,
                    // 500 and 100 give 5 and stay apart. The lower bound of 1 on the small area
                    // prevents a division by zero.
                    if (big / small >= 5) continue;
                    int64_t ov = Overlap(items[a], items[b]);
                    // Covering enough of either box is sufficient. Areas 10000 and 2500 sharing
                    // 1600 join at 3/5, since 5 * 1600 = 8000 exceeds 3 * 2500 = 7500, but not at
                    // 3/4, where 4 * 1600 = 6400 falls short.
                    if (den * ov > num * aa || den * ov > num * ab) {
                        labels[b] = labelCount;
                        changed = true;
                    }
                }
            }
        }
    }
    for (int32_t label = 1; label <= labelCount; ++label) {
        const FaceCandidate* best = nullptr;
        int32_t bestCount = 0, bestScore = -2147483647;
        for (int32_t j = 0; j < n; ++j) {
            if (labels[j] != label) continue;
            const FaceCandidate& c = items[j];
            bool take;
            // The larger hit count wins before the score is looked at. On equal counts the higher
            // score wins and a tie keeps the earlier item, except in orientation 1, where a
            // candidate at most 24 wide replaces the current choice whatever its score.
            if (c.count != bestCount) take = c.count > bestCount;
            else if (o == 1 && c.width <= 24) take = true;
            else take = c.score > bestScore;
            if (take) {
                best = &c;
                bestCount = c.count;
                bestScore = c.score;
            }
        }
        if (best != nullptr) {
            if (Status st = ListPush(out, *best, mem); Failed(st)) return st;
        }
    }
    return Status::kOk;
}

// Copies the candidates of list that are not nested in a much larger one into out.
Status DropNested(const Sequence* list, Sequence* out, MemHandle mem) {
    int32_t n = ListSize(list);
    // Must come before the copy: ListToArray returns null for an empty list too, which would be
    // taken for a lack of memory below.
    if (n == 0) return Status::kOk;
    FaceCandidate* items = ListToArray(list, mem);
    if (items == nullptr) return Status::kNoMemory;
    Status st = Status::kOk;
    for (int32_t j = 0; j < n; ++j) {
        const FaceCandidate& cj = items[j];
        bool nested = false;
        for (int32_t k = 0; k < n && !nested; ++k) {
            if (k == j) continue;
            const FaceCandidate& ck = items[k];
            // Nested means under a quarter of the area and strictly inside, with the larger box
            // stretched downward by its own width. A 40 x 40 box at (30, 120) is dropped against a
            // 100 x 100 box at (0, 0): 6400 < 10000, and its bottom 160 lies above 200. Equal
            // boxes fail the area test, so duplicates do not remove each other.
            nested = 4 * Area(cj) < Area(ck) && ck.x < cj.x && ck.y < cj.y &&
                     cj.x + cj.width < ck.x + ck.width &&
                     cj.y + cj.height < ck.y + ck.height + ck.width;
        }
        if (!nested) st = ListPush(out, cj, mem);
        // Leaves the loop instead of returning, so that the array is still freed.
        if (Failed(st)) break;
    }
    VIS_Free(&items, mem);
    return st;
}

void ClearMaskSquare(DetectorEngine* e, const FaceCandidate& c) {
    ImageHeader* mask = e->skinMask;
    // The level's grid follows the mask: the next pass builds it anew.
    e->fullGridCount = -1;
    // The mask has half the resolution of the candidate's coordinates: x = 40 with width 60
    // becomes column 20 with side 30.
    int32_t x0 = std::max(c.x >> 1, 0), y0 = std::max(c.y >> 1, 0);
    int32_t d = c.width >> 1;
    // Limits the square to the mask. A start beyond the edge makes d negative; the row loop then
    // does not run, so MemSet gets no negative length.
    d = std::min(d, mask->width - 1 - x0);
    d = std::min(d, mask->height - 1 - y0);
    for (int32_t y = y0; y <= y0 + d - 2; ++y) MemSet(mask->data + y * mask->pitch + x0, 0, d);
}

// Distance of a candidate's centre from the working image's centre (city block).
inline int32_t CentreDistance(const FaceCandidate& c, const DetectorEngine* e) {
    const int32_t dx = CentreX(c) - e->workW / 2, dy = CentreY(c) - e->workH / 2;
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
}

// True when a is admitted before b in the engine's admission order; strictly better
// only, so that the earliest of equal candidates goes first.
inline bool AdmitsBefore(const FaceCandidate& a, const FaceCandidate& b, const DetectorEngine* e) {
    switch (e->admissionOrder) {
        case kAdmitNearestCentre: return CentreDistance(a, e) < CentreDistance(b, e);
        case kAdmitWidest: return a.width > b.width;
        default: return a.score > b.score;
    }
}

// Admits candidates of A in the admission order while the face list has room; returns the
// number admitted and leaves the others in G. strongOnly: the final merge's rule.
Status Admit(DetectorFaceList* faces, DetectorEngine* e, Sequence* A, Sequence* G, MemHandle mem,
             bool finalMerge, int32_t* admittedOut) {
    // Works on a copy of A, so A itself stays unchanged while G is refilled at the end.
    Scratch s;
    int32_t n = 0;
    *admittedOut = 0;
    if (!LoadWithMarks(A, mem, &s, &n)) return Status::kNoMemory;
    const int32_t o = e->orientation;
    // marks: 1 admissible, 2 admitted, 0 not admissible.
    for (int32_t j = 0; j < n; ++j) {
        // The final merge asks for a score above 100. During the walk, orientation 1 accepts
        // single hits, while the other orientations need a group of at least two.
        const FaceCandidate& c = s.items[j];
        if (finalMerge) s.marks[j] = c.score > 100 ? 1 : 0;
        else s.marks[j] = (o == 1 || c.count >= 2) ? 1 : 0;
    }
    int32_t admitted = 0;
    // Each round searches for the best candidate not yet admitted, so a nearly full list gets the
    // first ones in admission order, not in list order.
    while (faces->count < e->maxFaces) {
        int32_t pick = -1;
        for (int32_t j = 0; j < n; ++j)
            if (s.marks[j] == 1 && (pick < 0 || AdmitsBefore(s.items[j], s.items[pick], e))) pick = j;
        if (pick < 0) break;
        s.marks[pick] = 2;
        const FaceCandidate& c = s.items[pick];
        int32_t i = faces->count++;
        faces->valid[i] = 1;
        // Rectangles have inclusive edges: x = 10 with width 24 gives right = 33. Code that reads
        // a side back has to add 1.
        faces->rects[i] = FaceRect{c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
        faces->poses[i] = c.pose;
        faces->verified[i] = 0;
        // A group of three or more hits counts as verified at once. FDT_UpdateFaceList then no
        // longer moves that face, it only absorbs hits around it.
        if (!finalMerge && c.count > 2) {
            faces->verified[i] = 1;
            ClearMaskSquare(e, c);
        }
        ++admitted;
    }
    *admittedOut = admitted;
    VIS_ClearSequence(G);
    for (int32_t j = 0; j < n; ++j)
        if (s.marks[j] != 2) {
            if (Status st = ListPush(G, s.items[j], mem); Failed(st)) return st;
        }
    return Status::kOk;
}

}  // namespace

// Appends to the target; a caller that wants a replacement has to clear it first.
Status CopyList(const Sequence* from, Sequence* to, MemHandle mem) {
    const int32_t n = ListSize(from);
    for (int32_t i = 0; i < n; ++i)
        if (Status st = ListPush(to, *ListAt(from, i), mem); Failed(st)) return st;
    return Status::kOk;
}

// The caller owns the returned array and releases it with VIS_Free. Null stands for both an empty
// list and a failed allocation, so the size has to be checked beforehand.
FaceCandidate* ListToArray(const Sequence* s, MemHandle mem) {
    int32_t n = ListSize(s);
    if (n == 0) return nullptr;
    auto* out = static_cast<FaceCandidate*>(
        VIS_Alloc(static_cast<uint32_t>(n) * sizeof(FaceCandidate), mem));
    if (out == nullptr) return nullptr;
    SequenceReader reader;
    VIS_StartSequenceRead(s, &reader, 0);
    for (int32_t i = 0; i < n; ++i) {
        MemCpy(&out[i], reader.ptr, sizeof(FaceCandidate));
        reader.ptr += sizeof(FaceCandidate);
        // A sequence is stored in separate blocks, so the read pointer has to change blocks when
        // it reaches the end of one.
        if (reader.ptr >= reader.block_max) VIS_NextSequenceReadBlock(&reader, 1);
    }
    return out;
}

// Splits a pose code into orientation and pose, then maps the pair to one of twelve directions.
// Code 31 gives o = 32 / 16 = 2 and pose -1, so 2; code 35 gives o = 2 and pose 3, so 7. Adding 1
// before dividing places the frontal group code in its own orientation instead of the one below.
int32_t OrientationFromPoseCode(int32_t code) {
    static const int32_t kBase[4] = {1, 2, 3, 4};
    static const int32_t kAfter[4] = {5, 7, 11, 9};   // one 30-degree step after the base
    static const int32_t kBefore[4] = {12, 6, 10, 8};  // one step before
    if (code < 15) return kNoOrientation;
    int32_t o = (code + 1) / 16;
    int32_t pose = code - 16 * o;
    if (o < 1 || o > 4) return kNoOrientation;
    switch (pose) {
        // A raw frontal hit (pose 0) reaches the list ungrouped only through the final
        // merge; it came from the frontal model of its orientation and is upright there,
        // as its group would be (grouping turns pose 0 into -1).
        case -1: case 0: case 1: case 2: return kBase[o - 1];
        case 3: case 5: case 8: return kAfter[o - 1];
        case 4: case 6: case 7: return kBefore[o - 1];
        default: return kNoOrientation;
    }
}

// Merges hits of the current orientation that FDT_IsSameFace puts together. Groups larger than
// minNeighbours are appended to out; single hits and hits of other orientations return to in, so
// later levels or orientations can still use them. The members of a group are consumed. The list
// in must not be e->setAside, which is cleared and refilled on the way.
Status FDT_GroupCandidates(MemHandle mem, Sequence* in, Sequence* out, DetectorEngine* e,
                           int32_t minNeighbours) {
    int32_t n = ListSize(in);
    if (n == 0) return Status::kOk;
    const int32_t o = e->orientation;
    const int32_t frontal = o * 16 - 1;
    Scratch s;
    int32_t loaded = 0;
    if (!LoadWithMarks(in, mem, &s, &loaded)) return Status::kNoMemory;  // input left as it is
    Sequence* labels = nullptr;
    int32_t classes = VIS_PartitionSequence(mem, in, nullptr, &labels, FDT_IsSameFace, nullptr, 0);
    // One label per hit is read by index further down, so a shorter label list cannot be used.
    if (labels == nullptr || ListSize(labels) != n) {
        if (labels != nullptr) VIS_ClearSequence(labels);
        return Status::kNoMemory;
    }
    struct Group {
        int32_t score, pose, sx, sy, sw, count, single;
    };
    auto* groups = static_cast<Group*>(
        VIS_Alloc(static_cast<uint32_t>(classes + 1) * sizeof(Group), mem));
    if (groups == nullptr) {
        VIS_ClearSequence(labels);
        return Status::kNoMemory;
    }
    // Frees the group records on every return below.
    struct GroupsGuard {
        Group** g;
        MemHandle mem;
        ~GroupsGuard() { VIS_Free(g, mem); }
    } guard{&groups, mem};
    MemSet(groups, 0, static_cast<uint32_t>(classes + 1) * sizeof(Group));
    for (int32_t i = 0; i < n; ++i) s.marks[i] = *static_cast<int32_t*>(VIS_GetSequenceItem(labels, i, nullptr));
    VIS_ClearSequence(labels);
    VIS_ClearSequence(e->setAside);
    for (int32_t i = 0; i < n; ++i) {
        const FaceCandidate& c = s.items[i];
        // The classes were formed from all hits, but only those in the band add to a group. A
        // class without any keeps count 0 and produces nothing.
        if (!InRange(c.pose, o)) {
            if (Status st = ListPush(e->setAside, c, mem); Failed(st)) return st;
            continue;
        }
        Group& g = groups[s.marks[i]];
        ++g.count;
        // A frontal pose sticks once seen; otherwise the last hit decides. For o = 2 the codes 34,
        // 32, 35 give 34, then 31, and it stays 31.
        if (g.pose != frontal) g.pose = c.pose == o * 16 ? frontal : c.pose;
        g.sx += c.x;
        g.sy += c.y;
        g.sw += c.width;
        g.score = std::max(g.score, c.score);
        // The index of the latest member, read only when the group has exactly one.
        g.single = i;
    }
    VIS_ClearSequence(in);
    for (int32_t k = 0; k < classes; ++k) {
        const Group& g = groups[k];
        int32_t c = g.count;
        if (c > minNeighbours) {
            FaceCandidate r;
            r.score = g.score;
            r.pose = g.pose;
            // Mean rounded to nearest without floating point: x = 10 and 13 give (2 * 23 + 2) / 4
            // = 12. The group becomes a square with the mean width.
            r.x = (2 * g.sx + c) / (2 * c);
            r.y = (2 * g.sy + c) / (2 * c);
            r.width = r.height = (2 * g.sw + c) / (2 * c);
            r.count = c;
            if (Status st = ListPush(out, r, mem); Failed(st)) return st;
        } else if (c == 1) {
            // A lone hit goes back with its pose normalised as for a group and its height set to
            // its width.
            FaceCandidate r = s.items[g.single];
            r.pose = g.pose;
            r.height = r.width;
            r.count = 1;
            if (Status st = ListPush(in, r, mem); Failed(st)) return st;
        }
    }
    return CopyList(e->setAside, in, mem);
}

// First lets the existing faces absorb the candidates of G, then clusters the remainder and admits
// new faces from it. e->orientation must be the one G was grouped under, since it sets the
// direction in which boxes are extended. On success G is left with the candidates that were not
// admitted; A is working space.
Status FDT_UpdateFaceList(DetectorFaceList* faces, DetectorEngine* e, Sequence* G, Sequence* A,
                          MemHandle mem, DetectResult* view, FaceFoundCallback found, int32_t user) {
    if (ListSize(G) == 0) return Status::kOk;
    Scratch s;
    int32_t n = 0;
    if (!LoadWithMarks(G, mem, &s, &n)) return Status::kNoMemory;
    VIS_ClearSequence(A);
    const int32_t o = e->orientation;
    int32_t changed = 0;
    for (int32_t i = 0; i < faces->count; ++i) {
        FaceRect rc = faces->rects[i];
        const int32_t side = rc.right - rc.left + 1;
        if (!faces->verified[i]) {
            int32_t best = -1, bestV = 0;
            for (int32_t j = 0; j < n; ++j) {
                // Each candidate belongs to the first face in list order whose box holds its
                // centre. It is marked even when it loses the choice below, so it cannot open a
                // second face there.
                if (s.marks[j] || !CentreIn(s.items[j], rc.left, rc.top, rc.right, rc.bottom))
                    continue;
                s.marks[j] = 1;
                // The score is weighted by how well the areas agree. Width 24 on side 20 gives q =
                // 1.44 and a factor of about 0.96, so score 200 counts as 192. At twice the width
                // q is 4, the factor is -0.8 and the candidate cannot be chosen.
                float q = static_cast<float>(s.items[j].width * s.items[j].width) /
                          static_cast<float>(side * side);
                int32_t v = static_cast<int32_t>((1.0f - (q - 1.0f) * (q - 1.0f) / 5.0f) *
                                                 static_cast<float>(s.items[j].score));
                if (v > 0 && (best < 0 || v > bestV)) {
                    best = j;
                    bestV = v;
                }
            }
            if (best < 0) continue;
            ++changed;
            FaceCandidate c = s.items[best];
            int64_t area = Area(c), faceArea = static_cast<int64_t>(side) * side;
            // When the areas differ by more than a factor of two, only the position is taken over:
            // the face keeps its side around the new centre.
            if (2 * area < faceArea || area > 2 * faceArea) {
                int32_t cx = CentreX(c), cy = CentreY(c);
                c.x = cx - (side >> 1);
                c.y = cy - (side >> 1);
                c.width = c.height = side;
                // Shifts the square back inside the working image: with workW = 320 and side 60, x
                // = 280 becomes 260. The clamp to 0 has to come last, for a side larger than the
                // image.
                if (c.x + side - 1 > e->workW - 1) c.x = e->workW - side;
                if (c.y + side - 1 > e->workH - 1) c.y = e->workH - side;
                c.x = std::max(c.x, 0);
                c.y = std::max(c.y, 0);
            }
            faces->valid[i] = 1;
            faces->rects[i] = FaceRect{c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
            // The box has moved, so remaining candidates in it, or up to a third of its width
            // toward the body, are absorbed as well and do not become faces of their own.
            int32_t ext = c.width / 3;
            int32_t l = c.x, r = c.x + c.width, b = c.y + c.height;
            ExtendTowardBody(o, ext, &l, &r, &b);
            for (int32_t j = 0; j < n; ++j)
                if (!s.marks[j] && CentreIn(s.items[j], l, c.y, r, b)) s.marks[j] = 1;
        } else {
            // A verified face keeps its rectangle and reaches only a twentieth of its side
            // further: 3 pixels for side 60, none below 20.
            int32_t ext = side / 20;
            int32_t l = rc.left, r = rc.right, b = rc.bottom;
            ExtendTowardBody(o, ext, &l, &r, &b);
            for (int32_t j = 0; j < n; ++j)
                if (!s.marks[j] && CentreIn(s.items[j], l, rc.top, r, b)) s.marks[j] = 1;
        }
    }
    for (int32_t j = 0; j < n; ++j)
        if (!s.marks[j]) {
            if (Status st = ListPush(A, s.items[j], mem); Failed(st)) return st;
        }
    VIS_ClearSequence(G);
    if (faces->count >= e->maxFaces || ListSize(A) == 0) {
        if (Status st = CopyList(A, G, mem); Failed(st)) return st;
    } else {
        // The lists swap roles here: clusters of A go to G, those not nested go back to A, and
        // Admit leaves the remainder in G. Each step reads a copy or the other list, so clearing
        // the target loses nothing.
        Scratch c;
        int32_t na = 0;
        if (!LoadWithMarks(A, mem, &c, &na)) return Status::kNoMemory;
        if (Status st = ClusterInto(c.items, c.marks, na, 3, 5, o, G, mem); Failed(st)) return st;
        VIS_ClearSequence(A);
        if (Status st = DropNested(G, A, mem); Failed(st)) return st;
        int32_t admitted = 0;
        const Status st = Admit(faces, e, A, G, mem, false, &admitted);
        changed += admitted;
        if (Failed(st)) return st;
    }
    // The callback runs only if a face was matched again or admitted. The rescaling multiplies the
    // view in place, so the export has to precede it each time.
    if (changed != 0 && found != nullptr) {
        FDT_ExportFaces(faces, e);
        FDT_RescaleForCallback(view, e);
        found(view, user);
    }
    return Status::kOk;
}

Status FDT_MergeFinalFaces(MemHandle mem, Sequence* H, Sequence* A, DetectorFaceList* faces,
                           DetectorEngine* e) {
    Scratch s;
    int32_t n = 0;
    const int32_t o = e->orientation;
    if (!LoadWithMarks(H, mem, &s, &n)) return Status::kNoMemory;
    // Faces marked invalid absorb hits too, though without the extension, so a rejected spot does
    // not return through the merge. This has to happen before the compaction, which overwrites the
    // rectangles of invalid slots.
    for (int32_t i = 0; i < faces->count; ++i) {
        FaceRect rc = faces->rects[i];
        int32_t l = rc.left, r = rc.right, b = rc.bottom;
        if (faces->valid[i]) ExtendTowardBody(o, (rc.right - rc.left + 1) / 20, &l, &r, &b);
        for (int32_t j = 0; j < n; ++j)
            if (!s.marks[j] && CentreIn(s.items[j], l, rc.top, r, b)) s.marks[j] = 1;
    }
    FDT_CompactFaceList(faces, e);
    // Tested after the compaction, because dropping invalid faces is what makes room. With a full
    // list, H and A stay as they are.
    if (faces->count < e->maxFaces) {
        VIS_ClearSequence(A);
        for (int32_t j = 0; j < n; ++j)
            if (!s.marks[j]) {
                if (Status st = ListPush(A, s.items[j], mem); Failed(st)) return st;
            }
        Scratch c;
        int32_t na = 0;
        if (!LoadWithMarks(A, mem, &c, &na)) return Status::kNoMemory;
        VIS_ClearSequence(H);
        // Asks for more overlap than the 3/5 used during the walk, so fewer neighbouring hits are
        // joined.
        if (Status st = ClusterInto(c.items, c.marks, na, 3, 4, o, H, mem); Failed(st)) return st;
        VIS_ClearSequence(A);
        if (Status st = DropNested(H, A, mem); Failed(st)) return st;
        int32_t admitted = 0;
        return Admit(faces, e, A, H, mem, true, &admitted);
    }
    return Status::kOk;
}

// Recounts the faces from the valid flags of all maxFaces slots, so unused slots must hold 0. A
// gap is filled from the last valid slot, which changes the order: flags 1, 0, 1, 1 move slot 3
// into slot 1 and give count 3.
void FDT_CompactFaceList(DetectorFaceList* faces, DetectorEngine* e) {
    const int32_t m = e->maxFaces;
    faces->count = 0;
    for (int32_t i = 0; i < m; ++i) {
        if (faces->valid[i]) {
            ++faces->count;
            continue;
        }
        for (int32_t j = m - 1; j > i; --j) {
            if (!faces->valid[j]) continue;
            faces->rects[i] = faces->rects[j];
            faces->poses[i] = faces->poses[j];
            faces->verified[i] = faces->verified[j];
            faces->valid[i] = faces->valid[j];
            faces->valid[j] = 0;
            ++faces->count;
            break;
        }
    }
}

void FDT_RescaleForCallback(DetectResult* view, DetectorEngine* e) {
    if (view->count <= 0) return;
    // The view holds working-image rectangles: the working scale brings them to the
    // picture, as the final export does.
    float a = e->workScale;
    float ax = a, ay = a;
    // For NV21 the longer axis gets an extra factor relative to a 4:3 shape: 1280 x 720 gives ax =
    // a * 3840 / 2880, about 1.33 a, while 640 x 480 leaves ax = a.
    if (e->pixelFormat == VPL_PIX_NV21) {
        float w = static_cast<float>(e->inputWidth), h = static_cast<float>(e->inputHeight);
        if (w > h) ax = a * 3.0f * w / (4.0f * h);
        else ay = a * 3.0f * h / (4.0f * w);
    }
    for (int32_t i = 0; i < view->count; ++i) {
        FaceRect& r = view->faces[i];
        r.left = static_cast<int32_t>(static_cast<float>(r.left) * ax);
        r.right = static_cast<int32_t>(static_cast<float>(r.right) * ax);
        r.top = static_cast<int32_t>(static_cast<float>(r.top) * ay);
        r.bottom = static_cast<int32_t>(static_cast<float>(r.bottom) * ay);
    }
}

}  // namespace vpl_detect

extern "C" int32_t FDT_SetNewFacePriority(FaceDetector* d, int32_t order) {
    if (d == nullptr || d->engine == nullptr || d->faces == nullptr || d->view == nullptr)
        return FDT_ERR_INVALID;
    using namespace vpl_detect;
    // An unknown order is not an error: it selects the highest score and still returns FDT_OK.
    const bool known = order == kAdmitHighestScore || order == kAdmitNearestCentre || order == kAdmitWidest;
    d->engine->admissionOrder = known ? order : kAdmitHighestScore;
    return FDT_OK;
}

// Equality test for the partition. Heights are ignored and both boxes treated as squares. Centres
// may differ by a quarter of the larger width on each axis, and the larger width must stay below
// one and a half times the smaller: 40 and 59 match within 14 pixels, 40 and 60 do not.
extern "C" int32_t FDT_IsSameFace(const void* pa, const void* pb, void*) {
    const FaceCandidate* a = static_cast<const FaceCandidate*>(pa);
    const FaceCandidate* b = static_cast<const FaceCandidate*>(pb);
    int32_t large = std::max(a->width, b->width), small = std::min(a->width, b->width);
    int32_t dx = (a->x + (a->width >> 1)) - (b->x + (b->width >> 1));
    int32_t dy = (a->y + (a->width >> 1)) - (b->y + (b->width >> 1));
    int32_t lim = large >> 2;
    return (dx <= lim && -dx <= lim && dy <= lim && -dy <= lim && large < (small * 3) >> 1) ? 1 : 0;
}
