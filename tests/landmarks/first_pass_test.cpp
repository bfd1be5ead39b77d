// Pieces of the first pass: face crop, eye-pair locator, eye corners, nose and mouth helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "landmarks/eye_pair.h"
#include "landmarks/first_pass.h"
#include "tests/landmarks/fixtures.h"
#include "tests/support/counting_mem.h"

namespace {

using loc_test::table;

struct Picture {
    std::vector<uint8_t> bytes;
    ImageHeader header;
};

Picture picture(int32_t w, int32_t h, int32_t channels, uint8_t fill) {
    Picture p;
    const int32_t pitch = w * channels + 4;
    p.bytes.assign(static_cast<size_t>(pitch) * h, fill);
    p.header = {28, w, h, 8, channels, pitch, p.bytes.data()};
    return p;
}

ImageHeader* grey(MemHandle mem, int32_t w, int32_t h, const std::vector<uint8_t>& px) {
    ImageHeader* img = VIS_CreateImageHeap(VIS_SetPair(w, h), VIS_DEPTH_8U, 1, mem);
    for (int32_t y = 0; y < h; ++y) std::memcpy(img->data + y * img->pitch, px.data() + y * w, w);
    return img;
}

TEST(FaceCrop, SizesScalesAndClipping) {
    vpl_test::CountingMem mem;
    struct Case {
        int32_t imgW, imgH;
        FaceRect face;
        int32_t orientation;
        int32_t w, h;
        float scale;
    };
    const Case cases[] = {
        {300, 300, {50, 50, 150, 150}, 1, 100, 120, 1.0f},   // room below
        {300, 300, {50, 50, 150, 150}, 2, 100, 120, 1.0f},
        {300, 160, {50, 50, 150, 150}, 1, 100, 109, 1.0f},   // cut to height - 1 - top
        {300, 300, {10, 10, 80, 100}, 3, 90, 80, 1.0f},      // H = right
        {1000, 1000, {0, 0, 500, 500}, 1, 333, 400, 1.5f},   // 500 x 600 extended
        {1000, 1000, {0, 0, 400, 334}, 1, 400, 400, 1.0f},   // 400 x 400 = 160,000: scaled at 1.0
        {1000, 1000, {0, 0, 399, 334}, 1, 399, 400, 1.0f},   // 159,600: not scaled
    };
    for (const Case& c : cases) {
        Picture p = picture(c.imgW, c.imgH, 1, 100);
        int32_t excess = -1;
        float scale = 0;
        ImageHeader* crop = LOC_CropFaceToGray(mem.handle(), &p.header, &c.face, c.orientation, 0x701, &excess, &scale);
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->width, c.w) << c.face.right;
        EXPECT_EQ(crop->height, c.h) << c.face.right;
        EXPECT_EQ(excess, c.h - c.w);
        EXPECT_FLOAT_EQ(scale, c.scale);
        VIS_ReleaseImage(&crop, mem.handle());
    }
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(FaceCrop, OrientationMappingAndGreyFormulas) {
    vpl_test::CountingMem mem;
    // Orientation 2: crop (i, j) reads image (left + j, bottom - i).
    Picture p = picture(60, 60, 1, 0);
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 60; ++x) p.bytes[y * p.header.pitch + x] = static_cast<uint8_t>(x + 3 * y);
    const FaceRect face = {5, 5, 30, 30};
    ImageHeader* crop = LOC_CropFaceToGray(mem.handle(), &p.header, &face, 2, 0x701, nullptr, nullptr);
    ASSERT_NE(crop, nullptr);
    for (int32_t j : {0, 7, crop->height - 1})
        for (int32_t i : {0, 4, crop->width - 1})
            EXPECT_EQ(crop->data[j * crop->pitch + i], static_cast<uint8_t>((5 + j) + 3 * (30 - i)));
    VIS_ReleaseImage(&crop, mem.handle());
    // Upright: crop (i, j) reads image (left + i, top + j).
    crop = LOC_CropFaceToGray(mem.handle(), &p.header, &face, 1, 0x701, nullptr, nullptr);
    ASSERT_NE(crop, nullptr);
    for (int32_t j = 0; j < crop->height; j += 5)
        for (int32_t i = 0; i < crop->width; i += 3)
            EXPECT_EQ(crop->data[j * crop->pitch + i], static_cast<uint8_t>((5 + i) + 3 * (5 + j)));
    VIS_ReleaseImage(&crop, mem.handle());

