/*
 * Checks how image and matrix headers are built, refused and read as one another. The image tests
 * build in an arena, through a heap-only arena head or straight on the heap, and look at row
 * padding, zeroing, refused sizes and failed allocation. The matrix tests fill a header from an
 * image or from raw arguments and compare the type word, the pitch and the continuity flag. Where
 * the live block count is checked, the arena or the single headers have to be released first.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vpl_test::CountingMem;

TEST(ImageHeaders, ConstructorsPadRowsToFourBytes) {
    // Row bytes are rounded up to a multiple of 4: 5 one-byte pixels give 8, and 3 pixels of 3
    // channels make 9 and give 12. Width 0 must still yield an image, with pitch 0.
    struct Case {
        int w, h;
        uint32_t depth;
        int ch, pitch;
    } cases[] = {{5, 2, VIS_DEPTH_8U, 1, 8},   {5, 2, VIS_DEPTH_32S, 1, 20}, {3, 1, VIS_DEPTH_8U, 3, 12},
                 {1, 1, VIS_DEPTH_16S, 1, 4},  {7, 3, VIS_DEPTH_64S, 1, 56}, {0, 4, VIS_DEPTH_8U, 1, 0}};
    for (const auto& c : cases) {
        CountingMem mem;
        ScratchArena* a = VIS_ArenaCreate(4096, mem.handle());
        ImageHeader* img = VIS_CreateImage(VIS_SetPair(c.w, c.h), c.depth, c.ch, a);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->pitch, c.pitch);
        EXPECT_EQ(img->size_tag, VIS_IMAGE_TAG);
        // Header and pixels are one arena piece, so the use is their sum rounded up to the arena
        // step; the mask needs a step that is a power of two. The first case adds 8 * 2 = 16 pixel
        // bytes to the header.
        EXPECT_EQ(a->used, static_cast<int32_t>((sizeof(ImageHeader) + c.pitch * c.h + VIS_ARENA_STEP - 1) & ~(VIS_ARENA_STEP - 1)));
        EXPECT_EQ(img->data, reinterpret_cast<uint8_t*>(img) + sizeof(ImageHeader));
        VIS_ArenaDestroy(&a);
    }
}

TEST(ImageHeaders, OversizedOrNegativeImagesAreRefusedWithoutAllocating) {
    CountingMem mem;
    ScratchArena head = VIS_HeapArena(mem.handle());
    // Two rows of 0x7FFFFFFF bytes exceed a signed 32-bit size, and 60000 x 60000 floats need 14.4
    // billion bytes, so a wrapped product must not pass as a small request.
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(0x7FFFFFFF, 2), VIS_DEPTH_8U, 1, &head), nullptr);
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(60000, 60000), VIS_DEPTH_32F, 1, &head), nullptr);
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(-1, 2), VIS_DEPTH_8U, 1, &head), nullptr);
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(2, -1), VIS_DEPTH_8U, 1, &head), nullptr);
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(2, 2), VIS_DEPTH_8U, 5, &head), nullptr);
    EXPECT_EQ(VIS_CreateImageHeap(VIS_SetPair(-3, 3), VIS_DEPTH_8U, 1, mem.handle()), nullptr);
    // Zero calls shows that the refusals come from checking the arguments, not from a failed
    // request.
    EXPECT_EQ(mem.calls(), 0);
}

TEST(ImageHeaders, ZeroedAndHeapImagesStartZero) {
    CountingMem mem;  // fresh blocks hold 0xA5
    ScratchArena* a = VIS_ArenaCreate(256, mem.handle());
    ImageHeader* z = VIS_CreateImageZeroed(VIS_SetPair(5, 3), VIS_DEPTH_8U, 1, a);
    ImageHeader* h = VIS_CreateImageHeap(VIS_SetPair(6, 2), VIS_DEPTH_16S, 1, mem.handle());
    ASSERT_NE(z, nullptr);
    ASSERT_NE(h, nullptr);
    // The loop covers pitch times height, 8 * 3 = 24 bytes, so the padding behind the 5 pixels
    // must be cleared as well.
    for (int i = 0; i < z->pitch * z->height; ++i) ASSERT_EQ(z->data[i], 0);
    for (int i = 0; i < h->pitch * h->height; ++i) ASSERT_EQ(h->data[i], 0);
    uint8_t pixels[4];
    ImageHeader* v = VIS_CreateImageHeaderZeroed(VIS_SetPair(2, 2), VIS_DEPTH_8U, 1, pixels, a);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, pixels);
    EXPECT_EQ(v->pitch, 4);
    // Heap images are released singly; arena images are refused and stay set.
    VIS_ReleaseImage(&h, mem.handle());
    EXPECT_EQ(h, nullptr);
    // The old address is kept because a release that succeeds clears the pointer; an unchanged z
    // proves the refusal.
    ImageHeader* keep = z;
    VIS_ReleaseImage(&z, mem.handle());
    EXPECT_EQ(z, keep);
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    EXPECT_EQ(mem.badFrees(), 0);
}

TEST(ImageHeaders, ConstructorsReturnNullWhenMemoryRunsOut) {
    CountingMem mem;
    ScratchArena head = VIS_HeapArena(mem.handle());
    // The failure is armed again before each constructor, so that its own first request is the one
    // that fails.
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(4, 4), VIS_DEPTH_8U, 1, &head), nullptr);
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateImageHeap(VIS_SetPair(4, 4), VIS_DEPTH_8U, 1, mem.handle()), nullptr);
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateImageHeader(VIS_SetPair(4, 4), VIS_DEPTH_8U, 1, nullptr, &head), nullptr);
    mem.failAt(1);
    EXPECT_EQ(VIS_CreateMatrixHeader(2, 2, 0, mem.handle()), nullptr);
    EXPECT_EQ(VIS_CreateImage(VIS_SetPair(4, 4), VIS_DEPTH_8U, 1, nullptr), nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(MatrixView, ImageViewsCarryTypeAndContinuity) {
    vtest::Image padded(5, 2, VIS_DEPTH_8U, 1, 8), tight(5, 2, VIS_DEPTH_8U, 1, 5), one(5, 1, VIS_DEPTH_8U, 1, 8);
    vtest::Image rgb(4, 3, VIS_DEPTH_8U, 3);
    vtest::Image f(3, 3, VIS_DEPTH_32F, 1);
    // In the expected type word, 0x200 appears when rows follow one another without a gap, and the
    // low bits hold the depth code plus (channels - 1) * 8: three 8-bit channels give 16, one
    // float channel gives 4. A single row counts as continuous and stores pitch 0, whatever the
    // image's pitch was.
    struct Case {
        ImageHeader* img;
        uint32_t type;
        int32_t pitch;
    } cases[] = {{&padded.hdr, 0x42420000u, 8},
                 {&tight.hdr, 0x42420200u, 5},
                 {&one.hdr, 0x42420200u, 0},
                 {&rgb.hdr, 0x42420000u | 16u | (rgb.hdr.pitch == 12 ? 0x200u : 0u), rgb.hdr.pitch},
                 {&f.hdr, 0x42420200u | 4u, 12}};
    for (const auto& c : cases) {
        MatrixHeader m;
        // Starts nonzero so that the later check for 0 proves the call wrote it.
        int32_t coi = 7;
        MatrixHeader* r = VIS_GetMatrixHeader(c.img, &m, &coi);
        ASSERT_EQ(r, &m);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.pitch, c.pitch);
        EXPECT_EQ(m.rows, c.img->height);
        EXPECT_EQ(m.cols, c.img->width);
        EXPECT_EQ(coi, 0);
        // A matrix header with data is its own view.
        MatrixHeader other;
        EXPECT_EQ(VIS_GetMatrixHeader(&m, &other, nullptr), &m);
    }
}

TEST(MatrixView, UndescribableArraysGiveNull) {
    MatrixHeader m;
    vtest::Image u16(4, 4, 16u, 1), noData(4, 4);
    noData.hdr.data = nullptr;
    // The image is built with a valid pitch and damaged afterwards: 3 bytes cannot hold a row of 4
    // pixels.
    vtest::Image badPitch(4, 4, VIS_DEPTH_8U, 1, 4);
    badPitch.hdr.pitch = 3;
    uint32_t garbage[8] = {0x12345678u};
    EXPECT_EQ(VIS_GetMatrixHeader(&u16.hdr, &m, nullptr), nullptr);
    EXPECT_EQ(VIS_GetMatrixHeader(&noData.hdr, &m, nullptr), nullptr);
    EXPECT_EQ(VIS_GetMatrixHeader(&badPitch.hdr, &m, nullptr), nullptr);
    EXPECT_EQ(VIS_GetMatrixHeader(garbage, &m, nullptr), nullptr);
    EXPECT_EQ(VIS_GetMatrixHeader(nullptr, &m, nullptr), nullptr);
    EXPECT_EQ(VIS_GetMatrixHeader(&u16.hdr, nullptr, nullptr), nullptr);
    EXPECT_EQ(VIS_GetImageSize(garbage).width, 0);
    EXPECT_EQ(VIS_GetImageSize(nullptr).height, 0);
    // Reading the size does not depend on the depth, so an image that has no matrix form still
    // reports its width.
    EXPECT_EQ(VIS_GetImageSize(&u16.hdr).width, 4);
}

TEST(MatrixView, InitMatrixHeaderPitchRules) {
    uint8_t data[64];
    MatrixHeader m;
    // Pitch 0 and 0x7FFFFFFF both ask for tightly packed rows, here 5 bytes. A larger pitch such
    // as 8 is kept and clears continuity, and 4 is refused as shorter than the row. One row stores
    // 0 even when 12 is passed. Type 32 + 3 is accepted because the low five bits decide: 2
    // columns of 4 bytes give 8.
    struct Case {
        int rows, cols, type, pitch;
        bool ok;
        int32_t storedPitch;
        bool continuous;
    } cases[] = {
        {2, 5, 0, 0, true, 5, true},           {2, 5, 0, 0x7FFFFFFF, true, 5, true}, {2, 5, 0, 8, true, 8, false},
        {2, 5, 0, 4, false, 0, false},         {1, 5, 0, 12, true, 0, true},        {2, 3, 4, 0, true, 12, true},
        {2, 3, 7, 0, false, 0, false},         {0, 3, 0, 0, false, 0, false},       {3, -1, 0, 0, false, 0, false},
        {2, 2, 32 + 3, 0, true, 8, true}};
    for (const auto& c : cases) {
        MatrixHeader* r = VIS_InitMatrixHeader(&m, c.rows, c.cols, c.type, data, c.pitch);
        ASSERT_EQ(r != nullptr, c.ok) << c.rows << "x" << c.cols << " pitch " << c.pitch;
        // A refused case returned null, so the header has no result to compare.
        if (!c.ok) continue;
        EXPECT_EQ(m.pitch, c.storedPitch);
        EXPECT_EQ((m.type & VIS_MATRIX_CONTINUOUS) != 0, c.continuous);
        EXPECT_EQ(m.type & 31u, static_cast<uint32_t>(c.type & 31));
    }
}

TEST(MatrixView, DepthCodesAndElementSizes) {
    // The low bits of a depth are its bit width and the top bit marks signed integers: 0x80000010
    // is signed 16-bit and has code 2, while plain 16 has none and gives -1.
    struct Case {
        uint32_t depth;
        int32_t code;
    } cases[] = {{8, 0}, {0x80000008u, 1}, {0x80000010u, 2}, {0x80000020u, 3}, {32, 4}, {64, 5},
                 {0x80000040u, 6}, {16, -1}, {1, -1}, {0x80000001u, -1}, {0xFFu, -1}, {0x800000FFu, -1}};
    for (const auto& c : cases) EXPECT_EQ(VIS_DepthCode(c.depth), c.code) << std::hex << c.depth;
    EXPECT_EQ(VIS_ElementSizeTable[0], 1);
    EXPECT_EQ(VIS_ElementSizeTable[7], 0);
    // The table is indexed by the packed type, so an entry is channels times element size: 3 * 1
    // and 4 * 8. Indices 7 and 31 both end in depth code 7, which has no element size.
    EXPECT_EQ(VIS_ElementSizeTable[VIS_MAKETYPE(VIS_8U, 3)], 3);
    EXPECT_EQ(VIS_ElementSizeTable[VIS_MAKETYPE(VIS_64F, 4)], 32);
    EXPECT_EQ(VIS_ElementSizeTable[31], 0);
}

TEST(MatrixView, CreateMatrixHeaderPadsRowsWithoutData) {
    CountingMem mem;
    // Unlike VIS_InitMatrixHeader with pitch 0, this constructor pads rows to 4 bytes: 5 becomes 8
    // and is no longer continuous, while 8 stays 8 and is.
    struct Case {
        int rows, cols, type, pitch;
        bool continuous;
    } cases[] = {{2, 5, 0, 8, false}, {2, 8, 0, 8, true}, {1, 5, 0, 0, true}, {3, 3, VIS_MAKETYPE(VIS_8U, 3), 12, false}};
    for (const auto& c : cases) {
        MatrixHeader* m = VIS_CreateMatrixHeader(c.rows, c.cols, c.type, mem.handle());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->pitch, c.pitch);
        EXPECT_EQ((m->type & VIS_MATRIX_CONTINUOUS) != 0, c.continuous);
        EXPECT_EQ(m->data, nullptr);
        VIS_Free(&m, mem.handle());
    }
    EXPECT_EQ(VIS_CreateMatrixHeader(0, 5, 0, mem.handle()), nullptr);
    EXPECT_EQ(VIS_CreateMatrixHeader(2, 5, 7, mem.handle()), nullptr);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
