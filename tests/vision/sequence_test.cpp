/*
 * Exercises sequences, which keep their elements in a ring of blocks carved from a block store.
 * Elements go in by single pushes or through a writer, and come out by index, through a reader, or
 * by pops at either end. Releasing the store is what frees a sequence here, after which the live
 * block count must be zero.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;

struct Rec28 {
    int32_t v[7];
};

int32_t valueAt(const Sequence* s, int32_t i) {
    // Dereferences without a null check, so i must be an index that the sequence accepts.
    return *static_cast<const int32_t*>(VIS_GetSequenceItem(s, i, nullptr));
}

struct SeqFixture : ::testing::Test {
    void SetUp() override {
        store = VIS_CreateBlockStore(0, mem.handle());
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        VIS_ReleaseBlockStore(&store, mem.handle());
        EXPECT_EQ(mem.liveBlocks(), 0u);
        EXPECT_EQ(mem.badFrees(), 0);
    }
    CountingMem mem;
    BlockStore* store = nullptr;
};

TEST_F(SeqFixture, GrowsInPlaceWhileNothingElseIsCarved) {
    Sequence* s = VIS_CreateSequence(0, 56, 28, store, mem.handle());
    ASSERT_NE(s, nullptr);
    // delta is the number of elements added per growth, here as many as fit in 1024 bytes: 1024 /
    // 28 = 36.
    EXPECT_EQ(s->delta, 36);
    EXPECT_EQ(s->flags, VIS_SEQUENCE_MAGIC);
    for (int32_t i = 0; i < 200; ++i) {
        Rec28 r = {{i, i, i, i, i, i, i}};
        ASSERT_NE(VIS_PushSequence(s, &r, mem.handle()), nullptr);
        if (i == 0) {
            EXPECT_EQ(s->block_end - s->first->data, 36 * 28);
        }
    }
    // Blocks form a ring, so a lone block is its own next. 200 elements take six growths of 36,
    // which is 216 places or 6048 bytes and fits one 8064-byte store block.
    EXPECT_EQ(s->first->next, s->first);  // still one block
    EXPECT_EQ(s->total, 200);
    EXPECT_EQ(s->first->count, 200);
    for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(valueAt(s, i), i);
}

TEST_F(SeqFixture, ItemIndexWrapsOnceEachWay) {
    Sequence* s = VIS_CreateSequence(0, 56, 4, store, mem.handle());
    EXPECT_EQ(VIS_GetSequenceItem(s, 0, nullptr), nullptr);
    EXPECT_EQ(VIS_GetSequenceItem(s, -1, nullptr), nullptr);
    for (int32_t i = 0; i < 5; ++i) VIS_PushSequence(s, &i, mem.handle());
    // An index is shifted by total at most once, so with 5 elements -5 to 9 are accepted: 9 - 5 =
    // 4 and -1 + 5 = 4, but 10 and -6 stay out of range.
    struct Case {
        int32_t index, want;  // want -1: null
    } cases[] = {{0, 0}, {4, 4}, {-1, 4}, {-5, 0}, {5, 0}, {9, 4}, {10, -1}, {-6, -1}, {INT32_MIN, -1}};
    for (const auto& c : cases) {
        const void* p = VIS_GetSequenceItem(s, c.index, nullptr);
        if (c.want < 0) {
            EXPECT_EQ(p, nullptr) << c.index;
        } else {
            ASSERT_NE(p, nullptr) << c.index;
            EXPECT_EQ(*static_cast<const int32_t*>(p), c.want) << c.index;
        }
    }
    SequenceBlock* b = nullptr;
    VIS_GetSequenceItem(s, 2, &b);
    EXPECT_EQ(b, s->first);
}

TEST_F(SeqFixture, BlocksSpanOtherCarvingsAndPopInOrder) {
    Sequence* s = VIS_CreateSequence(0, 56, 4, store, mem.handle());
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_NE(VIS_PushSequence(s, &i, mem.handle()), nullptr);
        if (i % 300 == 0) VIS_StoreAlloc(store, 24, mem.handle());  // forces a new block
    }
    EXPECT_NE(s->first->next, s->first);
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(valueAt(s, i), i);
    SequenceReader r;
    VIS_StartSequenceRead(s, &r, 0);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(*reinterpret_cast<int32_t*>(r.ptr), i);
        r.ptr += 4;
        // The caller moves ptr itself and must hop once it reaches block_max, or it would read
        // past the block. After the last element the hop follows the ring back to the first block.
        if (r.ptr >= r.block_max) VIS_NextSequenceReadBlock(&r, 1);
    }
    EXPECT_EQ(r.ptr, s->first->data);  // wrapped to the first element
    VIS_StartSequenceRead(s, &r, 1);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(r.ptr), 999);

    int32_t back[400], front[300];
    // A final argument of 0 pops from the end and 1 from the front. The output keeps sequence
    // order, so back starts with 600 rather than 999.
    VIS_PopSequenceItems(s, back, 400, 0);
    for (int32_t i = 0; i < 400; ++i) ASSERT_EQ(back[i], 600 + i);
    VIS_PopSequenceItems(s, front, 300, 1);
    for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(front[i], i);
    EXPECT_EQ(s->total, 300);
    for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(valueAt(s, i), 300 + i);
    // A null destination discards the items. A negative count pops nothing, and 5000 is cut to the
    // 300 that remain.
    VIS_PopSequenceItems(s, nullptr, -1, 0);
    EXPECT_EQ(s->total, 300);
    VIS_PopSequenceItems(s, nullptr, 5000, 1);
    EXPECT_EQ(s->total, 0);
    EXPECT_EQ(s->first, nullptr);
}

TEST_F(SeqFixture, ClearedSequenceReusesItsBlocks) {
    Sequence* s = VIS_CreateSequence(0, 56, 28, store, mem.handle());
    Rec28 r = {};
    for (int i = 0; i < 100; ++i) VIS_PushSequence(s, &r, mem.handle());
    // This carving stops growth in place, so the unchanged store->free and store->top below show
    // that the second 100 pushes drew on free_blocks.
    VIS_StoreAlloc(store, 8, mem.handle());
    SequenceBlock* old = s->first;
    VIS_ClearSequence(s);
    EXPECT_EQ(s->total, 0);
    EXPECT_EQ(s->first, nullptr);
    EXPECT_EQ(s->free_blocks, old);
    const int32_t freeBefore = store->free;
    StoreBlock* topBefore = store->top;
    for (int i = 0; i < 100; ++i) ASSERT_NE(VIS_PushSequence(s, &r, mem.handle()), nullptr);
    EXPECT_EQ(s->first, old);
    EXPECT_EQ(store->free, freeBefore);
    EXPECT_EQ(store->top, topBefore);
    VIS_ClearSequence(nullptr);
}

TEST_F(SeqFixture, RefusesHeadersAndElementsItCannotHold) {
    // Largest element a store block can hold: the block less its header rounded up to 8 and less
    // one SequenceBlock, rounded down to 8. One byte more is refused.
    const int32_t room = (8064 - static_cast<int32_t>((sizeof(StoreBlock) + 7) & ~7) -
                          static_cast<int32_t>(sizeof(SequenceBlock))) & ~7;
    EXPECT_EQ(VIS_CreateSequence(0, 55, 4, store, mem.handle()), nullptr);
    EXPECT_EQ(VIS_CreateSequence(0, 56, 0, store, mem.handle()), nullptr);
    EXPECT_EQ(VIS_CreateSequence(0, 56, 4, nullptr, mem.handle()), nullptr);
    EXPECT_EQ(VIS_CreateSequence(0, 56, room + 1, store, mem.handle()), nullptr);
    // Elements above 1024 bytes grow one at a time and stay reachable.
    Sequence* big = VIS_CreateSequence(3, 64, 2000, store, mem.handle());
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->delta, 1);
    EXPECT_EQ(big->flags, VIS_SEQUENCE_MAGIC + 3);
    std::vector<uint8_t> e(2000);
    for (int i = 0; i < 9; ++i) {
        // Marking the first and last byte reveals overlap between neighbours. Nine elements are
        // 18000 bytes, so they span at least three store blocks.
        e[0] = static_cast<uint8_t>(i);
        e[1999] = static_cast<uint8_t>(i);
        ASSERT_NE(VIS_PushSequence(big, e.data(), mem.handle()), nullptr);
    }
    for (int i = 0; i < 9; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(VIS_GetSequenceItem(big, i, nullptr));
        EXPECT_EQ(p[0], i);
        EXPECT_EQ(p[1999], i);
    }
}

TEST_F(SeqFixture, WriterAppendsAndGivesBackTheUnusedEnd) {
    Sequence* s = VIS_CreateSequence(0, 56, 4, store, mem.handle());
    SequenceWriter w;
    VIS_StartSequenceWrite(s, &w);
    for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(VIS_WriteSequenceItem(&w, &i, mem.handle()), 1);
    EXPECT_EQ(VIS_EndSequenceWrite(&w), s);
    EXPECT_EQ(s->total, 3000);
    for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(valueAt(s, i), i);
    EXPECT_EQ(s->block_end, s->write_pos);
    // Start of the unused part of the top block. Carvings are 8-aligned, so up to 7 bytes may lie
    // between the last element and this point once the write has ended.
    uint8_t* freePos = reinterpret_cast<uint8_t*>(store->top) + store->block_size - store->free;
    EXPECT_GE(freePos, s->write_pos);
    EXPECT_LT(freePos - s->write_pos, 8);
    // Appending after an ended write continues the same sequence.
    int32_t x = 3000;
    VIS_PushSequence(s, &x, mem.handle());
    EXPECT_EQ(valueAt(s, -1), 3000);
    EXPECT_EQ(VIS_EndSequenceWrite(nullptr), nullptr);
}

TEST(SequenceMemory, CreateReturnsNullWhenTheStoreCannotGrow) {
    CountingMem mem;
    BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateSequence(0, 56, 4, store, mem.handle()), nullptr);
    // Creating the store allocated no block; the sequence header is the first carving and needs
    // one, so a failure there leaves bottom null.
    EXPECT_EQ(store->bottom, nullptr);
    VIS_ReleaseBlockStore(&store, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(SequenceMemory, WriterStopsWhenTheStoreCannotGrow) {
    // 10000 items are 40000 bytes, which take at least five 8064-byte blocks. One exists before
    // failFrom, so at least four more allocations are needed, and a limit of up to 4 has to stop
    // the writer.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        CountingMem mem;
        BlockStore* store = VIS_CreateBlockStore(0, mem.handle());
        Sequence* s = VIS_CreateSequence(0, 56, 4, store, mem.handle());
        mem.failFrom(failAt);
        SequenceWriter w;
        VIS_StartSequenceWrite(s, &w);
        int32_t written = 0;
        for (int32_t i = 0; i < 10000; ++i) {
            if (!VIS_WriteSequenceItem(&w, &i, mem.handle())) break;
            ++written;
        }
        VIS_EndSequenceWrite(&w);
        EXPECT_LT(written, 10000);
        EXPECT_EQ(s->total, written);
        for (int32_t i = 0; i < written; ++i) ASSERT_EQ(valueAt(s, i), i);
        // A failed push leaves the sequence as it was.
        int32_t x = -1;
        // Allocations are still refused and the writer stopped for want of room, so this push has
        // nowhere to go.
        EXPECT_EQ(VIS_PushSequence(s, &x, mem.handle()), nullptr);
        EXPECT_EQ(s->total, written);
        mem.reset();
        VIS_ReleaseBlockStore(&store, mem.handle());
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

}  // namespace
