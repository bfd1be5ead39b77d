// Retouch entry and pipeline: checks, copy, then red-eye removal, reshaping and skin
// softening on the work picture, with progress after each stage.
#include "api/engine.h"
#include "api/image_layout.h"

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
    PlaneLayout layout;
    if (!copyLayout(source.format, source.width, source.height, &layout)) return true;
    return planesHoldLayout(source, layout) && planesHoldLayout(destination, layout);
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
    switch (work.format) {
    case 0x503:
    case 0x501:
        image.format = work.format == 0x503 ? RDE_FORMAT_UYVY : RDE_FORMAT_YUYV;
        image.pitch = work.pitch[0];
        image.data = work.plane[0];
        break;
    case 0x801:
        image.format = RDE_FORMAT_NV12;
        for (int p = 0; p < 2; ++p) {
            image.pitches[p] = work.pitch[p];
            image.planes[p] = work.plane[p];
        }
        break;
    case 0x603:
        image.format = RDE_FORMAT_I422;
        for (int p = 0; p < 3; ++p) {
            image.pitches[p] = work.pitch[p];
            image.planes[p] = work.plane[p];
        }
        break;
    default:
        image.format = 0;
        break;
    }
    return image;
}

SoftenImage softenImage(const ImageBuffer& work) {
    SoftenImage image;
    MemSet(&image, 0, sizeof(image));
    image.width = work.width;
    image.height = work.height;
    int planes = 0;
    switch (work.format) {
    case 0x506: image.format = VGM_FORMAT_YUYV_506; break;
    case 0x501: image.format = VGM_FORMAT_YUYV; break;
    case 0x503: image.format = VGM_FORMAT_UYVY; break;
    case 0x801: image.format = VGM_FORMAT_NV12; planes = 2; break;
    case 0x802: image.format = VGM_FORMAT_NV21; planes = 2; break;
    case 0x803: image.format = VGM_FORMAT_NV16; planes = 2; break;
    case 0x601: image.format = VGM_FORMAT_I420; planes = 3; break;
    case 0x603: image.format = VGM_FORMAT_I422; planes = 3; break;
    default: image.format = 0; return image;
    }
    if (planes == 0) {
        image.u.packed.pitch = work.pitch[0];
        image.u.packed.pixels = work.plane[0];
    }
    for (int p = 0; p < planes; ++p) {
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

// Stage 2: each face with a slimming or eye level, on its own.
void reshapeFaces(const Services& calls, RetouchEngine* e, const ImageBuffer& work, FaceRect* faces,
                  int32_t* orientations, int32_t count) {
    ImageBuffer local = work;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slim = e->params->slimLevel[i];
        const int32_t eyes = e->params->eyeLevel[i];
        if (slim == 0 && eyes == 0) continue;
        calls.frsSetLevels(e->reshaper, slim, eyes);
        const ReshapeFaces one = {&faces[i], &orientations[i], 1, nullptr, 0};
        if (calls.frsProcess(e->reshaper, &local, &one, &local, nullptr, 0) != 0) continue;
        if (slim != 0) e->result->slimmed[i] = 1;
        if (eyes != 0) e->result->eyesEnlarged[i] = 1;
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
    }
    // A failed restart leaves no handle: nothing is softened and no flag is set.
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
        }
        return;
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
        PlaneLayout layout;
        if (copyLayout(source->format, source->width, source->height, &layout)) {
            copyPlanes(*source, *destination, layout);
        }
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
