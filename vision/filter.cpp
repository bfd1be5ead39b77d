// Filter states and their runners: Sobel and Scharr derivatives, box sums and
// means, Gaussian smoothing.
#include <math.h>
#include <string.h>

#include "vision/band.h"

namespace {

// Also sizes the stack buffer in VIS_CreateSobelState, which needs one spare entry beyond the
// taps.
constexpr int32_t kMaxDerivSize = 7;

// Gaussian rows of 1, 3, 5 and 7 taps.
constexpr float kGaussTable[4][7] = {
    {1.0f, 0, 0, 0, 0, 0, 0},
    {0.25f, 0.5f, 0.25f, 0, 0, 0, 0},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f, 0, 0},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

size_t align8(size_t v) { return (v + 7) & ~static_cast<size_t>(7); }

// The flags word packs the row kernel kind in bits 0-7, the column kind in bits 8-15 and the
// layout of the kernel values in bits 16-19. For example 10 + 256 * 5 + 65536 means row kind 10,
// column kind 5, layout 1.
int32_t rowKind(const FilterState* st) { return st->flags & 0xFF; }
int32_t colKind(const FilterState* st) { return (st->flags >> 8) & 0xFF; }

// A row wider than max_width would overrun the ring and work rows, which were sized from it at
// creation. Zero rows are accepted, zero columns are not.
bool fitsState(const int32_t* size, const FilterState* st) {
    return size[0] >= 1 && size[0] <= st->max_width && size[1] >= 0;
}

// Callers learn of a refusal through a row count of 0, since the runners return nothing.
void refuse(int32_t* size) { size[1] = 0; }

// Odd symmetric Gaussian of n >= 8 taps; sums to 1.
void computedGaussian(int32_t n, float* k) {
    // The spread follows from the tap count: n = 9 gives (4 - 1) * 0.3 + 0.8 = 1.7. n / 2 is an
    // integer division.
    double sigma = (n / 2 - 1) * 0.3 + 0.8;
    double a = 0.3989422804014327 / sigma;
    double e = -0.5 / (sigma * sigma);
    const int32_t c = n / 2;
    k[c] = static_cast<float>(a);
    double sum = k[c];
    for (int32_t i = 1; i <= (n + 1) / 2 - 1; ++i) {
        k[c - i] = k[c + i] = static_cast<float>(exp((i * e) * i) * a);
        sum += static_cast<float>(k[c + i] + k[c + i]);
    }
    // What the cut-off tails and float rounding leave missing from 1 is shared between the two end
    // taps, so flat areas keep their level.
    k[0] = k[n - 1] = static_cast<float>(k[0] + (1 - sum) * 0.5);
}

bool gaussianKernel(int32_t n, float* k) {
    // Even sizes have no centre tap; the runner reads symmetric kernels only.
    if (n < 1 || (n & 1) == 0) return false;
    // n >> 1 picks the table row: 1, 3, 5 and 7 taps map to rows 0 to 3.
    if (n < 8) memcpy(k, kGaussTable[n >> 1], sizeof(float) * n);
    else computedGaussian(n, k);
    return true;
}

int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Exact (v + d / 2) / d for the sums of kernels of up to 4095 cells of 8-bit
// samples (v + d / 2 <= 256 d) through a reciprocal: with m = floor(2^k / d) + 1 the
// product's error stays below one step while v < 2^k / d. Kernels of fewer than
// 64 cells use k = 20, whose products fit 32 bits.
struct Divider {
    // A divisor of zero or less becomes 1, so the reciprocals below never divide by zero.
    explicit Divider(int32_t divisor) : d(divisor > 0 ? static_cast<uint32_t>(divisor) : 1u) {
        small = d < 64;
        // For d = 9, m = 116508 + 1 = 116509. A sum of 104 becomes 108 after adding d / 2, and 108
        // * 116509 >> 20 = 12, the rounded value of 11.56. Without the + 1 the product would fall
        // just short and give 11.
        m = small ? (0xFFFFFu / d) + 1 : static_cast<uint32_t>((0xFFFFFFFFull / d) + 1);
        exact = d < 4096;
    }
    uint32_t operator()(uint32_t v) const {
        v += d / 2;
        if (small) return (v * m) >> 20;
        return exact ? static_cast<uint32_t>((static_cast<uint64_t>(v) * m) >> 32) : v / d;
    }
    uint32_t d;
    uint32_t m;
    bool small, exact;
};

// Sums of kw samples of one channel from each position of an extended row. Integer
// sums are exact in any order and are formed directly for small kernels.
template <class S>
void directRowSum(const S* __restrict ext, int32_t n, int32_t ch, int32_t kw, int32_t* __restrict out) {
    // One sweep over the whole row per tap. Stepping the source by ch keeps interleaved channels
    // apart: with ch = 3 and kw = 3, out[0] = ext[0] + ext[3] + ext[6].
    for (int32_t x = 0; x < n; ++x) out[x] = ext[x];
    for (int32_t i = 1; i < kw; ++i) {
        const S* __restrict e = ext + i * ch;
        for (int32_t x = 0; x < n; ++x) out[x] += e[x];
    }
}

// Slides a window along each channel, adding the sample that enters and then dropping the one that
// leaves, so the cost per sample does not grow with kw. ext must hold (w + kw - 1) * ch samples.
// For 1, 2, 3, 4 with kw = 3, s starts at 3, gives 6, falls to 5, then gives 9. With a float
// accumulator, rounding carries along the row.
template <class S, class A>
void runningRowSum(const S* ext, int32_t w, int32_t ch, int32_t kw, A* out) {
    for (int32_t c = 0; c < ch; ++c) {
        A s = 0;
        for (int32_t i = 0; i < kw - 1; ++i) s += static_cast<A>(ext[i * ch + c]);
        for (int32_t x = 0; x < w; ++x) {
            s += static_cast<A>(ext[(x + kw - 1) * ch + c]);
            out[x * ch + c] = s;
            s -= static_cast<A>(ext[x * ch + c]);
        }
    }
}

// Column running sums over the ring: running = ay x first + rows ay .. kh - 2 at
// the start of a band sequence, then value = running + newest, running += newest - oldest.
template <class A, class Out>
void runningColumn(uint8_t** rows, int32_t kh, int32_t ay, int32_t n, A* running, bool first, Out out) {
    const A* newest = reinterpret_cast<const A*>(rows[kh - 1]);
    const A* oldest = reinterpret_cast<const A*>(rows[0]);
    if (first) {
        const A* r0 = reinterpret_cast<const A*>(rows[ay]);
        // The rows above the image count as copies of its top row, found at rows[ay]. With kh = 5
        // and ay = 2, the first value is 2 * r2 + r2 + r3 + r4, that is three times the top row
        // plus the next two.
        for (int32_t i = 0; i < n; ++i) running[i] = static_cast<A>(ay) * r0[i];
        for (int32_t k = ay; k <= kh - 2; ++k) {
            const A* r = reinterpret_cast<const A*>(rows[k]);
            for (int32_t i = 0; i < n; ++i) running[i] += r[i];
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        A v = running[i] + newest[i];
        out(i, v);
        // The oldest row is dropped after the value is handed out, ready for the next step. On the
        // first step rows[0] must therefore already hold a copy of the top row when ay > 0. With
        // kh = 1 newest and oldest are the same row and running stays 0.
        running[i] += newest[i] - oldest[i];
    }
}

}  // namespace

extern "C" {

// Builds a state in a single allocation: the header, a ring of kh rows, two work rows, the row
// pointer table and a private copy of the kernel. Bad arguments, an oversized request or a failed
// allocation leave *out null.
void VIS_CreateFilterState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t channels, int32_t kw,
                           int32_t kh, int32_t ax, int32_t ay, const void* values, int32_t flags,
                           FilterState** out) {
    if (out == nullptr) return;
    *out = nullptr;
    // The unsigned casts reject a negative anchor together with one past the end, as -1 turns into
    // a huge value.
    if (max_width <= 0 || (elem_type != VIS_FILTER_BYTE && elem_type != VIS_FILTER_INT &&
                           elem_type != VIS_FILTER_FLOAT) ||
        channels < 1 || channels > 4 || kw <= 0 || kh <= 0 || static_cast<uint32_t>(ax) >= static_cast<uint32_t>(kw) ||
        static_cast<uint32_t>(ay) >= static_cast<uint32_t>(kh))
        return;
    const int32_t es = elem_type == VIS_FILTER_BYTE ? 1 : 4;
    const int32_t layout = (flags >> 16) & 0xF;
    uint64_t kernelBytes = 0;
    if (values != nullptr) {
        // Layout 0 stores two byte masks, layout 1 a row of kw coefficients followed by a column
        // of kh, and other layouts the full kw * kh grid.
        if (layout == 0) kernelBytes = 2ull * kh * (kw + 1ull);
        else if (layout == 1) kernelBytes = static_cast<uint64_t>(es) * (kw + static_cast<uint64_t>(kh));
        else kernelBytes = static_cast<uint64_t>(es) * kw * kh;
    }
    // One ring or work row has to hold an image row widened by the kernel, with some slack,
    // rounded up to 4 bytes so that int32 and float cells stay aligned from row to row. One
    // channel of 4-byte cells, width 640 and kw 3 give 4 * 660 = 2640. The 64-bit arithmetic keeps
    // the limit check below meaningful.
    uint64_t rb64 = (static_cast<uint64_t>(channels) * es * (static_cast<uint64_t>(max_width) + kw + 17) + 3) & ~3ull;
    if (rb64 > VIS_MAX_ALLOC || kernelBytes > VIS_MAX_ALLOC) return;
    const size_t rb = static_cast<size_t>(rb64);
    const size_t ringAt = align8(sizeof(FilterState));
    const size_t workAt = ringAt + align8(rb * kh);
    // Two work rows: the runners extend the source row in the first, and the box runners keep
    // their column sums in the second. Those sums must survive between bands, so nothing else may
    // write there.
    const size_t rowsAt = workAt + align8(rb * 2);
    const size_t kernelAt = rowsAt + align8(sizeof(uint8_t*) * kh);
    uint64_t total = kernelAt + kernelBytes + static_cast<uint64_t>(channels) * es * kw + 24;
    total = (total + 3) & ~3ull;
    if (total > VIS_MAX_ALLOC) return;
    uint8_t* block = static_cast<uint8_t*>(VIS_Alloc(static_cast<uint32_t>(total), mem));
    if (block == nullptr) return;
    FilterState* st = reinterpret_cast<FilterState*>(block);
    MemSet(st, 0, sizeof(FilterState));
    st->kw = kw;
    st->kh = kh;
    st->ax = ax;
    st->ay = ay;
    st->flags = flags;
    // A divisor of 1 means plain sums; VIS_CreateSmoothState replaces it for box means.
    st->divisor = 1.0;
    st->max_width = max_width;
    st->elem_type = elem_type;
    st->channels = channels;
    st->flip = 0;
    st->ring = block + ringAt;
    st->rb = static_cast<int32_t>(rb);
    st->fill_pos = 0;
    st->work = block + workAt;
    st->rows = reinterpret_cast<uint8_t**>(block + rowsAt);
    for (int32_t k = 0; k < kh; ++k) st->rows[k] = st->ring + static_cast<size_t>(k) * rb;
    if (values != nullptr) {
        uint8_t* kd = block + kernelAt;
        if (layout == 0) {
            const int32_t* v = static_cast<const int32_t*>(values);
            uint8_t* set = kd;
            uint8_t* unset = kd + static_cast<size_t>(kh) * (kw + 1);
            for (int32_t i = 0; i < kw * kh; ++i) {
                // Any nonzero cell becomes 0xFF in the first mask and 0 in its complement.
                set[i] = v[i] != 0 ? 0xFF : 0;
                unset[i] = static_cast<uint8_t>(~set[i]);
            }
            st->kernel = set;
            st->kernel2 = unset;
        } else if (layout == 1) {
            MemCpy(kd, values, static_cast<uint32_t>(kernelBytes));
            st->kernel = kd;
            // The column coefficients must directly follow the kw row coefficients in values.
            st->kernel2 = kd + static_cast<size_t>(es) * kw;
        } else {
            MemCpy(kd, values, static_cast<uint32_t>(kernelBytes));
            st->kernel = kd;
        }
    }
    *out = st;
}

void VIS_ReleaseFilterState(FilterState** state, MemHandle mem) {
    // One free is enough, because the ring, work rows, pointer table and kernels lie inside the
    // state's own block.
    if (state != nullptr) VIS_Free(state, mem);
}

// Fills buf with the coefficients and returns a kind code, or -1 for an unsupported size or order.
// The low two bits of the code give the symmetry: 1 for symmetric (1, 5, 13, 17) and 2 for
// antisymmetric (2, 10). VIS_RunSobelFilter has dedicated loops for 5, 10 and 17 and falls back on
// these bits for the rest.
int32_t VIS_BuildDerivKernel(int32_t* buf, int32_t order, int32_t size, int32_t elem_type, int32_t flip) {
    int32_t n = size;
    int32_t kind;
    if (size == -1) {
        n = 3;
        if (order == 1) {
            buf[0] = -1, buf[1] = 0, buf[2] = 1;
            kind = 10;
        } else {
            buf[0] = 3, buf[1] = 10, buf[2] = 3;
            kind = 17;
        }
    } else if (size == 3) {
        if (order == 0) buf[0] = 1, buf[1] = 2, buf[2] = 1, kind = 5;
        else if (order == 1) buf[0] = -1, buf[1] = 0, buf[2] = 1, kind = 10;
        else if (order == 2) buf[0] = 1, buf[1] = -2, buf[2] = 1, kind = 13;
        else return -1;
    } else {
        if (size < 1 || size > kMaxDerivSize || order < 0 || order >= size) return -1;
        buf[0] = 1;
        // Entry n is scratch that the passes below read and write, so buf needs size + 1 entries
        // on this path.
        for (int32_t j = 1; j <= n; ++j) buf[j] = 0;
        for (int32_t pass = 0; pass < n - order - 1; ++pass) {
            // Each pass convolves with [1, 1]. Running j downwards means buf[j - 1] still has its
            // old value. Size 5 with order 0 makes four passes and ends at 1, 4, 6, 4, 1.
            for (int32_t j = n; j >= 1; --j) buf[j] = buf[j] + buf[j - 1];
        }
        for (int32_t pass = 0; pass < order; ++pass) {
            // Each pass takes a difference, raising the derivative order by one. Size 5 with order
            // 1 goes from 1, 3, 3, 1, 0 to -1, -2, 0, 2, 1.
            for (int32_t j = n; j >= 1; --j) buf[j] = buf[j - 1] - buf[j];
            buf[0] = -buf[0];
        }
        kind = (order & 1) ? 2 : 1;
    }
    // Mirroring an antisymmetric kernel just changes its signs, and a symmetric one is its own
    // mirror, so even orders are left alone.
    if (flip && (order & 1))
        for (int32_t j = 0; j < n; ++j) buf[j] = -buf[j];
    if (elem_type == VIS_FILTER_FLOAT) {
        for (int32_t j = 0; j < n; ++j) {
            float f = static_cast<float>(buf[j]);
            // The float's bits go into the same 4-byte slot, so the buffer is then to be read as
            // floats.
            memcpy(&buf[j], &f, 4);
        }
    }
    return kind;
}

// Turns an aperture and derivative orders into a separable row and column kernel. Aperture -1
// selects the 3, 10, 3 smoothing pair and needs exactly one first derivative. Refusals leave *out
// unwritten, so the caller should set it to null beforehand.
void VIS_CreateSobelState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t aperture, int32_t flip,
                          int32_t dx, int32_t dy, FilterState** out) {
    if (out == nullptr) return;
    int32_t kw, kh, sizeX, sizeY;
    if (aperture == -1) {
        if (dx + dy != 1 || dx < 0 || dy < 0) return;
        kw = kh = 3;
        sizeX = sizeY = -1;
    } else {
        if ((aperture & 1) == 0 || aperture < 1 || aperture > 7 || static_cast<uint32_t>(dx) > 2 ||
            static_cast<uint32_t>(dy) > 2)
            return;
        kw = kh = aperture;
        if (aperture == 1) {
            // Aperture 1 means no smoothing across the derivative: 3 x 1 when dy is 0, 1 x 3 when
            // dx is 0, while mixed derivatives are refused.
            if (dy == 0) {
                kw = 3;
                kh = 1;
            } else {
                if (dx != 0) return;
                kw = 1;
                kh = 3;
            }
        }
        sizeX = kw;
        sizeY = kh;
    }
    const int32_t type = elem_type == VIS_FILTER_FLOAT ? VIS_FILTER_FLOAT : VIS_FILTER_INT;
    int32_t kernels[2 * (kMaxDerivSize + 1)];
    int32_t rk = VIS_BuildDerivKernel(kernels, dx, sizeX, type, 0);
    if (rk < 0) return;
    // The row kernel has to be built first: its scratch entry can fall on kernels[kw], which this
    // call then overwrites. In the reverse order the first column coefficient would be lost.
    int32_t ck = VIS_BuildDerivKernel(kernels + kw, dy, sizeY, type, flip);
    if (ck < 0) return;
    FilterState* st = nullptr;
    VIS_CreateFilterState(mem, max_width, type, 1, kw, kh, kw / 2, kh / 2, kernels, rk + 256 * ck + 65536, &st);
    if (st == nullptr) return;
    // The column loop for kind 10 subtracts rows directly without reading the negated
    // coefficients, so it needs the flag to swap its operands.
    if (flip) st->flip = 1;
    *out = st;
}

