// Loading, binding and evaluating Haar cascades, and the front end over the scan.
//
// A loaded cascade is one zeroed block: the head, the stages, then per stage its stumps each
// followed by their leaves, child indices, threshold, feature and scaled feature. With 4-byte
// pointers the block is exactly the size the stored model declares.
#include "landmarks/haar_cascade.h"

#include <cstring>

#include "cascade/cascade.h"
#include "landmarks/stream.h"

namespace {

// Turns a stored Haar cascade into one memory block, binds it to integral images at a chosen
// scale, and evaluates single windows. LOC_ParseHaarCascade builds the block, LOC_PrepareHaarScale
// fills each stump's scaled feature with pointers into the integral images, and the two run
// functions add a window offset to those pointers. Preparation must therefore come before a run,
// and the integral images must stay in place until the last one. LOC_DetectWithHaarCascade sits
// above this and reduces the hits of a whole scan to at most two rectangles.
constexpr uint32_t kAlign = sizeof(void*) > 4 ? 8u : 4u;

uint32_t alignUp(uint32_t v) { return (v + kAlign - 1u) & ~(kAlign - 1u); }

// Pieces of one stump, in carving order.
constexpr uint32_t kLeavesBytes = 16;
// Has to mirror the take calls for one stump in LOC_ParseHaarCascade, with each piece rounded up
// on its own. A piece added there but not here would exhaust the block, and the parser does not
// check for null while carving.
uint32_t stumpTailBytes() {
    return alignUp(kLeavesBytes) + alignUp(4) + alignUp(4) + alignUp(4) + alignUp(sizeof(HaarFeature)) +
           alignUp(sizeof(HaarScaledFeature));
}

// Hands out consecutive aligned pieces of one block. used stays at or below size, so size - used
// cannot wrap, whereas used + step could.
struct Carver {
    uint8_t* base;
    uint32_t size;
    uint32_t used;
    void* take(uint32_t bytes) {
        const uint32_t step = alignUp(bytes);
        if (step > size - used) return nullptr;
        void* p = base + used;
        used += step;
        return p;
    }
};

// Copied bytewise because with 4-byte alignment the leaves may lie at an address that an int64_t
// must not be read from directly.
int64_t leafAt(const HaarStump& s, int32_t i) {
    int64_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(s.leaves) + 8 * i, 8);
    return v;
}

// Goes through unsigned because signed overflow is undefined in C++, while unsigned arithmetic
// wraps modulo 2^32.
int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Corners are top left, top right, bottom left and bottom right, bound for the window at (0, 0); o
// moves them all to the current window. Integral values that have wrapped still give the right
// difference if the rectangle's own sum fits.
inline int32_t rectSum(const HaarScaledRect& r, int32_t o) {
    return static_cast<int32_t>(static_cast<uint32_t>(r.corner[0][o]) - static_cast<uint32_t>(r.corner[1][o]) -
                                static_cast<uint32_t>(r.corner[2][o]) + static_cast<uint32_t>(r.corner[3][o]));
}

// Shared window set-up of both evaluators: 0 for a flat window, else the deviation in Q20.
bool windowDeviation(const HaarCascade* c, int32_t x, int32_t y, int64_t* nf, int32_t* os) {
    // Counts in elements with the column count as stride, so the rows of the integral images must
    // follow each other without padding.
    const int32_t o = x + y * c->sum.cols;
    const int32_t oq = x + y * c->sqsum.cols;
    const int32_t S = static_cast<int32_t>(
        static_cast<uint32_t>(c->sumCorner[0][o]) - static_cast<uint32_t>(c->sumCorner[1][o]) -
        static_cast<uint32_t>(c->sumCorner[2][o]) + static_cast<uint32_t>(c->sumCorner[3][o]));
    const int32_t Q = static_cast<int32_t>(
        static_cast<uint32_t>(c->sqCorner[0][oq]) - static_cast<uint32_t>(c->sqCorner[1][oq]) -
        static_cast<uint32_t>(c->sqCorner[2][oq]) + static_cast<uint32_t>(c->sqCorner[3][oq]));
    // Area times the sum of squares minus the squared sum, which is the variance times the area
    // squared. It is 0 for a uniform window.
    const int64_t V = static_cast<int64_t>(Q) * c->area - static_cast<int64_t>(S) * S;
    if (V <= 0 || c->area <= 0) return false;
    // The shift gives the root 8 fractional bits and the factor 4096 adds 12, which makes Q20.
    // With area 100 and variance 25, V is 250000, the root 128000 and the result 5242880, which is
    // 5 in Q20.
    const uint64_t v16 = static_cast<uint64_t>(V) << 16;
    if (v16 <= 9999u) return false;
    const uint64_t root = CAS_IntSqrt64(static_cast<uint32_t>(v16), static_cast<uint32_t>(v16 >> 32));
    *nf = static_cast<int64_t>(root * 4096u) / c->area;
    *os = o;
    return true;
}

