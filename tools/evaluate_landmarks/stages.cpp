// Error of each step of the first pass on one face: the eye centres from the eye-pair
// locator, the eye corners derived from them (and from the annotated centres), the nose box,
// the mouth box and the mouth corners (and the corners found from annotated eye centres).
// All in crop pixels, divided by the outer-eye-corner distance in the crop.
#include "tools/evaluate_landmarks/stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "landmarks/first_pass.h"
#include "landmarks/internal.h"
#include "models/landmark_models.h"

namespace {

double dist(const LandmarkPoint& p, double x, double y) { return std::hypot(p.x - x, p.y - y); }

// The nose and mouth finders run step by step (as LOC_LocateFeatures runs them) so that their
// counts and the mouth box are seen; then the corner search is fed better inputs one at a time.
template <class CX, class CY>
void mouthBreakdown(const ImageHeader* crop, const ImageHeader* header, int32_t excess, const LandmarkSet& eyes,
                    const LandmarkPoint trueCentres[2], CX cx, CY cy, double norm, MouthBreakdown* m) {
    auto cornerError = [&](const LandmarkSet& t) {
        return (dist(t.p[8], cx(48), cy(48)) + dist(t.p[10], cx(54), cy(54))) / (2 * norm);
    };
    LandmarkSet f = eyes;
    HaarCascade* nose = LOC_LoadHaarCascade(nullptr, &LandmarkNoseModel);
    HaarCascade* mouth = LOC_LoadHaarCascade(nullptr, &LandmarkMouthModel);
    if (nose == nullptr || mouth == nullptr) {
        LOC_ReleaseHaarCascade(&nose, nullptr);
        LOC_ReleaseHaarCascade(&mouth, nullptr);
        return;
    }
    const int32_t nc = LOC_FindNose(nullptr, nose, crop, header, &f);
    FaceRect box = {0, 0, 0, 0};
    const int32_t mc = LOC_FindMouth(nullptr, mouth, crop, &f, excess, nc, &box);
    LOC_ReleaseHaarCascade(&nose, nullptr);
    LOC_ReleaseHaarCascade(&mouth, nullptr);
    const double mx = (cx(48) + cx(54)) / 2, my = (cy(48) + cy(54) + cy(51) + cy(57)) / 4;
    const double cornerDist = std::hypot(cx(54) - cx(48), cy(54) - cy(48));
    m->noseFull = nc > 0;
    m->noseWeak = nc < 0;
    const bool accepted = mc > 0 && LOC_CheckMouthBox(&box, nc, &f, crop) != 0;
    m->accepted = accepted;
    m->rejected = !accepted;
    const int32_t bh = box.bottom - box.top + 1;
    m->pushed = accepted && nc > 0 && box.top - (3 * bh) / 20 < f.p[15].y;
    if (mc != 0) {
        const double bx = (box.left + box.right) / 2.0, by = (box.top + box.bottom) / 2.0;
        m->boxCentre = std::hypot(bx - mx, by - my) / norm;
        m->boxDx = (bx - mx) / norm;
        m->boxDy = (by - my) / norm;
        m->boxWidth = (box.right - box.left) / cornerDist;
    }
    LandmarkSet t = f;
    loc::findMouthCorners(nullptr, crop, &t, mc, nc, box, nullptr);
    const double actual = cornerError(t);
    m->acceptedIn = accepted ? actual : 0;
    m->rejectedIn = accepted ? 0 : actual;
    m->weakIn = nc < 0 ? actual : 0;
    m->cornersDx = ((t.p[8].x - cx(48)) - (t.p[10].x - cx(54))) / (2 * norm);
    m->cornersDy = ((t.p[8].y - cy(48)) + (t.p[10].y - cy(54))) / (2 * norm);
    m->centre = dist(t.p[18], (cx(48) + cx(54)) / 2, (cy(48) + cy(54)) / 2) / norm;
    m->centreDx = (t.p[18].x - (cx(48) + cx(54)) / 2) / norm;
    m->centreDy = (t.p[18].y - (cy(48) + cy(54)) / 2) / norm;
    const double ex0 = trueCentres[0].x, ey0 = trueCentres[0].y, ex7 = trueCentres[1].x, ey7 = trueCentres[1].y;
    const double wx = (cx(31) + cx(35)) / 2, wy = (cy(31) + cy(35)) / 2;
    const double trueL = 1.2 * (std::hypot(wx - ex0, wy - ey0) + std::hypot(wx - ex7, wy - ey7)) / 2;
    const double foundL = nc != 0 ? 1.2 * (std::hypot(f.p[15].x - f.p[0].x, f.p[15].y - f.p[0].y) +
                                           std::hypot(f.p[15].x - f.p[7].x, f.p[15].y - f.p[7].y)) / 2
                                  : 0.9 * std::hypot(f.p[7].x - f.p[0].x, f.p[7].y - f.p[0].y);
    m->lengthRatio = foundL / trueL;
    const LandmarkPoint centre = {static_cast<int32_t>(std::lround((cx(48) + cx(54)) / 2)),
                                  static_cast<int32_t>(std::lround((cy(48) + cy(54)) / 2))};
    t = f;
    loc::findMouthCorners(nullptr, crop, &t, mc, nc, box, &centre);
    m->cornersAtCentre = cornerError(t);
    t = f;
    t.p[0] = trueCentres[0];
    t.p[7] = trueCentres[1];
    loc::findMouthCorners(nullptr, crop, &t, mc, nc, box, &centre);
    m->cornersAtCentreTrueEyes = cornerError(t);
    const LandmarkPoint found18 = [&] {
        LandmarkSet u = f;
        loc::findMouthCorners(nullptr, crop, &u, mc, nc, box, nullptr);
        return u.p[18];
    }();
    const LandmarkPoint onlyX = {centre.x, found18.y}, onlyY = {found18.x, centre.y};
    t = f;
    loc::findMouthCorners(nullptr, crop, &t, mc, nc, box, &onlyX);
    m->cornersAtCentreX = cornerError(t);
    t = f;
    loc::findMouthCorners(nullptr, crop, &t, mc, nc, box, &onlyY);
    m->cornersAtCentreY = cornerError(t);
    t = f;
    loc::findMouthCorners(nullptr, crop, &t, mc, nc > 0 ? -nc : nc, box, nullptr);
    m->cornersNoNoseRule = cornerError(t);
    for (int k = 0; k < kFramings; ++k) {
        const double w = cornerDist * kFramingWidth[k];
        const double h = w * 13 / 18, sy = my + kFramingShift[k] * w;
        const FaceRect b = {static_cast<int32_t>(mx - w / 2), static_cast<int32_t>(sy - h / 2),
                            static_cast<int32_t>(mx + w / 2), static_cast<int32_t>(sy + h / 2)};
        t = f;
        loc::findMouthCorners(nullptr, crop, &t, 1, nc, b, nullptr);
        m->framedRealNose[k] = cornerError(t);
        if (k == 3) m->framedCentre = dist(t.p[18], (cx(48) + cx(54)) / 2, (cy(48) + cy(54)) / 2) / norm;
    }
}

}  // namespace

