// The handle, its stored settings, the checks at the boundary and memory handling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "soften/soften.h"
#include "tests/soften/soften_fixture.h"
#include "tests/support/counting_mem.h"

using namespace soften_test;

namespace {

constexpr int kW = 96;
constexpr int kH = 88;
constexpr FaceRect kFace = {12, 8, 84, 84};

Picture scenePicture(int32_t format, uint32_t seed = 3u) {
    return convert(makeScene(kW, kH, kFace, 6.0, seed).picture, format);
}

struct Session {
    explicit Session(MemHandle mem = nullptr, int32_t mode = 0) { status = VGM_Init(mem, mode, &handle); }
    ~Session() {
        if (handle != nullptr) VGM_UnInit(handle);
    }
    int32_t setFaces(SoftenImage* img, const FaceRect* rects, const int32_t* angles, int32_t count) {
        SoftenFaces f = {rects, angles, 0, count};
        return VGM_ResetFacesInImage(handle, img, &f);
    }
    SoftenHandle handle = nullptr;
    int32_t status = 0;
};

// Softens one picture with the given level and model, in place.
Picture softened(int32_t format, int32_t level, int32_t model, int32_t expected = VGM_OK) {
    Picture p = scenePicture(format);
    Session s;
    SoftenImage img = p.record();
    const int32_t angle = 0;
    EXPECT_EQ(VGM_OK, s.setFaces(&img, &kFace, &angle, 1));
    EXPECT_EQ(VGM_OK, VGM_SetSoftenLevel(s.handle, level));
    EXPECT_EQ(VGM_OK, VGM_SetSoftenModel(s.handle, model));
    EXPECT_EQ(expected, VGM_SkinSoften(s.handle, &img, &img, 0, 0)) << "level " << level;
    return p;
}

TEST(SoftenHandle, StartsInBothModesAndRefusesOthers) {
    struct Case {
        int32_t mode;
        bool ok;
    };
    const Case cases[] = {{0, true}, {0x10000, true}, {1, false}, {0x102, false}, {-1, false}};
    for (const Case& c : cases) {
        vpl_test::CountingMem mem;
        SoftenHandle h = nullptr;
        const int32_t status = VGM_Init(mem.handle(), c.mode, &h);
        if (c.ok) {
            EXPECT_EQ(VGM_OK, status) << c.mode;
            ASSERT_NE(nullptr, h);
            EXPECT_EQ(VGM_OK, VGM_UnInit(h));
        } else {
            EXPECT_NE(VGM_OK, status) << c.mode;
            EXPECT_EQ(nullptr, h);
        }
        EXPECT_EQ(0u, mem.liveBlocks());
        EXPECT_EQ(0, mem.badFrees());
    }
    EXPECT_NE(VGM_OK, VGM_Init(nullptr, 0, nullptr));
}

TEST(SoftenHandle, NullHandleIsRefusedEverywhere) {
    Picture p = scenePicture(VGM_FORMAT_NV12);
    SoftenImage img = p.record();
    const int32_t angle = 0;
    SoftenFaces f = {&kFace, &angle, 0, 1};
    EXPECT_NE(VGM_OK, VGM_UnInit(nullptr));
    EXPECT_NE(VGM_OK, VGM_ResetFacesInImage(nullptr, &img, &f));
    EXPECT_NE(VGM_OK, VGM_SetSoftenLevel(nullptr, 50));
    EXPECT_NE(VGM_OK, VGM_SetSoftenModel(nullptr, VGM_MODEL_STILL));
    EXPECT_NE(VGM_OK, VGM_SkinSoften(nullptr, &img, &img, 0, 0));
}

TEST(SoftenHandle, LevelIsClampedAndModelChecked) {
    // Level 0, and a negative level clamped to it, soften nothing and say so.
    const Picture at0 = softened(VGM_FORMAT_NV12, 0, VGM_MODEL_STILL, VGM_ERR_NOTHING);
    const Picture at100 = softened(VGM_FORMAT_NV12, 100, VGM_MODEL_STILL);
    const Picture at50 = softened(VGM_FORMAT_NV12, 50, VGM_MODEL_STILL);
    EXPECT_EQ(scenePicture(VGM_FORMAT_NV12).planes[0], at0.planes[0]);
    EXPECT_NE(at100.planes[0], at50.planes[0]);
    EXPECT_NE(at0.planes[0], at50.planes[0]);
    EXPECT_EQ(at0.planes[0], softened(VGM_FORMAT_NV12, -30, VGM_MODEL_STILL, VGM_ERR_NOTHING).planes[0]);
    EXPECT_EQ(at100.planes[0], softened(VGM_FORMAT_NV12, 1000, VGM_MODEL_STILL).planes[0]);
    // The two models differ, and an unknown model is refused and keeps the last one.
    const Picture preview = softened(VGM_FORMAT_NV12, 100, VGM_MODEL_PREVIEW);
    EXPECT_NE(at100.planes[0], preview.planes[0]);
    Picture p = scenePicture(VGM_FORMAT_NV12);
    Session s(nullptr, VGM_MODE_PREVIEW);
    SoftenImage img = p.record();
    const int32_t angle = 0;
    ASSERT_EQ(VGM_OK, s.setFaces(&img, &kFace, &angle, 1));
    ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(s.handle, 100));
    for (int32_t bad : {0, 0x101, 0x103, -1}) EXPECT_NE(VGM_OK, VGM_SetSoftenModel(s.handle, bad)) << bad;
    ASSERT_EQ(VGM_OK, VGM_SkinSoften(s.handle, &img, &img, 0, 0));
    // A preview-mode handle starts with the preview model.
    EXPECT_EQ(preview.planes[0], p.planes[0]);
}

