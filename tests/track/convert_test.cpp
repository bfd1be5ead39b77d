// Frame conversion, chroma splitting and resampling into the tracker's working planes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "track/kernels.h"

namespace {

using ftk::SourceLimit;

// Output planes for one conversion. Every byte starts as 0xEE, so a test can tell padding that was
// left alone from padding that was written. The pitches are declared before the vectors because
// members are initialised in declaration order and the vector sizes use them. A width of 40 with a
// pad of 4 gives pitches of 44 and 24.
struct Planes {
    int32_t width, height, lumaPitch, chromaPitch;
    std::vector<uint8_t> luma, u, v;
    Planes(int32_t w, int32_t h, int32_t pad = 0)
        : width(w), height(h), lumaPitch(w + pad), chromaPitch(w / 2 + pad),
          luma(static_cast<size_t>(lumaPitch) * h, 0xEE), u(static_cast<size_t>(chromaPitch) * (h / 2), 0xEE),
          v(static_cast<size_t>(chromaPitch) * (h / 2), 0xEE) {}
    uint8_t Y(int x, int y) const { return luma[y * lumaPitch + x]; }
    // Chroma is addressed by column, then row, in half-resolution samples.
    uint8_t U(int k, int i) const { return u[i * chromaPitch + k]; }
    uint8_t V(int k, int i) const { return v[i * chromaPitch + k]; }
};

// Looks up the member for the format and hands it the planes. The chroma pitch goes before the
// luma pitch; both are plain integers, so a swap would still compile.
void convert(uint32_t format, Planes& out, const std::vector<uint8_t>& src, int32_t srcPitch, int32_t step,
             SourceLimit limit) {
    ftk::convertFrameMember(format)(out.luma.data(), out.u.data(), out.v.data(), out.chromaPitch, out.lumaPitch,
                                    src.data(), srcPitch, step, out.width, out.height, limit);
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Source position of output sample i, with the step in 1/1024 units and rounding to the nearest
// position. Step 1536 is 1.5: sample 1 gives (1536 + 512) >> 10 = 2, and sample 3 gives 5120 >> 10
// = 5.
inline int pos(int step, int i) { return (step * i + 512) >> 10; }

// Reference colour rules, written out plainly.
struct Rgb {
    int r, g, b;
};
// The 16-bit formats are read low byte first, and their 5- and 6-bit fields move to the top of a
// byte with the low bits left 0. A word of 0xFFFF therefore gives 248, 252, 248 and not 255. 0x101
// and 0x105 differ only in which end holds red.
Rgb rgbOf(uint32_t format, const uint8_t* p) {
    const int w = p[0] | (p[1] << 8);
    switch (format) {
    case 0x101: return {(w >> 8) & 0xF8, (w >> 3) & 0xFC, (w << 3) & 0xF8};
    case 0x105: return {(w << 3) & 0xF8, (w >> 3) & 0xFC, (w >> 8) & 0xF8};
    case 0x204: return {p[0], p[1], p[2]};
    default: return {p[2], p[1], p[0]};
    }
}
int bytesOf(uint32_t format) { return format == 0x201 || format == 0x204 ? 3 : format == 0x302 ? 4 : 2; }

TEST(FrameConversion, RgbMembersFollowTheirLumaAndChromaRules) {
    // The pitch of 256 leaves room for 4 bytes per pixel, so the same random frame serves every
    // format; the narrower ones use less of each row.
    const int W = 61, H = 47, P = W * 4 + 12;
    const auto frame = randomBytes(static_cast<size_t>(P) * H, 7);
    for (uint32_t format : {0x101u, 0x105u, 0x201u, 0x204u, 0x302u}) {
        SCOPED_TRACE(format);
        Planes out(40, 30, 4);
        const int step = 1536;
        convert(format, out, frame, P, step, {W - 1, H - 1});
        // The source row for chroma depends on the format: the 16-bit members take it from the
        // even row of each pair, the others from the odd row. The column is the odd one in both
        // cases.
        const int parity = format == 0x101 || format == 0x105 ? 0 : 1;
        for (int y = 0; y < out.height; ++y) {
            for (int x = 0; x < out.width; ++x) {
                const Rgb c = rgbOf(format, &frame[pos(step, y) * P + pos(step, x) * bytesOf(format)]);
                // The weights add up to 1024, so a grey pixel keeps its value exactly and the sum
                // never exceeds a byte.
                const int Y = (117 * c.b + 601 * c.g + 306 * c.r) >> 10;
                ASSERT_EQ(out.Y(x, y), Y) << x << "," << y;
                if ((y & 1) != parity || (x & 1) == 0) continue;
                // Chroma comes from the difference to the already truncated luma. The shift of a
                // negative product rounds down, so dividing by 1024 instead would give other
                // values for some pixels.
                int U = (((c.b - Y) * 578) >> 10) + 128, V = (((c.r - Y) * 730) >> 10) + 128;
                if (format == 0x105) {
                    // This format weighs the three colours directly. 131072 is 128 x 1024, the
                    // neutral value. The weights add up to 2, not 0, but for a grey of 248 that
                    // adds only 496, below one output step, so grey still gives 128.
                    U = (512 * c.b - 338 * c.g - 172 * c.r + 131072) >> 10;
                    V = (512 * c.r - 428 * c.g - 82 * c.b + 131072) >> 10;
                }
                ASSERT_EQ(out.U(x >> 1, y >> 1), U);
                ASSERT_EQ(out.V(x >> 1, y >> 1), V);
            }
        }
        // Chroma rows keep their pitch: the padding behind each row is not written.
        for (int i = 0; i < out.height / 2; ++i) {
            for (int k = out.width / 2; k < out.chromaPitch; ++k) ASSERT_EQ(out.U(k, i), 0xEE);
        }
    }
}

TEST(FrameConversion, WorkedRgbPixelAndGreyFrames) {
    // B 200, G 100, R 50: Y 96, U 186, V 95 (arithmetic shift of -33580 gives -33).
    std::vector<uint8_t> px(2 * 2 * 3);
    for (int i = 0; i < 4; ++i) {
        px[3 * i] = 200;
        px[3 * i + 1] = 100;
        px[3 * i + 2] = 50;
    }
    Planes out(2, 2);
    convert(0x201, out, px, 6, 1024, {1, 1});
    // Y is (117 x 200 + 601 x 100 + 306 x 50) >> 10 = 98800 >> 10 = 96, and U is ((200 - 96) x 578
    // >> 10) + 128 = 58 + 128 = 186.
    EXPECT_EQ(out.Y(0, 0), 96);
    EXPECT_EQ(out.U(0, 0), 186);
    EXPECT_EQ(out.V(0, 0), 95);

    // Grey pixels give chroma 128 in both forms; 24- and 32-bit luma is the grey value.
    for (uint32_t format : {0x101u, 0x105u, 0x201u, 0x204u, 0x302u}) {
        for (int grey : {0, 8, 128, 248}) {
            SCOPED_TRACE(format * 1000 + grey);
            std::vector<uint8_t> frame(8 * 4 * 4);
            for (int i = 0; i < 8 * 4; ++i) {
                uint8_t* p = &frame[i * bytesOf(format)];
                if (bytesOf(format) == 2) {
                    // Red and blue get the same bits, so the word suits both 16-bit formats. The
                    // greys are multiples of 8 and survive the shorter fields: 248 is stored as 31
                    // and 62, which expand to 248 again. Another grey could fail the luma check
                    // below.
                    const int w = ((grey >> 3) << 11) | ((grey >> 2) << 5) | (grey >> 3);
                    p[0] = static_cast<uint8_t>(w);
                    p[1] = static_cast<uint8_t>(w >> 8);
                } else {
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
                }
            }
            Planes grey4(4, 4);
            convert(format, grey4, frame, 4 * bytesOf(format), 1024, {3, 3});
            EXPECT_EQ(grey4.U(1, 1), 128);
            EXPECT_EQ(grey4.V(0, 1), 128);
            EXPECT_EQ(grey4.Y(3, 3), grey);
        }
    }
}

TEST(FrameConversion, PackedMembersReadTheirBytes) {
    const int W = 50, H = 20, P = 2 * W + 6;
    const auto frame = randomBytes(static_cast<size_t>(P) * H, 11);
    const int step = 1290;
    for (uint32_t format : {0x501u, 0x503u, 0xA01u, 0x901u}) {
        SCOPED_TRACE(format);
        Planes out(38, 14, 2);  // 38 is 2 mod 4: the last pair of every row is written too
        convert(format, out, frame, P, step, {W - 1, H - 1});
        // XOR with 255 turns a value into 255 minus that value.
        const int flip = format == 0x901 ? 255 : 0;
        const int lumaByte = format == 0x501 ? 0 : 1;
        for (int y = 0; y < out.height; ++y) {
            const uint8_t* row = &frame[pos(step, y) * P];
            for (int x = 0; x < out.width; ++x) ASSERT_EQ(out.Y(x, y), row[2 * pos(step, x) + lumaByte] ^ flip);
            if ((y & 1) == 0) continue;
            for (int k = 0; k < out.width / 2; ++k) {
                // The formats pick their chroma group differently. 0x501 rounds the position of
                // the pair's first pixel and halves it; the others step through the groups
                // directly. With step 1290 and k = 2 the first way gives 5 >> 1 = 2 and the second
                // 3092 >> 10 = 3, so the two rules are not interchangeable.
                const int group = format == 0x501 ? pos(step, 2 * k) >> 1 : (step * k + 512) >> 10;
                // A group of four bytes covers two pixels: 0x501 has luma at bytes 0 and 2 with U
                // and V at 1 and 3, and the others have U and V at 0 and 2.
                const int u = format == 0x501 ? row[4 * group + 1] : row[4 * group];
                const int v = format == 0x501 ? row[4 * group + 3] : row[4 * group + 2];
                ASSERT_EQ(out.U(k, y >> 1), u ^ flip) << k;
                ASSERT_EQ(out.V(k, y >> 1), v ^ flip) << k;
            }
        }
    }
    // A stored 0 reads as 255 in every plane of 0x901; 0xA01 converts exactly like 0x503.
    std::vector<uint8_t> zeros(8 * 4, 0);
    Planes inverted(4, 4);
    convert(0x901, inverted, zeros, 8, 1024, {3, 3});
    EXPECT_EQ(inverted.Y(2, 3), 255);
    EXPECT_EQ(inverted.U(1, 1), 255);
    EXPECT_EQ(inverted.V(0, 1), 255);
    Planes a(38, 14), b(38, 14);
    convert(0x503, a, frame, P, step, {W - 1, H - 1});
    convert(0xA01, b, frame, P, step, {W - 1, H - 1});
    EXPECT_EQ(a.luma, b.luma);
    EXPECT_EQ(a.u, b.u);
}

TEST(FrameConversion, PositionsPastTheRegionReadItsLastColumnAndRow) {
    // A step whose rounding takes the last position one past the region reads its edge.
    const int W = 5, H = 5;
    std::vector<uint8_t> plane(W * H);
    // Each byte holds its own index, so a wrong value tells which position was read.
    for (int i = 0; i < W * H; ++i) plane[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(4 * 4, 0);
    // The limit holds the last column, then the last row. Both lie inside the 5 x 5 plane, so a
    // missing clamp shows as a wrong value: column 4 would give 4 in the first row instead of 3.
    ftk::resampleLuma(out.data(), 4, plane.data(), W, 1400, 4, 4, {3, 2});
    // Rows 0, 1, 3 -> 2, 4 -> 2; columns 0, 1, 3, 4 -> 3.
    const int rows[4] = {0, 1, 2, 2};
    const int cols[4] = {0, 1, 3, 3};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y * 4 + x], plane[rows[y] * W + cols[x]]) << x << "," << y;
    }
}

