/*
 * Checks the aligned heap and the scratch arena built on it. Blocks are requested through a memory
 * handle: RecordingMem shows the raw sizes asked for, and CountingMem counts live blocks and bad
 * frees and can make a request fail. An arena hands out pieces of its own buffer until a request
 * does not fit, then takes a heap block that it keeps track of until that block is freed singly or
 * the arena is destroyed. That is why the leak checks come after the arena is destroyed.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;
using vtest::RecordingMem;

TEST(AlignedHeap, RawSizesFollowTheSizeClass) {
    // Sizes below 4096 get 40 extra bytes and larger ones 72: 4095 gives 4135, 4096 gives 4168.
    struct Case {
        uint32_t size, raw;
    } cases[] = {{0, 40}, {1, 41}, {4095, 4135}, {4096, 4168}, {100000, 100072}};
    for (const auto& c : cases) {
        RecordingMem rec;
        void* p = VIS_Alloc(c.size, rec.handle());
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(rec.sizes.size(), 1u);
        EXPECT_EQ(rec.sizes[0], c.raw) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        // The offset is the room in front of the aligned pointer. It must be at least 9, and at
        // most 40, or a small block would run past its end: size 1 has 41 raw bytes, which leaves
        // one byte at offset 40.
        uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(rec.raw[0]);
        EXPECT_GE(off, 9u);
        EXPECT_LE(off, 40u);
        EXPECT_EQ(VIS_Free(&p, rec.handle()), 0);
        EXPECT_EQ(p, nullptr);
    }
}

TEST(AlignedHeap, HugeAndNegativeSizesAreRefused) {
    RecordingMem rec;
    rec.limit = 0;  // refuse everything actually asked for
    EXPECT_EQ(VIS_Alloc(0x40000000u, rec.handle()), nullptr);
    ASSERT_EQ(rec.sizes.size(), 1u);
    // 0x40000000 is the largest size still passed on, with 72 (0x48) bytes added. One byte more
    // must be turned down before the handle is asked, which the empty list below confirms.
    EXPECT_EQ(rec.sizes[0], 0x40000048u);
    rec.sizes.clear();
    EXPECT_EQ(VIS_Alloc(0x40000001u, rec.handle()), nullptr);
    EXPECT_EQ(VIS_Alloc(static_cast<uint32_t>(-1), rec.handle()), nullptr);
    EXPECT_EQ(VIS_AllocZeroed(static_cast<uint32_t>(-64), rec.handle()), nullptr);
    EXPECT_TRUE(rec.sizes.empty());
    // Only 16 bytes below 2^32, so adding the overhead in 32 bits could wrap to a tiny request. It
    // comes after the empty check because this call need only return null.
    EXPECT_EQ(VIS_AllocAligned(0xFFFFFFF0u, rec.handle()), nullptr);
}

TEST(AlignedHeap, ZeroedBlocksStartZero) {
    CountingMem mem;
    uint8_t* p = static_cast<uint8_t*>(VIS_AllocZeroed(300, mem.handle()));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << i;
    VIS_Free(&p, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(AlignedHeap, FreeRefusesWhatItDidNotHandOut) {
    CountingMem mem;
    ScratchArena* arena = VIS_ArenaCreate(256, mem.handle());
    ASSERT_NE(arena, nullptr);
    // An arena piece that happens to be 32-aligned.
    void* piece = nullptr;
    // Pieces of 4 bytes follow one another, so eight in a row cover 32 bytes and one of them lies
    // on a 32-byte boundary. Alignment alone therefore cannot be the reason for the refusal.
    for (int i = 0; i < 8 && piece == nullptr; ++i) {
        void* p = VIS_ArenaAlloc(4, arena);
        if (reinterpret_cast<uintptr_t>(p) % 32 == 0) piece = p;
    }
    ASSERT_NE(piece, nullptr);
    void* keep = piece;
    EXPECT_EQ(VIS_Free(&piece, mem.handle()), -1);
    EXPECT_EQ(piece, keep);

    // A foreign 32-aligned pointer inside a caller's buffer, and a misaligned one.
    alignas(32) uint8_t buffer[128];
    std::memset(buffer, 0, sizeof buffer);
    // Offset 64 leaves initialised bytes of the buffer in front of the pointer, so a look at what
    // precedes it stays within the array.
    void* foreign = buffer + 64;
    EXPECT_EQ(VIS_Free(&foreign, mem.handle()), -1);
    EXPECT_EQ(foreign, buffer + 64);
    void* odd = VIS_Alloc(16, mem.handle());
    void* shifted = static_cast<uint8_t*>(odd) + 4;
    EXPECT_EQ(VIS_Free(&shifted, mem.handle()), -1);
    // Freeing through the true address still works, so the refused attempt left the block intact.
    EXPECT_EQ(VIS_Free(&odd, mem.handle()), 0);

    VIS_ArenaDestroy(&arena);
    EXPECT_EQ(arena, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(AlignedHeap, SecondFreeThroughTheSameAddressIsHarmless) {
    CountingMem mem;
    void* p = VIS_Alloc(10, mem.handle());
    EXPECT_EQ(VIS_Free(&p, mem.handle()), 0);
    // The first free set p to null, so the second has nothing to do and reports 0, as does a null
    // address.
    EXPECT_EQ(VIS_Free(&p, mem.handle()), 0);
    EXPECT_EQ(VIS_Free(static_cast<void**>(nullptr), mem.handle()), 0);
    EXPECT_EQ(mem.badFrees(), 0);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(ScratchArena, CarvesInFourByteStepsThenFallsBackToTheHeap) {
    CountingMem mem;
    // Room for exactly one image header (28 bytes with 32-bit pointers).
    const int32_t header = static_cast<int32_t>(sizeof(ImageHeader));
    ScratchArena* a = VIS_ArenaCreate(header, mem.handle());
    ASSERT_NE(a, nullptr);
    // A request of 0 bytes returns the current position and uses nothing up, so the next piece
    // starts at the same base.
    EXPECT_EQ(VIS_ArenaAlloc(0, a), a->base);
    EXPECT_EQ(VIS_ArenaAlloc(header, a), a->base);
    EXPECT_EQ(a->used, header);
    size_t before = mem.liveBlocks();
    void* heap = VIS_ArenaAlloc(1, a);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(mem.liveBlocks(), before + 1);
    // The arena was full, so the piece came from the heap and did not move the fill mark.
    EXPECT_EQ(a->used, header);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap) % 32, 0u);
    VIS_ArenaReset(a);
    EXPECT_EQ(a->used, 0);
    uint8_t* p5 = static_cast<uint8_t*>(VIS_ArenaAlloc(5, a));
    uint8_t* p1 = static_cast<uint8_t*>(VIS_ArenaAlloc(1, a));
    // 5 bytes are rounded up to 8 before the next piece starts.
    EXPECT_EQ(p1 - p5, 8);
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(ScratchArena, RefusesBadSizesAndNullArenas) {
    CountingMem mem;
    EXPECT_EQ(VIS_ArenaCreate(0, mem.handle()), nullptr);
    EXPECT_EQ(VIS_ArenaCreate(-5, mem.handle()), nullptr);
    EXPECT_EQ(mem.calls(), 0);
    EXPECT_EQ(VIS_ArenaAlloc(4, nullptr), nullptr);
    ScratchArena* a = VIS_ArenaCreate(64, mem.handle());
    EXPECT_EQ(VIS_ArenaAlloc(-1, a), nullptr);
    EXPECT_EQ(VIS_ArenaAlloc(INT32_MIN, a), nullptr);
    EXPECT_EQ(a->used, 0);
    VIS_ArenaDestroy(&a);
    // The first call cleared a, so repeating it must do nothing.
    VIS_ArenaDestroy(&a);
    VIS_ArenaDestroy(nullptr);
    VIS_ArenaReset(nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(ScratchArena, OverflowBlocksAreFreedWithTheArenaOrSingly) {
    CountingMem mem;
    ScratchArena* a = VIS_ArenaCreate(16, mem.handle());
    ASSERT_NE(a, nullptr);
    void* blocks[4];
    for (auto& b : blocks) {
        b = VIS_ArenaAlloc(100, a);
        ASSERT_NE(b, nullptr);
        // Fills the whole piece, so bookkeeping that overlapped the caller's 100 bytes would be
        // damaged and upset the frees below.
        std::memset(b, 1, 100);
    }
    // Four overflow blocks plus the arena's own block.
    EXPECT_EQ(mem.liveBlocks(), 5u);
    // Freed early in the middle and at the head of the arena's list.
    EXPECT_EQ(VIS_Free(&blocks[1], mem.handle()), 0);
    EXPECT_EQ(VIS_Free(&blocks[3], mem.handle()), 0);
    EXPECT_EQ(mem.liveBlocks(), 3u);
    // A reset rewinds the buffer but does not free overflow blocks; the arena and blocks 0 and 2
    // stay live until it is destroyed.
    VIS_ArenaReset(a);
    EXPECT_EQ(mem.liveBlocks(), 3u);
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(ScratchArena, HandMadeHeadSendsEverythingToTheHeap) {
    CountingMem mem;
    ScratchArena head = VIS_HeapArena(mem.handle());
    void* p = VIS_ArenaAlloc(40, &head);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(head.used, 0);
    EXPECT_EQ(mem.liveBlocks(), 1u);
    // The single free must also take the block off the head's list, otherwise destroying the head
    // below would free it again.
    EXPECT_EQ(VIS_Free(&p, mem.handle()), 0);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    ScratchArena* headPtr = &head;
    VIS_ArenaDestroy(&headPtr);  // nothing to free: the head is the caller's
    EXPECT_EQ(headPtr, nullptr);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(ScratchArena, ZeroedArenaStartsZero) {
    CountingMem mem;  // fills fresh blocks with 0xA5
    ScratchArena* a = VIS_ArenaCreateZeroed(96, mem.handle());
    ASSERT_NE(a, nullptr);
    uint8_t* p = static_cast<uint8_t*>(VIS_ArenaAlloc(96, a));
    EXPECT_EQ(p, a->base);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(p[i], 0);
    VIS_ArenaDestroy(&a);
}

TEST(ScratchArena, OutOfMemoryGivesNullAndLeaksNothing) {
    CountingMem mem;
    mem.failAt(1);
    EXPECT_EQ(VIS_ArenaCreate(64, mem.handle()), nullptr);
    mem.failAt(1);
    EXPECT_EQ(VIS_ArenaCreateZeroed(64, mem.handle()), nullptr);
    mem.reset();
    // An arena of 8 bytes cannot hold 64, so the request goes to the heap and meets the armed
    // failure.
    ScratchArena* a = VIS_ArenaCreate(8, mem.handle());
    mem.failAt(1);
    EXPECT_EQ(VIS_ArenaAlloc(64, a), nullptr);
    EXPECT_EQ(a->used, 0);
    mem.failAt(1);
    EXPECT_EQ(VIS_Alloc(64, mem.handle()), nullptr);
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
