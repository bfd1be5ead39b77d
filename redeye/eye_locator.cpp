// The eye locator of a face region.
#include "redeye/eye_locator.h"
#include "redeye/aligned_block.h"

#include <algorithm>
#include <cstring>

#include "models/redeye_locator_models.h"
#include "redeye/cluster.h"

namespace rde {

// Finds at most one eye box in the left half and one in the right half of a face region. The
// region is sampled into an upright patch, two integral tables are built from it, and a four-stage
// cascade of box features judges square windows of several sizes. Each window is scored as it
// stands and mirrored; the hits are clustered, the best-supported cluster of each half is kept,
// and its box is mapped back to picture pixels. Working memory comes from one stack pool, so
// blocks have to go back in reverse order. The cascade and the scaled offset tables share one
// running index over all weak classifiers.
const int32_t kLocatorStageSizes[4] = {5, 15, 50, 100};
// A stage passes when the sum of its look-up values is at or above its entry, so a slightly
// negative sum can still pass.
const int32_t kLocatorThresholds[4] = {-342, -268, -123, -89};

// Offsets are relative to the window's first pixel, with W as the row stride of the integral
// table. Integral entries include their own pixel, so the corners sit one pixel before the box: at
// s = 1024 and x = 3, X0 is 2, and x = 0 gives -1. This is why windows must start at column and
// row 1 or later.
int32_t scaleEyeFeature(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s, int32_t W,
                        bool mirrored, ScaledEyeFeature* out) {
    const int32_t win = (20 * s + 512) >> 10;
    int32_t X0 = (s * x - 512) >> 10;
    const int32_t Y0 = (s * y - 512) >> 10;
    // Kinds 0 and 1 fill slots 0 to 4 and 8 only; clearing first keeps the other slots at offset
    // 0.
    std::memset(out, 0, sizeof(*out));
    auto at = [W](int32_t X, int32_t Y) { return Y * W + X; };
    if (kind == 0) {
        // The half width is rounded and then doubled, so both halves cover the same number of
        // pixels and their sums can be compared directly. A half that rounds to nothing makes the
        // feature unusable at this scale.
        const int32_t m = (((s * w) >> 1) + 512) >> 10;
        if (m == 0) return -2;
        const int32_t hh = std::max(1, (s * h + 512) >> 10);
        int32_t X2 = X0 + 2 * m;
        if (mirrored) {
            // Mirroring reflects the box inside the scaled window. With s = 1024, x = 3 and w = 4
            // the normal box covers columns 3 to 6; here X2 = 20 - 1 - 3 = 16 and X0 = 12, which
            // covers columns 13 to 16.
            X2 = win - 1 - ((s * x) >> 10);
            X0 = X2 - 2 * m;
        }
        const int32_t Y1 = Y0 + hh;
        out->slot[0] = at(X0, Y0);
        out->slot[1] = at(X0 + m, Y0);
        out->slot[2] = at(X2, Y0);
        out->slot[3] = at(X0, Y1);
        out->slot[4] = at(X0 + m, Y1);
        out->slot[8] = at(X2, Y1);
        return 0;
    }
    if (kind == 1) {
        // Two boxes stacked vertically. The slots are filled column by column here, not row by row
        // as in kind 0, so that the same signed sum in RDE_EyeFeatureValue yields top minus
        // bottom.
        const int32_t m = (((s * h) >> 1) + 512) >> 10;
        if (m == 0) return -2;
        const int32_t ww = std::max(1, (s * w + 512) >> 10);
        int32_t X1 = X0 + ww;
        if (mirrored) {
            X1 = win - 1 - ((s * x) >> 10);
            X0 = X1 - ww;
        }
        const int32_t Y2 = Y0 + 2 * m;
        out->slot[0] = at(X0, Y0);
        out->slot[1] = at(X0, Y0 + m);
        out->slot[2] = at(X0, Y2);
        out->slot[3] = at(X1, Y0);
        out->slot[4] = at(X1, Y0 + m);
        out->slot[8] = at(X1, Y2);
        return 0;
    }
    // Four equal quarters, whose nine grid corners are stored row by row. Both half sizes have to
    // survive the rounding.
    if (kind == 4) {
        const int32_t m = (((s * w) >> 1) + 512) >> 10;
        const int32_t o = (((s * h) >> 1) + 512) >> 10;
        if (m == 0 || o == 0) return -2;
        int32_t X2 = X0 + 2 * m;
        if (mirrored) {
            X2 = win - 1 - ((s * x) >> 10);
            X0 = X2 - 2 * m;
        }
        const int32_t Y2 = Y0 + 2 * o;
        const int32_t xs[3] = {X0, X0 + m, X2}, ys[3] = {Y0, Y0 + o, Y2};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out->slot[3 * r + c] = at(xs[c], ys[r]);
        return 0;
    }
    return -3;
}

// Computes about 256 * value / d without dividing in the usual case. The shift t brings d into the
// range of the reciprocal table and is undone in the final shift: for d = 2048 and value = 40, t
// is 3, the reciprocal of 256 is 128, and 128 * 40 >> 10 gives 5. The deviation d must not be
// zero; the classifier rejects such windows beforehand.
int32_t perDeviation(const RecipTables& recip, int32_t value, int32_t d) {
    const int32_t t = d < 1024 ? 0 : (d <= 8191 ? 3 : 4);
    // A deviation above 16383 indexes past the 1,024-entry table: recipQ15 divides there.
    return static_cast<int32_t>((static_cast<int64_t>(recipQ15(recip, d >> t)) * value) >> (t + 7));
}

int32_t windowScaleLadder(int32_t W, int32_t H, int32_t window, int32_t stepQ10, int32_t* scales,
                          int32_t capacity) {
    const int64_t smax =
        std::min(static_cast<int64_t>(W) * 1024 / window, static_cast<int64_t>(H) * 1024 / window);
    // The climb ends on the first rung at or above smax, so the top rung can be larger than the
    // patch; the scan drops such windows by its own size test. stepQ10 has to be above 1024, or
    // the climb would not advance.
    int32_t s = 1024;
    while (s < smax) s = (s * stepQ10) >> 10;
    int32_t n = 0;
    // The descent truncates on its own and does not retrace the climb exactly. For a 30 x 30 patch
    // and ratio 1229, smax is 1536, the climb goes 1024, 1229, 1475, 1770, and the rungs stored
    // are 1770, 1474 and 1228; the next one, 1023, ends the loop.
    while (s >= 1024 && n < capacity) {
        scales[n++] = s;
        s = (s * 1024) / stepQ10;
    }
    return n;
}

int32_t eyeWindowScales(int32_t W, int32_t H, int32_t* scales, int32_t capacity) {
    return windowScaleLadder(W, H, 20, 1229, scales, capacity);
}

// The area must not be zero. A flat window of 400 pixels of value 10 has sum 4000 and squares
// 40000, so m is 2560, both terms are 6553600 and the variance is 0.
int64_t windowVariance(uint32_t sum, uint32_t squares, uint64_t area, uint64_t* mean) {
    const uint64_t m = (static_cast<uint64_t>(sum) * 256u) / area;
    // Larger square sums are divided before scaling, which drops the fraction of the mean square;
    // this is one way the result can fall slightly below zero.
    const uint64_t ex = squares < 65536u ? (static_cast<uint64_t>(squares) * 65536u) / area
                                         : (static_cast<uint64_t>(squares) / area) * 65536u;
    *mean = m;
    return static_cast<int64_t>(ex) - static_cast<int64_t>(m * m);
}

// At least one form must be alive: with neither, the last line would still judge the mirrored
// total. When both are alive, equal non-negative totals return the normal form, 1, and totals of
// -5 and 3 return 2.
int32_t pickCascadeForm(bool alive, bool aliveMirrored, int64_t total, int64_t totalMirrored) {
    if (alive && aliveMirrored) {
        if (total < 0 && totalMirrored < 0) return 0;
        return total < totalMirrored ? 2 : 1;
    }
    if (alive) return total >= 1 ? 1 : 0;
    return totalMirrored >= 1 ? 2 : 0;
}

}  // namespace rde

