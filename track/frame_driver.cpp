// Frame driver: one call follows one frame through scheduling, preparation, dark-scene
// enhancement, the pass of the frame, the face models and the output.
#include <algorithm>

#include "platform/picture_layout.h"
#include "track/prepare.h"
#include "track/tracker.h"

namespace ftk {
namespace {

int32_t updateFaceModels(TrackerState* st, FaceTable* table) {
    if (table->count > 0 && st->prevFaceCount == 0) {
        st->newFaces = 1;
        st->newFacesMode = st->searchMode;
        st->newFacesFrames = 0;
        if (st->searchMode == kCentreCrop) st->quadrantFull = -1;
    }
    if (table->count == 0) st->newFaces = 0;
    st->prevFaceCount = table->count;
    int32_t code = FTK_OK;
    for (int32_t i = 0; i < table->count; ++i) {
        if (table->hits[i] > 0 && table->confirmed[i] != 0 && table->modelSlot[i] == 0) {
            code = initFaceModel(st, table, i);
        } else if (table->modelSlot[i] != 0 && table->colourFrames[i] == 0) {
            // Found by the cascade this frame: the model follows the face's new box, mapped
            // into the whole-frame working image.
            const FaceRect& r = table->rect[i];
            auto map = [st](int32_t v) { return (v * st->baseStepInv + 512) >> 10; };
            refreshFaceModel(st, table, i, {map(r.left), map(r.top), map(r.right), map(r.bottom)});
        }
    }
    if (table->count > 0) {
        st->darkRetryCount = 0;
        st->enhanceLevel = 0;
    }
    return code;
}

void enhanceWorkingImages(TrackerState* st) {
    int32_t* scratch = st->stretchTable;
    if (st->darkScene != 0) {
        if (st->fullFrame != 0 && st->searchMode == kWholeFrame) {
            st->brightness = stretchLogInPlace(st->workLuma, scratch);
        } else {
            enhanceDark(st->workLuma, st->workLuma, scratch, st->enhanceLevel);
            if (st->searchMode != kWholeFrame) enhanceDark(st->frameLuma, st->frameLuma, scratch, st->enhanceLevel);
        }
        st->enhancedFrame = 1;
        return;
    }
    st->enhancedFrame = 0;
    if (st->fullFrame != 0 && st->enhanceLevel != 0) enhanceDark(st->workLuma, st->workLuma, scratch, st->enhanceLevel);
}

int32_t runPass(MemHandle mem, FaceTable* table, TrackerState* st, PointCascade* poseZero, TrackResult* result,
                TrackFoundCallback found, int32_t foundUser, TrackAbortCallback abort, int32_t abortUser) {
    BlockStore* store = VIS_CreateBlockStore(0, mem);
    if (store == nullptr) return FTK_ERR_NO_MEMORY;
    if (st->fullFrame != 0 && st->searchMode == kWholeFrame) st->brightness = -1;
    enhanceWorkingImages(st);
    int32_t code;
    if (st->fullFrame == 0) {
        code = trackingPass(mem, table, st, poseZero, result, store, found, foundUser, abort, abortUser);
    } else if (st->searchMode == kWholeFrame) {
        code = fullDetectionPass(mem, table, st, poseZero, result, store, found, foundUser, abort, abortUser);
    } else {
        code = regionDetectionPass(mem, table, st, poseZero, result, store, found, foundUser, abort, abortUser);
    }
    if (code <= 0) {
        dropBorderFaces(table, st);
        outputFaces(result, table, st);
    }
    VIS_ReleaseBlockStore(&store, mem);
    return code;
}

int32_t analyseFrame(MemHandle mem, Handle* handle, TrackerState* st, FaceTable* table, TrackResult* result,
                     TrackFoundCallback found, int32_t foundUser, TrackAbortCallback abort, int32_t abortUser) {
    if (handle->poseZeroCascade == nullptr) return FTK_ERR_NO_MEMORY;
    const int32_t passCode =
        runPass(mem, table, st, handle->poseZeroCascade, result, found, foundUser, abort, abortUser);
    const int32_t code = updateFaceModels(st, table);
    // A brightness of -1 was not measured (no scan level was built) and judges nothing.
    if (st->fullFrame != 0 && st->searchMode == kQuadrant && st->brightness >= 0) {
        if (st->brightness <= 16) {
            st->darkScene = 1;
            st->enhanceLevel = 0;
        } else {
            st->darkScene = 0;
        }
    }
    // A failed pass is reported, so that the caller starts again with a fresh tracker.
    return passCode > 0 ? passCode : code;
}

int32_t processFrame(MemHandle mem, Handle* handle, const TrackerImage* image, TrackResult* result, int32_t hint,
                     TrackFoundCallback found, int32_t foundUser, TrackAbortCallback abort, int32_t abortUser) {
    TrackerState* st = handle->state;
    FaceTable* table = handle->table;
    if (st->trackingOn == 0) {
        result->count = 0;
        return FTK_ERR_TRACKING_OFF;
    }
    if (st->orientationMode == 9) st->orientation = hint >= 1 && hint <= 4 ? hint : 1;
    ImageHeader* frame = st->frameImage;
    if (isMultiPlane(st->format)) {
        // The preparers read the planes and pitches from the frame's record.
        frame->data = reinterpret_cast<uint8_t*>(const_cast<TrackerImage*>(image));
        frame->pitch = image->pitch[0];
        if (st->format == VPL_PIX_YV12) st->format = VPL_PIX_I420;
    } else {
        frame->data = const_cast<uint8_t*>(image->plane[0]);
        frame->pitch = image->pitch[0];
    }
    st->hasFoundCallback = found != nullptr ? 1 : 0;
    prepareFrame(st, table);
    const bool full = st->fullFrame != 0;
    const int32_t code = analyseFrame(mem, handle, st, table, result, full ? found : nullptr, full ? foundUser : 0,
                                      full ? abort : nullptr, full ? abortUser : 0);
    st->framesSinceFull = table->count > 0 ? st->framesSinceFull + 1 : 0;
    return code;
}

void setByte(uint8_t* row, int32_t x, int32_t rowBytes, uint8_t value) {
    if (x >= 0 && x < rowBytes) row[x] = value;
}

}  // namespace

void prepareFrame(TrackerState* st, FaceTable* table) {
    scheduleFrame(st, table);
    st->framePrepared = 0;
    if (st->searchMode != kWholeFrame || st->enhanceLevel != 0) {
        convertWholeFrame(st, st->frameLuma, st->frameU, st->frameV);
    }
    if ((st->format == VPL_PIX_RGB565 || st->format == VPL_PIX_BGR565) && st->searchMode == kWholeFrame) {
        convertWholeFrame(st, st->workLuma, st->workU, st->workV);
    }
    preparerOf(st->format, st->searchMode)(st, table);
    st->framePrepared = 1;
}

void drawDebugBoxes(const TrackerImage* image, const TrackResult* result) {
    const int32_t W = image->width;
    const int32_t H = image->height;
    const int32_t chromaRows = H >> 1;
    const int32_t chromaBytes = (W >> 1) * 2;
    uint8_t* luma = const_cast<uint8_t*>(image->plane[0]);
    uint8_t* chroma = const_cast<uint8_t*>(image->plane[1]);
    auto lumaRow = [&](int32_t y) { return luma + static_cast<intptr_t>(y) * image->pitch[0]; };
    auto chromaRow = [&](int32_t y) { return chroma + static_cast<intptr_t>(y) * image->pitch[1]; };
    const int32_t count = result->faces == nullptr ? 0 : result->count;
    for (int32_t i = 0; i < count; ++i) {
        // Corners rounded down to even and kept inside the frame.
        const FaceRect& f = result->faces[i];
        const int32_t l = std::min(std::max(f.left, 0), W - 1) & ~1;
        const int32_t t = std::min(std::max(f.top, 0), H - 1) & ~1;
        const int32_t r = std::min(std::max(f.right, 0), W - 1) & ~1;
        const int32_t b = std::min(std::max(f.bottom, 0), H - 1) & ~1;
        for (int32_t y : {t, b}) {
            for (int32_t x = l; x <= r; ++x) lumaRow(y)[x] = 255;
            if ((y >> 1) < chromaRows) {
                for (int32_t x = l; x <= r; ++x) setByte(chromaRow(y >> 1), x, chromaBytes, 128);
            }
        }
        for (int32_t j = t; j < b; ++j) {
            lumaRow(j)[l] = 255;
            lumaRow(j)[r] = 255;
            if ((j & 1) == 0 && (j >> 1) < chromaRows) {
                for (int32_t x : {l, l + 1, r, r + 1}) setByte(chromaRow(j >> 1), x, chromaBytes, 128);
            }
        }
    }
}

int32_t trackFrame(MemHandle mem, Handle* handle, const TrackerImage* image, TrackResult* result, int32_t hint,
                   TrackFoundCallback found, int32_t foundUser, TrackAbortCallback abort, int32_t abortUser) {
    if (handle == nullptr || image == nullptr || result == nullptr) return FTK_ERR_INVALID_ARG;
    TrackerState* st = handle->state;
    FaceTable* table = handle->table;
    if (st->redetectInterval == 0 && table->count > 0) {
        resetFaceTable(table, st->capacity);
        st->framesSinceFull = 0;
        st->orientation = orientationOfMode(st->orientationMode, st->orientation);
    }
    const int32_t code = processFrame(mem, handle, image, result, hint, found, foundUser, abort, abortUser);
    // No face list of an earlier frame survives a failed one.
    if (code != FTK_OK) result->count = 0;
    if (st->debugOverlay == 1 && st->format == VPL_PIX_NV12) drawDebugBoxes(image, result);
    return code;
}

}  // namespace ftk

