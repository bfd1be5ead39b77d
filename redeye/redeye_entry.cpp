// Red-eye entry points: the checks of every call, the pool laid over the caller's buffer,
// detection through the driver and the band-aware correction loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "redeye/detection.h"
#include "redeye/pool.h"
#include "redeye/recheck.h"
#include "redeye/recolour.h"
#include "redeye/redeye.h"

namespace {

// Puts the argument checks in front of detection and correction, then hands both a pool laid at
// the start of the caller's work buffer. Eyes pass between the two stages only as RedEyeResult
// records: each call lays the pool afresh, so nothing kept in it may be relied on later.
// RDE_DetectAndCorrect chains the stages in a single buffer cut into results, faces and work
// memory. Correction can also run band by band over a tall picture, with record positions staying
// in full-picture rows between calls.
const VersionRecord kRedEyeVersion = {
    3, 1, 0, 68, "Veltrix_Redeye_3.1.0.68", "02/26/2013",
    "Veltrix red-eye removal. All rights reserved."};

constexpr int32_t kBundledResults = 200;
// 200 records of 96 bytes take 19200 bytes. The signed 64-bit type lets the size subtraction in
// RDE_DetectAndCorrect go below zero instead of wrapping.
constexpr int64_t kBundledResultBytes = kBundledResults * static_cast<int64_t>(sizeof(RedEyeResult));

// Within both limits, a centre plus or minus two radii stays under 2^24 + 2^21 = 18874368 in
// magnitude, well inside 32 bits.
constexpr int32_t kMaxRadius = 1 << 20;
constexpr int64_t kMaxCoord = 1 << 24;

int64_t detectionFloor(int32_t mode) { return mode == 3 ? RDE_DETECT_WORK_BYTES_MODE3 : RDE_DETECT_WORK_BYTES; }

// The pool's own record occupies the first bytes of the buffer, so laying a new pool overwrites
// the last one. The size must already be known to be positive, because the cast would turn -1 into
// about four billion.
StackPool* layPool(const RedEyeWorkMem& work) {
    auto* pool = reinterpret_cast<StackPool*>(work.buffer);
    return RDE_PoolInit(pool, static_cast<uint32_t>(work.size)) == 0 ? pool : nullptr;
}

}  // namespace

extern "C" int32_t RDE_CheckImage(const RedEyeImage* image) {
    if (image == nullptr || image->width <= 0 || image->height <= 0) return RDE_ERR_INVALID_ARG;
    const int64_t w = image->width;
    if (image->format == RDE_FORMAT_UYVY) {
        // Two bytes per pixel: a width of 640 needs a pitch of at least 1280. The product is taken
        // in 64 bits, and a negative pitch is refused too.
        return image->data != nullptr && image->pitch >= 2 * w ? 0 : RDE_ERR_FORMAT;
    }
    if (image->format == RDE_FORMAT_NV12) {
        // A chroma row has half as many U V pairs as there are pixels, at two bytes a pair, so it
        // needs the same pitch as luma: 640 pixels give 320 pairs, again 640 bytes.
        return image->planes[0] != nullptr && image->planes[1] != nullptr && image->pitches[0] >= w &&
                       image->pitches[1] >= w
                   ? 0
                   : RDE_ERR_FORMAT;
    }
    return RDE_ERR_FORMAT;
}

extern "C" int32_t RDE_DetectEyes(const RedEyeImage* image, const RedEyeParams* params, RedEyeWorkMem* work,
                                  RedEyeResult* results, int32_t maxResults, RedEyeProgressFn progress,
                                  int32_t user, RedEyeFace* faces, int32_t faceCount, int32_t mode) {
    // The parameters are optional; without them the pupil area floor is 0.
    const int32_t minPupilArea = params != nullptr ? params->minPupilArea : 0;
    if (image == nullptr || work == nullptr || results == nullptr) return RDE_ERR_INVALID_ARG;
    if (work->count <= 0) return RDE_ERR_WORK_MEMORY;
    const int32_t pictureCode = RDE_CheckImage(image);
    if (pictureCode != 0) return pictureCode;
    if (work->buffer == nullptr) return RDE_ERR_WORK_MEMORY;
    if (work->size < detectionFloor(mode)) return RDE_ERR_WORK_MEMORY;
    StackPool* pool = layPool(*work);
    if (pool == nullptr) return RDE_ERR_WORK_MEMORY;
    CandidateSettings settings{minPupilArea, 0};
    return RDE_RunDetection(image, pool, progress, user, &settings, mode, results, maxResults, faces, faceCount);
}

