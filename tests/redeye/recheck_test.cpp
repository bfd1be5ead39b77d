// Correction-time re-checks on generated band pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "patch_fixture.h"
#include "redeye/recheck.h"

namespace {

using rde_test::Picture;
using rde_test::TestPool;
using rde_test::Yuv;

RedEyeResult eyeAt(int x, int y, int r, int kind, int source) {
    RedEyeResult e = rde_test::eyeRecord(x, y, r, kind, source);
    e.pupilTone = 0xF0000000u;
    e.ringTone = 0x8C000000u;
    return e;
}

TEST(RedEyeRecheck, EdgeEyeMovesOnePixelAtMost) {
    TestPool p;
    for (const int32_t format : {RDE_FORMAT_UYVY, RDE_FORMAT_NV12}) {
        SCOPED_TRACE(format);
        // The visible pupil lies four pixels right of and below the recorded centre.
        Picture band(format, 200, 60, [](int x, int y) {
            const int dx = x - 104, dy = y - 10;
            return dx * dx + dy * dy <= 16 ? Yuv{70, 112, 190} : Yuv{165, 112, 150};
        });
        RedEyeResult eye = eyeAt(100, 6, 5, 2, 1);
        EXPECT_EQ(RDE_RecheckEdgeEye(p.pool(), &band.image, 240, 140, 2, &eye, 0), 0);
        EXPECT_EQ(eye.centreX, 101);
        EXPECT_EQ(eye.centreY, 7);
        EXPECT_EQ(eye.radius, 5);
        EXPECT_EQ(p.pool()->blockCount, 1);
        // An eye whose span starts above row 0 is never nudged.
        RedEyeResult high = eyeAt(100, 4, 5, 2, 1);
        const RedEyeResult before = high;
        EXPECT_EQ(RDE_RecheckEdgeEye(p.pool(), &band.image, 240, 140, 2, &high, 0), 0);
        EXPECT_EQ(0, std::memcmp(&high, &before, sizeof(high)));
        // Nothing to segment: -3 and the record unchanged.
        Picture skin(format, 200, 60, [](int, int) { return Yuv{165, 112, 150}; });
        RedEyeResult none = eyeAt(100, 6, 5, 2, 1);
        EXPECT_EQ(RDE_RecheckEdgeEye(p.pool(), &skin.image, 240, 140, 2, &none, 0), RDE_ERR_FORMAT);
        EXPECT_EQ(none.centreX, 100);
        EXPECT_TRUE(band.intact());
    }
}

TEST(RedEyeRecheck, SourceSevenEyes) {
    TestPool p;
    Picture pic(RDE_FORMAT_UYVY, 200, 200, [](int x, int y) {
        const int dx = x - 100, dy = y - 100;
        return dx * dx + dy * dy <= 16 ? Yuv{70, 112, 190} : Yuv{165, 112, 150};
    });
    // Radius 0: a window of side 0 is refused and the record stays.
    RedEyeResult zero = eyeAt(100, 100, 0, 2, 7);
    const RedEyeResult before = zero;
    EXPECT_EQ(RDE_RecheckEye(p.pool(), &pic.image, 240, 140, 2, &zero, 0), RDE_ERR_FORMAT);
    EXPECT_EQ(0, std::memcmp(&zero, &before, sizeof(zero)));
    // On flat skin neither search finds a pupil: 0 and no change.
    Picture skin(RDE_FORMAT_UYVY, 200, 200, [](int, int) { return Yuv{165, 112, 150}; });
    RedEyeResult flat = eyeAt(100, 100, 4, 2, 7);
    const RedEyeResult flatBefore = flat;
    EXPECT_EQ(RDE_RecheckEye(p.pool(), &skin.image, 240, 140, 2, &flat, 0), 0);
    EXPECT_EQ(0, std::memcmp(&flat, &flatBefore, sizeof(flat)));
    // A found pupil asks the cascade of its kind: accepted it becomes source 1, refused it
    // is dropped (kind 0).
    RedEyeResult found = eyeAt(100, 100, 4, 2, 7);
    const int32_t code = RDE_RecheckEye(p.pool(), &pic.image, 240, 140, 2, &found, 0);
    if (code == 0) {
        EXPECT_EQ(found.source, 1);
        EXPECT_NEAR(found.centreX, 100, 2);
    } else {
        EXPECT_EQ(code, RDE_ERR_FORMAT);
        EXPECT_EQ(found.kind, 0);
    }
    EXPECT_EQ(p.pool()->blockCount, 1);
}

}  // namespace
