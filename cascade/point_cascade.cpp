// Point-difference cascades: loader, release, binding to plane sets and integrals,
// and the inner-window corner pointers of a window scale.
#include <algorithm>
#include <climits>
#include <cstring>

#include "cascade/cascade.h"
#include "cascade/point_bounds.h"
#include "cascade/stream.h"

namespace {

using cas::readInt32;

// The header is four 32-bit words: the loader takes the stage count at byte 4, the width at 8 and
// the height at 12, and leaves the word at 0 unread.
constexpr int32_t kHeaderBytes = 16;
// Six 32-bit words: feature count, threshold, then the four kind counts.
constexpr int32_t kStageHeadBytes = 24;

int32_t stagePoints(const PointStage& s) { return cas::stagePointCount(s); }

void freeAll(MemHandle mem, void* const* blocks, int n) {
    for (int i = 0; i < n; ++i) MemFree(mem, blocks[i]);
}

// Window pixel of a point in orientation o (0-based) for a width x height window.
// Planes above 3 are outside the format; masking keeps every read inside the set.
inline void turnPoint(uint16_t code, int32_t o, int32_t width, int32_t height, int32_t* plane, int32_t* xo,
                      int32_t* yo) {
    // Bits 0-4 hold x, bits 5-9 y and bits 10-11 the plane. Code 2149 is 2 * 1024 + 3 * 32 + 5, so
    // plane 2, y 3, x 5 and a box side d of 4.
    const int32_t k = (code >> 10) & 3;
    const int32_t y = (code >> 5) & 31;
    const int32_t x = code & 31;
    const int32_t d = 1 << k;
    *plane = k;
    // A point names the top-left pixel of a d x d box, so a flipped axis subtracts d as well, to
    // land on the turned box's own top-left. In a 20 x 20 window, x 5, y 3, d 4 gives (5, 3), (3,
    // 11), (13, 5) and (11, 13) for o = 0 to 3.
    switch (o) {
        case 0: *xo = x; *yo = y; break;
        case 1: *xo = y; *yo = width - x - d; break;
        case 2: *xo = height - y - d; *yo = x; break;
        default: *xo = width - x - d; *yo = height - y - d; break;
    }
}

struct PlaneGeometry {
    int32_t stride;    // plane 0 height x pitch: bytes from one plane to the next
    int32_t pitch[4];
};

// Without a set or its plane 0 the stride and pitches stay zero, and an offset shrinks to the
// turned x alone.
PlaneGeometry planeGeometry(const BoxPlaneSet* set) {
    PlaneGeometry g{};
    if (set == nullptr || set->plane[0] == nullptr) return g;
    g.stride = set->plane[0]->height * set->plane[0]->pitch;
    for (int k = 0; k < 4; ++k) g.pitch[k] = set->plane[k] != nullptr ? set->plane[k]->pitch : 0;
    return g;
}

// Offsets count from the window's pixel in plane 0, so the runners need one base pointer for all
// planes. This relies on plane k starting k strides after plane 0. With stride 5000 and pitch 100,
// plane 2 at (5, 3) gives 10000 + 300 + 5 = 10305.
inline int32_t pointOffset(const PointCascade* c, uint16_t code, int32_t o, const PlaneGeometry& g) {
    int32_t k, x, y;
    turnPoint(code, o, c->windowWidth, c->windowHeight, &k, &x, &y);
    return k * g.stride + y * g.pitch[k] + x;
}

void storeHeaders(PointCascade* c, const void* first, const void* squared, const void* scan) {
    c->first = cas::describeArray(first);
    c->squared = cas::describeArray(squared);
    c->scan = cas::describeArray(scan);
}

void storeSet(ImageHeader* dst[4], const BoxPlaneSet* set) {
    for (int k = 0; k < 4; ++k) dst[k] = set != nullptr ? set->plane[k] : nullptr;
}

// Walks the packed tables of one plane set: true when every offset fits 16 bits.
bool packedOffsetsFit(const PointCascade* c, const PlaneGeometry& g) {
    for (int32_t i = 0; i < c->stageCount; ++i) {
        const PointStage& s = c->stages[i];
        const int32_t n = stagePoints(s);
        // One misfit in one orientation refuses the whole set, because the tables of all four are
        // filled under a single flag.
        for (int32_t o = 0; o < 4; ++o) {
            for (int32_t j = 0; j < n; ++j) {
                const int32_t off = pointOffset(c, s.points[j], o, g);
                if (off < 0 || off > 0xFFFF) return false;
            }
        }
    }
    return true;
}

// The member pointer selects offsets1 or offsets2, so one routine serves both plane sets.
void fillPacked(const PointCascade* c, const PlaneGeometry& g, bool fits, int32_t* (PointStage::*tables)[4]) {
    for (int32_t i = 0; i < c->stageCount; ++i) {
        const PointStage& s = c->stages[i];
        const int32_t n = stagePoints(s);
        for (int32_t o = 0; o < 4; ++o) {
            uint32_t* out = reinterpret_cast<uint32_t*>((s.*tables)[o]);
            // Every kind has an even number of points, so pairing drops none. The n / 2 words
            // leave the upper half of the region free for the limits.
            for (int32_t j = 0; j + 1 < n; j += 2) {
                uint32_t word = 0;
                if (fits) {
                    // The first point of a pair goes in the low half: offsets 3 and 5 become
                    // 0x00050003, the order in which the evaluator unpacks them.
                    word = static_cast<uint32_t>(pointOffset(c, s.points[j], o, g)) |
                           (static_cast<uint32_t>(pointOffset(c, s.points[j + 1], o, g)) << 16);
                }
                out[j >> 1] = word;
            }
        }
    }
}

}  // namespace

