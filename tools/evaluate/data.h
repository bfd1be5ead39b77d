// Held-out evaluation material: the validation faces (with their landmarks and the
// detector's face framing) and the validation face-free photos, split exactly as the
// trainer splits them so that no training face or background is ever evaluated.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tools/porcelane/image_io.h"
#include "tools/train/faces.h"

namespace evaluate {

using Pt = train::Pt;

struct SourceFace {
    const porcelane::RgbImage* img = nullptr;
    std::string id;     // file name; the split hashes it
    std::string label;  // pose label of the source
    int source = 0;     // 0 Caltech web faces, 1 MTFL, 2 HELEN
    Pt leftEye, rightEye, mouth, nose;  // image-left eye, image-right eye, mouth centre, nose tip
    double noseOffset = 0.0;  // nose from the eye midpoint along the eye line, in eye distances
    double valid[4] = {0, 0, 0, 0};  // x0, y0, x1, y1: the part of the crop that is real photo
};

// The box the detector is trained to report, in the face's own frame: ax along the eye
// line (image-left eye to image-right eye), ay toward the chin.
using Framing = train::Framing;
inline Framing frameFace(const SourceFace& f) { return train::frameFace(f.leftEye, f.rightEye, f.mouth); }

// Pose of a face as the trainer sorts them: frontal, or half-profile with the nose toward
// the crop's left (side -1) or right (side +1); full profiles and the rest are neither.
bool isFrontal(const SourceFace& f);
int halfProfileSide(const SourceFace& f);  // -1 nose left, +1 nose right, 0 not a half-profile

struct HeldOut {
    std::deque<porcelane::RgbImage> images;  // faces point into it
    std::vector<SourceFace> faces;
    std::vector<porcelane::RgbImage> negatives;
    std::vector<std::string> negativeNames;
};

// Reads the validation faces under root/faces and the validation photos under
// root/negatives with `threads` readers. False with a message when the data is missing.
// With `trainingNegatives` the face-free pictures are every ninth of the training ones
// instead of the held-out ones (for choosing settings; mined by the trainer, so optimistic).
bool loadHeldOut(const std::string& root, int threads, HeldOut* out, std::string* error,
                 bool trainingNegatives = false);

}  // namespace evaluate
