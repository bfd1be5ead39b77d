/*
 * Tests block stores, which hand out 8-aligned pieces from a chain of blocks starting at bottom,
 * with free counting the bytes left in the top block. A child store gives its blocks back to its
 * parent when cleared or released, whereas a cleared root keeps its own for reuse. Children are
 * released before their parents, because the return changes the parent's chain. Failed allocations
 * must leave both stores unchanged.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;

// Offset of the first piece in a block: the header size rounded up to a multiple of 8, as 17 would
// become 24.
constexpr int32_t kHead = (sizeof(StoreBlock) + 7) & ~7;

TEST(BlockStore, BlockSizesRoundUpToEightBytes) {
    // Zero and negative sizes select 8064; others round up, so 1 gives 8 and 100 gives 104.
    // Initialising allocates no block, hence the null bottom.
    struct Case {
        int32_t given, want;
    } cases[] = {{8060, 8064}, {0, 8064}, {-1, 8064}, {1, 8}, {8064, 8064}, {100, 104}};
    for (const auto& c : cases) {
        BlockStore s;
        VIS_InitBlockStore(&s, c.given);
        EXPECT_EQ(s.block_size, c.want) << c.given;
        EXPECT_EQ(s.signature, VIS_STORE_MAGIC);
        EXPECT_EQ(s.bottom, nullptr);
        EXPECT_EQ(s.free, 0);
    }
}

TEST(BlockStore, CarvingsUpToABlockRoom) {
    CountingMem mem;
    BlockStore* s = VIS_CreateBlockStore(0, mem.handle());
    ASSERT_NE(s, nullptr);
    // The most a single block can give. One byte more is refused before a block is allocated,
    // while the exact amount leaves free at 0.
    const uint32_t room = (8064 - kHead) & ~7;
    EXPECT_EQ(VIS_StoreAlloc(s, room + 1, mem.handle()), nullptr);
    EXPECT_EQ(s->bottom, nullptr);
    uint8_t* p = static_cast<uint8_t*>(VIS_StoreAlloc(s, room, mem.handle()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, reinterpret_cast<uint8_t*>(s->top) + kHead);
    EXPECT_EQ(s->free, 0);
    // The next carving, however small, opens a second block; carvings stay 8-aligned.
    uint8_t* q = static_cast<uint8_t*>(VIS_StoreAlloc(s, 3, mem.handle()));
    uint8_t* r = static_cast<uint8_t*>(VIS_StoreAlloc(s, 3, mem.handle()));
    EXPECT_NE(s->top, s->bottom);
    EXPECT_EQ(r - q, 8);
    EXPECT_EQ(VIS_StoreAlloc(nullptr, 4, mem.handle()), nullptr);
    VIS_ReleaseBlockStore(&s, mem.handle());
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(BlockStore, ChildBlocksReturnToTheParentInOrder) {
    CountingMem mem;
    BlockStore* parent = VIS_CreateBlockStore(0, mem.handle());
    ASSERT_NE(VIS_StoreAlloc(parent, 100, mem.handle()), nullptr);
    StoreBlock* p1 = parent->top;
    BlockStore* child = VIS_CreateChildBlockStore(parent, mem.handle());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, parent);
    // Two pieces of 8000 bytes cannot share an 8064-byte block, so the child ends up with k1 and
    // k2.
    ASSERT_NE(VIS_StoreAlloc(child, 8000, mem.handle()), nullptr);
    ASSERT_NE(VIS_StoreAlloc(child, 8000, mem.handle()), nullptr);
    StoreBlock* k1 = child->bottom;
    StoreBlock* k2 = k1->next;
    ASSERT_NE(k2, nullptr);
    EXPECT_EQ(parent->bottom, p1);
    EXPECT_EQ(p1->next, nullptr);
    BlockStorePos pos;
    // Saving and restoring puts top back to p1 while p2 stays linked behind it. The child's blocks
    // must then be inserted in mid-chain, after top and before p2.
    VIS_SaveStorePos(parent, &pos);
    ASSERT_NE(VIS_StoreAlloc(parent, 8000, mem.handle()), nullptr);
    StoreBlock* p2 = parent->top;
    VIS_RestoreStorePos(parent, &pos);
    EXPECT_EQ(parent->top, p1);

    VIS_ReleaseBlockStore(&child, mem.handle());
    StoreBlock* chain[] = {p1, k1, k2, p2};
    StoreBlock* b = parent->bottom;
    for (StoreBlock* want : chain) {
        ASSERT_EQ(b, want);
        b = b->next;
    }
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(parent->top, p1);
    // Four blocks and the parent record are all that is left.
    EXPECT_EQ(mem.liveBlocks(), 5u);
    VIS_ReleaseBlockStore(&parent, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(BlockStore, ChildOfAnEmptyParentLeavesItEmptyUntilReleased) {
    CountingMem mem;
    BlockStore* parent = VIS_CreateBlockStore(0, mem.handle());
    BlockStore* child = VIS_CreateChildBlockStore(parent, mem.handle());
    ASSERT_NE(VIS_StoreAlloc(child, 100, mem.handle()), nullptr);
    EXPECT_EQ(parent->bottom, nullptr);
    EXPECT_EQ(parent->top, nullptr);
    StoreBlock* k1 = child->bottom;
    VIS_ClearBlockStore(child, mem.handle());  // a child's clear hands its blocks back
    EXPECT_EQ(child->bottom, nullptr);
    EXPECT_EQ(parent->bottom, k1);
    // The parent now owns k1, yet free stays 0, so none of that block's room is counted as open.
    EXPECT_EQ(parent->free, 0);
    VIS_ReleaseBlockStore(&child, mem.handle());
    VIS_ReleaseBlockStore(&parent, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(VIS_CreateChildBlockStore(nullptr, mem.handle()), nullptr);
}

TEST(BlockStore, ClearOfARootStartsOverAtTheBottomBlock) {
    CountingMem mem;
    BlockStore* s = VIS_CreateBlockStore(0, mem.handle());
    // Two pieces of 5000 bytes exceed 8064, so there are two blocks. Clearing rewinds to the first
    // without freeing the second, which is why the same address comes back and the live count
    // holds.
    void* first = VIS_StoreAlloc(s, 5000, mem.handle());
    VIS_StoreAlloc(s, 5000, mem.handle());
    size_t blocks = mem.liveBlocks();
    VIS_ClearBlockStore(s, mem.handle());
    EXPECT_EQ(s->top, s->bottom);
    EXPECT_EQ(s->free, 8064 - kHead);
    EXPECT_EQ(VIS_StoreAlloc(s, 5000, mem.handle()), first);
    VIS_StoreAlloc(s, 5000, mem.handle());  // reuses the second block
    EXPECT_EQ(mem.liveBlocks(), blocks);
    VIS_ReleaseBlockStore(&s, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(BlockStore, OutOfMemoryLeavesStoresUnchanged) {
    CountingMem mem;
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateBlockStore(0, mem.handle()), nullptr);
    mem.reset();
    BlockStore* parent = VIS_CreateBlockStore(0, mem.handle());
    // The armed failure is spent once: the same call right after it succeeds.
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateChildBlockStore(parent, mem.handle()), nullptr);
    BlockStore* child = VIS_CreateChildBlockStore(parent, mem.handle());
    mem.failAt(1);
    EXPECT_EQ(VIS_StoreAlloc(child, 64, mem.handle()), nullptr);
    EXPECT_EQ(child->bottom, nullptr);
    EXPECT_EQ(parent->bottom, nullptr);
    EXPECT_EQ(parent->free, 0);
    ASSERT_NE(VIS_StoreAlloc(parent, 64, mem.handle()), nullptr);
    // Here the parent already holds a block in use, unlike at the first failure, so a half-done
    // request from the child would show as a changed field.
    BlockStore before = *parent;
    mem.failAt(1);
    EXPECT_EQ(VIS_StoreAlloc(child, 64, mem.handle()), nullptr);
    EXPECT_EQ(std::memcmp(&before, parent, sizeof before), 0);
    VIS_ReleaseBlockStore(&child, mem.handle());
    VIS_ReleaseBlockStore(&parent, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
