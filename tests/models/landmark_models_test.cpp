// The landmark locator's compiled-in tables: every table read with a small validator of
// its stored format (exact byte size, stage and classifier counts, per-kind and
// per-rectangle-count totals, rectangles inside the window, value signs and ranges).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "models/landmark_models.h"

namespace {

// Reads a table front to back as little-endian values. A read past the end sets a flag that is
// never cleared, returns 0 and leaves the position alone, so one check of ok() after the last read
// covers them all.
class Reader {
public:
    explicit Reader(const ModelTable& t) : p_(t.data), n_(t.size) {}
    bool ok() const { return ok_; }
    size_t used() const { return at_; }
    uint64_t take(int bytes) {
        if (at_ + static_cast<size_t>(bytes) > n_) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        // The lowest byte comes first: 10 27 00 00 in hex reads as 0x2710, which is 10000. At most
        // 8 bytes may be asked for, or the shift would exceed the 64-bit value.
        for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p_[at_ + i]) << (8 * i);
        at_ += static_cast<size_t>(bytes);
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(take(4)); }
    int64_t i64() { return static_cast<int64_t>(take(8)); }
    uint8_t u8() { return static_cast<uint8_t>(take(1)); }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

bool trained(const ModelTable& t) { return t.size != 0; }

// ---- Eye model: upright rectangle cascade.

enum Kind { EdgeX, EdgeY, LineX, LineY, Checker, ShiftedPair, TransposedPair, EndThirdX, EndThirdY, EndQuarterX, EndQuarterY };
// Must equal the number of enumerators in Kind. Their order matters as well, because a stage
// stores its classifiers grouped by kind in that order.
constexpr int kKinds = 11;
// One row for each stage and one column for each kind. A row adds up to the stage's classifier
// count: the first has 2 + 2 + 1 = 5.
constexpr int kEyeCounts[8][kKinds] = {
    {0, 0, 0, 2, 0, 0, 2, 0, 1, 0, 0},  {0, 1, 2, 2, 0, 3, 0, 1, 1, 0, 0},
    {3, 3, 6, 4, 0, 3, 1, 0, 0, 0, 0},  {2, 2, 11, 7, 0, 6, 1, 0, 1, 0, 0},
    {3, 0, 16, 13, 2, 6, 0, 0, 0, 0, 0}, {5, 5, 14, 11, 0, 13, 1, 0, 1, 0, 0},
    {4, 6, 17, 13, 2, 15, 2, 0, 0, 1, 0}, {5, 5, 23, 15, 3, 14, 2, 1, 0, 1, 1},
};

struct Rect {
    int x, y, w, h;
};

TEST(LandmarkEyeModel, HasTheStoredLayoutCountsAndSize) {
    const ModelTable& t = LandmarkEyeModel;
    if (!trained(t)) {
        EXPECT_EQ(t.data, nullptr);
        GTEST_SKIP() << "eye model not trained";
    }
    ASSERT_NE(t.data, nullptr);
    // The size follows from the layout: 16 header bytes, 8 stages of 52, 285 classifiers of 208,
    // and 4 more for the third rectangle of each of the 7 checkers, so 16 + 416 + 59280 + 28 =
    // 59740.
    EXPECT_EQ(t.size, 59740u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data) % 4u, 0u);
    Reader r(t);
    r.i32();  // not read by the loader
    ASSERT_EQ(r.i32(), 8);
    const int W = r.i32(), H = r.i32();
    ASSERT_EQ(W, 20);
    ASSERT_EQ(H, 20);
    const int perStage[8] = {5, 10, 20, 30, 40, 50, 60, 70};
    int total = 0;
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE("stage " + std::to_string(s));
        const int n = r.i32();
        // Counts are asserted and not merely expected because they decide how many bytes the loops
        // consume; after a wrong one every later value would be read from the wrong place.
        ASSERT_EQ(n, perStage[s]);
        int counts[kKinds], sum = 0;
        for (int k = 0; k < kKinds; ++k) {
            counts[k] = r.i32();
            EXPECT_EQ(counts[k], kEyeCounts[s][k]);
            sum += counts[k];
        }
        ASSERT_EQ(sum, n);
        EXPECT_LT(r.i32(), 0);  // stage threshold
        int64_t reach = 0;      // the largest stage sum the scores can make
        for (int k = 0; k < kKinds; ++k)
            for (int j = 0; j < counts[k]; ++j) {
                SCOPED_TRACE("kind " + std::to_string(k));
                Rect q[3];
                // A checker stores three rectangles and the other kinds two, so the kind must be
                // known before the bins that follow can be found.
                const int nr = k == Checker ? 3 : 2;
                for (int i = 0; i < nr; ++i) {
                    q[i].x = r.u8();
                    q[i].y = r.u8();
                    q[i].w = r.u8();
                    q[i].h = r.u8();
                    EXPECT_GE(q[i].w, 1);
                    EXPECT_GE(q[i].h, 1);
                    EXPECT_LE(q[i].x + q[i].w, W);
                    EXPECT_LE(q[i].y + q[i].h, H);
                }
                const Rect& a = q[0];
                const Rect& b = q[1];
                // The second rectangle's size is tied to the first by kind: an EdgeX of width 8
                // needs a second width of 4. A transposed pair may be 6 by 4 with 4 by 6, but not
                // square, where turning it would change nothing.
                switch (k) {
                    case EdgeX: EXPECT_EQ(a.w, 2 * b.w); EXPECT_EQ(a.h, b.h); break;
                    case EdgeY: EXPECT_EQ(a.h, 2 * b.h); EXPECT_NE(a.h, b.h); break;
                    case LineX: case EndThirdX: EXPECT_EQ(a.w, 3 * b.w); EXPECT_EQ(a.h, b.h); break;
                    case LineY: case EndThirdY: EXPECT_EQ(a.h, 3 * b.h); EXPECT_NE(a.h, b.h); break;
                    case EndQuarterX: EXPECT_EQ(a.w, 4 * b.w); EXPECT_EQ(a.h, b.h); break;
                    case EndQuarterY: EXPECT_EQ(a.h, 4 * b.h); EXPECT_NE(a.h, b.h); break;
                    case Checker: EXPECT_EQ(a.w % 2, 0); EXPECT_EQ(a.h % 2, 0); break;
                    case ShiftedPair: EXPECT_EQ(a.w, b.w); EXPECT_EQ(a.h, b.h); break;
                    case TransposedPair: EXPECT_NE(a.w, b.w); EXPECT_EQ(a.w, b.h); EXPECT_EQ(a.h, b.w); break;
                    default: break;
                }
                int32_t mx = INT32_MIN;
                for (int i = 0; i < 48; ++i) {
                    const int32_t v = r.i32();
                    EXPECT_LE(v, 35791394);
                    EXPECT_GE(v, -35791394);
                    mx = std::max(mx, v);
                }
                // A window picks one bin per classifier, so adding the largest bins bounds the
                // stage sum from above. The limit per bin is not enough alone: 70 * 35791394 =
                // 2505397580 is more than 32 signed bits hold.
                reach += mx;
                EXPECT_LT(r.i32(), 0);  // bias
                EXPECT_GT(r.i32(), 0);  // gain
                ++total;
            }
        EXPECT_LT(reach, INT64_C(2147483647));
    }
    EXPECT_EQ(total, 285);
    EXPECT_TRUE(r.ok());
    // Together with ok(), this shows that the layout used up the table exactly, with no bytes left
    // over.
    EXPECT_EQ(r.used(), 59740u);
}

