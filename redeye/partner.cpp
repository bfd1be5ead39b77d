// The partner-eye stage: pairs the results, searches the missing partner of every unpaired
// result with a template cut around it, then drops an unpaired result between the eyes of a
// pair but off their line.
#include <algorithm>
#include <cstring>

#include "redeye/pairing.h"
#include "redeye/partner_template.h"
#include "redeye/search.h"
#include "redeye/segmentation.h"

// Completes a list of eyes in three steps whose order matters. Pairing comes first because the
// search looks only at results that still have no partner. Each of those is searched by cutting a
// template around it, locating the best matching box, finding a pupil there and checking it with
// the cascade; a partner that passes is appended and linked both ways. Stray removal comes last,
// over the list including the appended eyes, so that new pairs also define frames. The return
// counts appended eyes, and removals are reported separately through removed.
extern "C" int32_t RDE_PairAndCompleteEyes(StackPool* pool, const LutCascade* modelA, RedEyeProgressFn progress,
                                           int32_t user, const RedEyeImage* image, RedEyeResult* results,
                                           int32_t count, int32_t maxResults, int32_t* removed) {
    if (removed != nullptr) *removed = 0;
    if (pool == nullptr || image == nullptr || modelA == nullptr || results == nullptr || count == 0 ||
        image->width <= 1 || image->height <= 0) {
        return 0;
    }
    if (RDE_PairEyes(pool, image, results, count) == 0) return 0;
    const int32_t added = RDE_AddPartnerEyes(pool, progress, user, modelA, image, results, count, maxResults);
    if (added >= 0) {
        const int32_t gone = RDE_RemoveStrayEyes(pool, results, count + added);
        if (removed != nullptr) *removed = gone;
    }
    return added;
}

// Appends found partners behind the first count records and links them by index. The loop stops at
// the old count, so an appended eye is never searched for a partner itself.
extern "C" int32_t RDE_AddPartnerEyes(StackPool* pool, RedEyeProgressFn progress, int32_t user,
                                      const LutCascade* modelA, const RedEyeImage* image, RedEyeResult* results,
                                      int32_t count, int32_t maxResults) {
    if (results == nullptr || count <= 0) return 0;
    int32_t unpaired = 0;
    for (int32_t k = 0; k < count; ++k) unpaired += results[k].partner < 0 ? 1 : 0;
    if (unpaired == 0) return 0;
    // This stage spreads its progress from 75 upwards. With 4 unpaired results the step is 6, so
    // index 3 reports 93 and index 10 would give 135 and is held at 99. Above 25 unpaired results
    // the step stays 1.
    const int32_t step = std::max(25 / unpaired, 1);
    int32_t next = count;
    int32_t added = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t percentage = static_cast<int32_t>(std::min<int64_t>(75 + static_cast<int64_t>(k) * step, 99));
        if (next >= maxResults) break;
        if (results[k].partner >= 0) continue;
        if (progress != nullptr) {
            const int32_t code = progress(percentage, user, nullptr);
            // A code of -8 ends the search but keeps the partners found so far, while other
            // nonzero codes undo them and return 0.
            if (code == -8) break;
            if (code != 0) {
                // The stage ends without its partners: the caller never counts the records
                // copied past the list, so no eye may keep a link to one of them.
                for (int32_t a = count; a < next; ++a) {
                    const int32_t first = results[a].partner;
                    if (first >= 0 && first < count && results[first].partner == a) results[first].partner = -1;
                }
                return 0;
            }
        }
        RedEyeResult candidate;
        std::memset(&candidate, 0, sizeof(candidate));
        if (RDE_SearchPartner(pool, progress, percentage, user, image, &results[k], &candidate) == 0) continue;
        // A located pupil still has to score above zero in the cascade. Otherwise the eye stays
        // unpaired and the loop goes on.
        if (rde::verifyA(pool, modelA, image, &candidate) <= 0) continue;
        results[next] = candidate;
        // The candidate began as a copy of the known eye, so its partner field has to be set here
        // before the list is read again.
        results[next].partner = k;
        results[k].partner = next;
        ++next;
        ++added;
    }
    return added;
}

// Takes three radii on each side of the centre and clips to the picture. Centre 101 with radius 10
// gives columns 70 to 131. Returns 0 when fewer than two columns or rows remain, though the box is
// written even then.
extern "C" int32_t RDE_PartnerTemplateBox(const RedEyeResult* eye, int32_t width, int32_t height, FaceRect* box) {
    if (eye == nullptr || box == nullptr) return 0;
    // Left and top even, right and bottom odd, so that the box covers whole chroma pairs. On an
    // odd side the last column (row) is even and the odd edge would fall one past the picture:
    // the box then ends on the column (row) before it.
    auto span = [](int64_t centre, int64_t r, int32_t size, int32_t* lo, int32_t* hi) {
        // Clearing the low bit rounds down for negative values too, and the clamp that follows
        // gives 0, which is even.
        int64_t a = (centre - 3 * r) & ~int64_t{1};
        a = std::max<int64_t>(a, 0);
        int64_t b = std::min<int64_t>(centre + 3 * r, static_cast<int64_t>(size) - 1);
        if ((b & 1) == 0) b += 1;
        if (b > static_cast<int64_t>(size) - 1) b -= 2;
        *lo = static_cast<int32_t>(std::min<int64_t>(a, INT32_MAX));
        *hi = static_cast<int32_t>(std::max<int64_t>(b, INT32_MIN));
    };
    FaceRect b{};
    span(eye->centreX, eye->radius, width, &b.left, &b.right);
    span(eye->centreY, eye->radius, height, &b.top, &b.bottom);
    *box = b;
    return b.right <= b.left || b.bottom <= b.top ? 0 : 1;
}

