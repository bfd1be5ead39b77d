// The compiled-in red-eye verifier tables: sizes, record rules, the shares of sources and
// kinds, and the value ranges their format allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "models/redeye_models.h"

namespace {

// Checks three compiled-in verifier tables, each against one row of expected figures. A row holds
// a table's pointers, its expected shares and ranges, and its byte sizes, which are taken with
// sizeof while the arrays are still visible as arrays. TableSizes ties those sizes to the weak
// count. RecordsFollowTheFormat then walks the raw pointers by that count alone, so the count has
// to match the arrays.
struct Expect {
    const char* name;
    const uint8_t* features;
    const int16_t* bins;
    const int16_t* votes;
    int weak;
    size_t featureBytes, binBytes, voteBytes;
    int sources[2];  // 0 and 2
    int kinds[3];    // 0, 1 and 4
    int lowerMin, lowerMax, widthMin, widthMax, voteMin, voteMax;
};

const Expect kModels[] = {
    {"A", RedEyeModelAFeatures, RedEyeModelABins, RedEyeModelAVotes, 180, sizeof(RedEyeModelAFeatures),
     sizeof(RedEyeModelABins), sizeof(RedEyeModelAVotes), {94, 86}, {76, 76, 28}, -2395, -332, 48, 269, -1745, 1602},
    {"B", RedEyeModelBFeatures, RedEyeModelBBins, RedEyeModelBVotes, 70, sizeof(RedEyeModelBFeatures),
     sizeof(RedEyeModelBBins), sizeof(RedEyeModelBVotes), {39, 31}, {29, 26, 15}, -2490, -283, 42, 238, -2037, 2055},
    {"C", RedEyeModelCFeatures, RedEyeModelCBins, RedEyeModelCVotes, 70, sizeof(RedEyeModelCFeatures),
     sizeof(RedEyeModelCBins), sizeof(RedEyeModelCVotes), {33, 37}, {22, 30, 18}, -1507, -291, 42, 177, -2012, 1915},
};

TEST(RedEyeModels, TableSizes) {
    EXPECT_EQ(kModels[0].featureBytes + kModels[0].binBytes + kModels[0].voteBytes, 7560u);
    for (const Expect& m : kModels) {
        SCOPED_TRACE(m.name);
        // One record takes six feature bytes, two 16-bit bin values and sixteen 16-bit votes, 42
        // bytes in all: 180 records make 7560 bytes and 70 make 2940.
        EXPECT_EQ(m.featureBytes, 6u * m.weak);
        EXPECT_EQ(m.binBytes, 4u * m.weak);
        EXPECT_EQ(m.voteBytes, 32u * m.weak);
        if (m.weak == 70) {
            EXPECT_EQ(m.featureBytes + m.binBytes + m.voteBytes, 2940u);
        }
    }
}

TEST(RedEyeModels, RecordsFollowTheFormat) {
    for (const Expect& m : kModels) {
        SCOPED_TRACE(m.name);
        int sources[2] = {}, kinds[3] = {};
        bool allVotesEqual = true;
        for (int i = 0; i < m.weak; ++i) {
            SCOPED_TRACE(i);
            const uint8_t* f = m.features + 6 * i;
            const int source = f[0], kind = f[1], x = f[2], y = f[3], w = f[4], h = f[5];
            // These two checks stop the test, because the counting below puts any source but 0 in
            // the second slot and any kind but 0 and 1 in the third.
            ASSERT_TRUE(source == 0 || source == 2);
            ASSERT_TRUE(kind == 0 || kind == 1 || kind == 4);
            ++sources[source == 0 ? 0 : 1];
            ++kinds[kind == 0 ? 0 : (kind == 1 ? 1 : 2)];
            EXPECT_GE(x, 1);
            EXPECT_LE(x, 21);
            EXPECT_GE(y, 1);
            EXPECT_LE(y, 21);
            // The far edge may reach 23, so a box at x = 21 is at most 2 wide.
            EXPECT_LE(x + w, 23);
            EXPECT_LE(y + h, 23);
            EXPECT_GE(w, 1);
            EXPECT_GE(h, 1);
            if (kind == 0 || kind == 4) {
                EXPECT_EQ(w % 2, 0);
            }
            // Kind 4 falls under both parity rules, so its smallest box is 2 by 2.
            if (kind == 1 || kind == 4) {
                EXPECT_EQ(h % 2, 0);
            }
            const int lower = m.bins[2 * i], width = m.bins[2 * i + 1];
            EXPECT_GE(width, 42);
            EXPECT_GE(lower, m.lowerMin);
            EXPECT_LE(lower, m.lowerMax);
            EXPECT_GE(width, m.widthMin);
            EXPECT_LE(width, m.widthMax);
            for (int b = 0; b < 16; ++b) {
                const int v = m.votes[16 * i + b];
                EXPECT_GE(v, m.voteMin);
                EXPECT_LE(v, m.voteMax);
                // Each vote is compared with the table's very first one, so a single differing
                // vote in any record clears the flag.
                allVotesEqual = allVotesEqual && v == m.votes[0];
            }
        }
        EXPECT_EQ(sources[0], m.sources[0]);
        EXPECT_EQ(sources[1], m.sources[1]);
        EXPECT_EQ(kinds[0], m.kinds[0]);
        EXPECT_EQ(kinds[1], m.kinds[1]);
        EXPECT_EQ(kinds[2], m.kinds[2]);
        // A trained table votes differently in different bins.
        EXPECT_FALSE(allVotesEqual);
    }
}

}  // namespace
