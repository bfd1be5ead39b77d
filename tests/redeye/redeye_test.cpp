// Red-eye entry checks: their order and codes, and the working-memory sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "redeye/redeye.h"

namespace {

// Holds a picture, working memory and one face that pass the entry checks until a test alters a
// field. The image and work records point into this object's own vectors, so a copied Scene would
// still point at the first one's storage; build a new one instead.
struct Scene {
    // 6,144 bytes fill the packed layout exactly (pitch 128 by 48 rows). The two-plane layout puts
    // luma in the first 3,072 and needs 64 x 24 = 1,536 of the rest for chroma.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 48 * 2, 100);
    std::vector<uint8_t> buffer = std::vector<uint8_t>(768000, 0);
    RedEyeImage image{};
    RedEyeWorkMem work{1, nullptr, 768000, 0};
    RedEyeResult results[10]{};
    RedEyeFace faces[1] = {{4, 4, 40, 40, 1, 0}};
    explicit Scene(int32_t format = RDE_FORMAT_UYVY) {
        std::memset(&image, 0, sizeof(image));
        image.width = 64;
        image.height = 48;
        image.format = format;
        if (format == RDE_FORMAT_UYVY || format == RDE_FORMAT_YUYV) {
            image.pitch = 128;
            image.data = pixels.data();
        } else {
            image.pitches[0] = image.pitches[1] = 64;
            image.planes[0] = pixels.data();
            image.planes[1] = pixels.data() + 64 * 48;
        }
        work.buffer = buffer.data();
    }
    int32_t detect(int32_t mode = 0) {
        return RDE_DetectEyes(&image, nullptr, &work, results, 10, nullptr, 0, faces, 1, mode);
    }
    int32_t correct(int32_t eyes) { return RDE_CorrectEyes(&image, 0, &work, results, eyes, 0); }
};

TEST(RedEyeDetect, ChecksInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas that capture nothing, so a row can change
        // just the Scene it is handed.
        void (*spoil)(Scene&);
        int32_t mode;
        int32_t expected;
    };
    // Rows with two faults pin the order: work count, then picture, then buffer, and the code
    // returned belongs to the earlier check. The others sit on a limit: pitch 127 is one below 64
    // x 2, and mode 3 raises the smallest accepted size from 389,120 to 563,200. Only the stated
    // size shrinks; the vector behind it keeps its 768,000 bytes.
    const Case cases[] = {
        {"clean packed", [](Scene&) {}, 0, 0},
        {"work count 0", [](Scene& s) { s.work.count = 0; }, 0, RDE_ERR_WORK_MEMORY},
        {"count 0 before picture", [](Scene& s) { s.work.count = 0; s.image.format = 99; }, 0, RDE_ERR_WORK_MEMORY},
        {"width 0", [](Scene& s) { s.image.width = 0; }, 0, RDE_ERR_INVALID_ARG},
        {"height -1", [](Scene& s) { s.image.height = -1; }, 0, RDE_ERR_INVALID_ARG},
        {"format 13", [](Scene& s) { s.image.format = RDE_FORMAT_YUYV; }, 0, RDE_ERR_FORMAT},
        {"format 52", [](Scene& s) { s.image.format = RDE_FORMAT_I422; }, 0, RDE_ERR_FORMAT},
        {"pixels null", [](Scene& s) { s.image.data = nullptr; }, 0, RDE_ERR_FORMAT},
        {"pitch short", [](Scene& s) { s.image.pitch = 127; }, 0, RDE_ERR_FORMAT},
        {"picture before buffer", [](Scene& s) { s.image.pitch = 1; s.work.buffer = nullptr; }, 0,
         RDE_ERR_FORMAT},
        {"buffer null", [](Scene& s) { s.work.buffer = nullptr; }, 0, RDE_ERR_WORK_MEMORY},
        {"buffer 389119", [](Scene& s) { s.work.size = 389119; }, 0, RDE_ERR_WORK_MEMORY},
        {"buffer 389120", [](Scene& s) { s.work.size = 389120; }, 0, 0},
        {"mode 3 buffer 563199", [](Scene& s) { s.work.size = 563199; }, 3, RDE_ERR_WORK_MEMORY},
        {"mode 3 buffer 563200", [](Scene& s) { s.work.size = 563200; }, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.spoil(s);
        EXPECT_EQ(s.detect(c.mode), c.expected);
    }
    // Each call nulls one required pointer and keeps the rest valid. A null work record gives the
    // argument code, unlike a work record whose buffer is null.
    Scene s;
    EXPECT_EQ(RDE_DetectEyes(nullptr, nullptr, &s.work, s.results, 10, nullptr, 0, s.faces, 1, 0), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_DetectEyes(&s.image, nullptr, nullptr, s.results, 10, nullptr, 0, s.faces, 1, 0), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_DetectEyes(&s.image, nullptr, &s.work, nullptr, 10, nullptr, 0, s.faces, 1, 0), RDE_ERR_INVALID_ARG);
}

TEST(RedEyeDetect, TwoPlaneLayoutNeedsBothPlanes) {
    struct Case {
        const char* name;
        void (*spoil)(Scene&);
        int32_t expected;
    };
    const Case cases[] = {
        {"clean", [](Scene&) {}, 0},
        {"chroma null", [](Scene& s) { s.image.planes[1] = nullptr; }, RDE_ERR_FORMAT},
        {"chroma pitch short", [](Scene& s) { s.image.pitches[1] = 63; }, RDE_ERR_FORMAT},
        {"luma pitch short", [](Scene& s) { s.image.pitches[0] = 10; }, RDE_ERR_FORMAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(RDE_FORMAT_NV12);
        c.spoil(s);
        EXPECT_EQ(s.detect(), c.expected);
    }
}

// With zero eyes a bad format goes unnoticed and the result is 0, yet the pointers and the work
// count are still checked. The same format 99 is refused as soon as one eye is passed.
TEST(RedEyeCorrect, NoEyesIsDoneBeforeThePictureChecks) {
    Scene s;
    s.image.format = 99;
    EXPECT_EQ(s.correct(0), 0);
    s.work.count = 0;
    EXPECT_EQ(s.correct(0), RDE_ERR_WORK_MEMORY);
    Scene t;
    EXPECT_EQ(RDE_CorrectEyes(nullptr, 0, &t.work, t.results, 0, 0), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_CorrectEyes(&t.image, 0, nullptr, t.results, 0, 0), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_CorrectEyes(&t.image, 0, &t.work, nullptr, 0, 0), RDE_ERR_INVALID_ARG);
    t.image.format = 99;
    EXPECT_EQ(t.correct(1), RDE_ERR_FORMAT);
    // Correction needs 409,600 bytes, 20,480 more than detection in mode 0, so a buffer sized by
    // detection alone can fail here.
    struct Floor {
        int32_t size;
        int32_t expected;
    };
    // Detection's floor is not enough for correction.
    for (const Floor f : {Floor{389119, RDE_ERR_WORK_MEMORY}, Floor{389120, RDE_ERR_WORK_MEMORY},
                          Floor{409599, RDE_ERR_WORK_MEMORY}, Floor{409600, 0}}) {
        SCOPED_TRACE(f.size);
        Scene u;
        u.work.size = f.size;
        EXPECT_EQ(u.correct(1), f.expected);
    }
    Scene v;
    v.work.buffer = nullptr;
    EXPECT_EQ(v.correct(1), RDE_ERR_WORK_MEMORY);
}

// INT32_MIN is included because it has no positive counterpart in 32 bits: negating it would
// overflow. Comparing the pixels shows that the refusal leaves the picture untouched.
TEST(RedEyeCorrect, NegativeCountIsRefused) {
    Scene s;
    const std::vector<uint8_t> before = s.pixels;
    EXPECT_EQ(s.correct(-1), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(s.correct(INT32_MIN), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(s.pixels, before);
}

TEST(RedEyeCorrect, DroppedEyesAreNotRecoloured) {
    Scene s;
    // All ten entries are alike, so both eyes passed below are dropped ones. Such entries are
    // skipped without an error: the call returns 0.
    for (auto& r : s.results) r = RedEyeResult{20, 20, 4, 80, 100, 1, 0, -1, {}, 0xFF808080u, 0x10808080u, -1, -1, 0, 0, 0};
    const std::vector<uint8_t> before = s.pixels;
    EXPECT_EQ(s.correct(2), 0);
    EXPECT_EQ(s.pixels, before);
}

TEST(RedEyeBundled, DetectAndCorrectChecksItsBufferFirst) {
    Scene s;
    // Storage made of 32-bit words gives the byte buffer four-byte alignment, and the fill pattern
    // makes any write visible.
    std::vector<uint32_t> words(800000 / 4, 0xA5A5A5A5u);
    auto* buffer = reinterpret_cast<uint8_t*>(words.data());
    const FaceRect faces[1] = {{4, 4, 40, 40}};
    struct Case {
        int32_t size;
        int32_t faceCount;
        int32_t mode;
        int32_t expected;
    };
    // The need in mode 0 is 19,200 + 24 per face + 389,120, so 408,344 bytes for one face and
    // 408,320 for none. For INT32_MAX faces the product wraps to -24 in 32 bits; the need would
    // then look like 408,296 and 800,000 would pass. That row must also fail before the faces are
    // read, since the array holds one.
    const Case cases[] = {
        {19200 + 24 + 389119, 1, 0, RDE_ERR_WORK_MEMORY},
        {19200 + 24 + 389120, 1, 0, 0},
        {19200 + 389120, 0, 0, 0},
        {19200 + 389120, 1, 3, RDE_ERR_WORK_MEMORY},
        {800000, INT32_MAX, 0, RDE_ERR_WORK_MEMORY},  // 24 x faceCount overflows 32 bits
        {-5, 0, 0, RDE_ERR_WORK_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Refilled for every row, because an accepted call may leave its own data in the buffer.
        std::fill(words.begin(), words.end(), 0xA5A5A5A5u);
        EXPECT_EQ(RDE_DetectAndCorrect(&s.image, 0, buffer, c.size, 0, 0, nullptr, c.mode, faces, c.faceCount),
                  c.expected);
        if (c.expected != 0) {
            // Refused before anything was laid out in the buffer.
            EXPECT_EQ(std::count(words.begin(), words.end(), 0xA5A5A5A5u), static_cast<long>(words.size()));
        }
    }
    EXPECT_EQ(RDE_DetectAndCorrect(nullptr, 0, buffer, 800000, 0, 0, nullptr, 0, faces, 1), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_DetectAndCorrect(&s.image, 0, nullptr, 800000, 0, 0, nullptr, 0, faces, 1), RDE_ERR_INVALID_ARG);
}

// Matching compares positions after scaling one list to the other's picture size, then packs the
// matched pairs to the front of both lists.
TEST(RedEyeLists, MatchingAndNeighbourBoxes) {
    RedEyeResult a[3]{}, b[2]{};
    auto set = [](RedEyeResult& e, int x, int y, int r) {
        e.centreX = x;
        e.centreY = y;
        e.radius = r;
    };
    // List b is at half the size of list a.
    set(a[0], 100, 100, 5);
    set(a[1], 400, 100, 5);
    set(a[2], 900, 900, 30);
    set(b[0], 449, 51, 3);  // (898, 102) in a's pixels: near none of them
    set(b[1], 201, 49, 3);  // (402, 98): near a[1]
    // b[0] is close to a[2] in x and to a[1] in y, but to neither in both, so it finds no partner.
    // The one pair, a[1] with b[1], moves to index 0 in each list, which keeps partners at equal
    // indexes.
    EXPECT_EQ(RDE_MatchEyeLists(a, 3, 1000, 1000, b, 2, 500, 500), 1);
    EXPECT_EQ(a[0].centreX, 400);
    EXPECT_EQ(b[0].centreX, 201);
    EXPECT_EQ(RDE_MatchEyeLists(a, 0, 1000, 1000, b, 2, 500, 500), 0);
    int32_t box[4] = {1, 2, 3, 4};
    RedEyeResult e{};
    set(e, 5, 6, 4);
    // The box reaches twice the radius from the centre: 5 + 8 = 13 and 6 + 8 = 14. On the other
    // side 5 - 8 and 6 - 8 are negative and are clamped to 0.
    EXPECT_EQ(RDE_EyeNeighbourBox(100, 100, e, box), 0);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 0);
    EXPECT_EQ(box[2], 13);
    EXPECT_EQ(box[3], 14);
    set(e, 500, 50, 4);
    // A centre at x 500 lies outside the 100-pixel width. Besides the error code, the box is
    // cleared: box[2] held 13 from the call before.
    EXPECT_EQ(RDE_EyeNeighbourBox(100, 100, e, box), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[2], 0);
    EXPECT_EQ(RDE_EyeNeighbourBox(100, 100, e, nullptr), RDE_ERR_INVALID_ARG);
    EXPECT_EQ(RDE_NotSupported(), RDE_ERR_FORMAT);
}

TEST(RedEye, Version) {
    const VersionRecord* v = RDE_GetVersion();
    // ASSERT ends the test on null, so the reads below never go through a null pointer.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->major, 3);
    EXPECT_EQ(v->minor, 1);
    EXPECT_EQ(v->build, 0);
    EXPECT_EQ(v->revision, 68);
    EXPECT_STREQ(v->dateText, "02/26/2013");
    // The text repeats the four numbers checked above, so a version change has to update both.
    EXPECT_STREQ(v->versionText, "Veltrix_Redeye_3.1.0.68");
}

}  // namespace
