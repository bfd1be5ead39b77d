// The locator's entry: argument checks, output modes, progress, failures and the contour pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "landmarks/contour.h"
#include "landmarks/internal.h"
#include "models/landmark_models.h"
#include "tests/landmarks/fixtures.h"
#include "tests/support/counting_mem.h"

namespace {

using loc_test::table;

using Fixtures = loc_test::ShapedModels;

struct Frame {
    uint32_t format;
    int32_t width, height, pitch;
    std::vector<uint8_t> bytes;
    LandmarkImage image() const { return {width, height, format, pitch, bytes.data()}; }
};

// A drawn face converted to the format's first plane.
Frame frame(uint32_t format, int32_t w, int32_t h, int32_t faceLeft, int32_t faceTop, int32_t faceSize) {
    const std::vector<uint8_t> g = loc_test::drawnFace(w, h, faceLeft, faceTop, faceSize);
    Frame f{format, w, h, 0, {}};
    const int32_t bits = loc::bitsPerPixel(format);
    if (format == 0xC01) {
        f.bytes.assign(static_cast<size_t>(w / 16) * (h / 16) * 512, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                f.bytes[(x & 15) + (x >> 4) * 512 + (y & 15) * 16 + (y >> 4) * (w >> 4) * 512] = g[y * w + x];
        return f;
    }
    f.pitch = ((bits / 8) * w + 3) & ~3;
    f.bytes.assign(static_cast<size_t>(f.pitch) * h, 128);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.bytes[static_cast<size_t>(y) * f.pitch];
            const uint8_t v = g[y * w + x];
            switch (bits) {
                case 24: p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v; break;
                case 16:
                    if (format == 0x101 || format == 0x105) {
                        const uint16_t word = static_cast<uint16_t>(((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3));
                        p[2 * x] = static_cast<uint8_t>(word);
                        p[2 * x + 1] = static_cast<uint8_t>(word >> 8);
                    } else {
                        p[2 * x + (format == 0x503 || format == 0x504 ? 1 : 0)] = v;
                    }
                    break;
                default: p[x] = v; break;
            }
        }
    }
    return f;
}

struct Progress {
    std::vector<int32_t> calls;
    int32_t stopAt = -1;  // index of the call that answers non-zero
};

// User words are 32-bit: keep the progress recorder in a static slot on 64-bit hosts.
Progress* gProgress = nullptr;
int32_t recordProgress(int32_t percent, int32_t, int32_t) {
    gProgress->calls.push_back(percent);
    return static_cast<int32_t>(gProgress->calls.size()) - 1 == gProgress->stopAt ? 1 : 0;
}

TEST(Modes, PointsAndCounts) {
    const struct {
        int32_t mode;
        std::vector<int32_t> points;
    } cases[] = {
        {1, {0, 7, 8, 10}},
        {2, {0, 7, 8, 10, 15}},
        {3, {0, 7, 8, 10, 12, 13, 14}},
        {4, {0, 7, 8, 10, 12, 13, 14, 15}},
        {5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {6, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}},
        {7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(LOC_ModePointCount(c.mode), static_cast<int32_t>(c.points.size()));
        for (size_t i = 0; i < c.points.size(); ++i) EXPECT_EQ(LOC_ModePoints(c.mode)[i], c.points[i]);
    }
    EXPECT_EQ(LOC_ModePointCount(0), 0);
    EXPECT_EQ(LOC_ModePointCount(9), 0);
}

TEST(Entry, ChecksInOrder) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const Frame yuyv = frame(0x501, 200, 200, 40, 30, 120);
    struct Case {
        const char* what;
        uint32_t format;
        int32_t w, h;
        FaceRect face;
        int32_t orientation, mode;
        int32_t code;
    };
    const Case cases[] = {
        {"20 x 20 accepted", 0x701, 200, 200, {10, 10, 30, 30}, 1, 1, 0},
        {"right - left = 19", 0x701, 200, 200, {10, 10, 29, 30}, 1, 1, 2},
        {"bottom - top = 19", 0x701, 200, 200, {10, 10, 30, 29}, 1, 1, 2},
        {"right = width", 0x701, 200, 200, {100, 10, 200, 100}, 1, 1, 2},
        {"bottom = height", 0x701, 200, 200, {10, 100, 100, 200}, 1, 1, 2},
        {"left negative", 0x701, 200, 200, {-1, 10, 100, 100}, 1, 1, 2},
        {"unknown format", 0x302, 200, 200, {10, 10, 100, 100}, 1, 1, 2},
        {"face-search-only format", 0x401, 200, 200, {10, 10, 100, 100}, 1, 1, 2},
        {"mode 0", 0x701, 200, 200, {10, 10, 100, 100}, 1, 0, 2},
        {"mode 9", 0x701, 200, 200, {10, 10, 100, 100}, 1, 9, 2},
        {"mode 8 planar", 0x601, 200, 200, {10, 10, 100, 100}, 1, 8, 2},
        {"mode 8 RGB order", 0x204, 200, 200, {10, 10, 100, 100}, 1, 8, 2},
        {"mode 8 BGR turned", 0x201, 200, 200, {10, 10, 100, 100}, 2, 8, 2},
        {"mode 8 grey turned", 0x701, 200, 200, {10, 10, 100, 100}, 4, 8, 2},
        {"mode 8 grey upright", 0x701, 200, 200, {10, 10, 100, 100}, 1, 8, 0},
        {"mode 8 packed turned", 0x503, 200, 200, {10, 10, 100, 100}, 3, 8, 0},
        {"tiles, width not a multiple of 16", 0xC01, 100, 64, {10, 10, 60, 50}, 1, 1, 2},
        {"tiles, both multiples of 16", 0xC01, 96, 64, {10, 10, 60, 50}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        const bool plainGrey = c.format == 0x302 || c.format == 0x401 || (c.format == 0xC01 && c.w % 16 != 0);
        Frame f = frame(plainGrey ? 0x701 : c.format, c.w, c.h, 20, 20, 60);
        if (c.format == 0xC01 && c.w % 16 != 0) {
            f.bytes.assign(static_cast<size_t>(c.w / 16 + 1) * (c.h / 16) * 512, 0);
            f.width = c.w;
        }
        f.format = c.format;
        LandmarkImage img = f.image();
        int32_t out[32];
        std::memset(out, 0x55, sizeof out);
        LandmarkRequest req = {c.face, c.orientation, out, c.mode};
        const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models());
        if (c.code == 2 || c.mode < 3) {
            EXPECT_EQ(code, c.code) << c.what;
        } else {
            EXPECT_NE(code, 2) << c.what;  // accepted; the contour pass may still report 4
        }
        if (c.code != 0) {
            EXPECT_EQ(out[0], 0x55555555) << c.what << ": nothing written";
        }
        EXPECT_EQ(mem.liveBlocks(), 0u) << c.what;
    }
    LandmarkImage img = yuyv.image();
    LandmarkRequest req = {{10, 10, 100, 100}, 1, nullptr, 1};
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), nullptr, &req, nullptr, 0, fx.models()), 2);
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, nullptr, nullptr, 0, fx.models()), 2);
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models()), 2) << "no output array";
    img.pixels = nullptr;
    int32_t out[8];
    req.out = out;
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models()), 2);
}

