// Where the other eye may be: two search boxes, one each side of the known eye along the
// search axis, each covering a cone of +-20 degrees from 2 to 5 template sizes away; the
// template is matched in each and the cheaper match gives the partner box.
#include <algorithm>
#include <cstdlib>

#include "redeye/partner_template.h"

namespace {

// cos and sin of 20 degrees in 1/10000.
constexpr int64_t kCos20 = 9397;
constexpr int64_t kSin20 = 3420;
// Both distances are multiples of the scale handed to coneBox, the longer template side. With a
// scale of 40 the cone runs from about 80 to about 200 pixels from the eye.
constexpr int64_t kNear = 2;
constexpr int64_t kFar = 5;

// Box edges are inclusive, hence the + 1: left 5 and right 5 is one pixel wide. An inverted box
// gives zero or less, which RDE_BuildPartnerBoxes rejects.
int32_t width(const FaceRect& b) { return b.right - b.left + 1; }
int32_t height(const FaceRect& b) { return b.bottom - b.top + 1; }

// The box around the four cone corners, grown by half a template each way; sign -1 gives
// the mirror cone.
FaceRect coneBox(const PartnerContext& c, int64_t ax, int64_t ay, int64_t m, int64_t a, int64_t sign) {
    // Dividing by m makes the axis a unit vector and 10000 removes the scale of the cosine. For
    // axis (1, 0), m = 1 and a = 40, the edge offsets are (37, 13) and (37, -13). They are
    // truncated before kNear and kFar multiply them, so the far corners lie at x + 185, not x +
    // 187.
    const int64_t den = 10000 * m;
    const int64_t ox1 = sign * a * (ax * kCos20 - ay * kSin20) / den;
    const int64_t oy1 = sign * a * (ay * kCos20 + ax * kSin20) / den;
    const int64_t ox2 = sign * a * (ax * kCos20 + ay * kSin20) / den;
    const int64_t oy2 = sign * a * (ay * kCos20 - ax * kSin20) / den;
    const int64_t xs[4] = {c.eyeX + kNear * ox1, c.eyeX + kFar * ox1, c.eyeX + kNear * ox2, c.eyeX + kFar * ox2};
    const int64_t ys[4] = {c.eyeY + kNear * oy1, c.eyeY + kFar * oy1, c.eyeY + kNear * oy2, c.eyeY + kFar * oy2};
    const int64_t tw = width(c.templateBox), th = height(c.templateBox);
    // The half-template margin lets a template centred on an outermost cone corner still lie
    // inside the box.
    const int64_t left = *std::min_element(xs, xs + 4) - tw / 2;
    const int64_t right = *std::max_element(xs, xs + 4) + tw / 2;
    const int64_t top = *std::min_element(ys, ys + 4) - th / 2;
    const int64_t bottom = *std::max_element(ys, ys + 4) + th / 2;
    // Saturate before narrowing; a plain cast of an out-of-range edge could wrap to the opposite
    // side and survive the clamping in coneBoxes.
    auto clip = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX)); };
    return FaceRect{clip(left), clip(top), clip(right), clip(bottom)};
}

// Aligns a clamped box and stores it when it can hold the template.
void layBox(PartnerContext* c, FaceRect b) {
    // Left moves up to even and right down to odd, so the box holds whole pixel pairs: 101..200
    // becomes 102..199. The size test has to follow, because this can cost up to two columns.
    b.left += b.left & 1;
    if ((b.right & 1) == 0) b.right -= 1;
    const int32_t tw = width(c->templateBox), th = height(c->templateBox);
    // A side that is too small is dropped without an error and the next one takes its slot, so
    // index 0 is not tied to a particular side of the eye. Boxes are appended to a two-entry
    // array, so searchBoxCount must be 0 before the boxes are built.
    if (b.left < b.right && b.top < b.bottom && b.right - b.left + 1 >= tw && b.bottom - b.top + 1 >= th) {
        c->searchBox[c->searchBoxCount++] = b;
    }
}

int32_t coneBoxes(PartnerContext* c, int32_t scale, bool vertical) {
    int64_t ax = c->axisX, ay = c->axisY;
    // Flip the axis so that sign +1 means right of the eye in the horizontal case and above it in
    // the vertical one; the clamps below rely on this. Both components change together, which
    // keeps the axis on the same line.
    if ((!vertical && ax < 0) || (vertical && ay > 0)) {
        ax = -ax;
        ay = -ay;
    }
    // The squared length is narrowed to 32 bits, so it must fit there: two equal components may
    // reach 46340. The root is rounded down, and a zero axis has no direction and adds no box.
    const int64_t m = RDE_Isqrt32(static_cast<uint32_t>(ax * ax + ay * ay));
    if (m == 0) return c->searchBoxCount;
    const int32_t W = c->image->width, H = c->image->height;
    const FaceRect& t = c->templateBox;
    for (int64_t sign : {int64_t{1}, int64_t{-1}}) {
        FaceRect b = coneBox(*c, ax, ay, m, scale, sign);
        const bool first = sign > 0;
        if (!vertical) {
            // The template edge bounds the side facing the eye. For a template spanning 100..139
            // the right box may start at 139, which layBox moves to 140, and the left box may end
            // at 100, which becomes 99, so neither shares a column with the template.
            b.left = first ? std::max(b.left, t.right) : std::max(b.left, 0);
            b.right = first ? std::min(b.right, W - 1) : std::min(b.right, t.left);
            b.top = std::max(b.top, 0);
            b.bottom = std::min(b.bottom, H - 1);
        } else {
            b.left = std::max(b.left, 0);
            b.right = std::min(b.right, W - 1);
            b.top = first ? std::max(b.top, 0) : std::max(b.top, t.bottom);
            b.bottom = first ? std::min(b.bottom, t.top) : std::min(b.bottom, H - 1);
        }
        layBox(c, b);
    }
    return c->searchBoxCount;
}

}  // namespace

