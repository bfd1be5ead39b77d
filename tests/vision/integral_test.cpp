/*
 * Compares the integral image builders with a slow 64-bit reference. RefIntegral holds exact sums
 * and squared sums with a zero first row and column, and results are cut to the width of the table
 * under test before comparing, because the tables may wrap. Table16 supplies oversized buffers for
 * the 16-bit builders, which also leave full-width running totals behind the last table row.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vtest::Image;

// Exact sums and sums of squares over rows < r and columns < c.
struct RefIntegral {
    explicit RefIntegral(Image& img) : w(img.hdr.width), h(img.hdr.height), s((w + 1) * (h + 1)), q(s.size()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint64_t v = img.at(x, y);
                // The left and upper sums both contain the area above and to the left, so it is
                // subtracted once. The border entries were zeroed by the vector, which makes the
                // first row and column need no special case.
                at(s, x + 1, y + 1) = v + at(s, x, y + 1) + at(s, x + 1, y) - at(s, x, y);
                at(q, x + 1, y + 1) = v * v + at(q, x, y + 1) + at(q, x + 1, y) - at(q, x, y);
            }
    }
    uint64_t& at(std::vector<uint64_t>& t, int x, int y) { return t[static_cast<size_t>(y) * (w + 1) + x]; }
    // Must stay declared before s and q: members are initialised in declaration order, and the
    // table sizes are computed from w and h.
    int w, h;
    std::vector<uint64_t> s, q;
};

TEST(Integral32, MatchesPlainSumsOnRandomImages) {
    uint32_t seed = 1;
    for (auto d : vtest::referenceSizes()) {
        // A pitch of width + 3 differs from the width, so a builder that steps rows by width reads
        // wrong pixels.
        Image img(d.w, d.h, VIS_DEPTH_8U, 1, d.w + 3);
        img.randomize(seed++);
        Image sum(d.w + 1, d.h + 1, VIS_DEPTH_32S), sq(d.w + 1, d.h + 1, VIS_DEPTH_32S);
        VIS_Integral(&img.hdr, &sum.hdr, &sq.hdr);
        RefIntegral ref(img);
        for (int y = 0; y <= d.h; ++y)
            for (int x = 0; x <= d.w; ++x) {
                ASSERT_EQ(sum.px<uint32_t>(x, y), static_cast<uint32_t>(ref.at(ref.s, x, y))) << d.w << "x" << d.h;
                ASSERT_EQ(sq.px<uint32_t>(x, y), static_cast<uint32_t>(ref.at(ref.q, x, y))) << d.w << "x" << d.h;
            }
        Image sumOnly(d.w + 1, d.h + 1, VIS_DEPTH_32S);
        // The squares table is optional, and leaving it out must not change the sums.
        VIS_Integral(&img.hdr, &sumOnly.hdr, nullptr);
        for (int y = 0; y <= d.h; ++y)
            for (int x = 0; x <= d.w; ++x) ASSERT_EQ(sumOnly.px<uint32_t>(x, y), sum.px<uint32_t>(x, y));
    }
}

TEST(Integral32, OnePixelTable) {
    Image img(1, 1);
    img.at(0, 0) = 200;
    Image sum(2, 2, VIS_DEPTH_32S), sq(2, 2, VIS_DEPTH_32S);
    VIS_Integral(&img.hdr, &sum.hdr, &sq.hdr);
    // The OR is 0 exactly when all three border entries are 0.
    EXPECT_EQ(sum.px<int32_t>(0, 0) | sum.px<int32_t>(1, 0) | sum.px<int32_t>(0, 1), 0);
    EXPECT_EQ(sum.px<int32_t>(1, 1), 200);
    EXPECT_EQ(sq.px<int32_t>(1, 1), 40000);
}

TEST(Integral32, RefusedArgumentsLeaveTheTablesUntouched) {
    Image img(6, 4);
    img.fill(9);
    // For a 6 x 4 image the tables need 7 x 5 entries. The strict form refuses a squares table of
    // 12 x 5, which the plain form accepts, as the end of this test shows.
    struct Case {
        const char* name;
        int sw, sh;
        uint32_t sdepth;
        int qw, qh;
        uint32_t qdepth;
        bool strict;
    } cases[] = {
        {"sum of image size", 6, 4, VIS_DEPTH_32S, 7, 5, VIS_DEPTH_32S, false},
        {"float sum", 7, 5, VIS_DEPTH_64F, 7, 5, VIS_DEPTH_32S, false},
        {"float squares", 7, 5, VIS_DEPTH_32S, 7, 5, VIS_DEPTH_32F, false},
        {"squares too small", 7, 5, VIS_DEPTH_32S, 6, 5, VIS_DEPTH_32S, false},
        {"strict: squares larger", 7, 5, VIS_DEPTH_32S, 12, 5, VIS_DEPTH_32S, true},
    };
    for (const auto& c : cases) {
        Image sum(c.sw, c.sh, c.sdepth, 1, 0, 0x5C), sq(c.qw, c.qh, c.qdepth, 1, 0, 0x5C);
        std::vector<uint8_t> s0 = sum.buf, q0 = sq.buf;
        if (c.strict) VIS_IntegralStrict(&img.hdr, &sum.hdr, &sq.hdr);
        else VIS_Integral(&img.hdr, &sum.hdr, &sq.hdr);
        EXPECT_EQ(sum.buf, s0) << c.name;
        EXPECT_EQ(sq.buf, q0) << c.name;
    }
    // A larger squared table is fine for the plain form.
    Image sum(7, 5, VIS_DEPTH_32S), sq(12, 5, VIS_DEPTH_32S);
    VIS_Integral(&img.hdr, &sum.hdr, &sq.hdr);
    // All 24 pixels are 9, so the corner holds 24 * 81 = 1944.
    EXPECT_EQ(sq.px<int32_t>(6, 4), 24 * 81);
}

// 16-bit table of H + 3 rows (the scratch row behind row H), squared table of H + 3.
struct Table16 {
    // Pitches are in bytes and leave one spare entry per row. Rows 0 to h are the table; the
    // scratch row behind them has w values of twice the entry size, which takes two more rows,
    // hence h + 3. For w = 16 the pitch is 36, and two rows give 72 bytes for the 64 needed.
    Table16(int w, int h, int extraEntries = 1)
        : pitch16((w + extraEntries) * 2 + 2), pitchSq((w + extraEntries) * 4 + 4),
          t(static_cast<size_t>(pitch16) * (h + 3) / 2 + 8, 0x7777), q(static_cast<size_t>(pitchSq) * (h + 3) / 4 + 8, 0x55555555) {}
    uint16_t e(int x, int y) const { return t[static_cast<size_t>(y) * pitch16 / 2 + x]; }
    uint32_t sq(int x, int y) const { return q[static_cast<size_t>(y) * pitchSq / 4 + x]; }
    int32_t scratch(int h, int x) const {
        int32_t v;
        // Copied bytewise because the row may not be 4-aligned: w = 1 and h = 2 give pitch 6 and
        // offset 18.
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(t.data()) + static_cast<size_t>(h + 1) * pitch16 + x * 4, 4);
        return v;
    }
    uint64_t wide(int h, int x) const {
        uint64_t v;
        // The same holds for 8-byte values: w = 1 and h = 2 give pitch 12 and offset 36.
        std::memcpy(&v, reinterpret_cast<const uint8_t*>(q.data()) + static_cast<size_t>(h + 1) * pitchSq + x * 8, 8);
        return v;
    }
    int16_t* sum() { return reinterpret_cast<int16_t*>(t.data()); }
    int32_t* squares() { return reinterpret_cast<int32_t*>(q.data()); }
    // The buffers below are sized from these pitches, so the pitches have to be declared first.
    int pitch16, pitchSq;
    std::vector<uint16_t> t;
    std::vector<uint32_t> q;
};

TEST(Integral16, MatchesPlainSumsModuloTwoToTheSixteen) {
    uint32_t seed = 100;
    std::vector<vtest::Dims> sizes = vtest::referenceSizes();
    // Rows of whole lane groups and a tail, and a picture whose squared sums pass 2^32
    // (the wide row must stay exact, the 32-bit squared table wraps).
    sizes.push_back({16, 3});
    sizes.push_back({23, 6});
    sizes.push_back({300, 360});
    for (auto d : sizes) {
        Image img(d.w, d.h);
        img.randomize(seed++, 150, 255);  // large sums so that entries wrap
        RefIntegral ref(img);
        // Variant 0 builds sums alone, variant 1 adds squares, and variant 2 also accumulates the
        // squares in 64 bits.
        for (int variant = 0; variant < 3; ++variant) {
            Table16 tab(d.w, d.h);
            if (variant == 0)
                VIS_BuildIntegral16(img.hdr.data, img.hdr.pitch, tab.sum(), tab.pitch16, nullptr, 0, d.w, d.h);
            else if (variant == 1)
                VIS_BuildIntegral16(img.hdr.data, img.hdr.pitch, tab.sum(), tab.pitch16, tab.squares(), tab.pitchSq,
                                    d.w, d.h);
            else
                VIS_BuildIntegral16Acc64(img.hdr.data, img.hdr.pitch, tab.sum(), tab.pitch16, tab.squares(),
                                         tab.pitchSq, d.w, d.h);
            for (int y = 0; y <= d.h; ++y)
                for (int x = 0; x <= d.w; ++x) {
                    ASSERT_EQ(tab.e(x, y), static_cast<uint16_t>(ref.at(ref.s, x, y)))
                        << d.w << "x" << d.h << " variant " << variant;
                    if (variant > 0) {
                        ASSERT_EQ(tab.sq(x, y), static_cast<uint32_t>(ref.at(ref.q, x, y)));
                    }
                }
            // The scratch row holds the exact column-prefix totals of the image.
            for (int x = 0; x < d.w; ++x) {
                // Scratch entry x covers columns 0 to x and has no leading zero, so it matches
                // reference column x + 1. The largest picture sums to at most 300 * 360 * 255 =
                // 27540000, which fits in 32 bits.
                ASSERT_EQ(tab.scratch(d.h, x), static_cast<int32_t>(ref.at(ref.s, x + 1, d.h)));
                if (variant == 2) {
                    ASSERT_EQ(tab.wide(d.h, x), ref.at(ref.q, x + 1, d.h));
                }
            }
        }
    }
}

TEST(Integral16, WrappedBoxSumsReadModuloTwoToTheSixteen) {
    Image img(258, 1);
    img.fill(255);
    Table16 tab(258, 1);
    VIS_BuildIntegral16(img.hdr.data, img.hdr.pitch, tab.sum(), tab.pitch16, nullptr, 0, 258, 1);
    // 256 * 255 = 65280 still fits in 16 bits; two more pixels bring 65790, which wraps to 254.
    // The scratch row keeps the full 65790.
    EXPECT_EQ(tab.e(256, 1), 65280);
    EXPECT_EQ(tab.e(258, 1), 254);  // 65790 mod 65536
    EXPECT_EQ(static_cast<uint16_t>(tab.e(258, 1) - tab.e(0, 1)), 254);
    EXPECT_EQ(tab.scratch(1, 257), 65790);
}

}  // namespace
