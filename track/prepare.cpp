// What the frame preparers share: the region of each SearchMode, the face-label mask, the
// skin rule of the cycle, the dispatch and the whole-frame conversion.
#include "track/prepare.h"

#include <algorithm>

namespace ftk {

Region frameRegion(const TrackerState* st) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    switch (st->searchMode) {
    case kWideCrop: return {st->wideCropOrigin.x, st->wideCropOrigin.y, st->wideStep, 0, 0};
    case kCentreCrop: return {st->centreCropOrigin.x, st->centreCropOrigin.y, st->fineStep, 0, 0};
    case kQuadrant: {
        // A register of -1 (no quadrant chosen yet) has both bits set: bottom right.
        const int32_t q = frameQuadrant(st);
        const int32_t bottom = q & 1;
        const int32_t right = (q >> 1) & 1;
        return {right * ((W + 1) >> 1), bottom * ((H + 1) >> 1), st->fineStep, bottom, right};
    }
    default: return {0, 0, st->baseStep, 0, 0};
    }
}

bool isSkinTestFrame(const TrackerState* st, const FaceTable* table) {
    if (st->fullFrame == 0) return false;
    return table->count != st->capacity || (st->hasFoundCallback == 0 && st->newFacePriority != 0);
}

void buildFaceLabelMask(TrackerState* st, const FaceTable* table, bool skinTest) {
    ImageHeader* mask = st->halfMask;
    MemSet(mask->data, skinTest ? 1 : 0, static_cast<uint32_t>(mask->pitch * mask->height));
    const int32_t cw = mask->width;
    const int32_t ch = mask->height;
    for (int32_t n = 0; n < table->count; ++n) {
        const FaceRect& r = table->rect[n];
        const int32_t e = r.right - r.left + 1;
        int32_t x = 0, y = 0, s = 0;
        frameToWorking(r.left + (e >> 1), r.top + (e >> 1), e, st, &x, &y, &s);
        const int32_t h = s >> 1;
        const int32_t x0 = x - h < 0 ? 0 : (x - h) >> 1;
        const int32_t x1 = std::min(cw - 1, (x + h) >> 1);
        const int32_t y0 = y - h < 0 ? 0 : (y - h) >> 1;
        const int32_t y1 = std::min(ch - 1, (y + h) >> 1);
        if (x1 < x0) continue;
        for (int32_t row = y0; row <= y1; ++row) {
            MemSet(mask->data + static_cast<intptr_t>(row) * mask->pitch + x0, (n + 2) & 0xFF,
                   static_cast<uint32_t>(x1 - x0 + 1));
        }
    }
}

void runSkinRule(TrackerState* st, bool greyVariant) {
    if (greyVariant) {
        skinMaskStrict(st->workU, st->workV, st->halfMask, kStrictBoundGrey);
    } else if (st->skinCycle == 0) {
        skinMaskLoose(st->workU, st->workV, st->halfMask);
    } else {
        skinMaskStrict(st->workU, st->workV, st->halfMask, kStrictBound);
    }
}

Preparer preparerOf(int32_t format, int32_t searchMode) {
    if (searchMode < 0 || searchMode > 3) return nullptr;
    return isMultiPlane(format) ? multiPlanePreparer(format, searchMode) : singlePlanePreparer(format, searchMode);
}

void convertWholeFrame(TrackerState* st, ImageHeader* luma, ImageHeader* u, ImageHeader* v) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    const int32_t step = st->baseStep;
    if (!isMultiPlane(st->format)) {
        convertFrameMember(static_cast<uint32_t>(st->format))(luma->data, u->data, v->data, u->pitch, luma->pitch,
                                                               st->frameImage->data, st->frameImage->pitch, step,
                                                               luma->width, luma->height, {W - 1, H - 1});
        return;
    }
    const TrackerImage& im = trackerImageOf(st);
    resampleLuma(luma->data, luma->pitch, im.plane[0], im.pitch[0], step, luma->width, luma->height, {W - 1, H - 1});
    const bool planar = st->format == VPL_PIX_I420 || st->format == VPL_PIX_I422;
    const bool fullHeight = st->format == VPL_PIX_I422 || st->format == VPL_PIX_NV16;
    const ChromaSource src = {im.plane[1], im.pitch[1], planar ? im.plane[2] : nullptr, planar ? im.pitch[2] : 0,
                              {(W >> 1) - 1, (fullHeight ? H : H >> 1) - 1}};
    splitChromaMember(static_cast<uint32_t>(st->format))(u->data, v->data, u->pitch, src, 2 * step, u->width,
                                                          u->height, nullptr, 0);
}

}  // namespace ftk
