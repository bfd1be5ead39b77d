// Face sets with landmarks, the face framing of the 20 x 20 model window, and the
// rendering of augmented training windows.
#ifndef VPL_TOOLS_TRAIN_FACES_H
#define VPL_TOOLS_TRAIN_FACES_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/train/image.h"

namespace train {

struct Pt {
    double x, y;
};

struct Face {
    const Gray* img = nullptr;  // owned by the FaceSet
    Pt leftEye, rightEye, mouth;  // image-left eye, image-right eye, mouth centre
    Pt nose;
    bool hasNose = false;
    std::string label;  // pose label of the source
    std::string id;     // file name, used for the validation split
    bool validation = false;
    double noseOffset = 0.0;  // nose from the eye midpoint along the eye line, in eye distances
};

struct FaceSet {
    std::vector<Gray> images;
    std::vector<Face> faces;
};

// One annotated face of the face sets, before its picture is read.
struct FaceRecord {
    std::string path;   // picture file
    std::string id;     // file name, used for the validation split
    std::string label;  // pose label of the source
    int source = 0;     // 0 Caltech web faces, 1 MTFL, 2 HELEN
    Pt leftEye, rightEye, mouth, nose;  // image-left eye, image-right eye, mouth centre, nose tip
    double noseOffset = 0.0;  // nose from the eye midpoint along the eye line, in eye distances
    double valid[4] = {-1, -1, -1, -1};  // x0, y0, x1, y1 of the real photo in the crop; -1 if not given
    bool validation = false;  // held out: one face in ten by a hash of its file name
    std::string photo;        // Caltech web faces: the whole photo the crop comes from
    bool measuring = false;   // cut from a photo of the measuring split: never trained on
};

// The whole web photos under dataRoot/photos/caltech-webfaces are the source photos of the
// Caltech face crops. One photo in three, by a hash of its file name, belongs to the
// measuring split of the detection tools: the trainer leaves every crop cut from such a
// photo out of training (held-out crops stay validation faces), so that detection on
// those photos measures faces no table has seen.
bool isMeasuringPhoto(const std::string& photoFile);

// Reads the annotation tables under dataRoot/faces (Caltech web faces, MTFL, HELEN) in
// source and row order, leaving out faces without eyes or mouth and eyes closer than
// 2 pixels. False with a message when a table cannot be read.
bool readFaceRecords(const std::string& dataRoot, std::vector<FaceRecord>* out, std::string* error);

// Reads the list of face-free photos under dataRoot/negatives (file names in listed order).
bool readNegativeList(const std::string& dataRoot, std::vector<std::string>* files, std::string* error);
// The photo at a list index is held out for validation: every tenth, from the fourth on.
inline bool isHeldOutNegative(size_t index) { return index % 10 == 3; }

// Reads the annotated face sets under dataRoot/faces (Caltech web faces, MTFL, HELEN).
bool loadFaceSets(const std::string& dataRoot, FaceSet* set, std::string* error);

// Window framing, the same for every pose. In the face's own upright frame (x along the
// eye line, y toward the chin, origin at the eye midpoint E):
//   face length L = max(eye distance, eye-to-mouth distance / 1.18);
//   the square face box has side 2.4 L, so the eye distance of a frontal face is about
//   0.42 of the side;
//   its top lies 0.34 of the side above E (the eyes sit in the upper third, inside the
//   band the landmark locator searches), so the mouth lies near 0.83 of the side and
//   the chin just beyond the box, inside the locator's extension by a fifth;
//   it is centred across the face halfway between E and the mouth centre.
// The detector reports this box as the face rectangle.
struct Framing {
    Pt centre;      // box centre in image pixels
    Pt ax, ay;      // unit axes of the face frame in the image (ax: eye line, ay: toward chin)
    double side;    // box side in image pixels
};
Framing frameFace(const Pt& leftEye, const Pt& rightEye, const Pt& mouth);
inline Framing frameFace(const Face& f) { return frameFace(f.leftEye, f.rightEye, f.mouth); }

struct Augment {
    double shift = 0.04;     // max centre shift, in box sides
    double scale = 0.08;     // max log scale change
    double roll = 10.0;      // max extra in-plane rotation, degrees
    double tilt = 0.0;       // fixed in-plane tilt of the pose, degrees (positive: face top toward the window's left)
    bool mirror = false;     // flip the face left-right
    double blurMax = 0.8;    // max Gaussian blur sigma, window pixels (applied with probability blurProb)
    double blurProb = 0.3;
    double noiseMax = 4.0;   // max Gaussian noise sigma, grey levels (probability noiseProb)
    double noiseProb = 0.3;
    double gammaMax = 0.35;  // max |log gamma|
    double contrastMin = 1.0;  // contrast scaled by U(contrastMin, 1) (dim, flat faces)
    double lowResProb = 0.0;   // probability of rendering at a lower resolution first
    bool jitter = true;
};

// Renders the 20 x 20 window of a face with the given augmentation into out[400].
void renderFace(const Face& f, const Augment& a, std::mt19937& rng, uint8_t* out);

// Windows as the detector's scan samples a face: the face is imaged into a working picture
// at a random size (its box side in working pixels), degraded there the way camera and
// old-photo pictures are (blur, motion, softness, exposure, contrast, noise, JPEG
// blocking), resized to the pyramid level whose window is nearest its size (a random
// phase of the level steps of 1.2) with the detector's bilinear level resize, and cut at
// the nearest position of that level's window grid (steps 1 or 1.5 pixels, random phase),
// sometimes at the grid neighbour the scan tries after a hit.
struct ScanAugment {
    double tilt = 0.0;       // fixed in-plane tilt of the pose, degrees
    double roll = 8.0;       // max extra in-plane turn, degrees
    bool mirror = false;
    double minSide = 18.0;   // face box side in working pixels, log-uniform
    double maxSide = 72.0;
    bool degrade = true;     // camera and old-photo conditions (off: only imaging and sampling)
    double neighbourProb = 0.25;
    // Share of the degraded windows also given an exposure error: a gain of 1.15 to 1.6 whose
    // highlights roll off above a knee and clip (over-exposure, old prints) or a gain of 0.4
    // to 0.8 (under-exposure). 0 leaves the renderings as they were.
    double exposure = 0.0;
};
void renderScanned(const Face& f, const ScanAugment& a, std::mt19937& rng, uint8_t* out);

// Windows as the preview tracker samples a face (tools/train/track_sampling.h): the face is
// imaged into a preview frame at a box side of about 24 to 280 frame pixels (area-like or
// bilinear), degraded there as preview frames are (defocus and motion blur, dim and flat
// light, sensor noise), then either taken into a working image of every 2nd, 4th or 8th
// frame pixel, resized to a scan level 1.2^k whose window fits it and cut at the nearest
// position of the level's grid, or cropped into a 41 x 41 re-detection patch at the factor
// that shows a known face about 20 pixels wide (a known box a little off in place and size)
// and cut at the window that frames it. Sometimes the grid neighbour is cut instead.
struct TrackAugment {
    double scanShare = 0.5;   // windows of the scan; the rest from re-detection patches
    double roll = 12.0;       // max in-plane turn, degrees
    bool mirror = false;
    bool degrade = true;
    double neighbourProb = 0.3;
};
void renderTracked(const Face& f, const TrackAugment& a, std::mt19937& rng, uint8_t* out);

}  // namespace train

#endif
