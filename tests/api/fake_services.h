// Recording stand-ins for the components the engine calls, for tests of the pipeline's
// order of calls and of its handling of each result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/engine.h"

namespace vpl_test {

struct FakeWorld {
    std::vector<std::string> log;  // one entry per call, with its telling arguments

    int32_t frsInitResult = 0;
    int32_t vgmInitResult = 0;          // VGM_Init in still mode
    int32_t vgmPreviewInitResult = 0;   // VGM_Init in preview mode
    int32_t rdeDetectResult = 0;
    int32_t rdeCorrectResult = 0;
    std::vector<int32_t> frsProcessResults;  // per call, 0 when exhausted
    // Effects reported after each FRS_Process call; both effects when exhausted.
    std::vector<int32_t> frsAppliedEffects;
    size_t frsAppliedQueries = 0;
    std::vector<int32_t> skinSoftenResults;  // per call, 0 when exhausted
    int32_t progressAnswer = 0;
    int32_t cancelAt = -1;

    // Detector: codes and faces to report.
    int32_t fdtCreateResult = 0;
    int32_t fdtDetectResult = 0;
    int32_t fdtCount = 0;
    bool fdtWritesCount = true;
    std::vector<FaceRect> fdtFaces;
    std::vector<int32_t> fdtOrientations;
    int fdtLive = 0;  // detectors created and not destroyed

    // Tracker.
    int32_t ftkCreateResult = 0;
    std::vector<int32_t> ftkTrackResults;  // per call, 0 when exhausted
    int32_t ftkCount = 0;
    int32_t ftkOrientation = 1;
    int ftkCreated = 0;
    int ftkLive = 0;

    // What the stages were handed last.
    RedEyeImage redEyeImage{};
    std::vector<RedEyeFace> redEyeFaces;
    std::vector<SoftenImage> softenImages;
    std::vector<std::vector<FaceRect>> softenFaces;
    std::vector<std::vector<int32_t>> softenAngles;
    std::vector<FaceRect> reshapeFaces;
    std::vector<ImageBuffer> reshapePictures;
    std::vector<SoftenHandle> softenHandlesUsed;

    size_t frsCalls = 0;
    size_t softenCalls = 0;
    size_t trackCalls = 0;
};

// The world the fakes act on; one test at a time.
FakeWorld& world();
void resetWorld();
const vpl::Services& fakeServices();
// A progress callback that logs "progress N" and answers from the world.
int32_t fakeProgress(int32_t percent, int32_t reserved, int32_t user);

}  // namespace vpl_test