extern "C" int32_t RDE_CorrectEyesInBand(const RedEyeImage* image, int32_t, RedEyeWorkMem* work,
                                         RedEyeResult* results, uint32_t count, int32_t bandTop,
                                         EyeCallback* callback) {
    if (image == nullptr || results == nullptr || work == nullptr) return RDE_ERR_INVALID_ARG;
    if (work->count <= 0) return RDE_ERR_WORK_MEMORY;
    // An empty list succeeds before the picture or the buffer is looked at.
    if (count == 0) return 0;
    const int32_t pictureCode = RDE_CheckImage(image);
    if (pictureCode != 0) return pictureCode;
    if (work->buffer == nullptr || work->size <= RDE_CORRECT_WORK_MIN_BYTES) return RDE_ERR_WORK_MEMORY;
    StackPool* pool = layPool(*work);
    if (pool == nullptr) return RDE_ERR_WORK_MEMORY;
    const int64_t height = image->height;
    for (uint32_t i = 0; i < count; ++i) {
        RedEyeResult& eye = results[i];
        // Records no detection could write (a negative or absurd radius, a centre far off any
        // picture) are skipped rather than let the window arithmetic overflow.
        if (eye.radius < 0 || eye.radius > kMaxRadius || std::abs(static_cast<int64_t>(eye.centreX)) > kMaxCoord ||
            std::abs(static_cast<int64_t>(eye.centreY)) > kMaxCoord) {
            continue;
        }
        bool kept = false;
        int32_t keptX = 0, keptY = 0, keptR = 0;
        // The eye's box of two radii, in band rows: centreY 500, radius 10 and bandTop 400 give 80
        // to 120. A box wholly outside the band is skipped and its record left untouched.
        const int64_t top = static_cast<int64_t>(eye.centreY) - 2 * static_cast<int64_t>(eye.radius) - bandTop;
        const int64_t bottom = static_cast<int64_t>(eye.centreY) + 2 * static_cast<int64_t>(eye.radius) - bandTop;
        if (bottom < 0 || top >= height) continue;
        const int32_t hi = static_cast<int32_t>(eye.pupilTone >> 24);
        const int32_t lo = static_cast<int32_t>(eye.ringTone >> 24);
        if (top >= 0 && bottom < height) {
            // An eye whose box fits in the band is re-checked only if detection marked it for
            // that; the others go straight to recolouring.
            if (eye.source == RDE_SOURCE_RECHECK && eye.kind != 0) {
                RDE_RecheckEye(pool, image, hi, lo, eye.kind, &eye, bandTop);
            }
        } else if (eye.source != RDE_SOURCE_RECHECK && eye.kind != 0) {
            // Cut by a band edge: re-check when the eye's core touches an edge or lies inside.
            const int64_t core0 = static_cast<int64_t>(eye.centreY) - (eye.radius >> 1);
            const int64_t core1 = static_cast<int64_t>(eye.centreY) + (eye.radius >> 1);
            const int64_t last = static_cast<int64_t>(bandTop) + height - 1;
            // The three cases are a core across the first row, across the last row, or wholly
            // inside. With rows 400 to 499 and radius 10, centreY 495 has core 490 to 500 and is
            // re-checked; centreY 510 has core 505 to 515 and is not, though it still goes on to
            // recolouring.
            if ((core0 < bandTop && bandTop < core1) || (core0 < last && last < core1) ||
                (core0 >= bandTop && core1 <= last)) {
                // The re-check gets the record by pointer and may move the eye to suit this band.
                // The full-picture geometry is saved so that the next band starts from the same
                // values.
                kept = true;
                keptX = eye.centreX;
                keptY = eye.centreY;
                keptR = eye.radius;
                RDE_RecheckEdgeEye(pool, image, hi, lo, eye.kind, &eye, bandTop);
            }
        }
        // Source and kind are read again because a re-check may have changed them. An eye still
        // marked RDE_SOURCE_RECHECK, or with kind 0, is not recoloured.
        if (eye.source != RDE_SOURCE_RECHECK && eye.kind != 0) {
            if (callback != nullptr && callback->fn != nullptr) {
                // Called before centreY is shifted, so the caller hears full-picture rows, and the
                // saved position rather than one adjusted for the band.
                callback->fn(callback, kept ? keptX : eye.centreX, kept ? keptY : eye.centreY,
                             kept ? keptR : eye.radius);
            }
            // The picture's row 0 is row bandTop of the full picture, so both recolouring steps
            // need centreY in band rows. It is shifted back afterwards.
            eye.centreY -= bandTop;
            RDE_RecolourEyes(image, pool, &eye, 1);
            RDE_SmoothEyeChroma(pool, image, &eye);
            eye.centreY += bandTop;
        }
        // Must come after the shift back, so that the saved values win. Only the geometry is
        // restored; other changes by the re-check stay in the record.
        if (kept) {
            eye.centreX = keptX;
            eye.centreY = keptY;
            eye.radius = keptR;
        }
    }
    RDE_PoolClear(pool);
    return 0;
}

