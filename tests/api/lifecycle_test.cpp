// Engine creation and destruction, parameter storage, results and version, through the
// public header and the shared library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/porcelane.h"
#include "tests/support/counting_mem.h"
#include "tests/support/engine_fixture.h"

namespace {

using vpl_test::CountingMem;

RetouchParams oneFace() {
    RetouchParams p;
    // Clears padding bytes as well as members, because tests compare whole parameter blocks with
    // memcmp.
    std::memset(&p, 0, sizeof(p));
    p.faceCount = 1;
    p.face[0] = {10, 10, 50, 50};
    p.orientation[0] = 1;
    return p;
}

TEST(EngineLifecycle, NullOutPointerIsRefusedWithoutAllocating) {
    CountingMem mem;
    EXPECT_EQ(VPL_Init(mem.handle(), nullptr), VPL_ERR_INVALID_ARG);
    // No call at all to the memory handle shows that the null check comes before the first
    // allocation.
    EXPECT_EQ(mem.calls(), 0);
}

TEST(EngineLifecycle, EachRefusedAllocationFailsCleanly) {
    CountingMem mem;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
    // The good run measures how many allocations a start makes, so the loop below covers each one
    // without a fixed number.
    const int allocations = mem.calls();
    ASSERT_EQ(VPL_Uninit(&engine), VPL_OK);
    ASSERT_EQ(mem.liveBlocks(), 0u);
    // The handle comes first; the engine's own five blocks (red-eye record and buffer,
    // parameters, face block, results) come last. Between them lie the allocations of
    // the reshaper and the softening library, whose refusal is a failed start.
    ASSERT_GE(allocations, 7);
    for (int n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("refused allocation " + std::to_string(n));
        mem.failAt(n);
        // Any non-null value will do: it makes the null check after the failed start prove that
        // VPL_Init cleared the pointer itself.
        engine = reinterpret_cast<RetouchEngine*>(&mem);
        const int32_t status = VPL_Init(mem.handle(), &engine);
        // With 12 allocations, for example, refusing number 1 or numbers 8 to 12 must report no
        // memory, and refusing 2 to 7 must report a failed start.
        if (n == 1 || n > allocations - 5) {
            EXPECT_EQ(status, VPL_ERR_NO_MEMORY);
        } else {
            EXPECT_EQ(status, VPL_ERR_START_OR_CANCEL);
        }
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(mem.liveBlocks(), 0u);
        EXPECT_EQ(mem.badFrees(), 0);
    }
}

TEST(EngineLifecycle, FreshEngineHoldsZeroParamsAndResults) {
    CountingMem mem;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
    RetouchParams params;
    // The records start out non-zero, so the comparison with zero passes only if the getters wrote
    // them in full.
    std::memset(&params, 0xCD, sizeof(params));
    RetouchResult result;
    std::memset(&result, 0xCD, sizeof(result));
    ASSERT_EQ(VPL_GetParam(engine, &params), VPL_OK);
    ASSERT_EQ(VPL_GetResult(engine, &result), VPL_OK);
    const RetouchParams zeroParams{};
    const RetouchResult zeroResult{};
    EXPECT_EQ(std::memcmp(&params, &zeroParams, sizeof(params)), 0);
    EXPECT_EQ(std::memcmp(&result, &zeroResult, sizeof(result)), 0);
    ASSERT_EQ(VPL_Uninit(&engine), VPL_OK);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EngineLifecycle, UninitClearsPointerAndRefusesTwice) {
    CountingMem mem;
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(VPL_Init(mem.handle(), &engine), VPL_OK);
    EXPECT_NE(engine, nullptr);
    EXPECT_EQ(VPL_Uninit(&engine), VPL_OK);
    EXPECT_EQ(engine, nullptr);
    // The first call set the pointer to null, so this one is refused for the null it finds,
    // without touching the freed engine.
    EXPECT_EQ(VPL_Uninit(&engine), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_Uninit(nullptr), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(EngineLifecycle, EnginesAreIndependent) {
    CountingMem memA, memB;
    RetouchEngine* a = nullptr;
    RetouchEngine* b = nullptr;
    ASSERT_EQ(VPL_Init(memA.handle(), &a), VPL_OK);
    ASSERT_EQ(VPL_Init(memB.handle(), &b), VPL_OK);
    RetouchParams p = oneFace();
    p.slimLevel[0] = 77;
    ASSERT_EQ(VPL_SetParam(a, &p), VPL_OK);
    RetouchParams fromB;
    ASSERT_EQ(VPL_GetParam(b, &fromB), VPL_OK);
    // A face count of 0 shows that storing into one engine did not reach the other.
    EXPECT_EQ(fromB.faceCount, 0);
    ASSERT_EQ(VPL_Uninit(&a), VPL_OK);
    EXPECT_EQ(memA.liveBlocks(), 0u);
    // Releasing the first engine must leave the second one's blocks in place, which is why each
    // has its own counting handle.
    EXPECT_GT(memB.liveBlocks(), 0u);
    ASSERT_EQ(VPL_Uninit(&b), VPL_OK);
    EXPECT_EQ(memB.liveBlocks(), 0u);
}

class EngineTest : public vpl_test::EngineFixture {};

TEST_F(EngineTest, SetParamChecksInOrderAndKeepsBlockOnFailure) {
    struct Case {
        const char* name;
        int32_t count;
        int badFace;        // face whose orientation is replaced, -1 for none
        int32_t badCode;
        int32_t expected;
    };
    // Counts below 1 mean no face and counts above 10 are invalid. Orientations must be 1 to 4,
    // but only for counted faces: code 0 on face 3 passes when the count is 1.
    const Case cases[] = {
        {"count 0", 0, -1, 0, VPL_ERR_NO_FACE},
        {"count -3", -3, -1, 0, VPL_ERR_NO_FACE},
        {"count 11", 11, -1, 0, VPL_ERR_INVALID_ARG},
        {"face 1 orientation 5", 2, 1, 5, VPL_ERR_BAD_ORIENTATION},
        {"face 0 orientation 0", 1, 0, 0, VPL_ERR_BAD_ORIENTATION},
        {"face 9 orientation -1", 10, 9, -1, VPL_ERR_BAD_ORIENTATION},
        {"uncounted face 3 orientation 0", 1, 3, 0, VPL_OK},
        {"ten faces", 10, -1, 0, VPL_OK},
    };
    // Holds the last accepted block. It starts as a valid set, so even the first refused case has
    // something to be compared with.
    RetouchParams stored = oneFace();
    stored.slimLevel[0] = 12;
    ASSERT_EQ(VPL_SetParam(engine_, &stored), VPL_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetouchParams p;
        std::memset(&p, 0, sizeof(p));
        p.faceCount = c.count;
        // Cycles through the valid codes, giving face 0 code 1, face 3 code 4 and face 9 code 2,
        // so the replaced one is the only bad orientation.
        for (int i = 0; i < 10; ++i) p.orientation[i] = 1 + i % 4;
        if (c.badFace >= 0) p.orientation[c.badFace] = c.badCode;
        p.redEye = 3;
        p.face[9] = {-100, 5, -200, 7};  // rectangles are checked by VPL_Process, not here
        EXPECT_EQ(VPL_SetParam(engine_, &p), c.expected);
        RetouchParams back;
        ASSERT_EQ(VPL_GetParam(engine_, &back), VPL_OK);
        // After a refusal the engine must still return the last accepted block, byte for byte.
        // After success it returns the new one, including entries beyond the face count.
        const RetouchParams& want = c.expected == VPL_OK ? p : stored;
        EXPECT_EQ(std::memcmp(&back, &want, sizeof(back)), 0);
        if (c.expected == VPL_OK) stored = p;
    }
}

TEST_F(EngineTest, NullArgumentsAreRefused) {
    // A valid block, so the null engine is the only reason for the first refusal.
    RetouchParams p = oneFace();
    RetouchResult r;
    EXPECT_EQ(VPL_SetParam(nullptr, &p), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_SetParam(engine_, nullptr), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_GetParam(nullptr, &p), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_GetParam(engine_, nullptr), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_GetResult(nullptr, &r), VPL_ERR_INVALID_ARG);
    EXPECT_EQ(VPL_GetResult(engine_, nullptr), VPL_ERR_INVALID_ARG);
}

TEST(Version, ProductRecord) {
    VersionRecord v;
    std::memset(&v, 0, sizeof(v));
    VPL_GetVersion(&v);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(v.build, 10721);
    EXPECT_EQ(v.revision, 53);
    // The text pointers are asserted first because the string comparisons and strlen below would
    // read through them.
    ASSERT_NE(v.versionText, nullptr);
    ASSERT_NE(v.dateText, nullptr);
    ASSERT_NE(v.legalText, nullptr);
    EXPECT_STREQ(v.versionText, "Veltrix_Porcelane_1.0.10721.53");
    EXPECT_STREQ(v.dateText, "07/08/2014");
    EXPECT_GT(std::strlen(v.legalText), 0u);
    VPL_GetVersion(nullptr);  // ignored
}

}  // namespace
