#include "tests/detect/jpeg_picture.h"

#include <cmath>

#include <algorithm>
#include <cstdio>

#include <jpeglib.h>

namespace detect_test {

bool LoadJpeg(const std::string& path, BgrPicture* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->bgr.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
    std::vector<uint8_t> row(static_cast<size_t>(out->width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* rows[1] = {row.data()};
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
            if (orientation == 2) { u = d - 1 - j; v = i; }
            else if (orientation == 3) { u = j; v = d - 1 - i; }
            else if (orientation == 4) { u = d - 1 - i; v = d - 1 - j; }
            const int tx = dx + i, ty = dy + j;
            if (tx < 0 || ty < 0 || tx >= dst->width || ty >= dst->height) continue;
            // Mean of the source pixels this pixel covers (at least one).
            const int x0 = x + u * s / d, x1 = std::max(x + (u + 1) * s / d, x0 + 1);
            const int y0 = y + v * s / d, y1 = std::max(y + (v + 1) * s / d, y0 + 1);
            int sum[3] = {0, 0, 0}, n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += src.bgr[(static_cast<size_t>(sy) * src.width + sx) * 3 + c];
                    ++n;
                }
            if (n == 0) continue;
            for (int c = 0; c < 3; ++c)
                dst->bgr[(static_cast<size_t>(ty) * dst->width + tx) * 3 + c] = static_cast<uint8_t>(sum[c] / n);
        }
}

void PasteTurned(const BgrPicture& src, double cx, double cy, double r, BgrPicture* dst, double dx, double dy,
                 double k, double deg) {
    const double a = deg * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
    const double reach = r * k;
    for (int ty = static_cast<int>(dy - reach); ty <= static_cast<int>(dy + reach) + 1; ++ty)
        for (int tx = static_cast<int>(dx - reach); tx <= static_cast<int>(dx + reach) + 1; ++tx) {
            if (tx < 0 || ty < 0 || tx >= dst->width || ty >= dst->height) continue;
            const double ox = (tx - dx) / k, oy = (ty - dy) / k;
            if (ox * ox + oy * oy > r * r) continue;
            // Inverse turn: the destination offset back into the upright source.
            const double sx = cx + ox * c - oy * s, sy = cy + ox * s + oy * c;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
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

}  // namespace detect_test
