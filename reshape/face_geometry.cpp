// Face geometry: key points from the caller, the cache or the landmark locator; the
// quarter-turn to the upright frame; face box, face shape and its check; the face region
// and the eye rectangles, mapped back into the picture.
#include <cmath>

#include "platform/picture_layout.h"
#include "reshape/reshape_internal.h"

namespace vpl_reshape {
namespace {

// WarpContext point k is face shape point kShapeOrder[k].
constexpr uint8_t kShapeOrder[12] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};
// Key point n is face shape point kKeyShapePoint[n]; also the points taken from a block
// of 16 caller points.
constexpr int kKeyShapePoint[4] = {0, 7, 8, 10};

// Each axis is tested by itself with both ends included: (10, 10) and (12, 8) count as coincident,
// (10, 10) and (13, 10) do not.
bool close2(const Point& a, const Point& b) {
    const int32_t dx = a.x - b.x;
    const int32_t dy = a.y - b.y;
    return dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2;
}

// 4:2:2 formats share chroma only between horizontal neighbours, so an odd height is accepted for
// them; the default case needs both sizes even.
bool oddSizeRefused(uint32_t format, int32_t width, int32_t height) {
    switch (format) {
    case VPL_PIX_YUYV:
    case VPL_PIX_UYVY:
    case VPL_PIX_Y1UY0V:
    case VPL_PIX_I422:
        return (width & 1) != 0;
    default:
        return (width & 1) != 0 || (height & 1) != 0;
    }
}

bool reshapeFormat(uint32_t format) {
    return vpl::acceptedLayout(format, vpl::kReshape) != nullptr;
}

// Left and top even, width and height multiples of 4, right and bottom from them.
void align(FaceRect* r) {
    // The size is taken before the corner moves. Edges 13 and 50 give a width of 37, cut to 36,
    // then left 12 and right 48; the right edge never moves outwards.
    const int32_t w = (r->right - r->left) & ~3;
    const int32_t h = (r->bottom - r->top) & ~3;
    r->left &= ~1;
    r->top &= ~1;
    r->right = r->left + w;
    r->bottom = r->top + h;
}

// Block of the face shape, freed on every way out of face preparation.
class ShapeBlock {
public:
    // The allocation can fail without any signal from the constructor, so the user must test get()
    // for null before use.
    explicit ShapeBlock(MemHandle mem)
        : mem_(mem), shape_(static_cast<Point*>(MemAlloc(mem, 12 * sizeof(Point)))) {}
    ~ShapeBlock() { MemFree(mem_, shape_); }
    // A copy would hold the same pointer and free the block a second time.
    ShapeBlock(const ShapeBlock&) = delete;
    ShapeBlock& operator=(const ShapeBlock&) = delete;
    Point* get() const { return shape_; }

private:
    MemHandle mem_;
    Point* shape_;
};

}  // namespace

// Returns the index of the first entry whose four edges each lie within 2 pixels of the face and
// whose orientation is equal, or -1. Null rects count as an empty cache.
int32_t FRS_FindCachedFace(const FaceRect* rects, const int32_t* orientations, int32_t count,
                           const FaceRect* face, int32_t orientation) {
    if (rects == nullptr) return -1;
    auto near = [](int32_t a, int32_t b) { return a - b >= -2 && a - b <= 2; };
    for (int32_t i = 0; i < count; ++i) {
        const FaceRect& r = rects[i];
        if (near(r.left, face->left) && near(r.top, face->top) && near(r.right, face->right) &&
            near(r.bottom, face->bottom) && orientations[i] == orientation) {
            return i;
        }
    }
    return -1;
}

