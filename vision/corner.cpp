// Corner response: the smaller eigenvalue of the block-summed gradient covariance,
// streamed through Sobel and box-sum runners in bands of rows.
#include <math.h>
#include <string.h>

#include "vision/internal.h"

namespace {

// The largest of block, aperture and 7 is the row count a band is planned around: aperture 3 with
// block 3 gives 7, with block 11 it gives 11. The size query and the row worker must share this
// value, or the planes cut from the buffer would not match its size.
int32_t bandCapacity(int32_t aperture, int32_t block) {
    int32_t b = block > aperture ? block : aperture;
    return b < 7 ? 7 : b;
}

}  // namespace

extern "C" {

// Stores room for three float planes of b + 1 rows, hence 12 bytes per column and row: width 640,
// aperture 3 and block 3 give 640 * 8 * 12 = 61440. The product is formed in 64 bits so that an
// oversized request is caught before narrowing; that case and a width of zero or less store -1.
void VIS_CornerBufferSize(int32_t width, int32_t aperture, int32_t block_size, int32_t* out) {
    if (out == nullptr) return;
    const int32_t b = bandCapacity(aperture, block_size);
    uint64_t bytes = static_cast<uint64_t>(static_cast<uint32_t>(VIS_AlignUp(width > 0 ? width : 0, 4))) *
                     (static_cast<uint64_t>(b) + 1) * 12;
    *out = width <= 0 || bytes > VIS_MAX_ALLOC ? -1 : static_cast<int32_t>(bytes);
}

// plane_x and plane_y come in with int16 gradients packed at the start of each row and leave with
// float squares in the same rows, so pitch has to allow 4 bytes per column. plane_xy is written
// without being read.
void VIS_GradientProducts(int32_t width, int32_t rows, int32_t pitch, uint8_t* plane_x, uint8_t* plane_xy,
                          uint8_t* plane_y) {
    pitch &= ~3;
    for (int32_t r = 0; r < rows; ++r) {
        // From the last column down, so each float overwrites int16 values already read.
        for (int32_t x = width - 1; x >= 0; --x) {
            int16_t ix, iy;
            memcpy(&ix, plane_x + x * 2, 2);
            memcpy(&iy, plane_y + x * 2, 2);
            const float dx = ix, dy = iy;
            const float xx = dx * dx, xy = dx * dy, yy = dy * dy;
            memcpy(plane_x + x * 4, &xx, 4);
            memcpy(plane_xy + x * 4, &xy, 4);
            memcpy(plane_y + x * 4, &yy, 4);
        }
        plane_x += pitch;
        plane_xy += pitch;
        plane_y += pitch;
    }
}

void VIS_MinEigenValues(const uint8_t* plane_x, const uint8_t* plane_y, const uint8_t* plane_xy, int32_t width,
                        int32_t plane_pitch, uint8_t* dst, int32_t dst_pitch, int32_t rows, float scale) {
    plane_pitch &= ~3;
    dst_pitch &= ~3;
    for (int32_t r = 0; r < rows; ++r) {
        const float* X = reinterpret_cast<const float*>(plane_x + static_cast<ptrdiff_t>(r) * plane_pitch);
        const float* Y = reinterpret_cast<const float*>(plane_y + static_cast<ptrdiff_t>(r) * plane_pitch);
        const float* XY = reinterpret_cast<const float*>(plane_xy + static_cast<ptrdiff_t>(r) * plane_pitch);
        float* out = reinterpret_cast<float*>(dst + static_cast<ptrdiff_t>(r) * dst_pitch);
        for (int32_t x = 0; x < width; ++x) {
            const float a = X[x] / 2.0f, c = Y[x] / 2.0f, b = XY[x];
            const float s = a + c, d = a - c, bb = b * b;
            // With X and Y halved, this is the smaller root for the matrix [[X, XY], [XY, Y]]. X =
            // 8, Y = 2, XY = 4 gives 5 - sqrt(9 + 16) = 0, a gradient in one direction; X = Y = 5,
            // XY = 3 gives 5 - 3 = 2.
            const double v = static_cast<double>(s) - sqrt(static_cast<double>(d) * static_cast<double>(d) +
                                                           static_cast<double>(bb));
            out[x] = static_cast<float>(v) * scale;
        }
    }
}

void VIS_CornerMinEigenRows(MemHandle mem, const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                            int32_t width, int32_t height, int32_t aperture, int32_t block_size, uint8_t* buffer) {
    if (width <= 0 || height <= 0 || buffer == nullptr) return;
    const int32_t B = bandCapacity(aperture, block_size);
    const int32_t planePitch = width * 4;
    // The extra row lets the box sums go into the same plane one row above the gradients they are
    // read from: output row r lands on input row r - 1.
    const size_t planeBytes = static_cast<size_t>(planePitch) * (B + 1);
    uint8_t* X = buffer;
    uint8_t* Y = X + planeBytes;
    uint8_t* XY = Y + planeBytes;
    vis::StateHolder sx(mem), sy(mem), bx(mem), by(mem), bxy(mem);
    if (aperture == 1) {
        // The 3 x 1 dx kernel of aperture 1 would run one row ahead of the 1 x 3 dy
        // kernel through the bands; as 3 x 3 with the column [0, 1, 0] both keep step.
        const int32_t k[6] = {-1, 0, 1, 0, 1, 0};
        // The flags select row kind 10, column kind 1 and layout 1, so the six values are split
        // into three row and three column coefficients.
        VIS_CreateFilterState(mem, width, VIS_FILTER_INT, 1, 3, 3, 1, 1, k, 10 + 256 * 1 + 65536, sx.out());
    } else {
        VIS_CreateSobelState(mem, width, VIS_FILTER_INT, aperture, 0, 1, 0, sx.out());
    }
    VIS_CreateSobelState(mem, width, VIS_FILTER_INT, aperture, 0, 0, 1, sy.out());
    VIS_CreateBoxSumState(mem, width, VIS_FILTER_FLOAT, block_size, bx.out());
    VIS_CreateBoxSumState(mem, width, VIS_FILTER_FLOAT, block_size, bxy.out());
    VIS_CreateBoxSumState(mem, width, VIS_FILTER_FLOAT, block_size, by.out());
    if (!sx.get() || !sy.get() || !bx.get() || !by.get() || !bxy.get()) return;

    float s = 1.0f;
    for (int32_t i = 0; i < aperture - 1; ++i) s *= 2.0f;
    // Gradients enter the sums squared, so the kernel gain s is squared too, and the box adds
    // block_size^2 of them. Aperture 3 with block 3 gives s = 4 and 1 / (16 * 255 * 9) = 1 /
    // 36720.
    const float scale = 1.0f / (s * s * 255.0f * static_cast<float>(block_size) * static_cast<float>(block_size));

    const int32_t halfAp = aperture / 2, halfBlock = block_size / 2;
    int32_t remaining = height;
    bool first = true;
    while (remaining > 0) {
        int32_t stage, n;
        if (height == 1) {
            // One row: a single whole-image band (the band plan has no first band then).
            stage = 0;
            n = 1;
        } else if (first) {
            stage = 1;
            // Aperture 3, block 3 and height 20 give B = 7: the first band takes 8 rows, a middle
            // band takes 7 because 7 < 1 + 12 + 1, and the last takes the remaining 5. A short
            // image leaves one row back here, so that a closing band still follows.
            n = B + halfAp < remaining ? B + halfAp : remaining - 1;
        } else if (B < halfAp + remaining + halfBlock) {
            stage = 4;
            n = remaining <= B ? remaining - 1 : B;
            if (n <= 0) {
                stage = 2;
                n = remaining;
            }
        } else {
            stage = 2;
            n = remaining;
        }
        first = false;
        remaining -= n;
        int32_t size[2] = {width, n};
        VIS_RunSobelFilter(src, src_pitch, X + planePitch, planePitch, size, sx.get(), stage);
        const int32_t m = size[1];
        // The runner replaces size[1] with the number of rows it produced, so size is set again
        // before each call. Both derivatives see the same source rows and stage, which keeps their
        // output rows paired.
        size[0] = width;
        size[1] = n;
        VIS_RunSobelFilter(src, src_pitch, Y + planePitch, planePitch, size, sy.get(), stage);
        src += static_cast<ptrdiff_t>(n) * src_pitch;
        VIS_GradientProducts(width, m, planePitch, X + planePitch, XY + planePitch, Y + planePitch);
        int32_t k = 0;
        FilterState* boxes[3] = {bx.get(), bxy.get(), by.get()};
        uint8_t* planes[3] = {X, XY, Y};
        for (int p = 0; p < 3; ++p) {
            size[0] = width;
            size[1] = m;
            VIS_RunBoxFilterFloat(planes[p] + planePitch, planePitch, planes[p], planePitch, size, boxes[p], stage);
            k = size[1];
        }
        VIS_MinEigenValues(X, Y, XY, width, planePitch, dst, dst_pitch, k, scale);
        // dst moves by the rows the box pass produced, while src moved by the rows consumed; the
        // two differ from band to band.
        dst += static_cast<ptrdiff_t>(k) * dst_pitch;
    }
}

void VIS_CornerMinEigen(MemHandle mem, const void* src, void* dst, int32_t block_size, int32_t aperture) {
    MatrixHeader sStore, dStore;
    MatrixHeader* s = VIS_GetMatrixHeader(src, &sStore, nullptr);
    MatrixHeader* d = VIS_GetMatrixHeader(dst, &dStore, nullptr);
    if (s == nullptr || d == nullptr) return;
    // Workers by source depth code: only 8-bit unsigned has one. The worker reads one
    // channel and writes one float per pixel of the source's size.
    if (vis::typeCode(s) != VIS_MAKETYPE(VIS_8U, 1) || vis::typeCode(d) != VIS_MAKETYPE(VIS_32F, 1) ||
        s->rows != d->rows || s->cols != d->cols || block_size < 1)
        return;
    int32_t bytes = 0;
    VIS_CornerBufferSize(s->cols, aperture, block_size, &bytes);
    if (bytes <= 0) return;
    vis::HeapBlock buffer(static_cast<uint32_t>(bytes), mem);
    if (!buffer) return;
    // A pitch of 0 stands for tightly packed rows: one byte per pixel in the source, four in the
    // result.
    const int32_t srcPitch = s->pitch != 0 ? s->pitch : s->cols;
    const int32_t dstPitch = d->pitch != 0 ? d->pitch : s->cols * 4;
    VIS_CornerMinEigenRows(mem, s->data, srcPitch, d->data, dstPitch, s->cols, s->rows, aperture, block_size,
                           buffer.as<uint8_t>());
}

}  // extern "C"
