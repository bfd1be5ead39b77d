// The face finder's compiled-in tables: sizes, per-kind counts, value ranges, the fixed
// first records, and that every stage can both pass and fail a window.
#include <gtest/gtest.h>

#include <algorithm>

#include "models/redeye_face_finder_models.h"
#include "redeye/face_finder.h"

namespace {

// Walks both compiled-in face models record by record and compares them with literal numbers. The
// table pairs each model with its expected per-stage kind counts and stage thresholds. The first
// test uses the model's own counts to split one flat record array into stages and kinds, checks
// the fields, and adds up the score extremes to compare them with the thresholds. The second test
// pins the opening record of both models.
struct TableCase {
    const char* name;
    const FaceFinderModel* model;
    int32_t counts[4][6];
    int32_t thresholds[4];
};

const TableCase kTables[] = {
    {"frontal",
     &kFaceFinderFrontal,
     {{2, 0, 0, 2, 1, 0}, {7, 3, 1, 2, 0, 2}, {8, 9, 12, 5, 13, 3}, {18, 24, 9, 13, 23, 13}},
     {-352, -71, 443, 572}},
    {"half-profile",
     &kFaceFinderProfile,
     {{1, 2, 1, 0, 1, 0}, {2, 3, 1, 3, 4, 2}, {20, 8, 9, 8, 4, 1}, {19, 33, 17, 9, 15, 7}},
     {-369, 318, 1644, 2660}},
};

TEST(RedEyeFaceFinderTables, Format) {
    // The four stages hold 5 + 15 + 50 + 100 = 170 records; at 44 bytes these take 7,480, and the
    // 24 counts fill the other 96 at four bytes apiece. A padded or widened field changes these
    // sums and stops the build.
    static_assert(sizeof(FaceFinderModel) == 7576, "stored size");
    static_assert(sizeof(FaceWeakClassifier) == 44, "record size");
    for (const TableCase& c : kTables) {
        const FaceFinderModel& m = *c.model;
        const int32_t sizes[4] = {5, 15, 50, 100};
        // The index runs on across stages and is not reset: stage 1 starts at record 5, stage 2 at
        // 20 and stage 3 at 70. A wrong count would shift the records that follow it.
        int k = 0;
        for (int st = 0; st < 4; ++st) {
            int32_t sum = 0;
            for (int g = 0; g < 6; ++g) {
                EXPECT_EQ(m.counts[st][g], c.counts[st][g]) << c.name << " stage " << st << " kind " << g;
                sum += m.counts[st][g];
            }
            EXPECT_EQ(sum, sizes[st]) << c.name;
            EXPECT_EQ(rde::kFaceStageSizes[st], sizes[st]);
            // Records stand in the order of the count table: luma 0, 1, 4, then Cr 0, 1, 4.
            int64_t best = 0, worst = 0;
            for (int g = 0; g < 6; ++g) {
                for (int32_t i = 0; i < m.counts[st][g]; ++i, ++k) {
                    const FaceWeakClassifier& w = m.weak[k];
                    EXPECT_EQ(w.plane, g < 3 ? 0 : 2) << c.name << " " << k;
                    EXPECT_EQ(w.kind, (g % 3) == 0 ? 0 : ((g % 3) == 1 ? 1 : 4)) << c.name << " " << k;
                    EXPECT_GE(w.x, 1);
                    EXPECT_LE(w.x, 21);
                    EXPECT_GE(w.y, 1);
                    EXPECT_LE(w.y, 21);
                    EXPECT_GE(w.w, 1);
                    EXPECT_LE(w.w, 22);
                    EXPECT_GE(w.h, 1);
                    EXPECT_LE(w.h, 22);
                    // A mirrored feature starts at column 23 - x - w, so a sum above 23 would put
                    // its corner left of the window.
                    EXPECT_LE(w.x + w.w, 23) << c.name << " " << k;
                    EXPECT_LE(w.y + w.h, 23) << c.name << " " << k;
                    EXPECT_GE(w.gain, 125);
                    EXPECT_LE(w.gain, 963);
                    EXPECT_GE(w.offset, 122304);
                    EXPECT_LE(w.offset, 363916);
                    for (int16_t s : w.scores) {
                        EXPECT_GE(s, -1973) << c.name << " " << k;
                        EXPECT_LE(s, 1942) << c.name << " " << k;
                    }
                    // A record adds one of its 16 scores, so these sums bound the stage total from
                    // both sides. No real window need reach either bound.
                    best += *std::max_element(w.scores, w.scores + 16);
                    worst += *std::min_element(w.scores, w.scores + 16);
                }
            }
            // Every stage can pass and can fail a window.
            EXPECT_GE(best, c.thresholds[st]) << c.name << " stage " << st;
            EXPECT_LT(worst, c.thresholds[st]) << c.name << " stage " << st;
        }
        EXPECT_EQ(k, FACE_FINDER_WEAK_COUNT);
    }
    EXPECT_EQ(rde::kFrontalFaceThresholds[0], -352);
    EXPECT_EQ(rde::kFrontalFaceThresholds[3], 572);
    EXPECT_EQ(rde::kProfileFaceThresholds[0], -369);
    EXPECT_EQ(rde::kProfileFaceThresholds[3], 2660);
}

TEST(RedEyeFaceFinderTables, FixedFirstRecords) {
    // The loose ranges above would miss a small change of value; exact numbers here catch it.
    const FaceWeakClassifier& f = kFaceFinderFrontal.weak[0];
    EXPECT_EQ(f.plane, 0);
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.x, 1);
    EXPECT_EQ(f.y, 1);
    EXPECT_EQ(f.w, 10);
    EXPECT_EQ(f.h, 20);
    EXPECT_EQ(f.gain, 496);
    EXPECT_EQ(f.offset, 293136);
    const int16_t scores[16] = {-1263, 272, 542, 590, 449, 312, 143, -84, -241, -340, -346, -410, -362, -301, -371, -1351};
    for (int b = 0; b < 16; ++b) EXPECT_EQ(f.scores[b], scores[b]) << b;
    const FaceWeakClassifier& p = kFaceFinderProfile.weak[0];
    EXPECT_EQ(p.plane, 0);
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    EXPECT_EQ(p.w, 6);
    EXPECT_EQ(p.h, 8);
    EXPECT_EQ(p.gain, 461);
    EXPECT_EQ(p.offset, 262309);
}

}  // namespace
