// Working luma and skin mask per picture format, level resize, crops and padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "detect/image_prep.h"
#include "detect/resample_rows.h"
#include "detect/scan_plan.h"
#include "tests/detect/image_prep_reference.h"

using namespace vpl_detect;

namespace {

struct Picture {
    int w, h;
    std::vector<uint8_t> p0, p1, p2;
    int pitch0, pitch1, pitch2 = 0;
};

uint8_t Pattern(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 5) & 0xFF); }

// The chroma twice as far from neutral: the skin rule gives it the same verdict (the rule
// is linear in U - 128 and V - 128, and so is every value between the two). Test
// pictures carry it in part of their first row, so that they have colour at all: a
// picture of one chroma only is grey under a tint, which the skin rule leaves alone.
uint8_t Outward(int c) { return static_cast<uint8_t>(std::min(std::max(128 + 2 * (c - 128), 0), 255)); }

// Luma plane of w x h with a pattern, and chroma planes of the given sizes filled with u, v.
Picture Yuv(uint32_t format, int w, int h, uint8_t u, uint8_t v) {
    Picture p{w, h, {}, {}, {}, w, 0};
    p.p0.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.p0[y * w + x] = Pattern(x, y);
    const int ch = (format == 0x601 || format == 0x801 || format == 0x802) ? h / 2 : h;
    if (format == 0x601 || format == 0x603) {
        p.pitch1 = w / 2;
        p.p1.assign(static_cast<size_t>(p.pitch1) * ch, u);
        p.p2.assign(static_cast<size_t>(p.pitch1) * ch, v);
        for (int x = 0; x < w / 4; ++x) {
            p.p1[x] = Outward(u);
            p.p2[x] = Outward(v);
        }
    } else {
        p.pitch1 = w;
        p.p1.resize(static_cast<size_t>(w) * ch);
        for (size_t i = 0; i < p.p1.size(); i += 2) {
            const bool swatch = i < static_cast<size_t>(w) / 2;
            p.p1[i] = swatch ? Outward(format == 0x802 ? v : u) : (format == 0x802 ? v : u);
            p.p1[i + 1] = swatch ? Outward(format == 0x802 ? u : v) : (format == 0x802 ? u : v);
        }
    }
    return p;
}

struct Output {
    std::vector<uint8_t> luma, mask;
    int dw, dh, mw, mh;
};

Output Prepare(uint32_t format, Picture& p, float scale) {
    Output o;
    o.dw = static_cast<int>(p.w / scale + 0.5f) & ~1;
    o.dh = static_cast<int>(p.h / scale + 0.5f) & ~1;
    o.mw = o.dw / 2;
    o.mh = o.dh / 2;
    o.luma.assign(static_cast<size_t>(o.dw) * o.dh, 0);
    o.mask.assign(static_cast<size_t>(o.mw) * o.mh, 1);
    MaskPlane mask{o.mask.data(), o.mw, o.mw, o.mh};
    ImageBuffer im = {};
    im.format = format;
    im.width = p.w;
    im.height = p.h;
    im.plane[0] = p.p0.data();
    im.plane[1] = p.p1.empty() ? nullptr : p.p1.data();
    im.plane[2] = p.p2.empty() ? nullptr : p.p2.data();
    im.pitch[0] = p.pitch0;
    im.pitch[1] = p.pitch1;
    im.pitch[2] = p.pitch2 ? p.pitch2 : p.pitch1;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(format, vpl::kDetect);
    EXPECT_NE(layout, nullptr) << std::hex << format;
    if (layout == nullptr) return o;
    EXPECT_TRUE(vpl::pictureHoldsLayout(im, *layout));
    EXPECT_TRUE(ScalePictureToLuma(im, *layout, o.luma.data(), o.dw, o.dw, o.dh, mask,
                                   ResampleStepQ16(scale)));
    return o;
}

int MaskSum(const Output& o) {
    int n = 0;
    for (uint8_t b : o.mask) n += b;
    return n;
}

}  // namespace

TEST(WorkingLuma, UnscaledPictureIsCopiedPixelForPixel) {
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        Picture p = Yuv(format, 40, 30, 128, 128);
        Output o = Prepare(format, p, 1.0f);
        ASSERT_EQ(o.dw, 40);
        EXPECT_EQ(o.luma, p.p0) << std::hex << format;
        EXPECT_EQ(MaskSum(o), o.mw * o.mh);
    }
}