// A pitch shorter than a row of the format is refused before any pixel is read: on a
// buffer of exactly pitch x height bytes the rows would otherwise run past its end.
TEST(Entry, PitchShorterThanARowIsRefused) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const uint32_t formats[] = {0x101, 0x201, 0x501, 0x503, 0x601, 0x701, 0x801};
    for (uint32_t format : formats) {
        const Frame full = frame(format, 101, 100, 10, 10, 80);
        const int32_t row = loc::bitsPerPixel(format) / 8 * 101;
        for (int32_t pitch : {1, row / 2, row - 1, row}) {
            // Planar chroma lies below the luma plane, past a buffer of luma rows only.
            const bool planar = format == 0x601 || format == 0x801;
            if (pitch == row && planar) continue;
            std::vector<uint8_t> bytes(full.bytes.begin(), full.bytes.begin() + static_cast<size_t>(pitch) * 100);
            const LandmarkImage img = {101, 100, format, pitch, bytes.data()};
            int32_t out[32];
            std::memset(out, 0x55, sizeof out);
            LandmarkRequest req = {{10, 10, 89, 89}, 1, out, 1};
            const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models());
            if (pitch < row) {
                EXPECT_EQ(code, 2) << std::hex << format << std::dec << " pitch " << pitch;
                EXPECT_EQ(out[0], 0x55555555) << "nothing written";
            } else {
                EXPECT_EQ(code, 0) << std::hex << format;
            }
            EXPECT_EQ(mem.liveBlocks(), 0u);
        }
    }
}

TEST(Entry, WritesExactlyTheModesPairs) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const Frame f = frame(0x501, 240, 260, 40, 30, 140);
    for (int32_t mode = 1; mode <= 8; ++mode) {
        LandmarkImage img = f.image();
        int32_t out[40];
        for (int32_t& v : out) v = -12345;
        LandmarkRequest req = {{40, 30, 180, 170}, 1, out, mode};
        const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models());
        EXPECT_TRUE(code == 0 || code == 4) << mode << " gave " << code;
        const int32_t n = LOC_ModePointCount(mode);
        for (int32_t i = 0; i < 2 * n; i += 2) {
            EXPECT_GE(out[i], 0) << mode;
            EXPECT_LT(out[i], 240) << mode;
            EXPECT_GE(out[i + 1], 0) << mode;
            EXPECT_LT(out[i + 1], 260) << mode;
        }
        for (int32_t i = 2 * n; i < 40; ++i) EXPECT_EQ(out[i], -12345) << "mode " << mode << " wrote past its pairs";
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

TEST(Entry, EveryFormatAndOrientation) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const uint32_t formats[] = {0x101, 0x105, 0x201, 0x204, 0x501, 0x502, 0x503, 0x504,
                                0x601, 0x602, 0x603, 0x701, 0x801, 0x802, 0x803, 0xC01};
    for (uint32_t format : formats) {
        const Frame f = frame(format, 192, 224, 30, 30, 130);
        for (int32_t o = 1; o <= 5; ++o) {
            for (int32_t mode : {1, 7}) {
                LandmarkImage img = f.image();
                int32_t out[32];
                LandmarkRequest req = {{30, 30, 160, 160}, o, out, mode};
                const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models());
                EXPECT_TRUE(code == 0 || code == 4) << std::hex << format << " o" << o << " m" << mode << ": " << code;
                EXPECT_EQ(mem.liveBlocks(), 0u);
            }
        }
    }
}

