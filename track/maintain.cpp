// Face table upkeep: compaction, colour-following of every face when a full detection
// found nothing, dropping long colour-held faces on the border, and leftover admission.
#include <algorithm>
#include <cstdlib>

#include "track/search.h"

namespace ftk {

// Moves the history on by one measurement. The current values must be copied to the prev fields
// before they are overwritten; outputFaces averages both with the face's rectangle.
void shiftMotion(FaceTable* table, int32_t i, int32_t cx, int32_t cy, int32_t w) {
    MotionRecord& m = table->motion[i];
    m.prevCentreX = m.centreX;
    m.prevCentreY = m.centreY;
    m.prevSize = m.size;
    m.centreX = cx;
    m.centreY = cy;
    m.size = w;
}

// Drops the tracking data of a face but leaves its state alone: callers have already set that to
// 0, which is what lets compactFaceTable remove the entry.
void loseFace(FaceTable* table, int32_t i) {
    table->colourFrames[i] = 0;
    table->confirmed[i] = 0;
    table->hits[i] = 0;
    // Model slots are numbered from 1, with 0 meaning none, hence the minus one. The slot must be
    // freed before its number is cleared.
    if (table->modelSlot[i] >= 1) table->slotInUse[table->modelSlot[i] - 1] = 0;
    table->modelSlot[i] = 0;
    table->faceEnhance[i] = 0;
}

// Fills each hole with the last live face and recounts, so the live faces end up in 0 to count - 1
// but may change order. States 1, 0, 1, 1 move entry 3 into entry 1 and give a count of 3.
void compactFaceTable(FaceTable* t, const TrackerState* st) {
    t->count = 0;
    const int32_t c = st->capacity;
    for (int32_t i = 0; i < c; ++i) {
        if (t->state[i] != 0) {
            t->count += 1;
            continue;
        }
        int32_t j = c - 1;
        while (j > i && t->state[j] == 0) --j;
        if (j <= i) continue;
        t->rect[i] = t->rect[j];
        t->state[i] = t->state[j];
        t->sizeVel[i] = t->sizeVel[j];
        t->size[i] = t->size[j];
        t->velX[i] = t->velX[j];
        t->centreX[i] = t->centreX[j];
        t->velY[i] = t->velY[j];
        t->centreY[i] = t->centreY[j];
        t->motion[i] = t->motion[j];
        t->hits[i] = t->hits[j];
        t->lastOutput[i] = t->lastOutput[j];
        t->pose[i] = t->pose[j];
        t->colourFrames[i] = t->colourFrames[j];
        t->confirmed[i] = t->confirmed[j];
        // The face takes its model number along. slotInUse stays in place because it is indexed by
        // model slot and not by face.
        t->modelSlot[i] = t->modelSlot[j];
        t->faceFlags[i] = t->faceFlags[j];
        t->faceEnhance[i] = t->faceEnhance[j];
        // With its state cleared, the source entry is neither counted nor moved again when the
        // loop reaches it.
        t->faceFlags[j] = t->modelSlot[j] = t->confirmed[j] = t->colourFrames[j] = t->hits[j] = t->state[j] = 0;
        t->count += 1;
    }
}

// With the states zeroed first, the faces that survive are those whose state followByColour
// raises. The count still describes the old faces until the compaction at the end.
void trackMissedFaces(FaceTable* table, TrackerState* st) {
    for (int32_t i = 0; i < st->capacity; ++i) table->state[i] = 0;
    for (int32_t i = 0; i < table->count; ++i) {
        if (!followByColour(table, st, i, kColourLimit, true)) loseFace(table, i);
    }
    for (int32_t j = 0; j < table->count; ++j) {
        if (table->state[j] == 0) continue;
        const FaceRect& a = table->rect[j];
        for (int32_t i = j + 1; i < table->count; ++i) {
            const FaceRect& b = table->rect[i];
            if (table->state[i] == 0) continue;
            // For a pair with relation 2 the lower index stays. The other loses its state and its
            // model slot, and the outer loop then passes over it.
            if (rectRelation(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom) == 2) {
                table->state[i] = 0;
                if (table->modelSlot[i] >= 1) table->slotInUse[table->modelSlot[i] - 1] = 0;
                table->modelSlot[i] = 0;
            }
        }
    }
    compactFaceTable(table, st);
}

void dropBorderFaces(FaceTable* table, TrackerState* st) {
    if (table->count == 0 || st->enhancedFrame == 0) return;
    for (int32_t i = 0; i < st->capacity; ++i) table->state[i] = 0;
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    for (int32_t i = 0; i < table->count; ++i) {
        const FaceRect& r = table->rect[i];
        // A face is clear of the border with left and top at 3 or more and right and bottom at
        // most W - 3 and H - 3. One that isn't clear still stays until it has been held by colour
        // for more than 20 frames.
        const bool clear = r.left > 2 && r.top > 2 && r.right <= W - 3 && r.bottom <= H - 3;
        if (clear || table->colourFrames[i] <= 20) {
            table->state[i] = 1;
        } else {
            loseFace(table, i);
        }
    }
    compactFaceTable(table, st);
}

namespace {

// Leaves modelSlot and the count to the caller, who knows whether the entry is new or replaces a
// face. A hit count of 1 makes outputFaces take size and centre directly, without filtering.
void placeCandidate(FaceTable* table, int32_t i, const FaceCandidate& c) {
    table->state[i] = 1;
    table->hits[i] = 1;
    table->rect[i] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    const int32_t cx = (2 * c.x + c.width) >> 1;
    const int32_t cy = (2 * c.y + c.height) >> 1;
    // Both history entries get the same values, so the averages in outputFaces start from the
    // candidate's own position. For x = 10 and width 20 the rectangle is 10 to 29 and the centre
    // 20.
    table->motion[i] = {cx, cx, cy, cy, c.width, c.width};
    table->confirmed[i] = 1;
    // Nothing of the slot's earlier face stays with the new one: its pose would choose the
    // re-detection cascade and the output box of the new face.
    table->pose[i] = c.pose;
    table->colourFrames[i] = 0;
    table->faceFlags[i] = 0;
    table->faceEnhance[i] = 0;
}

}  // namespace

// Appending at index count relies on a compacted table. Once the table is full, a candidate has to
// displace a face or is dropped.
void admitCandidates(const Sequence* list, FaceTable* table, const TrackerState* st) {
    const int32_t W = st->frameImage->width;
    const int32_t H = st->frameImage->height;
    for (int32_t k = 0; k < listSize(list); ++k) {
        const FaceCandidate& c = *listAt(list, k);
        if (table->count < st->capacity) {
            const int32_t i = table->count;
            placeCandidate(table, i, c);
            table->modelSlot[i] = 0;
            table->count += 1;
            continue;
        }
        int32_t worst = -1;
        if (st->newFacePriority == 1 || st->newFacePriority == 3) {
            // Starting from the candidate's own city-block distance means a face must be strictly
            // farther out to be replaced. A candidate at 40 against faces at 30, 90 and 50
            // displaces the one at 90.
            int32_t far = std::abs(c.x + (c.width >> 1) - (W >> 1)) + std::abs(c.y + (c.height >> 1) - (H >> 1));
            for (int32_t i = 0; i < table->count; ++i) {
                const FaceRect& r = table->rect[i];
                const int32_t d =
                    std::abs(centreOf(r.left, r.right) - (W >> 1)) + std::abs(centreOf(r.top, r.bottom) - (H >> 1));
                if (d > far) {
                    far = d;
                    worst = i;
                }
            }
        } else if (st->newFacePriority == 2) {
            // Likewise starts from the candidate's width, so a face of equal width keeps its
            // place.
            int32_t narrow = c.width;
            for (int32_t i = 0; i < table->count; ++i) {
                const int32_t w = table->rect[i].right - table->rect[i].left + 1;
                if (w < narrow) {
                    narrow = w;
                    worst = i;
                }
            }
        }
        if (worst < 0) continue;
        // The model slot of the displaced face is released first; otherwise it would stay marked
        // as in use with no face pointing to it.
        if (table->modelSlot[worst] >= 1) table->slotInUse[table->modelSlot[worst] - 1] = 0;
        table->modelSlot[worst] = 0;
        placeCandidate(table, worst, c);
    }
}

}  // namespace ftk
