// Grey-level erosion and dilation by a structuring element. Source rows are
// extended with their border pixels in the state's own row buffer; the caller's
// image is only read, and only the destination rows' width is written.
#include <math.h>
#include <string.h>

#include "vision/band.h"

namespace {

// Each output pixel becomes the minimum or maximum of the source window under a structuring
// element. VIS_Erode and VIS_Dilate choose the operation; VIS_Morphology builds a FilterState for
// the element, picks a kernel by type code and runs it once per iteration. Rectangles and crosses
// go to morphRect, elements with a cell grid to morphMask. Both hand vis::runBands one callback
// that prepares a source row for the ring and one that combines ring rows into an output row.
// morphRect also uses the state's work buffer as scratch, so a state must not serve two calls at
// once.
struct MinOp {
    static uint8_t apply(uint8_t a, uint8_t b) { return a < b ? a : b; }
};
struct MaxOp {
    static uint8_t apply(uint8_t a, uint8_t b) { return a > b ? a : b; }
};

// Extreme of the kw pixels of one channel from each position of an extended row.
template <class Op>
void rowExtreme(const uint8_t* ext, int32_t n, int32_t ch, int32_t kw, uint8_t* out) {
    // Offset 0 seeds the result, so kw = 1 leaves a plain copy.
    memcpy(out, ext, n);
    // One whole-row pass per further offset; ext must hold (w + kw - 1) x ch bytes. For a minimum
    // with kw = 3, the row 5 9 2 extended to 5 5 9 2 2 gives 5 2 2.
    for (int32_t i = 1; i < kw; ++i) {
        const uint8_t* e = ext + i * ch;
        for (int32_t x = 0; x < n; ++x) out[x] = Op::apply(out[x], e[x]);
    }
}

// A rectangle is separable: rows are reduced horizontally on entering the ring, then kh ring rows
// are reduced vertically, which takes about kw + kh comparisons per byte instead of kw x kh.
template <class Op>
void morphRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
               FilterState* st, int32_t stage) {
    // A refused call reports zero rows through size[1]. The width limit matters because the
    // state's buffers are reused for each row.
    if (st == nullptr || st->elem_type != VIS_FILTER_BYTE || size[0] < 1 || size[0] > st->max_width) {
        size[1] = 0;
        return;
    }
    const int32_t w = size[0], ch = st->channels, kw = st->kw, kh = st->kh, ax = st->ax, ay = st->ay;
    const int32_t n = w * ch;
    const bool cross = (st->flags & 0xFF) == VIS_SHAPE_CROSS;
    uint8_t* ext = st->work;
    // The cross needs a second row because extreme() already uses ext as its input.
    uint8_t* spare = st->work + st->rb;
    // ax pixels are added on the left and kw - 1 - ax on the right, so the window starting at ext
    // position x covers source columns x - ax to x - ax + kw - 1. With kw = 5 and ax = 1 that is
    // one pixel left and three right.
    auto extreme = [&](const uint8_t* row, uint8_t* out) {
        vis::extendRow(row, w, ch, ax, kw - 1 - ax, ext);
        rowExtreme<Op>(ext, n, ch, kw, out);
    };
    vis::runBands(
        src, src_pitch, dst, dst_pitch, size, st, stage, ay, static_cast<size_t>(n),
        [&](const uint8_t* row, uint8_t* ring) {
            // A cross keeps its rows unreduced, since other output rows read them as part of their
            // vertical arm, which is one pixel wide.
            if (kw < 2 || cross) memcpy(ring, row, n);
            else extreme(row, ring);
        },
        [&](uint8_t** rows, uint8_t* out, bool) {
            // A cross takes its horizontal arm from the anchor row only.
            const uint8_t* anchorRow = rows[ay];
            if (cross && kw >= 2) {
                extreme(rows[ay], spare);
                anchorRow = spare;
            }
            // The anchor row seeds the output, which is why the loop below can skip k == ay.
            memcpy(out, anchorRow, n);
            for (int32_t k = 0; k < kh; ++k) {
                if (k == ay) continue;
                const uint8_t* r = rows[k];
                for (int32_t x = 0; x < n; ++x) out[x] = Op::apply(out[x], r[x]);
            }
        });
}