// Sum of one stage's stumps at window offset o.
int64_t stageSum(const HaarStage& st, int32_t o, int64_t nf) {
    int64_t sum = 0;
    for (int32_t k = 0; k < st.count; ++k) {
        const HaarStump& s = st.stumps[k];
        const HaarScaledFeature& f = *s.scaled;
        int32_t v = wrapAdd(wrapMul(f.rect[0].weight, rectSum(f.rect[0], o)),
                            wrapMul(f.rect[1].weight, rectSum(f.rect[1], o)));
        // twoRects saves the check for stages whose stumps all have exactly two rectangles;
        // elsewhere a null first corner marks a missing third one.
        if (!st.twoRects && f.rect[2].corner[0] != nullptr) v = wrapAdd(v, wrapMul(f.rect[2].weight, rectSum(f.rect[2], o)));
        // The threshold is multiplied by the window's deviation instead of normalising the pixels.
        // A stored 1048576 with a deviation of 5 in Q20 becomes 2560.
        const int32_t t = static_cast<int32_t>((static_cast<int64_t>(*s.threshold) * nf) >> 31);
        sum += v < t ? leafAt(s, 0) : leafAt(s, 1);
    }
    return sum;
}

}  // namespace

extern "C" {

// Bytes the block takes with this build's pointer size, as opposed to the size that the model data
// declares.
uint32_t LOC_HaarBlockBytes(int32_t stages, int32_t stumps) {
    return alignUp(sizeof(HaarCascade)) + alignUp(sizeof(HaarStage) * static_cast<uint32_t>(stages)) +
           static_cast<uint32_t>(stumps) * (alignUp(sizeof(HaarStump)) + stumpTailBytes());
}

// Smallest size a model may declare for its contents: 2 stages with 10 stumps need 160 + 48 + 1440
// = 1648.
uint32_t LOC_HaarDeclaredSize(int32_t stages, int32_t stumps) {
    return 160u + 24u * static_cast<uint32_t>(stages) + 144u * static_cast<uint32_t>(stumps);
}

// Walks the stream twice. The first walk checks every count and rectangle before memory is taken;
// the second reads the same bytes again and can do without those checks. Any rule dropped from the
// first walk must be added to the second.
HaarCascade* LOC_ParseHaarCascade(MemHandle mem, const ModelTable* model) {
    if (model == nullptr || model->data == nullptr) return nullptr;
    // First walk: validate the stream and count what it holds.
    loc::StreamReader in(model->data, model->size);
    const uint32_t declared = in.u32();
    const int32_t stageCount = in.u8();
    const int32_t winW = in.u8();
    const int32_t winH = in.u8();
    // The deviation is measured over the window less 2 pixels each way, so a side below 3 would
    // leave no area to divide by.
    if (!in.ok() || stageCount < 1 || winW < 3 || winH < 3) return nullptr;
    int32_t stumps = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        const int32_t n = in.i32();
        in.i64();
        // A count of zero or less is accepted and makes an empty stage, whose threshold is in the
        // stream all the same.
        if (!in.ok() || n > 100000) return nullptr;
        for (int32_t k = 0; k < n; ++k) {
            in.i64();
            in.i64();
            in.u8();
            in.u8();
            in.i32();
            in.u8();
            const int32_t rc = in.u8();
            if (rc == 1) {
                if (in.u8() >= winW) return nullptr;
            } else if (rc == 2 || rc == 3) {
                for (int32_t r = 0; r < rc; ++r) {
                    in.u8();
                    const int32_t x = in.u8(), y = in.u8(), w = in.u8(), h = in.u8();
                    // A rectangle may end exactly on the window's edge, because its right and
                    // bottom corners are exclusive.
                    if (x + w > winW || y + h > winH) return nullptr;
                }
            } else {
                return nullptr;
            }
            if (!in.ok()) return nullptr;
        }
        stumps += n > 0 ? n : 0;
    }
    // The declared size must hold the cascade the stream describes.
    if (declared < LOC_HaarDeclaredSize(stageCount, stumps)) return nullptr;

    const uint32_t need = LOC_HaarBlockBytes(stageCount, stumps);
    uint32_t size = (declared + 3u) & ~3u;
    // With 8-byte pointers the structures outgrow the declared size. Taking the larger of the two
    // is what allows the carving below to go without null checks.
    if (size < need) size = need;
    auto* block = static_cast<uint8_t*>(VIS_AllocZeroed(size, mem));
    if (block == nullptr) return nullptr;
    Carver carve{block, size, 0};
    auto* c = static_cast<HaarCascade*>(carve.take(sizeof(HaarCascade)));
    c->tag = LOC_HAAR_TAG;
    c->stageCount = stageCount;
    c->flagOne = 1;
    c->flagZero = 0;
    c->windowWidth = winW;
    c->windowHeight = winH;
    LOC_SetHaarScale(c, 1.0);
    c->stages = static_cast<HaarStage*>(carve.take(sizeof(HaarStage) * stageCount));

    loc::StreamReader rd(model->data, model->size);
    rd.u32();
    rd.u8();
    rd.u8();
    rd.u8();
    for (int32_t i = 0; i < stageCount; ++i) {
        HaarStage& st = c->stages[i];
        const int32_t n = rd.i32();
        st.threshold = rd.i64();
        // The block is zeroed, so a skipped stage keeps count 0 and its sum is 0 when it is
        // evaluated.
        if (n <= 0) continue;
        st.count = n;
        // Assumed at first and cleared below by any stump that does not have exactly two
        // rectangles.
        st.twoRects = 1;
        st.stumps = static_cast<HaarStump*>(carve.take(sizeof(HaarStump) * n));
        for (int32_t k = 0; k < n; ++k) {
            HaarStump& s = st.stumps[k];
            s.nodeCount = 1;
            s.leaves = static_cast<int64_t*>(carve.take(kLeavesBytes));
            s.left = static_cast<int32_t*>(carve.take(4));
            s.right = static_cast<int32_t*>(carve.take(4));
            s.threshold = static_cast<int32_t*>(carve.take(4));
            s.feature = static_cast<HaarFeature*>(carve.take(sizeof(HaarFeature)));
            s.scaled = static_cast<HaarScaledFeature*>(carve.take(sizeof(HaarScaledFeature)));
            // A braced list is evaluated from left to right, so the leaves are read in stream
            // order; function arguments would not guarantee that.
            const int64_t leaves[2] = {rd.i64(), rd.i64()};
            std::memcpy(s.leaves, leaves, sizeof leaves);
            *s.left = rd.u8();
            *s.right = rd.u8();
            *s.threshold = rd.i32();
            s.feature->type = rd.u8();
            const int32_t rc = rd.u8();
            if (rc == 1) {
                // The one-value form stores only x. Its widths and heights stay 0, so the feature
                // sums to 0 at every window.
                s.feature->rect[0].x = rd.u8();
            } else {
                for (int32_t r = 0; r < rc; ++r) {
                    HaarRect& hr = s.feature->rect[r];
                    hr.weight = rd.u8();
                    hr.x = rd.u8();
                    hr.y = rd.u8();
                    hr.width = rd.u8();
                    hr.height = rd.u8();
                }
            }
            if (rc != 2) st.twoRects = 0;
        }
    }
    return c;
}