// Turns points and rectangles in place; null arrays and null size outputs are skipped. An angle
// that is not a listed quarter turn leaves the coordinates as they are.
void FRS_RotateGeometry(int32_t width, int32_t height, FaceRect* rects, int32_t rectCount,
                        int32_t angle, Point* points, int32_t pointCount, int32_t* rotatedWidth,
                        int32_t* rotatedHeight) {
    // Exact quarter turns: (x, y) -> (x cos a - y sin a, x sin a + y cos a), shifted so that
    // the turned frame starts at 0.
    int32_t c = 1, s = 0;
    switch (angle) {
    case 90: case -270: c = 0; s = 1; break;
    case 180: case -180: c = -1; s = 0; break;
    case 270: case -90: c = 0; s = -1; break;
    default: break;
    }
    // The turned corners give the shift and the new size. For 640 by 480 and 90 degrees the
    // smallest x is -480, so (100, 50) becomes (430, 100) in a frame of 480 by 640.
    const Point corners[4] = {{0, 0}, {width, 0}, {0, height}, {width, height}};
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        const int32_t x = corners[k].x * c - corners[k].y * s;
        const int32_t y = corners[k].x * s + corners[k].y * c;
        if (k == 0 || x < minX) minX = x;
        if (k == 0 || y < minY) minY = y;
        if (k == 0 || x > maxX) maxX = x;
        if (k == 0 || y > maxY) maxY = y;
    }
    auto turn = [&](Point p) {
        return Point{p.x * c - p.y * s - minX, p.x * s + p.y * c - minY};
    };
    for (int32_t i = 0; points != nullptr && i < pointCount; ++i) points[i] = turn(points[i]);
    for (int32_t i = 0; rects != nullptr && i < rectCount; ++i) {
        const Point a = turn({rects[i].left, rects[i].top});
        const Point b = turn({rects[i].right, rects[i].bottom});
        // A turn changes which corner is top left, so the edges are sorted again. In the same
        // frame {10, 20, 30, 60} turns into the corners (460, 10) and (420, 30), stored as {420,
        // 10, 460, 30}.
        rects[i] = {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x > b.x ? a.x : b.x,
                    a.y > b.y ? a.y : b.y};
    }
    if (rotatedWidth != nullptr) *rotatedWidth = maxX - minX;
    if (rotatedHeight != nullptr) *rotatedHeight = maxY - minY;
}

// The box is built from the four key points alone; whatever it held on entry is overwritten
// unread.
int32_t FRS_MakeFaceBox(int32_t width, int32_t height, FaceRect* box, const Point* keyPoints) {
    int32_t minX = width, minY = height, maxX = 0, maxY = 0;
    for (int k = 0; k < 4; ++k) {
        const Point& p = keyPoints[k];
        if (p.x < minX) minX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.x > maxX) maxX = p.x;
        if (p.y > maxY) maxY = p.y;
    }
    const int32_t dx = maxX - minX;
    const int32_t dy = maxY - minY;
    // The margins are shares of the points' own spread. Points over x 200 to 300 and y 200 to 320
    // give top 128, bottom 368, left 160 and right 340.
    int32_t top = (minY - (3 * dy) / 5) & ~1;
    int32_t bottom = (maxY + (2 * dy) / 5) & ~1;
    int32_t left = (minX - (2 * dx) / 5) & ~1;
    int32_t right = (maxX + (2 * dx) / 5) & ~1;
    // Points on one line have no spread in that direction; two pixels keep the box from being
    // empty before it is clamped to the frame.
    if (bottom <= top) bottom = top + 2;
    if (right <= left) right = left + 2;
    if (top < 0) top = 0;
    if (left < 0) left = 0;
    if (right > width) right = width & ~1;
    if (bottom > height) bottom = height & ~1;
    *box = {left, top, right, bottom};
    return 0;
}