extern "C" int32_t RDE_ConeBoxesHorizontal(PartnerContext* context, int32_t scale) {
    return coneBoxes(context, scale, false);
}

extern "C" int32_t RDE_ConeBoxesVertical(PartnerContext* context, int32_t scale) {
    return coneBoxes(context, scale, true);
}

extern "C" int32_t RDE_BuildPartnerBoxes(PartnerContext* context) {
    if (context == nullptr) return 0;
    const int32_t tw = width(context->templateBox), th = height(context->templateBox);
    if (tw <= 0 || th <= 0) return 0;
    const int32_t a = std::max(tw, th);
    // Widening to 64 bits keeps the absolute value of INT32_MIN representable. Equal components
    // count as horizontal.
    if (std::abs(static_cast<int64_t>(context->axisX)) < std::abs(static_cast<int64_t>(context->axisY))) {
        RDE_ConeBoxesVertical(context, a);
    } else {
        RDE_ConeBoxesHorizontal(context, a);
    }
    // Success here means the template was valid, not that a box was stored; with no box,
    // RDE_MatchPartnerBoxes returns 0.
    return 1;
}

extern "C" int32_t RDE_MatchInPartnerBox(PartnerContext* context, int32_t boxIndex, int32_t* x, int32_t* y,
                                         int32_t* zero, int32_t* cost) {
    if (context == nullptr || boxIndex < 0 || boxIndex >= context->searchBoxCount) return 0;
    const FaceRect& box = context->searchBox[boxIndex];
    TemplateMatcher* matcher = RDE_TemplateMatcherCreate(context->pool, context->image, &context->templateBox, &box);
    if (matcher == nullptr) return 0;
    const int32_t sx = matcher->horizontalShift, sy = matcher->verticalShift;
    context->horizontalShift = sx;
    context->verticalShift = sy;
    // The sampling step is taken from box 0 and kept for box 1, so that the two costs compared in
    // RDE_MatchPartnerBoxes are measured with the same step. Box 0 therefore has to be matched
    // first.
    if (boxIndex == 0) context->sadShift = RDE_TemplateSadStep(matcher);
    int32_t z = 0, c = 0;
    FaceRect best{};
    if (RDE_MatchTemplate(context, matcher, &z, &c, &best) == 0) {
        RDE_TemplateMatcherFree(matcher);
        return 0;
    }
    // The corner lies one coarse step before the best coarse position.
    const int32_t px = box.left + std::max(0, (best.left << sx) - (1 << sx));
    // With a shift of 3, coarse row 5 gives 40 - 8 = 32 pixels below the box top. Row 0 would give
    // -8 and is held at 0, so the corner stays inside the search box.
    const int32_t py = box.top + std::max(0, (best.top << sy) - (1 << sy));
    RDE_TemplateMatcherFree(matcher);
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
    if (zero != nullptr) *zero = 0;
    if (cost != nullptr) *cost = c;
    return 1;
}

extern "C" int32_t RDE_MatchPartnerBoxes(PartnerContext* context) {
    if (context == nullptr) return 0;
    const int32_t W = context->image->width, H = context->image->height;
    const int32_t tw = width(context->templateBox), th = height(context->templateBox);
    FaceRect candidates[2];
    int32_t costs[2] = {0, 0};
    int32_t n = 0;
    for (int32_t c = 0; c < context->searchBoxCount && c < 2; ++c) {
        int32_t x = 0, y = 0, zero = 0, cost = 0;
        // A failed match in either box ends the whole search, even when the other box has already
        // produced a candidate.
        if (RDE_MatchInPartnerBox(context, c, &x, &y, &zero, &cost) == 0) return 0;
        FaceRect b{x, y, std::min(x + tw - 1, W - 1), std::min(y + th - 1, H - 1)};
        if ((b.right & 1) == 0) b.right -= 1;
        if (x > b.right) continue;
        candidates[n] = b;
        costs[n] = cost;
        ++n;
    }
    if (n == 0) return 0;
    if (n == 2) {
        // Equal costs give no reason to prefer a side, so no partner is reported rather than an
        // arbitrary one.
        if (costs[0] == costs[1]) return 0;
        context->partnerBox = costs[1] < costs[0] ? candidates[1] : candidates[0];
    } else {
        context->partnerBox = candidates[0];
    }
    return 1;
}
