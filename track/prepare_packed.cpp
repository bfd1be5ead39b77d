// Frame preparers of the single-plane formats: packed 4:2:2 (0x501, 0x503, 0x901, 0xA01)
// and RGB (0x101, 0x105, 0x201, 0x204, 0x302). One pass over the region converts luma and
// both chroma planes; the skin rule runs on the working chroma afterwards.
#include "track/prepare.h"

namespace ftk {
namespace {

int32_t bytesPerPixel(int32_t format) {
    switch (format) {
    case VPL_PIX_BGR24:
    case VPL_PIX_RGB24: return 3;
    case VPL_PIX_BGRX32: return 4;
    default: return 2;
    }
}

bool isPacked(int32_t format) {
    return format == VPL_PIX_YUYV || format == VPL_PIX_UYVY || format == VPL_PIX_UYVY_INVERTED ||
           format == VPL_PIX_UYVY_GREY;
}

bool isRgb565(int32_t format) { return format == VPL_PIX_RGB565 || format == VPL_PIX_BGR565; }

void prepareSinglePlane(TrackerState* st, FaceTable* table) {
    const int32_t format = st->format;
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    const Region r = frameRegion(st);
    // Packed formats start on a whole pixel pair: the even column at or left of the origin,
    // and for a right quadrant column 2 x (W >> 2).
    int32_t col = r.ox;
    if (isPacked(format)) col = st->searchMode == kQuadrant ? r.right * 2 * (W >> 2) : r.ox & ~1;
    const int32_t row = r.oy;
    // 16-bit RGB in SearchMode 0 was converted by the frame driver already.
    if (!(isRgb565(format) && st->searchMode == kWholeFrame)) {
        const ConvertFn convert = isRgb565(format) ? convertRgb565Region(static_cast<uint32_t>(format))
                                                   : convertFrameMember(static_cast<uint32_t>(format));
        const uint8_t* start = st->frameImage->data + static_cast<intptr_t>(row) * st->frameImage->pitch +
                               static_cast<intptr_t>(col) * bytesPerPixel(format);
        ImageHeader* luma = st->workLuma;
        convert(luma->data, st->workU->data, st->workV->data, st->workU->pitch, luma->pitch, start,
                st->frameImage->pitch, r.step, luma->width, luma->height, {W - 1 - col, H - 1 - row});
    }
    const bool skinTest = isSkinTestFrame(st, table);
    if (st->fullFrame != 0) buildFaceLabelMask(st, table, skinTest);
    if (skinTest) runSkinRule(st, format == VPL_PIX_UYVY_GREY);
}

}  // namespace

Preparer singlePlanePreparer(int32_t format, int32_t) {
    if (convertFrameMember(static_cast<uint32_t>(format)) == nullptr) return nullptr;
    return prepareSinglePlane;
}

}  // namespace ftk
