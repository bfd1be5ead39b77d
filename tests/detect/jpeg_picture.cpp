/*
 * Builds in-memory pictures for the detection tests. A JPEG is decoded into tightly packed B, G, R
 * bytes, square or round pieces of one picture can be pasted into another, and the result is
 * greyed, wrapped as an image record or converted to a YUV layout. Both paste functions walk the
 * destination pixels and look each one up in the source, so turning or enlarging leaves no holes.
 * The records handed out point at pixel bytes owned by a picture, which must outlive them.
 */
#include "tests/detect/jpeg_picture.h"

#include <cmath>

#include <algorithm>
#include <cstdio>

#include <jpeglib.h>

namespace detect_test {

// Returns false when the file cannot be opened, and out is then left untouched.
bool LoadJpeg(const std::string& path, BgrPicture* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Must come after the header is read, which sets the default colour space, and before
    // decompression starts, which fixes it along with the output size.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->bgr.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
    std::vector<uint8_t> row(static_cast<size_t>(out->width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* rows[1] = {row.data()};
        // The row index is taken before the read because jpeg_read_scanlines advances
        // output_scanline.
        const int y = static_cast<int>(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, rows, 1);
        uint8_t* dst = &out->bgr[static_cast<size_t>(y) * out->width * 3];
        for (int x = 0; x < out->width; ++x) {
            dst[3 * x] = row[3 * x + 2];
            dst[3 * x + 1] = row[3 * x + 1];
            dst[3 * x + 2] = row[3 * x];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

void PastePatch(const BgrPicture& src, int x, int y, int s, BgrPicture* dst, int dx, int dy, int d,
                int orientation) {
    for (int j = 0; j < d; ++j)
        for (int i = 0; i < d; ++i) {
            // (u, v): upright patch coordinates of destination pixel (i, j).
            int u = i, v = j;
            // The patch's top row is v = 0, so each case puts v = 0 on the side the top points to.
            // With d = 4 and orientation 2, the destination's bottom left pixel (0, 3) gives u =
            // 0, v = 0, the patch's top left corner.
            if (orientation == 2) { u = d - 1 - j; v = i; }
            else if (orientation == 3) { u = j; v = d - 1 - i; }
            else if (orientation == 4) { u = d - 1 - i; v = d - 1 - j; }
            const int tx = dx + i, ty = dy + j;
            if (tx < 0 || ty < 0 || tx >= dst->width || ty >= dst->height) continue;
            // Mean of the source pixels this pixel covers (at least one).
            const int x0 = x + u * s / d, x1 = std::max(x + (u + 1) * s / d, x0 + 1);
            // Shrinking 135 to 120, index 7 covers source pixels 7 and 8 (945 / 120 = 7, 1080 /
            // 120 = 9, end excluded). Enlarging 135 to 200, index 0 would cover nothing, and the
            // maximum with start + 1 gives it one pixel.
            const int y0 = y + v * s / d, y1 = std::max(y + (v + 1) * s / d, y0 + 1);
            int sum[3] = {0, 0, 0}, n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += src.bgr[(static_cast<size_t>(sy) * src.width + sx) * 3 + c];
                    ++n;
                }
            // A pixel whose whole source span lies outside src keeps what dst already had; a
            // partly covered one averages just the pixels inside.
            if (n == 0) continue;
            for (int c = 0; c < 3; ++c)
                dst->bgr[(static_cast<size_t>(ty) * dst->width + tx) * 3 + c] = static_cast<uint8_t>(sum[c] / n);
        }
}

void PasteTurned(const BgrPicture& src, double cx, double cy, double r, BgrPicture* dst, double dx, double dy,
                 double k, double deg) {
    // At 90 degrees c is 0 and s is 1, so a destination offset of (-10, 0) at k = 1 reads the
    // source 10 pixels above its centre: the top ends up on the left.
    const double a = deg * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    const double reach = r * k;
    for (int ty = static_cast<int>(dy - reach); ty <= static_cast<int>(dy + reach) + 1; ++ty)
        for (int tx = static_cast<int>(dx - reach); tx <= static_cast<int>(dx + reach) + 1; ++tx) {
            if (tx < 0 || ty < 0 || tx >= dst->width || ty >= dst->height) continue;
            // Dividing by k gives offsets in source pixels, so the disc test compares with r and
            // not with reach.
            const double ox = (tx - dx) / k, oy = (ty - dy) / k;
            if (ox * ox + oy * oy > r * r) continue;
            // Inverse turn: the destination offset back into the upright source.
            const double sx = cx + ox * c - oy * s, sy = cy + ox * s + oy * c;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            // Interpolation also reads the right and lower neighbours, so positions without them
            // are skipped and dst keeps its pixel.
            if (x0 < 0 || y0 < 0 || x0 + 1 >= src.width || y0 + 1 >= src.height) continue;
            const double fx = sx - x0, fy = sy - y0;
            for (int ch = 0; ch < 3; ++ch) {
                auto at = [&](int x, int y) { return src.bgr[(static_cast<size_t>(y) * src.width + x) * 3 + ch]; };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                dst->bgr[(static_cast<size_t>(ty) * dst->width + tx) * 3 + ch] = static_cast<uint8_t>(v + 0.5);
            }
        }
}

// The weights add up to 1024, so the shift by 10 keeps white at 255. The picture is taken by
// value, leaving the caller's colours intact.
BgrPicture Greyed(BgrPicture p) {
    for (size_t i = 0; i < p.bgr.size(); i += 3) {
        const int y = (117 * p.bgr[i] + 601 * p.bgr[i + 1] + 306 * p.bgr[i + 2]) >> 10;
        p.bgr[i] = p.bgr[i + 1] = p.bgr[i + 2] = static_cast<uint8_t>(y);
    }
    return p;
}

ImageBuffer BgrImage(const BgrPicture& p) {
    ImageBuffer im = {};
    im.format = 0x201;
    im.width = p.width;
    im.height = p.height;
    // No pixels are copied: the record is valid while p lives and its vector is not reallocated.
    im.plane[0] = const_cast<uint8_t*>(p.bgr.data());
    im.pitch[0] = p.width * 3;
    return im;
}

}  // namespace detect_test

namespace detect_test {

YuvPicture ToFormat(const BgrPicture& p, uint32_t format, const int pad[3]) {
    // Odd sizes lose their last column or row so that chroma pairs are complete: 501 x 375 becomes
    // 500 x 374. Source rows are still stepped by the full p.width.
    const int w = p.width & ~1, h = p.height & ~1;
    std::vector<int> Y(static_cast<size_t>(w) * h), U(Y.size()), V(Y.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = &p.bgr[(static_cast<size_t>(y) * p.width + x) * 3];
            const int l = (117 * s[0] + 601 * s[1] + 306 * s[2]) >> 10;
            const size_t i = static_cast<size_t>(y) * w + x;
            Y[i] = l;
            // 131072 is 128 x 1024, so grey gives 128. Pure blue has luma 29 and U = (226 * 578 +
            // 131072) >> 10 = 255.
            U[i] = std::min(std::max(((s[0] - l) * 578 + 131072) >> 10, 0), 255);
            V[i] = std::min(std::max(((s[2] - l) * 730 + 131072) >> 10, 0), 255);
        }
    // Chroma averaged over 2 x 1 (4:2:2) or 2 x 2 (4:2:0) pixels.
    auto chroma = [&](const std::vector<int>& c, int cx, int cy, bool half) {
        // Without halving, y1 equals y0 and the row's two pixels count twice, so one divisor
        // serves both cases: 100 and 103 give (406 + 2) / 4 = 102.
        const int y0 = half ? 2 * cy : cy, y1 = half ? y0 + 1 : y0;
        const int sum = c[y0 * w + 2 * cx] + c[y0 * w + 2 * cx + 1] + c[y1 * w + 2 * cx] + c[y1 * w + 2 * cx + 1];
        return static_cast<uint8_t>((sum + 2) / 4);
    };
    YuvPicture out;
    ImageBuffer& im = out.image;
    im.format = format;
    im.width = w;
    im.height = h;
    auto make = [&](int k, int rowBytes, int rows) {
        im.pitch[k] = rowBytes + (pad ? pad[k] : 0);
        out.plane[k].assign(static_cast<size_t>(im.pitch[k]) * rows, 0);
        im.plane[k] = out.plane[k].data();
    };
    switch (format) {
        case 0x501: case 0x503: case 0x506: {
            // Byte of Y0, Y1, U, V in a pixel pair.
            int o[4] = {0, 2, 1, 3};
            // The resulting byte orders are Y0 U Y1 V for 0x501, U Y0 V Y1 for 0x503 and Y1 U Y0 V
            // for 0x506.
            if (format == 0x503) { o[0] = 1; o[1] = 3; o[2] = 0; o[3] = 2; }
            if (format == 0x506) { o[0] = 2; o[1] = 0; }
            make(0, 2 * w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2) {
                    uint8_t* q = im.plane[0] + y * im.pitch[0] + 2 * x;
                    q[o[0]] = static_cast<uint8_t>(Y[y * w + x]);
                    q[o[1]] = static_cast<uint8_t>(Y[y * w + x + 1]);
                    q[o[2]] = chroma(U, x / 2, y, false);
                    q[o[3]] = chroma(V, x / 2, y, false);
                }
            break;
        }
        default: {
            make(0, w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) im.plane[0][y * im.pitch[0] + x] = static_cast<uint8_t>(Y[y * w + x]);
            // These three formats halve chroma vertically; other values reaching this branch keep
            // one chroma row per luma row.
            const bool half = format == 0x601 || format == 0x801 || format == 0x802;
            const int ch = half ? h / 2 : h;
            if (format == 0x601 || format == 0x603) {
                make(1, w / 2, ch);
                make(2, w / 2, ch);
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < w / 2; ++x) {
                        im.plane[1][y * im.pitch[1] + x] = chroma(U, x, y, half);
                        im.plane[2][y * im.pitch[2] + x] = chroma(V, x, y, half);
                    }
            } else {
                // Interleaved chroma needs w bytes per row: w / 2 pairs of U and V.
                make(1, w, ch);
                const bool vFirst = format == 0x802;
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < w / 2; ++x) {
                        im.plane[1][y * im.pitch[1] + 2 * x + (vFirst ? 1 : 0)] = chroma(U, x, y, half);
                        im.plane[1][y * im.pitch[1] + 2 * x + (vFirst ? 0 : 1)] = chroma(V, x, y, half);
                    }
            }
        }
    }
    // Returning keeps the vectors' buffers, so the plane pointers stay valid. A later copy of the
    // struct would still point into the picture it was copied from.
    return out;
}

}  // namespace detect_test