extern "C" int32_t FTK_TrackFaces(MemHandle mem, TrackerHandle* tracker, const ImageBuffer* frame,
                                  TrackResult* result, int32_t orientationHint, TrackFoundCallback found,
                                  int32_t foundUser, TrackAbortCallback abort, int32_t abortUser) {
    if (tracker == nullptr || frame == nullptr || result == nullptr) return FTK_ERR_INVALID_ARG;
    auto* handle = reinterpret_cast<ftk::Handle*>(tracker);
    const ftk::FrameGeometry& g = handle->state->geometry;
    const vpl::PixelLayout* layout = vpl::acceptedLayout(frame->format, vpl::kTrack);
    // Frames are read with the creation's geometry: another size or format is refused, and
    // so are missing planes or pitches too short for a row.
    if (frame->width != g.width || frame->height != g.height || static_cast<int32_t>(frame->format) != g.format ||
        layout == nullptr || !vpl::pictureHoldsLayout(*frame, *layout)) {
        result->count = 0;
        return FTK_ERR_INVALID_ARG;
    }
    ftk::TrackerImage image = {};
    image.width = frame->width;
    image.height = frame->height;
    image.format = static_cast<int32_t>(frame->format);
    const int planes = ftk::isMultiPlane(image.format) ? 3 : 1;
    for (int p = 0; p < planes; ++p) {
        image.pitch[p] = frame->pitch[p];
        image.plane[p] = frame->plane[p];
    }
    if (frame->format == VPL_PIX_YV12) {
        // V before U: handled as 0x601 with the chroma planes, and their pitches, exchanged.
        std::swap(image.plane[1], image.plane[2]);
        std::swap(image.pitch[1], image.pitch[2]);
        image.format = VPL_PIX_I420;
    }
    return ftk::trackFrame(mem, handle, &image, result, orientationHint, found, foundUser, abort, abortUser);
}
