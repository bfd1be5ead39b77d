// Working-image coordinate maps: a centre and a size between frame pixels and the working
// image of the frame's SearchMode, with Q10 steps and rounding (v x step + 512) >> 10.
#include "track/tracker.h"

namespace ftk {
namespace {

inline int32_t q10(int32_t v, int32_t step) { return (v * step + 512) >> 10; }

struct ModeMap {
    int32_t step;
    int32_t inverse;
    int32_t ox;
    int32_t oy;
};

bool modeMap(const TrackerState* st, ModeMap* m) {
    switch (st->searchMode) {
    case kWholeFrame: *m = {st->baseStep, st->baseStepInv, 0, 0}; return true;
    case kWideCrop: *m = {st->wideStep, st->wideStepInv, st->wideCropOrigin.x, st->wideCropOrigin.y}; return true;
    case kCentreCrop:
        *m = {st->fineStep, st->fineStepInv, st->centreCropOrigin.x, st->centreCropOrigin.y};
        return true;
    case kQuadrant: {
        const int32_t q = frameQuadrant(st);
        const int32_t W = st->frameImage->width;
        const int32_t H = st->frameImage->height;
        *m = {st->fineStep, st->fineStepInv, (q & 2) != 0 ? (W + 1) >> 1 : 0, (q & 1) != 0 ? (H + 1) >> 1 : 0};
        return true;
    }
    default: return false;
    }
}

}  // namespace

int32_t frameQuadrant(const TrackerState* st) { return st->fullFrame != 0 ? st->quadrantFull : st->quadrantTrack; }

void frameToWorking(int32_t x, int32_t y, int32_t size, const TrackerState* st, int32_t* xo, int32_t* yo,
                    int32_t* so) {
    ModeMap m;
    if (!modeMap(st, &m)) return;
    *xo = q10(x - m.ox, m.inverse);
    *yo = q10(y - m.oy, m.inverse);
    *so = q10(size, m.inverse);
}

void workingToFrame(int32_t x, int32_t y, int32_t size, const TrackerState* st, int32_t* xo, int32_t* yo,
                    int32_t* so) {
    ModeMap m;
    if (!modeMap(st, &m)) return;
    *xo = q10(x, m.step) + m.ox;
    *yo = q10(y, m.step) + m.oy;
    *so = q10(size, m.step);
}

}  // namespace ftk
