// Tracker lifecycle: creation with its working images and cascades, destruction, the
// settings, the version record and the working-scale computations.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "models/models.h"
#include "platform/picture_layout.h"
#include "track/tracker.h"

namespace ftk {
namespace {

constexpr int32_t kInitialInterval = 2;
constexpr int32_t kInitialCentreGain = 870;  // about smoothing level 3 (1024 - 51 x 3 is 871)
// A Q10 weight of about 0.4: outputFaces gives it to the latest displacement of a centre when it
// updates the velocity, and the remaining 615 of 1024 go to the velocity held so far.
constexpr int32_t kVelocityGain = 409;
constexpr int32_t kModelScales = 3;
constexpr int32_t kPatchIntegralWidth = 42;
constexpr int32_t kPatchIntegralRows = 44;
constexpr int32_t kStretchTableBytes = 256 * 4;

const TrackerVersion kVersion = {3,
                                 1,
                                 12019,
                                 86,
                                 "Face tracking engine 3.1.12019.86",
                                 "11/27/2013",
                                 "Copyright the library's authors."};

// Point tables by pose group 0..5: the tracker's own frontal table, the half-profile pair
// and the tilted pair (each mirror loaded with its parent), and the detector's frontal scan.
const ModelTable& TrackFrontalModel = PointModelTrack;
const ModelTable& HalfProfileModel = PointModelPose1;
const ModelTable& HalfProfileMirrorModel = PointModelPose2;
const ModelTable& TiltedModel = PointModelPose3;
const ModelTable& TiltedMirrorModel = PointModelPose4;
const ModelTable& ScanFrontalModel = PointModelFrontal;

// Anything but the three RGB layouts falls to 2 channels, planar ones included, so the result
// shapes the header laid over the caller's frame and is no count of samples per pixel.
int32_t frameChannels(int32_t format) {
    switch (format) {
    case VPL_PIX_BGR24:
    case VPL_PIX_RGB24: return 3;
    case VPL_PIX_BGRX32: return 4;
    default: return 2;
    }
}

// Carves the state's images and arrays from the arena, or, without an arena, only adds up
// the bytes they take, so that the arena is made exactly as large as its contents.
class Carver {
public:
    // A null arena selects measuring: the same calls then add up bytes and hand back null.
    // Counting comes before that test in each carving method, so both modes go through the same
    // sums.
    explicit Carver(ScratchArena* arena) : arena_(arena) {}
    uint64_t bytes() const { return bytes_; }
    bool failed() const { return failed_; }

    ImageHeader* image(int32_t w, int32_t h, uint32_t depth, int32_t channels = 1) {
        const int32_t pitch = VIS_ImagePitch(w, depth, channels);
        // A negative pitch is clamped to zero first, because its conversion to an unsigned 64-bit
        // value would make the total enormous.
        add(sizeof(ImageHeader) + static_cast<uint64_t>(std::max(pitch, 0)) * static_cast<uint32_t>(h));
        if (arena_ == nullptr) return nullptr;
        return keep(VIS_CreateImage(VIS_SetPair(w, h), depth, channels, arena_));
    }
    ImageHeader* header(int32_t w, int32_t h, uint32_t depth, int32_t channels) {
        add(sizeof(ImageHeader));
        if (arena_ == nullptr) return nullptr;
        return keep(VIS_CreateImageHeader(VIS_SetPair(w, h), depth, channels, nullptr, arena_));
    }
    void planes(BoxPlaneSet* set, int32_t w, int32_t h) {
        const int32_t pitch = VIS_ImagePitch(w, VIS_DEPTH_8U, 1);
        // The pixels of the four planes are counted as one block, while their headers are rounded
        // up to the arena step one by one.
        add(4 * static_cast<uint64_t>(pitch) * static_cast<uint32_t>(h));
        for (int k = 0; k < 4; ++k) add(sizeof(ImageHeader));
        if (arena_ == nullptr) return;
        if (VIS_CreateBoxPlaneSet(set, VIS_SetPair(w, h), arena_) == 0) failed_ = true;
    }
    template <class T>
    T* array(uint64_t count) {
        add(count * sizeof(T));
        if (arena_ == nullptr) return nullptr;
        return keep(static_cast<T*>(VIS_ArenaAlloc(static_cast<int32_t>(count * sizeof(T)), arena_)));
    }

private:
    // Rounds up to a whole arena step by masking, which works only while VIS_ARENA_STEP is a power
    // of two. With a step of 16, for instance, a request of 40 bytes counts as 48.
    void add(uint64_t n) { bytes_ += (n + VIS_ARENA_STEP - 1) & ~static_cast<uint64_t>(VIS_ARENA_STEP - 1); }
    template <class T>
    T* keep(T* p) {
        // The failure is remembered, not acted on, so layOut can run to its end with null pointers
        // and createEngine needs a single test afterwards.
        if (p == nullptr) failed_ = true;
        return p;
    }