HaarCascade* LOC_LoadHaarCascade(MemHandle mem, const ModelTable* model) { return LOC_ParseHaarCascade(mem, model); }

// Everything was carved from one block, so a single free releases it all. A block with a foreign
// tag is neither freed nor cleared from the caller's pointer.
void LOC_ReleaseHaarCascade(HaarCascade** cascade, MemHandle mem) {
    if (cascade == nullptr) return;
    if (*cascade != nullptr && (*cascade)->tag != LOC_HAAR_TAG) return;
    VIS_Free(cascade, mem);
    *cascade = nullptr;
}

// Rounds to the nearest pixel: a window side of 24 at scale 1.3 becomes 31.
void LOC_SetHaarScale(HaarCascade* c, double scale) {
    c->scale = scale;
    c->scaledWidth = static_cast<int32_t>(c->windowWidth * scale + 0.5);
    c->scaledHeight = static_cast<int32_t>(c->windowHeight * scale + 0.5);
}

// Binds the stages from firstStage on; earlier ones keep their old pointers and weights, so a run
// must not start before the stage prepared here. The form !(s > 0) also turns away NaN. Both
// matrices are checked before anything is changed, so a refused call leaves the cascade as it was.
void LOC_PrepareHaarScale(HaarCascade* c, const void* sum, const void* sqsum, double s, int32_t firstStage) {
    if (c == nullptr || !(s > 0)) return;
    MatrixHeader ms, mq;
    if (VIS_GetMatrixHeader(sum, &ms, nullptr) == nullptr || VIS_GetMatrixHeader(sqsum, &mq, nullptr) == nullptr)
        return;
    c->sum = *static_cast<const MatrixHeader*>(VIS_GetMatrixHeader(sum, &ms, nullptr));
    c->sum2 = c->sum;
    c->sqsum = *static_cast<const MatrixHeader*>(VIS_GetMatrixHeader(sqsum, &mq, nullptr));
    LOC_SetHaarScale(c, s);
    // The deviation is taken over the window without a border of one unscaled pixel. A window of
    // 20 at scale 1.5 has offset 2 and width 27, that is columns 2 to 28 of 30.
    const int32_t o = static_cast<int32_t>(s + 0.5);
    const int32_t w = static_cast<int32_t>((c->windowWidth - 2) * s + 0.5);
    const int32_t h = static_cast<int32_t>((c->windowHeight - 2) * s + 0.5);
    c->area = static_cast<int64_t>(w) * h;
    auto at = [](const MatrixHeader& m, int32_t col, int32_t row) {
        return reinterpret_cast<const int32_t*>(m.data + static_cast<int64_t>(row) * m.pitch) + col;
    };
    c->sumCorner[0] = at(c->sum, o, o);
    c->sumCorner[1] = at(c->sum, o + w, o);
    c->sumCorner[2] = at(c->sum, o, o + h);
    c->sumCorner[3] = at(c->sum, o + w, o + h);
    c->sqCorner[0] = at(c->sqsum, o, o);
    c->sqCorner[1] = at(c->sqsum, o + w, o);
    c->sqCorner[2] = at(c->sqsum, o, o + h);
    c->sqCorner[3] = at(c->sqsum, o + w, o + h);
    const int32_t s1024 = static_cast<int32_t>(s * 1024);
    // The reciprocal of the area with 62 fractional bits. The weights below reduce it to Q20,
    // which puts the division by the area into the weight and spares the evaluation a division.
    const int64_t F = c->area > 0 ? static_cast<int64_t>((1.0 / static_cast<double>(c->area)) * 4611686018427387904.0) : 0;
    for (int32_t i = firstStage < 0 ? 0 : firstStage; i < c->stageCount; ++i) {
        HaarStage& st = c->stages[i];
        for (int32_t k = 0; k < st.count; ++k) {
            const HaarFeature& f = *st.stumps[k].feature;
            HaarScaledFeature& sf = *st.stumps[k].scaled;
            // A width of 0 means there is no third rectangle; the null corner set below passes
            // this on to stageSum.
            const int32_t rects = f.rect[2].width != 0 ? 3 : 2;
            int32_t tw[3] = {0, 0, 0}, th[3] = {0, 0, 0};
            for (int32_t r = 0; r < 3; ++r) {
                if (r >= rects) {
                    sf.rect[r].corner[0] = nullptr;
                    continue;
                }
                // Position and size are rounded separately, so a rectangle can end beyond its
                // scaled edge. At scale 1.25, x 2 and width 2 each become 3 and end at column 6,
                // where 4 * 1.25 is only 5. LOC_HaarReach accounts for this.
                const int32_t tx = (s1024 * f.rect[r].x + 512) >> 10;
                const int32_t ty = (s1024 * f.rect[r].y + 512) >> 10;
                tw[r] = (s1024 * f.rect[r].width + 512) >> 10;
                th[r] = (s1024 * f.rect[r].height + 512) >> 10;
                sf.rect[r].corner[0] = at(c->sum, tx, ty);
                sf.rect[r].corner[1] = at(c->sum, tx + tw[r], ty);
                sf.rect[r].corner[2] = at(c->sum, tx, ty + th[r]);
                sf.rect[r].corner[3] = at(c->sum, tx + tw[r], ty + th[r]);
            }
            int32_t sum0 = 0;
            for (int32_t r = 1; r < rects; ++r) {
                // A stored weight of 2 counts as 2 and any other value as 3. With an area of 400,
                // weight 2 becomes 5243 in Q20.
                const int64_t Wk = f.rect[r].weight == 2 ? 2 : 3;
                const int64_t high = static_cast<int64_t>(static_cast<uint64_t>(Wk * F) >> 32);
                sf.rect[r].weight = static_cast<int32_t>((high + 512) >> 10);
                sum0 = wrapAdd(sum0, wrapMul(sf.rect[r].weight, wrapMul(tw[r], th[r])));
            }
            const int32_t area0 = tw[0] * th[0];
            // Chosen so that the weighted areas nearly cancel and a uniform patch gives about 0.
            // With area 100 against a second rectangle of area 50 and weight 5243, it is (50 -
            // 262150) / 100 = -2621. An empty first rectangle gets 0 to avoid dividing by zero.
            sf.rect[0].weight = area0 != 0 ? ((area0 >> 1) - sum0) / area0 : 0;
        }
    }
}