TEST(WorkingLuma, HalfScaleAveragesEachBlockInTwoSteps) {
    Picture p = Yuv(0x601, 40, 30, 128, 128);
    Output o = Prepare(0x601, p, 2.0f);
    ASSERT_EQ(o.dw, 20);
    for (int y = 0; y < o.dh; ++y)
        for (int x = 0; x < o.dw; ++x) {
            int a = Pattern(2 * x, 2 * y), b = Pattern(2 * x + 1, 2 * y);
            int c = Pattern(2 * x, 2 * y + 1), d = Pattern(2 * x + 1, 2 * y + 1);
            ASSERT_EQ(o.luma[y * o.dw + x], (((a + b) >> 1) + ((c + d) >> 1)) >> 1) << x << "," << y;
        }
}

TEST(SkinMask, ChromaRulePerFormat) {
    struct Case {
        uint32_t format;
        uint8_t u, v;
        bool skin;
    } cases[] = {
        {0x601, 128, 128, true}, {0x601, 200, 128, false}, {0x603, 200, 128, false},
        {0x603, 110, 150, true}, {0x801, 200, 128, false}, {0x803, 200, 128, false},
        {0x801, 128, 200, true}, {0x801, 128, 100, false},
        // 0x802 stores V first: the same bytes read as 0x801 swap U and V.
        {0x802, 200, 128, false}, {0x802, 128, 200, true},
    };
    for (const Case& c : cases) {
        Picture p = Yuv(c.format, 40, 32, c.u, c.v);
        Output o = Prepare(c.format, p, 1.0f);
        EXPECT_EQ(MaskSum(o), c.skin ? o.mw * o.mh : 0)
            << std::hex << c.format << std::dec << " u " << int(c.u) << " v " << int(c.v);
    }
}

TEST(SkinMask, SemiPlanarPairOrderMatters) {
    // One plane of bytes (200, 128) pairs: skin-free as U-first, skin as V-first.
    Picture p = Yuv(0x801, 40, 32, 200, 128);
    Output asNv12 = Prepare(0x801, p, 1.0f);
    Output asNv21 = Prepare(0x802, p, 1.0f);
    EXPECT_EQ(MaskSum(asNv12), 0);
    EXPECT_EQ(MaskSum(asNv21), asNv21.mw * asNv21.mh);
}

TEST(SkinMask, PackedFormatsComputeLumaAndChromaInOnePass) {
    struct Case {
        uint32_t format;
        uint8_t b, g, r;  // for 0x201; for 0x501 b = U, r = V, g = luma
        bool skin;
    } cases[] = {
        {0x201, 90, 90, 90, true},      // grey: U = V = 128, on both boundaries
        {0x201, 120, 150, 200, true},   // a skin tone
        {0x201, 200, 120, 60, false},   // blue
        {0x201, 60, 200, 60, false},    // green
        {0x501, 128, 77, 128, true},
        {0x501, 200, 77, 128, false},
    };
    for (const Case& c : cases) {
        Picture p{40, 30, {}, {}, {}, 0, 0};
        if (c.format == 0x201) {
            p.pitch0 = 120;
            p.p0.resize(120 * 30);
            const int y = (117 * c.b + 601 * c.g + 306 * c.r) >> 10;
            auto outward = [&](int v) { return static_cast<uint8_t>(std::min(std::max(y + 2 * (v - y), 0), 255)); };
            for (size_t i = 0; i < p.p0.size(); i += 3) {
                const bool swatch = i < 60;  // half the first row
                p.p0[i] = swatch ? outward(c.b) : c.b;
                p.p0[i + 1] = swatch ? outward(c.g) : c.g;
                p.p0[i + 2] = swatch ? outward(c.r) : c.r;
            }
        } else {
            p.pitch0 = 80;
            p.p0.resize(80 * 30);
            for (size_t i = 0; i < p.p0.size(); i += 4) {
                const bool swatch = i < 40;
                p.p0[i] = c.g;
                p.p0[i + 1] = swatch ? Outward(c.b) : c.b;
                p.p0[i + 2] = c.g;
                p.p0[i + 3] = swatch ? Outward(c.r) : c.r;
            }
        }
        Output o = Prepare(c.format, p, 1.0f);
        EXPECT_EQ(MaskSum(o), c.skin ? o.mw * o.mh : 0) << std::hex << c.format;
        if (c.format == 0x201 && c.b == c.g && c.g == c.r) {
            for (size_t i = 40; i < o.luma.size(); ++i) ASSERT_EQ(o.luma[i], c.g);
        }
        if (c.format == 0x501) {
            for (uint8_t y : o.luma) ASSERT_EQ(y, c.g);
        }
    }
}

