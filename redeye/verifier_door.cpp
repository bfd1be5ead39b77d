// The eye models as the detection stages reach them.
#include "redeye/search.h"

namespace rde {

// Forwards building, freeing and verifying to the RDE_ verifier functions; building yields null
// when the pool has no room, and both verify calls answer 0 for a null model, so an unbuilt model
// accepts no eye.
LutCascade* buildModelA(StackPool* pool) { return RDE_BuildVerifierA(pool); }
LutCascade* buildModelB(StackPool* pool) { return RDE_BuildVerifierB(pool); }
LutCascade* buildModelC(StackPool* pool) { return RDE_BuildVerifierC(pool); }
void freeModel(StackPool* pool, LutCascade* model) { RDE_FreeLutCascade(pool, model); }
int32_t verifyA(StackPool* pool, const LutCascade* model, const RedEyeImage* image, const RedEyeResult* eye) {
    return model != nullptr ? RDE_VerifyWithModelA(pool, model, image, eye) : 0;
}
int32_t verifyB(StackPool* pool, const LutCascade* model, const RedEyeImage* image, const RedEyeResult* eye) {
    return model != nullptr ? RDE_VerifyWithModelB(pool, model, image, eye) : 0;
}

}  // namespace rde
