// Frames end to end: the preparers' regions for every format and SearchMode, the search
// mask, the frame driver's codes, allocation failures, and frames of every accepted format,
// odd and tiny sizes and padded pitches read without touching anything outside the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/picture_layout.h"
#include "tests/track/track_support.h"
#include "track/prepare.h"

namespace {

using track_test::kTrackedFormats;
using track_test::Tracker;

// Steps are in 1024ths of a pixel and the sum is rounded to nearest, so 1024 walks pixel by pixel.
// With step 1536, i = 1 gives (1536 + 512) >> 10 = 2, and with step 2048, i = 3 gives 6.
inline int pos(int step, int i) { return (step * i + 512) >> 10; }

// Formats whose region has to begin on an even column; lumaStart rounds their start column down
// for that reason.
bool isPacked(uint32_t f) { return f == 0x501 || f == 0x503 || f == 0x901 || f == 0xA01; }
// Formats that store no luma byte; frameLuma has to compute it from three colour components.
bool isRgb(uint32_t f) { return f == 0x101 || f == 0x105 || f == 0x201 || f == 0x204 || f == 0x302; }

// Luma of frame pixel (x, y) as the tracker reads it.
int frameLuma(const ImageBuffer& f, int x, int y) {
    const vpl::PixelLayout* layout = vpl::pixelLayout(f.format);
    if (!isRgb(f.format)) {
        const int v = *vpl::lumaAddress(f, *layout, x, y);
        // 0x901 counts luma the other way round: a stored 16 reads as 239.
        return f.format == 0x901 ? 255 - v : v;
    }
    const uint8_t* p = f.plane[0] + y * f.pitch[0];
    int r, g, b;
    // Little-endian 16-bit pixel. It is formed for the 3- and 4-byte formats too, where it goes
    // unused but still lies inside the row, since 2x + 1 never passes the pixel's own bytes.
    const int w = p[2 * x] | (p[2 * x + 1] << 8);
    switch (f.format) {
    // The low bits stay zero and are not filled from the high ones: 0xFFFF becomes 248, 252, 248,
    // which gives luma 250 and not 255. The expected values depend on this.
    case 0x101: r = (w >> 8) & 0xF8; g = (w >> 3) & 0xFC; b = (w << 3) & 0xF8; break;
    case 0x105: r = (w << 3) & 0xF8; g = (w >> 3) & 0xFC; b = (w >> 8) & 0xF8; break;
    case 0x204: r = p[3 * x]; g = p[3 * x + 1]; b = p[3 * x + 2]; break;
    case 0x201: b = p[3 * x]; g = p[3 * x + 1]; r = p[3 * x + 2]; break;
    default: b = p[4 * x]; g = p[4 * x + 1]; r = p[4 * x + 2]; break;
    }
    // The weights add up to 1024, so a grey pixel keeps its value. The shift truncates, it does
    // not round.
    return (117 * b + 601 * g + 306 * r) >> 10;
}

// Points the tracker at its test frame and runs the member of the SearchMode, as the frame
// driver does after scheduling.
struct Prepared {
    // For multi-plane formats the tracker state keeps a pointer to this member, so a Prepared has
    // to live as long as the state may read the frame.
    ftk::TrackerImage image{};
};
// Sets by hand what a preparer reads from the state: mode, full or tracking frame, quadrant and
// frame pointer. Both quadrant fields get the same value, so the result doesn't depend on which of
// them a full or a tracking frame uses.
void prepare(Tracker& t, Prepared& p, int mode, int quadrant, bool full) {
    ftk::TrackerState* st = t.st();
    const ImageBuffer& f = t.frame().image;
    st->searchMode = mode;
    st->fullFrame = full ? 1 : 0;
    st->quadrantFull = st->quadrantTrack = quadrant;
    // frameImage->data has two meanings. For multi-plane formats it points to a TrackerImage that
    // lists planes and pitches, for the others straight to the pixels.
    if (ftk::isMultiPlane(static_cast<int32_t>(f.format))) {
        p.image = {f.width, f.height, static_cast<int32_t>(f.format), {f.pitch[0], f.pitch[1], f.pitch[2]},
                   {f.plane[0], f.plane[1], f.plane[2]}, 0};
        // 0x605 is handed over as 0x601 with planes 1 and 2 exchanged, pitches included. The
        // state's format stays changed afterwards, but the test frame keeps 0x605, so a second
        // call exchanges from the original order again and not back.
        if (f.format == 0x605) {
            std::swap(p.image.plane[1], p.image.plane[2]);
            std::swap(p.image.pitch[1], p.image.pitch[2]);
            p.image.format = 0x601;
            st->format = 0x601;
        }
        st->frameImage->data = reinterpret_cast<uint8_t*>(&p.image);
    } else {
        st->frameImage->data = f.plane[0];
    }
    st->frameImage->pitch = f.pitch[0];
    // In SearchMode 0 the 16-bit RGB formats are converted into the three work planes before the
    // preparer runs. This has to follow the frame pointer and pitch set above, because the
    // conversion finds its source only through the state.
    if ((f.format == 0x101 || f.format == 0x105) && mode == 0) {
        ftk::convertWholeFrame(st, st->workLuma, st->workU, st->workV);
    }
    // Looked up by the state's format and not the frame's: for a 0x605 frame the two differ by
    // now.
    ftk::preparerOf(st->format, mode)(st, t.table());
}

// First frame column and row of a region, and the distance between samples in the 1024ths that pos
// takes.
struct Start {
    int col, row, step;
};
// Where each format's region starts, from the regions' rules.
Start lumaStart(Tracker& t, int mode, int quadrant) {
    const ftk::TrackerState* st = t.st();
    const ImageBuffer& f = t.frame().image;
    const int W = f.width, H = f.height, L = std::max(W, H);
    // Bit 0 selects the bottom half and bit 1 the right half: 1 is bottom left, 2 top right. In -1
    // both bits are set, so it is expected to read the same region as quadrant 3.
    const int B = quadrant & 1, R = (quadrant >> 1) & 1;
    switch (mode) {
    // Two neighbouring pixels of a packed format share their chroma, so an odd origin moves back
    // to the start of its pair: 161 becomes 160. The row needs no rounding.
    case 1: return {isPacked(f.format) ? st->wideCropOrigin.x & ~1 : st->wideCropOrigin.x, st->wideCropOrigin.y, st->wideStep};
    case 2:
        return {isPacked(f.format) ? st->centreCropOrigin.x & ~1 : st->centreCropOrigin.x, st->centreCropOrigin.y,
                st->fineStep};
    case 3:
        // Small planar frames are copied without scaling. The region is a corner of the frame as
        // large as workLuma: for 320 x 240 and a 160 x 120 workLuma, quadrant 3 starts at (160,
        // 120).
        if ((f.format == 0x601 || f.format == 0x605) && L <= 320) {
            return {R * (W - st->workLuma->width), B * (H - st->workLuma->height), 1024};
        }
        // With W = 642 a packed right quadrant starts at 2 * (642 >> 2) = 320, the other formats
        // at 643 >> 1 = 321. The half row rounds up for both: H = 181 gives 91.
        return {isPacked(f.format) ? R * 2 * (W >> 2) : R * ((W + 1) >> 1), B * ((H + 1) >> 1), st->fineStep};
    default: return {0, 0, st->baseStep};
    }
}

// Compares each workLuma pixel with the frame pixel it should come from. The ASSERT leaves only
// this helper, so the caller has to check for a fatal failure itself.
void expectLumaOfRegion(Tracker& t, int mode, int quadrant) {
    const ImageBuffer& f = t.frame().image;
    const ImageHeader* luma = t.st()->workLuma;
    const Start s = lumaStart(t, mode, quadrant);
    for (int y = 0; y < luma->height; ++y) {
        // Samples past the last row or column repeat it: in a frame 181 rows high, row 181 is read
        // as row 180.
        const int sy = std::min(s.row + pos(s.step, y), f.height - 1);
        for (int x = 0; x < luma->width; ++x) {
            const int sx = std::min(s.col + pos(s.step, x), f.width - 1);
            ASSERT_EQ(luma->data[y * luma->pitch + x], frameLuma(f, sx, sy)) << x << "," << y;
        }
    }
}

TEST(Preparers, EveryFormatAndSearchModeReadsItsRegion) {
    struct Size {
        int W, H;
    };
    // 322 x 181: bottom quadrants would reach row 181; 162 x 121: SearchMode 0 row 121;
    // 642 wide: a right quadrant of the packed formats starts at column 320.
    const Size sizes[] = {{640, 480}, {642, 482}, {641, 481}, {643, 483}, {322, 181}, {320, 240}, {162, 121}, {480, 640}};
    for (uint32_t format : kTrackedFormats) {
        for (const Size& size : sizes) {
            // The last argument adds padding to the pitch, so code that takes width for pitch
            // reads the wrong pixels from the second row on.
            Tracker t(format, size.W, size.H, 16, 8, 10, 5);
            ASSERT_EQ(t.created(), FTK_OK);
            const int L = std::max(size.W, size.H);
            for (int mode = 0; mode < 4; ++mode) {
                // Leaves out modes the frame is too small for, judged by its longer side. 162 x
                // 121 runs modes 0 and 2 only, 320 x 240 runs all four.
                if ((mode == 1 && L < 240) || (mode == 2 && L < 160) || (mode == 3 && L < 320)) continue;
                for (int quadrant : {0, 1, 2, 3, -1}) {
                    // The expected region depends on the quadrant in SearchMode 3 alone, so the
                    // other modes run once.
                    if (mode != 3 && quadrant != 0) continue;
                    SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size.W << "x" << size.H
                                                    << " mode " << mode << " quadrant " << quadrant);
                    Prepared p;
                    prepare(t, p, mode, quadrant, true);
                    expectLumaOfRegion(t, mode, quadrant);
                    // Stops at the first bad region; otherwise the loops would go on and report
                    // follow-up failures for the remaining combinations.
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
            EXPECT_TRUE(t.frame().paddingIntact());
        }
    }
}

// Checks fixed coordinates worked out by hand, so an error shared by lumaStart and the preparers
// would still show here.
TEST(Preparers, WorkedRegions) {
    // 0x801 640 x 480, SearchMode 2: samples from (160, 120) at step 2.0.
    {
        Tracker t(0x801, 640, 480);
        Prepared p;
        prepare(t, p, 2, 0, true);
        const ImageBuffer& f = t.frame().image;
        EXPECT_EQ(t.st()->fineStep, 2048);
        EXPECT_EQ(t.st()->workLuma->data[0], f.plane[0][120 * f.pitch[0] + 160]);
        EXPECT_EQ(t.st()->workLuma->data[t.st()->workLuma->pitch + 1], f.plane[0][122 * f.pitch[0] + 162]);
    }
    // 0x601 320 x 240, bottom-right quadrant: 160 x 120 luma bytes copied from (160, 120),
    // 80 x 60 of each chroma plane from (80, 60).
    {
        Tracker t(0x601, 320, 240);
        Prepared p;
        prepare(t, p, 3, 3, true);
        const ImageBuffer& f = t.frame().image;
        const ftk::TrackerState* st = t.st();
        for (int y = 0; y < 120; y += 17) {
            for (int x = 0; x < 160; x += 13) {
                ASSERT_EQ(st->workLuma->data[y * st->workLuma->pitch + x], f.plane[0][(120 + y) * f.pitch[0] + 160 + x]);
            }
        }
        for (int y = 0; y < 60; y += 7) {
            for (int x = 0; x < 80; x += 9) {
                ASSERT_EQ(st->workU->data[y * st->workU->pitch + x], f.plane[1][(60 + y) * f.pitch[1] + 80 + x]);
                ASSERT_EQ(st->workV->data[y * st->workV->pitch + x], f.plane[2][(60 + y) * f.pitch[2] + 80 + x]);
            }
        }
    }
    // 0x601 whose V plane has a pitch of its own: each chroma plane is read with its pitch.
    {
        Tracker t(0x601, 640, 480);
        ImageBuffer& f = t.frame().image;
        // Holds 239 full rows and only the 320 used bytes of the last one, so the buffer ends with
        // the last chroma sample.
        std::vector<uint8_t> v(static_cast<size_t>(400) * 239 + 320);
        // Neighbouring bytes differ by 7 and neighbouring rows by 400 * 7 = 2800, which is 240
        // modulo 256, so a sample taken one row or column off has another value.
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
        f.plane[2] = v.data();
        f.pitch[2] = 400;
        Prepared p;
        prepare(t, p, 0, 0, true);
        const ftk::TrackerState* st = t.st();
        for (int i = 0; i < 60; i += 7) {
            for (int k = 0; k < 80; k += 5) {
                // One work chroma sample spans two work luma samples of step 4096, hence 8192. The
                // shift is 11 and not 10 because chroma has half the frame's resolution: i = 7
                // gives 57856 >> 11 = row 28.
                const int row = (8192 * i + 512) >> 11, col = (8192 * k + 512) >> 11;
                ASSERT_EQ(st->workV->data[i * st->workV->pitch + k], v[row * 400 + col]);
                ASSERT_EQ(st->workU->data[i * st->workU->pitch + k], f.plane[1][row * f.pitch[1] + col]);
            }
        }
    }
    // 0x503 642 wide, right quadrant: the region starts at byte 640 of the row.
    {
        Tracker t(0x503, 642, 480);
        Prepared p;
        prepare(t, p, 3, 2, true);
        const ImageBuffer& f = t.frame().image;
        // Two bytes per pixel put column 320 at byte 640; the + 1 is there because 0x503 stores
        // the chroma byte before the luma byte.
        EXPECT_EQ(t.st()->workLuma->data[0], f.plane[0][640 + 1]);
    }
    // 0x503 with an odd centre-crop origin starts at the pair holding it.
    {
        Tracker t(0x503, 644, 486);
        Prepared p;
        const int ox = t.st()->centreCropOrigin.x, oy = t.st()->centreCropOrigin.y;
        EXPECT_EQ(ox, 161);
        EXPECT_EQ(oy, 121);
        prepare(t, p, 2, 0, true);
        const ImageBuffer& f = t.frame().image;
        // Column 161 falls back to 160, so luma is read at byte 321 of the row, while the odd row
        // 121 is kept.
        EXPECT_EQ(t.st()->workLuma->data[0], f.plane[0][oy * f.pitch[0] + 2 * (ox & ~1) + 1]);
    }
}

TEST(Preparers, SemiPlanarChromaRowsOfOddOrigins) {
    // SearchMode 1 rounds an odd origin row down, SearchMode 2 up.
    struct Case {
        int H, mode, originRow, chromaRow;
    };
    // 61 >> 1 = 30 for SearchMode 1, (121 + 1) >> 1 = 61 for SearchMode 2. With an even origin row
    // both roundings would agree and the test would prove nothing.
    const Case cases[] = {{482, 1, 61, 30}, {486, 2, 121, 61}};
    for (const auto& c : cases) {
        for (uint32_t format : {0x801u, 0x802u}) {
            Tracker t(format, 640, c.H);
            Prepared p;
            const ftk::TrackerState* st = t.st();
            const ftk::Point2 o = c.mode == 1 ? st->wideCropOrigin : st->centreCropOrigin;
            EXPECT_EQ(o.y, c.originRow);
            prepare(t, p, c.mode, 0, true);
            const ImageBuffer& f = t.frame().image;
            // A chroma pair takes two bytes and covers two columns, so the even luma column is
            // also the byte offset of its pair.
            const uint8_t* pair = f.plane[1] + c.chromaRow * f.pitch[1] + (o.x & ~1);
            // 0x801 stores U first in each pair, 0x802 stores V first.
            EXPECT_EQ(st->workU->data[0], format == 0x801 ? pair[0] : pair[1]);
            EXPECT_EQ(st->workV->data[0], format == 0x801 ? pair[1] : pair[0]);
        }
    }
}

TEST(Preparers, YV12IsPreparedAsI420WithItsChromaPlanesExchanged) {
    Tracker yv12(0x605, 640, 480);
    Tracker i420(0x601, 640, 480);
    // The same pictures: the I420 frame's U plane is the YV12 frame's second chroma plane.
    const ImageBuffer& a = yv12.frame().image;
    ImageBuffer& b = i420.frame().image;
    // The copies use the source pitch for both frames, which works because both trackers are made
    // with the same size and padding.
    std::copy(a.plane[0], a.plane[0] + a.pitch[0] * 480, b.plane[0]);
    std::copy(a.plane[2], a.plane[2] + a.pitch[2] * 240, b.plane[1]);
    std::copy(a.plane[1], a.plane[1] + a.pitch[1] * 240, b.plane[2]);
    for (int mode = 0; mode < 4; ++mode) {
        Prepared pa, pb;
        // Quadrant 1 only matters in SearchMode 3. These are full frames, so the mask is built
        // anew in each mode and can be compared as well.
        prepare(yv12, pa, mode, 1, true);
        prepare(i420, pb, mode, 1, true);
        const ftk::TrackerState* sa = yv12.st();
        const ftk::TrackerState* sb = i420.st();
        EXPECT_TRUE(std::equal(sa->workU->data, sa->workU->data + sa->workU->pitch * sa->workU->height, sb->workU->data));
        EXPECT_TRUE(std::equal(sa->workV->data, sa->workV->data + sa->workV->pitch * sa->workV->height, sb->workV->data));
        EXPECT_TRUE(std::equal(sa->halfMask->data, sa->halfMask->data + sa->halfMask->pitch * sa->halfMask->height,
                               sb->halfMask->data));
    }
    // Through the public entry the first frame turns the engine's format into 0x601.
    Tracker t(0x605, 320, 240);
    EXPECT_EQ(t.track(), FTK_OK);
    EXPECT_EQ(t.st()->format, 0x601);
    // The caller still passes 0x605 while the engine now holds 0x601; the second frame must not be
    // refused as a change of format.
    EXPECT_EQ(t.track(), FTK_OK);
}

// A mask cell covers 2 x 2 pixels here, and face i is marked with label i + 2. Below that, 1 is
// the starting value on a skin-test frame and 0 on others.
TEST(Preparers, FaceLabelMask) {
    Tracker t(0x801, 160, 120);
    ftk::TrackerState* st = t.st();
    ftk::FaceTable* table = t.table();
    st->searchMode = 0;
    table->count = 3;
    table->rect[0] = {20, 20, 59, 59};       // cells 10..30
    table->rect[1] = {50, 50, 69, 69};       // overlaps face 0: the later label wins
    table->rect[2] = {150, 100, 189, 139};   // reaches past the image: clamped to the last cell
    ftk::buildFaceLabelMask(st, table, true);
    const ImageHeader* m = st->halfMask;
    auto cell = [&](int x, int y) { return m->data[y * m->pitch + x]; };
    EXPECT_EQ(cell(10, 10), 2);
    // Row 24 is the last one above face 1, whose cells start at 50 / 2 = 25, so face 0 still owns
    // it.
    EXPECT_EQ(cell(30, 24), 2);
    EXPECT_EQ(cell(31, 10), 1);
    EXPECT_EQ(cell(9, 10), 1);
    EXPECT_EQ(cell(30, 30), 3);
    // Face 2 would cover cells 75 to about 95 across; cell (79, 59) is the last of the 80 x 60
    // mask and must carry label 2 + 2 = 4.
    EXPECT_EQ(cell(79, 59), 4);
    EXPECT_EQ(cell(0, 0), 1);
    // Not a skin-test frame: the mask starts at 0. A face outside the crop marks nothing.
    st->searchMode = ftk::kCentreCrop;
    st->centreCropOrigin = {0, 0};
    table->count = 1;
    table->rect[0] = {-100, -100, -61, -61};
    ftk::buildFaceLabelMask(st, table, false);
    EXPECT_TRUE(std::all_of(m->data, m->data + m->pitch * m->height, [](uint8_t v) { return v == 0; }));
}

TEST(Preparers, SkinTestOnlyWhenNewFacesMayBeAdmitted) {
    // The table holds two faces at most, so count 2 in the cases below means a full table.
    Tracker t(0x801, 160, 120, 16, 8, 2);
    ftk::TrackerState* st = t.st();
    ftk::FaceTable* table = t.table();
    // Grey chroma: under the split rule every cell is skin.
    ImageBuffer& f = t.frame().image;
    std::fill(f.plane[1], f.plane[1] + f.pitch[1] * 60, 128);
    struct Case {
        int count, priority;
        bool full;
        int expected;  // cell far from the faces
    };
    // The skin test is left out only in the second case: the table is full and new faces have no
    // priority. A free place or the priority is enough to bring it back.
    const Case cases[] = {{0, 0, true, 1}, {2, 0, true, 0}, {2, 1, true, 1}, {1, 0, true, 1}};
    for (const auto& c : cases) {
        table->count = c.count;
        // Both faces lie at the left edge, well away from the checked cell (40, 30), which
        // corresponds to pixel (80, 60).
        table->rect[0] = {0, 0, 9, 9};
        table->rect[1] = {0, 100, 9, 109};
        st->newFacePriority = c.priority;
        st->hasFoundCallback = 0;
        Prepared p;
        prepare(t, p, 0, 0, c.full);
        EXPECT_EQ(st->halfMask->data[30 * st->halfMask->pitch + 40], c.expected);
        if (c.count > 0) {
            // The first face is labelled even in the case without a skin test.
            EXPECT_EQ(st->halfMask->data[0], 2);
        }
    }
    // A tracking frame leaves the mask as the last full detection left it.
    const std::vector<uint8_t> before(st->halfMask->data, st->halfMask->data + st->halfMask->pitch * 60);
    Prepared p;
    prepare(t, p, 0, 0, false);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), st->halfMask->data));
}

