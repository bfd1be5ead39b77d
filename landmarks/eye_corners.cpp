// Eye corners and the points derived from them. Each eye's window is resampled to 32 pixels
// wide and log-stretched; its dark region is grown from the centre, and each corner is the
// response-weighted centroid of the corner map in a column band at one end of the region.
#include <cmath>
#include <cstring>

#include <initializer_list>

#include "landmarks/first_pass.h"
#include "landmarks/upright_cascade.h"

// Turns two eye centres and two lower points into a full twelve-point set. LOC_DerivePoints is the
// entry: it takes its distance D from the incoming points, lets LOC_RefineEyeCorners overwrite the
// centres P[0] and P[7] and fill P[3] and P[4], then has LOC_DeriveFromCorners place the others
// and clamp them all. Corner positions pass through three frames: band to sample in
// LOC_FindEyeCorners, then sample to window to crop in LOC_RefineEyeCorners. Working images and
// tables come from arenas sized up front, so a new allocation in a helper also changes its
// caller's byte sum.
extern "C" const int32_t LOC_LogTable[256] = {
#include "landmarks/log_table.inc"
};

namespace {

// In radians, because it is compared with differences of std::atan results.
constexpr double kTiltLimit = 0.4363323129985824;  // 25 degrees
constexpr float kFloatMax = 3.4028234663852886e38f;

// The pitch counts bytes, so the row offset is added to the byte pointer before the cast to float.
float* floatRow(const ImageHeader* m, int32_t y) {
    return reinterpret_cast<float*>(m->data + static_cast<int64_t>(y) * m->pitch);
}

// Arena budget for one image: its padded rows plus 36 fixed bytes. Both arena sums here are built
// from it, so each further image needs its own term.
int32_t imageBytes(int32_t w, int32_t h, uint32_t depth, int32_t channels) {
    return 28 + VIS_ImagePitch(w, depth, channels) * h + 8;
}

// Clears hist itself, so callers may pass fresh arena memory; it must hold 256 entries.
void histogram(const ImageHeader* img, int32_t* hist) {
    std::memset(hist, 0, 256 * sizeof(int32_t));
    for (int32_t y = 0; y < img->height; ++y) {
        const uint8_t* row = img->data + static_cast<int64_t>(y) * img->pitch;
        for (int32_t x = 0; x < img->width; ++x) hist[row[x]] += 1;
    }
}

// Last level added while the running sum stays below n; -1 when nothing is added.
int32_t levelBelow(const int32_t* hist, int32_t n) {
    // The level returned is the one whose count brings the sum to n. With counts 10, 20, 30 and n
    // = 25, the sums are 10 and 30, so the result is 1.
    int32_t sum = 0, level = -1;
    for (int32_t v = 0; v < 256 && sum < n; ++v) {
        sum += hist[v];
        level = v;
    }
    return level;
}

// The angle of the line, not of a direction: swapping a and b gives the same value, within -90 to
// 90 degrees.
double angleOf(const LandmarkPoint& a, const LandmarkPoint& b) {
    return std::atan(static_cast<double>(b.y - a.y) / static_cast<double>(b.x - a.x));
}

}  // namespace

