// Measurement kernels of the partner and pairing searches, for both picture codes: red
// counts and luma symmetry in rotated boxes, strip and template differences, redness maps;
// and the redness-ratio map and circle means over a box.
#include <algorithm>
#include <cstdlib>

#include "redeye/sampling.h"

namespace {

// Luma and chroma of a picture point of either code; false outside the sampled area.
struct Sampler {
    // Held by reference, so the picture has to outlive the sampler.
    const RedEyeImage& image;
    int32_t w, h;
    // Two neighbouring pixels share one chroma pair, so an odd last column is cut off: width 641
    // gives w = 640. In NV12 two rows share a chroma row as well, so an odd last row goes too.
    explicit Sampler(const RedEyeImage& im)
        : image(im), w(im.width & ~1), h(im.format == RDE_FORMAT_NV12 ? (im.height & ~1) : im.height) {}
    // luma and chroma do no checking of their own; callers test the point here first or have
    // validated the whole box.
    bool inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    int32_t luma(int32_t x, int32_t y) const {
        // Four bytes U, Y0, V, Y1 cover two pixels. For x = 5 the pair starts at byte 8 and the
        // odd pixel's luma is byte 11.
        if (image.format == RDE_FORMAT_UYVY) {
            return image.data[static_cast<intptr_t>(y) * image.pitch + (x >> 1) * 4 + ((x & 1) != 0 ? 3 : 1)];
        }
        return image.planes[0][static_cast<intptr_t>(y) * image.pitches[0] + x];
    }
    // Both pixels of a pair return the same values, and in NV12 so do both rows of a row pair: x =
    // 5, y = 3 reads bytes 4 and 5 of chroma row 1. The values are raw, with 128 as neutral.
    void chroma(int32_t x, int32_t y, int32_t* u, int32_t* v) const {
        if (image.format == RDE_FORMAT_UYVY) {
            const uint8_t* p = image.data + static_cast<intptr_t>(y) * image.pitch + (x >> 1) * 4;
            *u = p[0];
            *v = p[2];
        } else {
            const uint8_t* p = image.planes[1] + static_cast<intptr_t>(y >> 1) * image.pitches[1] + (x >> 1) * 2;
            *u = p[0];
            *v = p[1];
        }
    }
};

// The rotated point of box cell (j, i) about an origin given with its y negated.
void rotated(int32_t a, int32_t b, uint32_t shift, int32_t j, int32_t i, const int32_t origin[2], int32_t* x,
             int32_t* y) {
    // a acts as the sine and b as the cosine, both scaled by 2^shift. The shift is capped at 30,
    // and the products are formed in 64 bits so that large factors do not overflow.
    const int64_t scale = int64_t{1} << std::min<uint32_t>(shift, 30);
    // The division truncates towards zero, which differs from a right shift for negative values.
    // With a = 0, b = 1024, shift = 10 and origin (100, -50), cell j = 3, i = 2 gives u = 3, v = 2
    // and so the point (103, 48): growing i moves up in the picture.
    const int64_t u = (static_cast<int64_t>(b) * j - static_cast<int64_t>(a) * i) / scale;
    const int64_t v = (static_cast<int64_t>(a) * j + static_cast<int64_t>(b) * i) / scale;
    *x = static_cast<int32_t>(u + origin[0]);
    *y = static_cast<int32_t>(-v - origin[1]);
}

// Walks the box, both edges included, in its own rotated coordinates and tests the nearest picture
// point of each cell. Returns 0 with the outputs untouched if a pointer is null, otherwise 1, even
// when no cell fell inside the picture; a caller forming a share has to expect *samples == 0.
int32_t countRed(const RedEyeImage* image, int32_t a, int32_t b, uint32_t shift, const FaceRect* box,
                 const int32_t origin[2], uint32_t* samples, uint32_t* red) {
    if (image == nullptr || box == nullptr || origin == nullptr || samples == nullptr || red == nullptr) return 0;
    const Sampler s(*image);
    *samples = 0;
    *red = 0;
    for (int32_t i = box->top; i <= box->bottom; ++i) {
        for (int32_t j = box->left; j <= box->right; ++j) {
            int32_t x, y;
            rotated(a, b, shift, j, i, origin, &x, &y);
            // Cells outside the picture enter neither count, so the share of red refers to the
            // visible part of the box only.
            if (!s.inside(x, y)) continue;
            ++*samples;
            int32_t u, v;
            s.chroma(x, y, &u, &v);
            *red += RDE_IsRedSample(s.luma(x, y), u, v, 0) != 0 ? 1u : 0u;
        }
    }
    return 1;
}

// Compares the luma around two origins cell by cell, with the same rotation and the same offset on
// both sides; no side is mirrored here. *sad is a plain sum, so it only means something relative
// to *samples, which may be 0 although the call returns 1.
int32_t symmetry(const RedEyeImage* image, int32_t a, int32_t b, uint32_t shift, const FaceRect* box,
                 const int32_t originA[2], const int32_t originB[2], int32_t* samples, int32_t* sad) {
    if (image == nullptr || box == nullptr || originA == nullptr || originB == nullptr || samples == nullptr ||
        sad == nullptr) {
        return 0;
    }
    const Sampler s(*image);
    *samples = 0;
    *sad = 0;
    for (int32_t i = box->top; i <= box->bottom; ++i) {
        for (int32_t j = box->left; j <= box->right; ++j) {
            int32_t xa, ya, xb, yb;
            rotated(a, b, shift, j, i, originA, &xa, &ya);
            rotated(a, b, shift, j, i, originB, &xb, &yb);
            // A cell counts only if both of its points are inside, otherwise there is nothing to
            // compare it with.
            if (!s.inside(xa, ya) || !s.inside(xb, yb)) continue;
            ++*samples;
            *sad += std::abs(s.luma(xb, yb) - s.luma(xa, ya));
        }
    }
    return 1;
}

}  // namespace

