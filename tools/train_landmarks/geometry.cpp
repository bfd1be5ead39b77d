#include "tools/train_landmarks/geometry.h"

#include <algorithm>
#include <cmath>

namespace lmt {

bool cropUpright(const Gray& image, const IRect& f, Crop* out) {
    if (f.left < 0 || f.top < 0 || f.right >= image.w || f.bottom >= image.h || f.right - f.left < 20 ||
        f.bottom - f.top < 20)
        return false;
    int W = f.right - f.left;
    int H = (f.bottom - f.top) * 12 / 10;
    if (f.top + H > image.h) H = image.h - 1 - f.top;
    float scale = 1.0f;
    int32_t s = 1024;
    if (W * H >= 160000) {
        scale = static_cast<float>(std::max(W, H)) / 400.0f;
        s = static_cast<int32_t>(scale * 1024.0f);
        W = static_cast<int>(static_cast<float>(W) / scale);
        H = static_cast<int>(static_cast<float>(H) / scale);
    }
    out->img.w = W;
    out->img.h = H;
    out->img.px.assign(static_cast<size_t>(W) * H, 0);
    for (int j = 0; j < H; ++j) {
        const int sy = s == 1024 ? j : (j * s + 512) >> 10;
        for (int i = 0; i < W; ++i) {
            const int sx = s == 1024 ? i : (i * s + 512) >> 10;
            out->img.px[static_cast<size_t>(j) * W + i] = image.at(f.left + sx, f.top + sy);
        }
    }
    out->heightExcess = H - W;
    out->scale = scale;
    out->scaleQ10 = s;
    return true;
}

void sampleRegion(const Gray& src, int x, int y, int w, int h, bool mirror, int dw, int dh, Gray* dst) {
    dst->w = dw;
    dst->h = dh;
    dst->px.assign(static_cast<size_t>(dw) * dh, 0);
    const int64_t sx = dw ? (static_cast<int64_t>(w) << 16) / dw : 1;
    const int64_t sy = dh ? (static_cast<int64_t>(h) << 16) / dh : 1;
    for (int j = 0; j < dh; ++j) {
        const int64_t v = (static_cast<int64_t>(y) << 16) + sy * j;
        const int V = static_cast<int>(v >> 16);
        const int64_t fv = v - (static_cast<int64_t>(V) << 16);
        for (int i = 0; i < dw; ++i) {
            const int64_t u = (static_cast<int64_t>(x) << 16) + sx * i;
            const int U = static_cast<int>(u >> 16);
            const int64_t fu = u - (static_cast<int64_t>(U) << 16);
            int U1 = U + 1, V1 = V + 1;
            if (V1 > y + h - 1 || U1 > x + w - 1) {
                U1 = U;
                V1 = V;
            }
            const int64_t a = src.at(U, V), b = src.at(U1, V), c = src.at(U, V1), d = src.at(U1, V1);
            const int64_t top = (a * 65536 + fu * (b - a)) >> 16;
            const int64_t bot = (c * 65536 + fu * (d - c)) >> 16;
            const int64_t val = (top * 65536 + fv * (bot - top)) >> 16;
            dst->px[static_cast<size_t>(j) * dw + (mirror ? dw - 1 - i : i)] = static_cast<uint8_t>(val);
        }
    }
}

EyeWindow eyeWindow(const Gray& crop, int k) {
    // Face box {0, 0, w - 1, min(w - 1, h - 1)}: W and H are right - left and bottom - top.
    const int W = crop.w - 1, H = std::min(crop.w - 1, crop.h - 1);
    EyeWindow e;
    e.w = W * 18 / 24;
    e.h = H * 18 / 24;
    e.x = k == 0 ? 0 : W * 6 / 24;
    e.y = 0;
    e.mirror = k == 1;
    return e;
}

double patchX(const EyeWindow& w, double cropX) {
    const double sx = static_cast<double>((static_cast<int64_t>(w.w) << 16) / kEyePatch) / 65536.0;
    const double i = (cropX - w.x) / sx;
    return w.mirror ? kEyePatch - 1 - i : i;
}

double patchY(const EyeWindow& w, double cropY) {
    const double sy = static_cast<double>((static_cast<int64_t>(w.h) << 16) / kEyePatch) / 65536.0;
    return (cropY - w.y) / sy;
}

Gray resizeNearest(const Gray& src, int dw, int dh) {
    Gray d;
    d.w = dw;
    d.h = dh;
    d.px.resize(static_cast<size_t>(dw) * dh);
    for (int j = 0; j < dh; ++j) {
        const int sy = static_cast<int>(static_cast<int64_t>(j) * src.h / dh);
        for (int i = 0; i < dw; ++i) {
            const int sx = static_cast<int>(static_cast<int64_t>(i) * src.w / dw);
            d.px[static_cast<size_t>(j) * dw + i] = src.at(sx, sy);
        }
    }
    return d;
}

Gray subImage(const Gray& src, const IRect& r) {
    Gray d;
    d.w = r.right - r.left + 1;
    d.h = r.bottom - r.top + 1;
    d.px.resize(static_cast<size_t>(d.w) * d.h);
    for (int j = 0; j < d.h; ++j)
        for (int i = 0; i < d.w; ++i) d.px[static_cast<size_t>(j) * d.w + i] = src.at(r.left + i, r.top + j);
    return d;
}

namespace {

Region finishRegion(const Gray& crop, IRect r, int width) {
    Region g;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, crop.w - 1);
    r.bottom = std::min(r.bottom, crop.h - 1);
    if (r.right < r.left || r.bottom < r.top) return g;  // empty after clamping
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    g.scale = w / static_cast<double>(width);
    const int ow = static_cast<int>(w / g.scale + 0.5), oh = static_cast<int>(h / g.scale + 0.5);
    if (ow < 1 || oh < 1) return g;
    g.img = resizeNearest(subImage(crop, r), ow, oh);
    g.ox = r.left;
    g.oy = r.top;
    g.ok = true;
    return g;
}

}  // namespace

