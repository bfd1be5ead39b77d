// Correction-time re-checks: a source-7 eye searched again, and an eye cut by a band edge
// nudged toward the pupil visible in the band.
#include "redeye/recheck.h"

#include <algorithm>
#include <cstring>

#include "redeye/candidates.h"
#include "redeye/verifier.h"

namespace {

// Searches again for the pupil of an eye already found, working on a band of the picture, and
// writes the outcome back into the eye. Both re-check entries cut a window around the eye, shrink
// it by a factor f into a patch of about 128 pixels a side, search there and map the result back.
// Three coordinate systems are in play: eyes hold picture rows, the band starts at bandTop, and
// patch positions are band positions less the window origin, divided by f. Patches, models and
// candidates share one stack pool, so what is taken last is released first.
constexpr int32_t kPointCandidates = 200;

// Rounds up, so 129 / 128 gives 2 and a window one pixel too long gets the next factor. Zero and
// negative lengths give 0, which the callers raise to a factor of 1.
int32_t ceilDiv(int32_t a, int32_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }
// Moves an odd coordinate one to the right or down, so a window starts on an even column and row.
int32_t evenUp(int32_t v) { return v + (v & 1); }

// Right edge of a window of side s from left at factor f, kept inside the band.
int32_t windowRight(int32_t left, int32_t s, int32_t f, int32_t width) {
    // The side is cut to a whole number of 2 * f steps, so it divides by f into an even count.
    // With left 10, s 75 and f 1 the window runs from 10 to 83, which is 74 columns.
    int32_t right = left + 2 * f * (s / (2 * f)) - 1;
    // Near the band's right edge the side is counted again from the columns that remain. When less
    // than one step is left, right ends below left and windowFits refuses the window.
    if (right > width - 1) right = left + 2 * f * ((width - left) / (2 * f)) - 1;
    return right;
}

bool windowFits(const FaceRect& w, int32_t width, int32_t height) {
    return w.left >= 0 && w.top >= 0 && w.right < width && w.bottom < height && w.right > w.left &&
           w.bottom > w.top;
}

// The eye's box in patch pixels, from its band centre (x, y) and radius.
FaceRect eyeBoxInPatch(const PlanarPatch& patch, const FaceRect& window, int32_t f, int32_t x, int32_t y,
                       int32_t r) {
    // Converts to patch pixels by integer division and clips to the patch, since an eye near an
    // edge can reach past it.
    return {std::max((x - window.left - r) / f, 0), std::max((y - window.top - r) / f, 0),
            std::min((x - window.left + r) / f, patch.width - 1), std::min((y - window.top + r) / f, patch.height - 1)};
}

// The verdict of the eye cascade of the kind: model A for kinds 2 and 6, model B for kinds 3
// and 7; a model that does not fit in the pool cannot confirm.
bool verifiedOnBand(StackPool* pool, const RedEyeImage* band, int32_t kind, const RedEyeResult& eye) {
    const bool modelA = kind == 2 || kind == 6;
    LutCascade* model = modelA ? RDE_BuildVerifierA(pool) : RDE_BuildVerifierB(pool);
    // The caller drops the eye on false, so a shortage of pool memory counts against the eye just
    // as a low score does.
    if (model == nullptr) return false;
    const int32_t score = modelA ? RDE_VerifyWithModelA(pool, model, band, &eye)
                                 : RDE_VerifyWithModelB(pool, model, band, &eye);
    RDE_FreeLutCascade(pool, model);
    // Zero and negative results both mean not confirmed.
    return score > 0;
}

}  // namespace

