// Colour models of confirmed faces and mean-shift colour tracking: a histogram of a box
// inside the face, bin weights of face against surround, back-projected and followed.
#include <algorithm>
#include <cstdlib>

#include "track/search.h"

namespace ftk {
namespace {

enum class Bins { kPlain, kEnhanced, kGray };

struct Planes {
    const ImageHeader* y;
    const ImageHeader* u;
    const ImageHeader* v;
};

inline const uint8_t* rowOf(const ImageHeader* im, int32_t y) {
    return im->data + static_cast<intptr_t>(y) * im->pitch;
}

inline int32_t plainLevel(int32_t s) { return (s >> 3) / 3; }
inline int32_t enhancedLevel(int32_t s) { return std::min(std::max((s - 108) >> 2, 0), 10); }

inline int32_t binOf(Bins kind, int32_t Y, int32_t U, int32_t V) {
    switch (kind) {
    case Bins::kGray: return Y >> 2;
    case Bins::kEnhanced: return 121 * plainLevel(Y) + 11 * enhancedLevel(U) + enhancedLevel(V);
    default: return 121 * plainLevel(Y) + 11 * plainLevel(U) + plainLevel(V);
    }
}

int32_t binCount(const TrackerState* st) { return st->grayModels != 0 ? 64 : kColourBins; }

Bins binsOf(const TrackerState* st, int32_t flags) {
    if (st->grayModels != 0) return Bins::kGray;
    if (st->enhancedFrame != 0 || (flags & 1) != 0) return Bins::kEnhanced;
    return Bins::kPlain;
}

// Visits every pixel of the box (inclusive) with its bin.
template <class F>
void forEachBin(const Box4& b, const Planes& p, Bins kind, F&& f) {
    if (b.right < b.left || b.bottom < b.top) return;
    for (int32_t y = b.top; y <= b.bottom; ++y) {
        const uint8_t* ly = rowOf(p.y, y);
        const uint8_t* lu = rowOf(p.u, y >> 1);
        const uint8_t* lv = rowOf(p.v, y >> 1);
        for (int32_t x = b.left; x <= b.right; ++x) {
            const int32_t c = (b.left >> 1) + ((x - b.left) >> 1);
            f(x, y, binOf(kind, ly[x], lu[c], lv[c]));
        }
    }
}

void countBox(const Box4& b, int32_t* hist, const Planes& p, Bins kind) {
    forEachBin(b, p, kind, [hist](int32_t, int32_t, int32_t bin) { hist[bin] += 1; });
}

Box4 clampBox(Box4 b, int32_t W, int32_t H) {
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min(b.right, W - 1);
    b.bottom = std::min(b.bottom, H - 1);
    return b;
}

void enhanceInto(TrackerState* st, const ImageHeader* src) {
    enhanceDark(src, st->enhancedLuma, st->stretchTable, 2);
}

Planes basePlanes(const TrackerState* st) {
    if (st->searchMode == kWholeFrame && (st->enhanceLevel == 0 || st->fullFrame == 0 || st->enhancedFrame == 1)) {
        return {st->workLuma, st->workU, st->workV};
    }
    return {st->frameLuma, st->frameU, st->frameV};
}

// The planes of a refresh and of colour tracking.
Planes refreshPlanes(TrackerState* st, const FaceTable* table, int32_t face) {
    Planes p = basePlanes(st);
    if (table->faceEnhance[face] != 0) {
        enhanceInto(st, p.y);
        p.y = st->enhancedLuma;
    } else if ((table->faceFlags[face] & 1) != 0 && st->enhancedFrame == 0) {
        if (st->enhancedLumaDone == 0) enhanceInto(st, p.y);
        st->enhancedLumaDone = 1;
        p.y = st->enhancedLuma;
    }
    return p;
}

Box4 innerBox(const Box4& f, int32_t o, int32_t pose) {
    const int32_t a = (f.right - f.left + 1) >> 3;
    const int32_t c = 2 * a;
    Box4 b;
    switch (o) {
    case 1: b = {f.left + a, f.top + a, f.right - a, f.bottom + c}; break;
    case 2: b = {f.left + a, f.top + a, f.right + c, f.bottom - a}; break;
    case 3: b = {f.left - c, f.top + a, f.right - a, f.bottom - a}; break;
    default: b = {f.left + a, f.top - c, f.right - a, f.bottom - a}; break;
    }
    int32_t dx = 0, dy = 0;
    if (pose == 1 || pose == 2) {
        const int32_t sgn = pose == 1 ? 1 : -1;
        switch (o) {
        case 1: dx = -c * sgn; break;
        case 2: dy = c * sgn; break;
        case 3: dy = -c * sgn; break;
        default: dx = -c * sgn; break;
        }
    }
    return {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
}

int32_t boxArea(const Box4& b) { return (b.right - b.left + 1) * (b.bottom - b.top + 1); }

// Inner counts into the model's histogram, surround band counts into the scratch; the
// surround counts come back scaled to the inner area.
void countModel(TrackerState* st, FaceTable* table, int32_t face, const Box4& f, const Planes& p, Bins kind,
                int32_t* hist, int32_t* scaled) {
    const int32_t W = p.y->width;
    const int32_t H = p.y->height;
    const int32_t n = binCount(st);
    const Box4 inner = clampBox(innerBox(f, st->orientation, table->pose[face]), W, H);
    const int32_t A = boxArea(inner);
    const int32_t h = (f.right - f.left + 1) >> 1;
    const Box4 outer = clampBox({f.left - h, f.top - h, f.right + h, f.bottom + h}, W, H);
    const Box4 fc = clampBox(f, W, H);
    const int32_t S = (outer.bottom - outer.top + 1) * (outer.right - outer.left + 1) -
                      (fc.bottom - fc.top - 1) * (fc.right - fc.left - 1);
    int32_t* scratch = table->histogram;
    std::fill(hist, hist + n, 0);
    std::fill(scratch, scratch + n, 0);
    countBox(inner, hist, p, kind);
    countBox({outer.left, outer.top, outer.right, fc.top}, scratch, p, kind);
    countBox({outer.left, fc.bottom, outer.right, outer.bottom}, scratch, p, kind);
    countBox({outer.left, fc.top, fc.left, fc.bottom}, scratch, p, kind);
    countBox({fc.right, fc.top, outer.right, fc.bottom}, scratch, p, kind);
    // A surround without pixels scales to nothing.
    const int32_t F = S > 0 && A > 0 ? (A * 1024) / S : 0;
    for (int32_t i = 0; i < n; ++i) scaled[i] = (scratch[i] * F) >> 10;
}

}  // namespace

int32_t colourWeight(int32_t q, int32_t s, bool refresh) {
    if (refresh ? !(q > s) : q < s) return 0;
    if (q + 1 > 16 * (s + 1)) return 2048;
    return (q + 1) * 128 / (s + 1);
}

int32_t histogramThreshold(const TrackerState* st, int32_t span) {
    if (st->grayModels == 0) return 6;
    return span <= 19 ? 6 : span <= 31 ? 7 : 8;
}

int32_t initFaceModel(TrackerState* st, FaceTable* table, int32_t face) {
    int32_t slot = 0;
    for (int32_t s = 0; s < st->capacity; ++s) {
        if (table->slotInUse[s] == 0) {
            slot = s + 1;
            break;
        }
    }
    if (slot == 0) return 1;
    table->slotInUse[slot - 1] = 1;
    table->modelSlot[face] = slot;
    Planes p = basePlanes(st);
    if (st->searchMode == kWholeFrame && table->faceEnhance[face] != 0) {
        p = {st->workLuma, st->workU, st->workV};
    } else if (table->faceEnhance[face] != 0) {
        enhanceInto(st, p.y);
        p.y = st->enhancedLuma;
    }
    if ((table->faceFlags[face] & 1) != 0 && st->enhancedFrame == 0) {
        if (st->enhancedLumaDone == 0) enhanceInto(st, p.y);
        st->enhancedLumaDone = 1;
        p.y = st->enhancedLuma;
    }
    const FaceRect& r = table->rect[face];
    auto map = [st](int32_t v) { return (v * st->baseStepInv + 512) >> 10; };
    const Box4 f = {map(r.left), map(r.top), map(r.right), map(r.bottom)};
    ColourModel& m = table->modelStore[slot - 1];
    const int32_t n = binCount(st);
    int32_t* scaled = m.weights;  // the weights are written over the scaled counts
    countModel(st, table, face, f, p, binsOf(st, table->faceFlags[face]), m.histogram, scaled);
    int32_t M = 0;
    for (int32_t i = 0; i < n; ++i) {
        scaled[i] = colourWeight(m.histogram[i], scaled[i], false);
        M = std::max(M, scaled[i]);
    }
    if (M == 0) M = 1;
    const int32_t k = 522240 / M;
    for (int32_t i = 0; i < n; ++i) scaled[i] = (scaled[i] * k) >> 11;
    return 0;
}

void refreshFaceModel(TrackerState* st, FaceTable* table, int32_t face, const Box4& box) {
    const int32_t slot = table->modelSlot[face];
    if (slot < 1) return;
    const Planes p = refreshPlanes(st, table, face);
    ColourModel& m = table->modelStore[slot - 1];
    const int32_t n = binCount(st);
    // The scaled surround counts and then the new weights live in the scratch histogram
    // until they are stored; the inner counts replace the model's histogram.
    int32_t scaledBuf[kColourBins];
    countModel(st, table, face, box, p, binsOf(st, table->faceFlags[face]), m.histogram, scaledBuf);
    int32_t M = 0;
    for (int32_t i = 0; i < n; ++i) {
        scaledBuf[i] = colourWeight(m.histogram[i], scaledBuf[i], true);
        M = std::max(M, scaledBuf[i]);
    }
    if (M == 0) M = 1;
    const int32_t k = 522240 / M;
    const bool replace = table->faceFlags[face] >= 2;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t w = (scaledBuf[i] * k) >> 11;
        m.weights[i] = replace ? w : (m.weights[i] + w) >> 1;
    }
}

// ---- Mean shift

namespace {

void backProject(const Box4& b, ImageHeader* weights, const int32_t* table, const Planes& p, Bins kind) {
    forEachBin(b, p, kind, [&](int32_t x, int32_t y, int32_t bin) {
        weights->data[static_cast<intptr_t>(y) * weights->pitch + x] = static_cast<uint8_t>(table[bin]);
    });
}

void weightCentroid(const ImageHeader* weights, const Box4& b, int32_t* total, int32_t* sx, int32_t* sy) {
    int32_t t = 0, x1 = 0, y1 = 0;
    for (int32_t y = b.top; y <= b.bottom; ++y) {
        const uint8_t* row = rowOf(weights, y);
        for (int32_t x = b.left; x <= b.right; ++x) {
            t += row[x];
            x1 += row[x] * (x - b.left + 1);
            y1 += row[x] * (y - b.top + 1);
        }
    }
    *total = t;
    *sx = x1;
    *sy = y1;
}

void meanShift(Box4* box, ImageHeader* weights, const ColourModel& model, const Planes& p, Bins kind) {
    const int32_t W = p.y->width;
    const int32_t H = p.y->height;
    const int32_t w = box->right - box->left + 1;
    const int32_t h = box->bottom - box->top + 1;
    const Box4 wide = clampBox({box->left - w, box->top - w, box->right + w, box->bottom + w}, W, H);
    for (int32_t y = wide.top; y <= wide.bottom; ++y) {
        uint8_t* row = weights->data + static_cast<intptr_t>(y) * weights->pitch;
        std::fill(row + wide.left, row + wide.right + 1, uint8_t{0});
    }
    backProject(*box, weights, model.weights, p, kind);
    int32_t ax = 0, ay = 0;
    for (int32_t step = 0; step < 5; ++step) {
        int32_t total = 0, sx = 0, sy = 0;
        weightCentroid(weights, *box, &total, &sx, &sy);
        if (total <= 0) break;
        const float fw = static_cast<float>(w + 1) / 2.0f;
        const float fh = static_cast<float>(h + 1) / 2.0f;
        const int32_t dx = static_cast<int32_t>(static_cast<float>(sx) / static_cast<float>(total) - fw);
        const int32_t dy = static_cast<int32_t>(static_cast<float>(sy) / static_cast<float>(total) - fh);
        int32_t nl = box->left + dx;
        int32_t nt = box->top + dy;
        nl = std::min(std::max(nl, 0), W - w);
        nt = std::min(std::max(nt, 0), H - h);
        nl = std::max(nl, 0);
        nt = std::max(nt, 0);
        const int32_t mx = nl - box->left;
        const int32_t my = nt - box->top;
        if (mx == 0 && my == 0) break;
        ax += mx;
        ay += my;
        if (ax * ax + ay * ay > (w * w) >> 2) break;
        const Box4 next = {nl, nt, nl + w - 1, nt + h - 1};
        // The pixels the box gains get their weights (the others hold theirs already).
        backProject(next, weights, model.weights, p, kind);
        *box = next;
    }
}

int32_t histogramMatch(const ColourModel& model, int32_t* scratch, const Box4& b, const Planes& p, Bins kind,
                       const TrackerState* st) {
    const int32_t t = histogramThreshold(st, b.right - b.left);
    const Box4 c = clampBox(innerBox(b, st->orientation, 0), p.y->width, p.y->height);
    const int32_t n = binCount(st);
    std::fill(scratch, scratch + n, 0);
    countBox(c, scratch, p, kind);
    int32_t I = 0;
    for (int32_t i = 0; i < n; ++i) I += std::min(model.histogram[i], scratch[i]);
    return 10 * I > t * boxArea(c) ? 1 : 0;
}

}  // namespace

int32_t trackFaceByColour(FaceTable* table, Box4* box, ColourModel* model, TrackerState* st, int32_t face,
                          int32_t pose) {
    const Planes p = refreshPlanes(st, table, face);
    const int32_t W = p.y->width;
    const int32_t H = p.y->height;
    const Bins kind = binsOf(st, table->faceFlags[face]);
    const int32_t w = box->right - box->left + 1;
    const int32_t o = st->orientation;
    Box4 s = *box;
    int32_t e = 0;
    int32_t shiftX = 0, shiftY = 0;
    if (st->enhancedFrame == 0) {
        e = w >> 2;
        switch (o) {
        case 1: e = std::max(std::min(e, H - 1 - s.bottom), 0); s.bottom += e; break;
        case 2: e = std::max(std::min(e, W - 1 - s.right), 0); s.right += e; break;
        case 3: e = std::max(std::min(e, s.left), 0); s.left -= e; break;
        default: e = std::max(std::min(e, s.top), 0); s.top -= e; break;
        }
        if (pose == 1 || pose == 2) {
            const int32_t sgn = pose == 1 ? 1 : -1;
            int32_t dx = 0, dy = 0;
            switch (o) {
            case 1: case 4: dx = -e * sgn; break;
            case 2: dy = e * sgn; break;
            default: dy = -e * sgn; break;
            }
            // A shift that would leave the image stops at its border.
            if (s.left + dx < 0) dx = -s.left;
            if (s.right + dx > W - 1) dx = W - 1 - s.right;
            if (s.top + dy < 0) dy = -s.top;
            if (s.bottom + dy > H - 1) dy = H - 1 - s.bottom;
            s = {s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
            shiftX = dx;
            shiftY = dy;
        }
    }
    s = clampBox(s, W, H);
    if (s.right < s.left || s.bottom < s.top) return 0;
    meanShift(&s, st->weightImage, *model, p, kind);
    switch (o) {
    case 1: s.bottom -= e; break;
    case 2: s.right -= e; break;
    case 3: s.left += e; break;
    default: s.top += e; break;
    }
    if (histogramMatch(*model, table->histogram, s, p, kind, st) == 0) return 0;
    if (st->enhancedFrame == 0) {
        int32_t dx = -shiftX, dy = -shiftY;
        if (s.left + dx < 0) dx = -s.left;
        if (s.top + dy < 0) dy = -s.top;
        if (s.right + dx > W - 1) dx = W - 1 - s.right;
        if (s.bottom + dy > H - 1) dy = H - 1 - s.bottom;
        s = {s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
    }
    if (std::abs(s.left - box->left) + std::abs(s.top - box->top) <= 1) return 1;
    *box = {s.left, s.top, std::min(s.left + w - 1, W - 1), std::min(s.top + w - 1, H - 1)};
    return 1;
}

int32_t checkOverlap(const Box4* box, const FaceTable* table, int32_t face, const TrackerState* st) {
    auto map = [st](int32_t v) { return (v * st->baseStep + 512) >> 10; };
    const Box4 b = {map(box->left), map(box->top), map(box->right), map(box->bottom)};
    const int32_t a = boxArea(b);
    for (int32_t i = 0; i < table->count; ++i) {
        if (i == face || table->state[i] == 0) continue;
        const FaceRect& f = table->rect[i];
        const int32_t w = std::min(b.right, f.right) - std::max(b.left, f.left) + 1;
        const int32_t h = std::min(b.bottom, f.bottom) - std::max(b.top, f.top) + 1;
        if (w > 0 && h > 0 && 3 * w * h > a) return 0;
    }
    return 1;
}

bool followByColour(FaceTable* table, TrackerState* st, int32_t j, int32_t limit, bool squareIfUnmoved) {
    const FaceRect r = table->rect[j];
    const int32_t cx = centreOf(r.left, r.right);
    const int32_t cy = centreOf(r.top, r.bottom);
    const int32_t w = r.right - r.left + 1;
    auto toWork = [st](int32_t v) { return (v * st->baseStepInv + 512) >> 10; };
    auto toFrame = [st](int32_t v) { return (v * st->baseStep + 512) >> 10; };
    Box4 box = {toWork(r.left), toWork(r.top), toWork(r.right), toWork(r.bottom)};
    const Box4 before = box;
    const int32_t slot = table->modelSlot[j];
    if (table->colourFrames[j] > limit || slot < 1) return false;
    if (trackFaceByColour(table, &box, &table->modelStore[slot - 1], st, j, table->pose[j]) == 0) return false;
    if (checkOverlap(&box, table, j, st) == 0) return false;
    FaceRect nr;
    if (squareIfUnmoved && box.left == before.left && box.top == before.top && box.right == before.right &&
        box.bottom == before.bottom) {
        const int32_t half = w >> 1;
        nr = {cx - half, cy - half, cx + half, cy + half};
    } else {
        nr = {toFrame(box.left), toFrame(box.top), toFrame(box.right), toFrame(box.bottom)};
    }
    table->state[j] = 1;
    table->hits[j] += 1;
    table->colourFrames[j] += 1;
    if (table->hits[j] == 2) {
        table->sizeVel[j] = (nr.right - nr.left + 1) - w;
        table->velX[j] = centreOf(nr.left, nr.right) - cx;
        table->velY[j] = centreOf(nr.top, nr.bottom) - cy;
    }
    shiftMotion(table, j, cx, cy, w);
    table->rect[j] = nr;
    return true;
}

}  // namespace ftk