void VIS_CreateSmoothState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t channels, int32_t kw,
                           int32_t kh, int32_t smooth_type, FilterState** out) {
    (void)elem_type;
    if (out == nullptr) return;
    *out = nullptr;
    const bool gaussian = smooth_type == VIS_SMOOTH_GAUSSIAN;
    if (gaussian && (kw <= 0 || kh <= 0)) return;
    vis::HeapBlock gauss(gaussian ? (static_cast<uint64_t>(kw) + static_cast<uint64_t>(kh)) * 4 : 0, mem, gaussian);
    const float* values = nullptr;
    if (gaussian) {
        if (!gauss) return;
        float* k = gauss.as<float>();
        if (!gaussianKernel(kw, k)) return;
        // Equal sizes share one computed kernel; it is copied because layout 1 expects both
        // halves.
        if (kh == kw) memcpy(k + kw, k, sizeof(float) * kw);
        else if (!gaussianKernel(kh, k + kw)) return;
        values = k;
    }
    // The state is made with 4-byte cells whatever elem_type says; VIS_RunBoxMean8u keeps int32
    // sums in them and the float runners keep floats. Box types pass no values, so their kernel
    // stays null and VIS_RunGaussianFloat refuses them.
    VIS_CreateFilterState(mem, max_width, VIS_FILTER_FLOAT, channels, kw, kh, kw / 2, kh / 2, values, 65536, out);
    if (*out != nullptr && smooth_type == VIS_SMOOTH_BOX_MEAN) (*out)->divisor = static_cast<double>(kw) * kh;
}

