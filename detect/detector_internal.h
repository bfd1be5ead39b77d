// Detector records and the steps of one detection, shared by the detector's units.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"
#include "detect/detect.h"
#include "detect/image_prep.h"
#include "detect/scan_plan.h"
#include "vision/vision.h"

namespace vpl_detect {

// Export limit and admission bound of the face list; the view has 30 more entries.
constexpr int32_t kFaceListSlack = 30;
constexpr int32_t kCropSide = 50;
constexpr int32_t kWindow = kWindowSide;
constexpr int32_t kPad = 6;
// The integrals hold kIntegralColumns columns: a band of a level, the part the cascade
// scans at once, is at most kMaxScanCols columns wide (wider levels are scanned in bands).
constexpr int32_t kIntegralCols = kIntegralColumns;
constexpr int32_t kMaxScanCols = kIntegralColumns - 1;
// Window positions in the detector's lists: level coordinates y << kListShift | x, for
// levels of fewer than kMaxLevelSide pixels a side (the working bound is smaller).
constexpr int32_t kListShift = 16;
constexpr int32_t kMaxLevelSide = 1 << 15;
inline int32_t ListPosition(int32_t x, int32_t y) { return (y << kListShift) | x; }
inline int32_t ListX(int32_t p) { return p & ((1 << kListShift) - 1); }
inline int32_t ListY(int32_t p) { return p >> kListShift; }
// Scan models: 0 frontal, 1 and 2 a pose and its mirror, 3 and 4 another pose and its
// mirror; a hit's pose is its model's index.
constexpr int32_t kScanModels = 5;
constexpr int32_t kOrientations = 4;

// Admission orders of new faces (FDT_SetNewFacePriority).
enum AdmissionOrder : int32_t {
    kAdmitHighestScore = 0,   // the default
    kAdmitNearestCentre = 1,  // centre nearest the working image's centre
    kAdmitWidest = 2,
};

// Orientation search modes (DetectorOrientationMode).
enum OrientationMode : int32_t {
    kModeFirstThree = 2,  // orientations 1, 2, 3 in turn until a find, then the find's only
    kModeUpright = 3,     // one fixed orientation: 1, 2, 3, 4
    kModeTopLeft = 4,
    kModeTopRight = 5,
    kModeUpsideDown = 6,
    kModeKept = 7,        // the orientation the detection entry set (1)
    kModeAllFour = 8,     // orientations 1 to 4 in turn until a find, then the find's only
    kModeGiven = 9,       // the orientation handed to the run (1 from FDT_DetectFaces)
};
inline bool IsKnownMode(int32_t mode) { return mode >= kModeFirstThree && mode <= kModeGiven; }
// Modes that search orientation after orientation until a face is found.
inline bool SearchesUntilFound(int32_t mode) { return mode == kModeAllFour || mode == kModeFirstThree; }
inline int32_t PassesPerLevel(int32_t mode) {
    return mode == kModeAllFour ? 4 : (mode == kModeFirstThree ? 3 : 1);
}
// Modes of one fixed orientation, and that orientation.
inline bool IsFixedMode(int32_t mode) { return mode >= kModeUpright && mode <= kModeUpsideDown; }
inline int32_t FixedOrientation(int32_t mode) { return mode - kModeUpright + 1; }

// Whether and how the walk found a face: narrowing modes search one orientation only
// once it is kFoundInWalk; the fallback grouping sets kFoundByFallback.
enum FoundState : int32_t { kNotFound = 0, kFoundInWalk = 1, kFoundByFallback = 2 };

// Levels at or below the threshold scale alternate: a carry level scans the grid and
// carries promising windows on; the re-check level after it runs only those windows.
enum class LowLevel : int32_t { kCarry = 0, kRecheck = 1 };
inline LowLevel Alternate(LowLevel k) { return k == LowLevel::kCarry ? LowLevel::kRecheck : LowLevel::kCarry; }

// PoseCode = orientation x 16 + pose; pose -1 is a grouped frontal face.
inline int32_t MakePoseCode(int32_t orientation, int32_t pose) { return orientation * 16 + pose; }
// OrientationCode of an exported face: 1 to 12 for every PoseCode the scans make (a raw
// frontal hit folds to its orientation's upright code); kNoOrientation for codes no
// scan makes.
constexpr int32_t kNoOrientation = 0;
int32_t OrientationFromPoseCode(int32_t poseCode);
// True for the upright codes of a face (poses -1, 0, 1, 2) whose box is squared.
inline bool IsBaseOrientation(int32_t code) { return code >= 0 && code <= 4; }

// A verification hit and the label of the cluster of agreeing hits it belongs to
// (kMergedLabel once it has been merged with an earlier one).
struct VerifyHit {
    FaceCandidate hit;
    int32_t label;
};
constexpr int32_t kMergedLabel = -1;

struct DetectorFaceList {
    int32_t count;
    FaceRect* rects;
    int32_t* valid;     // 1 face, 0 rejected, 2 exported
    int32_t* verified;  // 1 once verified (or admitted from more than two hits)
    int32_t* poses;     // PoseCodes
};

struct DetectorEngine {
    ScratchArena* arena;
    ImageBuffer* image;
    ImageHeader* skinMask;
    ImageHeader* cropSum;
    ImageHeader* squaredIntegral;
    ImageHeader* integral16;
    ImageHeader* crop;
    ImageHeader* cropSquared;  // squared sums of the crop, apart from the level's
    int32_t sizeUnit;
    DetectResult view;
    float levelScaleF;
    uint32_t pixelFormat;
    int32_t orientationMode;
    int32_t inputWidth, inputHeight;
    int32_t orientation;
    int32_t maxFaces;
    int32_t admissionOrder;
    int32_t exportLimit;
    ScanWindow* windowLists[kOrientations];
    int32_t carried[kOrientations * kScanModels];  // index (orientation - 1) x 5 + model
    int32_t gridCount[kOrientations];
    int32_t labelCounter;
    ImageHeader* luma;
    int32_t workW, workH;
    float workScale;
    int32_t levelW, levelH;
    int32_t levelQ10;
    double levelScale;
    double thresholdScale;
    FoundState found;
    RectCascade* verifyModel[5];   // poses -1, 1, 2, 3, 4
    Sequence* hits;                // raw hits (scan model 0 on full levels, all on carry levels)
    Sequence* grouped[4];          // per orientation
    Sequence* setAside;
    Sequence* known;
    Sequence* poseHits[4];         // scan models 1 to 4 on full levels
    PointCascade* scanModel[5];
    BoxPlaneSet planes;
    double lowestScale;
    int32_t widestFace;
    LowLevel lowLevel;  // kind of the next level at or below the threshold scale
    BlockStore* store;
    // Stage end each scan model runs to (stages 0 .. end - 1); the models keep theirs.
    int32_t scanStageEnd[kScanModels];
    // Verification hits of one crop with their cluster labels.
    Sequence* verifyHits;
    // Window block: a grid area of listCapacity entries (the largest grid of any level;
    // every orientation's list starts there) and the carry area behind it.
    int32_t listCapacity;
    ScanWindow* carryArea;
    int32_t carryCapacity;
    int32_t boundW, boundH;
    // Column bands of the current level (see scan.cpp): their number, the band the
    // cascade reads (its first column and width), the band the integrals hold.
    int32_t bandCount;
    int32_t activeBand;
    int32_t bandX0;
    int32_t scanW;
    int32_t integralBand;
    bool integralSquared;
    uint8_t* plane0Base;  // plane 0's pixels (its header moves with the band)
    double pyramidTop;
    double thresholdSeed;
    // Observer of the pyramid walk (tests): each level's scale, kind and size.
    void (*levelObserver)(void* context, double scale, int32_t kind, int32_t lw, int32_t lh);
    void* levelObserverContext;
    // The windows of the level's list that a quick pass tries when every window it tries
    // fails (bit i for list entry i; see scan.cpp): the same for every (orientation,
    // model) pair of the level, so it is found once. chainCount is the list length it
    // was found for (0: none), with the skip and flat rule it was found under.
    uint32_t* chainBits;
    int32_t chainCount;
    int32_t chainSkip;
    bool chainSkipsFlat;
    // Tests: every quick pass foresees its windows on its own (the chain is not used).
    bool foreseeEachPass;
    // A full level's window grid, built with its factors by the level's first orientation
    // pass into fullGridList and scanned by the others as it stands; fullGridCount is -1
    // until that pass.
    const ScanWindow* fullGridList;
    int32_t fullGridCount;
    // Tests: every orientation pass builds the level's grid anew.
    bool rebuildGridEachPass;
};

enum LevelKind { kLevelFull = 0, kLevelCarry = 1, kLevelRecheck = 2 };

// PoseCode range of orientation o kept for the final grouping: poses -1 to 15.
inline bool InOrientationBand(int32_t poseCode, int32_t o) {
    return poseCode >= o * 16 - 1 && poseCode <= o * 16 + 15;
}
// Orientation of a PoseCode (1 to 4 for every code the scans make).
inline int32_t OrientationOfPoseCode(int32_t poseCode) { return (poseCode + 1) / 16; }

}  // namespace vpl_detect