    ScratchArena* arena_;
    uint64_t bytes_ = 0;
    bool failed_ = false;
};

// Every image and array of the state, at the sizes fixed by the working image.
void layOut(Carver& carve, TrackerState* st, const FrameGeometry& g, int32_t w, int32_t h, bool wide64,
            const ScanBounds& bounds) {
    // Chroma and mask sides are half the luma sides, rounded up. createEngine passes even sides,
    // so the rounding changes nothing for the images made there.
    const int32_t cw = (w + 1) >> 1;
    const int32_t ch = (h + 1) >> 1;
    const int32_t lw = bounds.levelWidth;
    const int32_t lh = bounds.levelHeight;
    // A header without pixels: it describes the caller's frame, and its pitch is replaced by the
    // caller's own once carving has succeeded.
    st->frameImage = carve.header(g.width, g.height, VIS_DEPTH_8U, frameChannels(g.format));
    st->workLuma = carve.image(w, h, VIS_DEPTH_8U);
    st->halfMask = carve.image(cw, ch, VIS_DEPTH_8U);
    st->patchIntegral = carve.image(kPatchIntegralWidth, kPatchIntegralRows, VIS_DEPTH_16S);
    // The extra row and column hold the zero border that an integral image starts from. Entries
    // are 64 bits wide when FTK_WorkingScale has raised its wide64 flag.
    st->levelSqIntegral = carve.image(lw + 1, lh + 1, wide64 ? VIS_DEPTH_64S : VIS_DEPTH_32S);
    st->levelIntegral16 = carve.image(256, lh + 3, VIS_DEPTH_16S);
    carve.planes(&st->levelPlanes, lw, lh);
    carve.planes(&st->patchPlanes, kPatchSide, kPatchSide);
    st->frameLuma = carve.image(w, h, VIS_DEPTH_8U);
    st->frameU = carve.image(cw, ch, VIS_DEPTH_8U);
    st->frameV = carve.image(cw, ch, VIS_DEPTH_8U);
    st->enhancedLuma = carve.image(w, h, VIS_DEPTH_8U);
    st->workU = carve.image(cw, ch, VIS_DEPTH_8U);
    st->workV = carve.image(cw, ch, VIS_DEPTH_8U);
    st->weightImage = carve.image(w, h, VIS_DEPTH_8U);
    for (auto& windows : st->scanWindows) windows = carve.array<ScanWindow>(static_cast<uint32_t>(bounds.windowCapacity));
    const uint64_t hitBytes = static_cast<uint64_t>(st->capacity) * kHitRecordBytes;
    for (auto& hits : st->endHits) hits = carve.array<uint8_t>(hitBytes);
    for (auto& hits : st->orientationHits) hits = carve.array<uint8_t>(hitBytes);
    st->stretchTable = carve.array<int32_t>(256);
    static_assert(kStretchTableBytes == 256 * sizeof(int32_t), "stretch table of 256 entries");
}

// The face table in one block: header, then the per-face arrays in the header's order.
size_t faceTableBytes(int32_t c) {
    // The factor 15 is the number of int32_t arrays that layOutFaceTable takes, next to two
    // FaceRect arrays, one of motion records and one of colour models. An array added there must
    // be counted here too, or the last ones run past the block.
    const size_t n = static_cast<size_t>(c);
    return sizeof(FaceTable) + n * (sizeof(int32_t) * 15 + sizeof(FaceRect) * 2 + sizeof(MotionRecord) +
                                    sizeof(ColourModel));
}

void layOutFaceTable(FaceTable* t, int32_t c) {
    uint8_t* p = reinterpret_cast<uint8_t*>(t) + sizeof(FaceTable);
    const size_t n = static_cast<size_t>(c);
    // Points a field at the current position and moves on by n elements of that field's own type,
    // so the order of the calls below is the memory layout.
    auto take = [&](auto*& field) {
        using T = std::remove_reference_t<decltype(*field)>;
        field = reinterpret_cast<T*>(p);
        p += n * sizeof(T);
    };
    // ColourModels first: the largest element keeps the others aligned behind it.
    take(t->modelStore);
    take(t->size);
    take(t->rect);
    take(t->state);
    take(t->sizeVel);
    take(t->hits);
    take(t->centreX);
    take(t->velX);
    take(t->centreY);
    take(t->velY);
    take(t->pose);
    take(t->motion);
    take(t->lastOutput);
    take(t->colourFrames);
    take(t->confirmed);
    take(t->modelSlot);
    take(t->slotInUse);
    take(t->faceFlags);
    take(t->faceEnhance);
}

void releaseCascades(MemHandle mem, PointCascade** cascades) {
    // Pose groups 5, 1, 2, 3, 4 and then 0.
    static constexpr int32_t kOrder[] = {5, 1, 2, 3, 4, 0};
    for (int32_t group : kOrder) {
        PointCascade*& c = cascades[poseSlot(group)];
        // Empty entries are skipped, which lets this run on a set that loadCascades left half
        // filled.
        if (c != nullptr) CAS_ReleasePointCascade(&c, 0, mem, 0, nullptr);
        c = nullptr;
    }
}

// Everything an engine holds, complete or partly built.
void destroyParts(MemHandle mem, TrackerState* st, FaceTable* table, Handle* handle) {
    if (st != nullptr) {
        // The arena and the cascades are reached through the state, so both go before the state
        // itself is freed. During a failed creation the handle passed in is null, and the table
        // may be null as well.
        VIS_ArenaDestroy(&st->arena);
        releaseCascades(mem, st->poseCascades);
        VIS_Free(&st, mem);
    }
    VIS_Free(&table, mem);
    VIS_Free(&handle, mem);
}

// Stops at the first cascade that can't be loaded and leaves the earlier ones in the array, where
// destroyParts finds and releases them.
int32_t loadCascades(MemHandle mem, PointCascade** cascades) {
    struct Load {
        int32_t group;
        const ModelTable* model;
        int32_t parentGroup;  // -1: none
    };
    // A mirror takes its parent from the array being filled, so group 1 has to stand before group
    // 2 and group 3 before group 4.
    const Load loads[] = {{0, &TrackFrontalModel, -1},    {5, &ScanFrontalModel, -1},
                          {1, &HalfProfileModel, -1},     {2, &HalfProfileMirrorModel, 1},
                          {3, &TiltedModel, -1},          {4, &TiltedMirrorModel, 3}};
    for (const Load& l : loads) {
        PointCascade* parent = l.parentGroup < 0 ? nullptr : cascades[poseSlot(l.parentGroup)];
        PointCascade* c = l.model->data == nullptr
                              ? nullptr
                              : CAS_LoadPointCascade(mem, parent, l.model->data, kModelScales);
        if (c == nullptr) return FTK_ERR_MODEL_LOAD;
        cascades[poseSlot(l.group)] = c;
    }
    return FTK_OK;
}

// Adding a half and truncating rounds correctly for values of zero and above, which the scale
// factors are; -1.2 would become 0.
int32_t roundHalfUp(float v) { return static_cast<int32_t>(v + 0.5f); }

// Derives three frame-to-working scales in Q10, each with its inverse. For a 640 x 480 frame and a
// 160 x 120 working image, s is 4, so baseStep is 4096 and baseStepInv 256. The base scale covers
// the whole frame, the fine and wide ones a centred part of it.
void setGeometry(TrackerState* st, int32_t W, int32_t H, int32_t w, int32_t h, float s) {
    const int32_t L = H < W ? W : H;
    st->baseStep = roundHalfUp(s * 1024.0f);
    st->baseStepInv = roundHalfUp(1024.0f / s);
    float f = 1.0f;
    if (L > 320) {
        // With a longer side of 640 this gives 320 / 160 = 2, so fineStep is 2048. The crop starts
        // at a quarter of each side, (160, 120), and 160 x 120 working pixels cover the middle 320
        // x 240.
        f = static_cast<float>((L + 1) >> 1) / 160.0f;
        st->centreCropOrigin = {(W + 1) >> 2, (H + 1) >> 2};
    } else {
        // Up to 320 pixels the fine scale stays 1, and the crop is a working-size window centred
        // in the frame: 320 against 160 puts its left edge at 80.
        st->centreCropOrigin = {(W - w + 1) >> 1, (H - h + 1) >> 1};
    }
    st->fineStep = roundHalfUp(f * 1024.0f);
    st->fineStepInv = roundHalfUp(1024.0f / f);
    // The wide crop takes in one and a half times the fine one. In the 640 x 480 example the step
    // is 3072, the crop 480 x 360 and its origin (80, 60).
    const float g = 1.5f * f;
    st->wideStep = roundHalfUp(g * 1024.0f);
    st->wideStepInv = roundHalfUp(1024.0f / g);
    st->wideCropOrigin = {(W - ((w * st->wideStep + 512) >> 10) + 1) >> 1,
                          (H - ((h * st->wideStep + 512) >> 10) + 1) >> 1};
    // The corners are given on a 160 x 120 grid and scaled to the working image with rounding: 160
    // x 120 yields 32, 35, 127, 85, and a width of 80 puts the left edge at 16.
    st->centreRegion = {(w * 32 + 80) / 160, (h * 35 + 60) / 120, (w * 127 + 80) / 160, (h * 85 + 60) / 120};
}

void setDefaults(TrackerState* st, const FrameGeometry& g, TrackResult* result, int32_t mode, int32_t c) {
    st->format = g.format;
    st->orientationMode = mode;
    st->grayModels = g.format == VPL_PIX_UYVY_GREY ? 1 : 0;
    st->capacity = c;
    st->outputLimit = c;
    st->redetectInterval = kInitialInterval;
    st->newFacePriority = 0;
    st->trackingOn = 1;
    st->fullFrame = 1;
    st->framePrepared = 1;
    st->framesSinceFull = 0;
    st->brightness = 255;
    st->redetectPolicy = 2;
    st->debugOverlay = 0;
    st->subPhase = 3;  // the first full detection then runs SearchMode 0
    st->quadrantFull = -1;
    st->quadrantTrack = -1;
    st->quadrantStart = 1;
    st->quadrantCount = 0;
    st->searchPhase = 0;
    st->skinCycle = 0;
    st->result = result;
    // Right and bottom are inclusive, hence the minus one. FTK_SetRegions writes the same
    // convention.
    st->searchRect = {0, 0, g.width - 1, g.height - 1};
    st->clipRect = st->searchRect;
    st->orientation = mode == 4 ? 2 : mode == 5 ? 3 : 1;
    st->geometry = g;
}

bool formatAccepted(int32_t format) { return vpl::acceptedLayout(static_cast<uint32_t>(format), vpl::kTrack) != nullptr; }

// Frames above this side make the Q10 position arithmetic of the frame maps overflow.
constexpr int32_t kMaxFrameSide = 65535;

// Arguments are checked before anything is allocated, and later failures go through fail. The
// caller's result and out are written at the very end, so an error leaves both as they were.
int32_t createEngine(MemHandle mem, const FrameGeometry* g, TrackResult* result, TrackerHandle** out,
                     int32_t orientationMode, int32_t sizeUnit, int32_t c) {
    if (g == nullptr || result == nullptr || out == nullptr) return FTK_ERR_INVALID_ARG;
    if (c < 1 || c > kMaxCapacity) return FTK_ERR_INVALID_ARG;
    if (!formatAccepted(g->format)) return FTK_ERR_INVALID_ARG;
    // A frame below 2 x 2 has no working image (its sides are made even).
    if (g->width < 2 || g->height < 2 || g->width > kMaxFrameSide || g->height > kMaxFrameSide) {
        return FTK_ERR_INVALID_ARG;
    }
    const int32_t W = g->width;
    const int32_t H = g->height;
    if (orientationMode < 1 || orientationMode > 9) orientationMode = 1;
    const int32_t L = H < W ? W : H;
    int32_t unit = std::min(std::max(sizeUnit, 0), kMaxSizeUnit);
    // Keeps 20 x unit from exceeding the longer side: with L = 300 a unit of 16 becomes 15. A tiny
    // frame may end at 0 or 1 here, which FTK_WorkingScale then raises to 2.
    if (unit * 20 >= L) unit = L / 20;
    // Must start at zero, since FTK_WorkingScale sets the flag but doesn't clear it.
    int32_t wide64 = 0;
    const float s = FTK_WorkingScale(W, H, unit, &wide64);
    // Rounds to the nearest pixel and then drops the lowest bit to make the side even. A height of
    // 362 at scale 4 gives 90.5, then 91, and ends as 90.
    const int32_t w = static_cast<int32_t>(static_cast<float>(W) / s + 0.5f) & ~1;
    const int32_t h = static_cast<int32_t>(static_cast<float>(H) / s + 0.5f) & ~1;

    auto* st = static_cast<TrackerState*>(VIS_Alloc(sizeof(TrackerState), mem));
    if (st == nullptr) return FTK_ERR_NO_MEMORY;
    // Zeroing makes the arena and cascade pointers null from the start, so the unwinding in fail
    // can tell what has been created so far.
    MemSet(st, 0, sizeof(TrackerState));
    FaceTable* table = nullptr;
    // st and table are captured by reference, so the lambda sees what they hold at the moment of
    // failure. The rectangles are declared after it and therefore come in as an argument.
    auto fail = [&](int32_t code, FaceRect* rects) {
        VIS_Free(&rects, mem);
        destroyParts(mem, st, table, nullptr);
        return code;
    };
    // This array outlives the tracker's own parts: it is handed to the caller in result->faces and
    // released through the faces argument of FTK_DestroyTracker.
    auto* rects = static_cast<FaceRect*>(VIS_Alloc(static_cast<uint32_t>(c * sizeof(FaceRect)), mem));
    if (rects == nullptr) return fail(FTK_ERR_NO_MEMORY, nullptr);
    table = static_cast<FaceTable*>(VIS_Alloc(static_cast<uint32_t>(faceTableBytes(c)), mem));
    if (table == nullptr) return fail(FTK_ERR_NO_MEMORY, rects);
    // Clears the header alone and has to precede layOutFaceTable, whose array pointers it would
    // otherwise wipe out. The arrays behind the header are cleared separately below.
    MemSet(table, 0, sizeof(FaceTable));
    layOutFaceTable(table, c);
    table->centreGain = kInitialCentreGain;
    table->velocityGain = kVelocityGain;
    const size_t n = static_cast<size_t>(c);
    MemSet(table->lastOutput, 0, static_cast<uint32_t>(n * sizeof(FaceRect)));
    MemSet(table->pose, 0, static_cast<uint32_t>(n * sizeof(int32_t)));
    MemSet(table->faceFlags, 0, static_cast<uint32_t>(n * sizeof(int32_t)));
    resetFaceTable(table, c);

    if (loadCascades(mem, st->poseCascades) != FTK_OK) return fail(FTK_ERR_MODEL_LOAD, rects);

    setDefaults(st, *g, result, orientationMode, c);
    st->sizeUnit = unit;
    const ScanBounds bounds = scanBounds(w, h);
    st->windowCapacity = bounds.windowCapacity;
    st->levelBoundWidth = bounds.levelWidth;
    st->levelBoundHeight = bounds.levelHeight;
    // First pass: it adds up the arena size and leaves the state's image pointers null. The second
    // pass must get the same arguments, or the arena no longer matches what is carved from it.
    Carver measure(nullptr);
    layOut(measure, st, *g, w, h, wide64 != 0, bounds);
    // VIS_ArenaCreate takes a signed 32-bit size, so a larger total is refused before the cast
    // could truncate it.
    if (measure.bytes() > static_cast<uint64_t>(INT32_MAX)) return fail(FTK_ERR_NO_MEMORY, rects);
    st->arena = VIS_ArenaCreate(static_cast<int32_t>(measure.bytes()), mem);
    if (st->arena == nullptr) return fail(FTK_ERR_NO_MEMORY, rects);
    Carver carve(st->arena);
    layOut(carve, st, *g, w, h, wide64 != 0, bounds);
    if (carve.failed()) return fail(FTK_ERR_NO_MEMORY, rects);
    st->frameImage->pitch = g->pitch;
    setGeometry(st, W, H, w, h, s);

    // Pose 0 loses its last three stages, poses 1 to 4 their last one.
    for (int32_t group = 0; group < kPoseGroups; ++group) {
        PointCascade* cascade = st->poseCascades[poseSlot(group)];
        // Binding hands the cascades the images just carved, so it can't move ahead of the second
        // pass. It also runs before stageCount is cut. Its status bits are collected in bindStatus
        // and don't stop the creation.
        st->bindStatus |= CAS_BindPointCascadePacked(cascade, st->patchIntegral, st->levelSqIntegral,
                                                     st->levelIntegral16, &st->levelPlanes, &st->patchPlanes);
        if (group == 0) cascade->stageCount -= 3;
        if (group >= 1 && group <= 4) cascade->stageCount -= 1;
    }

    auto* handle = static_cast<Handle*>(VIS_Alloc(sizeof(Handle), mem));
    // The last point of failure; from here on the rectangles can pass to the caller without any
    // need to take them back.
    if (handle == nullptr) return fail(FTK_ERR_NO_MEMORY, rects);
    *handle = {st->poseCascades[poseSlot(0)], st, table};
    result->faces = rects;
    result->count = 0;
    result->orientation = st->orientation;
    *out = reinterpret_cast<TrackerHandle*>(handle);
    return FTK_OK;
}

// The public type is just another name for Handle, so the cast holds for pointers that
// FTK_CreateTracker returned and for no others.
Handle* fromTracker(TrackerHandle* tracker) { return reinterpret_cast<Handle*>(tracker); }

}  // namespace

// Clears what marks a slot as occupied, reported or tied to a colour model. modelSlot and
// slotInUse go together because they refer to each other. Pose, flags and geometry keep their old
// values; placeCandidate overwrites pose and flags when a face is admitted.
void resetFaceTable(FaceTable* t, int32_t capacity) {
    const uint32_t bytes = static_cast<uint32_t>(capacity) * sizeof(int32_t);
    MemSet(t->hits, 0, bytes);
    MemSet(t->state, 0, bytes);
    MemSet(t->colourFrames, 0, bytes);
    MemSet(t->confirmed, 0, bytes);
    MemSet(t->modelSlot, 0, bytes);
    MemSet(t->slotInUse, 0, bytes);
    MemSet(t->faceEnhance, 0, bytes);
    t->count = 0;
}

int32_t orientationOfMode(int32_t mode, int32_t current) {
    switch (mode) {
    case 1: case 2: case 3: return 1;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    // Modes outside 1 to 6 don't fix an orientation, so the one in force stays.
    default: return current;
    }
}

bool isMultiPlane(int32_t format) {
    switch (format) {
    case VPL_PIX_I420: case VPL_PIX_I422: case VPL_PIX_YV12:
    case VPL_PIX_NV12: case VPL_PIX_NV21: case VPL_PIX_NV16: return true;
    default: return false;
    }
}

ScanBounds scanBounds(int32_t w, int32_t h) {
    // The full-detection scan starts at the largest power of 1.2 below (min - 1) / 20; its
    // first level and the carry level after it carry a 10-pixel frame on each side.
    const int32_t m = std::min(w, h);
    // For a 160 x 120 image the limit is 119 / 20 = 5.95: the loop stops at 6.19, and dividing
    // once brings s back to 5.16. With a shorter side of 21 or less the loop doesn't run, s ends
    // at 0.83 and the level loop below is skipped.
    double s = 1.0;
    while (s < static_cast<double>(m - 1) / kWindowSide) s *= 1.2;
    s /= 1.2;
    int32_t lw = w;
    int32_t lh = h;
    // Grid windows of the largest level: at most (width - 21) x (height - 21).
    int64_t grid = static_cast<int64_t>(std::max(w - 21, 0)) * std::max(h - 21, 0);
    // The threshold lies a hair under 1 so that rounding gathered in s doesn't lose the unscaled
    // level. The 10-pixel frames matter for small images: 24 x 24 starts at s = 1 and needs a
    // level of 44 x 44.
    for (int level = 0; level < 2 && s > 0.9999999999999998; ++level) {
        const int32_t bw = static_cast<int32_t>(w / s) + 20;
        const int32_t bh = static_cast<int32_t>(h / s) + 20;
        lw = std::max(lw, bw);
        lh = std::max(lh, bh);
        grid = std::max<int64_t>(grid, static_cast<int64_t>(std::max(bw - 21, 0)) * std::max(bh - 21, 0));
        s *= 0.8333333333333334;
    }
    // The cascades address all four level planes with 16-bit offsets from plane 0: when the
    // working-size level does not allow that (near-square frames), the bound is the largest
    // finer level that does, and the scan stops before the levels beyond it.
    auto fits = [](int32_t bw, int32_t bh) {
        const int64_t pitch = VIS_ImagePitch(bw, VIS_DEPTH_8U, 1);
        // The farthest byte a window at the plane origin reaches: the start of the fourth plane
        // plus the window's last row and column. With a pitch of 160, 120 rows give 60659 and fit,
        // while 160 rows already exceed 65535.
        return 3 * pitch * bh + (kWindowSide - 1) * pitch + (kWindowSide - 1) <= 0xFFFF;
    };
    if (!fits(lw, lh)) {
        int32_t pw = w, ph = h;
        // Shrinks by 1.2, 1.44 and so on until the offsets fit or a side gets down to 21. For 160
        // x 160 the first attempt is 134 x 134.
        for (double k = 1.2; !fits(pw, ph) && pw > 21 && ph > 21; k *= 1.2) {
            pw = static_cast<int32_t>(w / k) + 1;
            ph = static_cast<int32_t>(h / k) + 1;
        }
        // The two framed levels are measured again by themselves, because lw and lh already
        // include the working size that has to drop out of the bound.
        int32_t bw = 0, bh = 0;
        double t = 1.0;
        while (t < static_cast<double>(m - 1) / kWindowSide) t *= 1.2;
        t /= 1.2;
        for (int level = 0; level < 2 && t > 0.9999999999999998; ++level) {
            bw = std::max(bw, static_cast<int32_t>(w / t) + 20);
            bh = std::max(bh, static_cast<int32_t>(h / t) + 20);
            t *= 0.8333333333333334;
        }
        lw = std::max(pw, bw);
        lh = std::max(ph, bh);
    }
    // For 160 x 120 this gives 69 and 49, hence 27048 windows against a full grid of 13761. For 22
    // x 22 both are 0 while the framed level has a grid of 441, so the capacity becomes 882.
    const int64_t gw = std::max((w - 21) >> 1, 0);
    const int64_t gh = std::max((h - 21) >> 1, 0);
    // About twice a working-size grid, the rest holding carried windows; an array that
    // could not hold the grid of the largest level gets room for two.
    int64_t capacity = 8 * gw * gh;
    if (capacity < grid) capacity = 2 * grid;
    // A minimum of one keeps the window arrays from being requested with zero length.
    return {lw, lh, static_cast<int32_t>(std::max<int64_t>(capacity, 1))};
}

}  // namespace ftk