extern "C" int32_t RDE_CorrectEyes(const RedEyeImage* image, int32_t reserved, RedEyeWorkMem* work,
                                   RedEyeResult* results, int32_t count, int32_t bandTop) {
    if (image == nullptr || results == nullptr || work == nullptr) return RDE_ERR_INVALID_ARG;
    if (work->count <= 0) return RDE_ERR_WORK_MEMORY;
    // A negative count would walk far past the results.
    if (count < 0) return RDE_ERR_INVALID_ARG;
    return RDE_CorrectEyesInBand(image, reserved, work, results, static_cast<uint32_t>(count), bandTop, nullptr);
}

extern "C" int32_t RDE_DetectAndCorrect(const RedEyeImage* image, int32_t, uint8_t* buffer, int32_t size, int32_t,
                                        int32_t, EyeCallback* callback, int32_t mode, const FaceRect* faces,
                                        int32_t faceCount) {
    if (image == nullptr || buffer == nullptr) return RDE_ERR_INVALID_ARG;
    const int32_t pictureCode = RDE_CheckImage(image);
    if (pictureCode != 0) return pictureCode;
    // The records are read as words: the buffer must be word-aligned.
    if ((reinterpret_cast<uintptr_t>(buffer) & 3u) != 0) return RDE_ERR_INVALID_ARG;
    const bool withFaces = faceCount > 0 && faces != nullptr;
    const int64_t faceBytes = withFaces ? 24 * static_cast<int64_t>(faceCount) : 0;
    // Sizes in 64 bits, before anything is laid out in the buffer.
    const int64_t rest = static_cast<int64_t>(size) - kBundledResultBytes - faceBytes;
    if (rest < detectionFloor(mode)) return RDE_ERR_WORK_MEMORY;
    auto* results = reinterpret_cast<RedEyeResult*>(buffer);
    RedEyeFace* list = nullptr;
    if (withFaces) {
        list = reinterpret_cast<RedEyeFace*>(buffer + kBundledResultBytes);
        for (int32_t i = 0; i < faceCount; ++i) {
            list[i] = {faces[i].left, faces[i].top, faces[i].right, faces[i].bottom, 0, 0};
        }
    }
    RedEyeWorkMem work{1, buffer + kBundledResultBytes + faceBytes, static_cast<int32_t>(rest), 0};
    const int32_t n = RDE_DetectEyes(image, nullptr, &work, results, kBundledResults, nullptr, 0, list, faceCount,
                                     mode);
    // A negative code from detection is also reported as 0 eyes.
    if (n <= 0) return 0;
    RDE_CorrectEyes(image, 0, &work, results, n, 0);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The same test that correction uses before recolouring, so eyes it passed over are
        // dropped. The rest move down in place; kept never exceeds i, so no unread record is
        // overwritten.
        if (results[i].source == RDE_SOURCE_RECHECK || results[i].kind == 0) continue;
        if (kept != i) results[kept] = results[i];
        // Correction ran without a callback, so each kept eye is announced once, here.
        if (callback != nullptr && callback->fn != nullptr) {
            callback->fn(callback, results[kept].centreX, results[kept].centreY, results[kept].radius);
        }
        ++kept;
    }
    return kept;
}

