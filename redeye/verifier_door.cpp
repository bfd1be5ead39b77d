// The eye models as the detection stages reach them.
#include "redeye/search.h"

namespace rde {

#if RDE_HAVE_VERIFIERS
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
#else
LutCascade* buildModelA(StackPool*) { return nullptr; }
LutCascade* buildModelB(StackPool*) { return nullptr; }
LutCascade* buildModelC(StackPool*) { return nullptr; }
void freeModel(StackPool*, LutCascade*) {}
int32_t verifyA(StackPool*, const LutCascade*, const RedEyeImage*, const RedEyeResult*) { return 1; }
int32_t verifyB(StackPool*, const LutCascade*, const RedEyeImage*, const RedEyeResult*) { return 1; }
#endif

}  // namespace rde