using ftk::fromTracker;
using ftk::Handle;
using ftk::TrackerState;

extern "C" int32_t FTK_CreateTracker(MemHandle mem, const ImageBuffer* frame, TrackResult* result,
                                     TrackerHandle** out, int32_t orientationMode, int32_t sizeUnit,
                                     int32_t capacity) {
    // Tested here because the frame is read on the next line, before createEngine gets to check
    // its own arguments. The frame's pixels aren't touched, just its size, format and first pitch.
    if (frame == nullptr) return FTK_ERR_INVALID_ARG;
    const ftk::FrameGeometry g = {frame->width, frame->height, static_cast<int32_t>(frame->format), frame->pitch[0]};
    return ftk::createEngine(mem, &g, result, out, orientationMode, sizeUnit, capacity);
}

// The tracker and the rectangle array are released independently, and either may be absent.
// *tracker is set to null, so a repeated call with the same variable skips that part.
extern "C" int32_t FTK_DestroyTracker(MemHandle mem, TrackerHandle** tracker, FaceRect** faces) {
    if (tracker != nullptr && *tracker != nullptr) {
        Handle* h = fromTracker(*tracker);
        ftk::destroyParts(mem, h->state, h->table, h);
        *tracker = nullptr;
    }
    if (faces != nullptr && *faces != nullptr) VIS_Free(faces, mem);
    return FTK_OK;
}

