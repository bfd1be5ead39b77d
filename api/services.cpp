/*
 * Gathers the linked detection, tracking and retouch functions in one constant table and hands it
 * out by reference.
 */
#include "api/engine.h"

namespace vpl {

namespace {

// Entries are matched to their places by position alone, so the order here matters.
const Services kLinked = {
    FRS_Init,       FRS_Uninit,        FRS_SetLevels,        FRS_Process,
    FRS_GetAppliedEffects,
    RDE_DetectEyes, RDE_CorrectEyes,
    VGM_Init,       VGM_UnInit,        VGM_ResetFacesInImage, VGM_SetSoftenLevel,
    VGM_SetSoftenModel, VGM_SkinSoften,
    FDT_CreateDetector, FDT_DestroyDetector, FDT_DetectFaces,
    FTK_CreateTracker, FTK_SetRedetectInterval, FTK_TrackFaces, FTK_DestroyTracker,
};

}  // namespace

const Services& linkedServices() { return kLinked; }

}  // namespace vpl
