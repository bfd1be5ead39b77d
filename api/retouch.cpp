// Retouch entry and pipeline: checks, copy, then red-eye removal, reshaping and skin
// softening on the work picture, with progress after each stage.
#include "api/engine.h"
#include "platform/picture_layout.h"

namespace vpl {

namespace {

constexpr int32_t kProgressRedEye = 25;
constexpr int32_t kProgressReshape = 50;
constexpr int32_t kProgressSoften = 100;
constexpr int32_t kRedEyeCapacity = 10;

bool orientationValid(int32_t code) { return code >= 1 && code <= 4; }

// Picture checks before anything is written: both pictures agree in size, format and first
// pitch, and every plane the format uses is set and holds its rows.
bool picturesUsable(const ImageBuffer& source, const ImageBuffer& destination) {
    if (source.width != destination.width || source.height != destination.height ||
        source.format != destination.format || source.pitch[0] != destination.pitch[0]) {
        return false;
    }
    if (source.plane[0] == nullptr || destination.plane[0] == nullptr) return false;
    if (source.width <= 0 || source.height <= 0) return false;
    const PixelLayout* layout = acceptedLayout(source.format, kPipeline);
    // A format the pipeline does not copy is passed on uncopied; its stages refuse it.
    if (layout == nullptr) return true;
    return pictureHoldsLayout(source, *layout) && pictureHoldsLayout(destination, *layout);
}

int32_t checkFace(const FaceRect& r, const ImageBuffer& work) {
    if (r.right > work.width || r.bottom > work.height || r.top < 0 || r.left < 0 || r.top > r.bottom ||
        r.left > r.right) {
        return VPL_ERR_INVALID_ARG;
    }
    return VPL_OK;
}

bool cancelled(ProgressCallback progress, int32_t percent) {
    return progress != nullptr && progress(percent, 0, 0) == VPL_ERR_START_OR_CANCEL;
}

RedEyeImage redEyeImage(const ImageBuffer& work) {
    RedEyeImage image;
    MemSet(&image, 0, sizeof(image));
    image.width = work.width;
    image.height = work.height;
    int planes = 0;
    switch (work.format) {
    case VPL_PIX_UYVY: image.format = RDE_FORMAT_UYVY; break;
    case VPL_PIX_YUYV: image.format = RDE_FORMAT_YUYV; break;
    case VPL_PIX_NV12: image.format = RDE_FORMAT_NV12; planes = 2; break;
    case VPL_PIX_I422: image.format = RDE_FORMAT_I422; planes = 3; break;
    default: image.format = 0; return image;
    }
    if (planes == 0) {
        image.pitch = work.pitch[0];
        image.data = work.plane[0];
    }
    for (int p = 0; p < planes; ++p) {
        image.pitches[p] = work.pitch[p];
        image.planes[p] = work.plane[p];
    }
    return image;
}

// Soften format code of a picture format; 0 for a format the softening library does not take.
int32_t softenFormat(uint32_t format) {
    switch (format) {
    case VPL_PIX_Y1UY0V: return VGM_FORMAT_YUYV_506;
    case VPL_PIX_YUYV: return VGM_FORMAT_YUYV;
    case VPL_PIX_UYVY: return VGM_FORMAT_UYVY;
    case VPL_PIX_NV12: return VGM_FORMAT_NV12;
    case VPL_PIX_NV21: return VGM_FORMAT_NV21;
    case VPL_PIX_NV16: return VGM_FORMAT_NV16;
    case VPL_PIX_I420: return VGM_FORMAT_I420;
    case VPL_PIX_I422: return VGM_FORMAT_I422;
    default: return 0;
    }
}

SoftenImage softenImage(const ImageBuffer& work) {
    SoftenImage image;
    MemSet(&image, 0, sizeof(image));
    image.width = work.width;
    image.height = work.height;
    image.format = softenFormat(work.format);
    const PixelLayout* layout = acceptedLayout(work.format, kSoften);
    if (image.format == 0 || layout == nullptr) {
        image.format = 0;
        return image;
    }
    if (layout->planes == 1) {
        image.u.packed.pitch = work.pitch[0];
        image.u.packed.pixels = work.plane[0];
        return image;
    }
    for (int p = 0; p < layout->planes; ++p) {
        image.u.planar.pitch[p] = work.pitch[p];
        image.u.planar.plane[p] = work.plane[p];
    }
    return image;
}

// Angle in degrees toward which the top of the face points, for orientation codes 1 to 4.
int32_t softenAngle(int32_t orientation) {
    switch (orientation) {
    case 2: return 90;
    case 4: return 180;
    case 3: return 270;
    default: return 0;
    }
}

bool softenPass(const Services& calls, SoftenHandle handle, SoftenImage* image, const SoftenFaces& faces,
                int32_t level, int32_t mode) {
    calls.vgmResetFaces(handle, image, &faces);
    calls.vgmSetLevel(handle, level);
    calls.vgmSetModel(handle, mode == VPL_MODE_PREVIEW ? kSoftenModelPreview : kSoftenModelStill);
    return calls.vgmSkinSoften(handle, image, image, 0, 0) == 0;
}

// Stage 1: a negative code ends the call; a correction that ran to its end sets the flag.
int32_t removeRedEyes(const Services& calls, RetouchEngine* e, const ImageBuffer& work, const FaceRect* faces,
                      const int32_t* orientations, int32_t count) {
    RedEyeImage image = redEyeImage(work);
    RedEyeFace redFaces[kMaxFaces];
    MemSet(redFaces, 0, sizeof(redFaces));
    for (int32_t i = 0; i < count; ++i) {
        redFaces[i] = {faces[i].left, faces[i].top, faces[i].right, faces[i].bottom, orientations[i], 0};
    }
    RedEyeResult eyes[kRedEyeCapacity];
    const int32_t found = calls.rdeDetectEyes(&image, nullptr, e->redEyeMem, eyes, kRedEyeCapacity, nullptr, 0,
                                              redFaces, count, 0);
    if (found < 0) return found;
    const int32_t eyeCount = found > kRedEyeCapacity ? kRedEyeCapacity : found;
    if (calls.rdeCorrectEyes(&image, 0, e->redEyeMem, eyes, eyeCount, 0) == 0) e->result->redEyeDone = 1;
    return VPL_OK;
}

// Stage 2: each face with a slimming or eye level, on its own. A face is flagged only for
// the effects the reshaper applied to it: a call can succeed without a change, as for eyes
// too small to enlarge.
void reshapeFaces(const Services& calls, RetouchEngine* e, const ImageBuffer& work, FaceRect* faces,
                  int32_t* orientations, int32_t count) {
    ImageBuffer local = work;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slim = e->params->slimLevel[i];
        const int32_t eyes = e->params->eyeLevel[i];
        if (slim == 0 && eyes == 0) continue;
        // Levels the reshaper refuses would leave the last face's levels in force.
        if (calls.frsSetLevels(e->reshaper, slim, eyes) != 0) continue;
        const ReshapeFaces one = {&faces[i], &orientations[i], 1, nullptr, 0};
        if (calls.frsProcess(e->reshaper, &local, &one, &local, nullptr, 0) != 0) continue;
        const int32_t applied = calls.frsAppliedEffects(e->reshaper, 0);
        if (slim != 0 && (applied & FRS_EFFECT_SLIM) != 0) e->result->slimmed[i] = 1;
        if (eyes != 0 && (applied & FRS_EFFECT_EYES) != 0) e->result->eyesEnlarged[i] = 1;
    }
}

// Stage 3: one pass for all faces when their levels agree, else one per face with a level.
void softenSkin(const Services& calls, RetouchEngine* e, const ImageBuffer& work, FaceRect* faces,
                const int32_t* orientations, int32_t count, int32_t mode) {
    SoftenImage image = softenImage(work);
    if (mode == VPL_MODE_PREVIEW && e->softenMode != VPL_MODE_PREVIEW) {
        if (e->soften != nullptr) calls.vgmUnInit(e->soften);
        e->soften = nullptr;
        if (calls.vgmInit(e->mem, VPL_MODE_PREVIEW, &e->soften) != 0) e->soften = nullptr;
        e->softenMode = VPL_MODE_PREVIEW;
    } else if (e->soften == nullptr) {
        // A restart that failed (a refused block, say) is tried again on every later call,
        // so that one refusal does not switch softening off for the engine's life.
        if (calls.vgmInit(e->mem, e->softenMode, &e->soften) != 0) e->soften = nullptr;
    }
    // Without a handle nothing is softened and no flag is set.
    if (e->soften == nullptr) return;

    int32_t angles[kMaxFaces];
    for (int32_t i = 0; i < count; ++i) angles[i] = softenAngle(orientations[i]);
    const int32_t* levels = e->params->softenLevel;
    bool allEqual = true;
    for (int32_t i = 1; i < count; ++i) allEqual = allEqual && levels[i] == levels[0];

    if (allEqual) {
        if (levels[0] == 0) return;
        const SoftenFaces all = {faces, angles, 0, count};
        if (softenPass(calls, e->soften, &image, all, levels[0], mode)) {
            for (int32_t i = 0; i < count; ++i) e->result->softened[i] = 1;
            return;
        }
        // A refused shared pass writes nothing; one face it cannot soften (too small,
        // empty) would otherwise cost every other face its softening, so each face is
        // tried on its own.
        if (count == 1) return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (levels[i] == 0) continue;
        const SoftenFaces one = {&faces[i], &angles[i], 0, 1};
        if (softenPass(calls, e->soften, &image, one, levels[i], mode)) e->result->softened[i] = 1;
    }
}

}  // namespace

