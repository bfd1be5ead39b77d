// Skin rules over the half-size search mask, and the face-patch crops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "track/kernels.h"
#include "track/tracker.h"

namespace {

TEST(SkinRules, KeepTheirShareOfAllChromaPairs) {
    int strict = 0, grey = 0, split = 0, loose = 0;
    for (int U = 0; U < 256; ++U) {
        for (int V = 0; V < 256; ++V) {
            strict += ftk::skinStrict(U, V, ftk::kStrictBound);
            grey += ftk::skinStrict(U, V, ftk::kStrictBoundGrey);
            split += ftk::skinSplit(U, V);
            loose += ftk::skinLoose(U, V);
        }
    }
    EXPECT_EQ(strict, 19062);
    EXPECT_EQ(grey, 20169);
    EXPECT_EQ(split, 19442);
    EXPECT_EQ(loose, 29909);
}

TEST(SkinRules, BoundaryPairs) {
    struct Case {
        int U, V;
        bool strict, grey, split, loose;
    };
    const Case cases[] = {
        {128, 128, false, true, true, false}, {110, 150, true, true, true, true},
        {180, 100, false, false, false, false}, {128, 131, true, true, true, false},
        {126, 131, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.U * 1000 + c.V);
        EXPECT_EQ(ftk::skinStrict(c.U, c.V, ftk::kStrictBound), c.strict);
        EXPECT_EQ(ftk::skinStrict(c.U, c.V, ftk::kStrictBoundGrey), c.grey);
        EXPECT_EQ(ftk::skinSplit(c.U, c.V), c.split);
        EXPECT_EQ(ftk::skinLoose(c.U, c.V), c.loose);
    }
}

struct MaskRow {
    std::vector<uint8_t> u, v, mask;
    ImageHeader hu{}, hv{}, hm{};
    MaskRow(std::vector<uint8_t> U, std::vector<uint8_t> V, std::vector<uint8_t> m)
        : u(std::move(U)), v(std::move(V)), mask(std::move(m)) {
        const int w = static_cast<int>(mask.size());
        for (auto [h, d] : {std::pair{&hu, u.data()}, {&hv, v.data()}, {&hm, mask.data()}}) {
            h->width = w;
            h->height = 1;
            h->pitch = w;
            h->data = d;
        }
    }
};

TEST(SkinMasks, GroupsOfFourDecideByTheirFirstByte) {
    // Columns 0..3 one group; 4 and 5 lie after the last whole group and become 0.
    const std::vector<uint8_t> U = {110, 180, 110, 110, 110, 110};
    const std::vector<uint8_t> V = {150, 100, 150, 150, 150, 150};
    struct Case {
        std::vector<uint8_t> mask, expected;
    };
    const Case cases[] = {
        {{1, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 0, 0}},
        {{3, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 0, 0}},  // label first: the group keeps its bytes
        {{1, 4, 1, 1, 1, 1}, {1, 0, 1, 1, 0, 0}},  // a label inside a tested group is cleared
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (int rule = 0; rule < 3; ++rule) {
            MaskRow row(U, V, c.mask);
            if (rule == 0) ftk::skinMaskStrict(&row.hu, &row.hv, &row.hm, ftk::kStrictBound);
            if (rule == 1) ftk::skinMaskStrict(&row.hu, &row.hv, &row.hm, ftk::kStrictBoundGrey);
            if (rule == 2) ftk::skinMaskLoose(&row.hu, &row.hv, &row.hm);
            EXPECT_EQ(row.mask, c.expected) << rule;
        }
    }
}

// ---- Crops

struct Source {
    int32_t width, height, pitch, bytes;
    std::vector<uint8_t> pixels;  // exactly as large as the frame: reads past it are caught
};

Source makeSource(int32_t w, int32_t h, int32_t bytes, uint32_t seed) {
    Source s{w, h, w * bytes + 3, bytes, {}};
    s.pixels.resize(static_cast<size_t>(s.pitch) * (h - 1) + static_cast<size_t>(w) * bytes);
    std::mt19937 rng(seed);
    for (auto& p : s.pixels) p = static_cast<uint8_t>(rng());
    return s;
}

std::vector<uint8_t> crop(ftk::PatchCropCallback fn, const Source& s, const void* src, float scale, int cx, int cy) {
    std::vector<uint8_t> patch(44 * 41, 0);
    fn(patch.data(), 44, src, s.pitch, s.width, s.height, 41, 41, scale, cx, cy);
    return patch;
}

TEST(PatchCrops, ScaleOneCopiesTheWindowAroundTheCentre) {
    const Source s = makeSource(90, 70, 1, 5);
    ftk::TrackerImage image{};
    image.plane[0] = s.pixels.data();
    const auto nearest = crop(ftk::patchCropMember(0x801), s, &image, 1.0f, 45, 30);
    const auto bilinear = crop(ftk::cropFacePatchBilinear, s, s.pixels.data(), 1.0f, 45, 30);
    for (int i = 0; i < 41; ++i) {
        for (int j = 0; j < 41; ++j) {
            ASSERT_EQ(nearest[i * 44 + j], s.pixels[(10 + i) * s.pitch + 25 + j]);
            ASSERT_EQ(bilinear[i * 44 + j], s.pixels[(10 + i) * s.pitch + 25 + j]);
        }
    }
}

TEST(PatchCrops, EdgeCentresLeaveTheOutsideBlack) {
    const Source s = makeSource(90, 70, 1, 6);
    ftk::TrackerImage image{};
    image.plane[0] = s.pixels.data();
    struct Case {
        bool bilinear;
        int cx, cy, firstCol, firstRow;
    };
    const Case cases[] = {{false, 0, 35, 24, 0}, {true, 0, 35, 24, 0}, {false, 45, 0, 0, 22}, {true, 45, 0, 0, 21}};
    for (const auto& c : cases) {
        const auto patch = c.bilinear ? crop(ftk::cropFacePatchBilinear, s, s.pixels.data(), 1.0f, c.cx, c.cy)
                                      : crop(ftk::patchCropMember(0x801), s, &image, 1.0f, c.cx, c.cy);
        for (int i = 0; i < 41; ++i) {
            for (int j = 0; j < 41; ++j) {
                const bool outside = j < c.firstCol || i < c.firstRow;
                if (outside) {
                    ASSERT_EQ(patch[i * 44 + j], 0) << j << "," << i;
                } else {
                    ASSERT_EQ(patch[i * 44 + j], s.pixels[(c.cy - 20 + i) * s.pitch + c.cx - 20 + j]);
                }
            }
        }
    }
}

TEST(PatchCrops, FormatMembersReadTheirLuma) {
    const Source s2 = makeSource(80, 60, 2, 9);
    const auto yuyv = crop(ftk::patchCropMember(0x501), s2, s2.pixels.data(), 2.0f, 40, 30);
    const auto uyvy = crop(ftk::patchCropMember(0x503), s2, s2.pixels.data(), 2.0f, 40, 30);
    const auto grey = crop(ftk::patchCropMember(0xA01), s2, s2.pixels.data(), 2.0f, 40, 30);
    const auto inverted = crop(ftk::patchCropMember(0x901), s2, s2.pixels.data(), 2.0f, 40, 30);
    EXPECT_EQ(uyvy, grey);
    // Scale 2.0: patch column j reads source column centre - 40 + 2 j (rows alike).
    // The frame ends 41 pixels from the centre: rows 7..33 and columns 4..38 are written.
    for (int i = 7; i < 34; ++i) {
        for (int j = 4; j < 39; ++j) {
            const uint8_t* p = &s2.pixels[(30 - 40 + 2 * i) * s2.pitch + 2 * (40 - 40 + 2 * j)];
            ASSERT_EQ(yuyv[i * 44 + j], p[0]);
            ASSERT_EQ(uyvy[i * 44 + j], p[1]);
            ASSERT_EQ(inverted[i * 44 + j], 255 - p[1]);
        }
    }
    const Source s3 = makeSource(50, 50, 3, 10);
    const auto bgr = crop(ftk::patchCropMember(0x201), s3, s3.pixels.data(), 1.0f, 25, 25);
    const uint8_t* p = &s3.pixels[25 * s3.pitch + 25 * 3];
    EXPECT_EQ(bgr[20 * 44 + 20], (117 * p[0] + 601 * p[1] + 306 * p[2]) >> 10);
    EXPECT_EQ(ftk::patchCropMember(0x701), nullptr);
}

int clampTo(int v, int last) { return std::min(std::max(v, 0), last); }

TEST(PatchCrops, LargeScalesAndOffFrameCentresStayInsideTheFrame) {
    // Exact-size sources, so that any read past the last pixel is out of bounds under the
    // sanitizers, with values 1..255 so that written patch pixels (0 before) show. Every
    // written pixel equals the frame at the sampling position clamped to the frame.
    Source s = makeSource(37, 29, 1, 41);
    for (auto& p : s.pixels) p = static_cast<uint8_t>(1 + p % 255);
    ftk::TrackerImage image{};
    image.plane[0] = s.pixels.data();
    auto at = [&](int x, int y) { return int(s.pixels[clampTo(y, s.height - 1) * s.pitch + clampTo(x, s.width - 1)]); };
    for (float scale : {1.0f, 1.7f, 2.5f, 3.9f}) {
        for (auto [cx, cy] : {std::pair{36, 28}, {35, 2}, {-9, 40}, {50, -12}, {18, 14}}) {
            SCOPED_TRACE(testing::Message() << scale << " " << cx << "," << cy);
            const int step = static_cast<int>(static_cast<double>(scale) * 1024.0);
            const int x0 = cx - ((20 * step + 512) >> 10);
            const int y0 = cy - ((20 * step + 512) >> 10);
            const auto nearest = crop(ftk::patchCropMember(0x801), s, &image, scale, cx, cy);
            const auto bilinear = crop(ftk::cropFacePatchBilinear, s, s.pixels.data(), scale, cx, cy);
            int written = 0;
            const int p0 = (step >> 1) - 512;
            for (int i = 0; i < 41; ++i) {
                for (int j = 0; j < 41; ++j) {
                    if (nearest[i * 44 + j] != 0) {
                        ++written;
                        ASSERT_EQ(nearest[i * 44 + j], at(x0 + ((step * j + 512) >> 10), y0 + ((step * i + 512) >> 10)));
                    }
                    if (bilinear[i * 44 + j] == 0) continue;
                    const int px = p0 + step * j, py = p0 + step * i;
                    const int q = x0 + (px >> 10), r = y0 + (py >> 10), fx = px & 1023, fy = py & 1023;
                    const int top = 1024 * at(q, r) + fx * (at(q + 1, r) - at(q, r));
                    const int bottom = 1024 * at(q, r + 1) + fx * (at(q + 1, r + 1) - at(q, r + 1));
                    ASSERT_EQ(bilinear[i * 44 + j], (1024 * top + fy * (bottom - top)) >> 20);
                }
            }
            const bool inside = cx >= 0 && cx < s.width && cy >= 0 && cy < s.height;
            if (inside) {
                EXPECT_GT(written, 0);
            }
        }
    }
    // The other members on exact-size frames of their own pixel size.
    for (auto [format, bytes] : {std::pair{0x101u, 2}, {0x105u, 2}, {0x201u, 3}, {0x204u, 3}, {0x302u, 4}, {0x501u, 2}}) {
        const Source f = makeSource(37, 29, bytes, format);
        for (float scale : {1.0f, 2.5f, 3.9f}) {
            for (auto [cx, cy] : {std::pair{36, 28}, {-9, 40}, {50, -12}}) {
                const auto patch = crop(ftk::patchCropMember(format), f, f.pixels.data(), scale, cx, cy);
                EXPECT_EQ(patch[0 * 44 + 43], 0);  // the pitch padding of the patch is never written
            }
        }
    }
}

}  // namespace