TEST(SoftenHandle, KeepsItsOwnCopyOfTheFaces) {
    const Picture expected = softened(VGM_FORMAT_I420, 80, VGM_MODEL_STILL);
    Picture p = scenePicture(VGM_FORMAT_I420);
    Session s;
    SoftenImage img = p.record();
    FaceRect rect = kFace;
    int32_t angle = 0;
    ASSERT_EQ(VGM_OK, s.setFaces(&img, &rect, &angle, 1));
    // The caller reuses its arrays after the call.
    rect = FaceRect{0, 0, 10, 10};
    angle = 90;
    ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(s.handle, 80));
    ASSERT_EQ(VGM_OK, VGM_SkinSoften(s.handle, &img, &img, 0, 0));
    EXPECT_EQ(expected.planes[0], p.planes[0]);
    // A new list replaces the old one; an empty list softens nothing and says so.
    Picture q = scenePicture(VGM_FORMAT_I420);
    SoftenImage qi = q.record();
    ASSERT_EQ(VGM_OK, s.setFaces(&qi, nullptr, nullptr, 0));
    EXPECT_EQ(VGM_ERR_NOTHING, VGM_SkinSoften(s.handle, &qi, &qi, 0, 0));
    EXPECT_EQ(scenePicture(VGM_FORMAT_I420).planes[0], q.planes[0]);
}

TEST(SoftenHandle, RefusesBadFaceLists) {
    Picture p = scenePicture(VGM_FORMAT_NV12);
    Session s;
    SoftenImage img = p.record();
    const int32_t angle = 0;
    EXPECT_NE(VGM_OK, VGM_ResetFacesInImage(s.handle, &img, nullptr));
    EXPECT_NE(VGM_OK, VGM_ResetFacesInImage(s.handle, nullptr, nullptr));
    EXPECT_NE(VGM_OK, s.setFaces(nullptr, &kFace, &angle, 1));
    EXPECT_NE(VGM_OK, s.setFaces(&img, nullptr, &angle, 1));
    EXPECT_NE(VGM_OK, s.setFaces(&img, &kFace, nullptr, 1));
    EXPECT_NE(VGM_OK, s.setFaces(&img, &kFace, &angle, -1));
    SoftenImage empty = img;
    empty.width = 0;
    EXPECT_NE(VGM_OK, s.setFaces(&empty, &kFace, &angle, 1));
}