// The packed byte orders the pipeline retouches: each reads its own luma and chroma bytes.
TEST(SkinMask, EveryPackedByteOrderReadsItsOwnSamples) {
    struct Order {
        uint32_t format;
        int y0, y1, u, v;  // byte of each sample in a pixel pair
    } orders[] = {{0x501, 0, 2, 1, 3}, {0x503, 1, 3, 0, 2}, {0x506, 2, 0, 1, 3}};
    for (const Order& o : orders)
        for (bool skin : {true, false}) {
            Picture p{40, 30, {}, {}, {}, 80, 0};
            p.p0.resize(80 * 30);
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; x += 2) {
                    uint8_t* pair = &p.p0[y * 80 + 2 * x];
                    pair[o.y0] = Pattern(x, y);
                    pair[o.y1] = Pattern(x + 1, y);
                    pair[o.u] = y == 0 && x < 20 ? Outward(skin ? 128 : 200) : (skin ? 128 : 200);
                    pair[o.v] = 128;
                }
            Output out = Prepare(o.format, p, 1.0f);
            EXPECT_EQ(MaskSum(out), skin ? out.mw * out.mh : 0) << std::hex << o.format;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x)
                    ASSERT_EQ(out.luma[y * 40 + x], Pattern(x, y)) << std::hex << o.format << " " << x;
        }
}

// A picture without colour of its own (grey, grey under one tint, or with chroma that
// strays less than the colourless spread) carries no skin evidence: no mask byte is
// cleared, whatever the skin rule says of its chroma.
TEST(SkinMask, PicturesWithoutColourAreNotGated) {
    struct Case {
        uint8_t u, v;
        int spread;  // chroma of half the first row moved by this much
    } cases[] = {{128, 128, 0}, {129, 129, 0}, {140, 120, 0}, {200, 128, 0}, {129, 129, 16}};
    for (uint32_t format : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u})
        for (const Case& c : cases) {
            Picture p = Yuv(format, 40, 32, c.u, c.v);
            // The helper's colour swatch (the first 20 chroma bytes) replaced by the case's
            // stray chroma.
            if (format < 0x800) {
                for (size_t i = 0; i < 20; ++i) {
                    p.p1[i] = static_cast<uint8_t>(c.u + (i < 10 ? c.spread : 0));
                    p.p2[i] = c.v;
                }
            } else {
                for (size_t i = 0; i < 20; i += 2) {
                    const bool vFirst = format == 0x802;
                    p.p1[i + (vFirst ? 1 : 0)] = static_cast<uint8_t>(c.u + (i < 10 ? c.spread : 0));
                    p.p1[i + (vFirst ? 0 : 1)] = c.v;
                }
            }
            Output o = Prepare(format, p, 1.0f);
            EXPECT_EQ(MaskSum(o), o.mw * o.mh) << std::hex << format << std::dec << " u " << int(c.u)
                                               << " v " << int(c.v) << " spread " << c.spread;
        }
    // One more level of spread is colour: the rule applies (U 129 and 146 both fail it).
    Picture p = Yuv(0x601, 40, 32, 129, 129);
    for (int x = 0; x < 10; ++x) {
        p.p1[x] = 129 + 17;
        p.p2[x] = 129;
    }
    EXPECT_EQ(MaskSum(Prepare(0x601, p, 1.0f)), 0);
}

// Three-plane pictures: the V plane is read with its own pitch, whatever the U plane's.
TEST(SkinMask, PlanarChromaPlanesUseTheirOwnPitches) {
    for (uint32_t format : {0x601u, 0x603u}) {
        const int w = 64, h = 48, ch = format == 0x601 ? h / 2 : h;
        for (int vPitch : {32, 33, 47}) {
            Picture p = Yuv(format, w, h, 128, 128);
            p.pitch2 = vPitch;
            // V plane: skin-free V in every used byte, skin-neutral padding.
            p.p2.assign(static_cast<size_t>(vPitch) * ch, 128);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < w / 2; ++x) p.p2[y * vPitch + x] = y == 0 && x < w / 4 ? Outward(60) : 60;
            Output o = Prepare(format, p, 1.0f);
            EXPECT_EQ(MaskSum(o), 0) << std::hex << format << std::dec << " V pitch " << vPitch;
        }
    }
}