int32_t PIP_RunRetouch(const Services& calls, RetouchEngine* engine, ImageBuffer* work, FaceRect* faces,
                   int32_t* orientations, int32_t count, int32_t mode, ProgressCallback progress) {
    if (engine->params->redEye != 0) {
        const int32_t status = removeRedEyes(calls, engine, *work, faces, orientations, count);
        if (status != VPL_OK) return status;
    }
    if (cancelled(progress, kProgressRedEye)) return VPL_ERR_START_OR_CANCEL;
    reshapeFaces(calls, engine, *work, faces, orientations, count);
    if (cancelled(progress, kProgressReshape)) return VPL_ERR_START_OR_CANCEL;
    softenSkin(calls, engine, *work, faces, orientations, count, mode);
    if (cancelled(progress, kProgressSoften)) return VPL_ERR_START_OR_CANCEL;
    return VPL_OK;
}

int32_t process(const Services& calls, RetouchEngine* engine, ImageBuffer* source, ImageBuffer* destination,
                int32_t mode, ProgressCallback progress) {
    if (engine == nullptr || source == nullptr || destination == nullptr) return VPL_ERR_INVALID_ARG;
    if (mode != VPL_MODE_STILL && mode != VPL_MODE_PREVIEW) return VPL_ERR_INVALID_ARG;
    if (!picturesUsable(*source, *destination)) return VPL_ERR_INVALID_ARG;

    ImageBuffer* work = source;
    if (source->plane[0] != destination->plane[0]) {
        // A format the pipeline does not retouch is not copied, and the call goes on: the
        // stages refuse it (red-eye removal with its code, when on; reshaping and softening
        // without flags), so with red-eye removal off it returns 0 and sets no flag. This
        // is the defined outcome for such a format, kept as it is.
        const PixelLayout* layout = acceptedLayout(source->format, kPipeline);
        if (layout != nullptr) copyPicturePlanes(*source, *destination, *layout);
        work = destination;
    }

    const int32_t count = engine->params->faceCount;
    if (count <= 0) return VPL_ERR_NO_FACE;
    if (count > kMaxFaces) return VPL_ERR_INVALID_ARG;
    FaceWorkBlock* block = engine->faces;
    for (int32_t i = 0; i < count; ++i) {
        block->face[i] = engine->params->face[i];
        if (checkFace(block->face[i], *work) != VPL_OK) return VPL_ERR_INVALID_ARG;
        block->orientation[i] = engine->params->orientation[i];
        if (!orientationValid(block->orientation[i])) return VPL_ERR_BAD_ORIENTATION;
    }
    return PIP_RunRetouch(calls, engine, work, block->face, block->orientation, count, mode, progress);
}

}  // namespace vpl

extern "C" int32_t VPL_Process(RetouchEngine* engine, ImageBuffer* source, ImageBuffer* destination,
                               int32_t mode, ProgressCallback progress) {
    return vpl::process(vpl::linkedServices(), engine, source, destination, mode, progress);
}