// Every refused call leaves the destination exactly as it was.
TEST(SoftenChecks, RefusedPicturesAreNotWritten) {
    struct Case {
        const char* name;
        int32_t format;
        void (*spoil)(SoftenImage* src, SoftenImage* dst);
        bool pairOnly = false;  // a fault of the pair: the source alone is a valid picture
    };
    const Case cases[] = {
        {"format 0", VGM_FORMAT_NV12, [](SoftenImage* s, SoftenImage* d) { s->format = d->format = 0; }},
        {"format 7", VGM_FORMAT_NV12, [](SoftenImage* s, SoftenImage* d) { s->format = d->format = 7; }},
        {"format 10", VGM_FORMAT_NV12, [](SoftenImage* s, SoftenImage* d) { s->format = d->format = 10; }},
        {"format 0x801", VGM_FORMAT_NV12, [](SoftenImage* s, SoftenImage* d) { s->format = d->format = 0x801; }},
        {"formats differ", VGM_FORMAT_NV12, [](SoftenImage* s, SoftenImage*) { s->format = VGM_FORMAT_NV21; }, true},
        {"width 0", VGM_FORMAT_I420, [](SoftenImage* s, SoftenImage* d) { s->width = d->width = 0; }},
        {"height -4", VGM_FORMAT_I420, [](SoftenImage* s, SoftenImage* d) { s->height = d->height = -4; }},
        {"sizes differ", VGM_FORMAT_I420, [](SoftenImage*, SoftenImage* d) { d->height -= 2; }, true},
        {"luma pitch short", VGM_FORMAT_NV12, [](SoftenImage*, SoftenImage* d) { d->u.planar.pitch[0] = kW - 1; }},
        {"chroma pitch short", VGM_FORMAT_NV16, [](SoftenImage*, SoftenImage* d) { d->u.planar.pitch[1] = kW - 2; }},
        {"v pitch short", VGM_FORMAT_I422, [](SoftenImage*, SoftenImage* d) { d->u.planar.pitch[2] = kW / 2 - 1; }},
        {"packed pitch short", VGM_FORMAT_YUYV, [](SoftenImage*, SoftenImage* d) { d->u.packed.pitch = 2 * kW - 1; }},
        {"negative pitch", VGM_FORMAT_UYVY, [](SoftenImage* s, SoftenImage*) { s->u.packed.pitch = -2 * kW; }},
        {"null pixels", VGM_FORMAT_YUYV_506, [](SoftenImage* s, SoftenImage*) { s->u.packed.pixels = nullptr; }},
        {"null chroma plane", VGM_FORMAT_NV21, [](SoftenImage*, SoftenImage* d) { d->u.planar.plane[1] = nullptr; }},
        {"null v plane", VGM_FORMAT_I420, [](SoftenImage* s, SoftenImage*) { s->u.planar.plane[2] = nullptr; }},
        {"destination overlaps source", VGM_FORMAT_NV12, [](SoftenImage* s, SoftenImage* d) { *d = *s; d->u.planar.plane[0] += 1; }, true},
        {"same pixels, other pitch", VGM_FORMAT_UYVY, [](SoftenImage* s, SoftenImage* d) { *d = *s; d->u.packed.pitch += 2; }, true},
    };
    for (const Case& c : cases) {
        Picture src = scenePicture(c.format);
        Picture dst = scenePicture(c.format, 9u);
        const Picture srcBefore = src, dstBefore = dst;
        Session s;
        SoftenImage si = src.record(), di = dst.record();
        const int32_t angle = 0;
        ASSERT_EQ(VGM_OK, s.setFaces(&si, &kFace, &angle, 1));
        ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(s.handle, 100));
        c.spoil(&si, &di);
        EXPECT_NE(VGM_OK, VGM_SkinSoften(s.handle, &si, &di, 0, 0)) << c.name;
        // The same refusal in place, with the spoiled record.
        const SoftenImage intact = src.record();
        SoftenImage inPlace = std::memcmp(&si, &intact, sizeof si) != 0 ? si : di;
        if (!c.pairOnly) {
            EXPECT_NE(VGM_OK, VGM_SkinSoften(s.handle, &inPlace, &inPlace, 0, 0)) << c.name;
        }
        for (int i = 0; i < src.planeCount; ++i) {
            EXPECT_TRUE(srcBefore.planes[i] == src.planes[i]) << c.name;
            EXPECT_TRUE(dstBefore.planes[i] == dst.planes[i]) << c.name;
        }
    }
    Picture p = scenePicture(VGM_FORMAT_NV12);
    Session s;
    SoftenImage img = p.record();
    EXPECT_NE(VGM_OK, VGM_SkinSoften(s.handle, nullptr, &img, 0, 0));
    EXPECT_NE(VGM_OK, VGM_SkinSoften(s.handle, &img, nullptr, 0, 0));
}