extern "C" int32_t RDE_FindPupilAtPoint(StackPool* pool, const PlanarPatch* patch, int32_t x, int32_t y, int32_t r,
                                        int32_t kind, RedEyeResult* out) {
    if (patch == nullptr || out == nullptr) return RDE_ERR_INVALID_ARG;
    // Room for the candidates of the searches at the point; none means no pupil.
    rde::PoolBlock block(pool, kPointCandidates * sizeof(PupilCandidate));
    if (!block) return RDE_ERR_INVALID_ARG;
    // chosen points into this block further down, so the block has to outlive the final search.
    auto* candidates = block.as<PupilCandidate>();
    const FaceRect box{std::max(x - r, 0), std::max(y - r, 0), std::min(x + r, patch->width - 1),
                       std::min(y + r, patch->height - 1)};
    const CandidateSettings noFloor{0, 0};
    const int32_t n = kind == 2 || kind == 6
                          ? RDE_FindCandidatesInBoxKind2(patch, pool, &box, candidates, kPointCandidates, 0, &noFloor)
                          : RDE_FindCandidatesInBoxKind3(patch, pool, &box, candidates, kPointCandidates, 0, &noFloor);
    const PupilCandidate* chosen = nullptr;
    // The first candidate whose box holds the point wins, so the order of the candidate list
    // matters. A count of zero or less skips the loop and ends in the refusal below.
    for (int32_t i = 0; i < n && chosen == nullptr; ++i) {
        const PupilCandidate& c = candidates[i];
        if (c.left <= x && x <= c.right && c.top <= y && y <= c.bottom) chosen = &c;
    }
    if (chosen == nullptr) return RDE_ERR_INVALID_ARG;
    // Cleared after a candidate is chosen: out stays untouched if none holds the point, but its
    // old content is gone if the search below fails.
    std::memset(out, 0, sizeof(*out));
    const FaceRect blob{chosen->left, chosen->top, chosen->right, chosen->bottom};
    const int32_t point[2] = {x, y};
    return RDE_FindPupilForCorrection(pool, patch, chosen->rednessIn, chosen->rednessAround, chosen->kind, out, &blob,
                                      point) > 0
               ? 0
               : RDE_ERR_INVALID_ARG;
}

extern "C" int32_t RDE_RecheckEye(StackPool* pool, const RedEyeImage* band, int32_t hi, int32_t lo, int32_t kind,
                                  RedEyeResult* eye, int32_t bandTop) {
    const int32_t W = band->width, H = band->height;
    const int32_t x = eye->centreX, y = eye->centreY - bandTop, r = eye->radius;
    int32_t s = 15 * r;
    int32_t top = std::max(y - s / 2, 0);
    const int32_t bottom = std::min(y + s / 2, H - 1);
    int32_t height = bottom - top + 1;
    // Picks the smallest whole factor that brings both sides down to 128 patch pixels. A radius of
    // 20 gives s = 300, f = 3 and a patch about 100 pixels wide.
    int32_t f = std::max(std::max(ceilDiv(s, 128), ceilDiv(height, 128)), 1);
    if (f > 10) {
        f = 10;
        s = height = 1280;
    }
    FaceRect window;
    window.left = evenUp(std::max(x - s / 2, 0));
    window.top = top = evenUp(top);
    window.right = windowRight(window.left, s, f, W);
    window.bottom = top + 2 * f * (height / (2 * f)) - 1;
    // A refused window leaves the eye as it was, kind included; the kind is cleared further down,
    // after a failed verification.
    if (!windowFits(window, W, H)) return RDE_ERR_FORMAT;
    PlanarPatch patch;
    const int32_t cut = RDE_CropDownscale(pool, band, &patch, &window, f);
    if (cut != 0) return cut;

    RedEyeResult working;
    std::memset(&working, 0, sizeof(working));
    bool firstFound = false;
    // The first try looks for any candidate under the old centre, using the eye's own kind. The
    // fallback uses hi, lo and kind from the caller instead.
    if (RDE_FindPupilAtPoint(pool, &patch, (x - window.left) / f, (y - window.top) / f, r / f, eye->kind,
                             &working) == 0) {
        firstFound = true;
    } else {
        // The failed first try may have overwritten working, so it starts again from the eye. The
        // eye's place in the patch is passed separately, as the box.
        working = *eye;
        working.centreY = y;
        const FaceRect box = eyeBoxInPatch(patch, window, f, x, y, r);
        if (RDE_FindPupilForCorrection(pool, &patch, hi, lo, kind, &working, &box, nullptr) <= 0) {
            RDE_FreePlanarPatch(pool, &patch);
            return 0;
        }
    }
    // Patch pixels go back to band pixels: window.left 10, f 3 and a patch centre of 50 give
    // column 160.
    const int32_t nx = window.left + f * working.centreX;
    const int32_t ny = window.top + f * working.centreY;
    const int32_t nr = f * working.radius;
    // A pupil found at the point also needs the verifier when it has grown past 2.5 times the old
    // radius: from r = 10, a new radius of 25 passes and 26 is asked about. This must be read
    // before the next line replaces working.source.
    const bool ask = working.source == RDE_SOURCE_RECHECK || (2 * nr > 5 * r && firstFound);
    working.source = eye->source;
    bool confirmed = true;
    if (ask) {
        // The verifier reads the band, not the patch, so it gets a copy in band pixels. Kinds
        // other than 2, 3, 6 and 7 have no model here and fail at once.
        RedEyeResult probe = working;
        probe.centreX = nx;
        probe.centreY = ny;
        probe.radius = nr;
        confirmed = (kind == 2 || kind == 6 || kind == 3 || kind == 7) && verifiedOnBand(pool, band, kind, probe);
    }
    RDE_FreePlanarPatch(pool, &patch);
    if (!confirmed) {
        // Kind 0 is not among the kinds RDE_RecolourEyes accepts, so that pass skips the eye.
        eye->kind = 0;
        return RDE_ERR_FORMAT;
    }
    eye->centreX = nx;
    eye->centreY = ny + bandTop;
    eye->radius = nr;
    eye->pupilTone = working.pupilTone;
    eye->ringTone = working.ringTone;
    eye->source = RDE_SOURCE_REGION;
    return 0;
}