namespace cas {

// With threshold 100 and largest table entries 30, 50 and 40 the limits are 11, 61 and 101: a
// score of 10 after the first feature can reach at most 100, which does not pass. A negative kind
// count, no features or no tables leaves out untouched.
void fillFailLimits(const PointStage& s, int32_t* out) {
    int32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (s.kindCounts[k] < 0) return;
        n += s.kindCounts[k];
    }
    if (n == 0 || s.tables == nullptr) return;
    // No early exit unless every partial sum and the margin stay clear of wrapping.
    int64_t reach = s.threshold < 0 ? -static_cast<int64_t>(s.threshold) : s.threshold;
    for (int32_t f = 0; f < n; ++f) {
        const int16_t* t = s.tables + static_cast<intptr_t>(f) * CAS_BIN_COUNT;
        int32_t most = 0;
        // Magnitudes are used here because very negative entries could wrap a sum too; the
        // negation is done in int, so -32768 is handled.
        for (int b = 0; b < CAS_BIN_COUNT; ++b) most = std::max(most, t[b] < 0 ? -t[b] : int32_t(t[b]));
        reach += most;
    }
    if (reach >= INT32_MAX - 1) {
        for (int32_t f = 0; f < n; ++f) out[f] = INT32_MIN;
        return;
    }
    int64_t rest = 0;  // the largest sum the features after f can add
    // Walking backwards builds each remaining sum from the one before it, so a single pass is
    // enough.
    for (int32_t f = n - 1; f >= 0; --f) {
        out[f] = static_cast<int32_t>(static_cast<int64_t>(s.threshold) + 1 - rest);
        const int16_t* t = s.tables + static_cast<intptr_t>(f) * CAS_BIN_COUNT;
        rest += *std::max_element(t, t + CAS_BIN_COUNT);
    }
}

}  // namespace cas

