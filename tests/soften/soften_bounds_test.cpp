// Softening stays inside the planes the shared picture table lays out: subsampled rows and
// columns round down, so the lone last chroma row or column of an odd size does not exist
// and is never read or written. Planes are exact heap blocks (AddressSanitizer sees any
// read past them) or framed by guard bytes (any write outside the rows shows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soften/soften.h"
#include "tests/support/guarded_picture.h"

namespace {

using vpl_test::GuardedPicture;

struct Format {
    int32_t code;
    uint32_t picture;
};
const Format kFormats[] = {{VGM_FORMAT_YUYV_506, VPL_PIX_Y1UY0V}, {VGM_FORMAT_YUYV, VPL_PIX_YUYV},
                           {VGM_FORMAT_UYVY, VPL_PIX_UYVY},       {VGM_FORMAT_NV12, VPL_PIX_NV12},
                           {VGM_FORMAT_NV21, VPL_PIX_NV21},       {VGM_FORMAT_NV16, VPL_PIX_NV16},
                           {VGM_FORMAT_I420, VPL_PIX_I420},       {VGM_FORMAT_I422, VPL_PIX_I422}};

SoftenImage recordOf(const ImageBuffer& b, int32_t code, int planes) {
    SoftenImage r{};
    r.width = b.width;
    r.height = b.height;
    r.format = code;
    if (planes == 1) {
        r.u.packed.pitch = b.pitch[0];
        r.u.packed.pixels = b.plane[0];
        return r;
    }
    for (int p = 0; p < planes; ++p) {
        r.u.planar.pitch[p] = b.pitch[p];
        r.u.planar.plane[p] = b.plane[p];
    }
    return r;
}

// Skin-toned rows with some texture, so that softening has work to do near every edge.
void fillSkin(GuardedPicture& pic, uint32_t seed) { pic.fillSkin(seed, 4096); }

TEST(SoftenBounds, OddSizesAndEdgeFacesStayInsideThePlanes) {
    struct Size {
        int32_t width, height;
        std::vector<FaceRect> faces;  // empty: the whole picture
    };
    const Size sizes[] = {
        {64, 47, {}},
        {65, 47, {}},
        {63, 45, {{40, 20, 63, 45}}},
        {500, 375, {{100, 255, 400, 375}}},  // a face along the bottom
        {375, 500, {{255, 100, 375, 400}}},  // and along the right edge
        {5, 5, {}},
        {4, 4, {}},
    };
    for (const Format& f : kFormats) {
        for (const Size& size : sizes) {
            for (int32_t padding : {0, 3}) {
                for (int32_t guard : {0, 32}) {
                    for (int32_t model : {VGM_MODEL_STILL, VGM_MODEL_PREVIEW}) {
                        const std::string name = std::to_string(f.picture) + " " + std::to_string(size.width) + "x" +
                                                 std::to_string(size.height) + " padding " + std::to_string(padding) +
                                                 " guard " + std::to_string(guard) + " model " + std::to_string(model);
                        SCOPED_TRACE(name);
                        GuardedPicture pic(f.picture, size.width, size.height, padding, guard);
                        fillSkin(pic, static_cast<uint32_t>(size.width * 7 + size.height));
                        const std::vector<uint8_t> lumaBefore = pic.rowsOf(0);
                        SoftenImage img = recordOf(pic.buffer(), f.code, pic.planes());
                        std::vector<FaceRect> faces = size.faces;
                        if (faces.empty()) faces.push_back({0, 0, size.width, size.height});
                        const std::vector<int32_t> angles(faces.size(), 0);
                        SoftenHandle h = nullptr;
                        ASSERT_EQ(VGM_OK, VGM_Init(nullptr, 0, &h));
                        const SoftenFaces list = {faces.data(), angles.data(), 0, static_cast<int32_t>(faces.size())};
                        ASSERT_EQ(VGM_OK, VGM_ResetFacesInImage(h, &img, &list));
                        ASSERT_EQ(VGM_OK, VGM_SetSoftenLevel(h, 60));
                        ASSERT_EQ(VGM_OK, VGM_SetSoftenModel(h, model));
                        EXPECT_EQ(VGM_OK, VGM_SkinSoften(h, &img, &img, 0, 0));
                        VGM_UnInit(h);
                        EXPECT_TRUE(pic.framesHold());
                        const std::vector<uint8_t> lumaAfter = pic.rowsOf(0);
                        if (size.width >= 16) {
                            EXPECT_NE(lumaBefore, lumaAfter);
                        }
                        // The half pair that ends an odd packed row is left as it is.
                        if (pic.planes() == 1 && (size.width & 1) != 0) {
                            const size_t rowBytes = static_cast<size_t>(pic.rowBytes(0));
                            for (int32_t y = 0; y < size.height; ++y) {
                                for (size_t k = rowBytes - 2; k < rowBytes; ++k) {
                                    ASSERT_EQ(lumaBefore[y * rowBytes + k], lumaAfter[y * rowBytes + k]) << "row " << y;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// Sides above 32768 pixels are refused, untouched; the picture is never read.
TEST(SoftenBounds, SidesAbove32768AreRefused) {
    uint8_t pixels[64] = {};
    SoftenImage img{};
    img.format = VGM_FORMAT_YUYV;
    img.width = 32769;
    img.height = 1;
    img.u.packed.pitch = 2 * 32769;
    img.u.packed.pixels = pixels;
    SoftenHandle h = nullptr;
    ASSERT_EQ(VGM_OK, VGM_Init(nullptr, 0, &h));
    const FaceRect face = {0, 0, 32769, 1};
    const int32_t angle = 0;
    const SoftenFaces list = {&face, &angle, 0, 1};
    ASSERT_EQ(VGM_OK, VGM_ResetFacesInImage(h, &img, &list));
    EXPECT_EQ(VGM_ERR_INVALID_ARG, VGM_SkinSoften(h, &img, &img, 0, 0));
    img.width = 8;
    img.height = 32769;
    img.u.packed.pitch = 16;
    EXPECT_EQ(VGM_ERR_INVALID_ARG, VGM_SkinSoften(h, &img, &img, 0, 0));
    VGM_UnInit(h);
}

}  // namespace
