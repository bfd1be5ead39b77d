// Whole-image smoothing through the filter runners, chosen by smoothing type and
// element depth.
#include "vision/internal.h"

namespace {

// [smoothing type][depth code]; an empty entry is a defined refusal (no work).
struct SmoothTable {
    FilterKernel entry[5][7];
    SmoothTable() : entry() {
        entry[VIS_SMOOTH_BOX_SUM][VIS_32F] = VIS_RunBoxFilterFloat;
        entry[VIS_SMOOTH_BOX_MEAN][VIS_8U] = VIS_RunBoxMean8u;
        entry[VIS_SMOOTH_BOX_MEAN][VIS_32F] = VIS_RunBoxFilterFloat;
        entry[VIS_SMOOTH_GAUSSIAN][VIS_32F] = VIS_RunGaussianFloat;
    }
};

}  // namespace

extern "C" void VIS_Smooth(MemHandle mem, const void* src, void* dst, int32_t smooth_type, int32_t kw, int32_t kh) {
    MatrixHeader sStore, dStore;
    MatrixHeader* s = VIS_GetMatrixHeader(src, &sStore, nullptr);
    MatrixHeader* d = dst == src ? s : VIS_GetMatrixHeader(dst, &dStore, nullptr);
    if (s == nullptr || d == nullptr) return;
    // The runner writes the source's size and type into the destination.
    if (s->rows != d->rows || s->cols != d->cols || vis::typeCode(s) != vis::typeCode(d)) return;
    if (smooth_type < 0 || smooth_type > 4) return;
    const int32_t type = vis::typeCode(s);
    const int32_t depth = type & 7;
    const int32_t channels = ((type >> 3) & 3) + 1;
    if (depth > 6) return;
    const SmoothTable table;
    FilterKernel kernel = table.entry[smooth_type][depth];
    if (kernel == nullptr) return;
    if (s->rows == 1) kh = 1;
    vis::StateHolder state(mem);
    VIS_CreateSmoothState(mem, s->cols, VIS_FILTER_FLOAT, channels, kw, kh, smooth_type, state.out());
    if (state.get() == nullptr) return;
    int32_t size[2] = {s->cols, s->rows};
    kernel(s->data, s->pitch, d->data, d->pitch, size, state.get(), 0);
}
