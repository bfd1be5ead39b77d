// Reshaper handle, level rules and the checks of the reshaping entry.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reshape/reshape_internal.h"
#include "tests/support/counting_mem.h"

namespace {

using vpl_test::CountingMem;

TEST(ReshapeEngine, InitAndUninit) {
    CountingMem mem;
    EXPECT_EQ(FRS_Init(mem.handle(), nullptr), FRS_ERR_INVALID_ARG);
    ReshapeEngine* engine = reinterpret_cast<ReshapeEngine*>(&mem);
    mem.failAt(1);
    EXPECT_EQ(FRS_Init(mem.handle(), &engine), FRS_ERR_NO_MEMORY);
    EXPECT_EQ(engine, reinterpret_cast<ReshapeEngine*>(&mem));  // not written on failure
    mem.reset();
    ASSERT_EQ(FRS_Init(mem.handle(), &engine), FRS_OK);
    EXPECT_EQ(vpl_reshape::engineMode(engine), FRS_MODE_BOTH);
    EXPECT_EQ(vpl_reshape::engineSlimLevel(engine), 30);
    EXPECT_EQ(vpl_reshape::engineEyeLevel(engine), 30);
    EXPECT_EQ(FRS_Uninit(engine), FRS_OK);
    EXPECT_EQ(FRS_Uninit(nullptr), FRS_ERR_INVALID_ARG);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(ReshapeEngine, LevelsChooseTheMode) {
    struct Case {
        int32_t slim, eyes;
        int32_t status, mode, storedSlim, storedEyes;
    };
    const Case cases[] = {
        {40, 60, FRS_OK, FRS_MODE_BOTH, 40, 60},
        {-5, 200, FRS_OK, FRS_MODE_BOTH, 30, 100},
        {55, 0, FRS_OK, FRS_MODE_SLIM, 55, 0},
        {0, -1, FRS_OK, FRS_MODE_EYES, 0, 30},
        {0, 101, FRS_OK, FRS_MODE_EYES, 0, 100},
        {0, 0, FRS_ERR_INVALID_ARG, FRS_MODE_EYES, 0, 100},  // refused: the last levels stay
    };
    CountingMem mem;
    ReshapeEngine* engine = nullptr;
    ASSERT_EQ(FRS_Init(mem.handle(), &engine), FRS_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slim * 1000 + c.eyes);
        EXPECT_EQ(FRS_SetLevels(engine, c.slim, c.eyes), c.status);
        EXPECT_EQ(vpl_reshape::engineMode(engine), c.mode);
        EXPECT_EQ(vpl_reshape::engineSlimLevel(engine), c.storedSlim);
        EXPECT_EQ(vpl_reshape::engineEyeLevel(engine), c.storedEyes);
    }
    EXPECT_EQ(FRS_SetLevels(nullptr, 10, 10), FRS_ERR_INVALID_ARG);
    FRS_Uninit(engine);
}

TEST(ReshapeEngine, Version) {
    VersionRecord v;
    std::memset(&v, 0, sizeof(v));
    FRS_GetVersion(&v);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.build, 0);
    EXPECT_EQ(v.revision, 3);
    EXPECT_STREQ(v.versionText, "1.2.0.3");
    EXPECT_STREQ(v.dateText, "04/08/2013");
    ASSERT_NE(v.legalText, nullptr);
    FRS_GetVersion(nullptr);
}

struct Frame {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64 * 48 * 3, 128);
    ImageBuffer image{};
    Frame(uint32_t format, int32_t width, int32_t height) {
        image.format = format;
        image.width = width;
        image.height = height;
        const bool packed = format == 0x501 || format == 0x503 || format == 0x506;
        for (int p = 0; p < 3; ++p) {
            image.plane[p] = bytes.data() + p * 64 * 48;
            image.pitch[p] = packed ? 2 * width : width;
        }
    }
};

TEST(ReshapeProcess, RefusesWhatItCannotReshape) {
    CountingMem mem;
    ReshapeEngine* engine = nullptr;
    ASSERT_EQ(FRS_Init(mem.handle(), &engine), FRS_OK);
    const FaceRect face = {4, 4, 30, 30};
    const int32_t upright = 1;
    const ReshapeFaces one = {&face, &upright, 1, nullptr, 0};
    struct Case {
        const char* name;
        uint32_t format;
        int32_t width, height;
    };
    const Case refused[] = {
        {"format 0x506", 0x506, 32, 32}, {"format 0x803", 0x803, 32, 32}, {"format 0x201", 0x201, 32, 32},
        {"odd width 0x501", 0x501, 31, 32}, {"odd width 0x603", 0x603, 31, 32},
        {"odd height 0x601", 0x601, 32, 31}, {"odd height 0x801", 0x801, 32, 31},
        {"odd width 0x802", 0x802, 31, 32}, {"width 0", 0x801, 0, 32},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Frame f(c.format, c.width, c.height);
        EXPECT_EQ(FRS_Process(engine, &f.image, &one, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    }
    Frame f(0x801, 32, 32);
    const ReshapeFaces noOrientations = {&face, nullptr, 1, nullptr, 0};
    EXPECT_EQ(FRS_Process(nullptr, &f.image, &one, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    EXPECT_EQ(FRS_Process(engine, nullptr, &one, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    EXPECT_EQ(FRS_Process(engine, &f.image, nullptr, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    EXPECT_EQ(FRS_Process(engine, &f.image, &noOrientations, nullptr, nullptr, 0), FRS_ERR_INVALID_ARG);
    Frame other(0x801, 30, 32);
    EXPECT_EQ(FRS_Process(engine, &f.image, &one, &other.image, nullptr, 0), FRS_ERR_INVALID_ARG);
    // A face without a usable orientation is passed over, so nothing is left to refuse.
    const int32_t tilted = 7;
    const ReshapeFaces skipped = {&face, &tilted, 1, nullptr, 0};
    EXPECT_EQ(FRS_Process(engine, &f.image, &skipped, &f.image, nullptr, 0), FRS_OK);
    // Key points cannot be located yet: an upright face is reported as not reshaped and
    // the picture is left as it was.
    const std::vector<uint8_t> before = f.bytes;
    EXPECT_NE(FRS_Process(engine, &f.image, &one, &f.image, nullptr, 0), FRS_OK);
    EXPECT_EQ(f.bytes, before);
    FRS_Uninit(engine);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
