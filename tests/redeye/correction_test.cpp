// Correction on real pixels: red pupils painted into the eye line of the bundled sample photo
// (both picture codes) are turned dark and neutral, nothing outside the repair box changes,
// and an eye cut by the band's top edge keeps its detected record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <vector>

#include "picture_fixture.h"
#include "redeye/recolour.h"
#include "redeye/redeye.h"
#include "sample_eyes.h"

namespace {

using rde_test::Guarded;
using rde_test::Picture;
using rde_test::Yuv;

// Full-range conversion, as a camera pipeline hands frames over.
Yuv toYuv(const uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    auto c = [](double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    return {c(0.299 * r + 0.587 * g + 0.114 * b), c(128 - 0.168736 * r - 0.331264 * g + 0.5 * b),
            c(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)};
}

// A pupil painted over the photo: red of the given kind inside, a soft one-pixel edge and a
// small specular highlight up and left of the centre.
struct PaintedEye {
    int x, y, r;
    Yuv red;
};

Yuv blend(const Yuv& a, const Yuv& b, double t) {
    return {static_cast<int>(a.y + (b.y - a.y) * t), static_cast<int>(a.u + (b.u - a.u) * t),
            static_cast<int>(a.v + (b.v - a.v) * t)};
}

struct Scene {
    const int width = rde_test::kSampleEyesWidth;
    const int height = rde_test::kSampleEyesHeight;
    std::vector<PaintedEye> eyes;
    int top = 0;  // first photo row of the picture (a band when above 0)
    Yuv at(int x, int y) const {
        y += top;
        Yuv s = toYuv(&rde_test::kSampleEyes[(static_cast<size_t>(y) * width + x) * 3]);
        for (const PaintedEye& e : eyes) {
            const double d = std::hypot(x - e.x, y - e.y);
            if (d > e.r + 0.5) continue;
            Yuv p = e.red;
            if (std::hypot(x - (e.x - 1), y - (e.y - 1)) < 1.0) p = {235, 126, 132};
            s = d <= e.r - 0.5 ? p : blend(s, p, e.r + 0.5 - d);
        }
        return s;
    }
};

int redness(int y, int cr) { return std::min(255, std::max(0, (cr - 128) * 128 / (y + 1) + 128)); }

// Means over the disc (d <= inner) or the ring (inner < d <= outer) around an eye.
struct Means {
    double y = 0, cb = 0, cr = 0, measure = 0;
    int n = 0;
};
Means measure(const Picture& p, int cx, int cy, double inner, double outer) {
    Means m;
    for (int y = cy - static_cast<int>(outer) - 1; y <= cy + static_cast<int>(outer) + 1; ++y) {
        for (int x = cx - static_cast<int>(outer) - 1; x <= cx + static_cast<int>(outer) + 1; ++x) {
            if (x < 0 || y < 0 || x >= p.image.width || y >= p.image.height) continue;
            const double d = std::hypot(x - cx, y - cy);
            if (outer > inner ? (d <= inner || d > outer) : d > inner) continue;
            m.y += p.luma(x, y);
            m.cb += p.cb(x, y);
            m.cr += p.cr(x, y);
            m.measure += redness(p.luma(x, y), p.cr(x, y));
            ++m.n;
        }
    }
    if (m.n > 0) {
        m.y /= m.n;
        m.cb /= m.n;
        m.cr /= m.n;
        m.measure /= m.n;
    }
    return m;
}

uint32_t toneWord(const Means& m) {
    auto b = [](double v) { return static_cast<uint32_t>(std::lround(v)) & 0xFFu; };
    return b(m.measure) << 24 | b(m.y) << 16 | b(m.cb) << 8 | b(m.cr);
}

// The record detection writes for a painted eye, its tones measured on the picture.
RedEyeResult detected(const Picture& p, int x, int y, int r, int kind) {
    RedEyeResult e = rde_test::eyeRecord(x, y, r, kind, RDE_SOURCE_REGION);
    e.partner = -1;
    e.pupilTone = toneWord(measure(p, x, y, r, 0));
    e.ringTone = toneWord(measure(p, x, y, r, 2.0 * r));
    e.innerHigh = e.innerLow = -1;
    return e;
}

// Exactly the working memory correction needs, with guard bytes on both sides.
struct WorkBuffer {
    std::vector<uint32_t> words = std::vector<uint32_t>((409600 + 2 * 64) / 4, 0xA5A5A5A5u);
    RedEyeWorkMem work{1, reinterpret_cast<uint8_t*>(words.data()) + 64, 409600, 0};
    bool intact() const {
        for (int i = 0; i < 16; ++i) {
            if (words[i] != 0xA5A5A5A5u || words[words.size() - 1 - i] != 0xA5A5A5A5u) return false;
        }
        return true;
    }
};

class RedEyeCorrection : public testing::TestWithParam<int32_t> {
protected:
    Scene scene_;
};

// The two eyes of the sample's right-hand face, in the crop's pixels.
constexpr int kLeftX = 32, kRightX = 72, kEyeY = 24;

TEST_P(RedEyeCorrection, PaintedPupilsTurnDarkAndNeutral) {
    const int32_t format = GetParam();
    // The right-hand face of the sample (box 344, 155, 90 x 90): two pupils of the two red
    // kinds at its eye line, sized from the face.
    scene_.eyes = {{kLeftX, kEyeY, 6, {62, 104, 196}}, {kRightX, kEyeY, 6, {128, 86, 204}}};
    const int W = scene_.width, H = scene_.height;
    Picture pic(format, W, H, [&](int x, int y) { return scene_.at(x, y); }, 6);
    Picture before(format, W, H, [&](int x, int y) { return scene_.at(x, y); }, 6);
    RedEyeResult eyes[2] = {detected(pic, kLeftX, kEyeY, 6, 2), detected(pic, kRightX, kEyeY, 6, 3)};
    const RedEyeResult records[2] = {eyes[0], eyes[1]};
    WorkBuffer wb;
    ASSERT_EQ(RDE_CorrectEyes(&pic.image, 0, &wb.work, eyes, 2, 0), 0);
    EXPECT_TRUE(wb.intact());
    EXPECT_TRUE(pic.intact());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RedEyeResult& e = records[i];
        // The record comes back as it went in.
        EXPECT_EQ(0, std::memcmp(&eyes[i], &e, sizeof(e)));
        const Means pupilBefore = measure(before, e.centreX, e.centreY, e.radius - 2, 0);
        const Means pupil = measure(pic, e.centreX, e.centreY, e.radius - 2, 0);
        const Means ring = measure(pic, e.centreX, e.centreY, e.radius + 1, 2.0 * e.radius);
        EXPECT_GT(pupilBefore.cr, 180);
        // Neutral: the core's mean Cr within 10 of 128, its red excess cut by four fifths at
        // least (strength 80 keeps a tenth of the old colour); dark: below the ring around it.
        EXPECT_NEAR(pupil.cr, 128, 10) << pupil.cr;
        EXPECT_LT(pupil.cr - 128, 0.2 * (pupilBefore.cr - 128));
        EXPECT_NEAR(pupil.cb, 128, 12) << pupil.cb;
        EXPECT_LT(pupil.y, ring.y);
        EXPECT_LE(pupil.y, pupilBefore.y);
    }
    // Nothing outside the union of the two repair boxes changed. A chroma pair belongs to the
    // box when one of its pixels does.
    auto inBox = [&](int x, int y) {
        for (const RedEyeResult& e : records) {
            int32_t x0, x1, y0, y1;
            EXPECT_EQ(RDE_EyeWindow(W, H, e.centreX, e.centreY, e.radius, &x0, &x1, &y0, &y1), 0);
            if (x >= x0 && x <= x1 + 1 && y >= y0 && y <= y1) return true;
        }
        return false;
    };
    int changed = 0, outside = 0;
    // An odd last row of a code-58 picture has no chroma of its own.
    const int chromaRows = format == RDE_FORMAT_NV12 ? (H & ~1) : H;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool lumaChanged = pic.luma(x, y) != before.luma(x, y);
            const bool chromaChanged =
                y < chromaRows && (pic.cb(x, y) != before.cb(x, y) || pic.cr(x, y) != before.cr(x, y));
            changed += lumaChanged || chromaChanged;
            const bool chromaInside =
                inBox(x, y) || (format == RDE_FORMAT_NV12 && inBox(x, y ^ 1)) || inBox(x ^ 1, y);
            if ((lumaChanged && !inBox(x, y)) || (chromaChanged && !chromaInside)) {
                ++outside;
            }
        }
    }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(outside, 0);
}