void VIS_CreateBoxSumState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t size, FilterState** out) {
    VIS_CreateSmoothState(mem, max_width, elem_type, 1, size, size, VIS_SMOOTH_BOX_SUM, out);
}

void VIS_RunBoxMean8u(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* st, int32_t stage) {
    if (st == nullptr || !fitsState(size, st) || st->channels == 2) return refuse(size);
    const int32_t w = size[0], ch = st->channels, kw = st->kw, ax = st->ax;
    const int32_t n = w * ch;
    uint8_t* ext = st->work;
    // The second work row holds the column sums, out of reach of the extended row in the first.
    int32_t* running = reinterpret_cast<int32_t*>(st->work + st->rb);
    const Divider div(VIS_Round(st->divisor));
    vis::runBands(
        src, src_pitch, dst, dst_pitch, size, st, stage, st->ay, static_cast<size_t>(n) * 4,
        [&](const uint8_t* row, uint8_t* ring) {
            vis::extendRow(row, w, ch, ax, kw - ax, ext);
            // Both forms give identical integer sums; kernels above 8 taps use the sliding window,
            // whose cost does not depend on kw.
            if (kw <= 8) directRowSum(ext, n, ch, kw, reinterpret_cast<int32_t*>(ring));
            else runningRowSum(ext, w, ch, kw, reinterpret_cast<int32_t*>(ring));
        },
        [&](uint8_t** rows, uint8_t* out, bool first) {
            runningColumn<int32_t>(rows, st->kh, st->ay, n, running, first, [&](int32_t i, int32_t v) {
                out[i] = static_cast<uint8_t>(div(static_cast<uint32_t>(v)));
            });
        });
}

