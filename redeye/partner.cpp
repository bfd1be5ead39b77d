// The partner-eye stage: pairs the results, then drops an unpaired result between the eyes
// of a pair but off their line. The template search for a missing partner is not part of it
// yet: every call adds no result.
#include "redeye/pairing.h"
#include "redeye/search.h"

extern "C" int32_t RDE_PairAndCompleteEyes(StackPool* pool, const LutCascade* modelA, RedEyeProgressFn, int32_t,
                                           const RedEyeImage* image, RedEyeResult* results, int32_t count,
                                           int32_t, int32_t* removed) {
    if (removed != nullptr) *removed = 0;
    if (pool == nullptr || image == nullptr || results == nullptr || count == 0 || image->width <= 1 ||
        image->height <= 0) {
        return 0;
    }
    if (modelA == nullptr) return 0;
    if (RDE_PairEyes(pool, image, results, count) == 0) return 0;
    const int32_t added = 0;
    const int32_t gone = RDE_RemoveStrayEyes(pool, results, count + added);
    if (removed != nullptr) *removed = gone;
    return added;
}
