// A point cascade loaded from a description through a counting memory handle, with a
// picture's box-mean planes and integrals (512 and 256 entries wide, and the patch's
// own width) ready to bind; the cascade is released with the rig.
#pragma once

#include <cstdint>
#include <vector>

#include "cascade/cascade.h"
#include "cascade/model_io.h"
#include "tests/cascade/fixtures.h"
#include "tests/support/counting_mem.h"

namespace fx {

struct PointRig {
    std::vector<uint32_t> words;
    vpl_test::CountingMem mem;
    PointCascade* c = nullptr;
    Image img;
    Planes planes;
    Integral16 scan512, scan256, patch;
    PointRig(const cas::PointModelDesc& d, const Image& image, int32_t scaleCount = 3)
        : words(cas::toWords(cas::writePointModel(d))), img(image), planes(img, 64), scan512(img, 512),
          scan256(img, 256), patch(img, img.w + 1) {
        c = CAS_LoadPointCascade(mem.handle(), nullptr, words.data(), scaleCount);
    }
    ~PointRig() { CAS_ReleasePointCascade(&c, 0, mem.handle(), 0, nullptr); }
    PointRig(const PointRig&) = delete;
    PointRig& operator=(const PointRig&) = delete;
};

}  // namespace fx