namespace {

bool formatWithLumaPlane(int32_t code) {
    return code == 52 || code == 53 || code == 54 || code == 57 || code == 58;
}

// Maps a value to one of the 16 look-up entries by a Q15 reciprocal of the bin width. With lower
// bound -100, width 16 and v = -20, 80 * 2048 >> 15 gives bin 5. Values outside the range go to
// the first or last bin, so the index stays inside the table.
int32_t binOf(int32_t v, const LocatorWeak& wk, const RecipTables& recip) {
    const int64_t b = (static_cast<int64_t>(v - wk.lowerBound) * rde::recipQ15(recip, wk.binWidth)) >> 15;
    return b < 0 ? 0 : (b > 15 ? 15 : static_cast<int32_t>(b));
}

}  // namespace

// Copies every s-th pixel into the patch, turning it by orientation. In cases 2 and 3 patch
// columns run along picture rows, so the caller has to swap cols and rows. Coordinates are not
// checked against the picture here; the caller must ensure that the whole sampled span lies inside
// it.
extern "C" int32_t RDE_SampleFacePatch(const uint8_t* luma, int32_t width, int32_t height, int32_t pitch,
                                       int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t* patch,
                                       int32_t cols, int32_t rows, int32_t patchPitch, int32_t s,
                                       int32_t orientation) {
    if (luma == nullptr || patch == nullptr || width > pitch || width <= 0 || height <= 0) return 0;
    if (orientation == 0) orientation = 1;
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
            int32_t x = 0, y = 0;
            switch (orientation) {
                case 1: x = left + s * j; y = top + s * i; break;
                // With left = 10, bottom = 100 and s = 2, patch row 3, column 5 reads picture
                // pixel x = 16, y = 90.
                case 2: x = left + s * i; y = bottom - s * j; break;
                case 3: x = right - s * i; y = top + s * j; break;
                default: x = left + s * (cols - 1 - j); y = top + s * (rows - 1 - i); break;
            }
            patch[i * patchPitch + j] = luma[static_cast<int64_t>(y) * pitch + x];
        }
    }
    return 1;
}