    struct Grey {
        uint32_t format;
        int32_t channels;
        std::vector<uint8_t> pixel;  // first pixel's bytes
        uint8_t grey;
    };
    const Grey cases[] = {
        {0x101, 2, {0x00, 0xF8}, 18}, {0x105, 2, {0x00, 0xF8}, 53},
        {0x201, 3, {0, 0, 255}, (218 * 255 + 512) >> 10}, {0x204, 3, {0, 0, 255}, (74 * 255 + 512) >> 10},
        {0x501, 2, {77, 1}, 77}, {0x503, 2, {1, 88}, 88},
    };
    for (const Grey& g : cases) {
        Picture q = picture(40, 40, g.channels, 0);
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x)
                std::memcpy(&q.bytes[y * q.header.pitch + x * g.channels], g.pixel.data(), g.pixel.size());
        const FaceRect f = {0, 0, 30, 30};
        ImageHeader* c = LOC_CropFaceToGray(mem.handle(), &q.header, &f, 1, g.format, nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->data[0], g.grey) << std::hex << g.format;
        VIS_ReleaseImage(&c, mem.handle());
    }
    // 0x503 pairs U Y0 V Y1: Y0 and Y1 in adjacent columns, also in the last columns of a
    // crop whose width is not a multiple of four.
    Picture u = picture(40, 40, 2, 0);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) u.bytes[y * u.header.pitch + 2 * x + 1] = static_cast<uint8_t>(x);
    const FaceRect f = {0, 0, 22, 30};
    ImageHeader* c = LOC_CropFaceToGray(mem.handle(), &u.header, &f, 1, 0x503, nullptr, nullptr);
    for (int32_t i = 0; i < c->width; ++i) EXPECT_EQ(c->data[5 * c->pitch + i], i);
    VIS_ReleaseImage(&c, mem.handle());
    // 0xC01 tiles: pixel (X, Y) at (X & 15) + (X >> 4) * 512 + (Y & 15) * 16 + (Y >> 4) * (W >> 4) * 512.
    std::vector<uint8_t> tiles(4 * 4 * 512, 0);
    for (int32_t Y = 0; Y < 64; ++Y)
        for (int32_t X = 0; X < 64; ++X)
            tiles[(X & 15) + (X >> 4) * 512 + (Y & 15) * 16 + (Y >> 4) * 4 * 512] = static_cast<uint8_t>(X ^ Y);
    ImageHeader t = {28, 64, 64, 8, 1, 0, tiles.data()};
    const FaceRect tf = {3, 2, 40, 40};
    ImageHeader* tc = LOC_CropFaceToGray(mem.handle(), &t, &tf, 1, 0xC01, nullptr, nullptr);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->data[20 * tc->pitch + 17], static_cast<uint8_t>((3 + 17) ^ (2 + 20)));
    VIS_ReleaseImage(&tc, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EyePair, CreationCodes) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::eyeShapedModel();
    const ModelTable t = table(model);
    EXPECT_EQ(LOC_CreateEyePairLocatorWith(mem.handle(), nullptr, &t), 2);
    EyePairHandle* h = reinterpret_cast<EyePairHandle*>(1);
    mem.failAt(1);  // the 306,176-byte probe
    EXPECT_EQ(LOC_CreateEyePairLocatorWith(mem.handle(), &h, &t), 4);
    EXPECT_EQ(h, nullptr);
    mem.reset();
    const ModelTable missing = {nullptr, 0};
    EXPECT_EQ(LOC_CreateEyePairLocatorWith(mem.handle(), &h, &missing), 2);
    for (int n = 2; n <= 5; ++n) {
        mem.failAt(n);
        const int32_t code = LOC_CreateEyePairLocatorWith(mem.handle(), &h, &t);
        mem.reset();
        EXPECT_TRUE(code == 2 || code == 4) << n;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(mem.liveBlocks(), 0u) << n;
    }
    ASSERT_EQ(LOC_CreateEyePairLocatorWith(mem.handle(), &h, &t), 0);
    EXPECT_EQ(LOC_DestroyEyePairLocator(h), 0);
    EXPECT_EQ(LOC_DestroyEyePairLocator(nullptr), 2);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EyePair, LocateEyesRefusals) {
    vpl_test::CountingMem mem;
    const std::vector<uint8_t> model = loc_test::eyeShapedModel();
    const ModelTable t = table(model);
    EyePairHandle* h = nullptr;
    ASSERT_EQ(LOC_CreateEyePairLocatorWith(mem.handle(), &h, &t), 0);
    std::vector<uint8_t> px(120 * 120, 90);
    ImageBuffer img = {};
    img.format = 0x701;
    img.width = img.height = 120;
    img.plane[0] = px.data();
    img.pitch[0] = 120;
    FaceRect faces[16];
    int32_t orient[16];
    for (int i = 0; i < 16; ++i) {
        faces[i] = {10, 10, 110, 110};
        orient[i] = 1;
    }
    EyePairResult result;
    FaceSet set = {faces, orient, 16};
    EXPECT_EQ(LOC_LocateEyes(h, &img, &set, &result), 2);
    set.count = 1;
    for (int32_t o : {0, 13}) {
        orient[0] = o;
        EXPECT_EQ(LOC_LocateEyes(h, &img, &set, &result), 2) << o;
    }
    orient[0] = 1;
    faces[0].right = faces[0].left;
    EXPECT_EQ(LOC_LocateEyes(h, &img, &set, &result), 2);
    faces[0].right = 110;
    img.format = 0x601;
    img.pitch[0] = 0;
    EXPECT_EQ(LOC_LocateEyes(h, &img, &set, &result), 2);
    img.format = 0x701;
    img.pitch[0] = 120;
    // A flat face gives no cascade hit: both boxes come from the band and are 1 x 1.
    ASSERT_EQ(LOC_LocateEyes(h, &img, &set, &result), 0);
    EXPECT_EQ(result.count, 1);
    EXPECT_EQ(result.bothEyes, 1);
    EXPECT_EQ(result.pairs[0].count, 2);
    EXPECT_EQ(result.pairs[0].box[0][2], 1);
    EXPECT_EQ(result.pairs[0].box[1][3], 1);
    LOC_DestroyEyePairLocator(h);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Windows of a face and a cascade group mapped back to the picture: a 100 x 100 face at
// (40, 30) has windows of 75 x 75 and Q16 factors 72,282; a 20 x 20 group at (10, 12) of
// the first window is the box (53, 44) of 22 x 22.
TEST(EyePair, WindowsAndBoxesByOrientation) {
    struct Case {
        FaceRect face;
        int32_t orientation, window;
        PointXY origin;  // of that window
        int32_t w, h;    // both windows' size
        int32_t box[4];
    };
    const Case cases[] = {
        {{40, 30, 140, 130}, 1, 0, {40, 30}, 75, 75, {53, 44, 22, 22}},
        {{40, 30, 140, 130}, 1, 1, {65, 30}, 75, 75, {104, 44, 22, 22}},  // mirrored: x = 68 - 12 - 20
        {{40, 30, 140, 130}, 2, 0, {40, 55}, 75, 75, {54, 95, 22, 22}},
        {{40, 30, 140, 130}, 2, 1, {40, 30}, 75, 75, {54, 44, 22, 22}},
        {{40, 30, 140, 130}, 3, 1, {65, 55}, 75, 75, {104, 94, 22, 22}},
        {{40, 30, 140, 130}, 4, 0, {65, 55}, 75, 75, {105, 94, 22, 22}},
        // 100 wide, 60 high, turned: the factors swap, (45 << 16) / 68 across the face.
        {{40, 30, 140, 90}, 2, 0, {40, 45}, 75, 45, {54, 70, 22, 13}},
    };
    UprightGroup group = {};
    group.x = 10;
    group.y = 12;
    group.width = group.height = 20;
    for (const Case& c : cases) {
        PointXY origin[2];
        int32_t w = 0, h = 0;
        LOC_EyeWindows(c.face.left, c.face.top, c.face.right, c.face.bottom, c.orientation, origin, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(origin[c.window].x, c.origin.x) << "orientation " << c.orientation << " window " << c.window;
        EXPECT_EQ(origin[c.window].y, c.origin.y) << "orientation " << c.orientation << " window " << c.window;
        int32_t box[4];
        LOC_MapEyeGroup(&group, c.window, origin[c.window], w, h, c.orientation, box);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(box[k], c.box[k]) << "orientation " << c.orientation << " window " << c.window << " value " << k;
        }
    }
}

TEST(EyePair, BandFallbackAndClustering) {
    vpl_test::CountingMem mem;
    // A zero map: two rounds, both centres at (0, 0).
    ImageHeader* zero = VIS_CreateImageHeap(VIS_SetPair(100, 45), VIS_DEPTH_8U, 1, mem.handle());
    PointXY c1{-1, -1}, c2{-1, -1};
    LOC_ClusterTwoMeans(zero, &c1, &c2);
    EXPECT_EQ(c1.x, 0);
    EXPECT_EQ(c1.y, 0);
    EXPECT_EQ(c2.x, 0);
    EXPECT_EQ(c2.y, 0);
    // Two bright blobs: the left one is the first centre.
    zero->data[20 * zero->pitch + 80] = 200;
    zero->data[22 * zero->pitch + 10] = 200;
    LOC_ClusterTwoMeans(zero, &c1, &c2);
    EXPECT_EQ(c1.x, 10);
    EXPECT_EQ(c1.y, 22);
    EXPECT_EQ(c2.x, 80);
    EXPECT_EQ(c2.y, 20);
    VIS_ReleaseImage(&zero, mem.handle());

    // Band of a 100-pixel face: x0 = left + 10, y0 = top + 16, 80 x 36; a flat face clusters at
    // (0, 0), which maps to the band origin.
    std::vector<uint8_t> px(200 * 200, 90);
    ImageBuffer img = {};
    img.format = 0x701;
    img.width = img.height = 200;
    img.plane[0] = px.data();
    img.pitch[0] = 200;
    PointXY e1, e2;
    EXPECT_EQ(LOC_FindEyesInBand(&img, 40, 50, 140, 150, 1, &e1, &e2, mem.handle()), 0);
    EXPECT_EQ(e1.x, 50);
    EXPECT_EQ(e1.y, 66);
    // Without memory the clustering's start centres (25, 22) and (75, 22) stand.
    mem.failFrom(1);
    EXPECT_EQ(LOC_FindEyesInBand(&img, 40, 50, 140, 150, 1, &e1, &e2, mem.handle()), 0);
    mem.reset();
    EXPECT_EQ(e1.x, 40 + 30);
    EXPECT_EQ(e1.y, 50 + 33);
    EXPECT_EQ(e2.x, 40 + 10 + 80 * 75 / 100);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EyePair, MirroredAndEdgeSampling) {
    vpl_test::CountingMem mem;
    std::vector<uint8_t> px(80 * 80);
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 80; ++x) px[y * 80 + x] = static_cast<uint8_t>(3 * x + y);
    ImageBuffer img = {};
    img.format = 0x701;
    img.width = img.height = 80;
    img.plane[0] = px.data();
    img.pitch[0] = 80;
    ImageHeader* a = VIS_CreateImageHeap(VIS_SetPair(68, 68), VIS_DEPTH_8U, 1, mem.handle());
    ImageHeader* b = VIS_CreateImageHeap(VIS_SetPair(68, 68), VIS_DEPTH_8U, 1, mem.handle());
    EXPECT_EQ(LOC_CropRotateLuma(&img, a, 4, 4, 60, 60, 0, 1), 0);
    EXPECT_EQ(LOC_CropRotateLuma(&img, b, 4, 4, 60, 60, 1, 1), 0);
    for (int32_t j = 0; j < 68; j += 9)
        for (int32_t i = 0; i < 68; ++i) EXPECT_EQ(b->data[j * b->pitch + 67 - i], a->data[j * a->pitch + i]);
    // Upright sampling follows the bilinear rule in Q16: a region of 60 sampled to 68 steps
    // 57,826 per pixel.
    const int64_t step = (60LL << 16) / 68;
    for (int32_t j : {0, 13, 67})
        for (int32_t i : {0, 1, 30, 66, 67}) {
            const int64_t u = (4LL << 16) + step * i, v = (4LL << 16) + step * j;
            int32_t U = static_cast<int32_t>(u >> 16), V = static_cast<int32_t>(v >> 16);
            const int64_t fu = u - U * 65536LL, fv = v - V * 65536LL;
            int32_t U1 = U + 1, V1 = V + 1;
            if (V1 > 63 || U1 > 63) {
                U1 = U;
                V1 = V;
            }
            auto p = [&](int32_t x, int32_t y) { return static_cast<int64_t>(px[y * 80 + x]); };
            const int64_t top = (p(U, V) * 65536 + fu * (p(U1, V) - p(U, V))) >> 16;
            const int64_t bottom = (p(U, V1) * 65536 + fu * (p(U1, V1) - p(U, V1))) >> 16;
            const int64_t value = (top * 65536 + fv * (bottom - top)) >> 16;
            EXPECT_EQ(a->data[j * a->pitch + i], static_cast<uint8_t>(value)) << i << "," << j;
        }
    // The far edge of a region that reaches the picture's border is read at the border.
    for (int32_t o = 1; o <= 4; ++o) EXPECT_EQ(LOC_CropRotateLuma(&img, a, 0, 0, 80, 80, 0, o), 0);
    img.format = 0x501;
    EXPECT_EQ(LOC_CropRotateLuma(&img, a, 0, 0, 60, 60, 0, 1), 3);
    VIS_ReleaseImage(&a, mem.handle());
    VIS_ReleaseImage(&b, mem.handle());
}