// ---- The frame driver

// Size fields of every working image the frames write or read.
std::vector<int32_t> headers(const ftk::TrackerState* st) {
    std::vector<int32_t> fields;
    const ImageHeader* images[] = {st->workLuma, st->halfMask, st->patchIntegral, st->levelSqIntegral,
                                   st->levelIntegral16, st->levelPlanes.plane[0], st->levelPlanes.plane[3],
                                   st->patchPlanes.plane[0], st->patchPlanes.plane[3], st->frameLuma, st->frameU,
                                   st->frameV, st->enhancedLuma, st->workU, st->workV, st->weightImage};
    for (const ImageHeader* h : images) {
        // Only plain size fields are collected, so two snapshots can be compared with one vector
        // comparison.
        for (int32_t v : {h->size_tag, h->width, h->height, h->pitch, static_cast<int32_t>(h->depth)}) fields.push_back(v);
    }
    return fields;
}

TEST(FrameDriver, EveryFormatOddTinyAndPaddedFramesStayInsideTheFrame) {
    struct Size {
        int W, H;
    };
    const Size sizes[] = {{2, 2},   {3, 5},    {32, 24},  {48, 36},  {64, 48},  {80, 60},
                          {161, 121}, {162, 121}, {322, 181}, {641, 481}, {1280, 720}};
    for (uint32_t format : kTrackedFormats) {
        for (const Size& size : sizes) {
            for (int pad : {0, 7}) {
                SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << size.W << "x" << size.H
                                                << " pad " << pad);
                Tracker t(format, size.W, size.H, 16, 8, 10, pad);
                ASSERT_EQ(t.created(), FTK_OK);
                const std::vector<int32_t> created = headers(t.st());
                // Whole plane buffers are saved, padding included, so a write to the pixels shows
                // as well as one beside them.
                std::vector<std::vector<uint8_t>> before;
                for (const auto& plane : t.frame().planes) before.push_back(*plane);
                FTK_SetRedetectInterval(t.handle(), 5);
                // Enough frames for every SearchMode and quadrant of the rotation, with the
                // dark retries and a dark scene along the way.
                for (int frame = 0; frame < 20; ++frame) {
                    if (frame == 12) t.st()->darkScene = 1;
                    // A stale count goes in before each frame; the test picture holds no face, so
                    // the call itself has to bring it to 0.
                    t.result().count = 9;
                    ASSERT_EQ(t.track(), FTK_OK);
                    EXPECT_EQ(t.result().count, 0);
                }
                for (size_t p = 0; p < before.size(); ++p) EXPECT_EQ(*t.frame().planes[p], before[p]);
                // The working images lie back to back in one arena block, each header in
                // front of its pixels: a write past an image would show in the next header.
                EXPECT_EQ(headers(t.st()), created);
            }
        }
    }
}

