// Chin and jaw contour on the second-pass crop: the chin row below the mouth where the radial
// edge votes are strong and the picture is dark, and a jaw column beside each mouth corner
// along a slanted band of votes.
#include <cmath>
#include <cstring>

#include "landmarks/contour.h"

namespace {

// Halves round up, so columns 3 and 6 give (3 + 6 + 1) >> 1 = 5.
LandmarkPoint mid(const LandmarkPoint& a, const LandmarkPoint& b) { return {(a.x + b.x + 1) >> 1, (a.y + b.y + 1) >> 1}; }

int32_t clampI(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

using Converter = uint8_t* (*)(const uint8_t*, int32_t, int32_t, int32_t, const FaceRect*, ScratchArena*);

// The format is tested before the depth, so the depth only decides for formats not listed by
// number.
Converter converterFor(uint32_t format, int32_t bits) {
    // The face-search formats 0x401 and 0x402 are luma-first pairs as well (0x402 with the two
    // pixels of a pair exchanged, which moves luma by one pixel at most).
    if (format == 0x501 || format == 0x502 || format == 0x401 || format == 0x402) return LOC_RegionToYCrCbLumaFirst;
    if (format == 0x503 || format == 0x504) return LOC_RegionToYCrCbChromaFirst;
    if (bits == 16 || bits == 24) return LOC_RegionToYCrCb;
    return LOC_RegionToYCrCbGrey;
}

// Luma and chroma-difference planes of a colour window, and their central gradients.
struct Planes {
    // Covers the whole w * h window. The gradient and vote planes lack the margin on every side,
    // so their cell (x, y) lies over luma cell (x + margin, y + margin).
    int16_t* luma;
    int16_t* gxA;  // chroma difference
    int16_t* gyA;
    int16_t* gxB;  // luma
    int16_t* gyB;
    int16_t* votes;
};

// All planes come from the caller's arena and live until it is reset or destroyed, which is why a
// failed allocation returns without releasing anything. Both w and h must exceed twice the margin,
// or the gradient planes have no cells.
bool makePlanes(const uint8_t* colour, int32_t w, int32_t h, int32_t margin, ScratchArena* arena, Planes* p) {
    // Rows hold three bytes a pixel, padded to a multiple of four: w = 5 gives 15 bytes and a
    // pitch of 16.
    const int32_t pitch = (3 * w + 3) & ~3;
    const int32_t n = w * h;
    const int32_t m = (w - 2 * margin) * (h - 2 * margin);
    p->luma = static_cast<int16_t*>(VIS_ArenaAlloc(n * 2, arena));
    auto* chroma = static_cast<int16_t*>(VIS_ArenaAlloc(n * 2, arena));
    p->gxA = static_cast<int16_t*>(VIS_ArenaAlloc(m * 2, arena));
    p->gyA = static_cast<int16_t*>(VIS_ArenaAlloc(m * 2, arena));
    p->gxB = static_cast<int16_t*>(VIS_ArenaAlloc(m * 2, arena));
    p->gyB = static_cast<int16_t*>(VIS_ArenaAlloc(m * 2, arena));
    p->votes = static_cast<int16_t*>(VIS_ArenaAlloc(m * 2, arena));
    if (!p->luma || !chroma || !p->gxA || !p->gyA || !p->gxB || !p->gyB || !p->votes) return false;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* c = colour + static_cast<int64_t>(y) * pitch + 3 * x;
            p->luma[y * w + x] = c[0];
            // The difference runs from -255 to 255, so it needs a signed type wider than a byte.
            chroma[y * w + x] = static_cast<int16_t>(c[1] - c[2]);
        }
    }
    LOC_CentralGradients(chroma, p->gxA, p->gyA, w, h, margin);
    LOC_CentralGradients(p->luma, p->gxB, p->gyB, w, h, margin);
    return true;
}

