/*
 * Exercises allocation, fill, copy and free through the memory service, first with a null handle
 * and then with a counting handle that records live blocks and bytes, can refuse a chosen
 * allocation and reports blocks it does not own.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "tests/support/counting_mem.h"

TEST(MemoryService, NullHandleUsesTheStandardAllocator) {
    void* block = MemAlloc(nullptr, 64);
    ASSERT_NE(block, nullptr);
    MemSet(block, 0x1FF, 64);  // only the low byte of the value is used
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0xFF);
    MemFree(nullptr, block);
    MemFree(nullptr, nullptr);
}

TEST(MemoryService, CountingHandleTracksAndRefuses) {
    vpl_test::CountingMem mem;
    void* a = MemAlloc(mem.handle(), 10);
    void* b = MemAlloc(mem.handle(), 20);
    EXPECT_EQ(mem.liveBlocks(), 2u);
    EXPECT_EQ(mem.liveBytes(), 30u);
    char src[20] = "copied bytes";
    MemCpy(b, src, sizeof src);
    EXPECT_EQ(std::memcmp(b, src, sizeof src), 0);
    MemFree(mem.handle(), a);
    MemFree(mem.handle(), b);
    EXPECT_EQ(mem.liveBlocks(), 0u);

    // The count starts at this call, not at the handle's creation: two blocks were allocated
    // earlier, yet the next one succeeds and the one after it is refused.
    mem.failAt(2);
    void* first = MemAlloc(mem.handle(), 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(MemAlloc(mem.handle(), 8), nullptr);
    MemFree(mem.handle(), first);

    int local = 0;
    MemFree(mem.handle(), &local);  // a foreign block is reported, not freed
    EXPECT_EQ(mem.badFrees(), 1);
}