// Each entry holds the total of all pixels above and to the left, its own row and column included.
// It is formed from the running row total plus the entry directly above, so rows have to be
// processed top to bottom. Both tables are packed at width entries per row.
extern "C" void RDE_IntegralWithSquares(const uint8_t* bytes, int32_t width, int32_t height, int32_t* sum,
                                        int32_t* squares) {
    for (int32_t y = 0; y < height; ++y) {
        int32_t rowSum = 0, rowSq = 0;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = bytes[y * width + x];
            rowSum += v;
            rowSq += v * v;
            const int32_t i = y * width + x;
            sum[i] = rowSum + (y > 0 ? sum[i - width] : 0);
            squares[i] = rowSq + (y > 0 ? squares[i - width] : 0);
        }
    }
}

// Pops in the exact reverse of the build order, as the stack pool needs. It also serves half-built
// cascades: the builder clears the stage and weak arrays first, so whatever was not reached is
// null and skipped here.
extern "C" void RDE_FreeLocatorCascade(StackPool* pool, LocatorCascade* cascade) {
    if (pool == nullptr || cascade == nullptr) return;
    if (cascade->stages != nullptr) {
        for (int32_t st = cascade->stageCount - 1; st >= 0; --st) {
            LocatorStage& stage = cascade->stages[st];
            if (stage.weak == nullptr) continue;
            for (int32_t k = stage.weakCount - 1; k >= 0; --k) {
                if (stage.weak[k].lookup != nullptr) RDE_PoolPop(pool, stage.weak[k].lookup);
            }
            RDE_PoolPop(pool, stage.weak);
        }
        RDE_PoolPop(pool, cascade->stages);
    }
    RDE_PoolPop(pool, cascade);
}