// The sampler takes the layout from the picture's format field, so this entry and the semi-planar
// one give the same result for the same picture.
extern "C" int32_t RDE_CountRedInRotatedBoxPacked(const RedEyeImage* image, int32_t a, int32_t b, uint32_t shift,
                                                  const FaceRect* box, const int32_t origin[2], uint32_t* samples,
                                                  uint32_t* red) {
    return countRed(image, a, b, shift, box, origin, samples, red);
}

extern "C" int32_t RDE_CountRedInRotatedBoxSemiPlanar(const RedEyeImage* image, int32_t s, int32_t c, uint32_t k,
                                                      const FaceRect* box, const int32_t centre[2],
                                                      uint32_t* samples, uint32_t* passing) {
    return countRed(image, s, c, k, box, centre, samples, passing);
}

// As with the red counts, the layout follows the picture's format field and not the entry that was
// called.
extern "C" int32_t RDE_SymmetryCostPacked(const RedEyeImage* image, int32_t a, int32_t b, uint32_t shift,
                                          const FaceRect* box, const int32_t originA[2], const int32_t originB[2],
                                          int32_t* samples, int32_t* sad) {
    return symmetry(image, a, b, shift, box, originA, originB, samples, sad);
}

extern "C" int32_t RDE_SymmetryCostSemiPlanar(const RedEyeImage* image, int32_t s, int32_t c, uint32_t k,
                                              const FaceRect* box, const int32_t pointA[2], const int32_t pointB[2],
                                              int32_t* samples, int32_t* sad) {
    return symmetry(image, s, c, k, box, pointA, pointB, samples, sad);
}

