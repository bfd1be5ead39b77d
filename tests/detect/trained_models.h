// The detection models for photo tests and benchmarks: the compiled-in set when every
// table of it loads, otherwise a stand-in made of the trained tables, with the frontal
// tables (and mirrors made from them) in the places whose tables are not trained yet.
#pragma once

#include "detect/detector_internal.h"

namespace detect_test {

struct TrainedModels {
    bool available = false;   // some set to detect with
    bool compiledIn = false;  // the compiled-in set itself
    const char* label = "no trained models";
    vpl_detect::ModelSet set = {};
    int32_t create(MemHandle mem, FaceDetector** d) const;
};

const TrainedModels& Trained();

}  // namespace detect_test
