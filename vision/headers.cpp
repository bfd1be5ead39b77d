// Matrix and image headers: the two records that describe every array, and the
// views and constructors over them. Nothing here copies pixels.
#include "vision/internal.h"

namespace {

// Indexed by ((depth & 0xFF) >> 2) + 1 for signed depths; 255 marks unsupported.
constexpr uint8_t kDepthCodeTable[20] = {255, 255, 0,   1,   255, 2,   255, 255, 4,   3,
                                         255, 255, 255, 255, 255, 255, 5,   6,   255, 255};

// Only the high half of the first word is compared, so whatever the low half holds does not
// matter. Both tests read four bytes through the pointer, so the caller has to rule out null
// first.
bool isMatrix(const void* a) { return (*static_cast<const uint32_t*>(a) >> 16) == 0x4242u; }
bool isImage(const void* a) { return *static_cast<const int32_t*>(a) == VIS_IMAGE_TAG; }

}  // namespace

extern "C" {

// Bytes per element, indexed by a five-bit type: the low three bits are the depth code, the next
// two the channel count less one. Type 18 is depth code 2 with three channels, and its entry is 6
// bytes. Depth code 7 has size 0 in each group.
const int32_t VIS_ElementSizeTable[32] = {
    1, 1, 2, 4,  4,  8,  8,  0, 2, 2, 4, 8,  8,  16, 16, 0,
    3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

int32_t VIS_DepthCode(uint32_t depth) {
    // Depth 8 gives index 2 and code 0; with the sign flag it gives index 3 and code 1. Unsigned
    // 16 lands on a 255 entry and yields -1.
    uint32_t index = ((depth & 0xFFu) >> 2) + ((depth & VIS_DEPTH_SIGN) ? 1u : 0u);
    // The masked depth can produce an index up to 64. sizeof equals the entry count only because
    // each entry is one byte.
    if (index >= sizeof(kDepthCodeTable)) return -1;
    uint8_t code = kDepthCodeTable[index];
    return code == 255 ? -1 : code;
}

MatrixHeader* VIS_InitMatrixHeader(MatrixHeader* storage, int32_t rows, int32_t cols, int32_t type, void* data,
                                   int32_t pitch) {
    if (storage == nullptr) return nullptr;
    type &= 31;
    if ((type & 7) == 7 || rows <= 0 || cols <= 0) return nullptr;
    int64_t rowBytes = static_cast<int64_t>(cols) * VIS_ElementSizeTable[type];
    if (rowBytes > 0x7FFFFFFF) return nullptr;
    // With 4 rows of 10 three-byte elements the smallest pitch is 30: a pitch of 0 becomes 30 and
    // counts as continuous, 32 is kept but is not continuous, and 29 is refused. A single row ends
    // with pitch 0 whatever accepted pitch came in.
    int32_t minPitch = rows > 1 ? static_cast<int32_t>(rowBytes) : 0;
    if (pitch == 0 || pitch == 0x7FFFFFFF) pitch = minPitch;
    if (pitch < minPitch) return nullptr;
    if (rows == 1) pitch = 0;
    storage->type = VIS_MATRIX_MAGIC | (pitch == minPitch ? VIS_MATRIX_CONTINUOUS : 0u) | static_cast<uint32_t>(type);
    storage->pitch = pitch;
    storage->reserved = 0;
    storage->data = static_cast<uint8_t*>(data);
    storage->rows = rows;
    storage->cols = cols;
    return storage;
}

// Returns the caller's own header when the array is already a matrix, and fills storage only for
// an image. Callers must therefore use the returned pointer, not storage; either way the pixels
// are shared.
MatrixHeader* VIS_GetMatrixHeader(const void* array, MatrixHeader* storage, int32_t* coi) {
    if (array == nullptr || storage == nullptr) return nullptr;
    if (coi != nullptr) *coi = 0;
    if (isMatrix(array)) {
        const MatrixHeader* m = static_cast<const MatrixHeader*>(array);
        return m->data != nullptr ? const_cast<MatrixHeader*>(m) : nullptr;
    }
    if (!isImage(array)) return nullptr;
    const ImageHeader* img = static_cast<const ImageHeader*>(array);
    int32_t depth = VIS_DepthCode(img->depth);
    if (img->data == nullptr || depth < 0 || img->channels < 1 || img->channels > 4) return nullptr;
    return VIS_InitMatrixHeader(storage, img->height, img->width, VIS_MAKETYPE(depth, img->channels), img->data,
                                img->pitch);
}

// Needs only a recognised header, so an image whose data is still null reports its size here,
// while VIS_GetMatrixHeader refuses it.
ImageSize VIS_GetImageSize(const void* array) {
    if (array != nullptr) {
        if (isMatrix(array)) return VIS_MatrixSize(static_cast<const MatrixHeader*>(array));
        if (isImage(array)) {
            const ImageHeader* img = static_cast<const ImageHeader*>(array);
            return VIS_SetPair(img->width, img->height);
        }
    }
    return VIS_SetPair(0, 0);
}

int32_t VIS_ImagePitch(int32_t width, uint32_t depth, int32_t channels) {
    uint32_t bits = depth & ~VIS_DEPTH_SIGN;
    if (width < 0 || channels < 1 || channels > 4 || bits == 0) return -1;
    uint64_t rowBits = static_cast<uint64_t>(channels) * bits * static_cast<uint64_t>(width);
    // Rounds the row up to whole 32-bit words: 5 pixels of three 8-bit channels are 120 bits,
    // which makes 4 words and a pitch of 16 bytes.
    uint64_t pitch = ((rowBits + 31) >> 5) * 4;
    return pitch > VIS_MAX_ALLOC ? -1 : static_cast<int32_t>(pitch);
}

ImageHeader* VIS_CreateImage(ImageSize size, uint32_t depth, int32_t channels, ScratchArena* arena) {
    if (arena == nullptr) return nullptr;
    return vis::imageCreate(size, depth, channels, nullptr, true, arena, arena->mem, vis::kNoFill);
}

ImageHeader* VIS_CreateImageZeroed(ImageSize size, uint32_t depth, int32_t channels, ScratchArena* arena) {
    if (arena == nullptr) return nullptr;
    return vis::imageCreate(size, depth, channels, nullptr, true, arena, arena->mem, vis::kZeroFill);
}

ImageHeader* VIS_CreateImageHeap(ImageSize size, uint32_t depth, int32_t channels, MemHandle mem) {
    return vis::imageCreate(size, depth, channels, nullptr, true, nullptr, mem, vis::kZeroFill);
}

ImageHeader* VIS_CreateImageHeader(ImageSize size, uint32_t depth, int32_t channels, void* data,
                                   ScratchArena* arena) {
    if (arena == nullptr) return nullptr;
    return vis::imageCreate(size, depth, channels, data, false, arena, arena->mem, vis::kNoFill);
}

ImageHeader* VIS_CreateImageHeaderZeroed(ImageSize size, uint32_t depth, int32_t channels, void* data,
                                         ScratchArena* arena) {
    if (arena == nullptr) return nullptr;
    // The zero fill covers the header block only, because no pixel bytes are counted into it; the
    // caller's data is left as it is.
    return vis::imageCreate(size, depth, channels, data, false, arena, arena->mem, vis::kZeroFill);
}

void VIS_ReleaseImage(ImageHeader** image, MemHandle mem) {
    if (image == nullptr || *image == nullptr) return;
    VIS_Free(image, mem);
}

MatrixHeader* VIS_CreateMatrixHeader(int32_t rows, int32_t cols, int32_t type, MemHandle mem) {
    type &= 31;
    int64_t rowBytes = static_cast<int64_t>(cols) * VIS_ElementSizeTable[type];
    // The upper limit leaves room to round up to a multiple of 4 within 32 bits. Depth code 7 has
    // element size 0 and fails the rowBytes test.
    if (rows <= 0 || cols <= 0 || rowBytes <= 0 || rowBytes > 0x7FFFFFF0) return nullptr;
    MatrixHeader* m = static_cast<MatrixHeader*>(VIS_Alloc(sizeof(MatrixHeader), mem));
    if (m == nullptr) return nullptr;
    int32_t pitch = rows == 1 ? 0 : VIS_AlignUp(static_cast<int32_t>(rowBytes), 4);
    bool continuous = pitch == 0 || pitch == rowBytes;
    m->type = VIS_MATRIX_MAGIC | (continuous ? VIS_MATRIX_CONTINUOUS : 0u) | static_cast<uint32_t>(type);
    m->pitch = pitch;
    m->reserved = 0;
    // Until a caller sets data, VIS_GetMatrixHeader returns null for this header.
    m->data = nullptr;
    m->rows = rows;
    m->cols = cols;
    return m;
}

}  // extern "C"

namespace vis {

ImageHeader* imageCreate(ImageSize size, uint32_t depth, int32_t channels, void* data, bool withPixels,
                         ScratchArena* arena, MemHandle mem, Fill fill) {
    int32_t pitch = VIS_ImagePitch(size.width, depth, channels);
    if (pitch < 0 || size.height < 0) return nullptr;
    uint64_t bytes = sizeof(ImageHeader) + (withPixels ? static_cast<uint64_t>(pitch) * size.height : 0);
    // Checked while the total is still 64-bit, before the casts below narrow it.
    if (bytes > VIS_MAX_ALLOC) return nullptr;
    void* block = arena != nullptr ? VIS_ArenaAlloc(static_cast<int32_t>(bytes), arena)
                                   : VIS_Alloc(static_cast<uint32_t>(bytes), mem);
    if (block == nullptr) return nullptr;
    // Has to come before the field writes, or it would wipe the tag and sizes.
    if (fill == kZeroFill) MemSet(block, 0, static_cast<uint32_t>(bytes));
    ImageHeader* img = static_cast<ImageHeader*>(block);
    img->size_tag = VIS_IMAGE_TAG;
    img->width = size.width;
    img->height = size.height;
    img->depth = depth;
    img->channels = channels;
    img->pitch = pitch;
    img->data = withPixels ? reinterpret_cast<uint8_t*>(img) + sizeof(ImageHeader) : static_cast<uint8_t*>(data);
    return img;
}

}  // namespace vis