TEST(SkinMask, FormatsTheDetectorDoesNotTakeHaveNoLayout) {
    for (uint32_t format : {0x101u, 0x204u, 0x302u, 0x605u, 0x701u, 0xC01u, 0u})
        EXPECT_EQ(vpl::acceptedLayout(format, vpl::kDetect), nullptr) << std::hex << format;
    for (uint32_t format : {0x201u, 0x501u, 0x503u, 0x506u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u})
        EXPECT_NE(vpl::acceptedLayout(format, vpl::kDetect), nullptr) << std::hex << format;
}

TEST(Crop, UnscaledCutAroundTheCentre) {
    const int sw = 120, sh = 100;
    std::vector<uint8_t> src(sw * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[y * sw + x] = Pattern(x, y);
    std::vector<uint8_t> crop(52 * 50, 0xEE);
    FDT_CropResizeGray(crop.data(), 52, src.data(), sw, sw, sh, 50, 50, 1.0f, 60, 50);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x) ASSERT_EQ(crop[y * 52 + x], Pattern(35 + x, 25 + y));
}

TEST(Crop, LeftEdgeStartsOnAMultipleOfFourAndKeepsTheRest) {
    const int sw = 120, sh = 100;
    std::vector<uint8_t> src(sw * sh, 77);
    std::vector<uint8_t> crop(52 * 50, 0xEE);
    FDT_CropResizeGray(crop.data(), 52, src.data(), sw, sw, sh, 50, 50, 1.0f, 10, 50);
    // 15 columns lie left of the picture: writing starts at column 16.
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(crop[y * 52 + x], 0xEE) << x;
        for (int x = 16; x < 50; ++x) ASSERT_EQ(crop[y * 52 + x], 77) << x;
    }
}

TEST(Crop, NothingInsideWritesNothing) {
    std::vector<uint8_t> src(30 * 30, 5), crop(52 * 50, 0xEE);
    // Centre far outside: the usable range is empty.
    FDT_CropResizeGray(crop.data(), 52, src.data(), 30, 30, 30, 50, 50, 1.0f, -200, -200);
    FDT_CropResizeGray(crop.data(), 52, src.data(), 30, 30, 30, 50, 50, 2.0f, 400, 15);
    for (uint8_t b : crop) ASSERT_EQ(b, 0xEE);
}

TEST(Crop, ScaledCropMapsTwoSourcePixelsToOne) {
    const int sw = 200, sh = 200;
    std::vector<uint8_t> src(sw * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) src[y * sw + x] = static_cast<uint8_t>(x);
    std::vector<uint8_t> crop(52 * 50, 0);
    FDT_CropResizeGray(crop.data(), 52, src.data(), sw, sw, sh, 50, 50, 2.0f, 100, 100);
    // Column c samples source 50 + 2c + 0.5: a horizontal ramp of slope 2.
    for (int c = 0; c < 50; ++c) EXPECT_EQ(crop[10 * 52 + c], 50 + 2 * c) << c;
}

TEST(LevelResize, EdgeRuleRepeatsTheLastSample) {
    std::vector<uint8_t> src(10 * 6);
    for (int i = 0; i < 60; ++i) src[i] = static_cast<uint8_t>(i * 4);
    std::vector<uint8_t> dst(10 * 6, 0);
    FDT_ResizeGray(dst.data(), 10, 10, 6, src.data(), 10, 10, 6, 65536);
    EXPECT_EQ(dst, src);
    // Enlarging (scale 1/1.2) never reads past the source.
    std::vector<uint8_t> big(12 * 7, 0);
    FDT_ResizeGray(big.data(), 12, 12, 7, src.data(), 10, 10, 6, ResampleStepQ16(1.0f / 1.2f));
    EXPECT_EQ(big[0], src[0]);
    EXPECT_EQ(big[11], src[9]);  // the last column is the last sample exactly
}

