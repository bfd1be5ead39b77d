/*
 * Gives the vision entry points bodies that do no work, so that code calling them can link. The
 * void functions return at once, and those with a result return 0 or nullptr. No argument is read
 * or written, so output images, tables and state pointers keep whatever the caller put in them.
 * The functions share no state and can be called in any order.
 */
#include "vision/vision.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Interim definitions: each refuses until its unit lands.
extern "C" {
// vision/integral.cpp defines this name and the next three with full bodies. A program can hold
// only one definition of an extern "C" function, so a build links one set or the other.
void VIS_Integral(const void* image, void* sum, void* sqsum) {}
void VIS_IntegralStrict(const void* image, void* sum, void* sqsum) {}
void VIS_BuildIntegral16(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch, int32_t* sqsum, int32_t sq_pitch, uint32_t width, uint32_t height) {}
void VIS_BuildIntegral16Acc64(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch, int32_t* sqsum, int32_t sq_pitch, uint32_t width, uint32_t height) {}
void VIS_BuildBoxMeanPlane(ImageHeader* dst, const ImageHeader* integral, int32_t width, int32_t height, int32_t k, int32_t x0, int32_t y0) {}
// The set is left unfilled, so a caller has to look at the 0 result before it reads any plane.
int32_t VIS_CreateBoxPlaneSet(BoxPlaneSet* set, ImageSize size, ScratchArena* arena) { return 0; }
// This and the resize functions below leave dst with its earlier pixels, not cleared ones.
void VIS_Resize(MemHandle mem, const void* src, void* dst, int32_t interpolation) {}
void VIS_ResizeNearest(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, int32_t elem_size, MemHandle mem) {}
void VIS_ResizeBilinearC1(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem) {}
void VIS_ResizeBilinearC2(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem) {}
void VIS_ResizeBilinearC3(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem) {}
void VIS_ResizeBilinearC4(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst, int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem) {}
// This name and VIS_Threshold are also defined in vision/imgops.cpp, and the one-definition rule
// applies to them too.
ImageHeader* VIS_CopySubImage(const ImageHeader* src, const VisRect* rect, ScratchArena* arena) { return nullptr; }
void VIS_Threshold(const ImageHeader* src, ImageHeader* dst, int32_t level, uint8_t value) {}
// The state creators return nothing and do not store to *out. A caller that tests *out afterwards
// must set it to null beforehand, or it will see its old value.
void VIS_CreateFilterState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t channels, int32_t kw, int32_t kh, int32_t ax, int32_t ay, const void* values, int32_t flags, FilterState** out) {}
// Frees nothing and does not clear *state.
void VIS_ReleaseFilterState(FilterState** state, MemHandle mem) {}
// buf receives no coefficients; the 0 result is the only sign of that.
int32_t VIS_BuildDerivKernel(int32_t* buf, int32_t order, int32_t size, int32_t elem_type, int32_t flip) { return 0; }
void VIS_CreateSobelState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t aperture, int32_t flip, int32_t dx, int32_t dy, FilterState** out) {}
void VIS_CreateSmoothState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t channels, int32_t kw, int32_t kh, int32_t smooth_type, FilterState** out) {}
void VIS_CreateBoxSumState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t size, FilterState** out) {}
// The row filters leave dst, size and state unchanged, so a loop that waits for one of them to
// move on would not end.
void VIS_RunSobelFilter(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_RunBoxMean8u(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_RunBoxFilterFloat(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_RunGaussianFloat(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_Smooth(MemHandle mem, const void* src, void* dst, int32_t smooth_type, int32_t kw, int32_t kh) {}
// The result is null for any shape or size, so callers must test it before use.
StructElement* VIS_CreateStructElement(MemHandle mem, int32_t cols, int32_t rows, int32_t anchor_x, int32_t anchor_y, int32_t shape, const int32_t* values) { return nullptr; }
int32_t VIS_ReleaseStructElement(StructElement** element, MemHandle mem) { return 0; }
// dst does not even receive a copy of src, whatever the iteration count; the same holds for
// VIS_Erode and VIS_Dilate.
void VIS_Morphology(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations, int32_t operation) {}
void VIS_Erode(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations) {}
void VIS_Dilate(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations) {}
void VIS_CreateMorphologyState(MemHandle mem, int32_t max_width, int32_t filter_type, int32_t channels, int32_t kw, int32_t kh, int32_t ax, int32_t ay, int32_t shape, const int32_t* grid, FilterState** out) {}
void VIS_MorphMinRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_MorphMaxRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_MorphMinMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_MorphMaxMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size, FilterState* state, int32_t stage) {}
void VIS_CornerMinEigen(MemHandle mem, const void* src, void* dst, int32_t block_size, int32_t aperture) {}
void VIS_CornerMinEigenRows(MemHandle mem, const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t width, int32_t height, int32_t aperture, int32_t block_size, uint8_t* buffer) {}
// out is not written, so a buffer size taken from it is whatever the caller stored there before.
void VIS_CornerBufferSize(int32_t width, int32_t aperture, int32_t block_size, int32_t* out) {}
// The three planes are left exactly as they were passed in.
void VIS_GradientProducts(int32_t width, int32_t rows, int32_t pitch, uint8_t* plane_x, uint8_t* plane_xy, uint8_t* plane_y) {}
void VIS_MinEigenValues(const uint8_t* plane_x, const uint8_t* plane_y, const uint8_t* plane_xy, int32_t width, int32_t plane_pitch, uint8_t* dst, int32_t dst_pitch, int32_t rows, float scale) {}
}