// Gives the furthest column and row of the integral image that a window at (0, 0) reads, including
// the corners of the deviation area. It repeats the rounding of LOC_PrepareHaarScale and must
// change along with it. Only the scale has to be set beforehand, not the binding.
void LOC_HaarReach(const HaarCascade* c, int32_t firstStage, int32_t* columns, int32_t* rows) {
    const int32_t o = static_cast<int32_t>(c->scale + 0.5);
    int32_t mc = o + static_cast<int32_t>((c->windowWidth - 2) * c->scale + 0.5);
    int32_t mr = o + static_cast<int32_t>((c->windowHeight - 2) * c->scale + 0.5);
    const int32_t s1024 = static_cast<int32_t>(c->scale * 1024);
    for (int32_t i = firstStage < 0 ? 0 : firstStage; i < c->stageCount; ++i) {
        const HaarStage& st = c->stages[i];
        for (int32_t k = 0; k < st.count; ++k) {
            const HaarFeature& f = *st.stumps[k].feature;
            for (int32_t r = 0; r < 3; ++r) {
                const int32_t ec = ((s1024 * f.rect[r].x + 512) >> 10) + ((s1024 * f.rect[r].width + 512) >> 10);
                const int32_t er = ((s1024 * f.rect[r].y + 512) >> 10) + ((s1024 * f.rect[r].height + 512) >> 10);
                mc = ec > mc ? ec : mc;
                mr = er > mr ? er : mr;
            }
        }
    }
    *columns = mc;
    *rows = mr;
}