// Derives eight face points from points 0, 7, 8 and 10, which must be set on entry. The work is
// done in shifted coordinates, and the shift is added back on writing.
void FRS_CompleteShape(Point* shape, int32_t width, int32_t height, int32_t shiftX, int32_t shiftY) {
    // Eye corners nearly above each other would give no eye line.
    const int32_t gap = shape[0].x - shape[7].x;
    // Changes the caller's shape before the copy is made, so the moved point 7 is used below and
    // also stays in the result.
    if (gap >= -5 && gap <= 5) shape[7].x = shape[0].x + 6;
    Point p[12];
    for (int k = 0; k < 12; ++k) p[k] = {shape[k].x - shiftX, shape[k].y - shiftY};
    // Three tenths of the mean height between points 0 and 7 and points 8 and 10. With the upper
    // pair at y = 200 and the lower at y = 300, d is 600 - 400 times 3 / 20, or 30.
    const int32_t d = ((p[8].y + p[10].y) - (p[7].y + p[0].y)) * 3 / 20;
    // Points 3 and 4 lie 30 percent in from either end of the line between 0 and 7: x from 200 to
    // 300 gives 230 and 270. They come first, because points 1, 2, 5 and 6 are built on them.
    p[3] = {p[0].x + (p[7].x - p[0].x) * 3 / 10, p[0].y + (p[7].y - p[0].y) * 3 / 10};
    p[4] = {p[7].x - (p[7].x - p[0].x) * 3 / 10, p[7].y - (p[7].y - p[0].y) * 3 / 10};
    p[1] = {p[0].x - p[0].y / 10, p[3].y - (10 * d) / 9};
    p[2] = {p[3].x + p[0].y / 10, p[3].y - (9 * d) / 10};
    p[6] = {p[7].x + p[7].y / 10, p[4].y - (10 * d) / 9};
    p[5] = {p[4].x - p[4].y / 10, p[4].y - (9 * d) / 10};
    // Points 9 and 11 sit above and below the middle of 8 and 10. With d = 30 and a middle at y =
    // 300 they land at 290 and 320.
    p[9] = {(p[8].x + p[10].x) / 2, (p[8].y + p[10].y) / 2 - d / 3};
    p[11] = {(p[8].x + p[10].x) / 2, (p[8].y + p[10].y) / 2 + (d / 3) * 2};
    for (int k = 0; k < 12; ++k) {
        if (k == 0 || k == 7 || k == 8 || k == 10) continue;
        shape[k] = {p[k].x + shiftX, p[k].y + shiftY};
    }
    // The clamp covers the four given points too, so later steps can rely on the whole shape lying
    // inside the frame.
    for (int k = 0; k < 12; ++k) {
        Point& q = shape[k];
        if (q.x < 0) q.x = 0;
        if (q.y < 0) q.y = 0;
        if (q.x >= width) q.x = width - 1;
        if (q.y >= height) q.y = height - 1;
    }
}

// The caller must set the three flags to 1 first, since a group whose flag is anything else is
// passed over. A cleared flag means a coincident pair was met.
int32_t FRS_CheckShape(const Point* shape, int32_t* flag0, int32_t* flag1, int32_t* flag2) {
    // One running index over three groups; a group's pass stops at its first point that
    // has a coincident partner, and the next pass goes on after that point.
    int32_t i = 0;
    int32_t* flags[3] = {flag0, flag1, flag2};
    const int32_t ends[3] = {4, 8, 12};
    for (int g = 0; g < 3; ++g) {
        while (i < ends[g] && *flags[g] == 1) {
            for (int32_t j = i + 1; j < ends[g]; ++j) {
                if (close2(shape[i], shape[j])) {
                    *flags[g] = 0;
                    break;
                }
            }
            // Also runs after a hit. If points 0 and 1 coincide, the first pass ends with i = 1
            // and the second compares point 1 with points 2 to 7.
            ++i;
        }
    }
    // One surviving flag is enough; the shape is refused only when all three were cleared.
    return (*flag0 == 1 || *flag1 == 1 || *flag2 == 1) ? 1 : 0;
}

void FRS_GetRegionOffset(int32_t* x, int32_t* y, const WarpContext*) {
    *x = 0;
    *y = 6554;  // a tenth of the height, downwards
}

// Centres a box on the middle of a and b, sized by their distance in Q10. For (100, 100) and (160,
// 100), e is 61440, the width 72 and the height 47, so the box runs from 94 to 166 and from 77 to
// 124.
void FRS_MakeEyeRect(Point a, Point b, FaceRect* rect) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const int64_t e = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy) * 1024.0 + 0.5);
    const int32_t width = static_cast<int32_t>((e * 1229) >> 20);   // 1.2 times the distance
    const int32_t height = static_cast<int32_t>((e * 819) >> 20);   // 0.8 times the distance
    rect->left = (a.x + b.x - width + 1) >> 1;
    rect->top = (a.y + b.y - height + 1) >> 1;
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
}

// Expects the first pair to lie left of the second. Overlapping boxes are cut at the middle of the
// overlap: a right edge of 150 and a left edge of 140 both become 145.
void FRS_MakeEyeRects(Point a, Point b, Point c, Point d, FaceRect* rects) {
    FRS_MakeEyeRect(a, b, &rects[0]);
    FRS_MakeEyeRect(c, d, &rects[1]);
    if (rects[1].left < rects[0].right) {
        const int32_t middle = (rects[0].right + rects[1].left) >> 1;
        rects[0].right = middle;
        rects[1].left = middle;
    }
}