namespace {

TrackerState* stateOf(TrackerHandle* tracker) { return tracker == nullptr ? nullptr : fromTracker(tracker)->state; }

}  // namespace

extern "C" int32_t FTK_SetRedetectInterval(TrackerHandle* tracker, int32_t interval) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr) return FTK_ERR_INVALID_ARG;
    // A negative interval is ignored without an error, and the earlier value stays in force.
    if (interval >= 0) st->redetectInterval = interval;
    return FTK_OK;
}

extern "C" int32_t FTK_SetNewFacePriority(TrackerHandle* tracker, int32_t priority) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr) return FTK_ERR_INVALID_ARG;
    // 1 and 3 let admitCandidates replace the face farthest from the centre, 2 the narrowest; 0,
    // also used for values out of range, replaces none.
    st->newFacePriority = priority >= 0 && priority <= 3 ? priority : 0;
    return FTK_OK;
}

extern "C" int32_t FTK_EnableTracking(TrackerHandle* tracker, int32_t on) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr) return FTK_ERR_INVALID_ARG;
    const int32_t value = on != 0 ? 1 : 0;
    // Repeating the current setting must return here, because the code below throws away counters
    // and, when switching off, the faces as well.
    if (value == st->trackingOn) return FTK_OK;
    st->trackingOn = value;
    st->darkRetryCount = 0;
    st->enhanceLevel = 0;
    st->prevFaceCount = 0;
    st->newFaces = 0;
    if (value == 1) {
        // Clears one pitch, the first row, of both integral images: the sums of the rows below
        // build on a zero row.
        MemSet(st->patchIntegral->data, 0, static_cast<uint32_t>(st->patchIntegral->pitch));
        MemSet(st->levelSqIntegral->data, 0, static_cast<uint32_t>(st->levelSqIntegral->pitch));
    } else {
        ftk::FaceTable* table = fromTracker(tracker)->table;
        st->framesSinceFull = 0;
        st->orientation = ftk::orientationOfMode(st->orientationMode, st->orientation);
        // Dropping the faces also zeroes the reported count, so a caller doesn't go on reading
        // faces the table no longer holds.
        if (table->count > 0) ftk::resetFaceTable(table, st->capacity);
        if (st->result != nullptr) st->result->count = 0;
    }
    return FTK_OK;
}

