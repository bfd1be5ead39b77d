// The four table trainers. Each checkpoints its stages in the work folder, resumes from
// them, logs its validation figures and writes its generated model source.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_TRAINERS_H
#define VPL_TOOLS_TRAIN_LANDMARKS_TRAINERS_H

#include "tools/train_landmarks/train_common.h"

namespace lmt {

int trainEye(Context& ctx);
int trainNose(Context& ctx);
int trainMouth(Context& ctx);
int trainFace(Context& ctx);
// Diagnostic: signed offsets of the found eye centres per source on the training faces.
int eyeBias(Context& ctx);

}  // namespace lmt

#endif
