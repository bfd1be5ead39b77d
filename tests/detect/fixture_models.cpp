/*
 * Builds the cascade models and noise pictures that the detector tests feed in. A plan becomes a
 * list of stages whose thresholds alone decide pass or fail, and the model writers turn that list
 * into a byte stream. The constructor fills five verification and five scan models in index order,
 * because entries 2 and 4 are mirrored from the entry before. set() then lends out raw pointers to
 * those words, so the FixtureModels object must outlive any ModelSet taken from it.
 */
#include "tests/detect/fixture_models.h"

#include <random>

#include "cascade/model_io.h"

namespace detect_test {
namespace {

std::vector<uint8_t> PointModel(ModelPlan p) {
    cas::PointModelDesc m;
    for (int s = 0; s < p.stages; ++s) {
        cas::PointStageDesc st;
        // Stages before failFrom get -1 and pass, the rest get 1 and fail. With 3 stages and
        // failFrom 2, stages 0 and 1 pass and stage 2 rejects.
        st.threshold = s >= p.failFrom ? 1 : -1;
        cas::PointFeatureDesc f;
        // Each point packs three fields, the lower two five bits wide, so those must stay below
        // 32: 1 << 10 | 9 << 5 | 11 is 1323.
        f.points = {static_cast<uint16_t>(0 << 10 | 3 << 5 | 2), static_cast<uint16_t>(1 << 10 | 9 << 5 | 11)};
        st.features.push_back(f);
        m.stages.push_back(st);
    }
    return cas::writePointModel(m);
}

std::vector<uint8_t> RectModel(ModelPlan p) {
    cas::RectModelDesc m;
    for (int s = 0; s < p.stages; ++s) {
        cas::RectStageDesc st;
        st.threshold = s >= p.failFrom ? 1 : -1;
        cas::RectFeatureDesc f;
        f.kind = CAS_RECT_SHIFTED_PAIR;
        f.rects[0] = RectWord{1, 2, 3, 4};
        f.rects[1] = RectWord{1, 9, 3, 4};
        st.features.push_back(f);
        m.stages.push_back(st);
    }
    return cas::writeRectModel(m);
}

}  // namespace

FixtureModels::FixtureModels(ModelPlan verify, ModelPlan frontalScan, ModelPlan poseScan) {
    const ModelPlan verifyPlans[5] = {verify, verify, verify, verify, verify};
    const ModelPlan scanPlans[5] = {frontalScan, poseScan, poseScan, poseScan, poseScan};
    for (int k = 0; k < 5; ++k) {
        const bool mirror = k == 2 || k == 4;
        std::vector<uint8_t> r = RectModel(verifyPlans[k]);
        std::vector<uint8_t> p = PointModel(scanPlans[k]);
        // Replaces the streams just built with mirrors of entry k - 1, so the plans given for 2
        // and 4 have no effect of their own. Sizes are in 32-bit words, hence the factor 4 for
        // bytes.
        if (mirror) {
            std::vector<uint8_t> pr(reinterpret_cast<const uint8_t*>(rect[k - 1].data()),
                                    reinterpret_cast<const uint8_t*>(rect[k - 1].data()) + rect[k - 1].size() * 4);
            std::vector<uint8_t> pp(reinterpret_cast<const uint8_t*>(point[k - 1].data()),
                                    reinterpret_cast<const uint8_t*>(point[k - 1].data()) + point[k - 1].size() * 4);
            r = cas::mirrorRectStream(pr.data(), pr.size());
            p = cas::mirrorPointStream(pp.data(), pp.size());
        }
        rect[k] = cas::toWords(r);
        point[k] = cas::toWords(p);
    }
}

vpl_detect::ModelSet FixtureModels::set() const {
    vpl_detect::ModelSet s = {};
    for (int k = 0; k < 5; ++k) {
        s.rect[k] = reinterpret_cast<const uint8_t*>(rect[k].data());
        s.rectSize[k] = static_cast<uint32_t>(rect[k].size() * 4);
        s.point[k] = reinterpret_cast<const uint8_t*>(point[k].data());
        s.pointSize[k] = static_cast<uint32_t>(point[k].size() * 4);
    }
    return s;
}

Frame NoiseI420(int w, int h, bool skin, uint32_t seed) {
    Frame f;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> px(0, 255);
    f.y.resize(static_cast<size_t>(w) * h);
    // Luma is drawn before chroma, so one seed gives the same luma with skin on or off.
    for (auto& b : f.y) b = static_cast<uint8_t>(px(rng));
    // Blue chroma varies (180 to 230): a picture of colour whose every pixel fails the
    // skin rule. Neutral chroma passes it everywhere.
    std::uniform_int_distribution<int> blue(180, 230);
    f.u.resize(static_cast<size_t>(w / 2) * (h / 2));
    for (auto& b : f.u) b = static_cast<uint8_t>(skin ? 128 : blue(rng));
    f.v.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    f.image = {};
    f.image.format = 0x601;
    f.image.width = w;
    f.image.height = h;
    // These point into the vectors' heap buffers, so they are set after the resizing. Moving a
    // Frame keeps them good; a copy would still point at the original's pixels.
    f.image.plane[0] = f.y.data();
    f.image.plane[1] = f.u.data();
    f.image.plane[2] = f.v.data();
    f.image.pitch[0] = w;
    f.image.pitch[1] = w / 2;
    f.image.pitch[2] = w / 2;
    return f;
}

}  // namespace detect_test