TEST(Padding, SmallLevelGrowsBySixOnEverySide) {
    const int lw = 24, lh = 40, pitch = 40;
    std::vector<uint8_t> plane(pitch * 60, 0);
    for (int y = 0; y < lh; ++y)
        for (int x = 0; x < lw; ++x) plane[y * pitch + x] = Pattern(x, y);
    FDT_PadLevel(plane.data(), pitch, lw, lh);
    auto px = [&](int y, int x) { return plane[y * pitch + x]; };
    for (int y = 0; y < lh; ++y)
        for (int x = 0; x < lw; ++x) ASSERT_EQ(px(y + 6, x + 6), Pattern(x, y));
    // 36 x 52: edge rows and columns repeat the nearest image row and column.
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(px(j, 10), Pattern(4, 0));
        EXPECT_EQ(px(lh + 6 + j, 10), Pattern(4, lh - 1));
        EXPECT_EQ(px(20, j), Pattern(0, 14));
        EXPECT_EQ(px(20, lw + 6 + j), Pattern(lw - 1, 14));
    }
    EXPECT_EQ(px(0, 0), (px(0, 6) + px(6, 0)) >> 1);
    EXPECT_EQ(px(lh + 11, lw + 11), (px(lh + 11, lw) + px(lh + 5, lw + 6)) >> 1);
    EXPECT_EQ(plane[0 * pitch + 36], 0);  // nothing written past the padded width
}

// The fast resamplers against their scalar form (image_prep_reference.h): random pictures,
// steps below, at and above one, the detector's pyramid steps, padded pitches and output
// sizes past the source (the edge rule); the whole destination, padding included, must
// come out byte for byte the same.
namespace {

constexpr uint8_t kUnwritten = 0xA5;

int NaturalSize(int source, uint32_t step) {
    return std::max(1, static_cast<int>(static_cast<int64_t>(source) * 65536 / step));
}

// The level steps of the detector's pyramid over a working image of w x h: from the
// top scale (the last power of 1.2 below the smaller side over 20) down by
// kPyramidStep to 1, each step formed from the float scale as the level code forms it.
std::vector<uint32_t> PyramidSteps(int w, int h) {
    std::vector<uint32_t> steps;
    const double m = std::min(w - 1, h - 1);
    double s = 1.0;
    while (s < m / 20.0) s = s * 1.2;
    for (s = s / 1.2; s >= 0.9999999999999998; s = s * kPyramidStep)
        steps.push_back(ResampleStepQ16(static_cast<float>(s)));
    return steps;
}

}  // namespace

TEST(LevelResize, FastFormGivesTheScalarFormsBytes) {
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 5}, {17, 2}, {17, 1}, {17, 17}, {64, 48}, {600, 5}};
    std::vector<uint32_t> steps = {40000, 54613, 65536, 70000, 131072, 200000, ResampleStepQ16(1.0f / 1.2f)};
    for (uint32_t s : PyramidSteps(600, 450)) steps.push_back(s);
    for (uint32_t s : PyramidSteps(160, 120)) steps.push_back(s);
    std::mt19937 rng(7);
    int cases = 0;
    for (const Size& size : sizes)
        for (uint32_t step : steps)
            for (int variant = 0; variant < 3; ++variant) {
                const int pad = (cases % 2) * 5;
                const int srcPitch = size.w + pad;
                std::vector<uint8_t> src(static_cast<size_t>(srcPitch) * size.h);
                for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
                // The natural size, two more (columns and rows on the edge rule) and one.
                int dw = NaturalSize(size.w, step), dh = NaturalSize(size.h, step);
                if (variant == 1) dw += 2, dh += 2;
                if (variant == 2) dw = 1;
                const int dstPitch = dw + 3;
                std::vector<uint8_t> fast(static_cast<size_t>(dstPitch) * dh, kUnwritten), slow = fast;
                FDT_ResizeGray(fast.data(), dstPitch, dw, dh, src.data(), srcPitch, size.w, size.h, step);
                prep_reference::ResizeGrayReference(slow.data(), dstPitch, dw, dh, src.data(), srcPitch, size.w,
                                                    size.h, step);
                ASSERT_EQ(fast, slow) << size.w << " x " << size.h << " step " << step << " to " << dw << " x "
                                      << dh << " pitch " << srcPitch;
                ++cases;
            }
}

namespace {

enum class Chroma { kRandom, kSkin, kTint, kTintAndOneColour };

struct AnyPicture {
    std::vector<uint8_t> planes[3];
    ImageBuffer im = {};
};

inline uint8_t Byte(int v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); }