// Returns 1 when every stage passes. Otherwise it gives the failed stage negated, so a failure at
// stage 0 returns 0, and -1 stands for both a flat window and stage 1. Callers should test for a
// positive value.
int32_t LOC_RunHaarCascadeAt(const HaarCascade* c, int32_t x, int32_t y, int32_t firstStage) {
    int64_t nf;
    int32_t o;
    if (!windowDeviation(c, x, y, &nf, &o)) return -1;
    for (int32_t i = firstStage; i < c->stageCount; ++i) {
        const HaarStage& st = c->stages[i];
        if (stageSum(st, o, nf) < st.threshold + LOC_HAAR_STAGE_EPSILON) return -i;
    }
    return 1;
}

// Also reports the smallest margin by which a stage was met: margins 50, 20 and 35 give 20. The
// score is 0 for a flat window and stays INT64_MAX if the first stage run fails; a failing stage's
// own margin is not recorded.
int32_t LOC_RunHaarCascadeAtMasked(const HaarCascade* c, int32_t x, int32_t y, int32_t firstStage, int64_t* score) {
    *score = INT64_MAX;
    int64_t nf;
    int32_t o;
    if (!windowDeviation(c, x, y, &nf, &o)) {
        *score = 0;
        return -1;
    }
    for (int32_t i = firstStage; i < c->stageCount; ++i) {
        const HaarStage& st = c->stages[i];
        const int64_t margin = stageSum(st, o, nf) - st.threshold;
        // The epsilon is subtracted from the bar here, while LOC_RunHaarCascadeAt adds it, so the
        // two can disagree on a window close to a stage's threshold.
        if (margin < -LOC_HAAR_STAGE_EPSILON) return -i;
        if (margin < *score) *score = margin;
    }
    return 1;
}

