// The multi-scale scan of a full detection and its candidate runner: a falling series of
// levels, full levels listing a fresh grid of windows and carry levels re-running the
// promising windows of the level above, the pose cascades charged to one work budget.
#include <algorithm>

#include "track/kernels.h"
#include "track/search.h"

namespace ftk {

const int32_t WindowCost[16] = {793, 3, 13, 28, 48, 78, 123, 178, 243, 318, 403, 493, 593, 693, 793, 793};

namespace {

constexpr int32_t kBorder = 10;
constexpr double kLevelRatio = 0.8333333333333334;

inline uint8_t* planeRow(const ImageHeader* im, int32_t y) { return im->data + static_cast<intptr_t>(y) * im->pitch; }

}  // namespace

int32_t windowCost(int32_t r) {
    const int32_t i = 1 - r;
    return WindowCost[std::min(std::max(i, 0), 15)];
}

Thresholds runnerThresholds(const TrackerState* st) {
    if (st->newFaces != 0 && st->sizeUnit > 15) return {0, -8};
    if (st->runPosePair12 != 0) return {-2, -8};
    if (st->runPosePair34 != 0) return {-1, -8};
    return {-2, -9};
}

int32_t nextOrientation(TrackerState* st, const FaceTable* table, int32_t i) {
    const int32_t b = i + 1;
    if (table->count > 0) return -1;
    switch (st->orientationMode) {
    case 1: case 2: st->orientation = b; return b > 2 ? -1 : 0;
    case 3: st->orientation = 1; return -1;
    case 4: st->orientation = 2; return -1;
    case 5: st->orientation = 3; return -1;
    case 6: st->orientation = 4; return -1;
    case 9: return -1;
    case 8:
        st->orientation = b;
        if ((st->searchPhase & 1) != 0) return b >= 2 ? -1 : 0;
        return 0;
    default: st->orientation = b; return 0;
    }
}

int32_t anyWindowsCarried(const TrackerState* st) {
    for (int32_t o = 0; o < 4; ++o) {
        if (st->carriedCounts[o][0] + st->carriedCounts[o][1] + st->carriedCounts[o][2] > 0) return 1;
    }
    return 0;
}

void measureBrightness(TrackerState* st) {
    if (st->enhancedFrame != 0 || st->searchMode != kWholeFrame || st->brightness >= 0) return;
    if (st->enhanceLevel != 0) {
        st->brightness = 255;
        return;
    }
    if (st->carryLevel != 0) return;
    const int32_t w = st->levelWidth;
    const int32_t h = st->levelHeight;
    if (w <= 0 || h <= 0) return;
    const uint32_t q = reinterpret_cast<const uint32_t*>(planeRow(st->levelSqIntegral, h))[w];
    st->brightness = CAS_IntSqrt32(static_cast<int32_t>(q / static_cast<uint32_t>(w * h)));
}

int32_t prefilterWindow(uint8_t* const offsets[12], int32_t position, int32_t firstOnly) {
    int32_t I[12];
    for (int k = 0; k < 12; ++k) I[k] = reinterpret_cast<const uint16_t*>(offsets[k])[position];
    auto box = [&](int a, int b, int c, int d) { return (I[a] + I[d] - I[b] - I[c]) & 0xFFFF; };
    const int32_t UL = box(0, 1, 4, 5);
    const int32_t UR = box(2, 3, 6, 7);
    const int32_t LL = box(4, 5, 8, 9);
    const int32_t LR = box(6, 7, 10, 11);
    if (UL + UR - LL - LR > 0) return 0;
    if (firstOnly != 0) return 1;
    const int32_t A = box(0, 3, 8, 11);
    const int32_t M = box(1, 2, 9, 10);
    return A - 3 * M > 0 ? 0 : 1;
}

void buildCandidateGrid(TrackerState* st, ScanWindow* out, int32_t* count, uint8_t* const offsets[12], int32_t y0,
                        int32_t y1, int32_t step, int32_t x0, int32_t x1, int32_t firstOnly) {
    const ImageHeader* mask = st->halfMask;
    const bool bordered = st->borderedLevel != 0;
    const int32_t ls = st->levelStep;
    const int32_t colBase = bordered ? 0 : (kBorder * ls) >> 11;
    int32_t n = 0;
    for (int32_t y = y0; y < y1; y += step) {
        const int32_t yi = (y + 512) >> 10;
        const int32_t row = bordered ? (yi * ls) >> 11 : ((yi + kBorder) * ls) >> 11;
        if (row >= mask->height) break;
        const uint8_t* m = planeRow(mask, row);
        for (int32_t x = x0; x < x1; x += step) {
            const int32_t xi = (x + 512) >> 10;
            const int32_t col = colBase + ((xi * ls) >> 11);
            if (col >= mask->width) break;
            if (m[col] != 1) continue;
            const int32_t pos = yi * 256 + xi;
            if (prefilterWindow(offsets, pos, firstOnly) == 0) continue;
            out[n].position = pos;
            out[n].factor = 0;
            ++n;
        }
    }
    *count = n;
}

void collectKnownFaceBoxes(MemHandle mem, const FaceTable* table, Sequence* boxes, const TrackerState* st) {
    VIS_ClearSequence(boxes);
    const int32_t inv = static_cast<int32_t>(1024.0 / st->levelScale);
    for (int32_t i = 0; i < table->count; ++i) {
        const FaceRect& r = table->rect[i];
        int32_t X = 0, Y = 0, S = 0;
        frameToWorking(centreOf(r.left, r.right), centreOf(r.top, r.bottom), r.right - r.left + 1, st, &X, &Y, &S);
        FaceCandidate b = {};
        b.x = ((X - (S >> 1)) * inv) >> 10;
        b.y = ((Y - (S >> 1)) * inv) >> 10;
        b.width = b.height = (S * inv) >> 10;
        listPush(boxes, b, mem);
    }
}

int32_t isInKnownFace(const Sequence* boxes, int32_t position, int32_t side) {
    const int32_t cx = (position & 255) + (side >> 1);
    const int32_t cy = (position >> 8) + (side >> 1);
    for (int32_t i = 0; i < listSize(boxes); ++i) {
        const FaceCandidate* b = listAt(boxes, i);
        if (b->x < cx && cx < b->x + b->width && b->y < cy && cy < b->y + b->height) return 1;
    }
    return 0;
}

namespace {

// Steps 1 to 5 of recording: the hit in frame pixels pushed and grouped; -1 when the push
// failed.
int32_t recordOne(MemHandle mem, int32_t position, int32_t score, int32_t g, TrackerState* st, FaceTable* table,
                  TrackResult* result, TrackFoundCallback found, int32_t user) {
    int32_t x = position & 255;
    int32_t y = position >> 8;
    int32_t s = kWindowSide;
    if (st->borderedLevel != 0) {
        // Moved inside along the diagonal at the top and left, shrunk at the right and bottom.
        x -= kBorder;
        y -= kBorder;
        if (x < 0) {
            y -= x;
            x = 0;
        }
        if (y < 0) {
            x -= y;
            y = 0;
        }
        const int32_t lw = st->levelWidth;
        const int32_t lh = st->levelHeight;
        if (x + 20 > lw - 20 || y + 20 > lh - 20) s = x - lw > y - lh ? lw - 20 - x : lh - 20 - y;
    }
    const int32_t ls = st->levelStep;
    const int32_t S = (s * ls + 512) >> 10;
    const int32_t X = (x * ls + 512) >> 10;
    const int32_t Y = (y * ls + 512) >> 10;
    int32_t cx = 0, cy = 0, z = 0;
    workingToFrame(X + (S >> 1), Y + (S >> 1), S, st, &cx, &cy, &z);
    const FaceCandidate hit = {score, g, cx - (z >> 1), cy - (z >> 1), z, 0, 1};
    st->nothingNew = 0;
    if (!listPush(st->hitList, hit, mem)) return -1;
    return groupScanHit(mem, st->hitList, st->confirmedList, st->spareList, st, table, result, found, user);
}

}  // namespace

void recordScanHit(MemHandle mem, ScanWindow* w, const ScanWindow* next, PointCascade* cascade, int32_t score,
                   int32_t g, int32_t o, TrackerState* st, FaceTable* table, TrackResult* result,
                   TrackFoundCallback found, int32_t user) {
    const int32_t grouped = recordOne(mem, w->position, score, g, st, table, result, found, user);
    if (grouped < 0) return;
    if (grouped != 0 && (st->newFacePriority == 0 || st->fullFrame == 0 || found != nullptr)) return;
    if (table->count > listSize(st->knownFaceBoxes)) {
        collectKnownFaceBoxes(mem, table, st->knownFaceBoxes, st);
        return;
    }
    if (next != nullptr && next->position == w->position + 1) return;
    // One neighbour, right or below, from stage 0 and not charged to the budget.
    int32_t s = 0;
    ScanWindow n = {w->position + 1, w->factor};
    if (CAS_RunPointCascadePackedFrom(cascade, &n, o, &s, 0) <= 0) {
        n.position = w->position + 256;
        if (CAS_RunPointCascadePackedFrom(cascade, &n, o, &s, 0) <= 0) return;
    }
    if (recordOne(mem, n.position, s, g, st, table, result, found, user) < 0) return;
    if (table->count > listSize(st->knownFaceBoxes)) collectKnownFaceBoxes(mem, table, st->knownFaceBoxes, st);
}

int32_t runCandidates(MemHandle mem, PointCascade* cascade, ScanWindow* windows, int32_t n, int32_t g, int32_t a,
                      TrackerState* st, FaceTable* table, int32_t o, TrackResult* result, TrackFoundCallback found,
                      int32_t user) {
    uint32_t cost = static_cast<uint32_t>(st->costSum);
    int32_t* carried = st->carriedCounts[o - 1];
    int32_t before = 0;
    for (int32_t k = 0; k < g; ++k) before += carried[k];
    if (n > 0) {
        collectKnownFaceBoxes(mem, table, st->knownFaceBoxes, st);
        // The box list grows when a hit of this run admits a face, and the windows after it
        // are tested against the grown list.
        auto evaluate = [&](ScanWindow* w, const ScanWindow* next, int32_t* r) {
            if (listSize(st->knownFaceBoxes) > 0 && isInKnownFace(st->knownFaceBoxes, w->position, 20)) {
                return false;
            }
            int32_t score = 0;
            *r = CAS_RunPointCascadePackedFrom(cascade, w, o, &score, 0);
            cost += static_cast<uint32_t>(windowCost(*r));
            if (*r > 0) recordScanHit(mem, w, next, cascade, score, g, o, st, table, result, found, user);
            return true;
        };
        if (st->carryLevel == 0) {
            const Thresholds th = runnerThresholds(st);
            ScanWindow* out = windows + n + before;
            int32_t free = st->windowCapacity - n - before;
            int32_t count = 0;
            const int32_t h = (a - 1) << 8;
            // The next level: 1.2 times finer, bordered when this one is the bordered first.
            const double nextScale = st->levelScale * kLevelRatio;
            const int32_t extra = st->borderedLevel != 0 ? 2 * kBorder : 0;
            const int32_t nextW = static_cast<int32_t>(st->workLuma->width / nextScale) + extra;
            const int32_t nextH = static_cast<int32_t>(st->workLuma->height / nextScale) + extra;
            int32_t i = 0;
            while (i < n) {
                const int32_t row = windows[i].position >> 8;
                int32_t uEnd = i + 1;
                while (uEnd < n && windows[uEnd].position < (row << 8) + h) ++uEnd;
                int32_t lEnd = uEnd;
                while (lEnd < n && (windows[lEnd].position >> 8) == row + a - 1) ++lEnd;
                int32_t u = i;
                int32_t l = uEnd;
                while (u < uEnd || l < lEnd) {
                    const bool fromL = u >= uEnd || (l < lEnd && windows[u].position + h > windows[l].position);
                    const int32_t idx = fromL ? l++ : u++;
                    ScanWindow* w = windows + idx;
                    if (w->factor == 0) continue;
                    if (w->factor < 0) {
                        w->factor = -w->factor;
                        continue;
                    }
                    int32_t r = 0;
                    if (!evaluate(w, idx + 1 < n ? windows + idx + 1 : nullptr, &r)) continue;
                    if ((r > 0 || r < th.carry) && free > 0) {
                        const int32_t x = w->position & 255;
                        const int32_t y = w->position >> 8;
                        const int32_t nx = ((x * 78643 + 32768) >> 16) + 2;
                        const int32_t ny = ((y * 78643 + 32768) >> 16) + 2;
                        // Only windows that lie inside the next level are carried.
                        if (nx + kWindowSide < nextW && ny + kWindowSide < nextH) {
                            out->position = nx + ny * 256;
                            out->factor = w->factor;
                            ++out;
                            ++count;
                            --free;
                        }
                    }
                    if (th.suppress < r && r <= 0) {
                        if (g == 0) {
                            if (!fromL) {
                                if (u < uEnd) {
                                    const int32_t d = windows[u].position - w->position;
                                    if (d >= 1 && d <= a - 1) windows[u].factor = 0;
                                }
                                if (l < lEnd && windows[l].position == w->position + h) windows[l].factor = 0;
                            } else if (l < lEnd) {
                                const int32_t d = windows[l].position - w->position;
                                if (d >= 1 && d <= a - 1) windows[l].factor = 0;
                            }
                        } else {
                            const int32_t nextIdx = fromL ? (l < lEnd ? l : -1) : (u < uEnd ? u : -1);
                            if (nextIdx >= 0) {
                                const int32_t d = windows[nextIdx].position - w->position;
                                if (d >= 1 && d <= a - 1) windows[nextIdx].factor = -windows[nextIdx].factor;
                            }
                        }
                    }
                    if (g == 0 && ((r >= -2 && st->runPosePair12 != 0) || (r >= -1 && st->runPosePair34 != 0))) {
                        w->factor = 0;
                    }
                }
                i = lEnd;
            }
            carried[g] = count;
        } else {
            ScanWindow* list = windows + n + before;
            const int32_t m = carried[g];
            for (int32_t k = 0; k < m; ++k) {
                int32_t r = 0;
                evaluate(list + k, k + 1 < m ? list + k + 1 : nullptr, &r);
            }
        }
    }
    st->costSum = static_cast<int32_t>(cost);
    return cost > static_cast<uint32_t>(kWorkBudget) && table->count == 0 ? 1 : 0;
}

int32_t scanCentre(MemHandle mem, TrackerState* st, int32_t o, FaceTable* table, TrackResult* result,
                   TrackFoundCallback found, int32_t user) {
    const int32_t inv = static_cast<int32_t>(1024.0 / st->levelScale);
    int32_t step = 1024;
    ScanWindow* windows = st->scanWindows[o - 1];
    if (st->carryLevel == 0) {
        const bool pairs = st->runPosePair12 != 0 || st->runPosePair34 != 0;
        if (!(st->levelStep > 3584 || (st->levelStep <= 1843.2 && !pairs))) step = 1536;
        st->gridCounts[o - 1] = 0;
        const Box4& c = st->centreRegion;
        int32_t r0, r1, c0, c1;
        if (st->borderedLevel != 0) {
            r0 = c0 = 0;
            r1 = st->levelHeight - 21;
            c1 = st->levelWidth - 21;
        } else {
            r0 = std::max(((c.top * inv) >> 10) - 9, 0);
            r1 = std::min(((c.bottom * inv) >> 10) - 10, st->levelHeight - 21);
            c0 = std::max(((c.left * inv) >> 10) - 9, 0);
            c1 = std::min(((c.right * inv) >> 10) - 10, st->levelWidth - 21);
        }
        if (r1 < r0 || c1 < c0) return 0;
        for (PointCascade* cascade : st->poseCascades) CAS_SetPointWindowScale(cascade, 1.0);
        uint8_t* offsets[12];
        FDT_BuildPrefilterOffsets(offsets, 20, st->levelIntegral16, o);
        buildCandidateGrid(st, windows, &st->gridCounts[o - 1], offsets, r0 << 10, r1 << 10, step, c0 << 10,
                           c1 << 10, pairs ? 1 : 0);
        PointCascade* zero = st->poseCascades[poseSlot(0)];
        CAS_NormalizeScanWindows256(zero, zero->scaleCount - 1, windows, st->gridCounts[o - 1]);
    }
    const int32_t n = st->gridCounts[o - 1];
    const int32_t a = (step >> 10) + 1;
    auto run = [&](int32_t g) {
        return runCandidates(mem, st->poseCascades[poseSlot(g)], windows, n, g, a, st, table, o, result, found,
                             user);
    };
    if (run(0) != 0) return 1;
    if (st->runPosePair12 != 0 && (run(1) != 0 || run(2) != 0)) return 1;
    if (st->runPosePair34 != 0 && (run(3) != 0 || run(4) != 0)) return 1;
    return run(5);
}

void scanScales(TrackerState* st, double start, MemHandle mem, int32_t, FaceTable* table, TrackResult* result,
                TrackFoundCallback found, int32_t user) {
    st->carryLevel = 0;
    st->costSum = 0;
    for (auto& row : st->carriedCounts) std::fill(row, row + kPoseGroups, 0);
    clearOrientationHits(st);
    // A frame whose level planes the packed binding refused cannot be scanned.
    if ((st->bindStatus & CAS_BIND_SET1_TOO_LARGE) != 0) return;
    int32_t foundPhase = table->count > 0 ? 2 : 0;
    const int32_t w = st->workLuma->width;
    const int32_t h = st->workLuma->height;
    ImageHeader* plane0 = st->levelPlanes.plane[0];
    double s = start;
    bool first = true;
    while (s > 0.9999999999999998) {
        st->levelScale = s;
        st->levelWidth = static_cast<int32_t>(w / s);
        st->levelHeight = static_cast<int32_t>(h / s);
        st->levelStep = static_cast<int32_t>(s * 1024);
        const bool bordered = s > start * kLevelRatio - 0.1 && st->searchMode == kWholeFrame;
        // The level buffers hold the levels of the passes' start scales; a level larger
        // than they are is not built.
        const int32_t extra = bordered ? 2 * kBorder : 0;
        if (st->levelWidth + extra > st->levelBoundWidth || st->levelHeight + extra > st->levelBoundHeight) return;
        if (bordered) {
            st->borderedLevel = 1;
            const int32_t bw = st->levelWidth + 2 * kBorder;
            const int32_t bh = st->levelHeight + 2 * kBorder;
            // The frame around the image is cleared, so that no earlier level shows in it.
            for (int32_t y = 0; y < bh; ++y) {
                uint8_t* row = planeRow(plane0, y);
                if (y < kBorder || y >= bh - kBorder) {
                    std::fill(row, row + bw, uint8_t{0});
                } else {
                    std::fill(row, row + kBorder, uint8_t{0});
                    std::fill(row + bw - kBorder, row + bw, uint8_t{0});
                }
            }
            resamplePlaneBilinear(planeRow(plane0, kBorder) + kBorder, plane0->pitch, st->workLuma->data,
                                  st->workLuma->pitch, st->levelStep, st->levelWidth, st->levelHeight);
            st->levelWidth = bw;
            st->levelHeight = bh;
        } else {
            st->borderedLevel = 0;
            resamplePlaneBilinear(plane0->data, plane0->pitch, st->workLuma->data, st->workLuma->pitch,
                                  st->levelStep, st->levelWidth, st->levelHeight);
        }
        const int32_t lw = st->levelWidth;
        const int32_t lh = st->levelHeight;
        VIS_BuildIntegral16(plane0->data, plane0->pitch, reinterpret_cast<int16_t*>(st->levelIntegral16->data),
                            st->levelIntegral16->pitch,
                            st->carryLevel != 0 ? nullptr : reinterpret_cast<int32_t*>(st->levelSqIntegral->data),
                            st->levelSqIntegral->pitch, static_cast<uint32_t>(lw), static_cast<uint32_t>(lh));
        for (int32_t k = 1; k <= 3; ++k) VIS_BuildBoxMeanPlane(st->levelPlanes.plane[k], st->levelIntegral16, lw, lh, k, 0, 0);
        measureBrightness(st);
        for (int32_t i = 0; i < 4; ++i) {
            const int32_t last = nextOrientation(st, table, i);
            if (last == -1 && foundPhase == 1) {
                foundPhase = 2;
                break;
            }
            const int32_t o = st->orientation;
            if (o < 1 || o > 4) break;
            // A hit that cannot be pushed again is lost like one never found: the scan
            // goes on without it.
            restoreOrientationHits(mem, table, st, o);
            if (first) replayEndHits(mem, table, st, o, result);
            const int32_t stop = scanCentre(mem, st, o, table, result, found, user);
            if (s < 1.2000000000000002 || stop != 0) saveEndHits(st, o);
            if (table->count > 0 && foundPhase == 0) {
                foundPhase = (o == 4 && st->orientationMode > 6) || (o == 3 && st->orientationMode <= 2) ? 2 : 1;
            }
            saveOrientationHits(table, st, o);
            if (stop != 0) return;
            if (last == -1) break;
        }
        st->carryLevel = st->carryLevel != 0 ? 0 : 1;
        s *= kLevelRatio;
        if (anyWindowsCarried(st) == 0) {
            st->carryLevel = st->carryLevel != 0 ? 0 : 1;
            s *= kLevelRatio;
        }
        first = false;
        if (s < 1) return;
    }
}

}  // namespace ftk