// Checks the eye and the axis, then pushes a context that copies the template box but only points
// to the image. The image must therefore outlive the context, and RDE_PartnerContextFree has to
// return the record to the pool.
extern "C" PartnerContext* RDE_PartnerContextCreate(StackPool* pool, RedEyeProgressFn progress, int32_t percentage,
                                                    int32_t user, const RedEyeImage* image, int32_t eyeX,
                                                    int32_t eyeY, int32_t radius, int32_t axisY, int32_t axisX,
                                                    const FaceRect* templateBox) {
    if (pool == nullptr || image == nullptr || templateBox == nullptr) return nullptr;
    if (eyeX < 0 || eyeY < 0 || eyeX >= image->width || eyeY >= image->height) return nullptr;
    if (radius <= 0 || (axisX == 0 && axisY == 0)) return nullptr;
    auto* c = static_cast<PartnerContext*>(rde::pushRecord(pool, sizeof(PartnerContext)));
    if (c == nullptr) return nullptr;
    // Fields not set below, such as partnerBox and sadShift, start at zero until the search steps
    // fill them.
    std::memset(c, 0, sizeof(*c));
    c->image = image;
    c->eyeX = eyeX;
    c->eyeY = eyeY;
    c->radius = radius;
    c->axisY = axisY;
    c->axisX = axisX;
    c->templateBox = *templateBox;
    c->searchBoxCount = 0;
    c->pool = pool;
    c->progress = progress;
    c->user = user;
    c->percentage = percentage;
    c->mask = nullptr;
    return c;
}

extern "C" void RDE_PartnerContextFree(PartnerContext* context) {
    if (context != nullptr) rde::popRecord(context->pool, context);
}

// The boxes must be built before they can be matched. The result is left in the context's
// partnerBox, which RDE_SearchPartner reads.
extern "C" int32_t RDE_LocatePartnerBox(PartnerContext* context) {
    if (RDE_BuildPartnerBoxes(context) == 0) return 0;
    return RDE_MatchPartnerBoxes(context) != 0 ? 1 : 0;
}

// Goes from a known eye to a pupil in picture coordinates. A return of 0 means no partner, and out
// may then hold a partly converted copy that the caller has to ignore.
extern "C" int32_t RDE_SearchPartner(StackPool* pool, RedEyeProgressFn progress, int32_t percentage, int32_t user,
                                     const RedEyeImage* image, const RedEyeResult* eye, RedEyeResult* out) {
    if (pool == nullptr || image == nullptr || eye == nullptr || out == nullptr) return 0;
    FaceRect templateBox{};
    if (RDE_PartnerTemplateBox(eye, image->width, image->height, &templateBox) == 0) return 0;
    // The axis is passed as row part 0 and column part 1, so the partner is sought along the
    // picture's horizontal.
    PartnerContext* context = RDE_PartnerContextCreate(pool, progress, percentage, user, image, eye->centreX,
                                                       eye->centreY, eye->radius, 0, 1, &templateBox);
    if (context == nullptr) return 0;
    if (RDE_LocatePartnerBox(context) == 0) {
        RDE_PartnerContextFree(context);
        return 0;
    }
    // The box is copied because the context goes back to the pool before the crop takes its
    // memory.
    const FaceRect partnerBox = context->partnerBox;
    RDE_PartnerContextFree(context);

    *out = *eye;
    const int32_t origin[2] = {0, 0};
    FaceRect window{};
    int32_t f = 1;
    RDE_BoxWindow(&partnerBox, origin, image->width, image->height, 1, &window, &f);
    if (window.right < window.left || window.bottom < window.top) return 0;
    PlanarPatch patch;
    if (RDE_CropDownscale(pool, image, &patch, &window, f) != 0) return 0;
    int32_t found = 0;
    if (patch.width > 0 && patch.height > 0) {
        // The known eye's top tone bytes and kind guide the search, as the partner is expected to
        // look like it.
        found = RDE_FindPupil(pool, &patch, static_cast<int32_t>(eye->pupilTone >> 24),
                              static_cast<int32_t>(eye->ringTone >> 24), eye->kind, out);
    }
    RDE_FreePlanarPatch(pool, &patch);
    // The pupil was found in a patch reduced by f. With the window at 200 and f = 2, patch column
    // 15 becomes 230 and radius 4 becomes 8.
    out->centreX = window.left + out->centreX * f;
    out->centreY = window.top + out->centreY * f;
    out->radius = out->radius * f;
    return found > 0 ? 1 : 0;
}