void VIS_RunBoxFilterFloat(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                           FilterState* st, int32_t stage) {
    if (st == nullptr || !fitsState(size, st) || st->channels == 2) return refuse(size);
    // Stage 3 is run as stage 0 here and in the Gaussian runner.
    if (stage == 3) stage = 0;
    const int32_t w = size[0], ch = st->channels, kw = st->kw, ax = st->ax;
    const int32_t n = w * ch;
    float* ext = reinterpret_cast<float*>(st->work);
    float* running = reinterpret_cast<float*>(st->work + st->rb);
    // For a plain sum the value is passed on without multiplying.
    const bool unit = fabs(st->divisor - 1.0) < 1e-5;
    const float scale = static_cast<float>(1.0 / st->divisor);
    vis::runBands(
        src, src_pitch & ~3, dst, dst_pitch & ~3, size, st, stage, st->ay, static_cast<size_t>(n) * 4,
        [&](const uint8_t* row, uint8_t* ring) {
            vis::extendRow(reinterpret_cast<const float*>(row), w, ch, ax, kw - ax, ext);
            runningRowSum(ext, w, ch, kw, reinterpret_cast<float*>(ring));
        },
        [&](uint8_t** rows, uint8_t* out, bool first) {
            float* o = reinterpret_cast<float*>(out);
            runningColumn<float>(rows, st->kh, st->ay, n, running, first,
                                 [&](int32_t i, float v) { o[i] = unit ? v : v * scale; });
        });
}