extern "C" int32_t FTK_SetSmoothingLevel(TrackerHandle* tracker, int32_t level) {
    if (tracker == nullptr) return FTK_ERR_INVALID_ARG;
    // Level 0 gives 1024, where the measured centre counts alone; level 10 gives 514, where the
    // prediction weighs almost as much. Levels outside that range are clamped.
    fromTracker(tracker)->table->centreGain = 1024 - 51 * std::min(std::max(level, 0), 10);
    return FTK_OK;
}

extern "C" int32_t FTK_SetOutputLimit(TrackerHandle* tracker, int32_t limit) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr) return FTK_ERR_INVALID_ARG;
    st->outputLimit = limit >= 1 && limit <= st->capacity ? limit : st->capacity;
    return FTK_OK;
}

extern "C" int32_t FTK_SetRedetectPolicy(TrackerHandle* tracker, int32_t policy) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr) return FTK_ERR_INVALID_ARG;
    st->redetectPolicy = policy;
    return FTK_OK;
}

extern "C" int32_t FTK_SetDebugOverlay(TrackerHandle* tracker, int32_t on) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr || (on != 0 && on != 1)) return FTK_ERR_INVALID_ARG;
    st->debugOverlay = on;
    return FTK_OK;
}

// Takes two inclusive rectangles as left, top, right, bottom: the search region first, then the
// one that outputFaces clips to. Null restores the whole frame for both.
extern "C" int32_t FTK_SetRegions(TrackerHandle* tracker, const int32_t* regions) {
    TrackerState* st = stateOf(tracker);
    if (st == nullptr) return FTK_ERR_INVALID_ARG;
    const int32_t W = st->geometry.width;
    const int32_t H = st->geometry.height;
    if (regions == nullptr) {
        st->searchRect = {0, 0, W - 1, H - 1};
        st->clipRect = st->searchRect;
        return FTK_OK;
    }
    // Both rectangles are checked before either is stored, so a bad second one leaves the earlier
    // regions untouched.
    for (int r = 0; r < 8; r += 4) {
        if (regions[r] < 0 || regions[r + 1] < 0 || regions[r + 2] > W - 1 || regions[r + 3] > H - 1) {
            return FTK_ERR_INVALID_ARG;
        }
    }
    st->searchRect = {regions[0], regions[1], regions[2], regions[3]};
    st->clipRect = {regions[4], regions[5], regions[6], regions[7]};
    return FTK_OK;
}