TEST(Entry, ProgressSequences) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const Frame f = frame(0x503, 240, 260, 40, 30, 140);
    Progress p;
    gProgress = &p;
    LandmarkImage img = f.image();
    int32_t out[32];
    LandmarkRequest req = {{40, 30, 180, 170}, 1, out, 1};
    ASSERT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, recordProgress, 0, fx.models()), 0);
    EXPECT_EQ(p.calls, (std::vector<int32_t>{50, 75, 100}));
    p.calls.clear();
    req.mode = 7;
    const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, recordProgress, 0, fx.models());
    ASSERT_EQ(code, 0);
    EXPECT_EQ(p.calls, (std::vector<int32_t>{42, 63, 85, 91, 95, 100}));
    // Cancelled at the first report: 6, no points, and the pass end is still reported.
    p.calls.clear();
    p.stopAt = 0;
    req.mode = 1;
    for (int32_t& v : out) v = -7;
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, recordProgress, 0, fx.models()), 6);
    EXPECT_EQ(p.calls, (std::vector<int32_t>{50, 100}));
    EXPECT_EQ(out[0], -7);
    // Cancelled at the contour pass's first report: 6 with the points written.
    p.calls.clear();
    p.stopAt = 3;
    req.mode = 8;
    const int32_t late = loc::locateLandmarks(mem.handle(), &img, &req, recordProgress, 0, fx.models());
    EXPECT_EQ(p.calls, (std::vector<int32_t>{42, 63, 85, 91}));
    EXPECT_EQ(late, 6);
    EXPECT_NE(out[0], -7);
    EXPECT_EQ(mem.liveBlocks(), 0u);
    gProgress = nullptr;
}

// Every allocation of a call refused in turn: the right code (2 only for the eye cascade's
// block, 4 for the other blocks the first pass cannot do without), nothing written when the
// first pass fails, the first pass's points when only the contour pass is refused, nothing
// written past the mode's pairs, and nothing left behind. Mode 7 makes the first pass's
// allocations in mode 1's order, then the contour pass's.
TEST(Entry, AllocationFailureAtEveryStep) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const Frame f = frame(0x801, 240, 260, 40, 30, 140);
    std::vector<int32_t> firstPassCodes;  // mode 1's code with allocation n + 1 refused
    for (int32_t mode : {1, 7}) {
        LandmarkImage img = f.image();
        const int32_t pairs = LOC_ModePointCount(mode);
        int32_t reference[32], out[32];
        std::fill(std::begin(reference), std::end(reference), -99);
        LandmarkRequest req = {{40, 30, 180, 170}, 1, reference, mode};
        mem.reset();
        ASSERT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models()), 0) << "mode " << mode;
        const int total = mem.calls();
        ASSERT_GT(total, 5);
        if (mode == 7) {
            ASSERT_GT(total, static_cast<int>(firstPassCodes.size()));
        }
        req.out = out;
        int eyeModelRefusals = 0;
        for (int n = 1; n <= total; ++n) {
            std::fill(std::begin(out), std::end(out), -99);
            mem.failAt(n);
            const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models());
            mem.reset();
            EXPECT_TRUE(code == 0 || code == 2 || code == 4) << "allocation " << n << " gave " << code;
            bool written = false;
            for (int32_t i = 0; i < 2 * pairs; ++i) written = written || out[i] != -99;
            for (int32_t i = 2 * pairs; i < 32; ++i) EXPECT_EQ(out[i], -99) << "allocation " << n;
            if (code == 2) ++eyeModelRefusals;
            if (mode == 1) {
                firstPassCodes.push_back(code);
                EXPECT_EQ(written, code == 0) << "allocation " << n << ", code " << code;
            } else if (n <= static_cast<int>(firstPassCodes.size())) {
                const int32_t first = firstPassCodes[n - 1];
                if (first != 0) {
                    EXPECT_EQ(code, first) << "allocation " << n;
                }
                EXPECT_EQ(written, first == 0) << "allocation " << n << ", first pass " << first;
            } else {
                // Only the contour pass is refused: the first pass's points stand.
                EXPECT_TRUE(written) << "allocation " << n;
                for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], reference[i]) << "allocation " << n << " value " << i;
            }
            EXPECT_EQ(mem.liveBlocks(), 0u) << "allocation " << n;
            EXPECT_EQ(mem.badFrees(), 0);
        }
        EXPECT_EQ(eyeModelRefusals, 1) << "mode " << mode;
        // The first allocation is the first pass's arena: 4, nothing written.
        mem.failAt(1);
        std::fill(std::begin(out), std::end(out), -99);
        EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models()), 4);
        EXPECT_EQ(out[0], -99);
        mem.reset();
    }
    int32_t refused = 0;
    for (int32_t c : firstPassCodes) refused += c != 0;
    EXPECT_GT(refused, 3);
}