void VIS_RunGaussianFloat(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                          FilterState* st, int32_t stage) {
    if (st == nullptr || st->kernel == nullptr || st->kernel2 == nullptr || !fitsState(size, st) ||
        st->channels == 2 || (st->kw & 1) == 0 || (st->kh & 1) == 0)
        return refuse(size);
    if (stage == 3) stage = 0;
    const int32_t w = size[0], ch = st->channels, kw = st->kw, kh = st->kh;
    const int32_t n = w * ch, rw = kw / 2, rh = kh / 2;
    // Moving the pointers to the centre taps makes index m the distance from the centre. Just the
    // centre and the half after it are read, which is why the kernel must be symmetric and of odd
    // size.
    const float* kx = static_cast<const float*>(st->kernel) + rw;
    const float* ky = static_cast<const float*>(st->kernel2) + rh;
    float* ext = reinterpret_cast<float*>(st->work);
    vis::runBands(
        src, src_pitch & ~3, dst, dst_pitch & ~3, size, st, stage, rh, static_cast<size_t>(n) * 4,
        [&](const uint8_t* row, uint8_t* ring) {
            vis::extendRow(reinterpret_cast<const float*>(row), w, ch, rw, kw - rw, ext);
            float* o = reinterpret_cast<float*>(ring);
            const float* x0 = ext + rw * ch;
            if (ch == 3 && kw == 3) {
                // This shortcut has the 0.25, 0.5, 0.25 taps written in and does not read kx, so a
                // change to the 3-tap table row must be repeated here.
                for (int32_t i = 0; i < n; ++i) o[i] = (2 * x0[i] + x0[i - 3] + x0[i + 3]) * 0.25f;
                return;
            }
            for (int32_t i = 0; i < n; ++i) {
                double s = x0[i] * kx[0];
                for (int32_t m = 1; m <= rw; ++m) s += static_cast<float>(x0[i + m * ch] + x0[i - m * ch]) * kx[m];
                o[i] = static_cast<float>(s);
            }
        },
        [&](uint8_t** rows, uint8_t* out, bool) {
            float* o = reinterpret_cast<float*>(out);
            const float* c = reinterpret_cast<const float*>(rows[rh]);
            for (int32_t i = 0; i < n; ++i) {
                // Each output row is computed afresh from the ring, so the flag for the first row
                // is not needed.
                double s = c[i] * ky[0];
                for (int32_t m = 1; m <= rh; ++m) {
                    const float a = reinterpret_cast<const float*>(rows[rh + m])[i];
                    const float b = reinterpret_cast<const float*>(rows[rh - m])[i];
                    s += static_cast<float>(a + b) * ky[m];
                }
                o[i] = static_cast<float>(s);
            }
        });
}

