// Search scheduling: whether a frame is a full detection or a tracking frame, which part of
// the frame its working image covers (SearchMode), which pose groups a full detection runs,
// and when a dark-scene retry is due.
#include "track/tracker.h"

namespace ftk {
namespace {

// Smallest longer frame side at which each SearchMode's region fits inside the frame.
constexpr int32_t kModeMinSide[4] = {0, 240, 160, 320};

int32_t longerSide(const TrackerState* st) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    return H < W ? W : H;
}

inline int32_t nextQuadrant(int32_t q) { return q < 0 ? 0 : (q + 1) & 3; }

void fallBackBySize(TrackerState* st) {
    if (longerSide(st) < kModeMinSide[st->searchMode]) {
        st->searchMode = kWholeFrame;
        st->modeWait[0] = 0;
    }
}

}  // namespace

int32_t facePositionFlags(const TrackerState* st, const FaceTable* table) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    const int32_t L = H < W ? W : H;
    const int32_t w = st->workLuma->width;
    const int32_t h = st->workLuma->height;
    const int32_t e = (L * 1024) / 320;
    const int32_t wideW = (w * st->wideStep + 512) >> 10;
    const int32_t wideH = (h * st->wideStep + 512) >> 10;
    const int32_t fineW = (w * st->fineStep + 512) >> 10;
    const int32_t fineH = (h * st->fineStep + 512) >> 10;
    const Point2 wo = st->wideCropOrigin;
    const Point2 co = st->centreCropOrigin;
    int32_t flags = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        const FaceRect& r = table->rect[i];
        const int32_t fw = r.right - r.left + 1;
        const int32_t cx = (r.left + r.right + 1) >> 1;
        const int32_t cy = (r.top + r.bottom + 1) >> 1;
        const bool outsideWide = cx < wo.x || cx > wo.x + wideW || cy < wo.y || cy > wo.y + wideH;
        const bool insideWide = wo.x < cx && cx < wo.x + wideW && wo.y < cy && cy < wo.y + wideH;
        const bool insideCentre = co.x < cx && cx < co.x + fineW && co.y < cy && cy < co.y + fineH;
        int32_t cls;
        if (st->sizeUnit < 9 || st->sizeUnit > 16) {
            cls = kClassWhole;
        } else if (fw > (e * 55) >> 10) {
            cls = kClassWhole;
        } else if (fw > (e * 39) >> 10 && outsideWide) {
            cls = kClassWhole;
        } else if (fw > (e * 29) >> 10 && insideWide) {
            cls = kClassWide;
        } else if (insideCentre) {
            cls = kClassCentre;
        } else {
            const bool top = cy < (H >> 1);
            const bool left = cx < (W >> 1);
            cls = top ? (left ? kClassTopLeft : kClassTopRight) : (left ? kClassBottomLeft : kClassBottomRight);
        }
        flags |= cls;
    }
    return flags;
}

void advanceSearchPhase(TrackerState* st, const FaceTable*, int32_t) {
    if (st->fullFrame == 0) return;
    const int32_t unit = st->sizeUnit;
    if (unit < 9 || unit > 16) {
        st->subPhase = 0;
    } else if (unit <= 10) {
        // 0, 2, 0, 2, ... from the creation value 3.
        st->subPhase += 1;
        if (st->subPhase == 1) {
            st->subPhase = 2;
        } else if (st->subPhase > 2) {
            st->subPhase = 0;
        }
    } else if (st->newFaces != 0) {
        if (st->newFacesMode == kCentreCrop || st->newFacesMode == kQuadrant) {
            // Four quadrant detections in turn, then the whole frame.
            st->subPhase = kQuadrant;
            st->quadrantFull = nextQuadrant(st->quadrantFull);
            if (++st->newFacesFrames > 4) {
                st->newFacesFrames = 0;
                st->newFaces = 0;
                st->subPhase = kWholeFrame;
            }
        } else {
            // Wide crop and whole frame in turn, then the centre crop.
            st->subPhase = st->subPhase == 0 ? 1 : 0;
            if (++st->newFacesFrames > 2) {
                st->newFacesFrames = 0;
                st->newFaces = 0;
                st->subPhase = kCentreCrop;
            }
        }
    } else {
        st->subPhase = (st->subPhase + 1) & 3;
        if (st->subPhase == kQuadrant) {
            if (unit > 15) {
                st->quadrantFull = nextQuadrant(st->quadrantFull);
                if (++st->quadrantCount > 4) {
                    st->quadrantFull = st->quadrantStart;
                    st->quadrantStart = nextQuadrant(st->quadrantStart);
                    st->quadrantCount = 1;
                }
            } else {
                st->subPhase = kWholeFrame;
            }
        }
    }
}

