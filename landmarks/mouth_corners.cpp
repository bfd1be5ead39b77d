// Mouth corners: the mouth's dark horizontal band, cut out with a 90 % percentile threshold,
// first centres the search (point 18) and then, in a box around that centre, the two ends of
// the dark blob become the corners (points 8 and 10).
#include <cmath>
#include <cstring>

#include "landmarks/first_pass.h"

namespace {

// Edges are inclusive, so a box with left equal to right is one pixel wide; an inverted box gives
// a width or height of zero or less.
struct Box {
    int32_t left, top, right, bottom;
    int32_t width() const { return right - left + 1; }
    int32_t height() const { return bottom - top + 1; }
};

// Each edge is limited on its own side only. A box wholly outside the crop therefore comes out
// inverted instead of being moved inside, which is why callers test width and height afterwards.
void clampBox(Box& b, int32_t W, int32_t H) {
    b.left = b.left < 0 ? 0 : b.left;
    b.top = b.top < 0 ? 0 : b.top;
    b.right = b.right > W - 1 ? W - 1 : b.right;
    b.bottom = b.bottom > H - 1 ? H - 1 : b.bottom;
}

int32_t imageBytes(int32_t w, int32_t h, uint32_t depth) { return 28 + VIS_ImagePitch(w, depth, 1) * h + 16; }

// Bytes one pass needs for a box whose maps are w x h (cut-out, three maps, the band buffer,
// its integral and the histogram).
int32_t passBytes(const Box& b, int32_t w, int32_t h) {
    return imageBytes(b.width(), b.height(), VIS_DEPTH_8U) + 3 * imageBytes(w, h, VIS_DEPTH_8U) + w * h * 2 + 16 +
           imageBytes(w + 1, h + 1, VIS_DEPTH_32S) + 1024 + 16;
}

// The pass's maps at height 20: the cut-out resized, its band response and its threshold.
struct PassMaps {
    // Lives in the scratch arena and is null unless ok is set; it must not be used after the arena
    // is reset or destroyed.
    ImageHeader* threshold;
    // Crop pixels per map pixel, needed to bring map positions back to the crop.
    double scale;
    bool ok;
};

// Both sides are divided by the same scale, so the cut-out keeps its shape: a 60 x 40 box has
// scale 2 and gives a 30 x 20 map. A box too narrow for one map column returns with ok false.
PassMaps runPass(MemHandle mem, const ImageHeader* crop, const Box& b, ScratchArena* arena, int32_t ry, bool erode) {
    PassMaps out{nullptr, b.height() / 20.0, false};
    const int32_t w = static_cast<int32_t>(b.width() / out.scale), h = static_cast<int32_t>(b.height() / out.scale);
    if (w < 1 || h < 1) return out;
    const VisRect r = VIS_MakeRect(b.left, b.top, b.right, b.bottom);
    ImageHeader* cut = VIS_CopySubImage(crop, &r, arena);
    const ImageSize size = VIS_SetPair(w, h);
    ImageHeader* A = VIS_CreateImage(size, VIS_DEPTH_8U, 1, arena);
    ImageHeader* B = VIS_CreateImage(size, VIS_DEPTH_8U, 1, arena);
    ImageHeader* T = VIS_CreateImage(size, VIS_DEPTH_8U, 1, arena);
    if (cut == nullptr || A == nullptr || B == nullptr || T == nullptr) return out;
    VIS_Resize(mem, cut, A, 0);
    // Erosion keeps the darkest value under the element, which thickens a thin dark mouth line
    // before the band response is taken. The element comes from mem and not from the arena, so it
    // has to be released here.
    if (erode) {
        StructElement* element = VIS_CreateStructElement(mem, 1, 3, 0, 1, VIS_SHAPE_RECT, nullptr);
        if (element == nullptr) return out;
        VIS_Erode(mem, A, A, element, 1);
        VIS_ReleaseStructElement(&element, mem);
    }
    LOC_DarkBandResponse(A, nullptr, B, arena, 1, 2, ry);
    LOC_PercentileThreshold(B, T, arena, 0.9);
    out.threshold = T;
    out.ok = true;
    return out;
}

// Integer mean position of the set pixels. For a map with no set pixel the divisor becomes 1 and
// the result is (0, 0), the map's top left corner.
LandmarkPoint centroid(const ImageHeader* T) {
    int64_t sx = 0, sy = 0, n = 0;
    for (int32_t y = 0; y < T->height; ++y) {
        const uint8_t* row = T->data + static_cast<int64_t>(y) * T->pitch;
        for (int32_t x = 0; x < T->width; ++x) {
            if (row[x] != 0) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    }
    if (n < 1) n = 1;
    return {static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)};
}

// Does no bounds check; callers test x and y against the map first.
bool setAt(const ImageHeader* T, int32_t x, int32_t y) {
    return T->data[static_cast<int64_t>(y) * T->pitch + x] != 0;
}

// First set pixel near the guess, searching columns outward and rows outward within each.
bool findStart(const ImageHeader* T, LandmarkPoint g, LandmarkPoint* start) {
    // Column distance outranks row distance: a pixel in the guess's own column wins over a closer
    // one in the next column. For a 30 x 20 map the offsets run from 0 to 9 both ways, right
    // before left and down before up.
    const int32_t Wt = T->width, Ht = T->height;
    for (int32_t i = 0; i < Wt / 3; ++i) {
        const int32_t cols[2] = {g.x + i, g.x - i};
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t x = cols[k];
            if ((k == 0 && x >= Wt) || (k == 1 && x <= 0) || x < 0 || x >= Wt) continue;
            for (int32_t j = 0; j < Ht / 2; ++j) {
                if (g.y + j < Ht && g.y + j >= 0 && setAt(T, x, g.y + j)) {
                    *start = {x, g.y + j};
                    return true;
                }
                if (g.y - j >= 0 && g.y - j < Ht && setAt(T, x, g.y - j)) {
                    *start = {x, g.y - j};
                    return true;
                }
            }
        }
    }
    return false;
}