// An odd width is accepted when every row holds its last pixel pair or chroma sample.
TEST(SoftenChecks, OddSizesSoftenWithinTheirRows) {
    for (int32_t format : kAllFormats) {
        const FaceRect face = {4, 4, 61, 58};
        Picture p = convert(makeScene(65, 63, face, 6.0, 17u).picture, format);
        const Picture before = p;
        Session s;
        SoftenImage img = p.record();
        const int32_t angle = 0;
        ASSERT_EQ(VGM_OK, s.setFaces(&img, &face, &angle, 1));
        ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(s.handle, 100));
        EXPECT_EQ(VGM_OK, VGM_SkinSoften(s.handle, &img, &img, 0, 0)) << format;
        EXPECT_NE(before.planes[0], p.planes[0]) << format;
    }
}

// Refused blocks: the call fails, the picture stays as it was, nothing leaks.
TEST(SoftenMemory, AllocationFailuresAreCleanAndLeakFree) {
    for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
        for (int fail = 1; fail <= 4; ++fail) {
            vpl_test::CountingMem mem;
            mem.failAt(fail);
            SoftenHandle h = nullptr;
            const int32_t init = VGM_Init(mem.handle(), 0, &h);
            Picture src = scenePicture(VGM_FORMAT_NV12);
            Picture dst = scenePicture(VGM_FORMAT_NV12, 8u);
            const Picture dstBefore = dst;
            int32_t status = init;
            if (init == VGM_OK) {
                SoftenImage si = src.record(), di = dst.record();
                const int32_t angle = 0;
                SoftenFaces f = {&kFace, &angle, 0, 1};
                const int32_t reset = VGM_ResetFacesInImage(h, &si, &f);
                VGM_SetSoftenLevel(h, 100);
                VGM_SetSoftenModel(h, model);
                status = VGM_SkinSoften(h, &si, &di, 0, 0);
                if (reset != VGM_OK) {
                    EXPECT_NE(VGM_OK, status) << "stale faces softened";
                }
                EXPECT_EQ(VGM_OK, VGM_UnInit(h));
            } else {
                EXPECT_EQ(nullptr, h);
            }
            if (mem.calls() >= fail) {
                EXPECT_NE(VGM_OK, status) << "failure " << fail << " not reported";
                for (int i = 0; i < dst.planeCount; ++i) {
                    EXPECT_TRUE(dstBefore.planes[i] == dst.planes[i]);
                }
            } else {
                EXPECT_EQ(VGM_OK, status);
            }
            EXPECT_EQ(0u, mem.liveBlocks()) << "failure " << fail;
            EXPECT_EQ(0, mem.badFrees());
        }
    }
}

// A handle reused across frames keeps working after a refused block.
TEST(SoftenMemory, RecoversAfterARefusedBlock) {
    vpl_test::CountingMem mem;
    SoftenHandle h = nullptr;
    ASSERT_EQ(VGM_OK, VGM_Init(mem.handle(), VGM_MODE_PREVIEW, &h));
    Picture p = scenePicture(VGM_FORMAT_NV21);
    SoftenImage img = p.record();
    const int32_t angle = 0;
    SoftenFaces f = {&kFace, &angle, 0, 1};
    ASSERT_EQ(VGM_OK, VGM_ResetFacesInImage(h, &img, &f));
    ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(h, 100));
    mem.failAt(1);
    EXPECT_EQ(VGM_ERR_NO_MEMORY, VGM_SkinSoften(h, &img, &img, 0, 0));
    EXPECT_EQ(scenePicture(VGM_FORMAT_NV21).planes[0], p.planes[0]);
    mem.reset();
    EXPECT_EQ(VGM_OK, VGM_SkinSoften(h, &img, &img, 0, 0));
    EXPECT_NE(scenePicture(VGM_FORMAT_NV21).planes[0], p.planes[0]);
    EXPECT_EQ(VGM_OK, VGM_UnInit(h));
    EXPECT_EQ(0u, mem.liveBlocks());
}

TEST(SoftenVersion, IsAConstantRecord) {
    const VersionRecord* v = VGM_GetGlowmereVersion();
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(v, VGM_GetGlowmereVersion());
    ASSERT_NE(nullptr, v->versionText);
    ASSERT_NE(nullptr, v->dateText);
    ASSERT_NE(nullptr, v->legalText);
    const std::string expected = std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                                 std::to_string(v->build) + "." + std::to_string(v->revision);
    const std::string text = v->versionText;
    EXPECT_EQ(expected, text.substr(text.size() - expected.size()));
}

}  // namespace
