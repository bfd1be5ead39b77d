// Reshaper handle layout, shared by the units of the reshaper.
#pragma once

#include "reshape/reshape.h"

struct ReshapeEngine {
    MemHandle mem;
    int32_t mode;       // FRS_MODE_BOTH, FRS_MODE_SLIM or FRS_MODE_EYES
    int32_t slimLevel;  // 0 to 100
    int32_t eyeLevel;   // 0 to 100
};

namespace vpl_reshape {

// Stored state, for tests of the level rules.
int32_t engineMode(const ReshapeEngine* engine);
int32_t engineSlimLevel(const ReshapeEngine* engine);
int32_t engineEyeLevel(const ReshapeEngine* engine);

}  // namespace vpl_reshape