// Compares the luma of two strips of different size by stretching both to the larger width and
// height with nearest-pixel lookup. Both use the same pitch and have to start on a pixel pair. An
// empty size returns 0, the same value as a perfect match, so callers have to tell the two apart
// beforehand.
extern "C" int32_t RDE_StripSadPacked(const uint8_t* stripA, const uint8_t* stripB, int32_t pitch, int32_t widthA,
                                      int32_t widthB, int32_t heightA, int32_t heightB) {
    const int32_t rows = std::max(heightA, heightB);
    // Rounded down to even because the inner loop handles two columns per turn; j + 1 then stays
    // below cols.
    const int32_t cols = std::max(widthA, widthB) & ~1;
    if (rows <= 0 || cols <= 0) return 0;
    auto luma = [&](const uint8_t* strip, int32_t row, int32_t px) {
        return static_cast<int32_t>(strip[static_cast<intptr_t>(row) * pitch + (px >> 1) * 4 + ((px & 1) != 0 ? 3 : 1)]);
    };
    int32_t sum = 0;
    for (int32_t i = 0; i < rows; ++i) {
        // With heights 4 and 6 there are 6 steps, and step 3 compares row 2 of A with row 3 of B.
        // As i stays below rows, the result stays below a positive height.
        const int32_t ra = heightA * i / rows, rb = heightB * i / rows;
        for (int32_t j = 0; j < cols; j += 2) {
            sum += std::abs(luma(stripA, ra, widthA * j / cols) - luma(stripB, rb, widthB * j / cols));
            sum += std::abs(luma(stripA, ra, widthA * (j + 1) / cols) - luma(stripB, rb, widthB * (j + 1) / cols));
        }
    }
    return sum;
}

// Same stretching as the packed variant, on plain luma rows; chroma plays no part. Here too an
// empty size returns 0.
extern "C" int32_t RDE_StripSadSemiPlanar(const uint8_t* luma1, const uint8_t* luma2, int32_t pitch, int32_t w1,
                                          int32_t w2, int32_t h1, int32_t h2) {
    // With widths 7 and 5, N is 6: the wider strip is read at columns 0 to 5, the narrower one at
    // 0, 0, 1, 2, 3, 4.
    const int32_t N = std::max(w1, w2) & ~1, M = std::max(h1, h2);
    if (N <= 0 || M <= 0) return 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < M; ++i) {
        const uint8_t* r1 = luma1 + static_cast<intptr_t>(i * h1 / M) * pitch;
        const uint8_t* r2 = luma2 + static_cast<intptr_t>(i * h2 / M) * pitch;
        for (int32_t c = 0; c < N; c += 2) {
            sum += std::abs(r1[c * w1 / N] - r2[c * w2 / N]);
            sum += std::abs(r1[(c + 1) * w1 / N] - r2[(c + 1) * w2 / N]);
        }
    }
    return sum;
}

// Sums the differences of two equally sized blocks over a grid of pixel pairs. Cb is ignored. Both
// blocks have to start on a pixel pair.
extern "C" int32_t RDE_TemplateSadPacked(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height,
                                         int32_t pitch, int32_t rowStep, int32_t columnStep) {
    // A step of zero or less would keep the loops from ending. The 0 returned here equals that of
    // identical blocks.
    if (rowStep <= 0 || columnStep <= 0) return 0;
    uint32_t chroma = 0, luma = 0;
    for (int32_t y = 0; y < height; y += rowStep) {
        const uint8_t* ra = a + static_cast<intptr_t>(y) * pitch;
        const uint8_t* rb = b + static_cast<intptr_t>(y) * pitch;
        for (int32_t x = 0; x < width; x += columnStep) {
            // x / 2 picks the pair, so an odd x lands on the pair of its left neighbour, and a
            // column step of 1 visits every pair twice.
            const uint8_t* pa = ra + (x / 2) * 4;
            const uint8_t* pb = rb + (x / 2) * 4;
            chroma += 2u * static_cast<uint32_t>(std::abs(pa[2] - pb[2]));
            luma += static_cast<uint32_t>(std::abs(pa[1] - pb[1]) + std::abs(pa[3] - pb[3]));
        }
    }
    // Cr is counted twice to balance the two luma values of a pair, then the total is halved. A
    // pair with Cr difference 10 and luma differences 4 and 6 adds 20 + 10, which gives 15.
    return static_cast<int32_t>((chroma + luma) >> 1);
}