// Scans the image and keeps one hit in mode 0 and up to two in the others, written to out in the
// image's pixels. Zero means no hit or no memory and leaves out untouched. counts is written only
// when the scan returned a list, so a caller should initialise it.
int32_t LOC_DetectWithHaarCascade(MemHandle mem, const ImageHeader* image, const ImageHeader* mask,
                                  HaarCascade* cascade, FaceRect out[2], int32_t mode, int32_t counts[2],
                                  ProgressCallback progress, int32_t user, int32_t endPercent) {
    BlockStore* store = VIS_CreateBlockStore(0, mem);
    if (store == nullptr) return 0;
    VIS_ClearBlockStore(store, mem);
    const double step = mode == 1 ? 1.5 : (mode >= 2 && mode <= 4 ? 1.3 : 1.2);
    int32_t kept = 0;
    if (cascade != nullptr && image != nullptr) {
        int32_t found = 0;
        Sequence* hits = LOC_DetectHaarObjects(mem, image, mask, cascade, store, step, mode, &found, progress, user,
                                               endPercent);
        if (hits != nullptr) {
            int32_t local[2] = {0, 0};
            int32_t* cnt = counts != nullptr ? counts : local;
            cnt[0] = cnt[1] = 0;
            const HaarHit* keep[2] = {nullptr, nullptr};
            if (mode == 0) {
                for (int32_t i = 0; i < hits->total; ++i) {
                    const auto* h = static_cast<const HaarHit*>(VIS_GetSequenceItem(hits, i, nullptr));
                    // Strictly greater, so the earliest of equally scored hits stays.
                    if (keep[0] == nullptr || h->score > keep[0]->score) keep[0] = h;
                }
                kept = keep[0] != nullptr ? 1 : 0;
                if (kept) cnt[0] = keep[0]->count;
            } else {
                // Keeps the two hits with the highest counts, best first, with earlier hits ahead
                // on ties. Counts 3, 5, 5 go from {3} to {5, 3} and then {5, 5}, where the first 5
                // stays in front.
                for (int32_t i = 0; i < hits->total; ++i) {
                    const auto* h = static_cast<const HaarHit*>(VIS_GetSequenceItem(hits, i, nullptr));
                    int32_t at = kept;
                    for (int32_t j = 0; j < kept; ++j) {
                        if (keep[j]->count < h->count) {
                            at = j;
                            break;
                        }
                    }
                    if (at >= 2) continue;
                    // The former best moves down before it is overwritten; a hit that goes in
                    // second place simply replaces what is there.
                    if (at == 0) keep[1] = keep[0];
                    keep[at] = h;
                    if (kept < 2) ++kept;
                }
                for (int32_t j = 0; j < kept; ++j) cnt[j] = keep[j]->count;
            }
            for (int32_t j = 0; j < kept; ++j) {
                out[j].left = keep[j]->x;
                out[j].top = keep[j]->y;
                out[j].right = keep[j]->x + keep[j]->width;
                out[j].bottom = keep[j]->y + keep[j]->height;
            }
            // The sign tells callers that the scan reported a found value of 0 although hits were
            // kept. The rectangles are filled in either way.
            if (found == 0) kept = -kept;
        }
    }
    // The kept hits are pointers into the scan's sequence, which was given this store, so their
    // values are copied out before it is released.
    VIS_ReleaseBlockStore(&store, mem);
    return kept;
}

}  // extern "C"