TEST(FrameConversion, ResamplersCopyAtStepOne) {
    const int W = 13, H = 9, P = 16;
    const auto plane = randomBytes(static_cast<size_t>(P) * H, 3);
    std::vector<uint8_t> nearest(W * H), bilinear(W * H);
    ftk::resampleLuma(nearest.data(), W, plane.data(), P, 1024, W, H, {W - 1, H - 1});
    // Exact-size source: a step of 1.0 reads no neighbour past the plane.
    std::vector<uint8_t> exact(static_cast<size_t>(P) * (H - 1) + W);
    std::copy(plane.begin(), plane.begin() + exact.size(), exact.begin());
    ftk::resamplePlaneBilinear(bilinear.data(), W, exact.data(), P, 1024, W, H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(nearest[y * W + x], plane[y * P + x]);
            EXPECT_EQ(bilinear[y * W + x], plane[y * P + x]);
        }
    }
    // Step 2.0: every output is the truncated mean of a 2 x 2 block.
    std::vector<uint8_t> half(6 * 4);
    ftk::resamplePlaneBilinear(half.data(), 6, plane.data(), P, 2048, 6, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const int sum = plane[2 * y * P + 2 * x] + plane[2 * y * P + 2 * x + 1] + plane[(2 * y + 1) * P + 2 * x] +
                            plane[(2 * y + 1) * P + 2 * x + 1];
            // The mean is not rounded: a sum of 7 gives 1.
            EXPECT_EQ(half[y * 6 + x], sum / 4);
        }
    }
}