// Reads the face box from ctx->rect and replaces it with the final region, so the caller must set
// the box again before another call.
void FRS_ComputeRegions(int32_t width, int32_t height, int32_t slimLevel, int32_t eyeLevel,
                        WarpContext* ctx, FaceRect* rects, int32_t* count) {
    // Level 50 means a scale of 1: the box grows by an eighth of its width on both sides, an
    // eighth of its height upwards and a sixth downwards. Level 0 adds nothing.
    const float s = static_cast<float>(slimLevel) / 50.0f;
    FaceRect box = ctx->rect;
    ctx->mirrorMode = 1;
    const int32_t bw = box.right - box.left;
    const int32_t bh = box.bottom - box.top;
    const int32_t g = static_cast<int32_t>(static_cast<float>(bw) * s / 8.0f);
    box.left -= g;
    box.right += g;
    box.top -= static_cast<int32_t>(static_cast<float>(bh) * s / 8.0f);
    box.bottom += static_cast<int32_t>(static_cast<float>(bh) * s / 6.0f);
    if (box.left < 0) box.left = 0;
    if (box.right > width) box.right = width;
    if (box.top < 0) box.top = 0;
    if (box.bottom > height) box.bottom = height;
    int32_t x = box.left, y = box.top, w = box.right - box.left, h = box.bottom - box.top;
    int32_t offX = 0, offY = 0;
    FRS_GetRegionOffset(&offX, &offY, ctx);
    // Offsets are Q16 shares of the box size, rounded. With h = 240, 6554 moves the box down by
    // 24; the size is kept and only then trimmed to the frame.
    x += static_cast<int32_t>((static_cast<int64_t>(w) * offX + 32768) / 65536);
    y += static_cast<int32_t>((static_cast<int64_t>(h) * offY + 32768) / 65536);
    if (x + w > width) w = width - x;
    if (y + h > height) h = height - y;
    // A box beyond the frame (key points cached for a larger picture) leaves no region;
    // an inverted one would turn into a valid-looking rectangle outside the picture.
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    // Rounding comes before the eye rectangles, because they are measured from this x and y and
    // limited by this w and h.
    x &= ~1;
    y &= ~1;
    w &= ~3;
    h &= ~3;
    rects[0] = {x, y, x + w, y + h};
    ctx->rect = rects[0];
    *count = 1;
    // Without eye enlargement rects[1] and rects[2] keep their old contents. The count stays 1 in
    // either case, so it does not tell whether eye rectangles were written.
    if (eyeLevel == 0) return;
    // Eye points are taken relative to the region, so the limits below are simply 0, w and h; x
    // and y are added back when the rectangles are stored.
    auto relative = [&](int k) { return Point{ctx->shape[k].x - x, ctx->shape[k].y - y}; };
    // WarpContext points 0, 6, 7 and 1 are shape points 0, 3, 4 and 7: the eye corners.
    FaceRect eyes[2];
    FRS_MakeEyeRects(relative(0), relative(6), relative(7), relative(1), eyes);
    for (int e = 0; e < 2; ++e) {
        int32_t ex = eyes[e].left, ey = eyes[e].top;
        int32_t ew = eyes[e].right - eyes[e].left, eh = eyes[e].bottom - eyes[e].top;
        if (ex < 0) ex = 0;
        if (ey < 0) ey = 0;
        if (ex + ew > w) ew = w - ex - 1;
        if (ey + eh > h) eh = h - ey - 1;
        FaceRect& r = rects[1 + e];
        r.left = (x + ex) & ~1;
        r.top = (y + ey) & ~1;
        r.right = r.left + (ew & ~3);
        r.bottom = r.top + (eh & ~3);
    }
}