Region cutNoseRegion(const Gray& crop, int p0x, int p0y, int p7x, int p7y) {
    const int mx = (p7x + p0x) / 2, my = (p7y + p0y) / 2;
    const int dx = p7x - p0x, dy = p7y - p0y;
    const int d = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    const double th = dy == 0 ? M_PI / 2 : std::atan(std::fabs(static_cast<double>(dx)) / std::fabs(static_cast<double>(dy)));
    const double sg = dy < 0 ? 1.0 : -1.0;
    const double c = std::cos(th), s = std::sin(th);
    const int xa = static_cast<int>(mx + sg * c * 0.2 * d + 0.5), xb = static_cast<int>(mx + sg * c * 1.1 * d + 0.5);
    const int ya = static_cast<int>(my + s * 0.2 * d + 0.5), yb = static_cast<int>(my + s * 1.1 * d + 0.5);
    IRect r;
    if (dy < 0) {
        r.left = static_cast<int>(xa - s * d * 0.5 + 0.5);
        r.right = static_cast<int>(xb + s * d * 0.5 + 0.5);
    } else {
        r.left = static_cast<int>(xb - s * d * 0.5 + 0.5);
        r.right = static_cast<int>(xa + s * d * 0.5 + 0.5);
    }
    r.top = static_cast<int>(ya - c * d * 0.5 + 0.5);
    r.bottom = static_cast<int>(yb + c * d * 0.5 + 0.5);
    return finishRegion(crop, r, 36);
}

Region cutMouthRegion(const Gray& crop, int heightExcess, int p0x, int p0y, int p7x, int p7y) {
    const int W = crop.w, H = crop.h, base = H - heightExcess;
    auto rnd = [](double v) { return static_cast<int>(v + 0.5); };
    const int a = rnd(0.3 * W);
    const int b = rnd((a / 2) * 0.875);
    const int c = rnd(0.806 * base);
    const int e = rnd(0.1 * base);
    const int limit = c + b + e;
    const int my = (p7y + p0y) / 2;
    const int dx = p7x - p0x, dy = p7y - p0y;
    const int d = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    IRect r;
    r.left = 3 * W / 20;
    r.right = 17 * W / 20;
    r.top = my + d / 2;
    r.bottom = my + 18 * d / 10;
    if (r.bottom < limit) r.bottom = limit;
    if (r.top >= 75 * H / 100) r.top = H / 2;
    if (r.bottom >= H) r.bottom = H - 1;
    return finishRegion(crop, r, 54);
}

float detectionScale(int w, int h) {
    if (w < 160 && h < 160) return 1.0f;
    return static_cast<float>(std::max(w, h)) / 160.0f;
}

Gray detectionImage(const Gray& src, float k) {
    const int sw = static_cast<int>(static_cast<float>(src.w) / k + 0.5f);
    const int sh = static_cast<int>(static_cast<float>(src.h) / k + 0.5f);
    const int32_t s = static_cast<int32_t>(k * 1024.0f);
    Gray d;
    d.w = sw;
    d.h = sh;
    d.px.resize(static_cast<size_t>(sw) * sh);
    for (int y = 0; y < sh; ++y) {
        const int sy = std::min((y * s + 512) >> 10, src.h - 1);
        for (int x = 0; x < sw; ++x) {
            const int sx = std::min((x * s + 512) >> 10, src.w - 1);
            d.px[static_cast<size_t>(y) * sw + x] = src.at(sx, sy);
        }
    }
    return d;
}

void integral(const Gray& g, Integral* out) {
    out->w = g.w;
    out->h = g.h;
    const int R = g.w + 1;
    out->s.assign(static_cast<size_t>(R) * (g.h + 1), 0);
    out->q.assign(static_cast<size_t>(R) * (g.h + 1), 0);
    for (int y = 0; y < g.h; ++y) {
        uint32_t rs = 0, rq = 0;
        for (int x = 0; x < g.w; ++x) {
            const uint32_t v = g.at(x, y);
            rs += v;
            rq += v * v;
            const size_t i = static_cast<size_t>(y + 1) * R + x + 1, up = static_cast<size_t>(y) * R + x + 1;
            out->s[i] = static_cast<int32_t>(static_cast<uint32_t>(out->s[up]) + rs);
            out->q[i] = static_cast<int32_t>(static_cast<uint32_t>(out->q[up]) + rq);
        }
    }
}

}  // namespace lmt
