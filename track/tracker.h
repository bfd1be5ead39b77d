// Tracker internals: the engine's records and the operations its units share. Nothing
// outside track/ includes this header.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"
#include "track/track.h"
#include "vision/vision.h"

namespace ftk {

// Largest face capacity: face labels in the search mask are one byte, face n + 2.
constexpr int32_t kMaxCapacity = 254;
// Largest size unit: above it the working image gets wider than the 255 pixels that the
// packed window positions and the 256-entry integral rows address.
constexpr int32_t kMaxSizeUnit = 16;
constexpr int32_t kPatchSide = 41;
constexpr int32_t kWindowSide = 20;
constexpr int32_t kColourBins = 1331;
constexpr int32_t kPoseGroups = 6;
constexpr int32_t kHitRecordBytes = 56;

enum SearchMode : int32_t { kWholeFrame = 0, kWideCrop = 1, kCentreCrop = 2, kQuadrant = 3 };

// Position classes of a face (a bit set over all faces).
enum : int32_t {
    kClassWhole = 0x01,
    kClassWide = 0x02,
    kClassCentre = 0x04,
    kClassTopLeft = 0x08,
    kClassBottomLeft = 0x10,
    kClassTopRight = 0x20,
    kClassBottomRight = 0x40,
    kClassQuadrants = 0x78
};

// Width, height, format and plane-0 pitch of the stream, fixed at creation.
struct FrameGeometry {
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t pitch;
};

// One frame as the preparers read it: for the multi-plane formats the three planes, for
// the single-plane formats plane 0 only (the other words are zero).
struct TrackerImage {
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t pitch[3];
    const uint8_t* plane[3];
    int32_t reserved;
};

struct MotionRecord {
    int32_t prevCentreX;
    int32_t centreX;
    int32_t prevCentreY;
    int32_t centreY;
    int32_t prevSize;
    int32_t size;
};

struct ColourModel {
    int32_t histogram[kColourBins];
    int32_t weights[kColourBins];
};

struct FaceTable {
    int32_t count;
    int32_t centreGain;    // Q10
    int32_t velocityGain;  // Q10
    int32_t* size;
    FaceRect* rect;
    int32_t* state;
    int32_t* sizeVel;
    int32_t* hits;
    int32_t* centreX;
    int32_t* velX;
    int32_t* centreY;
    int32_t* velY;
    int32_t* pose;
    MotionRecord* motion;
    FaceRect* lastOutput;
    int32_t* colourFrames;
    int32_t* confirmed;
    int32_t* modelSlot;
    int32_t* slotInUse;
    int32_t* faceFlags;
    ColourModel* modelStore;
    int32_t histogram[kColourBins];
    int32_t* faceEnhance;
};

struct Point2 {
    int32_t x;
    int32_t y;
};

struct Box4 {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct TrackerState {
    ScratchArena* arena;
    ImageHeader* frameImage;
    ImageHeader* workLuma;
    ImageHeader* halfMask;
    ImageHeader* patchIntegral;
    ImageHeader* levelSqIntegral;
    ImageHeader* levelIntegral16;
    BoxPlaneSet levelPlanes;
    BoxPlaneSet patchPlanes;
    int32_t newFaces;
    int32_t newFacesMode;
    int32_t prevFaceCount;
    int32_t newFacesFrames;
    int32_t sizeUnit;
    int32_t fineStep;
    int32_t fineStepInv;
    int32_t wideStep;
    int32_t wideStepInv;
    int32_t baseStep;
    int32_t baseStepInv;
    int32_t enhancedFrame;
    int32_t darkScene;
    int32_t brightness;
    int32_t stopRequested;
    int32_t darkRetryCount;
    int32_t enhanceLevel;
    int32_t skinCycle;
    int32_t searchPhase;
    int32_t earlyOutputDone;
    int32_t runPosePair12;
    int32_t runPosePair34;
    int32_t framePrepared;
    Point2 centreCropOrigin;
    Point2 wideCropOrigin;
    int32_t quadrantStart;
    int32_t quadrantCount;
    int32_t quadrantFull;
    int32_t quadrantTrack;
    int32_t subPhase;
    ImageHeader* frameLuma;
    ImageHeader* frameU;
    ImageHeader* frameV;
    ImageHeader* enhancedLuma;
    int32_t modeWait[4];
    int32_t searchMode;
    TrackResult* result;
    int32_t trackingOn;
    Box4 searchRect;
    Box4 clipRect;
    ImageHeader* workU;
    ImageHeader* workV;
    ImageHeader* weightImage;
    int32_t format;
    int32_t orientationMode;
    int32_t orientation;
    int32_t framesSinceFull;
    int32_t capacity;
    int32_t fullFrame;
    int32_t hasFoundCallback;
    int32_t newFacePriority;
    int32_t outputLimit;
    int32_t redetectInterval;
    Box4 centreRegion;
    ScanWindow* scanWindows[4];
    int32_t windowCapacity;
    int32_t groupCounter;
    PointCascade* poseCascades[kPoseGroups];  // pose groups 1, 2, 3, 4, 0, 5
    Sequence* hitList;
    Sequence* confirmedList;
    Sequence* spareList;
    Sequence* knownFaceBoxes;
    int32_t grayModels;
    // Scan-level state of the multi-scale scan.
    double levelScale;
    int32_t levelStep;
    int32_t levelWidth;
    int32_t levelHeight;
    int32_t borderedLevel;
    int32_t carryLevel;
    int32_t gridCounts[4];
    int32_t carriedCounts[4][kPoseGroups];
    uint8_t* endHits[4];
    uint8_t* orientationHits[4];
    int32_t endHitCounts[4];
    int32_t orientationHitCounts[4];
    int32_t nothingNew;
    int32_t costSum;
    int32_t enhancedLumaDone;
    int32_t redetectPolicy;
    int32_t redetectRotation;
    int32_t debugOverlay;
    // Creation record: the geometry frames are checked against, and the largest scan level
    // the buffers of the level images and window arrays were sized for.
    FrameGeometry geometry;
    int32_t levelBoundWidth;
    int32_t levelBoundHeight;
    // Packed binding status of the cascades (CAS_BIND_* bits of any plane set refused).
    int32_t bindStatus;
    // 256-entry mapping table of the dark-scene stretches.
    int32_t* stretchTable;
    // Next face that policy 1 re-detects on a tracking frame.
    int32_t redetectStart;
};

// The handle: pose-0 cascade (also in poseCascades), state and face table.
struct Handle {
    PointCascade* poseZeroCascade;
    TrackerState* state;
    FaceTable* table;
};

// Index of a pose group in poseCascades.
constexpr int32_t poseSlot(int32_t group) { return group == 0 ? 4 : group == 5 ? 5 : group - 1; }

// ---- Lifecycle helpers (lifecycle.cpp)
void resetFaceTable(FaceTable* table, int32_t capacity);
int32_t orientationOfMode(int32_t mode, int32_t current);
bool isMultiPlane(int32_t format);

// Largest scan level (bordered levels included) and the window capacity for a working
// image of w x h; the scan builds no level larger than this.
struct ScanBounds {
    int32_t levelWidth;
    int32_t levelHeight;
    int32_t windowCapacity;
};
ScanBounds scanBounds(int32_t w, int32_t h);

// ---- Frame driver (frame_driver.cpp)
int32_t trackFrame(MemHandle mem, Handle* handle, const TrackerImage* image, TrackResult* result,
                   int32_t hint, TrackFoundCallback found, int32_t foundUser, TrackAbortCallback abort,
                   int32_t abortUser);
void prepareFrame(TrackerState* st, FaceTable* table);
void drawDebugBoxes(const TrackerImage* image, const TrackResult* result);

// ---- Dark-scene enhancement (dark_scene.cpp)
extern const int32_t LogTable[256];
extern const uint8_t BrighteningTable[256];
int32_t stretchLogInPlace(ImageHeader* image, int32_t* table);
void stretchLog(const ImageHeader* src, ImageHeader* dst, int32_t* table);
void enhanceDark(const ImageHeader* src, ImageHeader* dst, int32_t* table, int32_t level);

// ---- Scheduling (schedule.cpp)
void scheduleFrame(TrackerState* st, const FaceTable* table);
int32_t facePositionFlags(const TrackerState* st, const FaceTable* table);
void advanceSearchPhase(TrackerState* st, const FaceTable* table, int32_t flags);
void selectSearchMode(TrackerState* st, const FaceTable* table, int32_t flags);

// ---- Coordinate maps (coords.cpp)
void frameToWorking(int32_t x, int32_t y, int32_t size, const TrackerState* st, int32_t* xo, int32_t* yo,
                    int32_t* so);
void workingToFrame(int32_t x, int32_t y, int32_t size, const TrackerState* st, int32_t* xo, int32_t* yo,
                    int32_t* so);
// The quadrant register of the frame: quadrantFull on full detections, else quadrantTrack.
int32_t frameQuadrant(const TrackerState* st);

// ---- Passes of the search (passes.cpp)
int32_t fullDetectionPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero,
                          TrackResult* result, BlockStore* store, TrackFoundCallback found, int32_t foundUser,
                          TrackAbortCallback abort, int32_t abortUser);
int32_t regionDetectionPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero,
                            TrackResult* result, BlockStore* store, TrackFoundCallback found,
                            int32_t foundUser, TrackAbortCallback abort, int32_t abortUser);
int32_t trackingPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero,
                     TrackResult* result, BlockStore* store, TrackFoundCallback found, int32_t foundUser,
                     TrackAbortCallback abort, int32_t abortUser);
void dropBorderFaces(FaceTable* table, TrackerState* st);
void outputFaces(TrackResult* result, FaceTable* table, TrackerState* st);
int32_t initFaceModel(TrackerState* st, FaceTable* table, int32_t face);
void refreshFaceModel(TrackerState* st, FaceTable* table, int32_t face, const Box4& box);

}  // namespace ftk

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ftk::FrameGeometry) == 16, "FrameGeometry is four words");
static_assert(sizeof(ftk::TrackerImage) == 40, "TrackerImage is ten words");
static_assert(sizeof(ftk::MotionRecord) == 24, "MotionRecord is six words");
static_assert(sizeof(ftk::Handle) == 12, "the handle holds three pointers");
#endif
static_assert(sizeof(ftk::ColourModel) == 2 * 1331 * 4, "ColourModel: histogram and weights");