// The same measure as the packed one, with luma and chroma of template and candidate in separate
// planes. The chroma pointers have to belong to the row pair that starts at the first luma row.
extern "C" uint32_t RDE_TemplateSadSemiPlanar(const uint8_t* tY, const uint8_t* tC, const uint8_t* cY,
                                              const uint8_t* cC, int32_t width, int32_t height, int32_t lumaPitch,
                                              int32_t chromaPitch, int32_t rowStep, int32_t columnStep) {
    if (rowStep <= 0 || columnStep <= 0) return 0;
    uint32_t lumaSum = 0, chromaSum = 0;
    for (int32_t row = 0; row < height; row += rowStep) {
        for (int32_t col = 0; col < width; col += columnStep) {
            // Luma is read at col and col + 1. For an even col, the chroma byte at col + 1 is the
            // Cr of the same pair.
            lumaSum += static_cast<uint32_t>(std::abs(tY[col] - cY[col]) + std::abs(tY[col + 1] - cY[col + 1]));
            chromaSum += 2u * static_cast<uint32_t>(std::abs(tC[col + 1] - cC[col + 1]));
        }
        tY += static_cast<intptr_t>(rowStep) * lumaPitch;
        cY += static_cast<intptr_t>(rowStep) * lumaPitch;
        // Chroma rows serve two luma rows: an odd step crosses one more after an odd row.
        const int32_t chromaRows = rowStep / 2 + ((row & 1) != 0 && (rowStep & 1) != 0 ? 1 : 0);
        // With a row step of 3, going from row 0 to 3 advances one chroma row and going from 3 to
        // 6 advances two, so the pointers follow rows 0, 1, 3.
        tC += static_cast<intptr_t>(chromaRows) * chromaPitch;
        cC += static_cast<intptr_t>(chromaRows) * chromaPitch;
    }
    return (lumaSum + chromaSum) >> 1;
}

namespace {

// Takes Cr already centred on 0; neutral or greenish pixels give 0. Limiting luma to 32..220 keeps
// noise in dark pixels from dominating: Cr 40 gives 80 at luma 128, while at luma 20 it is divided
// by 32 and the 320 is cut to 255.
uint8_t rednessValue(int32_t y, int32_t cr) {
    if (cr < 1) return 0;
    y = std::min(std::max(y, 32), 220);
    return static_cast<uint8_t>(std::min(255, cr * 256 / y));
}

}  // namespace

// Resamples the source to the map size by nearest pixel. The histogram is added to, not cleared,
// so the caller has to zero it unless counts are meant to accumulate; *sum is overwritten. The map
// is written without row padding.
extern "C" void RDE_RednessMapHistogramPacked(uint8_t* map, int32_t histogram[256], int32_t* sum,
                                              const uint8_t* source, int32_t mapWidth, int32_t mapHeight,
                                              int32_t sourceWidth, int32_t sourceHeight, int32_t pitch) {
    int32_t total = 0;
    for (int32_t i = 0; i < mapHeight; ++i) {
        for (int32_t j = 0; j < mapWidth; ++j) {
            // The last index stays within the source: with sourceWidth 100 and mapWidth 32, j = 31
            // reads column 96.
            const int32_t x = sourceWidth * j / mapWidth, y = sourceHeight * i / mapHeight;
            const uint8_t* p = source + static_cast<intptr_t>(y) * pitch + (x >> 1) * 4;
            const uint8_t v = rednessValue(p[(x & 1) != 0 ? 3 : 1], p[2] - 128);
            map[j + mapWidth * i] = v;
            ++histogram[v];
            total += v;
        }
    }
    *sum = total;
}

// Semi-planar counterpart with the same contract: the histogram accumulates, the sum is replaced,
// and the map rows follow each other directly.
extern "C" void RDE_RednessMapHistogramSemiPlanar(uint8_t* map, int32_t histogram[256], int32_t* sum,
                                                  const uint8_t* luma, const uint8_t* chroma, int32_t outWidth,
                                                  int32_t outHeight, int32_t sourceWidth, int32_t sourceHeight,
                                                  int32_t lumaPitch, int32_t chromaPitch) {
    int32_t total = 0;
    for (int32_t i = 0; i < outHeight; ++i) {
        for (int32_t j = 0; j < outWidth; ++j) {
            const int32_t sy = sourceHeight * i / outHeight, sx = sourceWidth * j / outWidth;
            const int32_t y = luma[static_cast<intptr_t>(sy) * lumaPitch + sx];
            // Source column 5 uses the chroma pair at byte 4, so its Cr is byte 5. Coordinates
            // count from the given pointers, so both have to start at an even row and column of
            // the picture.
            const int32_t cr = chroma[static_cast<intptr_t>(sy / 2) * chromaPitch + (sx / 2) * 2 + 1] - 128;
            const uint8_t v = rednessValue(y, cr);
            map[static_cast<intptr_t>(i) * outWidth + j] = v;
            ++histogram[v];
            total += v;
        }
    }
    *sum = total;
}