// Walks the blob from the start pixel in direction dir and returns its end.
LandmarkPoint walkBlob(const ImageHeader* T, LandmarkPoint s, int32_t dir) {
    // Top and bottom hold the band of rows in which the next column must have a set pixel. The
    // band starts as the vertical run through the start pixel and only ever widens.
    const int32_t Wt = T->width, Ht = T->height;
    int32_t x = s.x, top = s.y, bottom = s.y;
    while (top - 1 >= 0 && setAt(T, x, top - 1)) --top;
    while (bottom + 1 < Ht && setAt(T, x, bottom + 1)) ++bottom;
    // Moves sideways until the next column has nothing in the band, then widens the band along the
    // run at the current column and tries again. This follows a blob that bends up or down. It
    // ends once the band stops growing, as x moves one way only and the map is finite.
    for (;;) {
        for (;;) {
            const int32_t nx = x + dir;
            if (nx < 0 || nx >= Wt) break;
            bool any = false;
            for (int32_t y = top; y <= bottom && !any; ++y) any = setAt(T, nx, y);
            if (!any) break;
            x = nx;
        }
        const int32_t oldTop = top, oldBottom = bottom;
        while (top - 1 >= 0 && setAt(T, x, top - 1)) --top;
        while (bottom + 1 < Ht && setAt(T, x, bottom + 1)) ++bottom;
        if (top == oldTop && bottom == oldBottom) break;
    }
    // The end's row is the mean of the set rows of the last column inside the band, so rows 8, 9
    // and 11 give 28 / 3 = 9.
    int32_t sum = 0, n = 0;
    for (int32_t y = top; y <= bottom; ++y) {
        if (setAt(T, x, y)) {
            sum += y;
            ++n;
        }
    }
    return {x, n > 0 ? sum / n : (top + bottom) / 2};
}

}  // namespace

