// Annotated faces for the landmark tables: eye centres, nose tip and wings, mouth centre
// and corners where the source has them, the face rectangle the detector exports, and
// the validation split (one file in ten by an FNV-1a hash of its base name).
#ifndef VPL_TOOLS_TRAIN_LANDMARKS_DATA_H
#define VPL_TOOLS_TRAIN_LANDMARKS_DATA_H

#include <string>
#include <vector>

#include "tools/train/faces.h"
#include "tools/train_landmarks/geometry.h"

namespace lmt {

using train::Pt;

struct FaceItem {
    std::string id;
    int source = 0;  // 0 Caltech web faces, 1 MTFL, 2 HELEN
    Gray img;
    Pt leftEye, rightEye, noseTip, mouth;
    bool hasWings = false, hasCorners = false;
    Pt wingL, wingR;      // outermost nostril wings (HELEN 31 and 35)
    Pt mouthL, mouthR;    // mouth corners
    bool validation = false;
    IRect rect;  // face rectangle as the detector exports it
};

uint32_t fnv1a(const std::string& s);
inline bool heldOut(const std::string& baseName) { return fnv1a(baseName) % 10u == 0u; }

// Reads the three face sets; faces whose rectangle leaves the picture are dropped.
bool loadFaces(const std::string& dataRoot, std::vector<FaceItem>* out, std::string* error);
// Face-free photos (file paths) with their split.
bool listNegatives(const std::string& dataRoot, std::vector<std::string>* train, std::vector<std::string>* held,
                   std::string* error);

// The detector's face rectangle from eye centres and mouth centre.
IRect faceRect(const Pt& leftEye, const Pt& rightEye, const Pt& mouth);

}  // namespace lmt

#endif
