// Frame preparers of the planar (0x601, 0x603; 0x605 arrives as 0x601) and semi-planar
// (0x801, 0x802, 0x803) formats.
#include <algorithm>

#include "track/prepare.h"

namespace ftk {
namespace {

struct ChromaStart {
    int32_t col;  // chroma sample, or pair of an interleaved plane
    int32_t row;
};

// The region's chroma start; SearchMode 1 rounds an odd origin row down, SearchMode 2 up
// (half-height chroma), and the column is always the one at or left of the luma column.
ChromaStart chromaStart(const TrackerState* st, const Region& r, bool fullHeight, bool roundUpInCentre) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    switch (st->searchMode) {
    case kWideCrop: return {r.ox >> 1, fullHeight ? r.oy : r.oy >> 1};
    case kCentreCrop: return {r.ox >> 1, fullHeight ? r.oy : roundUpInCentre ? (r.oy + 1) >> 1 : r.oy >> 1};
    case kQuadrant:
        return {r.right * ((W + 1) >> 2), r.bottom * (fullHeight ? (H + 1) >> 1 : (H + 1) >> 2)};
    default: return {0, 0};
    }
}

ChromaSource chromaSource(const TrackerImage& im, ChromaStart c, int32_t cols, int32_t rows, bool planar,
                          int32_t bytesPerCol) {
    c.col = std::min(c.col, cols - 1);
    c.row = std::min(c.row, rows - 1);
    ChromaSource s;
    s.c1 = im.plane[1] + static_cast<intptr_t>(c.row) * im.pitch[1] + bytesPerCol * c.col;
    s.pitch1 = im.pitch[1];
    s.c2 = planar ? im.plane[2] + static_cast<intptr_t>(c.row) * im.pitch[2] + c.col : nullptr;
    s.pitch2 = planar ? im.pitch[2] : 0;
    s.limit = {cols - 1 - c.col, rows - 1 - c.row};
    return s;
}

void resampleRegionLuma(TrackerState* st, const TrackerImage& im, const Region& r) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    ImageHeader* luma = st->workLuma;
    resampleLuma(luma->data, luma->pitch, im.plane[0] + static_cast<intptr_t>(r.oy) * im.pitch[0] + r.ox,
                 im.pitch[0], r.step, luma->width, luma->height, {W - 1 - r.ox, H - 1 - r.oy});
}

void split(TrackerState* st, SplitFn fn, const ChromaSource& src, int32_t step) {
    fn(st->workU->data, st->workV->data, st->workU->pitch, src, 2 * step, st->workU->width, st->workU->height,
       st->halfMask->data, st->halfMask->pitch);
}

template <uint32_t kFormat>
void prepareSemiPlanar(TrackerState* st, FaceTable* table) {
    constexpr bool kFullHeight = kFormat == VPL_PIX_NV16;
    const TrackerImage& im = trackerImageOf(st);
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    const Region r = frameRegion(st);
    resampleRegionLuma(st, im, r);
    const bool skinTest = isSkinTestFrame(st, table);
    if (st->fullFrame != 0) buildFaceLabelMask(st, table, skinTest);
    // The crops of 0x801 and 0x802 need their chroma only for the skin test; the whole
    // frame and full-height chroma are refreshed every frame.
    const bool everyFrame = st->searchMode == kWholeFrame || kFullHeight;
    if (!skinTest && !everyFrame) return;
    const ChromaSource src = chromaSource(im, chromaStart(st, r, kFullHeight, true), W >> 1,
                                          kFullHeight ? H : H >> 1, false, 2);
    split(st, skinTest ? splitChromaSkinMember(kFormat) : splitChromaMember(kFormat), src, r.step);
}

void copyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t cols, int32_t rows) {
    for (int32_t y = 0; y < rows; ++y) {
        MemCpy(dst + static_cast<intptr_t>(y) * dstPitch, src + static_cast<intptr_t>(y) * srcPitch,
               static_cast<uint32_t>(cols));
    }
}