// The handle callers hold.
struct FaceDetector {
    vpl_detect::DetectorEngine* engine;
    vpl_detect::DetectorFaceList* faces;
    DetectResult* view;
};

namespace vpl_detect {

// ---- status of the detector's steps: a step that cannot finish reports it, and every
// caller passes it on (the detection then ends with FDT_ERR_NO_MEMORY).
enum class [[nodiscard]] Status : int32_t {
    kOk = FDT_OK,
    kNoMemory = FDT_ERR_NO_MEMORY,
};
inline bool Failed(Status s) { return s != Status::kOk; }
inline int32_t StatusCode(Status s) { return static_cast<int32_t>(s); }

// ---- candidate lists (Sequences of FaceCandidate in the call's store)
inline int32_t ListSize(const Sequence* s) { return s ? s->total : 0; }
inline FaceCandidate* ListAt(const Sequence* s, int32_t i) {
    return static_cast<FaceCandidate*>(VIS_GetSequenceItem(s, i, nullptr));
}
inline Status ListPush(Sequence* s, const FaceCandidate& c, MemHandle mem) {
    return VIS_PushSequence(s, &c, mem) != nullptr ? Status::kOk : Status::kNoMemory;
}
// Appends every candidate of from to to.
Status CopyList(const Sequence* from, Sequence* to, MemHandle mem);
// Copies a list into a new heap array (null for an empty list or no memory).
FaceCandidate* ListToArray(const Sequence* s, MemHandle mem);

// ---- grouping and face list
Status FDT_GroupCandidates(MemHandle mem, Sequence* in, Sequence* out, DetectorEngine* e,
                           int32_t minNeighbours);
Status FDT_UpdateFaceList(DetectorFaceList* faces, DetectorEngine* e, Sequence* grouped,
                        Sequence* setAside, MemHandle mem, DetectResult* view,
                        FaceFoundCallback found, int32_t user);
Status FDT_MergeFinalFaces(MemHandle mem, Sequence* hits, Sequence* setAside,
                           DetectorFaceList* faces, DetectorEngine* e);
void FDT_CompactFaceList(DetectorFaceList* faces, DetectorEngine* e);
void FDT_RescaleForCallback(DetectResult* view, DetectorEngine* e);

// ---- export
void FDT_ExportFaces(DetectorFaceList* faces, DetectorEngine* e);
FaceRect FDT_SquareAroundCentre(FaceRect r, float factor);
void FDT_RescaleFaces(DetectResult* view, float workScale);

// ---- scan
bool IsPaddedLevel(const DetectorEngine* e);
// Integrals and box-mean planes of the level in plane 0 (every band of it).
void PrepareLevelBands(DetectorEngine* e, LevelKind kind);
void FDT_BuildWindowGrid(DetectorEngine* e, ScanWindow* out, int32_t capacity, int32_t* count,
                         int32_t firstRow, int32_t lastRow, int32_t step, int32_t firstCol,
                         int32_t lastCol);
Status FDT_ScanLevelFull(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces);
// kind: kLevelCarry or kLevelRecheck.
Status FDT_ScanLevelCarry(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces, LevelKind kind);
// Appends the hit of window w (and of one neighbour that passes) to hits; next is the
// list entry after w, or null.
Status FDT_RecordCandidate(MemHandle mem, const ScanWindow* w, const ScanWindow* next,
                         PointCascade* model, Sequence* hits, int32_t score, int32_t k, int32_t o,
                         DetectorEngine* e);
Status FDT_CollectKnownFaces(MemHandle mem, DetectorFaceList* faces, Sequence* known,
                           DetectorEngine* e);
// Maps a carried window onto the next (1.2 times larger) level.
int32_t CarryCoordinate(int32_t v);

// ---- verification
Status FDT_VerifyNewFaces(MemHandle mem, DetectorFaceList* faces, DetectorEngine* e);

// ---- driver
int32_t FDT_DetectPyramid(MemHandle mem, FaceDetector* d, BlockStore* store,
                          FaceFoundCallback found, int32_t user);
void FDT_UpdateMinScale(DetectorEngine* e, DetectorFaceList* faces);
// Groups the hits left after a level loop that found no face, orientation by
// orientation, until one yields faces (found becomes 2).
Status FDT_FallbackGrouping(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces,
                             BlockStore* store, FaceFoundCallback found, int32_t user);
int32_t FDT_NextOrientation(DetectorEngine* e, int32_t pass);

// ---- pyramid arithmetic shared with the tests
struct PyramidPlan {
    double top;
    int32_t k;
    double seed;  // threshold seed: top when k is odd, else 0
};
PyramidPlan PlanPyramid(int32_t workW, int32_t workH);
double ThresholdScale(const PyramidPlan& plan);
float WorkingScale(int32_t w, int32_t h, int32_t sizeUnit);

// ---- test entry: a detector over caller-supplied model tables.
struct ModelSet {
    const uint8_t* rect[5];  // frontal, pose 1, pose 2 (mirror), pose 3, pose 4 (mirror)
    uint32_t rectSize[5];
    const uint8_t* point[5];
    uint32_t pointSize[5];
};
int32_t FDT_CreateDetectorWithModels(MemHandle mem, FaceDetector** out, int32_t orientationMode,
                                     int32_t sizeUnit, int32_t maxFaces, const ModelSet& models);

}  // namespace vpl_detect
