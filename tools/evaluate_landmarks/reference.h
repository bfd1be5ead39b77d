// The reference of the side-by-side landmark figures: Debian's dlib 68-point shape predictor
// (libdlib-data's model file) on the same pictures, given the same face rectangle or the box
// of dlib's own frontal face detector. Built only where dlib is installed (evaluation only).
#pragma once

#include <memory>
#include <string>

#include "landmarks/landmarks.h"
#include "tools/porcelane/image_io.h"

namespace lmeval {

// True when the tool was built with dlib.
bool referenceBuilt();

class ReferencePredictor {
public:
    // Loads the model file (default: libdlib-data's).
    explicit ReferencePredictor(const std::string& model);
    ~ReferencePredictor();
    bool ok() const;
    // The 68 points (x, y) for the face in the inclusive rectangle.
    bool predict(const porcelane::RgbImage& rgb, const FaceRect& box, double* xy);
    // The box of dlib's own detector that holds (cx, cy), nearest it, inclusive.
    bool detect(const porcelane::RgbImage& rgb, double cx, double cy, FaceRect* box);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lmeval