extern "C" int32_t RDE_RecheckEdgeEye(StackPool* pool, const RedEyeImage* band, int32_t hi, int32_t lo,
                                      int32_t kind, RedEyeResult* eye, int32_t bandTop) {
    const int32_t W = band->width, H = band->height;
    const int32_t x = eye->centreX, y = eye->centreY - bandTop, r = eye->radius;
    int32_t s = 12 * r;
    int32_t top = std::max(y - 6 * r, 0);
    int32_t bottom = std::min(y + 6 * r, H - 1);
    int32_t f = std::max(std::max(ceilDiv(s, 128), ceilDiv(bottom - top + 1, 128)), 1);
    if (f > 10) {
        f = 10;
        s = 1280;
        top = y - 640;
        bottom = y + 639;
        if (top < 0 && bottom >= H) {
            top = 0;
            bottom = H - 1;
        } else if (top < 0) {
            // Slides the window down with its 1280 rows intact when the band is tall enough: y =
            // 100 gives -540..739, which becomes 0..1279. The bottom must be worked out before top
            // is set to 0.
            bottom = std::min(bottom - top, H - 1);
            top = 0;
        } else if (bottom >= H) {
            // The same slide upwards: with H = 2000 and y = 1500, rows 860..2139 become 720..1999.
            // This line needs the old bottom, so it comes first.
            top = std::max(top - (bottom - H + 1), 0);
            bottom = H - 1;
        }
    }
    // Only an eye whose rows reach into the window; compared unsigned, so an eye whose top
    // row lies above row 0 is left alone.
    const uint32_t eyeTop = static_cast<uint32_t>(eye->centreY - eye->radius);
    const uint32_t eyeBottom = static_cast<uint32_t>(eye->centreY + eye->radius);
    // The eye holds picture rows and the window band rows, so bandTop is added to the window
    // before comparing.
    if (!(eyeTop < static_cast<uint32_t>(bottom + bandTop) && static_cast<uint32_t>(top + bandTop) < eyeBottom)) {
        return 0;
    }
    FaceRect window;
    window.left = evenUp(std::max(x - s / 2, 0));
    window.top = evenUp(top);
    window.right = windowRight(window.left, s, f, W);
    window.bottom = window.top + 2 * f * ((bottom - window.top + 1) / (2 * f)) - 1;
    if (window.bottom > H - 1) window.bottom = window.top + 2 * f * ((H - window.top) / (2 * f)) - 1;
    if (!windowFits(window, W, H)) return RDE_ERR_FORMAT;
    PlanarPatch patch;
    const int32_t cut = RDE_CropDownscale(pool, band, &patch, &window, f);
    if (cut != 0) return cut;
    RedEyeResult working = *eye;
    working.centreY = y;
    const FaceRect box = eyeBoxInPatch(patch, window, f, x, y, r);
    if (RDE_FindPupilForCorrection(pool, &patch, hi, lo, kind, &working, &box, nullptr) <= 0) {
        RDE_FreePlanarPatch(pool, &patch);
        return RDE_ERR_FORMAT;
    }
    const int32_t nx = window.left + f * working.centreX;
    const int32_t ny = window.top + f * working.centreY;
    // The difference is limited to -1..1 and then subtracted, which steps towards the new centre:
    // an old column of 100 and a new one of 104 give dx = -1 and column 101. Radius, tones and
    // kind stay as they were.
    const int32_t dx = std::min(std::max(eye->centreX - nx, -1), 1);
    const int32_t dy = std::min(std::max(eye->centreY - (ny + bandTop), -1), 1);
    eye->centreX -= dx;
    eye->centreY -= dy;
    RDE_FreePlanarPatch(pool, &patch);
    return 0;
}
