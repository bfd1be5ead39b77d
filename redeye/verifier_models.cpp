// The verifier builders over the compiled-in model tables.
#include "models/redeye_models.h"
#include "redeye/verifier.h"

// Joins each model's fixed shape to its three compiled-in tables through rde::buildVerifier; shape
// and tables must stay matched, because the shape's counts decide how many table records are read.
extern "C" LutCascade* RDE_BuildVerifierA(StackPool* pool) {
    return rde::buildVerifier(pool, rde::kVerifierShapeA, RedEyeModelAFeatures, RedEyeModelABins, RedEyeModelAVotes);
}

extern "C" LutCascade* RDE_BuildVerifierB(StackPool* pool) {
    return rde::buildVerifier(pool, rde::kVerifierShapeB, RedEyeModelBFeatures, RedEyeModelBBins, RedEyeModelBVotes);
}

extern "C" LutCascade* RDE_BuildVerifierC(StackPool* pool) {
    return rde::buildVerifier(pool, rde::kVerifierShapeC, RedEyeModelCFeatures, RedEyeModelCBins, RedEyeModelCVotes);
}