extern "C" int32_t FTK_IsFramePrepared(TrackerHandle* tracker) {
    TrackerState* st = stateOf(tracker);
    return st == nullptr ? FTK_ERR_INVALID_ARG : st->framePrepared;
}

extern "C" const TrackerVersion* FTK_GetVersion(void) { return &ftk::kVersion; }

// Counts the powers of 1.2, from 1 upwards, that lie below (shorter side - 1) / 20. For 160 x 120
// the limit is 5.95 and the last power under it 5.16, so the result is 10; a shorter side of 21 or
// less gives 0.
extern "C" int32_t FTK_CountScales(int32_t a, int32_t b) {
    const double limit = (static_cast<double>(std::min(a, b)) - 1.0) / 20.0;
    double x = 1.0;
    int32_t n = 0;
    while (x < limit) {
        ++n;
        x *= 1.2;
    }
    return n;
}

// The longer side is scaled down to 20 x unit pixels and never enlarged. 640 x 480 with unit 8 has
// a bound of 160 and a scale of 4.
extern "C" float FTK_WorkingScale(int32_t width, int32_t height, int32_t unit, int32_t* wide64) {
    // Units 9 to 16 count as 8; below 2 as 2.
    if (unit >= 9 && unit <= 16) unit = 8;
    if (unit < 2) unit = 2;
    int64_t bound = 20 * static_cast<int64_t>(unit);
    const int32_t L = height < width ? width : height;
    float scale;
    if (bound >= height && bound >= width) {
        scale = 1.0f;
        // A frame that fits keeps its size, so the wide64 test below has to judge its real longer
        // side instead of the larger bound.
        bound = L;
    } else {
        scale = static_cast<float>(L) / static_cast<float>(bound);
    }
    if (bound > 200 && wide64 != nullptr) *wide64 = 1;
    return scale;
}
