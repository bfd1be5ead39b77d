// Detector records and the steps of one detection, shared by the detector's units.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"
#include "detect/detect.h"
#include "detect/image_prep.h"
#include "vision/vision.h"

namespace vpl_detect {

// Export limit and admission bound of the face list; the view has 30 more entries.
constexpr int32_t kFaceListSlack = 30;
constexpr int32_t kCropSide = 50;
constexpr int32_t kWindow = 20;
constexpr int32_t kPad = 6;
// Scan integrals are 512 entries wide and positions pack x into 9 bits: the scanned
// part of a level is at most 511 columns wide.
constexpr int32_t kIntegralCols = 512;
constexpr int32_t kMaxScanCols = 511;
constexpr int32_t kPackShift = 9;
constexpr double kPyramidStep = 0.8333333333333334;  // nearest double to 1 / 1.2

// Orientation search modes.
constexpr int32_t kModeAllFour = 8;
constexpr int32_t kModeFirstThree = 2;

// PoseCode = orientation x 16 + pose; pose -1 is a grouped frontal face.
inline int32_t MakePoseCode(int32_t orientation, int32_t pose) { return orientation * 16 + pose; }
// OrientationCode of an exported face: 1 to 12 for every PoseCode the scans make (a raw
// frontal hit folds to its orientation's upright code); kNoOrientation for codes no
// scan makes.
constexpr int32_t kNoOrientation = 0;
int32_t OrientationFromPoseCode(int32_t poseCode);
// True for the upright codes of a face (poses -1, 0, 1, 2) whose box is squared.
inline bool IsBaseOrientation(int32_t code) { return code >= 0 && code <= 4; }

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
    ScanWindow* windowLists[4];
    int32_t carried[20];
    int32_t gridCount[4];
    int32_t labelCounter;
    ImageHeader* luma;
    int32_t workW, workH;
    float workScale;
    int32_t levelW, levelH;
    int32_t levelQ10;
    double levelScale;
    double thresholdScale;
    int32_t found;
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
    int32_t recheck;
    BlockStore* store;
    // Capacity of the window block (entries) and the layout of packed positions.
    int32_t windowCapacity;  // entries of the whole window block
    int32_t listCapacity;    // entries of one list: the largest grid of any level
    int32_t boundW, boundH;
    int32_t scanW;  // columns of the current level that are scanned (at most kMaxScanCols)
    double pyramidTop;
    double thresholdSeed;
    // Observer of the pyramid walk (tests): each level's scale, kind and size.
    void (*levelObserver)(void* context, double scale, int32_t kind, int32_t lw, int32_t lh);
    void* levelObserverContext;
};

enum LevelKind { kLevelFull = 0, kLevelCarry = 1, kLevelRecheck = 2 };

}  // namespace vpl_detect

// The handle callers hold.
struct FaceDetector {
    vpl_detect::DetectorEngine* engine;
    vpl_detect::DetectorFaceList* faces;
    DetectResult* view;
};

namespace vpl_detect {

// ---- candidate lists (Sequences of FaceCandidate in the call's store)
inline int32_t ListSize(const Sequence* s) { return s ? s->total : 0; }
inline FaceCandidate* ListAt(const Sequence* s, int32_t i) {
    return static_cast<FaceCandidate*>(VIS_GetSequenceItem(s, i, nullptr));
}
inline bool ListPush(Sequence* s, const FaceCandidate& c, MemHandle mem) {
    return VIS_PushSequence(s, &c, mem) != nullptr;
}
// Copies a list into a new heap array (null for an empty list or no memory).
FaceCandidate* ListToArray(const Sequence* s, MemHandle mem);

// ---- grouping and face list
int32_t FDT_GroupCandidates(MemHandle mem, Sequence* in, Sequence* out, DetectorEngine* e,
                            int32_t minNeighbours);
void FDT_UpdateFaceList(DetectorFaceList* faces, DetectorEngine* e, Sequence* grouped,
                        Sequence* setAside, MemHandle mem, DetectResult* view,
                        FaceFoundCallback found, int32_t user);
int32_t FDT_MergeFinalFaces(MemHandle mem, Sequence* hits, Sequence* setAside,
                            DetectorFaceList* faces, DetectorEngine* e);
void FDT_CompactFaceList(DetectorFaceList* faces, DetectorEngine* e);
void FDT_RescaleForCallback(DetectResult* view, DetectorEngine* e);

// ---- export
void FDT_ExportFaces(DetectorFaceList* faces, DetectorEngine* e);
FaceRect FDT_SquareAroundCentre(FaceRect r, float factor);
void FDT_RescaleFaces(DetectResult* view, float workScale);

// ---- scan
bool IsPaddedLevel(const DetectorEngine* e);
int32_t GridStepQ10(int32_t levelQ10);
void FDT_BuildWindowGrid(DetectorEngine* e, ScanWindow* out, int32_t capacity, int32_t* count,
                         int32_t firstRow, int32_t lastRow, int32_t step, int32_t firstCol,
                         int32_t lastCol);
void FDT_ScanLevelFull(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces);
void FDT_ScanLevelCarry(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces);
// Appends the hit of window w (and of one neighbour that passes) to hits; next is the
// list entry after w, or null.
void FDT_RecordCandidate(MemHandle mem, const ScanWindow* w, const ScanWindow* next,
                         PointCascade* model, Sequence* hits, int32_t score, int32_t k, int32_t o,
                         DetectorEngine* e);
void FDT_CollectKnownFaces(MemHandle mem, DetectorFaceList* faces, Sequence* known,
                           DetectorEngine* e);
// Maps a carried window onto the next (1.2 times larger) level.
int32_t CarryCoordinate(int32_t v);

// ---- verification
void FDT_VerifyNewFaces(MemHandle mem, DetectorFaceList* faces, DetectorEngine* e);

// ---- driver
int32_t FDT_DetectPyramid(MemHandle mem, FaceDetector* d, BlockStore* store,
                          FaceFoundCallback found, int32_t user);
void FDT_UpdateMinScale(DetectorEngine* e, DetectorFaceList* faces);
// Groups the hits left after a level loop that found no face, orientation by
// orientation, until one yields faces (found becomes 2). 0, or 4 on no memory.
int32_t FDT_FallbackGrouping(MemHandle mem, DetectorEngine* e, DetectorFaceList* faces,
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
