// Reshaper handle: creation, levels and version.
#include "reshape/reshape_internal.h"

namespace {

constexpr int32_t kDefaultLevel = 30;
constexpr int32_t kMaxLevel = 100;

const VersionRecord kReshapeVersion = {
    1, 2, 0, 3, "1.2.0.3", "04/08/2013",
    "Veltrix face reshaper. All rights reserved."};

int32_t clampLevel(int32_t level) {
    if (level < 0) return kDefaultLevel;
    if (level > kMaxLevel) return kMaxLevel;
    return level;
}

}  // namespace

extern "C" int32_t FRS_Init(MemHandle mem, ReshapeEngine** out) {
    if (out == nullptr) return FRS_ERR_INVALID_ARG;
    auto* engine = static_cast<ReshapeEngine*>(MemAlloc(mem, sizeof(ReshapeEngine)));
    if (engine == nullptr) return FRS_ERR_NO_MEMORY;
    MemSet(engine, 0, sizeof(ReshapeEngine));
    engine->mem = mem;
    engine->mode = FRS_MODE_BOTH;
    engine->slimLevel = kDefaultLevel;
    engine->eyeLevel = kDefaultLevel;
    *out = engine;
    return FRS_OK;
}

extern "C" int32_t FRS_Uninit(ReshapeEngine* engine) {
    if (engine == nullptr) return FRS_ERR_INVALID_ARG;
    MemFree(engine->mem, engine);
    return FRS_OK;
}

extern "C" int32_t FRS_SetLevels(ReshapeEngine* engine, int32_t slimLevel, int32_t eyeLevel) {
    if (engine == nullptr || (slimLevel == 0 && eyeLevel == 0)) return FRS_ERR_INVALID_ARG;
    const int32_t slim = clampLevel(slimLevel);
    const int32_t eyes = clampLevel(eyeLevel);
    if (slim != 0 && eyes != 0) {
        engine->mode = FRS_MODE_BOTH;
        engine->slimLevel = slim;
        engine->eyeLevel = eyes;
    } else if (slim != 0) {
        engine->mode = FRS_MODE_SLIM;
        engine->slimLevel = slim;
        engine->eyeLevel = 0;
    } else {
        engine->mode = FRS_MODE_EYES;
        engine->slimLevel = 0;
        engine->eyeLevel = eyes;
    }
    return FRS_OK;
}

extern "C" void FRS_GetVersion(VersionRecord* version) {
    if (version != nullptr) MemCpy(version, &kReshapeVersion, sizeof(VersionRecord));
}

namespace vpl_reshape {

int32_t engineMode(const ReshapeEngine* engine) { return engine->mode; }
int32_t engineSlimLevel(const ReshapeEngine* engine) { return engine->slimLevel; }
int32_t engineEyeLevel(const ReshapeEngine* engine) { return engine->eyeLevel; }

}  // namespace vpl_reshape