// Copies the model tables into pool records. The caller owns the result and must hand it to
// RDE_FreeLocatorCascade after releasing anything pushed later. On a failed push all that was
// taken so far is given back and null is returned.
extern "C" LocatorCascade* RDE_BuildEyeLocatorCascade(StackPool* pool) {
    if (pool == nullptr) return nullptr;
    auto* cascade = static_cast<LocatorCascade*>(rde::pushAligned(pool, sizeof(LocatorCascade)));
    if (cascade == nullptr) return nullptr;
    cascade->stageCount = 4;
    cascade->stages = static_cast<LocatorStage*>(rde::pushAligned(pool, 4 * sizeof(LocatorStage)));
    if (cascade->stages == nullptr) {
        RDE_PoolPop(pool, cascade);
        return nullptr;
    }
    std::memset(cascade->stages, 0, 4 * sizeof(LocatorStage));
    const EyeLocatorModel& model = kEyeLocatorModel;
    // k counts weak classifiers across all stages, because the model tables are flat. The first
    // classifier of the third stage has k = 5 + 15 = 20, so its features start at byte 120, its
    // bin pair at 40 and its look-up row at 320.
    int32_t k = 0;
    for (int32_t st = 0; st < 4; ++st) {
        LocatorStage& stage = cascade->stages[st];
        const int32_t n = rde::kLocatorStageSizes[st];
        stage.weak = static_cast<LocatorWeak*>(rde::pushAligned(pool, static_cast<uint32_t>(n) * sizeof(LocatorWeak)));
        if (stage.weak == nullptr) {
            RDE_FreeLocatorCascade(pool, cascade);
            return nullptr;
        }
        std::memset(stage.weak, 0, static_cast<size_t>(n) * sizeof(LocatorWeak));
        // The count is set only once the array exists and is cleared, so a later failure can walk
        // it without meeting stray pointers.
        stage.weakCount = n;
        stage.threshold = rde::kLocatorThresholds[st];
        for (int32_t i = 0; i < n; ++i, ++k) {
            LocatorWeak& wk = stage.weak[i];
            const uint8_t* f = model.features + 6 * k;
            wk.source = f[0];
            wk.kind = f[1];
            wk.x = f[2];
            wk.y = f[3];
            wk.w = f[4];
            wk.h = f[5];
            wk.binCount = 16;
            wk.lookup = static_cast<int32_t*>(RDE_PoolPush(pool, 16 * sizeof(int32_t)));
            if (wk.lookup == nullptr) {
                RDE_FreeLocatorCascade(pool, cascade);
                return nullptr;
            }
            wk.lowerBound = model.bins[2 * k];
            wk.binWidth = model.bins[2 * k + 1];
            for (int32_t b = 0; b < 16; ++b) wk.lookup[b] = model.lookup[16 * k + b];
        }
    }
    return cascade;
}

// Fills one entry per weak classifier in cascade order, so the table needs room for the sum of all
// stage sizes. The first feature that cannot be scaled stops the loop and leaves the table partly
// filled; the scan then skips that scale.
extern "C" int32_t RDE_ScaleEyeFeatures(const LocatorCascade* cascade, int32_t patchWidth, int32_t scale,
                                        int32_t mirrored, ScaledEyeFeature* table) {
    int32_t k = 0;
    for (int32_t st = 0; st < cascade->stageCount; ++st) {
        const LocatorStage& stage = cascade->stages[st];
        for (int32_t i = 0; i < stage.weakCount; ++i, ++k) {
            const LocatorWeak& wk = stage.weak[i];
            const int32_t code =
                rde::scaleEyeFeature(wk.kind, wk.x, wk.y, wk.w, wk.h, scale, patchWidth, mirrored != 0, &table[k]);
            if (code != 0) return code;
        }
    }
    return 0;
}