TEST(Entry, MissingModels) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const Frame f = frame(0x701, 200, 200, 20, 20, 150);
    LandmarkImage img = f.image();
    int32_t out[8];
    LandmarkRequest req = {{20, 20, 170, 170}, 1, out, 1};
    const ModelTable none = {nullptr, 0};
    loc::LocatorModels m = fx.models();
    m.eye = &none;
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, m), 2) << "eye model: 2";
    m = fx.models();
    m.nose = &none;
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, m), 4) << "nose model: 4";
    m = fx.models();
    m.mouth = &none;
    EXPECT_EQ(loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, m), 4) << "mouth model: 4";
    EXPECT_EQ(mem.liveBlocks(), 0u);
    // The compiled-in tables: until trained, the eye model is missing and the entry says 2.
    if (LandmarkEyeModel.data == nullptr) {
        EXPECT_EQ(LOC_LocateLandmarks(mem.handle(), &img, &req, nullptr, 0), 2);
    } else if (LandmarkNoseModel.data == nullptr || LandmarkMouthModel.data == nullptr) {
        EXPECT_EQ(LOC_LocateLandmarks(mem.handle(), &img, &req, nullptr, 0), 4);
    } else {
        EXPECT_EQ(LOC_LocateLandmarks(mem.handle(), &img, &req, nullptr, 0), 0);
    }
}

TEST(ContourGeometry, RegionCropSizeAndStep) {
    loc::ContourGeometry g;
    ASSERT_TRUE(loc::contourGeometry({1000, 1000, 1599, 1599}, 1, 4000, 4000, &g));
    EXPECT_EQ(g.region.left, 950);
    EXPECT_EQ(g.region.right, 1649);
    EXPECT_EQ(g.region.bottom, 1699);
    EXPECT_EQ(g.cropWidth, 182);
    EXPECT_EQ(g.cropHeight, 182);
    EXPECT_EQ(g.stepQ16, 252061);
    // Orientation 2 turns the crop: sides swap.
    ASSERT_TRUE(loc::contourGeometry({100, 100, 299, 199}, 2, 1000, 1000, &g));
    EXPECT_EQ(g.region.right, 399);
    EXPECT_EQ(g.region.top, 50);
    EXPECT_LT(g.cropWidth, g.cropHeight);
    // An odd left moves both sides left; sides of 40,000 pixels are sized in 64 bits.
    ASSERT_TRUE(loc::contourGeometry({51, 0, 40000, 30000}, 1, 40050, 31000, &g));
    EXPECT_EQ(g.region.left, 0);
    EXPECT_LE(static_cast<int64_t>(g.cropWidth) * g.cropHeight, 40000);
    EXPECT_GT(g.stepQ16, 65536 * 100);
}

// Points travel into the contour crop and back in Q16 with 64-bit products, and a point on
// the region's last row, turned, stays inside the crop.
TEST(ContourGeometry, PointsIntoTheCropAndBack) {
    struct Case {
        const char* what;
        FaceRect face;
        int32_t orientation, width, height;
        LandmarkPoint picture, crop;  // a picture point and where it lands in the crop
        LandmarkPoint cropPoint, back;  // a crop point and where it lands in the picture
    };
    const Case cases[] = {
        // Region 302 x 212 cut at the picture's bottom, crop 134 x 192, step 103,082: the
        // bottom row turns to column 134 - 1 - 135 = -1 without the lower clamp.
        {"turned, last row", {100, 10, 301, 211}, 2, 600, 212, {200, 211}, {0, 63}, {0, 63}, {199, 209}},
        {"turned, inside", {100, 10, 301, 211}, 2, 600, 212, {150, 60}, {95, 31}, {0, 63}, {199, 209}},
        {"upside down", {100, 150, 300, 350}, 4, 500, 400, {120, 160}, {147, 121}, {10, 20}, {333, 318}},
        // Region 40,050 x 30,101, crop 188 x 142, step 13,961,259: x - left times 65,536 and
        // the step times x both leave 32 bits.
        {"offsets beyond 32,767", {51, 0, 40000, 30000}, 1, 40050, 31000, {39000, 29000}, {183, 136}, {187, 141},
         {39836, 30037}},
    };
    for (const Case& c : cases) {
        loc::ContourGeometry g;
        ASSERT_TRUE(loc::contourGeometry(c.face, c.orientation, c.width, c.height, &g)) << c.what;
        const LandmarkPoint in = loc::intoContourCrop(g, c.picture);
        EXPECT_EQ(in.x, c.crop.x) << c.what;
        EXPECT_EQ(in.y, c.crop.y) << c.what;
        const LandmarkPoint out = loc::fromContourCrop(g, c.cropPoint, c.width, c.height);
        EXPECT_EQ(out.x, c.back.x) << c.what;
        EXPECT_EQ(out.y, c.back.y) << c.what;
    }
}

TEST(RegionCrop, IdentityTurnsAndMirror) {
    // 8-bit picture 40 x 30, region 4..19 x 2..13 (16 x 12), step 65536.
    std::vector<uint8_t> src(40 * 30);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) src[y * 40 + x] = static_cast<uint8_t>(5 * x + 7 * y);
    std::vector<uint8_t> crop(16 * 16, 0);
    LOC_CropResizeRegion(src.data(), 40, 40, 30, crop.data(), 16, 16, 12, 4, 2, 19, 13, 0x701, 65536, 1);
    for (int32_t j = 0; j < 12; ++j)
        for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(crop[j * 16 + i], src[(2 + j) * 40 + 4 + i]) << i << "," << j;
    // Orientation 4: a half turn, row 0 is the region's bottom row read from the right.
    LOC_CropResizeRegion(src.data(), 40, 40, 30, crop.data(), 16, 16, 12, 4, 2, 19, 13, 0x701, 65536, 4);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(crop[i], src[13 * 40 + 19 - i]);
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(crop[11 * 16 + i], src[2 * 40 + 19 - i]);
    // Orientation 2 (every format is turned): column 0 of row j is the bottom row at left + j.
    std::vector<uint8_t> turned(12 * 16, 0);
    LOC_CropResizeRegion(src.data(), 40, 40, 30, turned.data(), 12, 12, 16, 4, 2, 19, 13, 0x701, 65536, 2);
    for (int32_t j = 0; j < 16; ++j) EXPECT_EQ(turned[j * 12], src[13 * 40 + 4 + j]) << j;
    // Orientation 5 writes nothing.
    std::vector<uint8_t> untouched(16 * 16, 0xAB);
    EXPECT_EQ(LOC_CropResizeRegion(src.data(), 40, 40, 30, untouched.data(), 16, 16, 12, 4, 2, 19, 13, 0x501, 65536, 5), 0);
    EXPECT_EQ(untouched[0], 0xAB);
}