void VIS_RunSobelFilter(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                        FilterState* st, int32_t stage) {
    // The loops read int32 coefficients; float Sobel states are refused.
    if (st == nullptr || st->elem_type != VIS_FILTER_INT || st->kernel == nullptr || st->kernel2 == nullptr ||
        st->channels != 1 || !fitsState(size, st))
        return refuse(size);
    const int32_t w = size[0], kw = st->kw, kh = st->kh, rw = kw / 2, rh = kh / 2;
    const int32_t rk = rowKind(st), ck = colKind(st);
    // As the pointers sit on the centre coefficients, the first derivative of size 5 reads as 0,
    // 2, 1 for distances 0, 1 and 2.
    const int32_t* kx = static_cast<const int32_t*>(st->kernel) + rw;
    const int32_t* ky = static_cast<const int32_t*>(st->kernel2) + rh;
    const bool flip = st->flip != 0;
    uint8_t* ext = st->work;
    vis::runBands(
        src, src_pitch, dst, dst_pitch & ~1, size, st, stage, rh, static_cast<size_t>(w) * 4,
        [&](const uint8_t* row, uint8_t* ring) {
            int32_t* o = reinterpret_cast<int32_t*>(ring);
            // A one-tap row has no neighbours, so pixels are widened to int32 without an extended
            // row.
            if (kw == 1) {
                for (int32_t x = 0; x < w; ++x) o[x] = row[x];
                return;
            }
            vis::extendRow(row, w, 1, rw, kw - rw, ext);
            const uint8_t* x0 = ext + rw;
            if (rk == 10) {
                for (int32_t x = 0; x < w; ++x) o[x] = x0[x + 1] - x0[x - 1];
            } else if (rk == 5) {
                for (int32_t x = 0; x < w; ++x) o[x] = x0[x - 1] + 2 * x0[x] + x0[x + 1];
            } else if (rk == 17) {
                for (int32_t x = 0; x < w; ++x) o[x] = 3 * (x0[x - 1] + x0[x + 1]) + 10 * x0[x];
            } else if ((rk & 3) == 1) {
                for (int32_t x = 0; x < w; ++x) {
                    int32_t s = kx[0] * x0[x];
                    for (int32_t l = 1; l <= rw; ++l) s += (x0[x + l] + x0[x - l]) * kx[l];
                    o[x] = s;
                }
            } else {
                // Antisymmetric rows subtract the left sample from the right one, so each
                // coefficient on the right half serves its mirrored partner too.
                for (int32_t x = 0; x < w; ++x) {
                    int32_t s = kx[0] * x0[x];
                    for (int32_t l = 1; l <= rw; ++l) s += (x0[x + l] - x0[x - l]) * kx[l];
                    o[x] = s;
                }
            }
        },
        [&](uint8_t** rows, uint8_t* out, bool) {
            int16_t* o = reinterpret_cast<int16_t*>(out);
            // R(l) is the ring row l steps below the centre; negative l lies above it.
            auto R = [&](int32_t l) { return reinterpret_cast<const int32_t*>(rows[rh + l]); };
            const int32_t* r = R(0);
            if (kh == 1) {
                for (int32_t x = 0; x < w; ++x) o[x] = static_cast<int16_t>(r[x]);
            } else if (ck == 10) {
                const int32_t *up = R(-1), *down = R(1);
                if (flip)
                    for (int32_t x = 0; x < w; ++x) o[x] = static_cast<int16_t>(up[x] - down[x]);
                else
                    for (int32_t x = 0; x < w; ++x) o[x] = static_cast<int16_t>(down[x] - up[x]);
            } else if (ck == 5) {
                const int32_t *up = R(-1), *down = R(1);
                // The 3-tap loops narrow without saturating: a smoothing row reaches at most 4 *
                // 255 = 1020 and this column at most 4080, well inside int16. The 3, 10, 3 column
                // meets a derivative row of at most 255 and also stays at 4080.
                for (int32_t x = 0; x < w; ++x) o[x] = static_cast<int16_t>(up[x] + 2 * r[x] + down[x]);
            } else if (ck == 17) {
                const int32_t *up = R(-1), *down = R(1);
                for (int32_t x = 0; x < w; ++x) o[x] = static_cast<int16_t>(3 * (up[x] + down[x]) + 10 * r[x]);
            } else {
                const bool sym = (ck & 3) == 1;
                for (int32_t x = 0; x < w; ++x) {
                    int32_t s = ky[0] * r[x];
                    for (int32_t l = 1; l <= rh; ++l)
                        s += (sym ? R(l)[x] + R(-l)[x] : R(l)[x] - R(-l)[x]) * ky[l];
                    // Larger apertures can exceed int16, so the sum is clamped. For size 7 the
                    // positive derivative taps add up to 10 and the smoothing taps to 64, so a
                    // strong edge can reach 255 * 640 = 163200, which is stored as 32767.
                    o[x] = saturate16(s);
                }
            }
        });
}

}  // extern "C"