// Returns the difference between the mean brightness of the feature's parts, times 256. Sizes
// arrive in Q8 and are rounded to whole pixels. For kind 0 with wq = 2048, hq = 1024 and a raw
// difference of 320, both reciprocals are those of 4, 1024 in Q12: 320 becomes 80 and then 5120,
// which is 20 * 256 for halves of 16 pixels.
extern "C" int32_t RDE_EyeFeatureValue(const RecipTables* recip, const int32_t* base, int32_t kind, int32_t wq,
                                       int32_t hq, const int32_t* o) {
    auto r = [](int32_t q) { return (q + 128) >> 8; };
    auto q12 = [recip](int32_t j) { return j >= 0 && j < 256 ? recip->q12[j] : (j > 0 ? 4096 / j : 0); };
    const int64_t P0 = base[o[0]], P1 = base[o[1]], P2 = base[o[2]], P3 = base[o[3]], P4 = base[o[4]];
    const int64_t P8 = base[o[8]];
    if (kind == 0) {
        // This is left half minus right half, expanded so that the shared middle corners count
        // twice.
        const int64_t diff = P0 - 2 * P1 + P2 - P3 + 2 * P4 - P8;
        return static_cast<int32_t>((q12(r(wq >> 1)) * ((diff * q12(r(hq))) >> 12)) >> 4);
    }
    if (kind == 1) {
        const int64_t diff = P0 - 2 * P1 + P2 - P3 + 2 * P4 - P8;
        return static_cast<int32_t>((q12(r(hq >> 1)) * ((diff * q12(r(wq))) >> 12)) >> 4);
    }
    if (kind == 4) {
        const int64_t P5 = base[o[5]], P6 = base[o[6]], P7 = base[o[7]];
        // The upper-left and lower-right quarters minus the other two; the centre corner belongs
        // to all four and so counts four times.
        const int64_t diff = P0 + P2 + P6 + P8 + 4 * P4 - 2 * (P1 + P3 + P5 + P7);
        return static_cast<int32_t>((q12(r(wq >> 1)) * ((diff * q12(r(hq >> 1))) >> 12)) >> 4);
    }
    return 0;
}

// Both corners are inclusive. The rectangle sum reads the row above and the column to the left,
// hence x and y of at least 1. The caller has to check y2, as the table height is not known here.
extern "C" int32_t RDE_WindowDeviation(const int32_t* sum, const int32_t* squares, int32_t W, int32_t x, int32_t y,
                                       int32_t x2, int32_t y2, int32_t* out) {
    if (out == nullptr || x < 1 || y < 1 || x2 >= W) return RDE_ERR_INVALID_ARG;
    const int64_t area = static_cast<int64_t>(x2 - x + 1) * (y2 - y + 1);
    auto rect = [&](const int32_t* t) {
        return static_cast<int64_t>(t[y2 * W + x2]) - t[(y - 1) * W + x2] - t[y2 * W + x - 1] +
               t[(y - 1) * W + x - 1];
    };
    // Cutting the difference to 32 bits makes it correct modulo 2^32, so wrapped table entries
    // still give the right window total as long as that total fits.
    const uint32_t s = static_cast<uint32_t>(rect(sum));
    const uint32_t q = static_cast<uint32_t>(rect(squares));
    uint64_t mean = 0;
    const int64_t variance = rde::windowVariance(s, q, static_cast<uint64_t>(area), &mean);
    *out = RDE_Isqrt32(variance > 0 ? static_cast<uint32_t>(std::min<int64_t>(variance, 0xFFFFFFFFLL)) : 0u);
    return 0;
}

