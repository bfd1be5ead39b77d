/*
 * Paints red pupils into an RGB picture and converts such pictures to two YUV layouts. A loaded
 * picture may be enlarged first, is then painted in place one pupil at a time, and is finally
 * saved or packed. All chance comes from the caller's generator, so the same seed and the same
 * order of calls repeat the result with the same standard library. Adding, removing or moving a
 * draw therefore changes everything painted after it.
 */
#include "tools/redeye_synth/synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "tools/porcelane/image_io.h"

namespace redeye_synth {

namespace {

// Limits before rounding, so the cast cannot wrap: 255.5 gives 255 and -3 gives 0. Halves round
// up, 127.5 to 128.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

double lumaAt(const Rgb& img, int x, int y) {
    // Points outside the picture take the nearest edge pixel, which lets paintPupil read
    // neighbours at the border without checks of its own. The picture must have at least one
    // pixel.
    x = std::min(std::max(x, 0), img.width - 1);
    y = std::min(std::max(y, 0), img.height - 1);
    const uint8_t* p = &img.px[(static_cast<size_t>(y) * img.width + x) * 3];
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

}  // namespace

bool loadJpegRgb(const std::string& path, Rgb* out) {
    porcelane::RgbImage image;
    std::string error;
    // The error text is dropped; the caller learns only that loading failed.
    if (!porcelane::readImage(path, &image, &error)) return false;
    out->width = image.width;
    out->height = image.height;
    out->px = std::move(image.pixels);
    return true;
}

bool saveJpegRgb(const std::string& path, const Rgb& img) {
    porcelane::RgbImage image;
    image.width = img.width;
    image.height = img.height;
    image.pixels = img.px;
    std::string error;
    return porcelane::writeImage(path, image, &error);
}

Rgb enlarge(const Rgb& src, double k) {
    Rgb out;
    out.width = std::max(1, static_cast<int>(src.width * k));
    // The fraction is cut, so 101 rows at 1.5 become 151, and at least one row remains for a very
    // small k.
    out.height = std::max(1, static_cast<int>(src.height * k));
    out.px.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        // Maps pixel centres, not corners, so the picture does not shift. At k = 2 rows 0, 1 and 2
        // read from 0 (limited from -0.25), 0.25 and 0.75.
        const double sy = std::min(std::max((y + 0.5) / k - 0.5, 0.0), src.height - 1.0);
        // At the last source row y1 equals y0, so the row is blended with itself instead of
        // reading past the end.
        const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src.height - 1);
        const double fy = sy - y0;
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::min(std::max((x + 0.5) / k - 0.5, 0.0), src.width - 1.0);
            const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src.width - 1);
            const double fx = sx - x0;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int xx, int yy) { return src.px[(static_cast<size_t>(yy) * src.width + xx) * 3 + c]; };
                const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                                 (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
                out.px[(static_cast<size_t>(y) * out.width + x) * 3 + c] = clampByte(v);
            }
        }
    }
    return out;
}

double pupilRadius(double eyeDistance, std::mt19937& rng) {
    return eyeDistance * std::uniform_real_distribution<double>(0.045, 0.075)(rng);
}