TEST(RegionCrop, PackedPairsAndExtrapolationStaysInRange) {
    // 0x501: Y0 U Y1 V. Odd crop width: the last column is not written.
    std::vector<uint8_t> src(32 * 2 * 20);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            src[y * 64 + 2 * x] = static_cast<uint8_t>(x * 8);
            src[y * 64 + 2 * x + 1] = static_cast<uint8_t>(x & 1 ? 200 : 60);
        }
    std::vector<uint8_t> crop(8 * 10, 0xEE);
    LOC_CropResizeRegion(src.data(), 32, 64, 20, crop.data(), 3, 8, 10, 0, 0, 31, 19, 0x501, 65536 * 4, 1);
    EXPECT_EQ(crop[0], 0);
    EXPECT_EQ(crop[1], 60);
    EXPECT_EQ(crop[2], 32);
    EXPECT_EQ(crop[3], 200);
    EXPECT_EQ(crop[4], 0xEE);
    EXPECT_EQ(crop[5], 0xEE);
    // An odd picture width: the last column's chroma comes from the last whole pair, not
    // from past the row (the plane is exactly 33 x 2 bytes a row here).
    std::vector<uint8_t> odd(33 * 2 * 8, 77);
    std::vector<uint8_t> oddCrop(8 * 8, 0);
    LOC_CropResizeRegion(odd.data(), 33, 66, 8, oddCrop.data(), 4, 8, 8, 29, 0, 32, 7, 0x503, 65536, 1);
    LOC_CropResizeRegion(odd.data(), 33, 66, 8, oddCrop.data(), 4, 8, 4, 29, 0, 32, 7, 0x503, 65536, 3);
    EXPECT_EQ(oddCrop[3], 77);
    // A steep edge at the far border extrapolates past 255: clamped, not wrapped.
    std::vector<uint8_t> edge(8 * 8, 0);
    for (int32_t y = 0; y < 8; ++y) edge[y * 8 + 7] = 255, edge[y * 8 + 6] = 100;
    std::vector<uint8_t> out(4 * 4, 0);
    LOC_CropResizeRegion(edge.data(), 8, 8, 8, out.data(), 4, 4, 4, 0, 0, 7, 7, 0x701, 65536 * 5 / 2, 1);
    EXPECT_EQ(out[3], 255);
}

TEST(Radial, VotesAndCombination) {
    // 5 x 5 area, centre (2, 2): a gradient pointing at the centre and one pointing away vote
    // alike; the centre and a zero gradient do not vote; the inward variant drops "away".
    std::vector<int16_t> gx(25, 0), gy(25, 0), votes(25, 0), inward(25, 0);
    gx[2 * 5 + 0] = 10;   // (0, 2): toward the centre
    gx[2 * 5 + 4] = 10;   // (4, 2): away from it
    gx[2 * 5 + 2] = 10;   // the centre itself
    gy[0] = 10;           // (0, 0): at 45 degrees off the line: no vote
    const int32_t most = LOC_RadialVotes(5, 5, 2, 2, LOC_VOTE_LIMIT, gx.data(), gy.data(), votes.data());
    EXPECT_EQ(most, 10);
    EXPECT_EQ(votes[2 * 5 + 0], 10);
    EXPECT_EQ(votes[2 * 5 + 4], 10);
    EXPECT_EQ(votes[2 * 5 + 2], 0);
    EXPECT_EQ(votes[0], 0);
    EXPECT_EQ(votes[1], 0);
    LOC_RadialVotesInward(5, 5, 2, 2, LOC_VOTE_LIMIT, gx.data(), gy.data(), inward.data());
    EXPECT_EQ(inward[2 * 5 + 0], 10);
    EXPECT_EQ(inward[2 * 5 + 4], 0);
    // Strong gradients far from the centre: the exact 64-bit test still votes along the line.
    std::vector<int16_t> fx(400 * 1, 0), fy(400, 0), fv(400, 0);
    fx[0] = 30000;
    EXPECT_EQ(LOC_RadialVotes(400, 1, 399, 0, LOC_VOTE_LIMIT, fx.data(), fy.data(), fv.data()), 30000);
    // A modest gradient 45 degrees off the line, 54 pixels out: 955 x 800 x 2,916 leaves 31
    // bits, and a wrapped product would let it vote.
    std::vector<int16_t> ox(60, 0), oy(60, 0), ov(60, 0);
    ox[5] = oy[5] = 20;
    EXPECT_EQ(LOC_RadialVotes(60, 1, 59, 0, LOC_VOTE_LIMIT, ox.data(), oy.data(), ov.data()), 0);
    EXPECT_EQ(ov[5], 0);
    // Channel A silent: the combination is channel B unscaled.
    vpl_test::CountingMem mem;
    ScratchArena* arena = VIS_ArenaCreate(1024, mem.handle());
    std::vector<int16_t> zero(25, 0), combined(25, 0);
    LOC_CombineRadialVotes(mem.handle(), zero.data(), zero.data(), gx.data(), gy.data(), combined.data(), 2, 2, 5, 5, 0,
                           arena);
    EXPECT_EQ(combined, votes);
    VIS_ArenaDestroy(&arena);
}