extern "C" PointCascade* CAS_LoadPointCascade(MemHandle mem, PointCascade* parent, const void* model,
                                              int32_t scaleCount) {
    if (model == nullptr || scaleCount < 1) return nullptr;
    const uint8_t* stream = static_cast<const uint8_t*>(model);
    const int32_t stageCount = readInt32(stream + 4);
    if (stageCount < 1) return nullptr;

    // Each allocation is entered here once it succeeds, so a single failure path can release
    // whatever was obtained so far.
    void* blocks[5] = {};
    auto fail = [&]() -> PointCascade* {
        freeAll(mem, blocks, 5);
        return nullptr;
    };

    auto* c = static_cast<PointCascade*>(MemAlloc(mem, sizeof(PointCascade)));
    if (c == nullptr) return fail();
    blocks[0] = c;
    MemSet(c, 0, sizeof(PointCascade));
    c->stageCount = stageCount;
    c->scaleCount = scaleCount;
    c->windowWidth = readInt32(stream + 8);
    c->windowHeight = readInt32(stream + 12);

    c->areas = static_cast<int32_t*>(MemAlloc(mem, static_cast<uint32_t>(scaleCount) * 4u));
    if (c->areas == nullptr) return fail();
    blocks[1] = c->areas;
    double s = 1.0;
    for (int32_t k = 0; k < scaleCount; ++k) {
        // Areas are stored largest scale first: with three scales, entry 2 is for 1.0, entry 1 for
        // 1.2 and entry 0 for 1.44. CAS_RunPointCascade relies on the last entry being scale 1.0.
        c->areas[scaleCount - 1 - k] = cas::innerArea(c->windowWidth, c->windowHeight, s);
        s *= 1.2;
    }

    c->stages = static_cast<PointStage*>(MemAlloc(mem, static_cast<uint32_t>(stageCount) * sizeof(PointStage)));
    if (c->stages == nullptr) return fail();
    blocks[2] = c->stages;
    MemSet(c->stages, 0, static_cast<uint32_t>(stageCount) * sizeof(PointStage));

    // First pass: heads, stream pointers, the point total.
    const uint8_t* p = stream + kHeaderBytes;
    uint32_t total = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        PointStage& st = c->stages[i];
        st.featureCount = readInt32(p);
        st.threshold = readInt32(p + 4);
        for (int k = 0; k < 4; ++k) st.kindCounts[k] = readInt32(p + 8 + 4 * k);
        p += kStageHeadBytes;
        // Points, weak parameters and tables are not copied but point into the stream, which must
        // therefore outlive the cascade.
        st.points = reinterpret_cast<const uint16_t*>(p);
        const int32_t n = stagePoints(st);
        p += 2 * n;
        total += static_cast<uint32_t>(n);
        if (parent == nullptr) {
            st.weak = reinterpret_cast<const WeakParams*>(p);
            p += 8 * st.featureCount;
            st.tables = reinterpret_cast<const int16_t*>(p);
            p += 2 * CAS_BIN_COUNT * st.featureCount;
        } else {
            // A mirror's stream has no weak parameters or tables, so p does not advance past any.
            // The parent needs at least as many stages as the mirror, and the data its pointers
            // refer to must outlive the mirror.
            st.weak = parent->stages[i].weak;
            st.tables = parent->stages[i].tables;
        }
    }

    // Two offset blocks, one per plane set: four orientation tables of all points.
    const uint32_t blockBytes = total > 0 ? 16u * total : 16u;
    auto* set1 = static_cast<int32_t*>(MemAlloc(mem, blockBytes));
    if (set1 == nullptr) return fail();
    blocks[3] = set1;
    auto* set2 = static_cast<int32_t*>(MemAlloc(mem, blockBytes));
    if (set2 == nullptr) return fail();
    blocks[4] = set2;

    uint32_t before = 0;
    for (int32_t i = 0; i < stageCount; ++i) {
        PointStage& st = c->stages[i];
        for (uint32_t o = 0; o < 4; ++o) {
            // Tables are grouped by orientation, then by stage. With stages of 4 and 6 points,
            // total is 10 and stage 1 begins its third orientation at entry 2 * 10 + 4 = 24. Stage
            // 0's first table is the start of the block, which the release function uses to find
            // it.
            st.offsets1[o] = set1 + o * total + before;
            st.offsets2[o] = set2 + o * total + before;
        }
        before += static_cast<uint32_t>(stagePoints(st));
    }
    return c;
}

extern "C" void CAS_ReleasePointCascade(PointCascade** cascade, int32_t /*unused*/, MemHandle mem,
                                        int32_t rangeSize, const void* rangeBase) {
    if (cascade == nullptr || *cascade == nullptr) return;
    PointCascade* c = *cascade;
    if (c->stages != nullptr) {
        // The offset blocks hang on stage 0 whatever the current stage count.
        int32_t* set1 = c->stages[0].offsets1[0];
        int32_t* set2 = c->stages[0].offsets2[0];
        // An offset block inside the caller's range is left alone. Both block addresses are read
        // before the stage array that holds them is freed.
        if (!cas::inRange(set1, rangeBase, rangeSize)) MemFree(mem, set1);
        if (!cas::inRange(set2, rangeBase, rangeSize)) MemFree(mem, set2);
        MemFree(mem, c->stages);
    }
    MemFree(mem, c->areas);
    MemFree(mem, c);
}

