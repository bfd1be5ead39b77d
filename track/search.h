// The tracker's search: the multi-scale scan and its candidate runner, the hit stores, hit
// grouping, association with the face table, local re-detection, colour models and
// mean shift, the table's upkeep and the output. Nothing outside track/ includes this.
#pragma once

#include <cstdint>

#include "detect/detect.h"
#include "track/tracker.h"

namespace ftk {

constexpr int32_t kWorkBudget = 1183000;
constexpr int32_t kColourLimit = 1073741822;

// Window cost by 1 - r (r the runner's result); the last entry, a failure at the 15th
// stage, costs as much as a pass.
extern const int32_t WindowCost[16];
// Cost of one evaluation with runner result r (1 passed, 0 flat or failed at stage 0, -k
// failed at stage k).
int32_t windowCost(int32_t r);

inline int32_t listSize(const Sequence* s) { return s == nullptr ? 0 : s->total; }
inline FaceCandidate* listAt(const Sequence* s, int32_t i) {
    return static_cast<FaceCandidate*>(VIS_GetSequenceItem(s, i, nullptr));
}
inline bool listPush(Sequence* s, const FaceCandidate& c, MemHandle mem) {
    return VIS_PushSequence(s, &c, mem) != nullptr;
}
inline int32_t centreOf(int32_t lo, int32_t hi) { return (lo + hi + 1) >> 1; }

// ---- Multi-scale scan (scan.cpp)
void scanScales(TrackerState* st, double start, MemHandle mem, int32_t centre, FaceTable* table,
                TrackResult* result, TrackFoundCallback found, int32_t user);
int32_t scanCentre(MemHandle mem, TrackerState* st, int32_t o, FaceTable* table, TrackResult* result,
                   TrackFoundCallback found, int32_t user);
int32_t nextOrientation(TrackerState* st, const FaceTable* table, int32_t i);
int32_t anyWindowsCarried(const TrackerState* st);
void measureBrightness(TrackerState* st);
void buildCandidateGrid(TrackerState* st, ScanWindow* out, int32_t* count, uint8_t* const offsets[12], int32_t y0,
                        int32_t y1, int32_t step, int32_t x0, int32_t x1, int32_t firstOnly);
int32_t prefilterWindow(uint8_t* const offsets[12], int32_t position, int32_t firstOnly);
int32_t runCandidates(MemHandle mem, PointCascade* cascade, ScanWindow* windows, int32_t n, int32_t g, int32_t a,
                      TrackerState* st, FaceTable* table, int32_t o, TrackResult* result, TrackFoundCallback found,
                      int32_t user);
void recordScanHit(MemHandle mem, ScanWindow* w, const ScanWindow* next, PointCascade* cascade, int32_t score,
                   int32_t g, int32_t o, TrackerState* st, FaceTable* table, TrackResult* result,
                   TrackFoundCallback found, int32_t user);
void collectKnownFaceBoxes(MemHandle mem, const FaceTable* table, Sequence* boxes, const TrackerState* st);
int32_t isInKnownFace(const Sequence* boxes, int32_t position, int32_t side);
struct Thresholds {
    int32_t suppress;
    int32_t carry;
};
Thresholds runnerThresholds(const TrackerState* st);

// ---- Hit stores (hit_stores.cpp)
void clearEndHits(TrackerState* st);
void clearOrientationHits(TrackerState* st);
FaceCandidate* endHitsOf(TrackerState* st, int32_t o);
FaceCandidate* orientationHitsOf(TrackerState* st, int32_t o);
// The replays report a failed push (false) but go on with the next hit.
bool replayEndHits(MemHandle mem, FaceTable* table, TrackerState* st, int32_t o, TrackResult* result);
void saveEndHits(TrackerState* st, int32_t o);
bool restoreOrientationHits(MemHandle mem, const FaceTable* table, TrackerState* st, int32_t o);
void saveOrientationHits(const FaceTable* table, TrackerState* st, int32_t o);

// ---- Grouping (group.cpp)
int32_t groupScanHit(MemHandle mem, Sequence* hits, Sequence* confirmed, Sequence* spare, TrackerState* st,
                     FaceTable* table, TrackResult* result, TrackFoundCallback found, int32_t user);
int32_t groupRedetectHit(MemHandle mem, Sequence* hits, TrackerState* st, FaceCandidate* out);
void keepUnmergedHits(MemHandle mem, Sequence* hits, Sequence* spare);
void blankMask(TrackerState* st, const FaceCandidate& m);

// ---- Rectangle tests (group.cpp)
int32_t rectRelation(int32_t l1, int32_t t1, int32_t r1, int32_t b1, int32_t l2, int32_t t2, int32_t r2, int32_t b2);
int32_t isNewFaceClear(const FaceCandidate* c, FaceTable* table, const TrackerState* st);

// ---- Association (associate.cpp)
int32_t associateDuringScan(FaceTable* table, TrackerState* st, Sequence* confirmed, Sequence* spare, MemHandle mem,
                            TrackResult* result, TrackFoundCallback found, int32_t user);
int32_t associateDetections(MemHandle mem, Sequence* hits, Sequence* spare, FaceTable* table, TrackerState* st);

// ---- Table upkeep (maintain.cpp)
void compactFaceTable(FaceTable* table, const TrackerState* st);
void trackMissedFaces(FaceTable* table, TrackerState* st);
void admitCandidates(const Sequence* list, FaceTable* table, const TrackerState* st);
void loseFace(FaceTable* table, int32_t i);
void shiftMotion(FaceTable* table, int32_t i, int32_t cx, int32_t cy, int32_t w);

// ---- Colour (colour.cpp)
int32_t trackFaceByColour(FaceTable* table, Box4* box, ColourModel* model, TrackerState* st, int32_t face,
                          int32_t pose);
int32_t checkOverlap(const Box4* box, const FaceTable* table, int32_t face, const TrackerState* st);
// Follows face j by colour from its rect: true with the rect moved and the face updated;
// a face left in place keeps the square around its old centre when squareIfUnmoved.
bool followByColour(FaceTable* table, TrackerState* st, int32_t j, int32_t limit, bool squareIfUnmoved);

// ---- Re-detection (redetect.cpp)
int32_t redetectFace(MemHandle mem, PointCascade* cascade, FaceTable* table, TrackerState* st, int32_t a,
                     int32_t cx, int32_t cy, int32_t d, int32_t inWorking);
int32_t isDarkWindow(const TrackerState* st, int32_t x, int32_t y, int32_t side);
PointCascade* cascadeOfPose(TrackerState* st, PointCascade* poseZero, int32_t pose);
// The re-detection trial table: face width in the patch, search factor, Q10 grid step.
struct Trial {
    int32_t width;
    float factor;
    int32_t step;
};
extern const Trial RedetectTrials[5];

// Start scale of the whole-frame scan (the largest power of 1.2 below (min - 1) / window)
// and of the region scans.
double fullStartScale(int32_t width, int32_t height, int32_t window);
double regionStartScale(const TrackerState* st);
// Crop factor of a re-detection trial (0-based) for a face of d pixels.
float redetectCropFactor(int32_t d, int32_t trial);
// Window positions of a trial (0-based) in the patch, start to end excluded, for rows and
// columns alike; k is the radius shift, 1 searching the frame and 2 the working image.
void redetectRange(int32_t trial, int32_t k, int32_t* start, int32_t* end);
// Bin weight of a face count q against a scaled surround count s, at a model's creation
// or at a refresh.
int32_t colourWeight(int32_t q, int32_t s, bool refresh);
int32_t histogramThreshold(const TrackerState* st, int32_t span);

// ---- Output (output.cpp)
FaceRect enlargeBox(int32_t l, int32_t t, int32_t r, int32_t b, float factor);

}  // namespace ftk