// Runs the normal and the mirrored form side by side in one pass. Returns 1 or 2 for the form that
// won and -1 for a rejected window or one that cannot be judged.
extern "C" int32_t RDE_ClassifyEyeWindow(StackPool* pool, const LocatorCascade* cascade, const int32_t* sum,
                                         const int32_t* squares, int32_t W, int32_t H, int32_t x, int32_t y,
                                         int32_t x2, int32_t y2, const ScaledEyeFeature* normal,
                                         const ScaledEyeFeature* mirrored, int32_t) {
    if (pool == nullptr || cascade == nullptr || x < 1 || y < 1 || x2 >= W || y2 >= H) return -1;
    int32_t d = 0;
    // A window without contrast is dropped here, which also keeps zero out of the division by d.
    if (RDE_WindowDeviation(sum, squares, W, x, y, x2, y2, &d) != 0 || d == 0) return -1;
    const RecipTables& recip = *rde::recip(pool);
    const int32_t win = x2 - x + 1;
    const int32_t* base = sum + y * W + x;
    // Picture pixels per model pixel in Q8: a window of 30 gives 384, or 1.5 pixels.
    const int32_t unit = (win * 256) / 20;
    bool alive = true, aliveM = true;
    int64_t total = 0, totalM = 0;
    int32_t k = 0;
    for (int32_t st = 0; st < cascade->stageCount; ++st) {
        const LocatorStage& stage = cascade->stages[st];
        int64_t S = 0, SM = 0;
        for (int32_t i = 0; i < stage.weakCount; ++i, ++k) {
            const LocatorWeak& wk = stage.weak[i];
            int32_t v = 0, vm = 0;
            if (wk.source == 0) {
                const int32_t wq = unit * wk.w, hq = unit * wk.h;
                v = RDE_EyeFeatureValue(&recip, base, wk.kind, wq, hq, normal[k].slot);
                vm = RDE_EyeFeatureValue(&recip, base, wk.kind, wq, hq, mirrored[k].slot);
                // Mirrored offsets still subtract right from left, or one diagonal from the other,
                // while the reflected pattern has these parts swapped; the sign restores the
                // comparison. Kind 1 compares top with bottom, which mirroring leaves alone.
                if (wk.kind == 0 || wk.kind == 4) vm = -vm;
                v = rde::perDeviation(recip, v, d);
                vm = rde::perDeviation(recip, vm, d);
            } else if (wk.source != 2) {
                return -1;
            }
            // A classifier of source 2 measures nothing but still votes, with the bin that value 0
            // falls into.
            S += wk.lookup[binOf(v, wk, recip)];
            SM += wk.lookup[binOf(vm, wk, recip)];
        }
        // A form that fails one stage stays out for good. The window is given up as soon as both
        // are out, so most of the work of later stages is spared on poor windows.
        alive = alive && S >= stage.threshold;
        aliveM = aliveM && SM >= stage.threshold;
        if (!alive && !aliveM) return -1;
        total += S;
        totalM += SM;
    }
    const int32_t form = rde::pickCascadeForm(alive, aliveM, total, totalM);
    return form == 0 ? -1 : form;
}