namespace {

// Redness ratio of a pixel: centred Cr against luma, 128 for neutral chroma.
int32_t rednessRatio(int32_t y, int32_t v) {
    // The + 1 avoids a division by zero for black pixels. Luma 99 with V 178 gives 64 + 128 = 192,
    // with V 78 it gives 64. Unlike rednessValue, this keeps the side below neutral visible and
    // does not limit luma.
    return std::min(255, std::max(0, (v - 128) * 128 / (y + 1) + 128));
}

// The refusals of the redness-ratio kernels: -2 for a missing record, -3 for a picture the
// record does not describe, another code, or a box that is empty or leaves the area where
// both luma and chroma exist (whole pairs of a code-14 row, whole row pairs of code 58).
int32_t checkRatioBox(const RedEyeImage* image, const FaceRect* box, int32_t format) {
    if (image == nullptr || box == nullptr) return RDE_ERR_INVALID_ARG;
    // The picture is checked before its fields are used to build a sampler.
    const int32_t code = RDE_CheckImage(image);
    if (code != 0) return code;
    if (image->format != format) return RDE_ERR_FORMAT;
    const Sampler s(*image);
    // Left and top are known to be non-negative and not beyond right and bottom, so testing the
    // bottom right corner covers the whole box. In a picture 641 wide, right = 640 is refused
    // because the sampled width is 640.
    if (box->left < 0 || box->top < 0 || box->left > box->right || box->top > box->bottom ||
        !s.inside(box->right, box->bottom)) {
        return RDE_ERR_FORMAT;
    }
    return 0;
}

// The ratio of every columnStep-th pixel of every rowStep-th row of the box, row after row.
void ratioMap(const Sampler& s, const FaceRect& box, int64_t columnStep, int64_t rowStep, uint8_t* map) {
    // 64-bit counters keep a large step from overflowing past the last row or column. The map
    // needs (right - left) / columnStep + 1 entries per row: columns 0..9 with step 4 give 0, 4,
    // 8.
    for (int64_t y = box.top; y <= box.bottom; y += rowStep) {
        for (int64_t x = box.left; x <= box.right; x += columnStep) {
            int32_t u, v;
            s.chroma(static_cast<int32_t>(x), static_cast<int32_t>(y), &u, &v);
            *map++ = static_cast<uint8_t>(rednessRatio(s.luma(static_cast<int32_t>(x), static_cast<int32_t>(y)), v));
        }
    }
}

// Mean ratios of the box pixels with luma up to 200 inside the circle (distance squared at
// most radius squared) and outside it; an empty side gives 0.
void circleMeans(const Sampler& s, const FaceRect& box, int32_t centreX, int32_t centreY, int32_t radius,
                 int32_t* meanInside, int32_t* meanOutside) {
    // Distances are formed in 64 bits because the centre and the radius are not limited to the
    // picture; the centre may even lie outside the box.
    const int64_t r2 = static_cast<int64_t>(radius) * radius;
    int64_t sum[2] = {0, 0}, count[2] = {0, 0};
    for (int32_t y = box.top; y <= box.bottom; ++y) {
        const int64_t dy = static_cast<int64_t>(y) - centreY;
        for (int32_t x = box.left; x <= box.right; ++x) {
            const int32_t luma = s.luma(x, y);
            // Pixels brighter than 200, such as glints, count for neither side, so a side can end
            // up empty although the box has pixels there.
            if (luma > 200) continue;
            int32_t u, v;
            s.chroma(x, y, &u, &v);
            const int64_t dx = static_cast<int64_t>(x) - centreX;
            // A pixel exactly on the radius counts as inside, so radius 0 still covers the centre
            // pixel itself.
            const int side = dx * dx + dy * dy <= r2 ? 0 : 1;
            sum[side] += rednessRatio(luma, v);
            ++count[side];
        }
    }
    *meanInside = static_cast<int32_t>(sum[0] / std::max<int64_t>(count[0], 1));
    *meanOutside = static_cast<int32_t>(sum[1] / std::max<int64_t>(count[1], 1));
}

// A negative radius is refused because its square would act like that of a positive one. On any
// refusal both means are left unwritten.
int32_t circleRedness(const RedEyeImage* image, int32_t format, const FaceRect* box, int32_t centreX,
                      int32_t centreY, int32_t radius, int32_t* meanInside, int32_t* meanOutside) {
    if (meanInside == nullptr || meanOutside == nullptr || radius < 0) return RDE_ERR_INVALID_ARG;
    const int32_t code = checkRatioBox(image, box, format);
    if (code != 0) return code;
    circleMeans(Sampler(*image), *box, centreX, centreY, radius, meanInside, meanOutside);
    return 0;
}

}  // namespace