namespace loc {

void findMouthCorners(MemHandle mem, const ImageHeader* crop, LandmarkSet* set, int32_t mouthCount, int32_t noseCount,
                      FaceRect mouthBox, const LandmarkPoint* centre) {
    LandmarkPoint* P = set->p;
    const int32_t W = crop->width, H = crop->height;
    const int32_t dx = P[7].x - P[0].x, dy = P[7].y - P[0].y;
    const double dd = std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    const int32_t d = static_cast<int32_t>(dd);
    const int32_t nw = P[17].x - P[16].x + 1;
    int32_t L;
    // L sets the size of the second search box. With a nose it is 1.2 times the mean distance from
    // the nose centre to points 0 and 7: 50 and 54 give 62. Without one it is nine tenths of the
    // eye distance, 63 for 70.
    if (noseCount != 0) {
        const double a = std::hypot(P[15].x - P[0].x, P[15].y - P[0].y);
        const double b = std::hypot(P[15].x - P[7].x, P[15].y - P[7].y);
        L = static_cast<int32_t>(((a + b) / 2) * 1.2);
    } else {
        L = (9 * d) / 10;
    }

    Box box;
    if (mouthCount > 0 && LOC_CheckMouthBox(&mouthBox, noseCount, set, crop)) {
        box = {mouthBox.left, mouthBox.top, mouthBox.right, mouthBox.bottom};
        // The detected box grows by a quarter of its width on each side, 3/20 of its height above
        // and a quarter below: 40 x 20 becomes 60 x 28 before limiting.
        const int32_t bw = box.width(), bh = box.height();
        box.left -= bw / 4;
        box.right += bw / 4;
        box.top -= (3 * bh) / 20;
        box.bottom += bh / 4;
        box.left = box.left < 0 ? 0 : box.left;
        box.right = box.right > W - 1 ? W - 1 : box.right;
        // A box that begins above the nose centre would take in the nostrils, which are dark too.
        // It is slid down with its height kept, so the bottom edge can be limited only after this
        // step.
        if (noseCount > 0 && box.top < P[15].y) {
            const int32_t height = box.bottom - box.top + 1;
            box.top = P[15].y + (2 * nw) / 10;
            box.bottom = box.top + height - 1;
        }
        box.top = box.top < 0 ? 0 : box.top;
        box.bottom = box.bottom > H - 1 ? H - 1 : box.bottom;
    } else {
        // With no accepted detection the box is built from the nose alone. A nose width of 30
        // gives s = 51, so the box reaches 20 pixels to each side, starts 9 below the nose centre
        // and is 26 rows high.
        const int32_t s = (17 * nw) / 10;
        box.left = P[15].x - (4 * s) / 10;
        box.right = P[15].x + (4 * s) / 10;
        if (P[15].y + (3 * nw) / 10 < H - 1) {
            box.top = P[15].y + (3 * nw) / 10;
            box.bottom = box.top + s / 2;
        } else {
            // Too little room is left below the nose, so the box ends on the crop's last row and
            // normally starts at the nose centre's row.
            box.bottom = H - 1;
            box.top = P[15].y < H - 1 ? P[15].y : ((3 * nw) / 10 < H - 1 ? (H - 1) - (3 * nw) / 10 : H - 1);
        }
    }
    clampBox(box, W, H);
    // An empty or inverted box (points at the crop's edge) leaves the points as they are.
    if (box.width() < 1 || box.height() < 1) return;

    // Working memory for both passes: the first box, and the largest second box that the
    // length L allows (the real second box is clamped inside it).
    const double s2 = box.height() / 20.0;
    const int32_t w1 = static_cast<int32_t>(box.width() / s2) + 1, h1 = 21;
    // Has the same extents as the second box further down. For L = 62 both are 75 x 43 before
    // limiting, so a change to one set of fractions must be made to the other.
    Box bound{0, 0, 2 * ((6 * L) / 10), (3 * L) / 10 + (4 * L) / 10};
    bound.right = bound.right < W - 1 ? bound.right : W - 1;
    bound.bottom = bound.bottom < H - 1 ? bound.bottom : H - 1;
    // A limited box may be a single row high; its scale is then 1/20 and each crop column becomes
    // 20 map columns.
    const int32_t w2 = bound.width() * 20 + 1;
    int64_t bytes = passBytes(box, w1, h1);
    const int64_t second = passBytes(bound, w2 < 2048 ? w2 : 2048, h1);
    // The arena is reset between the passes, so it needs room for the larger one and not for their
    // sum.
    bytes = bytes > second ? bytes : second;
    if (bytes > 0x3FFFFFFF) return;
    ScratchArena* arena = VIS_ArenaCreate(static_cast<int32_t>(bytes), mem);
    if (arena == nullptr) return;

    PassMaps first = runPass(mem, crop, box, arena, 3, false);
    if (!first.ok) {
        VIS_ArenaDestroy(&arena);
        return;
    }
    const LandmarkPoint c1 = centroid(first.threshold);
    // From map to crop: map point (15, 10) at scale 1.5 in a box starting at (40, 90) becomes (62,
    // 105). The value stays even if the second pass fails.
    P[18] = {static_cast<int32_t>(c1.x * first.scale + box.left), static_cast<int32_t>(c1.y * first.scale + box.top)};
    if (centre != nullptr) P[18] = *centre;
    // Discards the first pass's maps; only the centroid, already copied out, is needed from them.
    VIS_ArenaReset(arena);

    Box b2{P[18].x - (6 * L) / 10, P[18].y - (3 * L) / 10, P[18].x + (6 * L) / 10, P[18].y + (4 * L) / 10};
    clampBox(b2, W, H);
    PassMaps pass = b2.width() >= 1 && b2.height() >= 1 ? runPass(mem, crop, b2, arena, 6, true) : PassMaps{nullptr, 1.0, false};
    if (!pass.ok) {
        VIS_ArenaDestroy(&arena);
        return;
    }
    const ImageHeader* T = pass.threshold;
    const int32_t Wt = T->width, Ht = T->height;
    const double s1 = pass.scale;
    const LandmarkPoint c2 = centroid(T);

    // Each corner guess starts at its eye point, moves inwards by 15 % of the eye distance in x
    // and then down, with dy shifting x to follow a tilted head. Points (40, 60) and (110, 60)
    // give (51, 137) and (100, 137).
    const double gx[2] = {(P[0].x + 0.15 * dx + 0.5) - dy + 0.5, (P[7].x - 0.15 * dx + 0.5) - dy + 0.5};
    const double gy[2] = {P[0].y + 1.1 * dx + 0.5, P[7].y + 1.1 * dx + 0.5};
    LandmarkPoint guess[2];
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t cx = static_cast<int32_t>(gx[k]), cy = static_cast<int32_t>(gy[k]);
        guess[k] = {static_cast<int32_t>((cx - b2.left) / s1), static_cast<int32_t>((cy - b2.top) / s1)};
        if (guess[k].y < 1 || guess[k].y > Ht - 1) guess[k].y = Ht / 2;
    }
    // Holds the left guess in the left third of the map and the right one in the right third: 0 to
    // 10 and 20 to 29 for a width of 30.
    guess[0].x = guess[0].x < 0 ? 0 : (guess[0].x > Wt / 3 ? Wt / 3 : guess[0].x);
    guess[1].x = guess[1].x < (2 * Wt) / 3 ? (2 * Wt) / 3 : (guess[1].x > Wt - 1 ? Wt - 1 : guess[1].x);

