// The reference detectors of the side-by-side figures: Debian's OpenCV frontal face
// cascades (Haar "alt2" and LBP) at scale factor 1.1, 3 neighbours (or as asked), 20 px minimum, on the
// picture's luma at its own size. Built only where OpenCV is installed (evaluation only).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "tools/porcelane/image_io.h"

namespace evaluate {

enum ReferenceKind { kReferenceHaar, kReferenceLbp, kReferenceCount };
const char* referenceName(int kind);

// True when the tool was built with OpenCV.
bool referenceBuilt();

class ReferenceDetector {
public:
    // Loads the cascade of the kind from dir (default: Debian's opencv data folder);
    // neighbours: the minimum neighbour count of a reported box (3 for the usual figures,
    // more to bring the reference's false positives down to another detector's).
    ReferenceDetector(int kind, const std::string& dir, int neighbours = 3);
    ~ReferenceDetector();
    bool ok() const;
    // Boxes in picture pixel edges, as FaceRect holds them.
    std::vector<FaceRect> detect(const porcelane::RgbImage& rgb);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One thread for OpenCV's own parallel loops: the tool runs one detector per thread.
void referenceSingleThreaded();

}  // namespace evaluate
