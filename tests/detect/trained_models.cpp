#include "tests/detect/trained_models.h"

#include <vector>

#include "cascade/model_io.h"
#include "models/models.h"
#include "tests/support/counting_mem.h"

namespace detect_test {

int32_t TrainedModels::create(MemHandle mem, FaceDetector** d) const {
    if (compiledIn) return FDT_CreateDetector(mem, d, 8, 30, 10);
    return vpl_detect::FDT_CreateDetectorWithModels(mem, d, 8, 30, 10, set);
}

const TrainedModels& Trained() {
    static std::vector<uint32_t> pointMirror, rectMirror;
    static TrainedModels m = [] {
        TrainedModels t;
        vpl_test::CountingMem mem;
        FaceDetector* d = nullptr;
        if (FDT_CreateDetector(mem.handle(), &d, 8, 30, 10) == 0) {
            FDT_DestroyDetector(mem.handle(), d);
            t.available = t.compiledIn = true;
            t.label = "compiled-in models";
            return t;
        }
        if (PointModelFrontal.size == 0 || RectModelFrontal.size == 0) return t;
        pointMirror = cas::toWords(cas::mirrorPointStream(PointModelFrontal.data, PointModelFrontal.size));
        rectMirror = cas::toWords(cas::mirrorRectStream(RectModelFrontal.data, RectModelFrontal.size));
        if (pointMirror.empty() || rectMirror.empty()) return t;
        for (int k = 0; k < 5; ++k) {
            const bool mirror = k == 2 || k == 4;
            t.set.point[k] = mirror ? reinterpret_cast<const uint8_t*>(pointMirror.data()) : PointModelFrontal.data;
            t.set.pointSize[k] = mirror ? static_cast<uint32_t>(pointMirror.size() * 4) : PointModelFrontal.size;
            t.set.rect[k] = mirror ? reinterpret_cast<const uint8_t*>(rectMirror.data()) : RectModelFrontal.data;
            t.set.rectSize[k] = mirror ? static_cast<uint32_t>(rectMirror.size() * 4) : RectModelFrontal.size;
        }
        t.available = true;
        t.label = "trained frontal tables in every place (pose tables not trained)";
        return t;
    }();
    return m;
}

}  // namespace detect_test