extern "C" int32_t RDE_ScanEyeWindows(StackPool* pool, const LocatorCascade* cascade, const int32_t* sum,
                                      const int32_t* squares, int32_t W, int32_t H, FaceRect* boxes,
                                      int32_t maxBoxes) {
    if (pool == nullptr || cascade == nullptr || sum == nullptr || squares == nullptr || boxes == nullptr) return 0;
    if (W < 20 || H < 20 || maxBoxes <= 0) return 0;
    // Raw hits are collected well beyond maxBoxes, since many neighbouring windows fire on one eye
    // and their number decides the winner. When the store is full the scan ends; scales run from
    // large to small, so the smaller windows are the ones left out.
    const int32_t N = std::max(maxBoxes, 512);
    rde::PoolBlock store(pool, static_cast<uint32_t>(N) * sizeof(FaceRect));
    if (!store) return 0;
    auto* found = store.as<FaceRect>();
    int32_t count = 0;
    {
        rde::PoolBlock tables(pool, 2 * RDE_LOCATOR_WEAK * sizeof(ScaledEyeFeature));
        if (!tables) return 0;
        auto* normal = tables.as<ScaledEyeFeature>();
        ScaledEyeFeature* mirrored = normal + RDE_LOCATOR_WEAK;
        int32_t scales[64];
        const int32_t ns = rde::eyeWindowScales(W, H, scales, 64);
        for (int32_t si = 0; si < ns && count < N; ++si) {
            const int32_t s = scales[si];
            const int32_t win = (20 * s + 512) >> 10;
            // Only windows between one fifth and two fifths of the patch width are tried: for W =
            // 100, sides from 20 to 40.
            if (!(W <= 5 * win && 5 * win <= 2 * W)) continue;
            if (RDE_ScaleEyeFeatures(cascade, W, s, 0, normal) != 0) continue;
            if (RDE_ScaleEyeFeatures(cascade, W, s, 1, mirrored) != 0) continue;
            // The stride is two model pixels at this scale, rounded down: s = 1770 gives 3 pixels.
            const int32_t step = std::max(2, (2 * s) >> 10);
            for (int32_t y = 1; y < H - 1 && count < N; y += step) {
                for (int32_t x = 1; x < W - 1 && count < N; x += step) {
                    const int32_t x2 = x + win - 1, y2 = y + win - 1;
                    if (x2 >= W || y2 >= H) continue;
                    if (RDE_ClassifyEyeWindow(pool, cascade, sum, squares, W, H, x, y, x2, y2, normal, mirrored, 9) >
                        0) {
                        found[count++] = {x, y, x2, y2};
                    }
                }
            }
        }
    }
    if (count == 0) return 0;
    rde::PoolBlock groups(pool, static_cast<uint32_t>(count) * sizeof(ClusterBox));
    if (!groups) return 0;
    auto* g = groups.as<ClusterBox>();
    // ClusterBox takes left, right, top, bottom, unlike the left, top, right, bottom of FaceRect.
    for (int32_t i = 0; i < count; ++i) g[i] = {0, 0, found[i].left, found[i].right, found[i].top, found[i].bottom};
    const int32_t n = RDE_ClusterRects(pool, g, count, 200);
    if (n <= 0) return 0;
    int32_t best[3] = {-1, -1, -1};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t cy = (g[i].top + g[i].bottom) / 2, cx = (g[i].left + g[i].right) / 2;
        // From here group holds the side: 0 for centres outside the vertical band, 1 for the left
        // half and 2 for the right. With H = 100 the band is rows 10 to 60.
        g[i].group = (cy < H / 10 || cy > 3 * H / 5) ? 0 : (cx < W / 2 ? 1 : 2);
        const int32_t side = g[i].group;
        // The cluster with the most members wins its side, and the earlier one is kept on a tie.
        if (side != 0 && (best[side] < 0 || g[i].members > g[best[side]].members)) best[side] = i;
    }
    int32_t winners = 0;
    FaceRect out[2];
    for (int32_t side = 1; side <= 2; ++side) {
        if (best[side] < 0) continue;
        const ClusterBox& b = g[best[side]];
        out[winners++] = {b.left, b.top, b.right, b.bottom};
    }
    // The left box comes first, so with maxBoxes = 1 and two winners only the left one is
    // returned.
    const int32_t written = std::min(winners, maxBoxes);
    for (int32_t i = 0; i < written; ++i) boxes[i] = out[i];
    return written;
}