// Reads the neighbours on both sides, so x and y must stay at least one pixel inside the image;
// curveFit checks this before calling. The difference is not halved.
int32_t pixelDiff(const ImageHeader* img, int32_t x, int32_t y, int32_t c, bool alongX) {
    const uint8_t* row = img->data + static_cast<int64_t>(y) * img->pitch;
    if (alongX) return row[3 * (x + 1) + c] - row[3 * (x - 1) + c];
    const uint8_t* up = img->data + static_cast<int64_t>(y - 1) * img->pitch;
    const uint8_t* down = img->data + static_cast<int64_t>(y + 1) * img->pitch;
    return down[3 * x + c] - up[3 * x + c];
}

// Curve fit of the 24-bit crops: the candidate whose parabola or cubic from the chin crosses
// the strongest edges. -1 when no candidate gets a score; -2 when no memory.
int32_t curveFit(MemHandle mem, const uint8_t* crop, int32_t w, int32_t h, const int32_t* cands, int32_t count,
                 int32_t side, int32_t J, const LandmarkPoint& chin) {
    // Relies on the order LOC_FindJawCandidates writes: from the face centre outwards, so the last
    // entry is the leftmost for side 0 and the rightmost for side 1. The box cut out here then
    // spans every candidate.
    const int32_t farthest = cands[count - 1];
    FaceRect r;
    r.top = J - 9;
    r.bottom = chin.y + 9;
    r.left = side == 0 ? farthest - 9 : chin.x - 9;
    r.right = side == 0 ? chin.x + 9 : farthest + 9;
    r.left = clampI(r.left, 0, w - 1);
    r.right = clampI(r.right, 0, w - 1);
    r.top = clampI(r.top, 0, h - 1);
    r.bottom = clampI(r.bottom, 0, h - 1);
    const int32_t rw = r.right - r.left + 1, rh = r.bottom - r.top + 1;
    if (rw < 3 || rh < 3) return -1;
    // Boxes taller than 50 rows are shrunk to 50 with the same factor for columns: 80 rows give f
    // = 0.625, and 60 columns become 37. Smaller boxes keep their size.
    const double f = rh <= 50 ? 1.0 : 50.0 / rh;
    const int32_t fw = rh <= 50 ? rw : static_cast<int32_t>(std::floor(rw * f));
    const int32_t fh = rh <= 50 ? rh : 50;
    if (fw < 3) return -1;
    const int32_t bytes = 2 * (28 + ((3 * rw + 3) & ~3) * rh) + 2 * (28 + ((3 * fw + 3) & ~3) * fh) + 256;
    ScratchArena* arena = VIS_ArenaCreate(bytes, mem);
    if (arena == nullptr) return -2;
    ImageHeader* header = VIS_CreateImageHeader(VIS_SetPair(w, h), VIS_DEPTH_8U, 3, const_cast<uint8_t*>(crop), arena);
    int32_t winner = -1;
    // An image that cannot be made inside the arena leaves the winner at -1, so the caller falls
    // back to the nearest column. Only a failed arena gives -2.
    if (header != nullptr) {
        header->pitch = (3 * w + 3) & ~3;
        const VisRect vr = VIS_MakeRect(r.left, r.top, r.right, r.bottom);
        ImageHeader* cut = VIS_CopySubImage(header, &vr, arena);
        ImageHeader* fit = cut != nullptr ? VIS_CreateImage(VIS_SetPair(fw, fh), VIS_DEPTH_8U, 3, arena) : nullptr;
        if (fit != nullptr) {
            VIS_Resize(mem, cut, fit, 0);
            VIS_Smooth(mem, fit, fit, VIS_SMOOTH_BOX_MEAN, 9, 9);
            const int32_t cx = static_cast<int32_t>(std::floor((chin.x - r.left) * f));
            const int32_t cy = static_cast<int32_t>(std::floor((chin.y - r.top) * f));
            // Favours candidates nearer the face centre. From the fourth on the weight is 0, and
            // as scores are never negative and ties keep the earlier one, such a candidate wins
            // only if none before it was scored.
            const double weights[3] = {1.06, 1.04, 1.02};
            double bar = -2147483648.0;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t dx = static_cast<int32_t>(std::floor((cands[i] - r.left) * f + 0.5)) - cx;
                const int32_t dy = static_cast<int32_t>(std::floor((J - r.top) * f + 0.5)) - cy;
                const int32_t n = (dx < 0 ? -dx : dx) + 1;
                if (n < 3) continue;  // no inner curve point: no score
                double best = -2147483648.0;
                for (int32_t e = 2; e <= 3; ++e) {
                    // The curve is y = a * x^e with the chin as origin, so it is flat at the chin
                    // and passes through the jaw point (dx, dy). With dx = -20, dy = -30 and e =
                    // 2, a is -0.075, and x = -10 gives -7.5, cut to -7.
                    const double a = dy / std::pow(static_cast<double>(dx), e);
                    // t counts columns from left to right on both sides: side 0 starts at the jaw
                    // point, where dx is negative, and side 1 starts at the chin.
                    auto xAt = [&](int32_t t) { return side == 0 ? dx + t : t; };
                    auto yAt = [&](int32_t t) { return static_cast<int32_t>(std::pow(static_cast<double>(xAt(t)), e) * a); };
                    double sum = 0;
                    for (int32_t t = 1; t <= n - 2; ++t) {
                        const double tx = xAt(t + 1) - xAt(t - 1);
                        // Taken with the sign turned, so (ty, tx) is perpendicular to the curve's
                        // direction (tx, -ty). The projection below is therefore the part of the
                        // gradient that crosses the curve.
                        const double ty = yAt(t - 1) - yAt(t + 1);
                        const double len = std::sqrt(tx * tx + ty * ty);
                        const int32_t px = cx + xAt(t), py = cy + yAt(t);
                        // Points without neighbours on all sides add nothing to the sum, yet the
                        // score is still divided by all n - 2 inner points, so a curve leaving the
                        // image scores lower.
                        if (px < 1 || py < 1 || px > fw - 2 || py > fh - 2 || len == 0) continue;
                        int32_t gx = 0, gy = 0, g2 = -1;
                        for (int32_t c = 0; c < 3; ++c) {
                            const int32_t ax = pixelDiff(fit, px, py, c, true), ay = pixelDiff(fit, px, py, c, false);
                            // Takes the gradient of the channel with the steepest change; starting
                            // g2 at -1 lets the first channel in even when it is flat.
                            if (ax * ax + ay * ay > g2) {
                                g2 = ax * ax + ay * ay;
                                gx = ax;
                                gy = ay;
                            }
                        }
                        const double proj = std::fabs(tx * gy + ty * gx) / len;
                        const double mag = std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy);
                        // The ratio is the cosine of the angle between the gradient and the
                        // curve's normal, so only edges within about 18 degrees of the curve's
                        // direction count.
                        if (mag > 0 && proj / mag > 0.95) sum += proj;
                    }
                    if (sum > best) best = std::floor(sum);
                }
                const double score = (i < 3 ? weights[i] : 0.0) * best / (n - 2);
                if (score > bar) {
                    bar = score;
                    winner = i;
                }
            }
        }
    }
    VIS_ArenaDestroy(&arena);
    return winner;
}

}  // namespace