void paintPupil(Rgb* img, const Pupil& pupil, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double r = std::max(pupil.radius, 1.0);
    // The margin of 3 pixels covers the soft rim: edge is at most 2.5 * 1.2 = 3, and only half of
    // it lies outside the radius.
    const int x0 = static_cast<int>(std::floor(pupil.x - r - 3)), x1 = static_cast<int>(std::ceil(pupil.x + r + 3));
    const int y0 = static_cast<int>(std::floor(pupil.y - r - 3)), y1 = static_cast<int>(std::ceil(pupil.y + r + 3));
    // The picture's local noise and blur around the eye: the mean absolute Laplacian and the
    // mean gradient over a ring of two to four radii.
    double lap = 0, grad = 0;
    int n = 0;
    for (int y = static_cast<int>(pupil.y - 4 * r); y <= pupil.y + 4 * r; ++y) {
        for (int x = static_cast<int>(pupil.x - 4 * r); x <= pupil.x + 4 * r; ++x) {
            const double d = std::hypot(x - pupil.x, y - pupil.y);
            if (d < 2 * r || d > 4 * r) continue;
            const double c = lumaAt(*img, x, y);
            lap += std::fabs(4 * c - lumaAt(*img, x - 1, y) - lumaAt(*img, x + 1, y) - lumaAt(*img, x, y - 1) -
                             lumaAt(*img, x, y + 1));
            grad += std::fabs(lumaAt(*img, x + 1, y) - lumaAt(*img, x - 1, y));
            ++n;
        }
    }
    // A mean Laplacian of 12 gives noise 3; one of 40 would give 10 and is held at 6.
    const double noise = n > 0 ? std::min(6.0, 0.25 * lap / n) : 2.0;
    // A mean gradient of 8 gives an edge of 12 / 12 = 1 pixel before the random factor of 0.8 to
    // 1.2.
    const double sharpness = n > 0 ? grad / n : 10.0;
    // A soft picture gets a wide edge, a sharp one a narrow edge.
    const double edge = std::min(2.5, std::max(0.6, 12.0 / (sharpness + 4.0))) * (0.8 + 0.4 * u(rng));
    double R, G, B;
    if (pupil.kind == PupilKind::DarkRed) {
        // Red lies between 120 and 210, green between 10 and 50, blue between 15 and 55. Separate
        // statements keep the order of the draws fixed.
        R = 120 + 90 * u(rng);
        G = 10 + 40 * u(rng);
        B = 15 + 40 * u(rng);
    } else {
        R = 215 + 40 * u(rng);
        G = 70 + 90 * u(rng);
        B = 35 + 55 * u(rng);
    }
    // The highlight sits up and to the left of the centre, by 0.2 to 0.5 radii in each direction.
    const double hx = pupil.x - r * (0.2 + 0.3 * u(rng)), hy = pupil.y - r * (0.2 + 0.3 * u(rng));
    const double hr = r * (0.12 + 0.18 * u(rng));
    // Drawn after the highlight's place and size, so the number of draws is the same whether or
    // not it is shown.
    const bool highlight = u(rng) < 0.85;
    std::normal_distribution<double> gauss(0.0, noise);
    double meanLuma = 0;
    int m = 0;
    // The mean must be taken before painting starts, as the loop below overwrites these same
    // pixels.
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (std::hypot(x - pupil.x, y - pupil.y) <= r) {
                meanLuma += lumaAt(*img, x, y);
                ++m;
            }
    meanLuma = m > 0 ? meanLuma / m : 60;
    for (int y = std::max(y0, 0); y <= std::min(y1, img->height - 1); ++y) {
        for (int x = std::max(x0, 0); x <= std::min(x1, img->width - 1); ++x) {
            const double d = std::hypot(x - pupil.x, y - pupil.y);
            // With radius 10 and edge 2, the cover is 1 at distance 9, one half at 10 and 0 at 11.
            const double alpha = std::min(1.0, std::max(0.0, (r - d) / edge + 0.5));
            if (alpha <= 0) continue;
            uint8_t* p = &img->px[(static_cast<size_t>(y) * img->width + x) * 3];
            // Keep a share of the picture's own texture in the red.
            const double texture = std::min(1.6, std::max(0.5, (lumaAt(*img, x, y) + 20) / (meanLuma + 20)));
            // Only 30 % of the colour follows the texture: a pixel of luma 100 against a mean of
            // 60 has texture 120 / 80 = 1.5 and is scaled by 1.15.
            double pr = R * (0.7 + 0.3 * texture), pg = G * (0.7 + 0.3 * texture), pb = B * (0.7 + 0.3 * texture);
            if (highlight) {
                const double hd = std::hypot(x - hx, y - hy);
                const double ha = std::min(1.0, std::max(0.0, (hr - hd) / 0.8 + 0.5));
                pr += (245 - pr) * ha;
                pg += (240 - pg) * ha;
                pb += (235 - pb) * ha;
            }
            // One value is added to all three channels, so the grain changes brightness more than
            // hue. It is drawn only for pixels the pupil covers.
            const double grain = gauss(rng);
            p[0] = clampByte(p[0] + (pr + grain - p[0]) * alpha);
            p[1] = clampByte(p[1] + (pg + grain - p[1]) * alpha);
            p[2] = clampByte(p[2] + (pb + grain - p[2]) * alpha);
        }
    }
}

void toPacked(const Rgb& img, PackedPicture* out) {
    // Two neighbouring pixels share one U and V, so an odd last column is dropped: 101 becomes
    // 100. The height stays.
    const int w = img.width & ~1, h = img.height;
    out->bytes.assign(static_cast<size_t>(w) * 2 * h, 128);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 2) {
            double Y[2], U = 0, V = 0;
            for (int k = 0; k < 2; ++k) {
                const uint8_t* p = &img.px[(static_cast<size_t>(y) * img.width + x + k) * 3];
                Y[k] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                // Each pixel adds its own offset of 128, and halving the sum below brings it back
                // to one. A pure red pair gives U 85 and V 255, limited from 255.5.
                U += 128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
                V += 128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
            }
            uint8_t* q = &out->bytes[(static_cast<size_t>(y) * w + x) * 2];
            q[0] = clampByte(U / 2);
            q[1] = clampByte(Y[0]);
            q[2] = clampByte(V / 2);
            q[3] = clampByte(Y[1]);
        }
    }
    std::memset(&out->image, 0, sizeof(out->image));
    out->image.width = w;
    out->image.height = h;
    out->image.format = RDE_FORMAT_UYVY;
    out->image.pitch = 2 * w;
    // Points into bytes, so the vector must stay alive and unresized while the image is used. A
    // copy of the struct would still point at the first one's bytes.
    out->image.data = out->bytes.data();
}

void toSemiPlanar(const Rgb& img, PackedPicture* out) {
    const int w = img.width & ~1, h = img.height & ~1;
    const size_t lumaBytes = static_cast<size_t>(w) * h;
    // Exact because both sides are even: a 4 x 2 picture has 8 luma and 4 chroma bytes.
    out->bytes.assign(lumaBytes + lumaBytes / 2, 128);
    uint8_t* luma = out->bytes.data();
    uint8_t* chroma = luma + lumaBytes;
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            double U = 0, V = 0;
            // Bit 0 of k selects the column and bit 1 the row of the 2 x 2 block. Luma is written
            // for each pixel, while U and V are summed for their mean.
            for (int k = 0; k < 4; ++k) {
                const int px = x + (k & 1), py = y + (k >> 1);
                const uint8_t* p = &img.px[(static_cast<size_t>(py) * img.width + px) * 3];
                luma[static_cast<size_t>(py) * w + px] = clampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
                U += 128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
                V += 128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
            }
            // A chroma row holds w / 2 pairs of two bytes, so it is as long as a luma row and the
            // even x is already the byte offset of its pair.
            uint8_t* q = chroma + static_cast<size_t>(y / 2) * w + x;
            q[0] = clampByte(U / 4);
            q[1] = clampByte(V / 4);
        }
    }
    std::memset(&out->image, 0, sizeof(out->image));
    out->image.width = w;
    out->image.height = h;
    out->image.format = RDE_FORMAT_NV12;
    out->image.pitches[0] = out->image.pitches[1] = w;
    out->image.planes[0] = luma;
    out->image.planes[1] = chroma;
}

}  // namespace redeye_synth
