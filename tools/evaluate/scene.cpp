#include "tools/evaluate/scene.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cmath>
#include <random>

namespace evaluate {

const int kBandEdges[kBandCount + 1] = {20, 24, 48, 96, 300};
const char* const kSourceNames[3] = {"web faces", "MTFL", "HELEN"};

namespace {

constexpr double kPi = 3.14159265358979323846;

// Pasting area around the face, in box sides: an ellipse centred a little below the box
// centre, solid out to kSolid of its radius and fading to nothing at its rim.
constexpr double kMaskRx = 0.75;
constexpr double kMaskRy = 0.90;
constexpr double kMaskDown = 0.05;
constexpr double kSolid = 0.65;
constexpr double kRollJitter = 5.0;  // degrees of random roll around the class angle

struct Rgb {
    double c[3];
};

Rgb sample(const porcelane::RgbImage& img, double x, double y) {
    x = std::min(std::max(x, 0.0), img.width - 1.0);
    y = std::min(std::max(y, 0.0), img.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), std::max(img.width - 2, 0));
    const int y0 = std::min(static_cast<int>(y), std::max(img.height - 2, 0));
    const int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const double fx = x - x0, fy = y - y0;
    const uint8_t* p00 = &img.pixels[(static_cast<size_t>(y0) * img.width + x0) * 3];
    const uint8_t* p01 = &img.pixels[(static_cast<size_t>(y0) * img.width + x1) * 3];
    const uint8_t* p10 = &img.pixels[(static_cast<size_t>(y1) * img.width + x0) * 3];
    const uint8_t* p11 = &img.pixels[(static_cast<size_t>(y1) * img.width + x1) * 3];
    Rgb out;
    for (int k = 0; k < 3; ++k)
        out.c[k] = (p00[k] * (1 - fx) + p01[k] * fx) * (1 - fy) + (p10[k] * (1 - fx) + p11[k] * fx) * fy;
    return out;
}

double smoothstep(double t) {
    t = std::min(std::max(t, 0.0), 1.0);
    return t * t * (3 - 2 * t);
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::min(std::max(std::lround(v), 0L), 255L)); }

// The photo scaled to cover the picture (with a random extra zoom up to 25%), a random
// crop of it, mirrored at random. Area-averaged where it shrinks, bilinear where it grows.
porcelane::RgbImage background(const porcelane::RgbImage& photo, std::mt19937& rng) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    const double cover = std::max(static_cast<double>(kPictureWidth) / photo.width,
                                  static_cast<double>(kPictureHeight) / photo.height);
    const double scale = cover * (1.0 + 0.25 * u01(rng));  // picture pixels per photo pixel
    const double spanX = photo.width * scale - kPictureWidth, spanY = photo.height * scale - kPictureHeight;
    const double ox = spanX * u01(rng), oy = spanY * u01(rng);
    const bool flip = (rng() & 1) != 0;
    const int sub = scale < 0.75 ? std::min(4, static_cast<int>(std::ceil(1.0 / scale))) : 1;
    porcelane::RgbImage out;
    out.width = kPictureWidth;
    out.height = kPictureHeight;
    out.pixels.resize(static_cast<size_t>(kPictureWidth) * kPictureHeight * 3);
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            double acc[3] = {0, 0, 0};
            for (int sj = 0; sj < sub; ++sj)
                for (int si = 0; si < sub; ++si) {
                    const double px = x - 0.5 + (si + 0.5) / sub, py = y - 0.5 + (sj + 0.5) / sub;
                    double sx = (px + 0.5 + ox) / scale - 0.5;
                    const double sy = (py + 0.5 + oy) / scale - 0.5;
                    if (flip) sx = photo.width - 1 - sx;
                    const Rgb c = sample(photo, sx, sy);
                    for (int k = 0; k < 3; ++k) acc[k] += c.c[k];
                }
            uint8_t* p = &out.pixels[(static_cast<size_t>(y) * kPictureWidth + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = toByte(acc[k] / (sub * sub));
        }
    return out;
}