extern "C" {

// The rectangle is inclusive on all four sides and is not checked against the map, so callers
// clamp it first. A null rect means the whole map, and each output pointer may be null.
void LOC_FindMinMax(const ImageHeader* map, const FaceRect* rect, double* minimum, double* maximum,
                    LandmarkPoint* maxAt, LandmarkPoint* minAt) {
    FaceRect r = rect != nullptr ? *rect : FaceRect{0, 0, map->width - 1, map->height - 1};
    float lo = kFloatMax, hi = -kFloatMax;
    LandmarkPoint pl{0, 0}, ph{0, 0};
    for (int32_t y = r.top; y <= r.bottom; ++y) {
        const float* row = floatRow(map, y);
        for (int32_t x = r.left; x <= r.right; ++x) {
            // The strict comparison keeps the first of equal pixels in row order.
            if (row[x] > hi) {
                hi = row[x];
                ph = {x, y};
            }
            if (row[x] < lo) {
                lo = row[x];
                pl = {x, y};
            }
        }
    }
    if (minimum != nullptr) *minimum = lo;
    if (maximum != nullptr) *maximum = hi;
    if (maxAt != nullptr) *maxAt = ph;
    if (minAt != nullptr) *minAt = pl;
}

// The result is relative to the band's top left corner; the caller adds the origin back.
void LOC_LocateCornerInBand(const ImageHeader* map, const FaceRect* band, LandmarkPoint* result) {
    double mn, mx;
    LOC_FindMinMax(map, band, &mn, &mx, nullptr, nullptr);
    float range = static_cast<float>(mx - mn);
    // A flat band has no range. Dividing by 1 makes every v zero, so nothing passes the cut below.
    if (range == 0.0f) range = 1.0f;
    const float fmin = static_cast<float>(mn);
    float sx = 0.0f, sy = 0.0f, sw = 0.0f;
    for (int32_t y = band->top; y <= band->bottom; ++y) {
        const float* row = floatRow(map, y);
        for (int32_t x = band->left; x <= band->right; ++x) {
            const float v = (row[x] - fmin) / range;
            // Weak responses are dropped so that a wide, faint background cannot pull the
            // centroid. With minimum 2 and maximum 12, a response of 3 gives 0.1 and is ignored,
            // while 7 gives 0.5 and counts with that weight.
            if (v > 0.2f) {
                sx += static_cast<float>(x) * v;
                sy += static_cast<float>(y) * v;
                sw += v;
            }
        }
    }
    // Any counted pixel alone exceeds 0.2, so this applies only when none was counted. The
    // centroid is then map position (0, 0).
    if (sw < 0.2f) sw = 1.0f;
    result->x = static_cast<int32_t>(sx / sw) - band->left;
    result->y = static_cast<int32_t>(sy / sw) - band->top;
}

void LOC_MaskStrongResponse(ImageHeader* map, ImageHeader* mask, ScratchArena* arena) {
    // Smooths the map in place. LOC_LocateCornerInBand later reads this smoothed response, so the
    // call has an effect beyond the mask.
    VIS_Smooth(arena->mem, map, map, VIS_SMOOTH_GAUSSIAN, 3, 3);
    double mn, mx;
    LOC_FindMinMax(map, nullptr, &mn, &mx, nullptr, nullptr);
    double range = mx - mn;
    if (range == 0.0) range = 1.0;
    auto* hist = static_cast<int32_t*>(VIS_ArenaAlloc(256 * sizeof(int32_t), arena));
    if (hist == nullptr) return;
    std::memset(hist, 0, 256 * sizeof(int32_t));
    for (int32_t y = 0; y < map->height; ++y) {
        const float* row = floatRow(map, y);
        uint8_t* out = mask->data + static_cast<int64_t>(y) * mask->pitch;
        for (int32_t x = 0; x < map->width; ++x) {
            // Brings the response to 0..255, so that a 256-entry histogram can stand in for
            // sorting the floats.
            int32_t b = static_cast<int32_t>((row[x] - mn) * 255.0 / range);
            b = b < 0 ? 0 : (b > 255 ? 255 : b);
            out[x] = static_cast<uint8_t>(b);
            hist[b] += 1;
        }
    }
    // Half of the pixels: the cut is roughly the median response. A 32 x 16 map gives n = 256.
    const int32_t n = static_cast<int32_t>(map->width * map->height * 0.5);
    int32_t level = levelBelow(hist, n);
    VIS_Threshold(mask, mask, level, 255);
}

// Overwrites source with its stretched log values before destination is written; both may be the
// same image, as in LOC_RefineEyeCorners. The two buffers stay allocated in the arena on return,
// and the caller rewinds it.
void LOC_LogStretch(ImageHeader* source, ImageHeader* destination, ScratchArena* arena, double clip) {
    const int32_t w = source->width, h = source->height;
    auto* mapped = static_cast<int32_t*>(VIS_ArenaAlloc(w * h * 4, arena));
    auto* hist = static_cast<int32_t*>(VIS_ArenaAlloc(256 * 4, arena));
    if (mapped == nullptr || hist == nullptr) return;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = source->data + static_cast<int64_t>(y) * source->pitch;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t v = LOC_LogTable[row[x]];
            mapped[y * w + x] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
    int32_t range = hi - lo;
    if (range == 0) range = 1;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = source->data + static_cast<int64_t>(y) * source->pitch;
        for (int32_t x = 0; x < w; ++x) {
            // Stretches the log values linearly to 0..255. With lo = 100 and hi = 500, a value of
            // 200 becomes 100 * 255 / 400 = 63.
            int64_t v = static_cast<int64_t>(mapped[y * w + x] - lo) * 255 / range;
            row[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    histogram(source, hist);
    // Number of pixels that may be clipped at each end: 32 x 16 pixels at 0.01 give 5.
    const int32_t n = static_cast<int32_t>(w * clip * h);
    int32_t sum = 0, low = 0, high = 255;
    // Stops at the first level where the count exceeds n. With n = 5 and counts 3, 2, 9, the sums
    // are 3, 5 and 14, so low is 2.
    for (int32_t v = 0; v < 256 && sum <= n; ++v) {
        sum += hist[v];
        low = v;
    }
    sum = 0;
    for (int32_t v = 255; v >= 0 && sum <= n; --v) {
        sum += hist[v];
        high = v;
    }
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v) {
        // Testing low first also settles the case low >= high. The division below runs only for
        // low < v < high, so its divisor is at least 2.
        if (v <= low) {
            table[v] = 0;
        } else if (v >= high) {
            table[v] = 255;
        } else {
            // With low = 20 and high = 220, level 120 becomes 100 * 255 / 200 = 127.
            const int32_t t = (v - low) * 255 / (high - low);
            table[v] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = source->data + static_cast<int64_t>(y) * source->pitch;
        uint8_t* d = destination->data + static_cast<int64_t>(y) * destination->pitch;
        for (int32_t x = 0; x < w; ++x) d[x] = table[s[x]];
    }
}

// Flood fill over eight neighbours. In the mask, 0 is dark and not yet reached, 1 belongs to the
// region, and other values stop the growth. If the visited image cannot be created, the region is
// just the seed.
void LOC_GrowDarkRegion(MemHandle mem, int32_t seedX, int32_t seedY, ImageHeader* mask) {
    if (mask == nullptr || seedX < 0 || seedY < 0 || seedX >= mask->width || seedY >= mask->height) return;
    const int32_t w = mask->width, h = mask->height, pitch = mask->pitch;
    mask->data[static_cast<int64_t>(seedY) * pitch + seedX] = 1;
    ScratchArena heap = VIS_HeapArena(mem);
    ImageHeader* visited = VIS_CreateImageZeroed(VIS_GetImageSize(mask), VIS_DEPTH_8U, 1, &heap);
    if (visited == nullptr) return;
    bool changed = true;
    // One sweep carries the region right and down, but growth upwards may need further sweeps.
    // Each pixel is expanded once at most, so the loop ends.
    while (changed) {
        changed = false;
        // Border pixels can be marked but are not expanded, which keeps the 3 x 3 neighbourhood
        // inside the mask.
        for (int32_t y = 1; y < h - 1; ++y) {
            for (int32_t x = 1; x < w - 1; ++x) {
                uint8_t* m = mask->data + static_cast<int64_t>(y) * pitch + x;
                uint8_t* v = visited->data + static_cast<int64_t>(y) * visited->pitch + x;
                if (*m != 1 || *v != 0) continue;
                for (int32_t dy = -1; dy <= 1; ++dy) {
                    for (int32_t dx = -1; dx <= 1; ++dx) {
                        uint8_t* n = m + dy * pitch + dx;
                        if (*n == 0) *n = 1;
                    }
                }
                *v = 255;
                changed = true;
            }
        }
    }
    VIS_ReleaseImage(&visited, mem);
}

int32_t LOC_NearestSourceIndex(int32_t i, int32_t sourceSize, int32_t sampleSize) {
    if (sampleSize < 1 || sourceSize < 1) return i;
    // Rounds i * sourceSize / sampleSize to the nearest integer, exact halves down. From 32
    // samples to 48 pixels, i = 3 is 4.5 and gives (288 + 31) / 64 = 4.
    int64_t s = (2 * static_cast<int64_t>(i) * sourceSize + sampleSize - 1) / (2 * static_cast<int64_t>(sampleSize));
    // Rounding can pass the end by one when the source is the smaller side: 10 pixels, 32 samples
    // and i = 31 give 10, corrected to 9.
    if (s > sourceSize - 1) s -= 1;
    return static_cast<int32_t>(s);
}

void LOC_CopyGrayWindow(const ImageHeader* source, ImageHeader* window, int32_t x0, int32_t y0) {
    // Rows and columns past the source's right and bottom edges repeat its last ones.
    for (int32_t y = 0; y < window->height; ++y) {
        int32_t sy = y0 + y;
        sy = sy < 0 ? 0 : (sy > source->height - 1 ? source->height - 1 : sy);
        const uint8_t* src = source->data + static_cast<int64_t>(sy) * source->pitch;
        uint8_t* dst = window->data + static_cast<int64_t>(y) * window->pitch;
        for (int32_t x = 0; x < window->width; ++x) {
            int32_t sx = x0 + x;
            sx = sx < 0 ? 0 : (sx > source->width - 1 ? source->width - 1 : sx);
            dst[x] = src[sx];
        }
    }
}

// Writes first[0] and first[3] in sample coordinates and returns 0. A return of 1 means no memory,
// with both entries untouched.
int32_t LOC_FindEyeCorners(MemHandle mem, const ImageHeader* sample, LandmarkPoint* first, int32_t eye) {
    const int32_t w = sample->width, h = sample->height;
    // The two 1032-byte terms cover the histogram allocated here and the one
    // LOC_MaskStrongResponse takes from the same arena.
    const int32_t bytes = imageBytes(w, h, VIS_DEPTH_32F, 1) + 2 * imageBytes(w, h, VIS_DEPTH_8U, 1) + 2 * 1032;
    ScratchArena* arena = VIS_ArenaCreate(bytes, mem);
    if (arena == nullptr) return 1;
    const ImageSize size = VIS_SetPair(w, h);
    ImageHeader* map = VIS_CreateImage(size, VIS_DEPTH_32F, 1, arena);
    ImageHeader* region = VIS_CreateImage(size, VIS_DEPTH_8U, 1, arena);
    ImageHeader* strong = VIS_CreateImage(size, VIS_DEPTH_8U, 1, arena);
    auto* hist = static_cast<int32_t*>(VIS_ArenaAlloc(256 * 4, arena));
    if (map == nullptr || region == nullptr || strong == nullptr || hist == nullptr) {
        VIS_ArenaDestroy(&arena);
        return 1;
    }
    histogram(sample, hist);
    VIS_CornerMinEigen(mem, sample, map, 3, 3);
    LOC_MaskStrongResponse(map, strong, arena);
    // The level at which the darkest 30 percent of the sample is reached.
    const int32_t dark = levelBelow(hist, static_cast<int32_t>(w * h * 0.3));
    VIS_Threshold(sample, region, dark, 255);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* r = region->data + static_cast<int64_t>(y) * region->pitch;
        const uint8_t* s = strong->data + static_cast<int64_t>(y) * strong->pitch;
        for (int32_t x = 0; x < w; ++x) {
            // Strong corner response counts as dark too, so the region can run on into eye corners
            // that are brighter than the dark level. This has to precede the seed search and the
            // growth.
            if (s[x] == 255) r[x] = 0;
        }
    }
    auto at = [&](int32_t x, int32_t y) -> uint8_t& { return region->data[static_cast<int64_t>(y) * region->pitch + x]; };
    int32_t sx = (w - 1) / 2, sy = (h - 1) / 2;
    if (at(sx, sy) != 0) {
        bool seeded = false;
        const int32_t cx = sx, cy = sy;
        // Looks for the nearest dark pixel in growing squares around the centre. If there is none,
        // the centre itself stays the seed.
        for (int32_t r = 1; !seeded && r < (w > h ? w : h); ++r) {
            for (int32_t dy = -r; !seeded && dy <= r; ++dy) {
                for (int32_t dx = -r; dx <= r; ++dx) {
                    const int32_t x = cx + dx, y = cy + dy;
                    if (x < 0 || y < 0 || x >= w || y >= h) continue;
                    if (at(x, y) == 0) {
                        sx = x;
                        sy = y;
                        seeded = true;
                        break;
                    }
                }
            }
        }
    }
    at(sx, sy) = 1;
    LOC_GrowDarkRegion(mem, sx, sy, region);

    int32_t leftEnd = sx, rightEnd = sx;
    // Finds the outermost region column left of the seed. A hit has x < sx, so leftEnd == sx also
    // means that nothing was found yet.
    for (int32_t x = 0; x < sx && leftEnd == sx; ++x) {
        for (int32_t y = 0; y < h; ++y) {
            if (at(x, y) == 1) {
                leftEnd = x;
                break;
            }
        }
    }
    for (int32_t x = w - 1; x > sx && rightEnd == sx; --x) {
        for (int32_t y = 0; y < h; ++y) {
            if (at(x, y) == 1) {
                rightEnd = x;
                break;
            }
        }
    }
    // Takes out the factor 1.2 by which LOC_RefineEyeCorners enlarged the window. For w = 32, base
    // is 26, narrow 3 and wide 5.
    const int32_t base = static_cast<int32_t>(w / 1.2);
    const int32_t narrow = static_cast<int32_t>(base * 0.15);
    const int32_t wide = static_cast<int32_t>(base * 0.2);
    // The outer end, left for eye 0 and right for eye 1, gets the wider search band.
    const int32_t halves[2] = {eye == 0 ? wide : narrow, eye == 0 ? narrow : wide};
    const int32_t ends[2] = {leftEnd, rightEnd};
    LandmarkPoint corner[2];
    for (int32_t k = 0; k < 2; ++k) {
        FaceRect band{ends[k] - halves[k], 0, ends[k] + halves[k], h - 1};
        // Clamped because the band search reads without bounds checks: leftEnd = 4 with half width
        // 5 gives -1..9, cut to 0..9.
        band.left = band.left < 0 ? 0 : band.left;
        band.right = band.right > w - 1 ? w - 1 : band.right;
        LandmarkPoint b;
        LOC_LocateCornerInBand(map, &band, &b);
        corner[k] = {band.left + b.x, b.y};
    }
    first[0] = corner[0];
    first[3] = corner[1];
    VIS_ArenaDestroy(&arena);
    return 0;
}

// Expects the eye centres in P[0] and P[7], and replaces them by outer corners. Early returns
// leave the points as they came.
void LOC_RefineEyeCorners(MemHandle mem, LandmarkSet* set, const ImageHeader* crop) {
    LandmarkPoint* P = set->p;
    const int32_t dx = P[7].x - P[0].x, dy = P[7].y - P[0].y;
    const int32_t d = LOC_IntSqrt32Exact(static_cast<uint32_t>(dx * dx + dy * dy));
    // For centres 80 apart, half is 40 and quarter 20, the window is 48 x 24 and the sample 32 x
    // 16.
    const int32_t half = d / 2, quarter = half / 2;
    if (half == 0 || quarter == 0) return;
    const int32_t winW = static_cast<int32_t>(half * 1.2), winH = static_cast<int32_t>(quarter * 1.2);
    LandmarkPoint Q[8];
    // Q holds default corners, used when the search fails or tilts too far; only entries 0, 3, 4
    // and 7 are filled. Centres at x = 60 and 140 give Q[0].x = 40, Q[3].x = 76, Q[4].x = 124 and
    // Q[7].x = 160.
    Q[0] = {P[0].x - (dx + 2) / 4, P[0].y - (dy + 2) / 4};
    Q[7] = {P[7].x + (dx + 2) / 4, P[7].y + (dy + 2) / 4};
    Q[3] = {Q[0].x + (3 * (Q[7].x - Q[0].x)) / 10, (Q[0].y + Q[7].y) / 2};
    Q[4] = {Q[0].x + (7 * (Q[7].x - Q[0].x)) / 10, Q[3].y};
    const double ratio = winW / 32.0;
    const int32_t h32 = static_cast<int32_t>(winH / ratio);
    if (winW < 1 || winH < 1 || h32 < 1) return;
    // Two images, then the value buffer and the histogram of one LOC_LogStretch call, with 32
    // bytes to spare.
    const int32_t bytes = imageBytes(winW, winH, VIS_DEPTH_8U, 1) + imageBytes(32, h32, VIS_DEPTH_8U, 1) +
                          32 * h32 * 4 + 1024 + 32;
    ScratchArena* arena = VIS_ArenaCreate(bytes, mem);
    if (arena == nullptr) return;
    ImageHeader* window = VIS_CreateImage(VIS_SetPair(winW, winH), VIS_DEPTH_8U, 1, arena);
    ImageHeader* sample = VIS_CreateImage(VIS_SetPair(32, h32), VIS_DEPTH_8U, 1, arena);
    if (window == nullptr || sample == nullptr) {
        VIS_ArenaDestroy(&arena);
        return;
    }
    const LandmarkPoint centre[2] = {P[0], P[7]};
    for (int32_t eye = 0; eye < 2; ++eye) {
        const LandmarkPoint c = centre[eye];
        // The centre sits off the middle, leaving more room on the outer side: 26 of 48 pixels lie
        // left of it for eye 0, and 21 for eye 1.
        int32_t ox = c.x - (eye == 0 ? (5 * winW) / 9 : (4 * winW) / 9);
        int32_t oy = c.y - (4 * winH) / 9;
        // Clamped here and not just in the copy, since ox and oy are added back when corners
        // return to crop coordinates.
        ox = ox < 0 ? 0 : ox;
        oy = oy < 0 ? 0 : oy;
        LOC_CopyGrayWindow(crop, window, ox, oy);
        VIS_Resize(mem, window, sample, 0);
        // Rewinding to this mark lets the second eye reuse the stretch's memory; the arena has
        // room for one stretch only.
        const int32_t used = arena->used;
        LOC_LogStretch(sample, sample, arena, 0.01);
        arena->used = used;  // the stretch's buffers are not needed any more
        LandmarkPoint* first = eye == 0 ? &P[0] : &P[4];
        const int32_t a = eye == 0 ? 0 : 4, b = eye == 0 ? 3 : 7;
        if (LOC_FindEyeCorners(mem, sample, first, eye) != 0) {
            // No working memory for the corner search: the default corners stand.
            P[a] = Q[a];
            P[b] = Q[b];
            continue;
        }
        // Each corner goes back to the window pixel its sample pixel was read from. Truncating
        // x times the ratio instead would put it up to a pixel up and left of that pixel (the
        // resample rounds), half a pixel on average.
        for (int32_t k : {a, b}) {
            P[k].x = ox + LOC_NearestSourceIndex(P[k].x, winW, 32);
            P[k].y = oy + LOC_NearestSourceIndex(P[k].y, winH, h32);
        }
        const double found = angleOf(P[a], P[b]);
        const double reference = angleOf(Q[a], Q[b]);
        // Both corners are replaced together. Against a level default, a found line with dx = 30
        // and dy = 15 tilts 26.6 degrees and is rejected; dy = 13 gives 23.4 and stays.
        if (std::fabs(found - reference) > kTiltLimit) {
            P[a] = Q[a];
            P[b] = Q[b];
        }
    }
    VIS_ArenaDestroy(&arena);
}

void LOC_DerivePoints(MemHandle mem, LandmarkSet* set, const ImageHeader* crop) {
    LandmarkPoint* P = set->p;
    // Must be taken before the refinement, which moves P[0] and P[7]. It is 0.3 times the mean
    // height difference: y values of 150 below and 90 above give 3 * 120 / 20 = 18.
    const int32_t D = (3 * ((P[8].y + P[10].y) - (P[0].y + P[7].y))) / 20;
    LOC_RefineEyeCorners(mem, set, crop);
    LOC_DeriveFromCorners(set, D, crop->width, crop->height);
}

void LOC_DeriveFromCorners(LandmarkSet* set, int32_t D, int32_t width, int32_t height) {
    LandmarkPoint* P = set->p;
    // With D = 18, P[1] and P[6] lie 20 above their inner corner and P[2] and P[5] 16 above, while
    // P[9] and P[11] lie 6 above and 12 below the midpoint of P[8] and P[10].
    P[1] = {P[0].x - P[0].y / 10, P[3].y - (10 * D) / 9};
    P[2] = {P[3].x + P[0].y / 10, P[3].y - (9 * D) / 10};
    P[5] = {P[4].x - P[4].y / 10, P[4].y - (9 * D) / 10};
    P[6] = {P[7].x + P[7].y / 10, P[4].y - (10 * D) / 9};
    P[9] = {(P[8].x + P[10].x) / 2, (P[8].y + P[10].y) / 2 - D / 3};
    P[11] = {(P[8].x + P[10].x) / 2, (P[8].y + P[10].y) / 2 + (D / 3) * 2};
    // Clamping comes last, so the offsets above start from unclamped corners.
    for (int32_t i = 0; i <= 11; ++i) {
        LandmarkPoint& p = P[i];
        p.x = p.x < 0 ? 0 : (p.x >= width ? width - 1 : p.x);
        p.y = p.y < 0 ? 0 : (p.y >= height ? height - 1 : p.y);
    }
}

}  // extern "C"