bool measureStages(const uint8_t* luma, int32_t width, int32_t height, const FaceRect& face, const double* px,
                   const double* py, StageErrors* out) {
    std::memset(out, 0, sizeof *out);
    ScratchArena* arena = VIS_ArenaCreate(28, nullptr);
    if (arena == nullptr) return false;
    ImageHeader* header =
        VIS_CreateImageHeader(VIS_SetPair(width, height), VIS_DEPTH_8U, 1, const_cast<uint8_t*>(luma), arena);
    header->pitch = width;
    int32_t excess = 0;
    float scale = 1.0f;
    ImageHeader* crop = LOC_CropFaceToGray(nullptr, header, &face, 1, 0x801, &excess, &scale);
    if (crop == nullptr) {
        VIS_ArenaDestroy(&arena);
        return false;
    }
    // Reference points in crop pixels.
    auto cx = [&](int k) { return (px[k] - face.left) / scale; };
    auto cy = [&](int k) { return (py[k] - face.top) / scale; };
    auto meanOf = [&](int a, int b, double* x, double* y) {
        *x = 0;
        *y = 0;
        for (int k = a; k <= b; ++k) {
            *x += cx(k) / (b - a + 1);
            *y += cy(k) / (b - a + 1);
        }
    };
    double e0x, e0y, e7x, e7y;
    meanOf(36, 41, &e0x, &e0y);
    meanOf(42, 47, &e7x, &e7y);
    const double norm = std::hypot(cx(45) - cx(36), cy(45) - cy(36));

    LandmarkSet set;
    std::memset(&set, 0, sizeof set);
    const ModelSet models = {nullptr, nullptr, &LandmarkNoseModel, &LandmarkMouthModel};
    if (loc::locateEyeCentres(nullptr, crop, &LandmarkEyeModel, &set) != LOC_OK) {
        VIS_ReleaseImage(&crop, nullptr);
        VIS_ArenaDestroy(&arena);
        return false;
    }
    out->eyeCentre = (dist(set.p[0], e0x, e0y) + dist(set.p[7], e7x, e7y)) / (2 * norm);
    out->eyeCentreDx = ((set.p[0].x - e0x) - (set.p[7].x - e7x)) / (2 * norm);  // >0: found pair too narrow
    out->eyeCentreDy = ((set.p[0].y - e0y) + (set.p[7].y - e7y)) / (2 * norm);
    out->eyeCentreRight = ((set.p[0].x - e0x) + (set.p[7].x - e7x)) / (2 * norm);
    LandmarkSet found = set;
    LOC_LocateFeatures(nullptr, &models, crop, header, &found, excess, nullptr, 0, 100);
    out->noseCentre = dist(found.p[15], (cx(31) + cx(35)) / 2, (cy(31) + cy(35)) / 2) / norm;
    out->noseDx = (found.p[15].x - (cx(31) + cx(35)) / 2) / norm;
    out->noseDy = (found.p[15].y - (cy(31) + cy(35)) / 2) / norm;
    out->noseWidth = ((found.p[17].x - found.p[16].x) - (cx(35) - cx(31))) / norm;
    out->mouthCentre = dist(found.p[18], (cx(48) + cx(54)) / 2, (cy(48) + cy(54)) / 2) / norm;
    out->mouthCorners = (dist(found.p[8], cx(48), cy(48)) + dist(found.p[10], cx(54), cy(54))) / (2 * norm);
    LandmarkSet derived = found;
    LOC_DerivePoints(nullptr, &derived, crop);
    out->eyeCorners = (dist(derived.p[0], cx(36), cy(36)) + dist(derived.p[7], cx(45), cy(45))) / (2 * norm);
    out->eyeCornersDx = ((derived.p[0].x - cx(36)) - (derived.p[7].x - cx(45))) / (2 * norm);

    // The same steps from the annotated eye centres.
    LandmarkSet oracle;
    std::memset(&oracle, 0, sizeof oracle);
    oracle.p[0] = {static_cast<int32_t>(std::lround(e0x)), static_cast<int32_t>(std::lround(e0y))};
    oracle.p[7] = {static_cast<int32_t>(std::lround(e7x)), static_cast<int32_t>(std::lround(e7y))};
    // The annotated centres as the later steps take them: LOC_DerivePoints below replaces
    // points 0 and 7 by the refined outer eye corners.
    const LandmarkPoint trueCentres[2] = {oracle.p[0], oracle.p[7]};
    LOC_LocateFeatures(nullptr, &models, crop, header, &oracle, excess, nullptr, 0, 100);
    out->mouthCornersTrueEyes = (dist(oracle.p[8], cx(48), cy(48)) + dist(oracle.p[10], cx(54), cy(54))) / (2 * norm);
    LOC_DerivePoints(nullptr, &oracle, crop);
    out->eyeCornersTrueEyes = (dist(oracle.p[0], cx(36), cy(36)) + dist(oracle.p[7], cx(45), cy(45))) / (2 * norm);
    out->eyeCornersTrueEyesDx = ((oracle.p[0].x - cx(36)) - (oracle.p[7].x - cx(45))) / (2 * norm);
    // Default corners (a quarter eye distance outward) from the annotated centres.
    const double ddx = e7x - e0x, ddy = e7y - e0y;
    out->defaultCornersTrueEyes =
        (std::hypot(e0x - ddx / 4 - cx(36), e0y - ddy / 4 - cy(36)) + std::hypot(e7x + ddx / 4 - cx(45), e7y + ddy / 4 - cy(45))) /
        (2 * norm);
    // Mouth corners from annotated eye centres, nose and mouth: what the corner search itself
    // makes of a perfect mouth box.
    LandmarkSet ideal;
    std::memset(&ideal, 0, sizeof ideal);
    ideal.p[0] = trueCentres[0];
    ideal.p[7] = trueCentres[1];
    auto ip = [](double x, double y) { return LandmarkPoint{static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y))}; };
    ideal.p[16] = ip(cx(31), (cy(31) + cy(35)) / 2);
    ideal.p[17] = ip(cx(35), (cy(31) + cy(35)) / 2);
    ideal.p[15] = ip((cx(31) + cx(35)) / 2, (cy(31) + cy(35)) / 2);
    double top = 1e9, bottom = -1e9, left = 1e9, right = -1e9;
    for (int k = 48; k <= 59; ++k) {
        top = std::min(top, cy(k));
        bottom = std::max(bottom, cy(k));
        left = std::min(left, cx(k));
        right = std::max(right, cx(k));
    }
    const FaceRect mouthBox = {static_cast<int32_t>(std::lround(left)), static_cast<int32_t>(std::lround(top)),
                               static_cast<int32_t>(std::lround(right)), static_cast<int32_t>(std::lround(bottom))};
    LOC_FindMouthCorners(nullptr, crop, &ideal, 1, 1, mouthBox);
    out->mouthCornersIdeal = (dist(ideal.p[8], cx(48), cy(48)) + dist(ideal.p[10], cx(54), cy(54))) / (2 * norm);
    out->mouthCornersIdealDx = ((ideal.p[8].x - cx(48)) - (ideal.p[10].x - cx(54))) / (2 * norm);
    out->mouthCornersIdealDy = ((ideal.p[8].y - cy(48)) + (ideal.p[10].y - cy(54))) / (2 * norm);
    out->mouthCornersDx = ((found.p[8].x - cx(48)) - (found.p[10].x - cx(54))) / (2 * norm);
    out->mouthCornersDy = ((found.p[8].y - cy(48)) + (found.p[10].y - cy(54))) / (2 * norm);
    out->mouthCentreDx = (found.p[18].x - (cx(48) + cx(54)) / 2) / norm;
    out->mouthCentreDy = (found.p[18].y - (cy(48) + cy(54)) / 2) / norm;
    // A mouth finder that frames the mouth perfectly as its window does (corner-to-corner
    // width, the window's 13 / 18 height), shifted down by a share of the width, from the
    // found eyes and nose: which framing the corner search does best with.
    for (int k = 0; k < kFramings; ++k) {
        LandmarkSet t = found;
        const double mx = (cx(48) + cx(54)) / 2, my = (cy(48) + cy(54) + cy(51) + cy(57)) / 4;
        const double w = std::hypot(cx(54) - cx(48), cy(54) - cy(48)) * kFramingWidth[k];
        const double h = w * 13 / 18, sy = my + kFramingShift[k] * w;
        const FaceRect b = {static_cast<int32_t>(mx - w / 2), static_cast<int32_t>(sy - h / 2),
                            static_cast<int32_t>(mx + w / 2), static_cast<int32_t>(sy + h / 2)};
        // The nose count of the found set is what the finder reported: 1 stands for a hit.
        LOC_FindMouthCorners(nullptr, crop, &t, 1, 1, b);
        out->framed[k] = (dist(t.p[8], cx(48), cy(48)) + dist(t.p[10], cx(54), cy(54))) / (2 * norm);
    }
    // A nose finder that frames the nose perfectly (wing to wing times a share, shifted down
    // by a share of the eye distance), followed by the real mouth finder and corner search.
    HaarCascade* mouth = LOC_LoadHaarCascade(nullptr, &LandmarkMouthModel);
    for (int k = 0; k < kNoseFramings && mouth != nullptr; ++k) {
        LandmarkSet t = set;
        const double ed = std::hypot(e7x - e0x, e7y - e0y);
        const double mx = (cx(31) + cx(35)) / 2, my = (cy(31) + cy(35)) / 2 + kNoseShift[k] * ed;
        const double w = (cx(35) - cx(31)) * kNoseWidth[k];
        t.p[15] = {static_cast<int32_t>(mx), static_cast<int32_t>(my)};
        t.p[16] = {static_cast<int32_t>(mx - w / 2), static_cast<int32_t>(my)};
        t.p[17] = {static_cast<int32_t>(mx + w / 2), static_cast<int32_t>(my)};
        FaceRect box = {0, 0, 0, 0};
        const int32_t n = LOC_FindMouth(nullptr, mouth, crop, &t, excess, 1, &box);
        LOC_FindMouthCorners(nullptr, crop, &t, n, 1, box);
        out->noseFramed[k] = (dist(t.p[8], cx(48), cy(48)) + dist(t.p[10], cx(54), cy(54))) / (2 * norm);
    }
    LOC_ReleaseHaarCascade(&mouth, nullptr);
    mouthBreakdown(crop, header, excess, set, trueCentres, cx, cy, norm, &out->mouth);
    out->eyeCentreOver10 = out->eyeCentre > 0.10;
    out->mouthCornersOver10 = out->mouthCorners > 0.10;
    out->mouthCornersIdealOver10 = out->mouthCornersIdeal > 0.10;
    out->cropEyeDistance = norm;
    VIS_ReleaseImage(&crop, nullptr);
    VIS_ArenaDestroy(&arena);
    return true;
}