// A random picture of any detector format, every plane's pitch `pad` bytes longer than
// its row (the padding random too). The chroma samples: anything (mostly not skin),
// around skin (both verdicts of the skin rule), one tint (no colour of its own), or one
// tint but for a 2 x 2 block of strong colour somewhere (which alone gives it colour
// where the working grid samples it).
AnyPicture RandomPicture(uint32_t format, int w, int h, int pad, Chroma mode, std::mt19937& rng) {
    AnyPicture p;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(format, vpl::kDetect);
    p.im.format = format;
    p.im.width = w;
    p.im.height = h;
    for (int k = 0; k < layout->planes; ++k) {
        const vpl::PlaneExtent e = vpl::planeExtent(*layout, k, w, h);
        p.im.pitch[k] = static_cast<int32_t>(e.rowBytes) + pad;
        p.planes[k].resize(static_cast<size_t>(p.im.pitch[k] * e.rows));
        for (uint8_t& b : p.planes[k]) b = static_cast<uint8_t>(rng());
        p.im.plane[k] = p.planes[k].data();
    }
    auto around = [&](int centre, int spread) { return Byte(centre - spread + static_cast<int>(rng() % (2 * spread + 1))); };
    if (format == 0x201) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = p.planes[0].data() + y * p.im.pitch[0] + 3 * x;
                if (mode == Chroma::kSkin) {
                    px[0] = around(110, 40);
                    px[1] = around(140, 40);
                    px[2] = around(190, 50);
                } else if (mode == Chroma::kTint || mode == Chroma::kTintAndOneColour) {
                    const int g = static_cast<int>(rng() % 200) + 20;
                    px[0] = around(g + 8, 3);
                    px[1] = static_cast<uint8_t>(g);
                    px[2] = around(g - 6, 3);
                }
            }
        if (mode == Chroma::kTintAndOneColour) {
            const int x0 = static_cast<int>(rng() % (w - 1)), y0 = static_cast<int>(rng() % (h - 1));
            for (int y = y0; y < y0 + 2; ++y)
                for (int x = x0; x < x0 + 2; ++x) {
                    uint8_t* px = p.planes[0].data() + y * p.im.pitch[0] + 3 * x;
                    px[0] = 250, px[1] = 20, px[2] = 30;
                }
        }
        return p;
    }
    const vpl::PlaneExtent u = vpl::planeExtent(*layout, layout->u.plane, w, h);
    const int columns = layout->family == vpl::FormatFamily::Packed422 ? w / 2
                                                                       : static_cast<int>(u.rowBytes / layout->u.step);
    const int rows = static_cast<int>(u.rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            uint8_t* us = const_cast<uint8_t*>(vpl::chromaAddress(p.im, layout->u, x, y));
            uint8_t* vs = const_cast<uint8_t*>(vpl::chromaAddress(p.im, layout->v, x, y));
            if (mode == Chroma::kSkin) {
                *us = around(116, 20);
                *vs = around(148, 28);
            } else if (mode == Chroma::kTint || mode == Chroma::kTintAndOneColour) {
                *us = around(140, 6);
                *vs = around(120, 6);
            }
        }
    if (mode == Chroma::kTintAndOneColour) {
        // The block strays from the tint in one of U and V, below or above, so that each
        // of the four bounds of the spread alone decides in some pictures.
        const int kind = static_cast<int>(rng() % 4);
        const int x0 = static_cast<int>(rng() % std::max(columns - 1, 1)), y0 = static_cast<int>(rng() % std::max(rows - 1, 1));
        for (int y = y0; y < std::min(y0 + 2, rows); ++y)
            for (int x = x0; x < std::min(x0 + 2, columns); ++x) {
                uint8_t* us = const_cast<uint8_t*>(vpl::chromaAddress(p.im, layout->u, x, y));
                uint8_t* vs = const_cast<uint8_t*>(vpl::chromaAddress(p.im, layout->v, x, y));
                if (kind < 2) *us = kind == 0 ? 60 : 220;
                else *vs = kind == 2 ? 40 : 200;
            }
    }
    return p;
}

}  // namespace

