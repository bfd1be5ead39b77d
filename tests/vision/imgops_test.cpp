/*
 * Checks cutting a rectangle out of an image and thresholding an image into another or into
 * itself. Outputs are compared pixel by pixel with the source, and refused calls must leave the
 * arena or the destination as it was.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;
using vtest::Image;

TEST(CopySubImage, CopiesTheRectangleWithTheConstructorsPitch) {
    CountingMem mem;
    ScratchArena* a = VIS_ArenaCreate(4096, mem.handle());
    Image src(7, 5, VIS_DEPTH_8U, 3, 32);
    src.randomize(4);
    // Right and bottom are inclusive: {2, 1, 4, 3} is 3 x 3 pixels, whose 9 row bytes are padded
    // to 12. The source pitch is 32, so rows cannot be copied as one run.
    struct Case {
        VisRect r;
    } cases[] = {{{0, 0, 6, 4}}, {{2, 1, 4, 3}}, {{6, 4, 6, 4}}, {{0, 2, 6, 2}}};
    for (const auto& c : cases) {
        ImageHeader* out = VIS_CopySubImage(&src.hdr, &c.r, a);
        ASSERT_NE(out, nullptr);
        const int w = c.r.right - c.r.left + 1, h = c.r.bottom - c.r.top + 1;
        EXPECT_EQ(out->width, w);
        EXPECT_EQ(out->height, h);
        EXPECT_EQ(out->pitch, (w * 3 + 3) / 4 * 4);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(out->data + y * out->pitch, src.row(c.r.top + y) + c.r.left * 3, w * 3), 0);
    }
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(CopySubImage, RefusesRectanglesOutsideTheImage) {
    CountingMem mem;
    ScratchArena* a = VIS_ArenaCreate(4096, mem.handle());
    Image src(7, 5);
    // With inclusive edges, right = 7 already lies outside a width of 7. The last two rectangles
    // are reversed.
    VisRect cases[] = {{-1, 0, 3, 3}, {0, -1, 3, 3}, {0, 0, 7, 4}, {0, 0, 6, 5}, {3, 0, 2, 4}, {0, 3, 6, 2}};
    for (const auto& r : cases) EXPECT_EQ(VIS_CopySubImage(&src.hdr, &r, a), nullptr);
    EXPECT_EQ(a->used, 0);
    EXPECT_EQ(VIS_CopySubImage(&src.hdr, nullptr, a), nullptr);
    // A heap-only head makes the copy depend on the memory handle, so the armed failure reaches
    // it.
    ScratchArena head = VIS_HeapArena(mem.handle());
    VisRect all = {0, 0, 6, 4};
    mem.failAt(1);
    EXPECT_EQ(VIS_CopySubImage(&src.hdr, &all, &head), nullptr);
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Threshold, MarksPixelsAboveTheLevel) {
    Image src(5, 2, VIS_DEPTH_8U, 1, 8, 0x77);
    const uint8_t px[10] = {0, 1, 99, 100, 101, 200, 254, 255, 128, 7};
    for (int i = 0; i < 10; ++i) src.at(i % 5, i / 5) = px[i];
    // The comparison is strictly greater: level 100 leaves pixel 100 at 0, -1 marks all pixels and
    // 255 marks none.
    struct Case {
        int level;
        uint8_t value;
    } cases[] = {{-1, 255}, {255, 255}, {100, 255}, {0, 9}, {128, 200}};
    for (const auto& c : cases) {
        Image dst(5, 2, VIS_DEPTH_8U, 1, 8, 0x77);
        VIS_Threshold(&src.hdr, &dst.hdr, c.level, c.value);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(dst.at(i % 5, i / 5), px[i] > c.level ? c.value : 0) << c.level << " px " << int(px[i]);
        EXPECT_EQ(dst.at(5, 0), 0x77);  // padding untouched
    }
    VIS_Threshold(&src.hdr, &src.hdr, 100, 255);  // in place
    EXPECT_EQ(src.at(3, 0), 0);
    EXPECT_EQ(src.at(4, 0), 255);
}

TEST(Threshold, RefusesImagesThatAreNotEightBitOrTooSmall) {
    Image src(5, 2), small(4, 2, VIS_DEPTH_8U, 1, 0, 0x33), wide(5, 2, VIS_DEPTH_16S, 1, 0, 0x33);
    src.fill(200);
    small.fill(0x33);
    wide.fill(0x33);
    // Whole buffers are saved, so a write into row padding would show too.
    std::vector<uint8_t> s0 = small.buf, w0 = wide.buf;
    VIS_Threshold(&src.hdr, &small.hdr, 10, 255);
    VIS_Threshold(&src.hdr, &wide.hdr, 10, 255);
    EXPECT_EQ(small.buf, s0);
    EXPECT_EQ(wide.buf, w0);
}

}  // namespace