extern "C" int32_t RDE_LocateEyesOnPlane(StackPool* pool, const uint8_t* luma, int32_t width, int32_t height,
                                         int32_t pitch, const SearchRegion* region, FaceRect* boxes,
                                         int32_t maxBoxes) {
    if (pool == nullptr || luma == nullptr || region == nullptr || boxes == nullptr || maxBoxes <= 0) return 0;
    const int32_t s = region->scale;
    if (s <= 0 || region->right < region->left || region->bottom < region->top) return 0;
    // The patch is sized from the box as clipped to the picture, which may be smaller than
    // the region's size at scale.
    const int32_t w = std::min(region->widthAtScale, (region->right - region->left + 1) / s);
    const int32_t h = std::min(region->heightAtScale, (region->bottom - region->top + 1) / s);
    // The last sampled pixel has to lie inside the picture, because the sampler does not check.
    if (region->left < 0 || region->top < 0 || region->left + s * (w - 1) >= width ||
        region->top + s * (h - 1) >= height) {
        return 0;
    }
    const int32_t code = region->orientation == 0 ? 1 : region->orientation;
    if (code < 1 || code > 4) return 0;
    const int32_t cols = (code == 2 || code == 3) ? h : w;
    const int32_t rows = (code == 2 || code == 3) ? w : h;
    if (cols < 20 || rows < 20) return 0;
    // A multiple of 8 bytes keeps the cascade records taken after it aligned.
    rde::PoolBlock patchBlock(pool, (static_cast<uint32_t>(cols * rows) + 7u) & ~7u);
    if (!patchBlock) return 0;
    auto* patch = patchBlock.as<uint8_t>();
    // The sampled span ends on the last sampled pixel of the clipped box.
    const int32_t right = region->left + s * (w - 1), bottom = region->top + s * (h - 1);
    RDE_SampleFacePatch(luma, width, height, pitch, region->left, region->top, right, bottom, patch, cols, rows, cols,
                        s, code);
    rde::PoolBlock integral(pool, static_cast<uint32_t>(8 * cols * rows));
    if (!integral) return 0;
    int32_t* sum = integral.as<int32_t>();
    // Both tables share one block of 8 bytes per pixel, the squares right behind the sums.
    int32_t* squares = sum + cols * rows;
    RDE_IntegralWithSquares(patch, cols, rows, sum, squares);
    int32_t n = 0;
    {
        LocatorCascade* cascade = RDE_BuildEyeLocatorCascade(pool);
        if (cascade == nullptr) return 0;
        n = RDE_ScanEyeWindows(pool, cascade, sum, squares, cols, rows, boxes, maxBoxes);
        RDE_FreeLocatorCascade(pool, cascade);
    }
    const int32_t c1 = cols - 1, r1 = rows - 1;
    for (int32_t i = 0; i < n; ++i) {
        const FaceRect b = boxes[i];
        FaceRect m = b;
        // Undoes the sampler's turn. Flipped axes swap the edges, so left stays at or below right.
        // For code 2 with 60 columns, the box {10, 5, 29, 24} becomes {5, 30, 24, 49} in region
        // samples.
        if (code == 2) m = {b.top, c1 - b.right, b.bottom, c1 - b.left};
        else if (code == 3) m = {r1 - b.bottom, b.left, r1 - b.top, b.right};
        else if (code == 4) m = {c1 - b.right, r1 - b.bottom, c1 - b.left, r1 - b.top};
        boxes[i] = {region->left + s * m.left, region->top + s * m.top, region->left + s * m.right,
                    region->top + s * m.bottom};
    }
    return n;
}

extern "C" int32_t RDE_LocateEyesInFace(StackPool* pool, const RedEyeImage* image, SearchRegion region,
                                        int32_t request, FaceRect* boxes, int32_t maxBoxes) {
    // Formats outside the list yield no eyes, since planes[0] is read as one brightness byte per
    // pixel.
    if (image == nullptr || !formatWithLumaPlane(image->format) || request <= 0) return 0;
    return RDE_LocateEyesOnPlane(pool, image->planes[0], image->width, image->height, image->pitches[0], &region,
                                 boxes, maxBoxes);
}
