// The reported faces: alpha-beta filtered size and centre of each confirmed face, the
// previous rectangle kept while a face barely moves, clipped to the output rectangle.
#include <algorithm>
#include <cstdlib>

#include "track/search.h"

namespace ftk {

// Returns a square built from the width; the height only sets the centre. A box from 10 to 29 with
// factor 1.3 has centre 20 and half side 13, so it becomes 7 to 33.
FaceRect enlargeBox(int32_t l, int32_t t, int32_t r, int32_t b, float factor) {
    const int32_t cx = (l + r + 1) >> 1;
    const int32_t cy = (t + b + 1) >> 1;
    const int32_t half = static_cast<int32_t>(static_cast<float>((r - l + 1) >> 1) * factor + 0.5f);
    return {cx - half, cy - half, cx + half, cy + half};
}

void outputFaces(TrackResult* result, FaceTable* table, TrackerState* st) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    const int32_t L = std::max(W, H);
    const int32_t a = table->centreGain;
    const int32_t bg = table->velocityGain;
    int32_t n = 0;
    for (int32_t j = 0; j < table->count; ++j) {
        const FaceRect& rc = table->rect[j];
        const int32_t fw = rc.right - rc.left + 1;
        const int32_t cx = (rc.left + rc.right + 1) >> 1;
        const int32_t cy = (rc.top + rc.bottom + 1) >> 1;
        if (table->state[j] == 1) {
            // Moving to state 2 lets a measurement enter the filter once; a later call without a
            // new one reports the held values.
            table->state[j] = 2;
            if (table->hits[j] == 1) {
                table->size[j] = fw;
                table->centreX[j] = cx;
                table->centreY[j] = cy;
            } else {
                const MotionRecord& m = table->motion[j];
                // The new width weighs one half and the two stored ones a quarter each. The
                // filtered size then mixes about 0.7 of the prediction with 0.3 of this mean.
                const int32_t ms = ((2 * fw + m.prevSize + m.size) * 256 + 512) >> 10;
                const int32_t s0 = table->size[j];
                table->size[j] = ((s0 + table->sizeVel[j]) * 717 + ms * 307 + 512) >> 10;
                table->sizeVel[j] = ((table->size[j] - s0) * 410 + table->sizeVel[j] * 614 + 512) >> 10;
                const int32_t mx = ((m.prevCentreX + cx + m.centreX) * 341 + 512) >> 10;
                const int32_t x0 = table->centreX[j];
                // With gain 870, a held centre of 100, zero velocity and a measured 110, the
                // result is 108, and the velocity becomes 3.
                table->centreX[j] = (a * mx + (1024 - a) * (x0 + table->velX[j]) + 512) >> 10;
                table->velX[j] = (bg * (table->centreX[j] - x0) + (1024 - bg) * table->velX[j] + 512) >> 10;
                const int32_t my = ((m.prevCentreY + cy + m.centreY) * 341 + 512) >> 10;
                const int32_t y0 = table->centreY[j];
                table->centreY[j] = (a * my + (1024 - a) * (y0 + table->velY[j]) + 512) >> 10;
                table->velY[j] = (bg * (table->centreY[j] - y0) + (1024 - bg) * table->velY[j] + 512) >> 10;
            }
        }
        if (table->hits[j] <= 0 || table->confirmed[j] == 0) continue;
        const int32_t size = table->size[j];
        const int32_t s2 = size >> 1;
        FaceRect out = {table->centreX[j] - s2, table->centreY[j] - s2, table->centreX[j] + s2,
                        table->centreY[j] + s2};
        const FaceRect& P = table->lastOutput[j];
        const int32_t pw = P.right - P.left + 1;
        const int32_t dx = std::abs(((P.left + P.right + 1) >> 1) - table->centreX[j]);
        const int32_t dy = std::abs(((P.top + P.bottom + 1) >> 1) - table->centreY[j]);
        const int32_t ds = std::abs(pw - size);
        // Faces wider than a fifth of the frame's longer side may drift by a tenth of their
        // previous width before the box moves, smaller ones by a twentieth. A small face last
        // reported 101 wide stays put for shifts up to 5 and size changes up to 20.
        const int32_t k = 5 * size > L ? 10 : 20;
        if (k * dx <= pw && k * dy <= pw && 5 * ds <= pw) {
            out = P;
        } else {
            // Stored before enlarging and clipping, so the next comparison is made against the
            // plain filtered box.
            table->lastOutput[j] = out;
        }
        if (table->pose[j] == 5) out = enlargeBox(out.left, out.top, out.right, out.bottom, 1.3f);
        // Half the width is taken before clipping; a face counts if more than that is left in both
        // directions. A box from -19 to 20 clipped at 0 fails, as 0 + 20 is not below 20, and the
        // next face reuses its entry.
        const int32_t hw = (out.right - out.left + 1) >> 1;
        const Box4& clip = st->clipRect;
        out.left = std::max(out.left, clip.left);
        out.top = std::max(out.top, clip.top);
        out.right = std::min(out.right, clip.right);
        out.bottom = std::min(out.bottom, clip.bottom);
        if (result->faces != nullptr && n < st->capacity) result->faces[n] = out;
        if (out.left + hw < out.right && out.top + hw < out.bottom) ++n;
    }
    result->count = n;
    if (n > 0) result->orientation = st->orientation;
    // The limit is applied after the loop, so faces beyond it are still filtered and keep their
    // history up to date.
    if (result->count > st->outputLimit) result->count = st->outputLimit;
}

}  // namespace ftk