TEST(ChromaSplit, MembersSampleTheirRowsAndColumns) {
    // The two chroma planes have different pitches, so using one plane's pitch for the other reads
    // wrong samples.
    const int CW = 40, CH = 40, P1 = 2 * CW + 4, P2 = CW + 8;
    const auto c1 = randomBytes(static_cast<size_t>(P1) * CH, 21);
    const auto c2 = randomBytes(static_cast<size_t>(P2) * CH, 22);
    // The chroma step is twice the luma step and is shifted by 11 instead of 10, so it still means
    // 1300 / 1024. The added 512 is now a quarter, and a position moves up only from a fraction of
    // 0.75: column 2 gives 5712 >> 11 = 2, column 3 gives 8312 >> 11 = 4.
    const int c = 2 * 1300;
    for (uint32_t format : {0x801u, 0x802u, 0x803u, 0x601u, 0x603u}) {
        SCOPED_TRACE(format);
        const bool planar = format == 0x601 || format == 0x603;
        const ftk::ChromaSource src = {c1.data(), planar ? CW : P1, c2.data(), P2, {CW / 2 - 1, CH - 1}};
        Planes out(24, 20, 3);
        ftk::splitChromaMember(format)(out.u.data(), out.v.data(), out.chromaPitch, src, c, 12, 10, nullptr, 0);
        for (int i = 0; i < 10; ++i) {
            // The formats differ in which source rows they visit. For i = 1 the plain rule reads
            // row 1, 0x803 reads row 2 (5712 >> 11) and 0x603 reads row 4 (8312 >> 11).
            int row = (c * i + 512) >> 11;
            if (format == 0x803) row = (2 * c * i + 512) >> 11;
            if (format == 0x603) row = (c * (2 * i + 1) + 512) >> 11;
            for (int k = 0; k < 12; ++k) {
                const int col = (c * k + 512) >> 11;
                int U, V;
                if (planar) {
                    U = c1[row * CW + col];
                    V = c2[row * P2 + col];  // the V plane is read with its own pitch
                } else {
                    U = c1[row * P1 + 2 * col];
                    V = c1[row * P1 + 2 * col + 1];
                    // 0x802 stores V before U.
                    if (format == 0x802) std::swap(U, V);
                }
                ASSERT_EQ(out.U(k, i), U) << k << "," << i;
                ASSERT_EQ(out.V(k, i), V) << k << "," << i;
            }
        }
    }
}

