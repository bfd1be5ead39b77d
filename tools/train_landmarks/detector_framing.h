// Face rectangles as the still detector reports them, for training on the framing the
// locator is handed in use.
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_DETECTOR_FRAMING_H
#define VPL_TOOLS_TRAIN_LANDMARKS_DETECTOR_FRAMING_H

#include <string>
#include <vector>

#include "tools/train_landmarks/data.h"

namespace lmt {

// Gives each face the rectangle the still detector reports for it (0x801, still mode: the
// upright detected box that holds both eye centres and the mouth, nearest the face's
// centre), inclusive; faces it misses keep the rectangle framed from their points. Returns
// the number of faces that took the detector's rectangle, or -1 without an engine.
int applyDetectorFraming(const std::string& dataRoot, std::vector<FaceItem>* faces);

}  // namespace lmt

#endif
