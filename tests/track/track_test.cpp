// Tracker handle lifecycle and the checks of its entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/counting_mem.h"
#include "track/track.h"

namespace {

using vpl_test::CountingMem;

ImageBuffer frame(uint32_t format, std::vector<uint8_t>& bytes) {
    ImageBuffer f{};
    f.format = format;
    f.width = 64;
    f.height = 48;
    for (int p = 0; p < 3; ++p) {
        f.plane[p] = bytes.data();
        f.pitch[p] = 256;
    }
    return f;
}

TEST(Tracker, CreateChecksArgumentsAndFormats) {
    std::vector<uint8_t> bytes(256 * 48);
    struct Case {
        uint32_t format;
        int32_t capacity;
        int32_t expected;
    };
    const Case cases[] = {
        {0x801, 10, FTK_OK},  {0x101, 10, FTK_OK},  {0x302, 1, FTK_OK},   {0x605, 10, FTK_OK},
        {0x901, 10, FTK_OK},  {0xA01, 10, FTK_OK},  {0x506, 10, FTK_ERR_INVALID_ARG},
        {0x701, 10, FTK_ERR_INVALID_ARG}, {0x801, 0, FTK_ERR_INVALID_ARG}, {0x801, -1, FTK_ERR_INVALID_ARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        CountingMem mem;
        ImageBuffer f = frame(c.format, bytes);
        TrackResult result{nullptr, 7, 0};
        TrackerHandle* tracker = nullptr;
        EXPECT_EQ(FTK_CreateTracker(mem.handle(), &f, &result, &tracker, 8, 16, c.capacity), c.expected);
        if (c.expected == FTK_OK) {
            EXPECT_NE(tracker, nullptr);
            EXPECT_NE(result.faces, nullptr);
            EXPECT_EQ(result.count, 0);
        } else {
            EXPECT_EQ(tracker, nullptr);
        }
        EXPECT_EQ(FTK_DestroyTracker(mem.handle(), &tracker, &result.faces), FTK_OK);
        EXPECT_EQ(tracker, nullptr);
        EXPECT_EQ(result.faces, nullptr);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
    CountingMem mem;
    ImageBuffer f = frame(0x801, bytes);
    TrackResult result{};
    TrackerHandle* tracker = nullptr;
    EXPECT_EQ(FTK_CreateTracker(mem.handle(), &f, nullptr, &tracker, 8, 16, 10), FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_CreateTracker(mem.handle(), &f, &result, nullptr, 8, 16, 10), FTK_ERR_INVALID_ARG);
}

TEST(Tracker, RefusedAllocationsLeaveNothing) {
    std::vector<uint8_t> bytes(256 * 48);
    ImageBuffer f = frame(0x801, bytes);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        CountingMem mem;
        mem.failAt(n);
        TrackResult result{nullptr, 0, 0};
        TrackerHandle* tracker = nullptr;
        EXPECT_EQ(FTK_CreateTracker(mem.handle(), &f, &result, &tracker, 8, 16, 10), FTK_ERR_NO_MEMORY);
        EXPECT_EQ(tracker, nullptr);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

TEST(Tracker, TrackingAndInterval) {
    std::vector<uint8_t> bytes(256 * 48);
    CountingMem mem;
    ImageBuffer f = frame(0x801, bytes);
    TrackResult result{};
    TrackerHandle* tracker = nullptr;
    ASSERT_EQ(FTK_CreateTracker(mem.handle(), &f, &result, &tracker, 8, 16, 10), FTK_OK);
    EXPECT_EQ(FTK_SetRedetectInterval(tracker, 5), FTK_OK);
    EXPECT_EQ(FTK_SetRedetectInterval(tracker, -1), FTK_OK);
    EXPECT_EQ(FTK_SetRedetectInterval(nullptr, 5), FTK_ERR_INVALID_ARG);
    ASSERT_EQ(FTK_TrackFaces(mem.handle(), tracker, &f, &result, 8, nullptr, 0, nullptr, 0), FTK_OK);
    EXPECT_GE(result.count, 0);
    EXPECT_LE(result.count, 10);
    EXPECT_GE(result.orientation, 1);
    EXPECT_LE(result.orientation, 4);
    EXPECT_EQ(FTK_TrackFaces(mem.handle(), nullptr, &f, &result, 8, nullptr, 0, nullptr, 0), FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_TrackFaces(mem.handle(), tracker, nullptr, &result, 8, nullptr, 0, nullptr, 0), FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_TrackFaces(mem.handle(), tracker, &f, nullptr, 8, nullptr, 0, nullptr, 0), FTK_ERR_INVALID_ARG);
    FTK_DestroyTracker(mem.handle(), &tracker, &result.faces);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(FTK_DestroyTracker(mem.handle(), &tracker, &result.faces), FTK_OK);  // twice is harmless
}

TEST(Tracker, Version) {
    const TrackerVersion* v = FTK_GetVersion();
    EXPECT_EQ(v->major, 3);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->build, 12019);
    EXPECT_EQ(v->revision, 86);
    const char* base = reinterpret_cast<const char*>(v);
    EXPECT_EQ(base + 16, v->text);
    EXPECT_EQ(base + 56, v->date);
    EXPECT_EQ(base + 76, v->notice);
    // The banner names the engine and ends with the version; every text ends inside its field.
    const std::string banner(v->text, strnlen(v->text, sizeof(v->text)));
    ASSERT_LT(banner.size(), sizeof(v->text));
    ASSERT_GT(banner.size(), 13u);
    EXPECT_EQ(banner.substr(banner.size() - 13), " 3.1.12019.86");
    EXPECT_STREQ(v->date, "11/27/2013");
    EXPECT_LT(strnlen(v->notice, sizeof(v->notice)), sizeof(v->notice));
    EXPECT_GT(strnlen(v->notice, sizeof(v->notice)), 0u);
}

}  // namespace