TEST(WorkingLuma, FastFormGivesTheScalarFormsLumaAndMaskForEveryFormat) {
    struct Size {
        int w, h;
    } sizes[] = {{2, 2}, {4, 2}, {2, 6}, {18, 6}, {34, 26}, {66, 50}, {600, 8}};
    const uint32_t steps[] = {40000, 65536, 70000, 131072, 200000, ResampleStepQ16(640.0f / 600.0f),
                              ResampleStepQ16(1.2f)};
    const uint32_t formats[] = {0x201, 0x501, 0x503, 0x506, 0x601, 0x603, 0x801, 0x802, 0x803};
    std::mt19937 rng(11);
    int cases = 0, mixedMasks = 0, clearedMasks = 0, colouredByOneBlock = 0, tintedAlone = 0;
    for (uint32_t format : formats)
        for (const Size& size : sizes)
            for (uint32_t step : steps)
                for (Chroma mode : {Chroma::kRandom, Chroma::kSkin, Chroma::kTint, Chroma::kTintAndOneColour})
                    for (bool pastEdge : {false, true}) {
                        const vpl::PixelLayout* layout = vpl::acceptedLayout(format, vpl::kDetect);
                        ASSERT_NE(layout, nullptr);
                        AnyPicture p = RandomPicture(format, size.w, size.h, (cases % 3) * 3, mode, rng);
                        ASSERT_TRUE(vpl::pictureHoldsLayout(p.im, *layout));
                        // The detector's even working size, or three more (odd, and on the
                        // edge rule).
                        int dw = std::max(2, NaturalSize(size.w, step) & ~1);
                        int dh = std::max(2, NaturalSize(size.h, step) & ~1);
                        if (pastEdge) dw += 3, dh += 3;
                        const int lumaPitch = dw + 5, mw = dw / 2, mh = dh / 2, maskPitch = mw + 3;
                        std::vector<uint8_t> fastLuma(static_cast<size_t>(lumaPitch) * dh, kUnwritten);
                        std::vector<uint8_t> fastMask(static_cast<size_t>(maskPitch) * (mh + 1), kUnwritten);
                        for (int y = 0; y < mh; ++y) std::fill_n(&fastMask[y * maskPitch], mw, 1);
                        std::vector<uint8_t> slowLuma = fastLuma, slowMask = fastMask;
                        const MaskPlane fm{fastMask.data(), maskPitch, mw, mh}, sm{slowMask.data(), maskPitch, mw, mh};
                        ASSERT_TRUE(ScalePictureToLuma(p.im, *layout, fastLuma.data(), lumaPitch, dw, dh, fm, step));
                        ASSERT_TRUE(prep_reference::ScalePictureToLumaReference(p.im, *layout, slowLuma.data(),
                                                                                lumaPitch, dw, dh, sm, step));
                        const std::string what = [&] {
                            char b[160];
                            std::snprintf(b, sizeof b, "format %#x %d x %d step %u to %d x %d mode %d", format,
                                          size.w, size.h, step, dw, dh, static_cast<int>(mode));
                            return std::string(b);
                        }();
                        ASSERT_EQ(fastLuma, slowLuma) << what;
                        ASSERT_EQ(fastMask, slowMask) << what;
                        int zeros = 0;
                        for (int y = 0; y < mh; ++y) zeros += static_cast<int>(std::count(&slowMask[y * maskPitch], &slowMask[y * maskPitch] + mw, 0));
                        mixedMasks += zeros > 0 && zeros < mw * mh;
                        clearedMasks += mode == Chroma::kTint && zeros == 0;
                        if (mode == Chroma::kTintAndOneColour) (zeros > 0 ? colouredByOneBlock : tintedAlone) += 1;
                        ++cases;
                    }
    // The table reaches both verdicts of the skin rule within one mask, masks set back
    // for want of colour, and tinted pictures that one block of colour does or does not
    // (where the grid misses it) make coloured.
    EXPECT_GT(mixedMasks, 100);
    EXPECT_GT(clearedMasks, 0);
    EXPECT_GT(colouredByOneBlock, 100);
    EXPECT_GT(tintedAlone, 0);
}

// The row kernels' split weights against Lerp16 itself, lane and scalar columns alike:
// every pair of samples at weights across the whole range, 65536 (the edge rule) and the
// halves' boundary included.
TEST(RowKernels, SplitWeightInterpolationIsLerp16) {
    auto lerp16 = [](int a, int b, int w) { return ((a << 16) + w * (b - a)) >> 16; };
    std::vector<int32_t> weights = {0, 1, 2, 255, 256, 32767, 32768, 32769, 65534, 65535, 65536};
    for (int32_t w = 3; w < 65536; w += 331) weights.push_back(w);
    // Rows of 256 samples (top: a, bottom: every b) for each a; n = 251 leaves a scalar tail.
    std::vector<int16_t> top(kRowChunk), bottom(kRowChunk), out(kRowChunk);
    for (int b = 0; b < 256; ++b) bottom[b] = static_cast<int16_t>(b);
    for (int32_t w : weights)
        for (int a = 0; a < 256; ++a) {
            std::fill(top.begin(), top.end(), static_cast<int16_t>(a));
            for (int n : {256, 251}) {
                LerpRows(top.data(), bottom.data(), n, SplitOf(w), out.data());
                for (int b = 0; b < n; ++b) ASSERT_EQ(out[b], lerp16(a, b, w)) << a << " " << b << " w " << w;
            }
        }
    // Columns: random taps and weights over a random row.
    std::mt19937 rng(3);
    std::vector<uint8_t> row(300);
    ColumnTaps taps;
    for (int round = 0; round < 200; ++round) {
        for (uint8_t& v : row) v = static_cast<uint8_t>(rng());
        taps.n = round % 2 ? kRowChunk : 1 + static_cast<int32_t>(rng() % kRowChunk);
        std::vector<int32_t> w(kRowChunk);
        for (int j = 0; j < taps.n; ++j) {
            w[j] = round % 3 == 0 ? weights[rng() % weights.size()] : static_cast<int32_t>(rng() % 65537);
            taps.set(j, static_cast<int32_t>(rng() % 300), static_cast<int32_t>(rng() % 300), w[j]);
        }
        std::vector<int16_t> got(kRowChunk);
        LerpColumns(row.data(), taps, got.data());
        for (int j = 0; j < taps.n; ++j)
            ASSERT_EQ(got[j], lerp16(row[taps.first[j]], row[taps.second[j]], w[j])) << "column " << j;
    }
}

