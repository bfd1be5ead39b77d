/*
 * Settles once per process which detection models the tests use and hands out the result by
 * reference. Trained() first tries the compiled-in set by building a real detector. When that
 * fails, it fills a ModelSet from the single tables, first the point family, then the rect family,
 * and create() later follows the same choice. The set holds bare pointers, so the streams behind
 * it must outlive the call.
 */
#include "tests/detect/trained_models.h"

#include <vector>

#include "cascade/model_io.h"
#include "models/models.h"
#include "tests/support/counting_mem.h"

namespace detect_test {

// Does not look at available, so a caller checks that first; with no trained models, set is still
// empty.
int32_t TrainedModels::create(MemHandle mem, FaceDetector** d) const {
    if (compiledIn) return FDT_CreateDetector(mem, d, 8, 30, 10);
    return vpl_detect::FDT_CreateDetectorWithModels(mem, d, 8, 30, 10, set);
}

namespace {

// One place of a set: its stream, or (for a mirror place) a mirror made from the
// stream its parent place uses when the mirror table itself cannot serve.
struct Slot {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

}  // namespace

const TrainedModels& Trained() {
    // Backing store for the mirrored streams, indexed family * 5 + place. Static because set keeps
    // pointers into it after the lambda returns.
    static std::vector<uint32_t> made[10];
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
        // Every fallback below ends at a frontal table, so without both of them no set can be
        // made.
        if (PointModelFrontal.size == 0 || RectModelFrontal.size == 0) return t;
        const ModelTable* point[5] = {&PointModelFrontal, &PointModelPose1, &PointModelPose2,
                                      &PointModelPose3, &PointModelPose4};
        const ModelTable* rect[5] = {&RectModelFrontal, &RectModelPose1, &RectModelPose2,
                                     &RectModelPose3, &RectModelPose4};
        for (int family = 0; family < 2; ++family) {
            const ModelTable* const* tables = family == 0 ? point : rect;
            Slot slots[5];
            slots[0] = {tables[0]->data, tables[0]->size};
            // Places 1 and 3 are parents, 2 and 4 their mirrors. With tables[1] empty, place 1
            // takes the frontal stream and place 2 a mirror of it, even if tables[2] is trained.
            for (int k : {1, 3}) {
                const bool own = tables[k]->size > 0;
                slots[k] = own ? Slot{tables[k]->data, tables[k]->size} : slots[0];
                // A mirror table loads only with its own parent.
                if (own && tables[k + 1]->size > 0) {
                    slots[k + 1] = {tables[k + 1]->data, tables[k + 1]->size};
                } else {
                    std::vector<uint8_t> bytes = family == 0 ? cas::mirrorPointStream(slots[k].data, slots[k].size)
                                                             : cas::mirrorRectStream(slots[k].data, slots[k].size);
                    made[family * 5 + k + 1] = cas::toWords(bytes);
                    slots[k + 1] = {reinterpret_cast<const uint8_t*>(made[family * 5 + k + 1].data()),
                                    static_cast<uint32_t>(made[family * 5 + k + 1].size() * 4)};
                }
            }
            for (int k = 0; k < 5; ++k) {
                if (family == 0) {
                    t.set.point[k] = slots[k].data;
                    t.set.pointSize[k] = slots[k].size;
                } else {
                    t.set.rect[k] = slots[k].data;
                    t.set.rectSize[k] = slots[k].size;
                }
            }
        }
        t.available = true;
        t.label = "trained tables, frontal ones standing in for untrained pose tables";
        return t;
    }();
    return m;
}

}  // namespace detect_test