TEST(FrameDriver, RefusesFramesOfAnotherGeometryAndMissingPlanes) {
    Tracker t(0x801, 320, 240);
    ImageBuffer f = t.frame().image;
    struct Case {
        const char* what;
        void (*change)(ImageBuffer&);
    };
    const Case cases[] = {
        {"width", [](ImageBuffer& b) { b.width = 318; }},
        {"height", [](ImageBuffer& b) { b.height = 242; }},
        {"format", [](ImageBuffer& b) { b.format = 0x802; }},
        {"chroma plane", [](ImageBuffer& b) { b.plane[1] = nullptr; }},
        {"short pitch", [](ImageBuffer& b) { b.pitch[0] = 300; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes a fresh copy, so exactly one property is wrong at a time.
        ImageBuffer changed = f;
        c.change(changed);
        // The count must be cleared even when the frame is refused, or the caller would go on
        // using faces of an earlier frame.
        t.result().count = 4;
        EXPECT_EQ(FTK_TrackFaces(t.mem().handle(), t.handle(), &changed, &t.result(), 8, nullptr, 0, nullptr, 0),
                  FTK_ERR_INVALID_ARG);
        EXPECT_EQ(t.result().count, 0);
    }
    EXPECT_EQ(FTK_TrackFaces(t.mem().handle(), nullptr, &f, &t.result(), 8, nullptr, 0, nullptr, 0), FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_TrackFaces(t.mem().handle(), t.handle(), nullptr, &t.result(), 8, nullptr, 0, nullptr, 0),
              FTK_ERR_INVALID_ARG);
    EXPECT_EQ(FTK_TrackFaces(t.mem().handle(), t.handle(), &f, nullptr, 8, nullptr, 0, nullptr, 0), FTK_ERR_INVALID_ARG);
    // The refusals above must leave the tracker usable: the unchanged frame is still accepted.
    EXPECT_EQ(t.track(), FTK_OK);
}

TEST(FrameDriver, FailedFrameStoreIsReportedWithNoStaleFaces) {
    Tracker t(0x801, 320, 240);
    EXPECT_EQ(t.track(), FTK_OK);
    // Armed after creation and one good frame, so the allocation that fails is one made by the
    // next frame.
    t.mem().failAt(1);
    t.result().count = 3;
    EXPECT_EQ(t.track(), FTK_ERR_NO_MEMORY);
    EXPECT_EQ(t.result().count, 0);
    t.mem().reset();
    EXPECT_EQ(t.track(), FTK_OK);
    // A frame allocates only its block store, and gives it back.
    const size_t live = t.mem().liveBlocks();
    EXPECT_EQ(t.track(), FTK_OK);
    EXPECT_EQ(t.mem().liveBlocks(), live);
}

// Plants a face, a hit count, an old orientation and a running frame counter, then expects one
// frame to clear them all and to be a full detection.
TEST(FrameDriver, IntervalZeroEmptiesTheTableBeforeEveryFrame) {
    Tracker t(0x801, 320, 240, 16, 4);
    ftk::TrackerState* st = t.st();
    FTK_SetRedetectInterval(t.handle(), 0);
    t.table()->count = 1;
    t.table()->hits[0] = 3;
    st->framesSinceFull = 3;
    st->orientation = 4;
    EXPECT_EQ(t.track(), FTK_OK);
    EXPECT_EQ(t.table()->count, 0);
    EXPECT_EQ(t.table()->hits[0], 0);
    EXPECT_EQ(st->fullFrame, 1);
    EXPECT_EQ(st->orientation, 2);  // mode 4
    EXPECT_EQ(st->framesSinceFull, 0);
}

TEST(FrameDriver, DebugBoxes) {
    Tracker t(0x801, 80, 70);
    ImageBuffer& f = t.frame().image;
    std::fill(f.plane[0], f.plane[0] + f.pitch[0] * 70, 0);
    std::fill(f.plane[1], f.plane[1] + f.pitch[1] * 35, 0);
    // Left and top are odd on purpose: the box is drawn from (10, 20), while right 50 and bottom
    // 60 are even and stay.
    FaceRect face = {11, 21, 50, 60};
    const TrackResult result = {&face, 1, 1};
    const ftk::TrackerImage image = {80, 70, 0x801, {f.pitch[0], f.pitch[1], 0}, {f.plane[0], f.plane[1], nullptr}, 0};
    ftk::drawDebugBoxes(&image, &result);
    auto Y = [&](int x, int y) { return int(f.plane[0][y * f.pitch[0] + x]); };
    auto C = [&](int x, int y) { return int(f.plane[1][y * f.pitch[1] + x]); };
    for (int x = 10; x <= 50; ++x) {
        EXPECT_EQ(Y(x, 20), 255);
        EXPECT_EQ(Y(x, 60), 255);
        // Luma rows 20 and 60 fall on chroma rows 10 and 30. x counts bytes here, so U and V are
        // both checked for 128.
        EXPECT_EQ(C(x, 10), 128);
        EXPECT_EQ(C(x, 30), 128);
    }
    for (int y = 20; y < 60; ++y) {
        EXPECT_EQ(Y(10, y), 255);
        EXPECT_EQ(Y(50, y), 255);
        // Column 30 crosses the inside of the box, where only the top edge at row 20 may be set;
        // the loop stops before the bottom edge.
        EXPECT_EQ(Y(30, y), y == 20 ? 255 : 0);
    }
    EXPECT_EQ(Y(9, 20), 0);
    EXPECT_EQ(Y(51, 30), 0);
    // Each side colours one whole chroma pair: bytes 10 and 11 on the left, 50 and 51 on the
    // right. Byte 52 belongs to the next pair and stays 0.
    EXPECT_EQ(C(11, 12), 128);
    EXPECT_EQ(C(51, 12), 128);
    EXPECT_EQ(C(52, 12), 0);
    // A box reaching past the frame is drawn up to its edge.
    FaceRect outside = {60, 50, 400, 300};
    const TrackResult far = {&outside, 1, 1};
    ftk::drawDebugBoxes(&image, &far);
    // Right edge 400 is limited to the last column 79 and then rounded to 78. Row 55 lies below
    // the top edge at 50, so the side line alone can have set this pixel.
    EXPECT_EQ(Y(79 & ~1, 55), 255);
}

// ---- Creation

TEST(Creation, EveryRefusedAllocationGivesBackEverything) {
    // Allocation n fails for n = 1, 2, ... until creation succeeds.
    track_test::TestFrame frame = track_test::makeFrame(0x801, 640, 480, 0, 1);
    int steps = 0;
    // The bound only ends the loop if creation never succeeds; steps then stays 0 and the last
    // check fails.
    for (int n = 1; n < 200; ++n) {
        // A new allocator per round starts counting from zero, so n is the number of the
        // allocation within this creation.
        vpl_test::CountingMem mem;
        mem.failAt(n);
        TrackResult result{nullptr, 5, 0};
        TrackerHandle* tracker = nullptr;
        const int32_t code = FTK_CreateTracker(mem.handle(), &frame.image, &result, &tracker, 8, 16, 10);
        if (code == FTK_OK) {
            EXPECT_NE(tracker, nullptr);
            // Creation also allocates the face array of the result, so destroying the tracker
            // needs its address as well.
            FTK_DestroyTracker(mem.handle(), &tracker, &result.faces);
            EXPECT_EQ(mem.liveBlocks(), 0u);
            steps = n;
            break;
        }
        SCOPED_TRACE(n);
        // A cascade that cannot be loaded reports 1, every other step 4.
        EXPECT_TRUE(code == FTK_ERR_NO_MEMORY || code == FTK_ERR_MODEL_LOAD) << code;
        EXPECT_EQ(tracker, nullptr);
        EXPECT_EQ(result.faces, nullptr);
        EXPECT_EQ(mem.liveBlocks(), 0u);
        EXPECT_EQ(mem.badFrees(), 0);
    }
    // More than 6 means that at least six different allocations were refused and cleaned up before
    // creation succeeded.
    EXPECT_GT(steps, 6);
}

TEST(Creation, RefusedArguments) {
    track_test::TestFrame frame = track_test::makeFrame(0x801, 64, 48, 0, 1);
    struct Case {
        uint32_t format;
        int32_t width, height, capacity, expected;
    };
    // Capacity 254 is the largest accepted. Face labels in the byte mask are index + 2, so the
    // last face gets 253 + 2 = 255; one more would not fit in a byte.
    const Case cases[] = {
        {0x801, 64, 48, 254, FTK_OK},  {0x801, 64, 48, 255, FTK_ERR_INVALID_ARG},
        {0x801, 64, 48, 0, FTK_ERR_INVALID_ARG}, {0x902, 64, 48, 10, FTK_ERR_INVALID_ARG},
        {0x506, 64, 48, 10, FTK_ERR_INVALID_ARG}, {0x801, 1, 48, 10, FTK_ERR_INVALID_ARG},
        {0x801, 64, 1, 10, FTK_ERR_INVALID_ARG}, {0x801, 70000, 48, 10, FTK_ERR_INVALID_ARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.width << " " << c.capacity);
        vpl_test::CountingMem mem;
        ImageBuffer f = frame.image;
        f.format = c.format;
        f.width = c.width;
        f.height = c.height;
        TrackResult result{};
        TrackerHandle* tracker = nullptr;
        EXPECT_EQ(FTK_CreateTracker(mem.handle(), &f, &result, &tracker, 8, 16, c.capacity), c.expected);
        // Runs after refusals too, with tracker still null, so one check of the live blocks covers
        // both outcomes.
        FTK_DestroyTracker(mem.handle(), &tracker, &result.faces);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

}  // namespace
