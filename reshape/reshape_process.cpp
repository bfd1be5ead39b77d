// The face loop: per face the geometry, then the eye and slimming phases of its region,
// with progress reports; the engine's key-point cache is replaced when every face is done.
#include "platform/picture_layout.h"
#include "reshape/reshape_internal.h"

namespace vpl_reshape {
namespace {

bool orientationValid(int32_t code) { return code >= 1 && code <= 4; }

// The per-call cache: one zero-filled block for count faces, freed on every way out.
class CallCache {
public:
    CallCache(MemHandle mem, int32_t count) : mem_(mem) {
        const uint64_t bytes = static_cast<uint64_t>(count) * kCacheBytesPerFace;
        if (bytes > UINT32_MAX) return;
        block_ = static_cast<uint8_t*>(MemAlloc(mem, static_cast<uint32_t>(bytes)));
        if (block_ == nullptr) return;
        MemSet(block_, 0, static_cast<uint32_t>(bytes));
        cache_.count = count;
        cache_.rects = reinterpret_cast<FaceRect*>(block_);
        cache_.orientations = reinterpret_cast<int32_t*>(block_ + count * sizeof(FaceRect));
        cache_.points = reinterpret_cast<KeyPoints*>(block_ + count * (sizeof(FaceRect) + sizeof(int32_t)));
    }
    ~CallCache() { MemFree(mem_, block_); }
    CallCache(const CallCache&) = delete;
    CallCache& operator=(const CallCache&) = delete;
    bool ok() const { return block_ != nullptr; }
    LandmarkCache* get() { return &cache_; }

private:
    MemHandle mem_;
    uint8_t* block_ = nullptr;
    LandmarkCache cache_{};
};

// The engine keeps at most kCacheFaces faces of a call.
void keepCache(ReshapeEngine* engine, const LandmarkCache& call) {
    const int32_t kept = call.count < kCacheFaces ? call.count : kCacheFaces;
    LandmarkCache& cache = engine->cache;
    cache.count = kept;
    if (kept == 0) return;
    MemCpy(cache.rects, call.rects, static_cast<uint32_t>(kept) * sizeof(FaceRect));
    MemCpy(cache.orientations, call.orientations, static_cast<uint32_t>(kept) * sizeof(int32_t));
    MemCpy(cache.points, call.points, static_cast<uint32_t>(kept) * sizeof(KeyPoints));
}

// The picture and work image hold their planes; the work image matches the picture.
int32_t selectImage(ImageBuffer* image, ImageBuffer* work, ImageBuffer** target) {
    const vpl::PixelLayout* layout = vpl::acceptedLayout(image->format, vpl::kReshape);
    if (layout != nullptr) {
        if (!vpl::pictureHoldsLayout(*image, *layout)) return FRS_ERR_INVALID_ARG;
        *target = image;
        if (work == nullptr) return FRS_OK;
    } else if (work == nullptr) {
        return FRS_ERR_INVALID_ARG;
    }
    if (work->width != image->width || work->height != image->height || work->format != image->format) {
        return FRS_ERR_INVALID_ARG;
    }
    // A format the reshaper does not know is copied only when its layout is known; its
    // faces are refused by face preparation either way.
    const vpl::PixelLayout* known = layout != nullptr ? layout : vpl::pixelLayout(image->format);
    if (known == nullptr || !vpl::pictureHoldsLayout(*image, *known) ||
        !vpl::pictureHoldsLayout(*work, *known)) {
        return FRS_ERR_INVALID_ARG;
    }
    FRS_CopyImage(work, image, image->width, image->height, byteStep(image->format));
    *target = work;
    return FRS_OK;
}

int32_t report(ProgressCallback progress, int32_t percent, int32_t user) {
    if (progress != nullptr && progress(percent, 0, user) != 0) return FRS_ERR_CANCELLED;
    return FRS_OK;
}

}  // namespace
}  // namespace vpl_reshape

using namespace vpl_reshape;

extern "C" int32_t FRS_Process(ReshapeEngine* engine, ImageBuffer* image, const ReshapeFaces* faces,
                               ImageBuffer* work, ProgressCallback progress, int32_t user) {
    if (engine == nullptr) return FRS_ERR_INVALID_ARG;
    // Nothing of an earlier call is reported for this one, however it ends.
    AppliedEffects* applied = appliedEffects(engine);
    MemSet(applied, 0, sizeof(AppliedEffects));
    if (image == nullptr || faces == nullptr || faces->faces == nullptr ||
        faces->orientations == nullptr) {
        return FRS_ERR_INVALID_ARG;
    }
    if (faces->count < 0) return FRS_ERR_INVALID_ARG;
    ImageBuffer* target = nullptr;
    int32_t status = selectImage(image, work, &target);
    if (status != FRS_OK) return status;

    const int32_t n = faces->count;
    applied->count = n < kCacheFaces ? n : kCacheFaces;
    CallCache call(engine->mem, n);
    if (!call.ok()) return FRS_ERR_NO_MEMORY;
    const int32_t perFace = faces->keyPoints != nullptr && n > 0 ? faces->keyPointCount / n : 0;

    for (int32_t i = 0; i < n; ++i) {
        const int32_t orientation = faces->orientations[i];
        if (!orientationValid(orientation)) continue;
        const int32_t* points = nullptr;
        if (faces->keyPoints != nullptr) {
            points = perFace > 0 ? faces->keyPoints + 2 * static_cast<ptrdiff_t>(i) * perFace : faces->keyPoints;
        }
        WarpRegionList* list = nullptr;
        status = FRS_PrepareFace(engine, target, i, &faces->faces[i], orientation, points, perFace,
                                 engine->slimLevel, engine->eyeLevel, call.get(), &list);
        if (status != FRS_OK) return status;

        const int32_t lo = static_cast<int32_t>((100 * static_cast<int64_t>(i)) / n);
        const int32_t hi = static_cast<int32_t>((100 * (static_cast<int64_t>(i) + 1)) / n);
        const int32_t d = hi - lo;
        const int32_t p = lo + (((engine->mode == FRS_MODE_EYES ? 5 : 2) * d) >> 3);
        if (report(progress, p, user) != FRS_OK) return FRS_ERR_CANCELLED;
        const int32_t faceProgress = static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint32_t>(p));

        for (int32_t r = 0; r < list->count; ++r) {
            const FaceRect& region = list->rects[r];
            ImageBuffer view = *target;
            view.width = region.right - region.left;
            view.height = region.bottom - region.top;
            // A region that alignment shrank to nothing leaves the picture as it is.
            if (view.width <= 0 || view.height <= 0) continue;
            FRS_MakeSubImage(&view, target, region.left, region.top, byteStep(target->format));
            int32_t done = 0;
            status = FRS_ReshapeRegion(engine, &view, &region, progress, user, faceProgress, &done);
            if (i < kCacheFaces) applied->face[i] |= static_cast<uint8_t>(done);
            if (status != FRS_OK) return status;
        }
    }
    keepCache(engine, *call.get());
    return report(progress, 100, user);
}
