// The picture layer's layout table: one rule for every subsystem (subsampled rows and
// columns round down), the plane checks, sample addressing that stays inside the planes,
// and the pitch-aware copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/picture_layout.h"
#include "tests/support/guarded_picture.h"

namespace {

using vpl::planeExtent;
using vpl_test::GuardedPicture;

TEST(PictureLayout, SubsampledRowsAndColumnsRoundDown) {
    struct Case {
        uint32_t format;
        int32_t width, height;
        std::vector<vpl::PlaneExtent> planes;
    };
    // Halves are cut, not rounded: 65 x 47 in I420 gives chroma planes of 65 / 2 = 32 bytes by 47
    // / 2 = 23 rows, and 1 x 1 leaves them empty. The NV formats keep a chroma row as long as the
    // luma row, 65 bytes at width 65, although 32 pairs fill only 64 of them.
    const Case cases[] = {
        {VPL_PIX_NV12, 64, 47, {{64, 47}, {64, 23}}},
        {VPL_PIX_NV21, 65, 47, {{65, 47}, {65, 23}}},
        {VPL_PIX_NV16, 65, 47, {{65, 47}, {65, 47}}},
        {VPL_PIX_I420, 65, 47, {{65, 47}, {32, 23}, {32, 23}}},
        {VPL_PIX_I422, 65, 47, {{65, 47}, {32, 47}, {32, 47}}},
        {VPL_PIX_YUYV, 65, 47, {{130, 47}}},
        {VPL_PIX_Y1UY0V, 1, 1, {{2, 1}}},
        {VPL_PIX_I420, 1, 1, {{1, 1}, {0, 0}, {0, 0}}},
        {VPL_PIX_BGR24, 5, 3, {{15, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const vpl::PixelLayout* layout = vpl::pixelLayout(c.format);
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->planes, static_cast<int>(c.planes.size()));
        for (int p = 0; p < layout->planes; ++p) {
            const vpl::PlaneExtent e = planeExtent(*layout, p, c.width, c.height);
            EXPECT_EQ(e.rowBytes, c.planes[p].rowBytes) << "plane " << p;
            EXPECT_EQ(e.rows, c.planes[p].rows) << "plane " << p;
        }
    }
}

// Every format the pipeline retouches is also detected and softened; a format nobody
// takes is refused by every consumer.
TEST(PictureLayout, ConsumersOfThePipelineFormats) {
    for (uint32_t format : {0x501u, 0x503u, 0x506u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        SCOPED_TRACE(format);
        EXPECT_NE(vpl::acceptedLayout(format, vpl::kPipeline), nullptr);
        EXPECT_NE(vpl::acceptedLayout(format, vpl::kDetect), nullptr);
        EXPECT_NE(vpl::acceptedLayout(format, vpl::kSoften), nullptr);
    }
    // Being known and being accepted differ: BGR24 has a layout, as the extents test shows, but
    // the pipeline refuses it, while 0x999 has no layout at all.
    EXPECT_EQ(vpl::acceptedLayout(VPL_PIX_BGR24, vpl::kPipeline), nullptr);
    EXPECT_EQ(vpl::pixelLayout(0x999), nullptr);
    EXPECT_EQ(vpl::acceptedLayout(0x999, vpl::kDetect), nullptr);
}

TEST(PictureLayout, PlanesMustBePresentAndHoldARow) {
    GuardedPicture pic(VPL_PIX_I420, 65, 47);
    const vpl::PixelLayout& layout = *vpl::pixelLayout(VPL_PIX_I420);
    EXPECT_TRUE(vpl::pictureHoldsLayout(pic.buffer(), layout));
    struct Case {
        const char* name;
        void (*spoil)(ImageBuffer&);
    };
    // At 65 x 47 the shortest valid pitches are 65, 32 and 32, so 64 and 31 are each one byte
    // short. The pitch of -65 has the right size but the wrong sign.
    const Case cases[] = {
        {"luma pitch short", [](ImageBuffer& b) { b.pitch[0] = 64; }},
        {"v pitch short", [](ImageBuffer& b) { b.pitch[2] = 31; }},
        {"u plane null", [](ImageBuffer& b) { b.plane[1] = nullptr; }},
        {"negative pitch", [](ImageBuffer& b) { b.pitch[0] = -65; }},
        {"width 0", [](ImageBuffer& b) { b.width = 0; }},
        {"height -1", [](ImageBuffer& b) { b.height = -1; }},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy of the descriptor, so the changes do not add up and the
        // picture's own record stays valid.
        ImageBuffer b = pic.buffer();
        c.spoil(b);
        EXPECT_FALSE(vpl::pictureHoldsLayout(b, layout)) << c.name;
    }
}

// The last luma byte and the last chroma sample that exist lie inside the planes the
// table sizes; one more row of chroma does not exist.
TEST(PictureLayout, LastSamplesLieInsideThePlanes) {
    for (uint32_t format : {0x501u, 0x503u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        for (int32_t w : {64, 65}) {
            SCOPED_TRACE(std::to_string(format) + " width " + std::to_string(w));
            const int32_t h = 47;
            GuardedPicture pic(format, w, h, 0, 0);
            const vpl::PixelLayout& layout = *vpl::pixelLayout(format);
            const ImageBuffer& b = pic.buffer();
            auto inside = [&](int p, const uint8_t* at) {
                // The last row counts only its used bytes, not a full pitch: for I420 at width 65
                // a chroma plane spans 22 pitches plus 32 bytes. An address in the padding between
                // two rows would still pass.
                const int64_t span = (pic.rows(p) - 1) * b.pitch[p] + pic.rowBytes(p);
                return at >= b.plane[p] && at < b.plane[p] + span;
            };
            EXPECT_TRUE(inside(0, vpl::lumaAddress(b, layout, w - 1, h - 1)));
            const int shiftY = layout.plane[layout.u.plane].shiftY;
            // Width 65 has 32 chroma columns, so the last is 31, the same as at width 64. Height
            // 47 gives a last chroma row of 22 with halved rows and 46 without.
            const int32_t lastCx = w / 2 - 1, lastCy = (h >> shiftY) - 1;
            EXPECT_TRUE(inside(layout.u.plane, vpl::chromaAddress(b, layout.u, lastCx, lastCy)));
            EXPECT_TRUE(inside(layout.v.plane, vpl::chromaAddress(b, layout.v, lastCx, lastCy)));
            // With halved rows, luma row 46 would ask for chroma row 46 / 2 = 23, one past the
            // last, so code that walks luma rows must not read chroma there.
            if (shiftY == 1) {
                EXPECT_FALSE(inside(layout.v.plane, vpl::chromaAddress(b, layout.v, lastCx, lastCy + 1)));
            }
        }
    }
}

TEST(PictureLayout, CopyHonoursEveryPitchAndStaysInsideTheRows) {
    for (uint32_t format : {0x506u, 0x601u, 0x802u}) {
        // Source and destination get different paddings, 0 with 3 and then 5 with 0, so a copy
        // that used one pitch for both would misplace rows from the second on.
        for (int32_t padding : {0, 5}) {
            SCOPED_TRACE(std::to_string(format) + " padding " + std::to_string(padding));
            GuardedPicture src(format, 65, 47, padding);
            GuardedPicture dst(format, 65, 47, padding == 0 ? 3 : 0);
            src.fillPattern(4);
            vpl::copyPicturePlanes(src.buffer(), dst.buffer(), *vpl::pixelLayout(format));
            for (int p = 0; p < src.planes(); ++p) EXPECT_EQ(dst.rowsOf(p), src.rowsOf(p)) << "plane " << p;
            EXPECT_TRUE(dst.framesHold());
        }
    }
}

}  // namespace