extern "C" int32_t RDE_MatchEyeLists(RedEyeResult* a, int32_t na, int32_t widthA, int32_t heightA, RedEyeResult* b,
                                     int32_t nb, int32_t widthB, int32_t heightB) {
    if (a == nullptr || b == nullptr || na <= 0 || nb <= 0 || widthB <= 0 || heightB <= 0) return 0;
    constexpr int32_t kMaxEyes = 100;
    na = na < kMaxEyes ? na : kMaxEyes;
    nb = nb < kMaxEyes ? nb : kMaxEyes;
    // Factors in 1/1024 that bring b's positions to a's scale: widths 1920 and 640 give 3072, so x
    // 100 becomes 300.
    const int64_t sx = static_cast<int64_t>(widthA) * 1024 / widthB;
    const int64_t sy = static_cast<int64_t>(heightA) * 1024 / heightB;
    bool matchedA[kMaxEyes] = {};
    bool matchedB[kMaxEyes] = {};
    for (int32_t i = 0; i < na; ++i) {
        // The reach is six radii of a's eye but at least 100: radius 10 gives 100, radius 20 gives
        // 120. It is compared with the sum of the x and y distances.
        const int64_t limit = a[i].radius * 6LL > 100 ? a[i].radius * 6LL : 100;
        for (int32_t j = 0; j < nb; ++j) {
            if (matchedB[j]) continue;
            const int64_t x = (b[j].centreX * sx) >> 10;
            const int64_t y = (b[j].centreY * sy) >> 10;
            if (std::llabs(x - a[i].centreX) + std::llabs(y - a[i].centreY) < limit) {
                // Pairs are one to one, and the first free eye of b within reach wins, not the
                // nearest.
                matchedA[i] = matchedB[j] = true;
                break;
            }
        }
    }
    int32_t keptA = 0, keptB = 0;
    // Each list keeps its own order, so a[0] and b[0] need not be partners.
    for (int32_t i = 0; i < na; ++i) {
        if (matchedA[i]) a[keptA++] = a[i];
    }
    for (int32_t j = 0; j < nb; ++j) {
        if (matchedB[j]) b[keptB++] = b[j];
    }
    return keptA == keptB ? keptA : -1;
}

extern "C" int32_t RDE_EyeNeighbourBox(int32_t width, int32_t height, RedEyeResult eye, int32_t box[4]) {
    if (box == nullptr) return RDE_ERR_INVALID_ARG;
    int32_t left = eye.centreX - 2 * eye.radius;
    int32_t top = eye.centreY - 2 * eye.radius;
    const int32_t right = eye.centreX + 2 * eye.radius;
    const int32_t bottom = eye.centreY + 2 * eye.radius;
    // Only left and top are clipped; right and bottom may lie beyond the picture. Centre (10, 50)
    // with radius 8 gives 0, 34, 26, 66.
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    if (right < 1 || left > width || bottom < 1 || top > height) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return RDE_ERR_INVALID_ARG;
    }
    box[0] = left;
    box[1] = top;
    box[2] = right;
    box[3] = bottom;
    return 0;
}

extern "C" int32_t RDE_NotSupported(void) { return RDE_ERR_FORMAT; }

extern "C" const VersionRecord* RDE_GetVersion(void) { return &kRedEyeVersion; }