// ---- Nose, mouth and face models: Haar cascades.

struct HaarCase {
    const char* name;
    const ModelTable* table;
    uint32_t bytes;
    uint32_t memory;
    int W, H;
    std::vector<int> stumps;
    // Stumps with two and with three rectangles over the whole model; together they equal the sum
    // of the stage counts, as 199 + 50 = 249 for the nose.
    int two, three;
    int thresholdSign;  // of every stage threshold
    int firstRun;       // first stage the locator runs (the face search's pre-checks replace two)
};

const std::vector<HaarCase>& haarCases() {
    static const std::vector<HaarCase> c = {
        {"nose", &LandmarkNoseModel, 8819, 36208, 18, 13, {7, 10, 16, 22, 28, 38, 54, 74}, 199, 50, -1, 0},
        {"mouth", &LandmarkMouthModel, 10597, 44104, 18, 13, {6, 15, 32, 51, 68, 54, 78}, 270, 34, -1, 0},
        {"face", &LandmarkFaceModel, 19824, 82096, 20, 20, {3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103}, 488, 79, 1, 2},
    };
    return c;
}

// Taken as Q40, where 2^40 stands for one, this is about 0.0001.
constexpr int64_t kMarginQ40 = 109951163;

TEST(LandmarkHaarModels, HaveTheStoredLayoutCountsAndSizes) {
    for (const HaarCase& c : haarCases()) {
        SCOPED_TRACE(c.name);
        const ModelTable& t = *c.table;
        if (!trained(t)) {
            EXPECT_EQ(t.data, nullptr);
            continue;
        }
        ASSERT_NE(t.data, nullptr);
        // For the nose: 7 header bytes, 8 stages of 12, 199 stumps of 34 and 50 of 39 give 7 + 96
        // + 6766 + 1950 = 8819.
        EXPECT_EQ(t.size, c.bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data) % 4u, 0u);
        Reader r(t);
        const uint32_t memory = static_cast<uint32_t>(r.take(4));
        const int stages = r.u8();
        ASSERT_EQ(stages, static_cast<int>(c.stumps.size()));
        EXPECT_EQ(r.u8(), c.W);
        EXPECT_EQ(r.u8(), c.H);
        int total = 0, two = 0, three = 0;
        for (int s = 0; s < stages; ++s) {
            SCOPED_TRACE("stage " + std::to_string(s));
            const int n = r.i32();
            ASSERT_EQ(n, c.stumps[s]);
            const int64_t thr = r.i64();
            // A threshold of zero counts as negative here.
            EXPECT_EQ(thr > 0 ? 1 : -1, c.thresholdSign);
            int64_t hi = 0, lo = 0;  // the largest and smallest stage sums the leaves can make
            for (int j = 0; j < n; ++j) {
                const int64_t l0 = r.i64(), l1 = r.i64();
                // Each stump adds one of its two leaves, so the extremes are sums of the larger
                // and the smaller leaves. Leaves (-3, 5) and (2, -1) give 7 and -4.
                hi += std::max(l0, l1);
                lo += std::min(l0, l1);
                EXPECT_EQ(r.u8(), 0);    // left child
                EXPECT_EQ(r.u8(), 255);  // right child
                r.i32();                 // feature threshold, Q31
                EXPECT_EQ(r.u8(), 0);    // feature type
                const int rects = r.u8();
                ASSERT_TRUE(rects == 2 || rects == 3);
                (rects == 2 ? two : three)++;
                for (int k = 0; k < rects; ++k) {
                    // The declarators are evaluated from left to right, so the bytes are taken in
                    // stored order. As arguments of one function call, these reads would have no
                    // fixed order.
                    const int weight = r.u8(), x = r.u8(), y = r.u8(), w = r.u8(), h = r.u8();
                    if (k == 0)
                        EXPECT_EQ(weight, 255);
                    else
                        EXPECT_TRUE(weight == 2 || weight == 3);
                    EXPECT_GE(w, 1);
                    EXPECT_GE(h, 1);
                    EXPECT_LE(x + w, c.W);
                    EXPECT_LE(y + h, c.H);
                }
                ++total;
            }
            // Every stage can pass; every stage the locator runs can also fail.
            EXPECT_GE(hi, thr + kMarginQ40);
            // For the face model, stages 0 and 1 are below firstRun, so they are checked for being
            // able to pass but not for being able to fail.
            if (s >= c.firstRun) {
                EXPECT_LT(lo, thr - kMarginQ40);
            }
        }
        EXPECT_EQ(two, c.two);
        EXPECT_EQ(three, c.three);
        // The table's first field must match this formula: 160 + 24 * 8 + 144 * 249 = 36208 for
        // the nose.
        EXPECT_EQ(memory, 160u + 24u * static_cast<uint32_t>(stages) + 144u * static_cast<uint32_t>(total));
        EXPECT_EQ(memory, c.memory);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.used(), static_cast<size_t>(c.bytes));
    }
}

}  // namespace
