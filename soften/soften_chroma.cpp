#include "soften/soften_chroma.h"

namespace vgm {

namespace {

// Strength of the evening at full skin weight, Q8.
constexpr int32_t kStrengthQ8 = 160;
// Deviations up to kEvenFull chroma levels are evened fully, from kEvenNone on not at all.
constexpr int32_t kEvenFull = 3;
constexpr int32_t kEvenNone = 10;

// The chroma samples of the face area: every one whose pixels lie inside it.
struct ChromaArea {
    int32_t cx0, cx1, cy0, cy1;
    int32_t w() const { return cx1 - cx0; }
    int32_t h() const { return cy1 - cy0; }
};

ChromaArea areaOf(const Layout& pic, const FaceJob& job) {
    ChromaArea a;
    // Sample cx covers pixels 2cx and 2cx + 1 (rows alike when halved); the lone last
    // column or row of an odd size has no sample, so x1 / 2 never passes chromaCols.
    a.cx0 = (job.x0 + 1) / 2;
    a.cx1 = job.x1 / 2 < pic.chromaCols ? job.x1 / 2 : pic.chromaCols;
    if (pic.chromaShiftY == 0) {
        a.cy0 = job.y0;
        a.cy1 = job.y1 < pic.chromaRows ? job.y1 : pic.chromaRows;
    } else {
        a.cy0 = (job.y0 + 1) / 2;
        a.cy1 = job.y1 / 2 < pic.chromaRows ? job.y1 / 2 : pic.chromaRows;
    }
    return a;
}

size_t aligned(uint64_t bytes) { return static_cast<size_t>((bytes + 15) & ~static_cast<uint64_t>(15)); }

}  // namespace

uint64_t chromaScratchBytes(const Layout& picture, const FaceJob& job) {
    const ChromaArea a = areaOf(picture, job);
    if (a.w() <= 0 || a.h() <= 0) return 0;
    const uint64_t n = static_cast<uint64_t>(a.w()) * a.h();
    return aligned(n * 2) + 2 * aligned(n) + 3 * aligned(static_cast<uint64_t>(a.w()) * 4);
}

void evenChroma(const Layout& pic, const FaceJob& job, const ChromaWeights& wt, void* scratch) {
    const ChromaArea a = areaOf(pic, job);
    const int32_t cw = a.w(), ch = a.h();
    if (cw <= 0 || ch <= 0) return;
    const size_t n = static_cast<size_t>(cw) * ch;
    uint8_t* base = static_cast<uint8_t*>(scratch);
    uint16_t* weight = reinterpret_cast<uint16_t*>(base);
    base += aligned(n * 2);
    uint8_t* us = base;
    base += aligned(n);
    uint8_t* vs = base;
    base += aligned(n);
    uint32_t* colW = reinterpret_cast<uint32_t*>(base);
    base += aligned(static_cast<uint64_t>(cw) * 4);
    uint32_t* colU = reinterpret_cast<uint32_t*>(base);
    base += aligned(static_cast<uint64_t>(cw) * 4);
    uint32_t* colV = reinterpret_cast<uint32_t*>(base);

    // Originals and weights; the weight of a sample is alpha at its first pixel.
    bool any = false;
    const int32_t cellShift = wt.scale == 4 ? 2 : (wt.scale == 2 ? 1 : 0);
    for (int32_t j = 0; j < ch; ++j) {
        const int32_t cy = a.cy0 + j;
        const uint8_t* uRow = pic.u + cy * pic.uPitch;
        const uint8_t* vRow = pic.v + cy * pic.vPitch;
        const int32_t gy = ((cy << pic.chromaShiftY) - job.y0) >> cellShift;
        const uint16_t* alphaRow = wt.alpha + static_cast<size_t>(gy) * wt.stride;
        const int32_t step = pic.chromaStep, x0 = job.x0, cx0 = a.cx0;
        uint8_t* uOut = us + static_cast<size_t>(j) * cw;
        uint8_t* vOut = vs + static_cast<size_t>(j) * cw;
        uint16_t* wOut = weight + static_cast<size_t>(j) * cw;
        uint32_t nonZero = 0;
        for (int32_t i = 0; i < cw; ++i) {
            const int32_t cx = cx0 + i;
            uOut[i] = uRow[cx * step];
            vOut[i] = vRow[cx * step];
            wOut[i] = alphaRow[(2 * cx - x0) >> cellShift];
            nonZero |= wOut[i];
        }
        any = any || nonZero != 0;
    }
    if (!any) return;

    uint16_t evenLut[256];
    for (int32_t d = 0; d < 256; ++d) {
        evenLut[d] = static_cast<uint16_t>(
            d <= kEvenFull ? 256 : (d >= kEvenNone ? 0 : (256 * (kEvenNone - d)) / (kEvenNone - kEvenFull)));
    }

    // Skin-weighted window means (weights 0 off the skin, so lips and eyes add nothing),
    // window clipped to the area; the luma window's radius on the chroma grid.
    int32_t rx = wt.radiusPixels / 2;
    int32_t ry = wt.radiusPixels >> pic.chromaShiftY;
    if (rx < 1) rx = 1;
    if (ry < 1) ry = 1;
    for (int32_t i = 0; i < cw; ++i) colW[i] = colU[i] = colV[i] = 0;
    auto addRow = [&](int32_t j) {
        const uint16_t* wr = weight + static_cast<size_t>(j) * cw;
        const uint8_t* ur = us + static_cast<size_t>(j) * cw;
        const uint8_t* vr = vs + static_cast<size_t>(j) * cw;
        for (int32_t i = 0; i < cw; ++i) {
            colW[i] += wr[i];
            colU[i] += static_cast<uint32_t>(wr[i]) * ur[i];
            colV[i] += static_cast<uint32_t>(wr[i]) * vr[i];
        }
    };
    auto subtractRow = [&](int32_t j) {
        const uint16_t* wr = weight + static_cast<size_t>(j) * cw;
        const uint8_t* ur = us + static_cast<size_t>(j) * cw;
        const uint8_t* vr = vs + static_cast<size_t>(j) * cw;
        for (int32_t i = 0; i < cw; ++i) {
            colW[i] -= wr[i];
            colU[i] -= static_cast<uint32_t>(wr[i]) * ur[i];
            colV[i] -= static_cast<uint32_t>(wr[i]) * vr[i];
        }
    };
    for (int32_t j = 0; j < ry && j < ch; ++j) addRow(j);
    for (int32_t j = 0; j < ch; ++j) {
        if (j + ry < ch) addRow(j + ry);
        if (j - ry - 1 >= 0) subtractRow(j - ry - 1);
        const int32_t cy = a.cy0 + j;
        uint8_t* uRow = pic.u + cy * pic.uPitch;
        uint8_t* vRow = pic.v + cy * pic.vPitch;
        uint32_t sw = 0, su = 0, sv = 0;
        for (int32_t i = 0; i < rx && i < cw; ++i) {
            sw += colW[i];
            su += colU[i];
            sv += colV[i];
        }
        for (int32_t i = 0; i < cw; ++i) {
            if (i + rx < cw) {
                sw += colW[i + rx];
                su += colU[i + rx];
                sv += colV[i + rx];
            }
            if (i - rx - 1 >= 0) {
                sw -= colW[i - rx - 1];
                su -= colU[i - rx - 1];
                sv -= colV[i - rx - 1];
            }
            const size_t k = static_cast<size_t>(j) * cw + i;
            const int32_t w = weight[k];
            if (w == 0 || sw == 0) continue;
            // One division per sample: su / sw = su * (2^20 / sw) / 2^20, exact enough
            // for 8-bit means (su * inverse stays below 2^29).
            const uint32_t inverse = (1u << 20) / sw;
            const int32_t mu = static_cast<int32_t>((su * inverse + (1u << 19)) >> 20);
            const int32_t mv = static_cast<int32_t>((sv * inverse + (1u << 19)) >> 20);
            const int32_t du = mu - us[k], dv = mv - vs[k];
            const int32_t adu = du < 0 ? -du : du, adv = dv < 0 ? -dv : dv;
            // One limiter for both components: a sample far off in either is not skin noise.
            const int32_t f = evenLut[adu > adv ? adu : adv];
            if (f == 0) continue;
            const int32_t gainQ8 = (((w * f) >> 8) * kStrengthQ8) >> 8;
            const int32_t cx = a.cx0 + i;
            uRow[cx * pic.chromaStep] = static_cast<uint8_t>(us[k] + ((gainQ8 * du + 128) >> 8));
            vRow[cx * pic.chromaStep] = static_cast<uint8_t>(vs[k] + ((gainQ8 * dv + 128) >> 8));
        }
    }
}

}  // namespace vgm