// A region reaching the picture's right and bottom edges: turned sampling reads its far edge
// (row and column 80 of an 80 x 80 picture), which must come from the picture's last row and
// column, not from the bytes beyond them (255 here, beside picture values of at most 158).
TEST(EyePair, RegionAtThePictureBorderReadsOnlyThePicture) {
    vpl_test::CountingMem mem;
    const int32_t n = 80, pitch = n + 1;
    std::vector<uint8_t> px(static_cast<size_t>(pitch) * (n + 1), 255);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) px[y * pitch + x] = static_cast<uint8_t>(x + y);
    ImageBuffer img = {};
    img.format = 0x701;
    img.width = img.height = n;
    img.plane[0] = px.data();
    img.pitch[0] = pitch;
    ImageHeader* dst = VIS_CreateImageHeap(VIS_SetPair(68, 68), VIS_DEPTH_8U, 1, mem.handle());
    for (int32_t o = 1; o <= 4; ++o) {
        for (int32_t mirror = 0; mirror < 2; ++mirror) {
            ASSERT_EQ(LOC_CropRotateLuma(&img, dst, 0, 0, n, n, mirror, o), 0);
            int32_t most = 0;
            for (int32_t j = 0; j < 68; ++j)
                for (int32_t i = 0; i < 68; ++i) most = std::max<int32_t>(most, dst->data[j * dst->pitch + i]);
            EXPECT_LE(most, 2 * (n - 1)) << "orientation " << o << " mirror " << mirror;
        }
    }
    VIS_ReleaseImage(&dst, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EyeCorners, DerivedPointFormulas) {
    LandmarkSet s = {};
    s.p[0] = {30, 40};
    s.p[3] = {48, 42};
    s.p[4] = {72, 42};
    s.p[7] = {90, 40};
    s.p[8] = {45, 90};
    s.p[10] = {75, 90};
    LOC_DeriveFromCorners(&s, 12, 200, 200);
    EXPECT_EQ(s.p[1].x, 26);
    EXPECT_EQ(s.p[1].y, 29);
    EXPECT_EQ(s.p[2].x, 52);
    EXPECT_EQ(s.p[2].y, 32);
    EXPECT_EQ(s.p[5].x, 72 - 4);
    EXPECT_EQ(s.p[5].y, 42 - 10);
    EXPECT_EQ(s.p[6].x, 90 + 4);
    EXPECT_EQ(s.p[6].y, 42 - 13);
    EXPECT_EQ(s.p[9].x, 60);
    EXPECT_EQ(s.p[9].y, 86);
    EXPECT_EQ(s.p[11].x, 60);
    EXPECT_EQ(s.p[11].y, 98);
    // A point derived above the crop is clamped to row 0, one beyond its width to width - 1.
    LandmarkSet t = s;
    LOC_DeriveFromCorners(&t, 60, 80, 200);
    EXPECT_EQ(t.p[1].y, 0);
    EXPECT_EQ(t.p[7].x, 79);
    // D from the eye centres (40, 50) and (80, 50) and the mouth corners (45, 90) and (75, 90),
    // taken before the corners are refined: (3 x (180 - 100)) / 20 = 12, so the lips lie at
    // (60, 90 - 4) and (60, 90 + 8).
    vpl_test::CountingMem mem;
    ImageHeader* crop = grey(mem.handle(), 120, 144, std::vector<uint8_t>(120 * 144, 100));
    LandmarkSet u = {};
    u.p[0] = {40, 50};
    u.p[7] = {80, 50};
    u.p[8] = {45, 90};
    u.p[10] = {75, 90};
    LOC_DerivePoints(mem.handle(), &u, crop);
    EXPECT_EQ(u.p[9].x, 60);
    EXPECT_EQ(u.p[9].y, 86);
    EXPECT_EQ(u.p[11].x, 60);
    EXPECT_EQ(u.p[11].y, 98);
    VIS_ReleaseImage(&crop, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EyeCorners, DefaultCornersWhenTheSearchHasNoMemory) {
    vpl_test::CountingMem mem;
    ImageHeader* crop = grey(mem.handle(), 120, 144, loc_test::noise(120, 144, 9));
    LandmarkSet s = {};
    s.p[8] = {45, 90};
    s.p[10] = {75, 90};
    // Eye centres 40 apart: defaults 10 outside them and at 3 and 7 tenths between. Near the
    // crop's top the eye centre taken as a sample position would pass the tilt check (a line
    // 6 degrees off), so only keeping the defaults gives them there.
    for (const int32_t y : {50, 4}) {
        s.p[0] = {40, y};
        s.p[7] = {80, y};
        s.p[3] = s.p[4] = {0, 0};
        mem.failFrom(2);  // the refinement's arena only
        LOC_RefineEyeCorners(mem.handle(), &s, crop);
        mem.reset();
        const LandmarkPoint expected[4] = {{30, y}, {48, y}, {72, y}, {90, y}};
        const int32_t ids[4] = {0, 3, 4, 7};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(s.p[ids[k]].x, expected[k].x) << "point " << ids[k] << ", eyes at row " << y;
            EXPECT_EQ(s.p[ids[k]].y, expected[k].y) << "point " << ids[k] << ", eyes at row " << y;
        }
    }
    // Eyes closer than 4 pixels: nothing changes.
    LandmarkSet n = {};
    n.p[0] = {40, 50};
    n.p[7] = {43, 50};
    LOC_RefineEyeCorners(mem.handle(), &n, crop);
    EXPECT_EQ(n.p[0].x, 40);
    EXPECT_EQ(n.p[3].x, 0);
    // With memory, the corners lie inside the crop and keep left before right.
    LandmarkSet r = s;
    r.p[0] = {40, 50};
    r.p[7] = {80, 50};
    LOC_DerivePoints(mem.handle(), &r, crop);
    EXPECT_LT(r.p[0].x, r.p[3].x);
    EXPECT_LT(r.p[4].x, r.p[7].x);
    VIS_ReleaseImage(&crop, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// A position on a nearest-neighbour resample goes back to the pixel it was read from:
// resampling a ramp whose values are their own column (or row) numbers reads exactly the
// source index that LOC_NearestSourceIndex gives, for enlarging and shrinking alike.
TEST(EyeCorners, ResampledPositionsGoBackToThePixelsTheyWereReadFrom) {
    vpl_test::CountingMem mem;
    struct Case {
        int32_t source, sample;
    };
    const Case cases[] = {{13, 32}, {14, 32}, {21, 32}, {24, 32}, {10, 15}, {54, 20}, {40, 32}, {32, 32}, {1, 5}};
    for (const Case& c : cases) {
        for (int32_t axis = 0; axis < 2; ++axis) {
            const ImageSize from = axis == 0 ? VIS_SetPair(c.source, 1) : VIS_SetPair(1, c.source);
            const ImageSize to = axis == 0 ? VIS_SetPair(c.sample, 1) : VIS_SetPair(1, c.sample);
            ImageHeader* ramp = VIS_CreateImageHeap(from, VIS_DEPTH_8U, 1, mem.handle());
            ImageHeader* out = VIS_CreateImageHeap(to, VIS_DEPTH_8U, 1, mem.handle());
            for (int32_t k = 0; k < c.source; ++k) ramp->data[axis == 0 ? k : k * ramp->pitch] = static_cast<uint8_t>(k);
            VIS_Resize(mem.handle(), ramp, out, 0);
            for (int32_t i = 0; i < c.sample; ++i) {
                EXPECT_EQ(LOC_NearestSourceIndex(i, c.source, c.sample), out->data[axis == 0 ? i : i * out->pitch])
                    << c.source << " to " << c.sample << ", index " << i << ", axis " << axis;
            }
            VIS_ReleaseImage(&ramp, mem.handle());
            VIS_ReleaseImage(&out, mem.handle());
        }
    }
    // A 13-wide window sampled to 32: sample column 27 shows window column 11 (27 x 13 / 32 =
    // 10.97), where the truncated product would say 10.
    EXPECT_EQ(LOC_NearestSourceIndex(27, 13, 32), 11);
    EXPECT_EQ(LOC_NearestSourceIndex(0, 13, 32), 0);
    EXPECT_EQ(LOC_NearestSourceIndex(31, 13, 32), 12);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// The refined corners are the window origin plus the window pixels that the corner search's
// sample pixels were read from (drawn eyes, so that the tilt check keeps the found corners).
TEST(EyeCorners, FoundCornersMapBackThroughTheResample) {
    vpl_test::CountingMem mem;
    const int32_t S = 120;
    ImageHeader* crop = grey(mem.handle(), S, S, loc_test::drawnFace(S, S, 10, 10, 100));
    LandmarkSet s = {};
    s.p[0] = {42, 48};
    s.p[7] = {78, 48};
    LandmarkSet refined = s;
    LOC_RefineEyeCorners(mem.handle(), &refined, crop);
    // d = 36: windows of 21 x 10 crop pixels, samples of 32 x 15.
    const int32_t winW = 21, winH = 10, h32 = 15;
    ImageHeader* window = VIS_CreateImageHeap(VIS_SetPair(winW, winH), VIS_DEPTH_8U, 1, mem.handle());
    ImageHeader* sample = VIS_CreateImageHeap(VIS_SetPair(32, h32), VIS_DEPTH_8U, 1, mem.handle());
    ScratchArena* arena = VIS_ArenaCreate(4096, mem.handle());
    ASSERT_NE(arena, nullptr);
    int32_t differsFromTruncation = 0;
    for (int32_t eye = 0; eye < 2; ++eye) {
        const LandmarkPoint c = s.p[eye == 0 ? 0 : 7];
        const int32_t ox = c.x - (eye == 0 ? 5 * winW / 9 : 4 * winW / 9), oy = c.y - 4 * winH / 9;
        LOC_CopyGrayWindow(crop, window, ox, oy);
        VIS_Resize(mem.handle(), window, sample, 0);
        VIS_ArenaReset(arena);
        LOC_LogStretch(sample, sample, arena, 0.01);
        LandmarkPoint found[4] = {};
        ASSERT_EQ(LOC_FindEyeCorners(mem.handle(), sample, found, eye), 0);
        const int32_t ids[2] = {eye == 0 ? 0 : 4, eye == 0 ? 3 : 7};
        for (int32_t k = 0; k < 2; ++k) {
            const LandmarkPoint f = found[3 * k];
            EXPECT_EQ(refined.p[ids[k]].x, ox + LOC_NearestSourceIndex(f.x, winW, 32)) << "point " << ids[k];
            EXPECT_EQ(refined.p[ids[k]].y, oy + LOC_NearestSourceIndex(f.y, winH, h32)) << "point " << ids[k];
            differsFromTruncation += refined.p[ids[k]].x != ox + static_cast<int32_t>(f.x * (winW / 32.0));
            differsFromTruncation += refined.p[ids[k]].y != oy + static_cast<int32_t>(f.y * (winW / 32.0));
        }
    }
    EXPECT_GT(differsFromTruncation, 0) << "the fixture tells the two mappings apart";
    VIS_ArenaDestroy(&arena);
    VIS_ReleaseImage(&window, mem.handle());
    VIS_ReleaseImage(&sample, mem.handle());
    VIS_ReleaseImage(&crop, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// The corner search's pieces by their rules: the log table, first-position ties of the
// min/max scan, and a region that border pixels join but never spread.
TEST(EyeCorners, SearchPiecesFollowTheirRules) {
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(LOC_LogTable[i], static_cast<int32_t>(std::floor(std::ldexp(std::log1p(i), 20)))) << i;
    EXPECT_EQ(LOC_LogTable[1], 726817);
    EXPECT_EQ(LOC_LogTable[3], 1453634);
    EXPECT_EQ(LOC_LogTable[255], 5814539);

    vpl_test::CountingMem mem;
    ImageHeader* map = VIS_CreateImageHeap(VIS_SetPair(6, 4), VIS_DEPTH_32F, 1, mem.handle());
    auto at = [&](int32_t x, int32_t y) -> float& { return reinterpret_cast<float*>(map->data + y * map->pitch)[x]; };
    at(4, 1) = 5.0f;
    at(1, 3) = 5.0f;  // a tie later in the scan
    at(2, 2) = -1.0f;
    at(5, 0) = -1.0f;  // the first minimum in scan order
    double lo = 0, hi = 0;
    LandmarkPoint maxAt{-1, -1}, minAt{-1, -1};
    LOC_FindMinMax(map, nullptr, &lo, &hi, &maxAt, &minAt);
    EXPECT_EQ(hi, 5.0);
    EXPECT_EQ(lo, -1.0);
    EXPECT_EQ(maxAt.x, 4);
    EXPECT_EQ(maxAt.y, 1);
    EXPECT_EQ(minAt.x, 5);
    EXPECT_EQ(minAt.y, 0);
    const FaceRect lower = {0, 2, 5, 3};
    LOC_FindMinMax(map, &lower, &lo, &hi, &maxAt, nullptr);
    EXPECT_EQ(maxAt.x, 1);
    EXPECT_EQ(maxAt.y, 3);
    EXPECT_EQ(lo, -1.0);
    VIS_ReleaseImage(&map, mem.handle());

    // 255 everywhere but the seed (1, 2), the border pixel (0, 3) beside it and the border
    // pixel (0, 4) that only (0, 3) touches.
    ImageHeader* mask = VIS_CreateImageHeap(VIS_SetPair(6, 5), VIS_DEPTH_8U, 1, mem.handle());
    for (int32_t y = 0; y < 5; ++y) std::memset(mask->data + y * mask->pitch, 255, 6);
    auto m = [&](int32_t x, int32_t y) -> uint8_t& { return mask->data[y * mask->pitch + x]; };
    m(1, 2) = 0;
    m(0, 3) = 0;
    m(0, 4) = 0;
    LOC_GrowDarkRegion(mem.handle(), 1, 2, mask);
    EXPECT_EQ(m(1, 2), 1);
    EXPECT_EQ(m(0, 3), 1);  // joins from an interior pixel
    EXPECT_EQ(m(0, 4), 0);  // a border pixel does not spread
    EXPECT_EQ(m(2, 2), 255);
    VIS_ReleaseImage(&mask, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(EyeCorners, WindowCopyRepeatsTheCropsLastColumnAndRow) {
    vpl_test::CountingMem mem;
    std::vector<uint8_t> px(20 * 10);
    for (int32_t i = 0; i < 200; ++i) px[i] = static_cast<uint8_t>(i);
    ImageHeader* src = grey(mem.handle(), 20, 10, px);
    ImageHeader* win = VIS_CreateImageHeap(VIS_SetPair(8, 6), VIS_DEPTH_8U, 1, mem.handle());
    LOC_CopyGrayWindow(src, win, 15, 7);
    EXPECT_EQ(win->data[0], px[7 * 20 + 15]);
    EXPECT_EQ(win->data[7], px[7 * 20 + 19]);                    // column 22 -> 19
    EXPECT_EQ(win->data[5 * win->pitch + 2], px[9 * 20 + 17]);   // row 12 -> 9
    VIS_ReleaseImage(&src, mem.handle());
    VIS_ReleaseImage(&win, mem.handle());
}

TEST(EyeCorners, FlatBandPutsTheCornerAtItsOrigin) {
    vpl_test::CountingMem mem;
    ImageHeader* map = VIS_CreateImageHeap(VIS_SetPair(32, 16), VIS_DEPTH_32F, 1, mem.handle());
    const FaceRect band = {4, 0, 14, 15};
    LandmarkPoint p{9, 9};
    LOC_LocateCornerInBand(map, &band, &p);
    EXPECT_EQ(band.left + p.x, 0);
    EXPECT_EQ(p.y, 0);
    VIS_ReleaseImage(&map, mem.handle());
}

TEST(Features, DarkBandAndPercentile) {
    vpl_test::CountingMem mem;
    ScratchArena* arena = VIS_ArenaCreate(4096, mem.handle());
    // Small image: columns w/4 .. 3w/4 - 1 of the middle rows set.
    ImageHeader* src = grey(mem.handle(), 4, 20, std::vector<uint8_t>(80, 50));
    ImageHeader* dst = VIS_CreateImageHeap(VIS_SetPair(4, 20), VIS_DEPTH_8U, 1, mem.handle());
    LOC_DarkBandResponse(src, nullptr, dst, arena, 1, 2, 3);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(dst->data[y * dst->pitch + x], (x == 1 || x == 2) && y >= 5 && y < 15 ? 255 : 0) << x << "," << y;
    VIS_ArenaReset(arena);
    // Flat input: all zero.
    ImageHeader* flat = grey(mem.handle(), 30, 20, std::vector<uint8_t>(600, 50));
    ImageHeader* out = VIS_CreateImageHeap(VIS_SetPair(30, 20), VIS_DEPTH_8U, 1, mem.handle());
    LOC_DarkBandResponse(flat, nullptr, out, arena, 1, 2, 3);
    int32_t nonzero = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) nonzero += out->data[y * out->pitch + x] != 0;
    EXPECT_EQ(nonzero, 0);
    VIS_ArenaReset(arena);
    // 95 % black, 5 % white at 0.9: exactly the white pixels.
    std::vector<uint8_t> bw(400, 0);
    for (int i = 0; i < 20; ++i) bw[i * 19] = 255;
    ImageHeader* b = grey(mem.handle(), 20, 20, bw);
    ImageHeader* t = VIS_CreateImageHeap(VIS_SetPair(20, 20), VIS_DEPTH_8U, 1, mem.handle());
    LOC_PercentileThreshold(b, t, arena, 0.9);
    for (int32_t i = 0; i < 400; ++i) EXPECT_EQ(t->data[(i / 20) * t->pitch + i % 20], bw[i]);
    for (ImageHeader* i : {src, dst, flat, out, b, t}) VIS_ReleaseImage(&i, mem.handle());
    VIS_ArenaDestroy(&arena);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

TEST(Features, MouthBoxOverlap) {
    vpl_test::CountingMem mem;
    ImageHeader* crop = VIS_CreateImageHeap(VIS_SetPair(200, 240), VIS_DEPTH_8U, 1, mem.handle());
    LandmarkSet s = {};
    s.p[15] = {100, 120};
    s.p[16] = {90, 120};
    s.p[17] = {110, 120};  // nose width 21: s = 35, expected box x 86..114, y 126..143
    const struct {
        FaceRect box;
        int32_t noseCount;
        int32_t accept;
    } cases[] = {
        {{86, 126, 114, 143}, 1, 1},    // the expected box itself
        {{60, 100, 140, 170}, 1, 1},    // around it
        {{100, 136, 150, 180}, 1, 0},   // a quarter of it
        {{150, 170, 190, 230}, 1, 0},   // wholly to the lower right: two negative extents
        {{150, 170, 190, 230}, 0, 1},   // no nose: accepted at once
    };
    for (const auto& c : cases) EXPECT_EQ(LOC_CheckMouthBox(&c.box, c.noseCount, &s, crop), c.accept) << c.box.left;
    VIS_ReleaseImage(&crop, mem.handle());
}

TEST(Features, NoseRegionForLevelEyes) {
    vpl_test::CountingMem mem;
    ImageHeader* crop = grey(mem.handle(), 300, 360, loc_test::noise(300, 360, 4));
    LandmarkSet s = {};
    s.p[0] = {100, 100};
    s.p[7] = {200, 100};
    int32_t origin[2];
    ImageHeader* region = nullptr;
    const double scale = LOC_CutNoseRegion(mem.handle(), crop, &s, origin, &region);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(origin[0], 100);
    EXPECT_EQ(origin[1], 120);
    EXPECT_DOUBLE_EQ(scale, 101 / 36.0);
    EXPECT_EQ(region->width, 36);
    EXPECT_EQ(region->height, 32);
    VIS_ReleaseImage(&region, mem.handle());
    // Eyes on the crop's bottom edge: the region is empty, and the nose falls back to the
    // eye points.
    s.p[0] = {100, 359};
    s.p[7] = {200, 359};
    EXPECT_GT(LOC_CutNoseRegion(mem.handle(), crop, &s, origin, &region), 0.0);
    EXPECT_EQ(region, nullptr);
    // A cascade whose first stage every window fails: no hit and no weak hit.
    const std::vector<uint8_t> nose = loc_test::haarModel({{2, 0, 100.0}, {2, 0, 100.0}, {2, 0, 100.0}}, 18, 13);
    const ModelTable t = table(nose);
    HaarCascade* h = LOC_LoadHaarCascade(mem.handle(), &t);
    s.p[0] = {100, 100};
    s.p[7] = {200, 100};
    ImageHeader* flat = crop;
    EXPECT_EQ(LOC_FindNose(mem.handle(), h, crop, crop, &s), 0);
    EXPECT_EQ(s.p[15].x, 150);
    EXPECT_EQ(s.p[15].y, 180);
    EXPECT_EQ(s.p[16].x, 140);
    EXPECT_EQ(s.p[17].x, 160);
    // With the passing cascade, eyes on the bottom edge still give the fallback points (the
    // empty region is no region): 0.8 eye distances below, held to the picture's last row.
    const std::vector<uint8_t> passing = loc_test::passingHaarModel(18, 13);
    const ModelTable pt = table(passing);
    HaarCascade* p = LOC_LoadHaarCascade(mem.handle(), &pt);
    s.p[0] = {100, 359};
    s.p[7] = {200, 359};
    EXPECT_EQ(LOC_FindNose(mem.handle(), p, crop, crop, &s), 0);
    EXPECT_EQ(s.p[15].x, 150);
    EXPECT_EQ(s.p[15].y, 359);
    EXPECT_EQ(s.p[16].x, 140);
    EXPECT_EQ(s.p[17].x, 160);
    LOC_ReleaseHaarCascade(&p, mem.handle());
    LOC_ReleaseHaarCascade(&h, mem.handle());
    VIS_ReleaseImage(&flat, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// Eye centres and nose of loc_test::drawnFace(200, 240, 0, 0, 200), as the mouth search gets them.
LandmarkSet drawnFaceEyesAndNose() {
    LandmarkSet s = {};
    s.p[0] = {64, 76};
    s.p[7] = {136, 76};
    s.p[15] = {100, 124};
    s.p[16] = {90, 124};
    s.p[17] = {110, 124};
    return s;
}

TEST(MouthCorners, EveryCallFreesItsWorkingMemory) {
    vpl_test::CountingMem mem;
    const int32_t size = 200;
    std::vector<uint8_t> face = loc_test::drawnFace(size, 240, 0, 0, size);
    ImageHeader* crop = grey(mem.handle(), size, 240, face);
    const LandmarkSet s = drawnFaceEyesAndNose();
    const FaceRect boxes[] = {{70, 150, 130, 170}, {0, 0, 199, 239}, {199, 239, 199, 239}};
    for (const FaceRect& box : boxes) {
        for (int32_t mouth : {0, 1, -1}) {
            LandmarkSet t = s;
            LOC_FindMouthCorners(mem.handle(), crop, &t, mouth, 1, box);
            EXPECT_EQ(mem.liveBlocks(), 1u);  // only the crop
            EXPECT_LE(t.p[8].x, t.p[10].x);
            EXPECT_GE(t.p[8].y, 0);
            EXPECT_LT(t.p[10].y, 240);
        }
    }
    // No arena: nothing is written.
    LandmarkSet u = s;
    mem.failFrom(1);
    LOC_FindMouthCorners(mem.handle(), crop, &u, 1, 1, boxes[0]);
    mem.reset();
    EXPECT_EQ(u.p[8].x, 0);
    EXPECT_EQ(u.p[18].x, 0);
    VIS_ReleaseImage(&crop, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

// The measuring form: without a centre it is the corner search itself; with one, the corners
// are searched around that centre, which is left in point 18.
TEST(MouthCorners, GivenCentreReplacesTheFirstPass) {
    vpl_test::CountingMem mem;
    const int32_t size = 200;
    ImageHeader* crop = grey(mem.handle(), size, 240, loc_test::drawnFace(size, 240, 0, 0, size));
    const LandmarkSet s = drawnFaceEyesAndNose();
    const FaceRect box = {70, 150, 130, 170};
    LandmarkSet plain = s, same = s;
    LOC_FindMouthCorners(mem.handle(), crop, &plain, 1, 1, box);
    loc::findMouthCorners(mem.handle(), crop, &same, 1, 1, box, nullptr);
    for (int k : {8, 10, 18}) {
        EXPECT_EQ(same.p[k].x, plain.p[k].x) << k;
        EXPECT_EQ(same.p[k].y, plain.p[k].y) << k;
    }
    // A centre well above the drawn mouth moves the second box, and with it the corners.
    const LandmarkPoint high = {plain.p[18].x, plain.p[18].y - 40};
    LandmarkSet moved = s;
    loc::findMouthCorners(mem.handle(), crop, &moved, 1, 1, box, &high);
    EXPECT_EQ(moved.p[18].x, high.x);
    EXPECT_EQ(moved.p[18].y, high.y);
    EXPECT_NE(moved.p[8].y, plain.p[8].y);
    EXPECT_EQ(mem.liveBlocks(), 1u);
    VIS_ReleaseImage(&crop, mem.handle());
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