TEST(Radial, ColourWindows) {
    vpl_test::CountingMem mem;
    ScratchArena* arena = VIS_ArenaCreate(4096, mem.handle());
    std::vector<uint8_t> crop(12 * 4, 0);
    for (int i = 0; i < 48; ++i) crop[i] = static_cast<uint8_t>(i * 5);
    EXPECT_EQ(LOC_RegionToYCrCbLumaFirst(crop.data(), 4, 4, 24, nullptr, arena), nullptr);
    EXPECT_EQ(LOC_RegionToYCrCbChromaFirst(crop.data(), 4, 4, 24, nullptr, arena), nullptr);
    EXPECT_EQ(LOC_RegionToYCrCb(crop.data(), 4, 4, 8, nullptr, arena), nullptr);
    uint8_t* g = LOC_RegionToYCrCbGrey(crop.data(), 12, 4, 8, nullptr, arena);
    ASSERT_NE(g, nullptr);
    for (int32_t x = 0; x < 12; ++x) {
        EXPECT_EQ(g[3 * x], crop[x]);
        EXPECT_EQ(g[3 * x + 1] - g[3 * x + 2], 0);
    }
    uint8_t* l = LOC_RegionToYCrCbLumaFirst(crop.data(), 6, 4, 16, nullptr, arena);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l[3 * 3], crop[6]);
    EXPECT_EQ(l[3 * 3 + 1], crop[4 * 1 + 1]);
    EXPECT_EQ(l[3 * 3 + 2], crop[4 * 1 + 3]);
    VIS_ArenaDestroy(&arena);
}

TEST(Contour, SmallChinBandAndNoMemory) {
    vpl_test::CountingMem mem;
    std::vector<uint8_t> crop(64 * 64, 100);
    LandmarkSet s = {};
    // Mouth corners 2 pixels apart: band too narrow.
    s.p[8] = {30, 40};
    s.p[10] = {31, 40};
    s.p[0] = {10, 10};
    s.p[7] = {50, 10};
    s.p[2] = {14, 10};
    s.p[6] = {46, 10};
    s.p[3] = {20, 10};
    s.p[4] = {40, 10};
    const FaceRect whole = {0, 0, 63, 63};
    LandmarkSet t = s;
    EXPECT_EQ(LOC_RefineContour(mem.handle(), crop.data(), 64, 64, 8, 0x701, &whole, &t, nullptr, 0, 85), 4);
    EXPECT_EQ(t.p[12].x, 0);
    EXPECT_EQ(t.p[14].x, 0);
    // A real band, no arena: 4 and nothing written.
    s.p[8] = {20, 30};
    s.p[10] = {44, 30};
    t = s;
    mem.failFrom(1);
    EXPECT_EQ(LOC_RefineContour(mem.handle(), crop.data(), 64, 64, 8, 0x701, &whole, &t, nullptr, 0, 85), 4);
    mem.reset();
    EXPECT_EQ(t.p[14].y, 0);
    // With memory: the chin below the mouth, the jaw sides at the jaw row or left alone.
    t = s;
    const int32_t code = LOC_RefineContour(mem.handle(), crop.data(), 64, 64, 8, 0x701, &whole, &t, nullptr, 0, 85);
    EXPECT_TRUE(code == 0 || code == 4);
    EXPECT_EQ(t.p[14].x, 32);
    EXPECT_GT(t.p[14].y, 30);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// The jaw column among several candidates: the curve fit only for 24-bit colour crops (a
// 16-bit crop has two bytes a pixel, and takes the nearest column without any working
// memory), and the nearest column too when no candidate gets a fit score.
TEST(Contour, JawColumnAmongCandidates) {
    vpl_test::CountingMem mem;
    const int32_t w = 60, h = 60;
    std::vector<uint8_t> rgb = loc_test::noise(((3 * w + 3) & ~3) * h, 1, 31);
    std::vector<uint8_t> rgb565 = loc_test::noise(((2 * w + 3) & ~3) * h, 1, 32);
    std::vector<uint8_t> grey = loc_test::noise(((w + 3) & ~3) * h, 1, 33);
    const int32_t spread[3] = {5, 20, 45}, tie[2] = {10, 30}, twins[2] = {30, 31};
    const LandmarkPoint chin = {30, 50};
    struct Case {
        const char* what;
        const std::vector<uint8_t>* crop;
        int32_t bits;
        uint32_t format;
        const int32_t* candidates;
        int32_t count, centreX;
        bool memory;
        int32_t chosen;  // -2: any candidate
    };
    const Case cases[] = {
        {"one candidate", &grey, 8, 0x701, spread, 1, 0, true, 0},
        {"grey: nearest", &grey, 8, 0x701, spread, 3, 33, true, 2},
        {"grey: first of a tie", &grey, 8, 0x701, tie, 2, 20, true, 0},
        {"16-bit: nearest, no fit", &rgb565, 16, 0x101, spread, 3, 18, false, 1},
        {"24-bit: within one fit column of the chin, no score", &rgb, 24, 0x201, twins, 2, 31, true, 1},
        {"24-bit: a fit", &rgb, 24, 0x204, spread, 3, 40, true, -2},
        {"24-bit: no memory for the fit", &rgb, 24, 0x201, spread, 3, 40, false, -1},
    };
    for (const Case& c : cases) {
        if (!c.memory) mem.failFrom(1);
        const int32_t chosen =
            LOC_ChooseJawColumn(mem.handle(), c.crop->data(), w, h, c.bits, c.format, c.candidates, c.count, 0, 20, chin,
                                c.centreX);
        mem.reset();
        if (c.chosen == -2) {
            EXPECT_GE(chosen, 0) << c.what;
            EXPECT_LT(chosen, c.count) << c.what;
        } else {
            EXPECT_EQ(chosen, c.chosen) << c.what;
        }
        EXPECT_EQ(mem.liveBlocks(), 0u) << c.what;
    }
}

TEST(Contour, JawCandidatesOfAVoteMap) {
    vpl_test::CountingMem mem;
    ScratchArena* arena = VIS_ArenaCreate(8192, mem.handle());
    LandmarkSet s = {};
    int32_t* cands = nullptr;
    int32_t count = -1;
    // 12 columns or fewer: no candidate, the default column third of the width.
    std::vector<int16_t> narrow(12 * 21, 50);
    LOC_FindJawCandidates(mem.handle(), narrow.data(), 12, 21, 0, &s, &cands, &count, arena);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cands, nullptr);
    EXPECT_EQ(s.p[12].x, 4);
    // All sums at 1 or below: none.
    std::vector<int16_t> faint(30 * 21, 0);
    faint[10 * 30 + 15] = 1;
    LOC_FindJawCandidates(mem.handle(), faint.data(), 30, 21, 1, &s, &cands, &count, arena);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s.p[13].x, 20);
    // One strong slanted ridge: one candidate.
    std::vector<int16_t> ridge(40 * 21, 0);
    for (int32_t r = 0; r < 21; ++r) ridge[r * 40 + 14 + r * 12 / 20] = 100;
    LOC_FindJawCandidates(mem.handle(), ridge.data(), 40, 21, 0, &s, &cands, &count, arena);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, LOC_MAX_JAW_CANDIDATES);
    VIS_ArenaDestroy(&arena);
}

}  // namespace