TEST(ChromaSplit, SkinMemberWritesTheSameChromaAndAppliesTheSplitRule) {
    const int CW = 6;
    // Row: U = V = 128 (split-rule skin) for columns 0..3 except column 2 (180, 100: no
    // skin); columns 4, 5 of 180, 100 are tested one by one whatever the mask holds.
    std::vector<uint8_t> planeU = {128, 128, 180, 128, 180, 110};
    std::vector<uint8_t> planeV = {128, 128, 100, 128, 100, 150};
    const ftk::ChromaSource src = {planeU.data(), CW, planeV.data(), CW, {CW - 1, 0}};
    struct Case {
        std::vector<uint8_t> mask;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {{1, 1, 1, 1, 1, 1}, {1, 1, 0, 1, 0, 1}},
        {{2, 1, 1, 1, 5, 5}, {2, 1, 1, 1, 0, 5}},  // a label at the group's start spares the group
        {{1, 1, 7, 1, 1, 1}, {1, 1, 0, 1, 0, 1}},  // a label inside a tested group is cleared
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& cs : cases) {
        // The member edits the mask in place, so each case works on a copy.
        std::vector<uint8_t> mask = cs.mask;
        std::vector<uint8_t> u(CW), v(CW), plainU(CW), plainV(CW);
        // A chroma step of 2048 reads each column once. The second call has no mask and supplies
        // the chroma that the first must reproduce. In the mask, the rule only clears entries:
        // column 4 (180, 100) loses its 5, column 5 (110, 150) keeps it, and an entry of 0 stays 0
        // even on skin.
        ftk::splitChromaSkinMember(0x601)(u.data(), v.data(), CW, src, 2048, CW, 1, mask.data(), CW);
        ftk::splitChromaMember(0x601)(plainU.data(), plainV.data(), CW, src, 2048, CW, 1, nullptr, 0);
        EXPECT_EQ(mask, cs.expected);
        EXPECT_EQ(u, plainU);
        EXPECT_EQ(v, plainV);
    }
}

}  // namespace