extern "C" {

int32_t LOC_ChooseJawColumn(MemHandle mem, const uint8_t* crop, int32_t w, int32_t h, int32_t bits, uint32_t format,
                            const int32_t* candidates, int32_t count, int32_t side, int32_t jawRow, LandmarkPoint chin,
                            int32_t centreX) {
    if (count <= 1) return 0;
    // 16-bit crops too take the nearest column: the curve fit reads three bytes a pixel.
    int32_t chosen = -1;
    if (bits == 24 && format != 0x701) {
        chosen = curveFit(mem, crop, w, h, candidates, count, side, jawRow, chin);
        // Running out of memory ends the choice, while -1 from the fit goes on to the nearest
        // column.
        if (chosen == -2) return -1;
    }
    if (chosen < 0) {
        // No fit, or no candidate got a fit score.
        chosen = 0;
        for (int32_t k = 1; k < count; ++k) {
            if (std::abs(candidates[k] - centreX) < std::abs(candidates[chosen] - centreX)) chosen = k;
        }
    }
    return chosen;
}

// Slides a seven-row window down the middle columns and scores each row from its vote and luma
// sums. The row it stores counts from the top of the vote plane; the caller adds the band's
// offset. Too few rows or no memory gives the middle row.
void LOC_FindChinRow(MemHandle, const int16_t* luma, const int16_t* votes, int32_t W, int32_t H, LandmarkSet* set,
                     ScratchArena* arena) {
    if (H < 7) {
        set->p[14].y = H / 2;
        return;
    }
    // c1 is exclusive: W = 40 sums columns 14 to 25, twelve in all, and narrower bands sum fewer.
    const int32_t c0 = W / 2 - 6 > 0 ? W / 2 - 6 : 0;
    const int32_t c1 = W / 2 + 6 < W - 1 ? W / 2 + 6 : W - 1;
    auto* SV = static_cast<int16_t*>(VIS_ArenaAlloc(H * 2, arena));
    auto* SU = static_cast<int16_t*>(VIS_ArenaAlloc(H * 2, arena));
    if (SV == nullptr || SU == nullptr) {
        set->p[14].y = H / 2;
        return;
    }
    int32_t minV = 32767, maxV = 0, minU = 32767, maxU = 0;
    for (int32_t r = 3; r <= H - 4; ++r) {
        int32_t sv = 0, su = 0;
        for (int32_t y = r - 3; y <= r + 3; ++y) {
            for (int32_t c = c0; c < c1; ++c) {
                sv += votes[y * W + c];
                // luma is two columns wider than votes and starts one row and one column earlier,
                // hence the W + 2 stride and the added ones.
                su += luma[(y + 1) * (W + 2) + c + 1];
            }
        }
        SV[r] = static_cast<int16_t>(sv);
        // Fits 16 bits: at most 7 rows * 12 columns * 255 = 21420.
        SU[r] = static_cast<int16_t>(su);
        minV = SV[r] < minV ? SV[r] : minV;
        maxV = SV[r] > maxV ? SV[r] : maxV;
        minU = SU[r] < minU ? SU[r] : minU;
        maxU = SU[r] > maxU ? SU[r] : maxU;
    }
    int32_t bestRow = 3, bar = -32767;
    for (int32_t r = 3; r <= H - 4; ++r) {
        // The added one keeps the divisor above zero when all sums are equal, and holds the scaled
        // values below 1000.
        const int32_t dv = maxV + 1 - minV, du = maxU + 1 - minU;
        const int32_t vn = dv != 0 ? (SV[r] - minV) * 1000 / dv : 0;
        const int32_t un = du != 0 ? (SU[r] - minU) * 1000 / du : 0;
        // Darkness weighs more than twice as much as votes: vn = 900 with un = 100 scores about
        // 200, but the same votes with un = 600 about -150. Ties keep the upper row.
        const int32_t score = static_cast<int32_t>(0.3 * vn - 0.7 * un);
        if (score > bar) {
            bar = score;
            bestRow = r;
        }
    }
    set->p[14].y = bestRow;
}

void LOC_FindJawCandidates(MemHandle, const int16_t* V, int32_t W, int32_t H, int32_t side, LandmarkSet* set,
                           int32_t** candidates, int32_t* count, ScratchArena* arena) {
    *candidates = nullptr;
    *count = 0;
    // The default column is set before any early return, so the caller can add its window offset
    // whether or not candidates are found.
    if (side == 0) {
        set->p[12].x = W / 3;
    } else {
        set->p[13].x = 2 * W / 3;
    }
    // The band is 13 columns wide, so a narrower plane has no column to centre it on.
    if (W <= 12 || H < 1) return;
    auto* B = static_cast<int16_t*>(VIS_ArenaAlloc(W * 2, arena));
    auto* mask = static_cast<uint8_t*>(VIS_ArenaAlloc(13 * H, arena));
    if (B == nullptr || mask == nullptr) return;
    std::memset(B, 0, static_cast<size_t>(W) * 2);
    std::memset(mask, 0, static_cast<size_t>(13) * H);
    for (int32_t c = 0; c <= 12; ++c) {
        // The band falls from the top left to the bottom right for side 0 and is mirrored for side
        // 1. With H = 21, column 3 of side 0 is centred on row 3 * 20 / 12 = 5 and covers rows 3
        // to 7.
        const int32_t rc = side == 0 ? c * (H - 1) / 12 : (12 - c) * (H - 1) / 12;
        for (int32_t r = rc - 2; r <= rc + 2; ++r) {
            if (r >= 0 && r < H) mask[r * 13 + c] = 1;
        }
    }
    int32_t Bmax = 0;
    for (int32_t x = 6; x <= W - 7; ++x) {
        int32_t s = 0;
        for (int32_t c = 0; c <= 12; ++c) {
            for (int32_t r = 0; r < H; ++r) {
                if (mask[r * 13 + c]) s += V[r * W + x - 6 + c];
            }
        }
        B[x] = static_cast<int16_t>(s);
        Bmax = B[x] > Bmax ? B[x] : Bmax;
    }
    if (Bmax <= 1) return;
    auto* out = static_cast<int32_t*>(VIS_ArenaAlloc(LOC_MAX_JAW_CANDIDATES * 4, arena));
    if (out == nullptr) return;
    int32_t n = 0;
    if (side == 0) {
        // Starts at the edge nearer the face centre and moves outwards; curveFit depends on this
        // order for its box and its weights.
        int32_t x = W - 7;
        while (x >= 6 && n < LOC_MAX_JAW_CANDIDATES) {
            if (B[x] > 0.6 * Bmax) {
                while (x - 1 >= 6 && B[x - 1] >= B[x]) --x;
                // The climb above has reached the local peak. The walk below goes on until the sum
                // is at most half of Bmax and a fifth of the search width is behind it, so one
                // hill gives one candidate. With W = 72 that is 12 columns.
                const int32_t cand = x;
                out[n++] = cand;
                while (x >= 6 && (B[x] > 0.5 * Bmax || x > cand - 0.2 * (W - 12))) --x;
            }
            --x;
        }
    } else {
        int32_t x = 6;
        while (x <= W - 7 && n < LOC_MAX_JAW_CANDIDATES) {
            // Mirror of the other side in whole numbers. The thresholds on B select the same
            // columns, but the spacing is cut down: for W - 12 = 61 this side moves on after 12
            // columns, the other after 13.
            if (B[x] > (3 * Bmax) / 5) {
                while (x + 1 < W - 6 && B[x + 1] >= B[x]) ++x;
                const int32_t cand = x;
                out[n++] = cand;
                while (x < W - 6 && (B[x] > Bmax / 2 || x < cand + (W - 12) / 5)) ++x;
            }
            ++x;
        }
    }
    // The list lies in the arena, so the caller must finish with it before resetting.
    if (n > 0) {
        *candidates = out;
        *count = n;
    }
}

// Works in crop coordinates and reads the points of the first pass in set, writing only points 12,
// 13 and 14. The chin is placed first because the jaw's curve fit starts from it.
int32_t LOC_RefineContour(MemHandle mem, const uint8_t* crop, int32_t w, int32_t h, int32_t bits, uint32_t format,
                          const FaceRect*, LandmarkSet* set, ProgressCallback progress, int32_t user,
                          int32_t endPercent) {
    LandmarkPoint* P = set->p;
    const LandmarkPoint EL = mid(P[0], P[3]), ER = mid(P[4], P[7]), M = mid(P[8], P[10]);
    const LandmarkPoint S = mid(P[0], P[2]), T = mid(P[4], P[6]);
    const double ldx = T.x - S.x, ldy = T.y - S.y;
    const int32_t L = static_cast<int32_t>(std::sqrt(ldx * ldx + ldy * ldy));
    // Centre for the jaw votes: its row is 0.6 of the mouth's plus 0.4 of the eyes', so mouth 150
    // and eyes 100 give 130. J, the row shared by both jaw points, gives 145 for the same face.
    const LandmarkPoint F = {(M.x + ((ER.x + EL.x) >> 1) + 1) >> 1, (6 * M.y + 2 * (ER.y + EL.y) + 5) / 10};
    const int32_t J = (9 * M.y + ((ER.y + EL.y) >> 1) + 5) / 10;
    // With L = 100 and the mouth at row 150, the chin is sought in rows 195 to 235.
    int32_t y0 = static_cast<int32_t>(std::floor(M.y + 0.45 * L + 0.5));
    int32_t y1 = static_cast<int32_t>(std::floor(M.y + 0.85 * L + 0.5));
    if (y1 > h - 1) y1 = h - 1;
    if (y0 > h - 1) y0 = M.y;
    const int32_t x8 = P[8].x, x10 = P[10].x;
    const int32_t bandW = x10 - x8 + 1, bandH = y1 - y0 + 1;
    // The one-pixel margin would leave no gradient cells. The jaw points and the chin's column
    // keep their incoming values.
    if (bandH <= 2 || bandW <= 2) {
        P[14].y = (y0 + y1) / 2;
        return LOC_NO_MEMORY;
    }
    const int32_t R = (17 * L) / 20;
    int32_t cols[2][2];
    // With L = 100, R is 85, and x8 = 120 gives columns 29 to 98. The six extra columns at each
    // end make up for the half band that LOC_FindJawCandidates cannot centre on.
    cols[0][0] = x8 - R - 6 > 0 ? x8 - R - 6 : 0;
    cols[0][1] = x8 - R / 3 + 6;
    if (cols[0][1] < 0) cols[0][1] = EL.x < x8 ? EL.x : x8;
    cols[1][0] = x10 + R / 3 - 6;
    cols[1][1] = x10 + R + 6 < w - 1 ? x10 + R + 6 : w - 1;
    if (cols[1][0] > w - 1) cols[1][0] = ER.x > x10 ? ER.x : x10;
    // The windows must lie inside the crop whatever the points are.
    for (auto& c : cols) {
        c[0] = clampI(c[0], 0, w - 1);
        c[1] = clampI(c[1], 0, w - 1);
    }
    // Five pixels are the least that leave a cell inside the margin of two. If either side is too
    // narrow, both jaw points stay as they came in.
    const bool jaw = cols[0][1] - cols[0][0] + 1 >= 5 && cols[1][1] - cols[1][0] + 1 >= 5 && h >= 5;

    const int32_t bandBytes = bandW * bandH * 16 + 4 * 1024;
    int32_t jawBytes = 0;
    for (auto& c : cols) {
        const int32_t ww = c[1] - c[0] + 1;
        const int32_t b = ww * 25 * 24 + 4 * 1024;
        jawBytes = b > jawBytes ? b : jawBytes;
    }
    // One arena serves the chin and then each jaw side, with a reset between them, so it is sized
    // for the largest user, not for the sum.
    ScratchArena* arena = VIS_ArenaCreate(bandBytes > jawBytes ? bandBytes : jawBytes, mem);
    if (arena == nullptr) return LOC_NO_MEMORY;
    int32_t status = LOC_OK;
    const Converter conv = converterFor(format, bits);

    // Chin.
    P[14].x = M.x;
    const FaceRect band = {x8, y0, x10, y1};
    uint8_t* colour = x8 >= 0 && x10 < w && y0 >= 0 ? conv(crop, w, h, bits, &band, arena) : nullptr;
    Planes planes;
    if (colour != nullptr && makePlanes(colour, bandW, bandH, 1, arena, &planes)) {
        const int32_t cx = M.x - 1 - x8 > 0 ? M.x - 1 - x8 : 0;
        // y0 is never above the mouth row, so this comes to 0 and the votes are centred on the
        // band's top row.
        const int32_t cy = M.y - 1 - y0 > 0 ? M.y - 1 - y0 : 0;
        LOC_CombineRadialVotes(mem, planes.gxA, planes.gyA, planes.gxB, planes.gyB, planes.votes, cx, cy, bandW - 2,
                               bandH - 2, 0, arena);
        LOC_FindChinRow(mem, planes.luma, planes.votes, bandW - 2, bandH - 2, set, arena);
        // Adds back the band's top and the margin row.
        P[14].y += y0 + 1;
    } else {
        P[14].y = (y0 + y1) / 2;
        // The failure is kept for the return value, but the jaw sides are still searched, using
        // the middle row as chin.
        status = LOC_NO_MEMORY;
    }
    VIS_ArenaReset(arena);
    // With endPercent = 85 the reports are 91 here, then 95 and 100 after the two jaw sides.
    if (progress != nullptr && progress(endPercent + ((100 - endPercent) * 4) / 10, 0, user) != 0) {
        VIS_ArenaDestroy(&arena);
        return LOC_CANCELLED;
    }

    for (int32_t side = 0; jaw && side < 2; ++side) {
        int32_t left = cols[side][0];
        int32_t ww = cols[side][1] - left + 1, wh = 25;
        int32_t top = J - 12, bottom = J + 12;
        if (top < 0) {
            top = 0;
            if (bottom <= 4) {
                bottom = 4;
                ww = wh = 5;
            }
        }
        // Near the bottom the window shrinks to the last five rows and five columns. One vote
        // column is left, too few for the band, so the side ends on its default column.
        if (bottom > h - 1) {
            bottom = h - 1;
            top = h - 5;
            ww = wh = 5;
        }
        wh = bottom - top + 1;
        if (left + ww - 1 > w - 1) left = w - ww;
        top = top < 0 ? 0 : top;
        wh = bottom - top + 1;
        if (left < 0 || wh < 5) break;
        const FaceRect win = {left, top, left + ww - 1, bottom};
        uint8_t* c = conv(crop, w, h, bits, &win, arena);
        Planes pl;
        int32_t* cands = nullptr;
        int32_t count = 0;
        LandmarkPoint& out = P[12 + side];
        if (c != nullptr) {
            LOC_SmoothColourWindow(mem, c, c, ww, wh, nullptr, arena, 5, 3);
            if (makePlanes(c, ww, wh, 2, arena, &pl)) {
                // The centre lies to the left of side 1's window in the usual case and is then
                // held at column 0; for side 0 it may lie beyond the right edge.
                const int32_t cx = F.x - 2 - left > 0 ? F.x - 2 - left : 0;
                const int32_t cy = F.y - J + 10 > 0 ? F.y - J + 10 : 0;
                LOC_CombineRadialVotes(mem, pl.gxA, pl.gyA, pl.gxB, pl.gyB, pl.votes, cx, cy, ww - 4, wh - 4, 0, arena);
                LOC_FindJawCandidates(mem, pl.votes, ww - 4, wh - 4, side, set, &cands, &count, arena);
            } else {
                out.x = side == 0 ? (ww - 4) / 3 : 2 * (ww - 4) / 3;
            }
        } else {
            out.x = side == 0 ? (ww - 4) / 3 : 2 * (ww - 4) / 3;
        }
        // Defaults and candidates both count from the vote plane, so both need the window's left
        // edge and the margin of two added before they are crop columns.
        out.x += left + 2;
        for (int32_t k = 0; k < count; ++k) cands[k] += left + 2;
        if (count > 0) {
            const int32_t chosen = LOC_ChooseJawColumn(mem, crop, w, h, bits, format, cands, count, side, J, P[14], F.x);
            if (chosen < 0) {
                status = LOC_NO_MEMORY;
                break;
            }
            out.x = cands[chosen];
        }
        out.y = J;
        // Releases the candidate list too, so the chosen column has to be copied out first.
        VIS_ArenaReset(arena);
        if (progress != nullptr && progress(endPercent + ((3 * side + 7) * (100 - endPercent)) / 10, 0, user) != 0) {
            status = LOC_CANCELLED;
            break;
        }
    }
    VIS_ArenaDestroy(&arena);
    return status;
}

}  // extern "C"