namespace {

// The same face turned by each orientation code gives the same points, turned back (within
// the few pixels that the inclusive crop edges and the resampling move them).
TEST(Entry, TurnedFacesGiveTheSamePoints) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const int32_t S = 240;
    const std::vector<uint8_t> g = loc_test::drawnFace(S, S, 50, 40, 140);
    const FaceRect upright = {50, 40, 189, 179};
    std::vector<int32_t> reference;
    for (int32_t o = 1; o <= 4; ++o) {
        auto fwd = [&](int32_t x, int32_t y, int32_t* X, int32_t* Y) {
            switch (o) {
                case 1: *X = x; *Y = y; break;
                case 2: *X = y; *Y = S - 1 - x; break;
                case 3: *X = S - 1 - y; *Y = x; break;
                default: *X = S - 1 - x; *Y = S - 1 - y; break;
            }
        };
        std::vector<uint8_t> turned(S * S);
        for (int32_t y = 0; y < S; ++y)
            for (int32_t x = 0; x < S; ++x) {
                int32_t X, Y;
                fwd(x, y, &X, &Y);
                turned[Y * S + X] = g[y * S + x];
            }
        int32_t ax, ay, bx, by;
        fwd(upright.left, upright.top, &ax, &ay);
        fwd(upright.right, upright.bottom, &bx, &by);
        const LandmarkImage img = {S, S, 0x701, S, turned.data()};
        int32_t out[32];
        LandmarkRequest req = {{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)}, o, out, 7};
        const int32_t code = loc::locateLandmarks(mem.handle(), &img, &req, nullptr, 0, fx.models());
        ASSERT_EQ(code, 0) << "orientation " << o;
        std::vector<int32_t> back;
        for (int32_t i = 0; i < 15; ++i) {
            const int32_t X = out[2 * i], Y = out[2 * i + 1];
            switch (o) {
                case 1: back.push_back(X); back.push_back(Y); break;
                case 2: back.push_back(S - 1 - Y); back.push_back(X); break;
                case 3: back.push_back(Y); back.push_back(S - 1 - X); break;
                default: back.push_back(S - 1 - X); back.push_back(S - 1 - Y); break;
            }
        }
        if (o == 1) {
            reference = back;
            EXPECT_LT(reference[2 * 8], reference[2 * 10]) << "left mouth corner left of the right one";
            continue;
        }
        for (int32_t i = 0; i < 30; ++i) EXPECT_NEAR(back[i], reference[i], 8) << "orientation " << o << " value " << i;
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace

namespace {

// The contour pass places the chin and the jaw sides only: every other point of mode 8 is
// where mode 6 (the first pass alone) puts it, not moved by the trip into the resampled
// region and back (which truncates twice, up to a step and a pixel toward the top left).
TEST(Entry, ContourPassLeavesTheFirstPassPointsWhereTheyWere) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    struct Case {
        uint32_t format;
        int32_t orientation;
        FaceRect face;
    };
    // Regions of 245 x 241 and more: resampled with steps of 1.2 to 1.9 source pixels.
    const Case cases[] = {
        {0x501, 1, {47, 40, 186, 179}}, {0x201, 1, {47, 40, 186, 179}}, {0x501, 3, {47, 40, 186, 179}},
        {0x503, 1, {31, 22, 205, 196}},
    };
    for (const Case& c : cases) {
        const Frame pic = frame(c.format, 250, 250, 50, 40, 140);
        const LandmarkImage img = pic.image();
        int32_t six[26], eight[32];
        LandmarkRequest req6 = {c.face, c.orientation, six, 6};
        LandmarkRequest req8 = {c.face, c.orientation, eight, 8};
        ASSERT_EQ(loc::locateLandmarks(mem.handle(), &img, &req6, nullptr, 0, fx.models()), 0);
        ASSERT_EQ(loc::locateLandmarks(mem.handle(), &img, &req8, nullptr, 0, fx.models()), 0);
        const int32_t* ids6 = LOC_ModePoints(6);
        for (int32_t i = 0; i < LOC_ModePointCount(6); ++i) {
            const int32_t id = ids6[i];  // mode 8 lists points 0 to 15 in order
            EXPECT_EQ(eight[2 * id], six[2 * i]) << "point " << id << ", format 0x" << std::hex << c.format;
            EXPECT_EQ(eight[2 * id + 1], six[2 * i + 1]) << "point " << id << ", format 0x" << std::hex << c.format;
        }
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace

namespace {

// Requests of every kind on pictures whose planes are exactly as large as their layout says:
// under the address sanitizer any read past a plane fails the test.
TEST(Entry, RandomRequestsStayInsideThePicture) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const uint32_t formats[] = {0x101, 0x105, 0x201, 0x204, 0x501, 0x502, 0x503, 0x504,
                                0x601, 0x602, 0x603, 0x701, 0x801, 0x802, 0x803, 0xC01};
    uint32_t seed = 2024;
    auto next = [&seed](int32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int trial = 0; trial < 160; ++trial) {
        const uint32_t format = formats[next(16)];
        const int32_t w = format == 0xC01 ? 16 * (2 + next(12)) : 24 + next(220);
        const int32_t h = format == 0xC01 ? 16 * (2 + next(12)) : 24 + next(220);
        const int32_t bits = loc::bitsPerPixel(format);
        const int32_t pitch = format == 0xC01 ? 0 : (bits / 8) * w + next(3);
        const size_t bytes = format == 0xC01 ? static_cast<size_t>(w / 16) * (h / 16) * 512 : static_cast<size_t>(pitch) * h;
        std::vector<uint8_t> plane(bytes);
        for (auto& b : plane) b = static_cast<uint8_t>(next(256));
        const LandmarkImage image = {w, h, format, pitch, plane.data()};
        const int32_t left = next(w - 21), top = next(h - 21);
        const int32_t right = left + 20 + next(w - left - 20), bottom = top + 20 + next(h - top - 20);
        int32_t out[34];
        out[32] = out[33] = 0x5A5A5A5A;
        LandmarkRequest req = {{left, top, right, bottom}, 1 + next(6), out, 1 + next(8)};
        const int32_t code = loc::locateLandmarks(mem.handle(), &image, &req, nullptr, 0, fx.models());
        ASSERT_TRUE(code == 0 || code == 2 || code == 4) << "trial " << trial << ": " << code;
        if (code == 0) {
            for (int32_t i = 0; i < LOC_ModePointCount(req.mode); ++i) {
                EXPECT_GE(out[2 * i], 0);
                EXPECT_LT(out[2 * i], w);
                EXPECT_GE(out[2 * i + 1], 0);
                EXPECT_LT(out[2 * i + 1], h);
            }
        }
        EXPECT_EQ(out[32], 0x5A5A5A5A);
        EXPECT_EQ(mem.liveBlocks(), 0u) << "trial " << trial;
    }
}

}  // namespace

namespace {

TEST(Entry, LargeFacesAreSampledDown) {
    Fixtures fx;
    vpl_test::CountingMem mem;
    const int32_t S = 3000;
    const std::vector<uint8_t> g = loc_test::drawnFace(S, S, 200, 100, 2600);
    const LandmarkImage image = {S, S, 0x701, S, g.data()};
    for (int32_t mode : {1, 8}) {
        int32_t out[32];
        LandmarkRequest req = {{200, 100, 2799, 2699}, 1, out, mode};
        const int32_t code = loc::locateLandmarks(mem.handle(), &image, &req, nullptr, 0, fx.models());
        EXPECT_TRUE(code == 0 || code == 4) << code;
        EXPECT_GE(out[0], 0);
        EXPECT_LT(out[0], S);
        // The first pass never works on more than about 400 x 400 crop pixels.
        EXPECT_LT(mem.peakBytes(), 24u * 1024 * 1024);
        EXPECT_EQ(mem.liveBlocks(), 0u);
    }
}

}  // namespace