// An arbitrary grid can't be split into two passes, so every cell is visited for every output
// byte. kMin has to agree with Op, because it selects both the starting value and the masking.
template <class Op, bool kMin>
void morphMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
               FilterState* st, int32_t stage) {
    if (st == nullptr || st->elem_type != VIS_FILTER_BYTE || st->kernel == nullptr || st->kernel2 == nullptr ||
        size[0] < 1 || size[0] > st->max_width) {
        size[1] = 0;
        return;
    }
    const int32_t w = size[0], ch = st->channels, kw = st->kw, kh = st->kh, ax = st->ax;
    const int32_t n = w * ch;
    const uint8_t* set = static_cast<const uint8_t*>(st->kernel);
    const uint8_t* unset = static_cast<const uint8_t*>(st->kernel2);
    // The ring holds extended rows here, so its row length is (w + kw - 1) x ch and not n.
    vis::runBands(
        src, src_pitch, dst, dst_pitch, size, st, stage, st->ay, static_cast<size_t>(w + kw - 1) * ch,
        [&](const uint8_t* row, uint8_t* ring) { vis::extendRow(row, w, ch, ax, kw - 1 - ax, ring); },
        [&](uint8_t** rows, uint8_t* out, bool) {
            // Unset cells are forced to the neutral value: OR 0xFF for a minimum,
            // AND 0 for a maximum.
            for (int32_t x = 0; x < n; ++x) {
                // The neutral start is also the result when no cell is set: 255 for a minimum, 0
                // for a maximum.
                uint8_t m = kMin ? 255 : 0;
                for (int32_t j = 0; j < kh; ++j)
                    for (int32_t i = 0; i < kw; ++i) {
                        // Ring rows begin ax pixels left of the image, so cell i reads the pixel i
                        // - ax columns from the output pixel, in the same channel.
                        uint8_t v = rows[j][x + i * ch];
                        v = kMin ? static_cast<uint8_t>(v | unset[j * kw + i]) : static_cast<uint8_t>(v & set[j * kw + i]);
                        m = Op::apply(m, v);
                    }
                out[x] = m;
            }
        });
}

}  // namespace

extern "C" {

// Header and grid share one block, and each cell ends up as -1 (set) or 0. Returns null for bad
// sizes, an anchor outside the grid, an unknown shape or a failed allocation.
StructElement* VIS_CreateStructElement(MemHandle mem, int32_t cols, int32_t rows, int32_t anchor_x, int32_t anchor_y,
                                       int32_t shape, const int32_t* values) {
    // The unsigned casts also reject negative anchors: -1 becomes 4294967295, which is beyond any
    // cols or rows.
    if (cols <= 0 || rows <= 0 || static_cast<uint32_t>(anchor_x) >= static_cast<uint32_t>(cols) ||
        static_cast<uint32_t>(anchor_y) >= static_cast<uint32_t>(rows))
        return nullptr;
    if (shape != VIS_SHAPE_RECT && shape != VIS_SHAPE_CROSS && shape != VIS_SHAPE_ELLIPSE && shape != VIS_SHAPE_CUSTOM)
        return nullptr;
    // The product is taken in 64 bits; 65536 x 65536 cells would wrap to 0 in 32 and pass the size
    // check.
    const uint64_t cells = static_cast<uint64_t>(cols) * static_cast<uint32_t>(rows);
    const uint64_t bytes = ((sizeof(StructElement) + cells * 4) + 31) & ~31ull;
    if (bytes > VIS_MAX_ALLOC) return nullptr;
    StructElement* e = static_cast<StructElement*>(VIS_Alloc(static_cast<uint32_t>(bytes), mem));
    if (e == nullptr) return nullptr;
    e->cols = cols;
    e->rows = rows;
    e->anchor_x = anchor_x;
    e->anchor_y = anchor_y;
    e->values = reinterpret_cast<int32_t*>(e + 1);
    // An ellipse is stored as custom, which sends it to the grid-aware kernels; only rectangles
    // and crosses are handled by shape alone.
    e->shape = shape == VIS_SHAPE_RECT || shape == VIS_SHAPE_CROSS ? shape : VIS_SHAPE_CUSTOM;
    int32_t* g = e->values;
    const uint32_t gridBytes = static_cast<uint32_t>(cells * 4);
    switch (shape) {
        case VIS_SHAPE_RECT:
            MemSet(g, 0xFF, gridBytes);
            break;
        case VIS_SHAPE_CROSS:
            MemSet(g, 0, gridBytes);
            for (int32_t x = 0; x < cols; ++x) g[anchor_y * cols + x] = -1;
            for (int32_t y = 0; y < rows; ++y) g[y * cols + anchor_x] = -1;
            break;
        case VIS_SHAPE_ELLIPSE: {
            MemSet(g, 0, gridBytes);
            // The upper half is computed and mirrored downwards. For 5 x 5, r = 3 and c = 2, so
            // the half-widths j are 0, 1, 2 and the rows hold 1, 3, 5, 3, 1 set cells. dy runs
            // from r down to 1, so the square root never sees a negative value.
            const int32_t r = (rows + 1) / 2, c = cols / 2;
            const double inv = 1.0 / (static_cast<double>(r) * r);
            for (int32_t i = 0; i < r; ++i) {
                const int32_t dy = r - i;
                const int32_t j = VIS_Round(c * sqrt((static_cast<double>(r) * r - dy * dy) * inv));
                const int32_t x0 = c - j > 0 ? c - j : 0;
                // With an even width c + j can pass the last column: cols = 4 gives c = 2, and j =
                // 2 would reach column 4.
                const int32_t x1 = c + j < cols - 1 ? c + j : cols - 1;
                for (int32_t x = x0; x <= x1; ++x) {
                    g[i * cols + x] = -1;
                    g[(rows - 1 - i) * cols + x] = -1;
                }
            }
            break;
        }
        default:
            // Null values set the whole grid; otherwise any nonzero value is normalised to -1.
            for (uint64_t i = 0; i < cells; ++i) g[i] = values == nullptr || values[i] != 0 ? -1 : 0;
            break;
    }
    return e;
}

// The grid goes with the header's block. On success VIS_Free also clears the caller's pointer.
int32_t VIS_ReleaseStructElement(StructElement** element, MemHandle mem) {
    if (element == nullptr) return 0;
    return VIS_Free(element, mem);
}

// For an unsupported shape, or a custom one without a grid, *out is left as it was, so the caller
// must set it to null beforehand, as StateHolder does.
void VIS_CreateMorphologyState(MemHandle mem, int32_t max_width, int32_t filter_type, int32_t channels, int32_t kw,
                               int32_t kh, int32_t ax, int32_t ay, int32_t shape, const int32_t* grid,
                               FilterState** out) {
    if (out == nullptr) return;
    if (shape == VIS_SHAPE_RECT || shape == VIS_SHAPE_CROSS) {
        VIS_CreateFilterState(mem, max_width, filter_type, channels, kw, kh, ax, ay, nullptr, shape, out);
    } else if (shape == VIS_SHAPE_CUSTOM && grid != nullptr) {
        VIS_CreateFilterState(mem, max_width, filter_type, channels, kw, kh, ax, ay, grid, VIS_SHAPE_CUSTOM, out);
    }
}

void VIS_MorphMinRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* st, int32_t stage) {
    morphRect<MinOp>(src, src_pitch, dst, dst_pitch, size, st, stage);
}
void VIS_MorphMaxRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* st, int32_t stage) {
    morphRect<MaxOp>(src, src_pitch, dst, dst_pitch, size, st, stage);
}
void VIS_MorphMinMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* st, int32_t stage) {
    morphMask<MinOp, true>(src, src_pitch, dst, dst_pitch, size, st, stage);
}
void VIS_MorphMaxMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* st, int32_t stage) {
    morphMask<MaxOp, false>(src, src_pitch, dst, dst_pitch, size, st, stage);
}

