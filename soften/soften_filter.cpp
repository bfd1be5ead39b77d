#include "soften/soften_filter.h"

namespace vgm {

bool prepareFace(const FaceRect& rect, int32_t angle, int32_t width, int32_t height, FaceJob* job) {
    FaceJob j;
    j.left = rect.left;
    j.top = rect.top;
    j.right = rect.right;
    j.bottom = rect.bottom;
    j.angle = angle;
    j.x0 = rect.left < 0 ? 0 : rect.left;
    j.y0 = rect.top < 0 ? 0 : rect.top;
    j.x1 = rect.right > width ? width : rect.right;
    j.y1 = rect.bottom > height ? height : rect.bottom;
    if (j.x1 - j.x0 < 4 || j.y1 - j.y0 < 4) return false;
    *job = j;
    return true;
}

size_t softenScratchBytes(const FaceJob&, int32_t) { return 0; }

void softenFace(const Layout&, const FaceJob&, int32_t, int32_t, void*) {}

}  // namespace vgm