extern "C" void CAS_BindPointCascade(PointCascade* c, const void* first, const void* squared, const void* scan,
                                     const BoxPlaneSet* set) {
    if (c == nullptr) return;
    storeHeaders(c, first, squared, scan);
    storeSet(c->set1, set);
    const PlaneGeometry g = planeGeometry(set);
    for (int32_t i = 0; i < c->stageCount; ++i) {
        const PointStage& s = c->stages[i];
        const int32_t n = stagePoints(s);
        for (int32_t o = 0; o < 4; ++o) {
            int32_t* out = s.offsets1[o];
            for (int32_t j = 0; j < n; ++j) out[j] = pointOffset(c, s.points[j], o, g);
        }
        // This overwrites plane set 2's orientation 1 table, so a cascade bound packed earlier
        // must be bound packed again before its packed tables are used.
        cas::fillFailLimits(s, s.offsets2[0]);
    }
}

extern "C" int32_t CAS_BindPointCascadePacked(PointCascade* c, const void* first, const void* squared,
                                              const void* scan, const BoxPlaneSet* set1, const BoxPlaneSet* set2) {
    if (c == nullptr) return CAS_BIND_SET1_TOO_LARGE | CAS_BIND_SET2_TOO_LARGE;
    storeHeaders(c, first, squared, scan);
    storeSet(c->set1, set1);
    storeSet(c->set2, set2);
    const PlaneGeometry g1 = planeGeometry(set1);
    const PlaneGeometry g2 = planeGeometry(set2);
    // A set whose offsets would not fit 16 bits is refused rather than truncated: its
    // tables read the window's first pixel only, and the caller is told.
    const bool fit1 = packedOffsetsFit(c, g1);
    const bool fit2 = packedOffsetsFit(c, g2);
    fillPacked(c, g1, fit1, &PointStage::offsets1);
    fillPacked(c, g2, fit2, &PointStage::offsets2);
    for (int32_t i = 0; i < c->stageCount; ++i) {
        const PointStage& s = c->stages[i];
        // The runners for both packed plane sets read these same limits, since they depend on the
        // threshold and score tables and not on image geometry. Four two-point features fill
        // entries 0-3 with packed words and 4-7 with limits.
        cas::fillFailLimits(s, const_cast<int32_t*>(cas::packedLimits(s)));
    }
    return (fit1 ? 0 : CAS_BIND_SET1_TOO_LARGE) | (fit2 ? 0 : CAS_BIND_SET2_TOO_LARGE);
}

// The corners are derived from the headers stored at binding, so this has to follow a bind and be
// repeated after a new one.
extern "C" void CAS_SetPointWindowScale(PointCascade* c, double s) {
    // Written as a negation so that a NaN scale is rejected too.
    if (c == nullptr || !(s > 0.0)) return;
    // The inner window leaves out a one-pixel border, scaled and rounded. For a 20-pixel side at
    // scale 1.728 the inset is 2 and the inner side 18 * 1.728 = 31.1, so 31.
    const int32_t inset = static_cast<int32_t>(s + 0.5);
    const int32_t iw = static_cast<int32_t>((c->windowWidth - 2) * s + 0.5);
    const int32_t ih = static_cast<int32_t>((c->windowHeight - 2) * s + 0.5);
    cas::setCorners(c->squared, inset, iw, ih, cas::squaredElemSize(c->squared), c->squaredCorners);
    const uint8_t* corners[4];
    // The first and scan integrals have 16-bit elements, hence the fixed size of 2, while the
    // squared integral's element size is looked up from its header.
    cas::setCorners(c->first, inset, iw, ih, 2, corners);
    for (int i = 0; i < 4; ++i) c->firstCorners[i] = reinterpret_cast<const uint16_t*>(corners[i]);
    cas::setCorners(c->scan, inset, iw, ih, 2, corners);
    for (int i = 0; i < 4; ++i) c->scanCorners[i] = reinterpret_cast<const uint16_t*>(corners[i]);
}
