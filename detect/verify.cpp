// Verification of newly admitted faces with the pose's rectangle cascade on a crop.
#include <algorithm>

#include "detect/detector_internal.h"

namespace vpl_detect {
namespace {

struct CropScale {
    int32_t index;   // the cascade's scale index
    double factor;   // window scale
    int32_t side;    // window side in crop pixels
    int32_t stepQ10;
};

// Tried from the expected face size (29 crop pixels) outward.
constexpr CropScale kCropScales[5] = {
    {2, 1.44, 29, 1024}, {1, 1.728, 35, 1536}, {3, 1.2, 24, 1024}, {0, 2.0736, 41, 1536},
    {4, 1.0, 20, 1024}};

RectCascade* CascadeForPose(DetectorEngine* e, int32_t relativePose) {
    RectCascade* c;
    switch (relativePose) {
        case -1: c = e->verifyModel[0]; break;
        case 1: c = e->verifyModel[1]; break;
        case 2: c = e->verifyModel[2]; break;
        case 3: c = e->verifyModel[3]; break;
        case 4: c = e->verifyModel[4]; break;
        default: return nullptr;
    }
    // Bound on first use (a loaded cascade's headers are clear until then), to the crop's
    // integrals: the crop's squared sums have a table of their own, so verifying a face
    // between two orientation passes of a level leaves the level's squared sums alone.
    if (c != nullptr && c->sum.data == nullptr) CAS_BindRectCascade(c, e->cropSum, e->cropSquared, e->integral16);
    return c;
}

}  // namespace

inline VerifyHit* HitAt(const Sequence* s, int32_t i) {
    return static_cast<VerifyHit*>(VIS_GetSequenceItem(s, i, nullptr));
}

// The newest hit of the list either agrees with an earlier one (FDT_IsSameFace): both
// are merged into *hit (rounded means, count 2) and true returns; or it opens a cluster
// of its own. An earlier hit that was merged already absorbs the newest one.
bool FDT_ConfirmHit(Sequence* hits, DetectorEngine* e, FaceCandidate* hit) {
    const int32_t n = ListSize(hits);
    VerifyHit* newest = HitAt(hits, n - 1);
    for (int32_t i = n - 2; i >= 0; --i) {
        VerifyHit* earlier = HitAt(hits, i);
        if (!FDT_IsSameFace(&earlier->hit, &newest->hit, nullptr)) continue;
        if (earlier->label == kMergedLabel) {
            newest->label = kMergedLabel;
            return false;
        }
        newest->label = kMergedLabel;
        earlier->label = kMergedLabel;
        const FaceCandidate& a = earlier->hit;
        const FaceCandidate& b = newest->hit;
        hit->score = std::max(a.score, b.score);
        hit->pose = a.pose;
        hit->x = (a.x + b.x + 1) >> 1;
        hit->y = (a.y + b.y + 1) >> 1;
        hit->width = hit->height = (a.width + b.width + 1) >> 1;
        hit->count = 2;
        return true;
    }
    newest->label = e->labelCounter++;
    return false;
}

Status FDT_SearchFaceCrop(MemHandle mem, RectCascade* cascade, DetectorFaceList* faces,
                          DetectorEngine* e, int32_t i, float k, int32_t cx, int32_t cy,
                          int32_t relativePose, bool* confirmedOut) {
    const int32_t o = e->orientation;
    const int32_t q = static_cast<int32_t>(k * 1024.0f);
    Sequence* scratch = e->verifyHits;
    e->labelCounter = 1;
    int32_t confirmed = 0;
    for (const CropScale& sc : kCropScales) {
        const int32_t w = sc.side;
        int32_t lo = std::max(25 - (w >> 2) - (w >> 1) + 1, 0);
        int32_t hi = std::min(25 + (w >> 2) - (w >> 1), kCropSide - w);
        if (hi < lo) continue;
        CAS_SetRectWindowScale(cascade, sc.factor);
        for (int32_t y = lo * 1024; y < hi * 1024 && !confirmed; y += sc.stepQ10) {
            const int32_t Y = (y + 512) >> 10;
            for (int32_t x = lo * 1024; x < hi * 1024; x += sc.stepQ10) {
                const int32_t X = (x + 512) >> 10;
                int32_t score = 0;
                if (CAS_RunRectCascade(cascade, X, Y, o, sc.index, &score) != CAS_PASSED) continue;
                FaceCandidate hit;
                hit.score = score;
                hit.pose = MakePoseCode(o, relativePose);
                hit.x = cx + ((q * (X - 25) + 512) >> 10);
                hit.y = cy + ((q * (Y - 25) + 512) >> 10);
                int32_t side = (q * w + 512) >> 10;
                hit.x = std::max(hit.x, 0);
                if (hit.x + side > e->workW - 1) side = e->workW - 1 - hit.x;
                hit.y = std::max(hit.y, 0);
                if (hit.y + side > e->workH - 1) side = std::min(side, e->workH - 1 - hit.y);
                hit.width = hit.height = side;
                hit.count = 1;
                const VerifyHit entry = {hit, 0};
                if (VIS_PushSequence(scratch, &entry, mem) == nullptr) {
                    VIS_ClearSequence(scratch);
                    return Status::kNoMemory;
                }
                if (!FDT_ConfirmHit(scratch, e, &hit)) continue;
                ImageHeader* mask = e->skinMask;
                // The level's grid follows the mask: the next pass builds it anew.
                e->fullGridCount = -1;
                int32_t mx = std::max(hit.x >> 1, 0), my = std::max(hit.y >> 1, 0);
                int32_t ms = hit.width >> 1;
                if (mx + ms > mask->width - 1) ms = mask->width - 1 - mx;
                if (my + ms > mask->height - 1) ms = mask->height - 1 - my;
                for (int32_t r = my; r <= my + ms - 2; ++r)
                    MemSet(mask->data + r * mask->pitch + mx, 0, static_cast<uint32_t>(ms));
                const int32_t h = hit.width >> 1;
                FaceRect& rc = faces->rects[i];
                rc = FaceRect{std::max(hit.x, 0), std::max(hit.y, 0),
                              std::min(hit.x + 2 * h, e->inputWidth - 1),
                              std::min(hit.y + 2 * h, e->inputHeight - 1)};
                confirmed = 1;
                break;
            }
        }
        if (confirmed) break;
    }
    VIS_ClearSequence(scratch);
    *confirmedOut = confirmed != 0;
    return Status::kOk;
}

Status FDT_VerifyNewFaces(MemHandle mem, DetectorFaceList* faces, DetectorEngine* e) {
    const int32_t o = e->orientation;
    // The grouped list of the orientation is cleared as the pass's last use of it.
    VIS_ClearSequence(e->grouped[o - 1]);
    int32_t rejected = 0;
    for (int32_t i = 0; i < faces->count; ++i) {
        if (!faces->valid[i] || faces->verified[i]) continue;
        const int32_t rel = faces->poses[i] - o * 16;
        RectCascade* cascade = CascadeForPose(e, rel);
        // A face of another orientation has no cascade here: it waits for a pass of
        // its own orientation.
        if (cascade == nullptr) continue;
        const FaceRect r = faces->rects[i];
        float k = static_cast<float>(r.right - r.left + 1) / 29.0f;
        if (k < 1.0f) k = 1.0f;
        const int32_t cx = (r.left + r.right + 1) >> 1, cy = (r.top + r.bottom + 1) >> 1;
        // The crop's pixels outside the picture are not written: clear them, so that a
        // face at the border is verified the same whatever was verified before it.
        MemSet(e->crop->data, 0, static_cast<uint32_t>(e->crop->pitch * kCropSide));
        FDT_CropResizeGray(e->crop->data, e->crop->pitch, e->luma->data, e->luma->pitch, e->workW,
                           e->workH, kCropSide, kCropSide, k, cx, cy);
        VIS_Integral(e->crop, e->cropSum, e->cropSquared);
        bool confirmed = false;
        if (Status st = FDT_SearchFaceCrop(mem, cascade, faces, e, i, k, cx, cy, rel, &confirmed); Failed(st))
            return st;
        if (!confirmed) {
            faces->valid[i] = 0;
            faces->rects[i] = FaceRect{0, 0, 0, 0};
            ++rejected;
        }
        faces->verified[i] = 1;
    }
    // A rejected entry would keep its place until the end of the detection and count
    // against the admission limit: a picture with more faces than the limit could then
    // report fewer. Close the holes now.
    if (rejected != 0) FDT_CompactFaceList(faces, e);
    return Status::kOk;
}

}  // namespace vpl_detect
