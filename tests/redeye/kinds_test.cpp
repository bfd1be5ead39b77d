// Eye kind classification on generated pictures.
#include <gtest/gtest.h>

#include <vector>

#include "patch_fixture.h"
#include "redeye/kinds.h"

namespace {

using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

// Checks that an eye record changes kind when enough of its pupil is yellowish: 2 becomes 6 and 3
// becomes 7, while 4 stays. Records built here go into the classifier with generated pictures and
// are updated in place. The inner values start at 5, a marker that differs from the -1 left when
// no yellow is found, so an untouched record can be told from an examined one. The last test calls
// the share check directly to fix its threshold.
RedEyeResult eyeAt(int x, int y, int r, int kind) {
    RedEyeResult e{};
    e.centreX = x;
    e.centreY = y;
    e.radius = r;
    e.kind = kind;
    e.innerHigh = e.innerLow = 5;
    return e;
}

TEST(RedEyeKinds, YellowishPupilsGetTheirOwnKind) {
    TestPool p;
    const Yuv red{70, 112, 190}, yellow{170, 66, 171}, skin{165, 112, 150};
    // The inner lambda copies its captures because it outlives this call and its withYellow
    // parameter. The yellow half includes the centre column, x = 32.
    auto pupil = [&](bool withYellow) {
        return [=](int x, int y) {
            const int dx = x - 32, dy = y - 32;
            if (dx * dx + dy * dy > 36) return skin;
            return withYellow && x >= 32 ? yellow : red;
        };
    };
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        Picture mixed(format, 64, 64, pupil(true));
        Picture plain(format, 64, 64, pupil(false));
        // The same pupil under three kinds in one call, so any difference in the results comes
        // from the kind alone.
        RedEyeResult eyes[3] = {eyeAt(32, 32, 6, 2), eyeAt(32, 32, 6, 3), eyeAt(32, 32, 6, 4)};
        EXPECT_EQ(RDE_ClassifyEyeKinds(&mixed.image, p.pool(), eyes, 3), 0);
        EXPECT_EQ(eyes[0].kind, 6);
        EXPECT_EQ(eyes[1].kind, 7);
        EXPECT_EQ(eyes[2].kind, 4);  // examined, kind kept
        EXPECT_GE(eyes[0].innerHigh, 0);
        EXPECT_GE(eyes[2].innerLow, 0);
        RedEyeResult still[1] = {eyeAt(32, 32, 6, 2)};
        RDE_ClassifyEyeKinds(&plain.image, p.pool(), still, 1);
        EXPECT_EQ(still[0].kind, 2);
        EXPECT_EQ(still[0].innerHigh, -1);
        EXPECT_EQ(still[0].innerLow, -1);
        // Back to one block: the scratch memory taken by the calls has been released.
        EXPECT_EQ(p.pool()->blockCount, 1);
        EXPECT_TRUE(mixed.intact());
    }
    // No room for the scratch maps: the record stays as it was.
    TestPool tiny(8192);
    Picture mixed(RDE_FORMAT_UYVY, 64, 64, pupil(true));
    // Radius 20 instead of 6 asks for larger scratch maps than the small pool can supply.
    RedEyeResult eye[1] = {eyeAt(32, 32, 20, 2)};
    RDE_ClassifyEyeKinds(&mixed.image, tiny.pool(), eye, 1);
    EXPECT_EQ(eye[0].kind, 2);
    EXPECT_EQ(eye[0].innerHigh, 5);
}

// NV12 shares one chroma row between two luma rows, so a box starting on an odd row begins in the
// middle of a pair. The top is the centre row less twice the radius: 33 - 12 = 21 and 34 - 12 =
// 22.
TEST(RedEyeKinds, EyesWithAnOddBoxTopAreExaminedInBothCodes) {
    // Centre rows 33 and 34 with radius 6 put the examined box's top on rows 21 and 22.
    TestPool p;
    const Yuv red{70, 112, 190}, yellow{170, 66, 171}, skin{165, 112, 150};
    for (const int32_t cy : {33, 34}) {
        // The disc follows cy, so the pupil stays centred on the record in both rounds.
        auto pixel = [=](int x, int y) {
            const int dx = x - 32, dy = y - cy;
            if (dx * dx + dy * dy > 36) return skin;
            return x >= 32 ? yellow : red;
        };
        for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " centre row " << cy);
            Picture mixed(format, 64, 66, pixel);
            RedEyeResult eyes[2] = {eyeAt(32, cy, 6, 2), eyeAt(32, cy, 6, 3)};
            EXPECT_EQ(RDE_ClassifyEyeKinds(&mixed.image, p.pool(), eyes, 2), 0);
            EXPECT_EQ(eyes[0].kind, 6);
            EXPECT_EQ(eyes[1].kind, 7);
            EXPECT_GE(eyes[0].innerHigh, 0);
            EXPECT_EQ(p.pool()->blockCount, 1);
            EXPECT_TRUE(mixed.intact());
        }
    }
}

TEST(RedEyeKinds, EightPercentDoesNotQualify) {
    TestPool p;
    // 25 flagged pixels of which 2 are yellowish: 100 x 2 = 200 = 8 x 25.
    rde_test::Patch patch(5, 5, [](int x, int y) { return x == 0 && y < 2 ? Yuv{170, 66, 171} : Yuv{70, 112, 190}; });
    RedEyeResult eye = eyeAt(2, 2, 4, 2);  // every pixel lies strictly inside the disc
    // Work buffers with one byte for each of the 5 x 5 pixels.
    std::vector<uint8_t> a(25), b(25);
    EXPECT_EQ(RDE_CheckYellowShare(&patch.patch, p.pool(), &eye, a.data(), b.data()), 0);
    rde_test::Patch three(5, 5, [](int x, int y) { return x == 0 && y < 3 ? Yuv{170, 66, 171} : Yuv{70, 112, 190}; });
    // Three yellowish pixels give 100 x 3 = 300, above 200. With the equal case returning 0, this
    // shows that the share must exceed 8 percent, not just reach it.
    EXPECT_EQ(RDE_CheckYellowShare(&three.patch, p.pool(), &eye, a.data(), b.data()), 1);
}

}  // namespace