// SearchModes 2 and 3 of 0x601 on a frame of at most 320 pixels: the fine step is 1.0 and
// the region is copied row by row.
void copyRegion(TrackerState* st, const TrackerImage& im, const Region& r) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    ImageHeader* luma = st->workLuma;
    const int32_t mw = luma->width;
    const int32_t mh = luma->height;
    const int32_t cw = st->workU->width;
    const int32_t ch = st->workU->height;
    int32_t lx = r.ox, ly = r.oy, cx = r.ox >> 1, cy = r.oy >> 1;
    if (st->searchMode == kQuadrant) {
        lx = r.right * (W - mw);
        ly = r.bottom * (H - mh);
        cx = r.right * cw;
        cy = r.bottom * ch;
    }
    copyRows(luma->data, luma->pitch, im.plane[0] + static_cast<intptr_t>(ly) * im.pitch[0] + lx, im.pitch[0],
             std::min(mw, W - lx), std::min(mh, H - ly));
    if (st->fullFrame == 0) return;
    const int32_t cols = std::min(cw, (W >> 1) - cx);
    const int32_t rows = std::min(ch, (H >> 1) - cy);
    copyRows(st->workU->data, st->workU->pitch, im.plane[1] + static_cast<intptr_t>(cy) * im.pitch[1] + cx,
             im.pitch[1], cols, rows);
    copyRows(st->workV->data, st->workV->pitch, im.plane[2] + static_cast<intptr_t>(cy) * im.pitch[2] + cx,
             im.pitch[2], cols, rows);
}

template <uint32_t kFormat>
void preparePlanar(TrackerState* st, FaceTable* table) {
    constexpr bool kFullHeight = kFormat == VPL_PIX_I422;
    const TrackerImage& im = trackerImageOf(st);
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    const int32_t L = H < W ? W : H;
    const Region r = frameRegion(st);
    const bool skinTest = isSkinTestFrame(st, table);
    const ChromaSource src =
        chromaSource(im, chromaStart(st, r, kFullHeight, false), W >> 1, kFullHeight ? H : H >> 1, true, 1);
    if (kFormat == VPL_PIX_I420 && (st->searchMode == kCentreCrop || st->searchMode == kQuadrant)) {
        if (L > 320) {
            resampleRegionLuma(st, im, r);
            if (st->fullFrame != 0) split(st, splitChromaMember(kFormat), src, r.step);
        } else {
            copyRegion(st, im, r);
        }
        if (st->fullFrame != 0) buildFaceLabelMask(st, table, skinTest);
        if (skinTest) runSkinRule(st, false);
        return;
    }
    resampleRegionLuma(st, im, r);
    if (st->fullFrame != 0) buildFaceLabelMask(st, table, skinTest);
    if (st->searchMode == kWholeFrame) {
        split(st, skinTest ? splitChromaSkinMember(kFormat) : splitChromaMember(kFormat), src, r.step);
    } else if (skinTest) {
        split(st, splitChromaSkinMember(kFormat), src, r.step);
    }
}

}  // namespace

Preparer multiPlanePreparer(int32_t format, int32_t) {
    // One member per format serves all four SearchModes: each reads the frame's region and
    // applies the SearchMode's own chroma rule.
    switch (format) {
    case VPL_PIX_NV12: return prepareSemiPlanar<VPL_PIX_NV12>;
    case VPL_PIX_NV21: return prepareSemiPlanar<VPL_PIX_NV21>;
    case VPL_PIX_NV16: return prepareSemiPlanar<VPL_PIX_NV16>;
    case VPL_PIX_I420:
    case VPL_PIX_YV12: return preparePlanar<VPL_PIX_I420>;
    case VPL_PIX_I422: return preparePlanar<VPL_PIX_I422>;
    default: return nullptr;
    }
}

}  // namespace ftk