void selectSearchMode(TrackerState* st, const FaceTable*, int32_t flags) {
    static constexpr int32_t kModeBits[4] = {kClassWhole, kClassWide, kClassCentre, kClassQuadrants};
    for (int32_t m = 0; m < 4; ++m) st->modeWait[m] = (flags & kModeBits[m]) != 0 ? st->modeWait[m] + 1 : -1;
    if (st->fullFrame != 0) {
        st->modeWait[st->subPhase] = 0;
        st->searchMode = st->subPhase;
        fallBackBySize(st);
        return;
    }
    int32_t chosen = kWholeFrame;
    int32_t longest = -1;
    for (int32_t m = 0; m < 4; ++m) {
        if (st->modeWait[m] != -1 && st->modeWait[m] > longest) {
            longest = st->modeWait[m];
            chosen = m;
        }
    }
    st->modeWait[chosen] = 0;
    st->searchMode = chosen;
    fallBackBySize(st);
    if (st->searchMode == kQuadrant) {
        for (int32_t moves = 0; moves < 4; ++moves) {
            st->quadrantTrack = nextQuadrant(st->quadrantTrack);
            if ((flags & (kClassTopLeft << st->quadrantTrack)) != 0) break;
        }
    }
}

void scheduleFrame(TrackerState* st, const FaceTable* table) {
    if (st->framesSinceFull > st->redetectInterval) st->framesSinceFull = 0;
    if (st->newFaces != 0) st->framesSinceFull = 0;
    st->stopRequested = 0;
    st->fullFrame = st->framesSinceFull == 0 || table->count == 0 ? 1 : 0;
    const int32_t flags = facePositionFlags(st, table);
    st->enhancedLumaDone = 0;
    if (table->count == 0) st->earlyOutputDone = 0;
    advanceSearchPhase(st, table, flags);
    selectSearchMode(st, table, flags);
    if (st->fullFrame == 0) return;

    const int32_t mode = st->searchMode;
    if (mode == kWholeFrame) {
        st->skinCycle = (st->skinCycle + 1) % 3;
        st->searchPhase = st->searchPhase % 4 + 1;
        if (table->count > 0) {
            st->enhanceLevel = 0;
        } else if (st->enhancedFrame == 0 && st->darkScene == 0) {
            // In a faceless scene that is not dark, the third of every six whole-frame
            // detections tries the brightening table and the sixth the logarithmic stretch.
            const int32_t n = st->darkRetryCount;
            st->darkRetryCount = n + 1;
            st->enhanceLevel = n == 2 ? 1 : n == 5 ? 2 : 0;
            if (n == 5) st->darkRetryCount = 0;
        }
    }
    switch (st->searchPhase) {
    case 1: st->runPosePair12 = mode == 0; st->runPosePair34 = mode == 2; break;
    case 2: st->runPosePair12 = mode == 1; st->runPosePair34 = mode == 3; break;
    case 3: st->runPosePair12 = mode == 2; st->runPosePair34 = mode == 0; break;
    default: st->runPosePair12 = mode == 3 || mode == 0; st->runPosePair34 = mode == 1; break;
    }
    if (st->sizeUnit <= 8 || (st->newFaces != 0 && st->sizeUnit > 15)) {
        st->runPosePair12 = 1;
        st->runPosePair34 = 1;
    }
}

}  // namespace ftk