// The chroma kernels against the scalar rules: the skin rule on every chroma pair (its
// boundaries included), the BGR chroma on every difference of colour and luma, and the
// bounds of rows whose extremes sit anywhere.
TEST(RowKernels, ChromaKernelsFollowTheScalarRules) {
    std::vector<int16_t> u(kRowChunk), v(kRowChunk);
    std::vector<uint8_t> mask(kRowChunk);
    for (int uu = 0; uu < 256; ++uu)
        for (int n : {256, 253}) {
            std::fill(u.begin(), u.end(), static_cast<int16_t>(uu));
            for (int k = 0; k < 256; ++k) v[k] = static_cast<int16_t>(k);
            std::fill(mask.begin(), mask.end(), 7);
            ApplySkinRuleRow(u.data(), v.data(), n, mask.data());
            for (int k = 0; k < 256; ++k)
                ASSERT_EQ(mask[k], k < n && FailsSkinRule(uu, k) ? 0 : 7) << "u " << uu << " v " << k << " n " << n;
        }
    auto clamp255 = [](int c) { return std::min(std::max(c, 0), 255); };
    std::mt19937 rng(5);
    std::vector<int16_t> b(kRowChunk), r(kRowChunk), y(kRowChunk);
    for (int yy = 0; yy < 256; ++yy)
        for (int n : {256, 255, 250}) {
            for (int k = 0; k < 256; ++k) {
                b[k] = static_cast<int16_t>(k);
                r[k] = static_cast<int16_t>(255 - k);
                y[k] = static_cast<int16_t>(k % 2 ? rng() % 256 : yy);
            }
            ChromaOfBgrEvens(b.data(), r.data(), y.data(), n, u.data(), v.data());
            for (int k = 0; k < (n + 1) / 2; ++k) {
                ASSERT_EQ(u[k], clamp255(((b[2 * k] - yy) * 578 + 131072) >> 10)) << yy << " " << k;
                ASSERT_EQ(v[k], clamp255(((r[2 * k] - yy) * 730 + 131072) >> 10)) << yy << " " << k;
            }
        }
    for (int round = 0; round < 500; ++round) {
        const int n = 1 + static_cast<int>(rng() % kRowChunk);
        for (int k = 0; k < n; ++k) {
            u[k] = static_cast<int16_t>(100 + rng() % 20);
            v[k] = static_cast<int16_t>(100 + rng() % 20);
        }
        // One extreme of each kind at its own place.
        u[rng() % n] = static_cast<int16_t>(rng() % 100);
        u[rng() % n] = static_cast<int16_t>(120 + rng() % 136);
        v[rng() % n] = static_cast<int16_t>(rng() % 100);
        v[rng() % n] = static_cast<int16_t>(120 + rng() % 136);
        int32_t bounds[4] = {255, 0, 255, 0};
        WidenChromaBounds(u.data(), v.data(), n, bounds);
        EXPECT_EQ(bounds[0], *std::min_element(u.begin(), u.begin() + n));
        EXPECT_EQ(bounds[1], *std::max_element(u.begin(), u.begin() + n));
        EXPECT_EQ(bounds[2], *std::min_element(v.begin(), v.begin() + n));
        EXPECT_EQ(bounds[3], *std::max_element(v.begin(), v.begin() + n));
    }
}