// Pastes a face with its box centred at (cx, cy), box side `side` picture pixels, the face
// turned by `angle` degrees (counter-clockwise as seen: positive turns the face's top
// toward the picture's left), mirrored left-right when asked.
void pasteFace(porcelane::RgbImage* pic, const SourceFace& f, double cx, double cy, double side, double angle,
               bool mirror, bool grey) {
    const Framing fr = frameFace(f);
    const double a = angle * kPi / 180.0;
    const Pt ux = {std::cos(a), -std::sin(a)};  // the face's eye line in the picture
    const Pt uy = {std::sin(a), std::cos(a)};   // toward its chin
    const double s = fr.side / side;           // source pixels per picture pixel
    const int sub = s > 1.5 ? std::min(4, static_cast<int>(std::ceil(s))) : 1;
    const double feather = std::max(1.5, 0.06 * fr.side);
    const double* v = f.valid;
    const double reach = kMaskRy * side + kMaskDown * side + 2;
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - reach)));
    const int x1 = std::min(pic->width - 1, static_cast<int>(std::ceil(cx + reach)));
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - reach)));
    const int y1 = std::min(pic->height - 1, static_cast<int>(std::ceil(cy + reach)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double lx = dx * ux.x + dy * ux.y, ly = dx * uy.x + dy * uy.y;
            const double nx = lx / (kMaskRx * side), ny = (ly - kMaskDown * side) / (kMaskRy * side);
            const double r = std::sqrt(nx * nx + ny * ny);
            if (r >= 1.0) continue;
            const double me = r <= kSolid ? 1.0 : smoothstep((1.0 - r) / (1.0 - kSolid));
            // Where the crop ran past its photo, the rest is repeated border: fade it out.
            double fx = (mirror ? -lx : lx) * s, fy = ly * s;
            const double sx0 = fr.centre.x + fx * fr.ax.x + fy * fr.ay.x;
            const double sy0 = fr.centre.y + fx * fr.ax.y + fy * fr.ay.y;
            const double inside = std::min(std::min(sx0 - (v[0] - 0.5), (v[2] - 0.5) - sx0),
                                           std::min(sy0 - (v[1] - 0.5), (v[3] - 0.5) - sy0));
            const double m = me * smoothstep(inside / feather);
            if (m <= 0.0) continue;
            double acc[3] = {0, 0, 0};
            for (int sj = 0; sj < sub; ++sj)
                for (int si = 0; si < sub; ++si) {
                    const double qx = dx - 0.5 + (si + 0.5) / sub, qy = dy - 0.5 + (sj + 0.5) / sub;
                    const double qlx = qx * ux.x + qy * ux.y, qly = qx * uy.x + qy * uy.y;
                    fx = (mirror ? -qlx : qlx) * s;
                    fy = qly * s;
                    const Rgb c = sample(*f.img, fr.centre.x + fx * fr.ax.x + fy * fr.ay.x,
                                         fr.centre.y + fx * fr.ax.y + fy * fr.ay.y);
                    for (int k = 0; k < 3; ++k) acc[k] += c.c[k];
                }
            if (grey) acc[0] = acc[1] = acc[2] = 0.299 * acc[0] + 0.587 * acc[1] + 0.114 * acc[2];
            uint8_t* p = &pic->pixels[(static_cast<size_t>(y) * pic->width + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = toByte(m * acc[k] / (sub * sub) + (1.0 - m) * p[k]);
        }
}

// Log-uniform in [lo, hi).
double logUniform(double lo, double hi, double u) { return lo * std::exp(u * std::log(hi / lo)); }

// Sides of the `count` faces of one picture. Mixed: each face draws its band evenly and
// its side log-uniform in it (the generator's original draw order, kept so that a seed
// gives the same pictures as before). Grouped: the picture draws one band evenly and a
// size s log-uniform in it; each face's side is log-uniform in [s / 1.25, s * 1.25]
// clipped to the band.
std::vector<double> drawSides(std::mt19937& rng, int count, SizeMode mode) {
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    std::vector<double> sides;
    if (mode == kSizesMixed) {
        for (int i = 0; i < count; ++i) {
            const int b = static_cast<int>(rng() % kBandCount);
            sides.push_back(logUniform(kBandEdges[b], kBandEdges[b + 1], u01(rng)));
        }
        return sides;
    }
    constexpr double kSpread = 1.25;
    const int b = static_cast<int>(rng() % kBandCount);
    const double lo = kBandEdges[b], hi = kBandEdges[b + 1];
    const double s = logUniform(lo, hi, u01(rng));
    const double flo = std::max(lo, s / kSpread), fhi = std::min(hi, s * kSpread);
    for (int i = 0; i < count; ++i) sides.push_back(logUniform(flo, fhi, u01(rng)));
    return sides;
}

double orientationAngle(int orientation) {
    switch (orientation) {
    case 2: return 90.0;
    case 3: return -90.0;
    case 4: return 180.0;
    default: return 0.0;
    }
}

}  // namespace

namespace {
// The tilted classes' turn in degrees (30 unless the run asks for another), with the names
// and legend lines made from it.
struct Tilt {
    double degrees = 0;
    std::string names[2], text[2];
    explicit Tilt(double d) { set(d); }
    void set(double d) {
        degrees = d;
        char b[160];
        for (int k = 0; k < 2; ++k) {
            std::snprintf(b, sizeof b, "tilt%c%g", k == 0 ? '+' : '-', d);
            names[k] = b;
            std::snprintf(b, sizeof b,
                          "frontal face turned %g degrees in the picture plane, its top toward the %s (upright picture)",
                          d, k == 0 ? "left" : "right");
            text[k] = b;
        }
    }
};
Tilt gTilt(30.0);
}  // namespace

void setTiltAngle(double degrees) { gTilt.set(degrees); }

const char* className(int faceClass) {
    static const char* names[kClassCount] = {"frontal", nullptr, nullptr, "half-L", "half-R"};
    if (faceClass == kTiltLeft || faceClass == kTiltRight) return gTilt.names[faceClass - kTiltLeft].c_str();
    return names[faceClass];
}

const char* classDescription(int faceClass) {
    static const char* text[kClassCount] = {"upright frontal face", nullptr, nullptr,
                                            "half-profile, nose toward the picture's left (upright picture)",
                                            "half-profile, nose toward the picture's right (upright picture)"};
    if (faceClass == kTiltLeft || faceClass == kTiltRight) return gTilt.text[faceClass - kTiltLeft].c_str();
    return text[faceClass];
}

const char* sizeModeName(SizeMode mode) { return mode == kSizesMixed ? "mixed" : "grouped"; }

int bandOf(double side) {
    for (int b = 0; b < kBandCount - 1; ++b)
        if (side < kBandEdges[b + 1]) return b;
    return kBandCount - 1;
}

FacePools buildPools(const HeldOut& data) {
    FacePools p;
    for (size_t i = 0; i < data.faces.size(); ++i) {
        const SourceFace& f = data.faces[i];
        if (isFrontal(f)) p.frontal.push_back(static_cast<int>(i));
        const int side = halfProfileSide(f);
        if (side < 0) p.halfNoseLeft.push_back(static_cast<int>(i));
        if (side > 0) p.halfNoseRight.push_back(static_cast<int>(i));
    }
    return p;
}

Scene makeScene(const HeldOut& data, const FacePools& pools, int faceClass, int orientation, uint32_t seed,
                int index, bool greyFaces, SizeMode sizes) {
    std::seed_seq seq{seed, static_cast<uint32_t>(faceClass), static_cast<uint32_t>(orientation),
                      static_cast<uint32_t>(index)};
    std::mt19937 rng(seq);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    Scene scene;
    scene.picture = background(data.negatives[rng() % data.negatives.size()], rng);

    // One to four faces, sized per the mode, placed largest first where their pasting
    // areas keep clear of each other.
    const int wanted = 1 + static_cast<int>(rng() % 4);
    std::vector<double> sides = drawSides(rng, wanted, sizes);
    std::sort(sides.begin(), sides.end(), std::greater<double>());
    const double tilt = faceClass == kTiltLeft ? gTilt.degrees : faceClass == kTiltRight ? -gTilt.degrees : 0.0;
    for (double side : sides) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            const double half = side / 2;
            const double cx = half + 1 + u01(rng) * (kPictureWidth - side - 3);
            const double cy = half + 1 + u01(rng) * (kPictureHeight - side - 3);
            bool clear = true;
            for (const TruthFace& t : scene.faces)
                clear = clear && std::hypot(cx - t.cx, cy - t.cy) >= 0.95 * (side + t.side);
            if (!clear) continue;
            const SourceFace* face;
            bool mirror;
            if (faceClass == kHalfLeft || faceClass == kHalfRight) {
                const size_t nl = pools.halfNoseLeft.size(), n = nl + pools.halfNoseRight.size();
                const size_t k = rng() % n;
                const bool noseLeft = k < nl;
                face = &data.faces[noseLeft ? pools.halfNoseLeft[k] : pools.halfNoseRight[k - nl]];
                mirror = noseLeft != (faceClass == kHalfLeft);
            } else {
                face = &data.faces[pools.frontal[rng() % pools.frontal.size()]];
                mirror = (rng() & 1) != 0;
            }
            const double roll = kRollJitter * (2 * u01(rng) - 1);
            pasteFace(&scene.picture, *face, cx, cy, side, orientationAngle(orientation) + tilt + roll, mirror,
                      greyFaces);
            scene.faces.push_back({cx, cy, side, orientation, face->source});
            break;
        }
    }
    return scene;
}

Scene makeNegativeScene(const HeldOut& data, uint32_t seed, int index) {
    std::seed_seq seq{seed, 0xFACEu, static_cast<uint32_t>(index)};
    std::mt19937 rng(seq);
    Scene scene;
    scene.picture = background(data.negatives[index % data.negatives.size()], rng);
    return scene;
}

}  // namespace evaluate
