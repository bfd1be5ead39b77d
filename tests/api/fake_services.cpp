/*
 * Supplies the engine's service table with functions that log their calls, copy chosen arguments
 * into one shared record and return either success or a result the test picked beforehand. A test
 * resets the record, sets results, runs engine code with the table, then reads the log and the
 * copies. Results that change from call to call come from lists read in order, and the counters
 * walking those lists sit in the same record, so a reset rewinds them as well.
 */
#include "tests/api/fake_services.h"

#include <cstdlib>

namespace vpl_test {

namespace {

FakeWorld g_world;
// Distinct addresses stand in for the components' handles; the engine never looks inside.
int32_t g_handles[32];
ReshapeEngine* const kReshaper = reinterpret_cast<ReshapeEngine*>(&g_handles[0]);
FaceDetector* const kDetector = reinterpret_cast<FaceDetector*>(&g_handles[1]);
// Softening handles use slots 8 to 15 and trackers slots 16 to 23, so the two kinds never share an
// address. The slots repeat after eight: index 0 and index 8 both give slot 8.
SoftenHandle softenHandle(int i) { return reinterpret_cast<SoftenHandle>(&g_handles[8 + i % 8]); }
TrackerHandle* trackerHandle(int i) { return reinterpret_cast<TrackerHandle*>(&g_handles[16 + i % 8]); }
// Kept outside FakeWorld, so resetWorld() does not rewind it. Which slot a test's first softening
// handle gets depends on the tests run before it, so compare handles with null or with each other,
// not with a fixed slot.
int g_nextSoften = 0;

void log(const std::string& entry) { g_world.log.push_back(entry); }

// The counter moves on even after the list has run out, so it stays a true count of calls. With
// results {2, 0}, the first call gets 2 and every later one gets 0.
int32_t next(std::vector<int32_t>& results, size_t& calls) {
    const size_t i = calls++;
    return i < results.size() ? results[i] : 0;
}

int32_t frsInit(MemHandle, ReshapeEngine** out) {
    log("FRS_Init");
    // On a failed start *out keeps what the caller had in it, so a caller that relied on it being
    // cleared would show up in a test.
    if (g_world.frsInitResult == 0) *out = kReshaper;
    return g_world.frsInitResult;
}
int32_t frsUninit(ReshapeEngine*) {
    log("FRS_Uninit");
    return 0;
}
int32_t frsSetLevels(ReshapeEngine*, int32_t slim, int32_t eyes) {
    log("FRS_SetLevels " + std::to_string(slim) + " " + std::to_string(eyes));
    return 0;
}
int32_t frsProcess(ReshapeEngine*, ImageBuffer* image, const ReshapeFaces* faces, ImageBuffer* work,
                   ProgressCallback progress, int32_t user) {
    // The expected call works in place with no callback, user value or key points. A departure
    // adds "other" or " extra" to the entry, so a test comparing whole entries fails without
    // checking each argument itself.
    log("FRS_Process " + std::to_string(faces->count) + (image == work ? " same" : " other") +
        (progress == nullptr && user == 0 && faces->keyPoints == nullptr ? "" : " extra") + " orientation " +
        std::to_string(faces->orientations[0]));
    g_world.reshapeFaces.push_back(faces->faces[0]);
    // The struct is copied, but its plane pointers still lead to the caller's pixels. Once that
    // picture is gone they are good only for comparing addresses.
    g_world.reshapePictures.push_back(*image);
    return next(g_world.frsProcessResults, g_world.frsCalls);
}
int32_t frsApplied(const ReshapeEngine*, int32_t face) {
    log("FRS_GetAppliedEffects " + std::to_string(face));
    // Queries have a counter apart from FRS_Process calls, so entry i answers the i-th query,
    // whatever face number is asked for.
    const size_t i = g_world.frsAppliedQueries++;
    return i < g_world.frsAppliedEffects.size() ? g_world.frsAppliedEffects[i]
                                                : FRS_EFFECT_SLIM | FRS_EFFECT_EYES;
}
int32_t rdeDetect(const RedEyeImage* image, const RedEyeParams* params, RedEyeWorkMem* work, RedEyeResult*,
                  int32_t capacity, RedEyeProgressFn progress, int32_t, RedEyeFace* faces,
                  int32_t count, int32_t mode) {
    log("RDE_DetectEyes capacity " + std::to_string(capacity) + " faces " + std::to_string(count) + " mode " +
        std::to_string(mode) + (params == nullptr && progress == nullptr ? "" : " extra") + " work " +
        std::to_string(work->count) + " " + std::to_string(work->size));
    g_world.redEyeImage = *image;
    g_world.redEyeFaces.assign(faces, faces + count);
    return g_world.rdeDetectResult;
}
int32_t rdeCorrect(const RedEyeImage*, int32_t, RedEyeWorkMem*, RedEyeResult*, int32_t eyes, int32_t band) {
    log("RDE_CorrectEyes " + std::to_string(eyes) + " band " + std::to_string(band));
    return g_world.rdeCorrectResult;
}
int32_t vgmInit(MemHandle, int32_t mode, SoftenHandle* out) {
    log("VGM_Init " + std::to_string(mode));
    const int32_t result = mode == VPL_MODE_PREVIEW ? g_world.vgmPreviewInitResult : g_world.vgmInitResult;
    // Only a successful start takes a new handle number and writes *out.
    if (result == 0) {
        *out = softenHandle(g_nextSoften++);
    }
    return result;
}
int32_t vgmUnInit(SoftenHandle handle) {
    log(std::string("VGM_UnInit") + (handle == nullptr ? " null" : ""));
    return 0;
}
int32_t vgmReset(SoftenHandle handle, const SoftenImage* image, const SoftenFaces* faces) {
    log("VGM_ResetFacesInImage " + std::to_string(faces->count));
    g_world.softenHandlesUsed.push_back(handle);
    g_world.softenImages.push_back(*image);
    // The face and angle arrays are copied out whole, one list per call, so a test can look at
    // each softening pass after the engine has returned.
    g_world.softenFaces.emplace_back(faces->faces, faces->faces + faces->count);
    g_world.softenAngles.emplace_back(faces->angles, faces->angles + faces->count);
    return 0;
}
int32_t vgmSetLevel(SoftenHandle handle, int32_t level) {
    log("VGM_SetSoftenLevel " + std::to_string(level));
    g_world.softenHandlesUsed.push_back(handle);
    return 0;
}
int32_t vgmSetModel(SoftenHandle handle, int32_t model) {
    log("VGM_SetSoftenModel " + std::to_string(model));
    g_world.softenHandlesUsed.push_back(handle);
    return 0;
}
int32_t vgmSkinSoften(SoftenHandle handle, const SoftenImage* source, SoftenImage* destination, int32_t r1,
                      int32_t r2) {
    log(std::string("VGM_SkinSoften") + (source == destination && r1 == 0 && r2 == 0 ? "" : " extra"));
    g_world.softenHandlesUsed.push_back(handle);
    return next(g_world.skinSoftenResults, g_world.softenCalls);
}
int32_t fdtCreate(MemHandle, FaceDetector** out, int32_t orientationMode, int32_t sizeUnit, int32_t maxFaces) {
    log("FDT_CreateDetector " + std::to_string(orientationMode) + " " + std::to_string(sizeUnit) + " " +
        std::to_string(maxFaces));
    if (g_world.fdtCreateResult != 0) return g_world.fdtCreateResult;
    ++g_world.fdtLive;
    *out = kDetector;
    return 0;
}
int32_t fdtDestroy(MemHandle, FaceDetector* detector) {
    log("FDT_DestroyDetector");
    // Only the handle that fdtCreate gave out lowers the count; a null pointer leaves it alone, so
    // a detector that was not destroyed still shows in fdtLive.
    if (detector == kDetector) --g_world.fdtLive;
    return 0;
}
int32_t fdtDetect(MemHandle, FaceDetector*, ImageBuffer* image, DetectResult* result, FaceFoundCallback found,
                  int32_t user) {
    log(std::string("FDT_DetectFaces") + (found == nullptr && user == 0 ? "" : " extra"));
    // Rounds the caller's own record down to even sizes, 65 to 64 for example, and does so before
    // the error return, so the change is visible after a failed detection too.
    image->width &= ~1;
    image->height &= ~1;
    if (g_world.fdtDetectResult != 0) return g_world.fdtDetectResult;
    // At most ten entries are written, while fdtCount is reported separately and may be larger or
    // smaller. Each face written needs an entry at the same index in fdtOrientations.
    const size_t written = g_world.fdtFaces.size() < 10 ? g_world.fdtFaces.size() : 10;
    for (size_t i = 0; i < written; ++i) {
        result->faces[i] = g_world.fdtFaces[i];
        result->orientations[i] = g_world.fdtOrientations[i];
    }
    if (g_world.fdtWritesCount) result->count = g_world.fdtCount;
    return 0;
}
int32_t ftkCreate(MemHandle, const ImageBuffer* frame, TrackResult* result, TrackerHandle** out,
                  int32_t orientationMode, int32_t sizeUnit, int32_t capacity) {
    log("FTK_CreateTracker " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + " " +
        std::to_string(orientationMode) + " " + std::to_string(sizeUnit) + " " + std::to_string(capacity));
    if (g_world.ftkCreateResult != 0) return g_world.ftkCreateResult;
    // Belongs to the caller's result until ftkDestroy frees it. ftkTrack writes up to ten faces
    // here, so the capacity must cover the smaller of ten and ftkCount.
    result->faces = static_cast<FaceRect*>(std::calloc(static_cast<size_t>(capacity), sizeof(FaceRect)));
    result->count = 0;
    *out = trackerHandle(g_world.ftkCreated++);
    ++g_world.ftkLive;
    return 0;
}
int32_t ftkSetInterval(TrackerHandle*, int32_t interval) {
    log("FTK_SetRedetectInterval " + std::to_string(interval));
    return 0;
}
int32_t ftkTrack(MemHandle, TrackerHandle*, const ImageBuffer*, TrackResult* result, int32_t hint,
                 TrackFoundCallback found, int32_t, TrackAbortCallback abort, int32_t) {
    log("FTK_TrackFaces " + std::to_string(hint) + (found == nullptr && abort == nullptr ? "" : " extra"));
    const int32_t status = next(g_world.ftkTrackResults, g_world.trackCalls);
    // A failed frame leaves the result as the previous frame set it.
    if (status != 0) return status;
    const int32_t count = g_world.ftkCount < 10 ? g_world.ftkCount : 10;
    // Gives each face its own numbers, so face 3 is {3, 3, 103, 93}. The count reported below is
    // not capped: with ftkCount at 12, ten faces are written and 12 is reported.
    for (int32_t i = 0; i < count; ++i) result->faces[i] = {i, i, 100 + i, 90 + i};
    result->count = g_world.ftkCount;
    result->orientation = g_world.ftkOrientation;
    return 0;
}
int32_t ftkDestroy(MemHandle, TrackerHandle** tracker, FaceRect** faces) {
    log("FTK_DestroyTracker");
    if (*tracker != nullptr) --g_world.ftkLive;
    *tracker = nullptr;
    std::free(*faces);
    *faces = nullptr;
    return 0;
}

// Filled by position, so the order must follow the members of vpl::Services. Some entries, such as
// vgmSetLevel and vgmSetModel, have the same signature, and swapping them would still compile.
const vpl::Services kFakes = {
    frsInit,   frsUninit,  frsSetLevels, frsProcess,  frsApplied,  rdeDetect,   rdeCorrect,    vgmInit,
    vgmUnInit, vgmReset,   vgmSetLevel,  vgmSetModel, vgmSkinSoften, fdtCreate,   fdtDestroy,
    fdtDetect, ftkCreate, ftkSetInterval, ftkTrack,   ftkDestroy,
};

}  // namespace

FakeWorld& world() { return g_world; }

// Assigns over the same object, so references taken from world() stay valid and see the fresh
// values.
void resetWorld() { g_world = FakeWorld(); }

const vpl::Services& fakeServices() { return kFakes; }

int32_t fakeProgress(int32_t percent, int32_t, int32_t) {
    log("progress " + std::to_string(percent));
    return percent == g_world.cancelAt ? VPL_ERR_START_OR_CANCEL : g_world.progressAnswer;
}

}  // namespace vpl_test
