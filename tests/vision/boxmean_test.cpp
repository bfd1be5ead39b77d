/*
 * Checks planes of box means, built from a 16-bit integral image, against sums taken pixel by
 * pixel. buildPlane makes the integral first and then the plane from it, on a known fill that
 * reveals which pixels were written. The last test covers how a set of planes is laid out in one
 * arena buffer and what a refused allocation leaves behind.
 */
#include <gtest/gtest.h>

#include "tests/vision/vision_test_util.h"

namespace {

using vtest::Image;

// Plane k of img through its 16-bit integral; the plane starts filled with 0xCD.
Image buildPlane(Image& img, int k) {
    const int w = img.hdr.width, h = img.hdr.height;
    Image table(w + 1, h + 3, VIS_DEPTH_16S);
    VIS_BuildIntegral16(img.hdr.data, img.hdr.pitch, reinterpret_cast<int16_t*>(table.hdr.data), table.hdr.pitch,
                        nullptr, 0, w, h);
    Image plane(w, h, VIS_DEPTH_8U, 1, 0, 0xCD);
    plane.fill(0xCD);
    VIS_BuildBoxMeanPlane(&plane.hdr, &table.hdr, w, h, k, 0, 0);
    return plane;
}

TEST(BoxMeanPlanes, MatchPlainBoxMeansAndLeaveTheEdgeAlone) {
    uint32_t seed = 9;
    for (auto d : vtest::referenceSizes()) {
        Image img(d.w, d.h);
        img.randomize(seed++);
        for (int k = 1; k <= 3; ++k) {
            // The box is 2, 4 or 8 pixels wide and starts at (x, y) instead of being centred on
            // it.
            const int b = 1 << k;
            Image plane = buildPlane(img, k);
            for (int y = 0; y < d.h; ++y)
                for (int x = 0; x < d.w; ++x) {
                    if (x + b > d.w || y + b > d.h) {
                        ASSERT_EQ(plane.at(x, y), 0xCD);
                        continue;
                    }
                    int sum = 0;
                    for (int j = 0; j < b; ++j)
                        for (int i = 0; i < b; ++i) sum += img.at(x + i, y + j);
                    // The shift divides by b * b and drops the remainder: 10 >> 2 is 2.
                    ASSERT_EQ(plane.at(x, y), sum >> (2 * k)) << d.w << "x" << d.h << " k " << k;
                }
        }
    }
}

TEST(BoxMeanPlanes, ExactWhereTheIntegralHasWrapped) {
    Image img(40, 40);
    // The difference of four corners is still right modulo 65536, since one 8 x 8 box sums to at
    // most 16320.
    img.fill(255);  // totals reach 408000, far past 65535
    Image plane = buildPlane(img, 3);
    for (int y = 0; y <= 32; ++y)
        for (int x = 0; x <= 32; ++x) ASSERT_EQ(plane.at(x, y), 255);
    Image c(9, 9);
    c.fill(77);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(buildPlane(c, k).at(1, 1), 77);
    Image q(2, 2);
    q.at(0, 0) = 1, q.at(1, 0) = 2, q.at(0, 1) = 3, q.at(1, 1) = 4;
    EXPECT_EQ(buildPlane(q, 1).at(0, 0), 2);
}

TEST(BoxMeanPlanes, SetPlanesShareOneBuffer) {
    vpl_test::CountingMem mem;
    ScratchArena* a = VIS_ArenaCreate(20000, mem.handle());
    BoxPlaneSet set;
    ASSERT_EQ(VIS_CreateBoxPlaneSet(&set, VIS_SetPair(37, 21), a), 1);
    for (int k = 0; k < 4; ++k) {
        // Rows of 37 bytes are padded to 40, so each plane takes 21 * 40 = 840 bytes.
        EXPECT_EQ(set.plane[k]->pitch, 40);
        EXPECT_EQ(set.plane[k]->data - set.plane[0]->data, k * 21 * 40);
    }
    mem.failAt(1);
    ScratchArena head = VIS_HeapArena(mem.handle());
    EXPECT_EQ(VIS_CreateBoxPlaneSet(&set, VIS_SetPair(37, 21), &head), 0);
    // The set still held arena pointers from the call above, so failure has to clear them.
    EXPECT_EQ(set.plane[0], nullptr);
    VIS_ArenaDestroy(&a);
    EXPECT_EQ(mem.liveBlocks(), 0u);
}

}  // namespace