// The caller provides the map and has to size it from the box and the shift, as no length is
// passed in. Nothing is written when the call is refused.
extern "C" int32_t RDE_RednessRatioMapPacked(const RedEyeImage* image, const FaceRect* box, int32_t shift,
                                             uint8_t* map) {
    if (map == nullptr || shift < 0 || shift > RDE_RATIO_MAX_SHIFT) return RDE_ERR_INVALID_ARG;
    const int32_t code = checkRatioBox(image, box, RDE_FORMAT_UYVY);
    if (code != 0) return code;
    // The map is made of whole pixel pairs.
    if ((box->left & 1) != 0 || (box->right & 1) == 0) return RDE_ERR_FORMAT;
    const Sampler s(*image);
    if (shift == 0) {
        ratioMap(s, *box, 1, 1, map);
    } else {
        // Columns are thinned twice as much as rows, so only the first pixel of a pair is read.
        // For shift 1, a box of 0..15 by 0..7 gives columns 0, 4, 8, 12 and rows 0, 2, 4, 6, that
        // is 16 entries; shift 0 gives all 128.
        ratioMap(s, *box, int64_t{2} << shift, int64_t{1} << shift, map);
    }
    return 0;
}

extern "C" int32_t RDE_RednessRatioMapSemiPlanar(const RedEyeImage* image, const FaceRect* box, int32_t shift,
                                                 uint8_t* map) {
    if (map == nullptr || shift < 0 || shift > RDE_RATIO_MAX_SHIFT) return RDE_ERR_INVALID_ARG;
    const int32_t code = checkRatioBox(image, box, RDE_FORMAT_NV12);
    if (code != 0) return code;
    // Rows and columns use the same step here, so shift 1 on a box of 0..15 by 0..7 gives 8 by 4 =
    // 32 entries, twice as many as the packed map. The box edges may be odd.
    ratioMap(Sampler(*image), *box, int64_t{1} << shift, int64_t{1} << shift, map);
    return 0;
}

// Unlike the red count and symmetry entries, this one insists on its own layout: a picture of the
// other format returns RDE_ERR_FORMAT.
extern "C" int32_t RDE_CircleRednessPacked(const RedEyeImage* image, const FaceRect* box, int32_t centreX,
                                           int32_t centreY, int32_t radius, int32_t* meanInside,
                                           int32_t* meanOutside) {
    return circleRedness(image, RDE_FORMAT_UYVY, box, centreX, centreY, radius, meanInside, meanOutside);
}

// Accepts NV12 pictures only; the means are computed by the same code as for the packed entry.
extern "C" int32_t RDE_CircleRednessSemiPlanar(const RedEyeImage* image, const FaceRect* box, int32_t centreX,
                                               int32_t centreY, int32_t radius, int32_t* meanInside,
                                               int32_t* meanOutside) {
    return circleRedness(image, RDE_FORMAT_NV12, box, centreX, centreY, radius, meanInside, meanOutside);
}