void VIS_Morphology(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations,
                    int32_t operation) {
    MatrixHeader sStore, dStore;
    MatrixHeader* s = VIS_GetMatrixHeader(src, &sStore, nullptr);
    MatrixHeader* d = dst == src ? s : VIS_GetMatrixHeader(dst, &dStore, nullptr);
    if (s == nullptr || d == nullptr || iterations <= 0 || (operation != 0 && operation != 1)) return;
    if (s->rows != d->rows || s->cols != d->cols || vis::typeCode(s) != vis::typeCode(d)) return;
    const int32_t t = vis::typeCode(s);
    const int32_t filterType = (t & 7) == VIS_8U ? VIS_FILTER_BYTE : VIS_FILTER_FLOAT;
    const int32_t channels = ((t & 24) >> 3) + 1;
    // Kernels by type code; only 8-bit one-channel images have one. Elements with a
    // value grid (custom shapes, ellipses) take the grid-aware kernels.
    MorphKernel rect[32] = {}, mask[32] = {};
    // Type codes without an entry stay null, and the call then returns with the destination
    // untouched.
    rect[VIS_MAKETYPE(VIS_8U, 1)] = operation == 0 ? VIS_MorphMinRect : VIS_MorphMaxRect;
    mask[VIS_MAKETYPE(VIS_8U, 1)] = operation == 0 ? VIS_MorphMinMask : VIS_MorphMaxMask;
    vis::StateHolder state(mem);
    MorphKernel kernel;
    if (element != nullptr) {
        VIS_CreateMorphologyState(mem, s->cols, filterType, channels, element->cols, element->rows,
                                  element->anchor_x, element->anchor_y, element->shape, element->values,
                                  state.out());
        kernel = element->shape == VIS_SHAPE_CUSTOM ? mask[t] : rect[t];
    } else {
        VIS_CreateMorphologyState(mem, s->cols, filterType, channels, 3, 3, 1, 1, VIS_SHAPE_RECT, nullptr,
                                  state.out());
        kernel = rect[t];
    }
    if (state.get() == nullptr || kernel == nullptr) return;
    int32_t srcPitch = s->pitch, dstPitch = d->pitch;
    if (srcPitch == 0) srcPitch = dstPitch = s->cols * vis::elemSize(s);
    for (int32_t it = 0; it < iterations; ++it) {
        // Rebuilt for each pass because a kernel may change size[1].
        int32_t size[2] = {s->cols, s->rows};
        // Later passes work in place on the destination, so their effect accumulates: two passes
        // of a 3 x 3 rectangle reach two pixels in each direction.
        if (it == 0) kernel(s->data, srcPitch, d->data, dstPitch, size, state.get(), 0);
        else kernel(d->data, dstPitch, d->data, dstPitch, size, state.get(), 0);
    }
}

void VIS_Erode(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations) {
    VIS_Morphology(mem, src, dst, element, iterations, 0);
}

void VIS_Dilate(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations) {
    VIS_Morphology(mem, src, dst, element, iterations, 1);
}

}  // extern "C"