    // A side where no set pixel is found keeps its guess as the corner.
    LandmarkPoint corner[2] = {guess[0], guess[1]};
    for (int32_t k = 0; k < 2; ++k) {
        LandmarkPoint start;
        if (findStart(T, guess[k], &start)) corner[k] = walkBlob(T, start, k == 0 ? -1 : 1);
    }
    // Tests the cosine of the angle between the mouth line and the eye line. Eye line (70, 0) and
    // mouth line (30, 9) give 2100 / (31 * 70) = 0.97, which fails the 0.99 limit. Both lengths
    // are truncated, so the ratio can slightly exceed its true value.
    const int32_t ex = corner[1].x - corner[0].x, ey = corner[1].y - corner[0].y;
    const int32_t len = static_cast<int32_t>(std::sqrt(static_cast<double>(ex) * ex + static_cast<double>(ey) * ey));
    const double dot = std::fabs(static_cast<double>(dx) * ex + static_cast<double>(dy) * ey);
    const double denom = static_cast<double>(len) * d;
    // With no length on either line the ratio is infinite for a non-zero dot product and
    // undefined (not parallel) for a zero one.
    const bool parallel = denom > 0 ? dot / denom > 0.99 : dot > 0;
    if (!parallel) {
        // The corner whose row is farther from the blob's centroid is taken as the wrong one and
        // replaced by its guessed column at the centroid's row. On a tie the right corner is
        // replaced.
        const int32_t dl = std::abs(corner[0].y - c2.y), dr = std::abs(corner[1].y - c2.y);
        const int32_t k = dl > dr ? 0 : 1;
        corner[k] = {guess[k].x, c2.y};
    }
    P[8] = {static_cast<int32_t>(corner[0].x * s1 + b2.left), static_cast<int32_t>(corner[0].y * s1 + b2.top)};
    P[10] = {static_cast<int32_t>(corner[1].x * s1 + b2.left), static_cast<int32_t>(corner[1].y * s1 + b2.top)};
    VIS_ArenaDestroy(&arena);
}

}  // namespace loc

extern "C" void LOC_FindMouthCorners(MemHandle mem, const ImageHeader* crop, LandmarkSet* set, int32_t mouthCount,
                                     int32_t noseCount, FaceRect mouthBox) {
    loc::findMouthCorners(mem, crop, set, mouthCount, noseCount, mouthBox, nullptr);
}