struct Heard : EyeCallback {
    std::vector<std::array<int32_t, 3>> eyes;
};
int32_t hear(EyeCallback* self, int32_t x, int32_t y, int32_t r) {
    static_cast<Heard*>(self)->eyes.push_back({x, y, r});
    return 0;
}

TEST_P(RedEyeCorrection, EdgeEyeKeepsItsDetectedRecord) {
    const int32_t format = GetParam();
    // A band of the photo whose first row lies four rows above the pupil's centre: the eye's
    // box reaches above row 0.
    scene_.eyes = {{kLeftX, kEyeY, 6, {62, 104, 196}}};
    scene_.top = kEyeY - 4;
    const int W = scene_.width, H = scene_.height - scene_.top;
    Picture pic(format, W, H, [&](int x, int y) { return scene_.at(x, y); });
    Picture before(format, W, H, [&](int x, int y) { return scene_.at(x, y); });
    RedEyeResult eye = detected(pic, kLeftX, 4, 6, 2);
    const RedEyeResult record = eye;
    Heard heard;
    heard.fn = hear;
    WorkBuffer wb;
    ASSERT_EQ(RDE_CorrectEyesInBand(&pic.image, 0, &wb.work, &eye, 1, 0, &heard), 0);
    EXPECT_EQ(0, std::memcmp(&eye, &record, sizeof(eye)));
    ASSERT_EQ(heard.eyes.size(), 1u);
    EXPECT_EQ(heard.eyes[0], (std::array<int32_t, 3>{kLeftX, 4, 6}));
    const Means pupil = measure(pic, kLeftX, 4, 4, 0);
    EXPECT_NEAR(pupil.cr, 128, 10);
    EXPECT_TRUE(pic.intact());
    EXPECT_TRUE(wb.intact());
    // A band below the eye's box skips it; a dropped eye is never heard.
    Heard none;
    none.fn = hear;
    RedEyeResult away = record;
    away.centreY = -40;
    RedEyeResult dropped = record;
    dropped.kind = 0;
    RedEyeResult both[2] = {away, dropped};
    Picture again(format, W, H, [&](int x, int y) { return scene_.at(x, y); });
    ASSERT_EQ(RDE_CorrectEyesInBand(&again.image, 0, &wb.work, both, 2, 0, &none), 0);
    EXPECT_TRUE(none.eyes.empty());
    EXPECT_EQ(again.plane0.bytes, before.plane0.bytes);
}

INSTANTIATE_TEST_SUITE_P(BothCodes, RedEyeCorrection, testing::Values(RDE_FORMAT_UYVY, RDE_FORMAT_NV12));

}  // namespace