// Takes one face from key points to warp regions, filling engine->warp, engine->regions and the
// callCache slot at faceIndex, which must exist. The result points at the engine's own list, so
// the caller does not own it and the next prepared face overwrites it.
int32_t FRS_PrepareFace(ReshapeEngine* engine, const ImageBuffer* image, int32_t faceIndex,
                        const FaceRect* face, int32_t orientation, const int32_t* keyPoints,
                        int32_t pointsPerFace, int32_t slimLevel, int32_t eyeLevel,
                        LandmarkCache* callCache, WarpRegionList** out) {
    if (engine == nullptr || image == nullptr || face == nullptr || out == nullptr) {
        return FRS_ERR_INVALID_ARG;
    }
    if (image->width <= 0 || image->height <= 0 || !reshapeFormat(image->format)) {
        return FRS_ERR_INVALID_ARG;
    }
    if (oddSizeRefused(image->format, image->width, image->height)) return FRS_ERR_INVALID_ARG;

    ShapeBlock block(engine->mem);
    Point* shape = block.get();
    if (shape == nullptr) return FRS_ERR_NO_MEMORY;

    KeyPoints key;
    if (keyPoints != nullptr) {
        if (pointsPerFace != 4 && pointsPerFace != 16) return FRS_ERR_INVALID_ARG;
        for (int k = 0; k < 4; ++k) {
            // From a block of 16 points only 0, 7, 8 and 10 are used; point 7, for example, is
            // read from entries 14 and 15.
            const int n = pointsPerFace == 4 ? k : kKeyShapePoint[k];
            key.point[k] = {keyPoints[2 * n], keyPoints[2 * n + 1]};
            // Key points lie in the picture, as the locator gives them; this also keeps
            // the geometry's integer products in range.
            if (key.point[k].x < 0 || key.point[k].x >= image->width || key.point[k].y < 0 ||
                key.point[k].y >= image->height) {
                return FRS_ERR_INVALID_ARG;
            }
        }
    } else {
        // Lookups read the engine's cache, while results are recorded in callCache below. The
        // locator runs only when neither the caller nor the cache supplies the points.
        const LandmarkCache& cache = engine->cache;
        const int32_t hit =
            FRS_FindCachedFace(cache.rects, cache.orientations, cache.count, face, orientation);
        if (hit >= 0) {
            key = cache.points[hit];
        } else {
            const int32_t status = locateKeyPoints(engine->mem, image, face, orientation, &key);
            if (status != FRS_OK) return status;
        }
    }

    // Must come before the turn, which rewrites key.point in place: the cache holds picture
    // coordinates. A face refused later by the shape check is still recorded.
    callCache->rects[faceIndex] = *face;
    callCache->orientations[faceIndex] = orientation;
    callCache->points[faceIndex] = key;

    int32_t angle = 0;
    switch (orientation) {
    case 2: angle = 90; break;
    case 3: angle = 270; break;
    case 4: angle = 180; break;
    default: break;
    }
    int32_t frameW = image->width;
    int32_t frameH = image->height;
    FaceRect box = *face;
    // From here to the turn back, the work is in the upright frame. A 640 by 480 picture with
    // orientation 2 or 3 has frameW = 480 and frameH = 640.
    if (angle != 0) {
        FRS_RotateGeometry(image->width, image->height, &box, 1, angle, key.point, 4, &frameW, &frameH);
    }
    FRS_MakeFaceBox(frameW, frameH, &box, key.point);

    for (int k = 0; k < 12; ++k) shape[k] = {0, 0};
    for (int k = 0; k < 4; ++k) shape[kKeyShapePoint[k]] = key.point[k];
    FRS_CompleteShape(shape, frameW, frameH, 0, 0);
    int32_t f0 = 1, f1 = 1, f2 = 1;
    if (FRS_CheckShape(shape, &f0, &f1, &f2) == 0) return FRS_ERR_INVALID_ARG;

    WarpContext* ctx = engine->warp;
    // FRS_ComputeRegions takes the box and the shape from ctx, so both must be stored before it is
    // called.
    ctx->rect = box;
    for (int k = 0; k < 12; ++k) ctx->shape[k] = shape[kShapeOrder[k]];
    WarpRegionList* list = engine->regions;
    FRS_ComputeRegions(frameW, frameH, slimLevel, eyeLevel, ctx, list->rects, &list->count);

    // Eye rectangles exist only for a nonzero eyeLevel; the list's count does not include them, so
    // the number is worked out here.
    const int32_t used = eyeLevel != 0 ? 3 : 1;
    // Only the rectangles return to picture coordinates; ctx->rect and ctx->shape stay in the
    // upright frame, with the orientation stored beside them.
    if (angle != 0) FRS_RotateGeometry(frameW, frameH, list->rects, used, -angle, nullptr, 0, nullptr, nullptr);
    // The turn can undo the alignment when a 4:2:2 picture has an odd height: with height 481 and
    // orientation 2, an even x comes back as the odd row 481 - x.
    for (int32_t r = 0; r < used; ++r) align(&list->rects[r]);

    ctx->orientation = orientation;
    *out = list;
    return FRS_OK;
}

}  // namespace vpl_reshape
