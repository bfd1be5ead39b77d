// Not trained yet: tools/train_landmarks replaces this file with the trained table.
#include "models/landmark_models.h"

extern "C" const ModelTable LandmarkNoseModel = {nullptr, 0};
