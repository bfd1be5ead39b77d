/* Vision base: memory, image headers, sequences and the image operations that the
 * cascade engine, the detector, the tracker and the landmark locator stand on.
 * Every block comes from the caller's MemHandle; nothing here keeps global state. */
#ifndef VPL_VISION_VISION_H
#define VPL_VISION_VISION_H

#include <stdint.h>

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Small value records                                                        */

typedef struct ImageSize {
    int32_t width;
    int32_t height;
} ImageSize;

/* Four int32 {a, b, c, d}; as a rectangle {left, top, right, bottom}, right and
 * bottom inclusive. */
typedef struct VisRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} VisRect;

/* Hit record of the landmark locator's Haar scan: {int64 score, x, y, width, height,
 * count}, padded to 32 bytes. */
typedef struct VisHitRecord {
    int64_t score;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t count;
    int32_t spare;
} VisHitRecord;

/* Hit record of the upright eye-cascade scan: {x, y, width, height, 0, n}. */
typedef struct VisEyeHit {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t zero;
    int32_t n;
} VisEyeHit;

/* A record in the shape of a face candidate: score, pose, x, y, width, height, count. */
typedef struct VisCandidateRecord {
    int32_t score;
    int32_t pose;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t count;
} VisCandidateRecord;

/* ------------------------------------------------------------------------- */
/* Aligned heap and scratch arena                                             */

/* Largest request the heap accepts (1 GiB). */
#define VIS_MAX_ALLOC 0x40000000u

/* Carving step of the arena: 4 bytes with 32-bit pointers; hosts with wider
 * pointers keep records aligned with 8. */
#define VIS_ARENA_STEP (sizeof(void*) > 4 ? 8u : 4u)

/* 16-byte head at the start of one memory-service block; pieces are carved from
 * base in VIS_ARENA_STEP steps. A head made by hand (base null, capacity 0) sends every
 * request to the heap; only VIS_ArenaCreate makes arenas of capacity above 0. */
typedef struct ScratchArena {
    uint8_t* base;
    MemHandle mem;
    int32_t used;
    int32_t capacity;
} ScratchArena;

/* Raw block of size + 40 (below 4096) or size + 72 bytes; the address handed out is
 * a multiple of 32. Null when the memory service refuses. */
void* VIS_AllocAligned(uint32_t size, MemHandle mem);
/* 0 for a null address or pointer and after a free (the pointer is cleared); -1 for
 * a pointer that is not a block of this heap (nothing is freed or cleared). */
int32_t VIS_FreeAligned(void** ptr, MemHandle mem);
/* Null above VIS_MAX_ALLOC (negative int32 sizes included), else VIS_AllocAligned. */
void* VIS_Alloc(uint32_t size, MemHandle mem);
/* As VIS_Alloc, the whole raw block filled with zeros. */
void* VIS_AllocZeroed(uint32_t size, MemHandle mem);
/* VIS_FreeAligned; its result. */
int32_t VIS_Free(void** ptr, MemHandle mem);

/* Null for a capacity below 1 or when the memory service refuses. */
ScratchArena* VIS_ArenaCreate(int32_t capacity, MemHandle mem);
/* As VIS_ArenaCreate, the whole block filled with zeros. */
ScratchArena* VIS_ArenaCreateZeroed(int32_t capacity, MemHandle mem);
/* A piece of size rounded up to VIS_ARENA_STEP bytes, or, when the arena is full, a heap block
 * of the size. Heap blocks of an arena made by VIS_ArenaCreate are freed with the
 * arena unless freed earlier with VIS_Free. Null for a null arena, a negative size
 * or no memory. */
void* VIS_ArenaAlloc(int32_t size, ScratchArena* arena);
/* Frees the arena's block and its heap blocks, clears the pointer. */
void VIS_ArenaDestroy(ScratchArena** arena);
/* used = 0: later pieces overwrite earlier ones. */
void VIS_ArenaReset(ScratchArena* arena);

/* ------------------------------------------------------------------------- */
/* Matrix and image headers                                                   */

/* Depth codes (bits 0-2 of a type code); channels - 1 in bits 3-4. */
#define VIS_8U 0
#define VIS_8S 1
#define VIS_16S 2
#define VIS_32S 3
#define VIS_32F 4
#define VIS_64F 5
#define VIS_64S 6
#define VIS_MAKETYPE(depth, channels) ((depth) + (((channels) - 1) << 3))

/* ImageHeader depths: bits per sample, VIS_DEPTH_SIGN for signed integers. */
#define VIS_DEPTH_SIGN 0x80000000u
#define VIS_DEPTH_8U 8u
#define VIS_DEPTH_8S 0x80000008u
#define VIS_DEPTH_16S 0x80000010u
#define VIS_DEPTH_32S 0x80000020u
#define VIS_DEPTH_32F 32u
#define VIS_DEPTH_64F 64u
#define VIS_DEPTH_64S 0x80000040u

#define VIS_MATRIX_MAGIC 0x42420000u
#define VIS_MATRIX_CONTINUOUS 0x200u
#define VIS_IMAGE_TAG 28

typedef struct MatrixHeader {
    uint32_t type;     /* VIS_MATRIX_MAGIC + continuous flag + 5-bit type code */
    int32_t pitch;     /* bytes per row; 0 for one row */
    int32_t reserved;
    uint8_t* data;
    int32_t rows;
    int32_t cols;
} MatrixHeader;

typedef struct ImageHeader {
    int32_t size_tag;  /* VIS_IMAGE_TAG */
    int32_t width;
    int32_t height;
    uint32_t depth;    /* VIS_DEPTH_* */
    int32_t channels;
    int32_t pitch;
    uint8_t* data;
} ImageHeader;

/* Element sizes in bytes by 5-bit type code (0 for depth code 7). */
extern const int32_t VIS_ElementSizeTable[32];
/* Depth code of an ImageHeader depth, or -1 when unsupported. */
int32_t VIS_DepthCode(uint32_t depth);

MatrixHeader* VIS_InitMatrixHeader(MatrixHeader* storage, int32_t rows, int32_t cols, int32_t type,
                                   void* data, int32_t pitch);
/* A MatrixHeader with data is returned itself; an ImageHeader with pixels is
 * described into storage; null otherwise. *coi = 0 when storage and array are given. */
MatrixHeader* VIS_GetMatrixHeader(const void* array, MatrixHeader* storage, int32_t* coi);
ImageSize VIS_GetImageSize(const void* array);
/* Pitch the constructors give: channels x bits x width rounded up to 32 bits, in
 * bytes; -1 when that does not fit the heap's limit. */
int32_t VIS_ImagePitch(int32_t width, uint32_t depth, int32_t channels);
/* Header and pixel rows in one arena piece; null for bad sizes or no memory. */
ImageHeader* VIS_CreateImage(ImageSize size, uint32_t depth, int32_t channels, ScratchArena* arena);
/* As VIS_CreateImage, the piece filled with zeros. */
ImageHeader* VIS_CreateImageZeroed(ImageSize size, uint32_t depth, int32_t channels, ScratchArena* arena);
/* A zero-filled image from the heap, released with VIS_ReleaseImage. */
ImageHeader* VIS_CreateImageHeap(ImageSize size, uint32_t depth, int32_t channels, MemHandle mem);
/* A header from the arena over the caller's pixels, with the constructors' pitch. */
ImageHeader* VIS_CreateImageHeader(ImageSize size, uint32_t depth, int32_t channels, void* data,
                                   ScratchArena* arena);
ImageHeader* VIS_CreateImageHeaderZeroed(ImageSize size, uint32_t depth, int32_t channels, void* data,
                                         ScratchArena* arena);
/* VIS_Free on a heap image and clears the pointer; arena pieces are refused. */
void VIS_ReleaseImage(ImageHeader** image, MemHandle mem);
MatrixHeader* VIS_CreateMatrixHeader(int32_t rows, int32_t cols, int32_t type, MemHandle mem);

/* ------------------------------------------------------------------------- */
/* Block storage and sequences                                                */

#define VIS_STORE_MAGIC 0x42890000u
#define VIS_SEQUENCE_MAGIC 0x42990000u
#define VIS_DEFAULT_BLOCK_SIZE 8064

typedef struct StoreBlock {
    struct StoreBlock* prev;
    struct StoreBlock* next;
} StoreBlock;

typedef struct BlockStore {
    uint32_t signature;
    StoreBlock* bottom;
    StoreBlock* top;
    struct BlockStore* parent;
    int32_t block_size;
    int32_t free;  /* bytes still free at the end of the top block */
} BlockStore;

typedef struct BlockStorePos {
    StoreBlock* top;
    int32_t free;
} BlockStorePos;

typedef struct SequenceBlock {
    struct SequenceBlock* prev;
    struct SequenceBlock* next;
    int32_t start_index;
    int32_t count;  /* elements; on the free list: the room in bytes */
    uint8_t* data;
} SequenceBlock;

typedef struct Sequence {
    uint32_t flags;  /* VIS_SEQUENCE_MAGIC + kind */
    int32_t header_size;
    void* link[4];   /* free for the caller */
    int32_t total;
    int32_t elem_size;
    uint8_t* block_end;
    uint8_t* write_pos;
    int32_t delta;
    BlockStore* store;
    SequenceBlock* free_blocks;
    SequenceBlock* first;
} Sequence;

typedef struct SequenceWriter {
    int32_t header_size;  /* 40 */
    Sequence* seq;
    SequenceBlock* block;
    uint8_t* ptr;
    int32_t reserved0;
    uint8_t* block_end;
    int32_t reserved[4];
} SequenceWriter;

typedef struct SequenceReader {
    int32_t header_size;  /* 48 */
    Sequence* seq;
    SequenceBlock* block;
    uint8_t* ptr;
    uint8_t* block_min;
    uint8_t* block_max;
    int32_t start_index;
    uint8_t* other_end;
    int32_t reserved[4];
} SequenceReader;

void VIS_InitBlockStore(BlockStore* store, int32_t block_size);
BlockStore* VIS_CreateBlockStore(int32_t block_size, MemHandle mem);
BlockStore* VIS_CreateChildBlockStore(BlockStore* parent, MemHandle mem);
void* VIS_StoreAlloc(BlockStore* store, uint32_t size, MemHandle mem);
void VIS_DestroyBlockStore(BlockStore* store, MemHandle mem);
void VIS_ReleaseBlockStore(BlockStore** store, MemHandle mem);
void VIS_ClearBlockStore(BlockStore* store, MemHandle mem);
/* Store steps: 1 when the store moved to a next block, 0 when none could be had. */
int32_t VIS_NextStoreBlock(BlockStore* store, MemHandle mem);
void VIS_SaveStorePos(const BlockStore* store, BlockStorePos* pos);
void VIS_RestoreStorePos(BlockStore* store, const BlockStorePos* pos);

/* Null for a null store, a header below 56 bytes, an element that is empty or does
 * not fit one store block, or no memory. */
Sequence* VIS_CreateSequence(int32_t kind, int32_t header_size, int32_t elem_size, BlockStore* store,
                             MemHandle mem);
void VIS_SetSequenceDelta(Sequence* seq, int32_t delta);
/* Index -total .. 2 x total - 1 accepted (wrapping once); null outside. */
void* VIS_GetSequenceItem(const Sequence* seq, int32_t index, SequenceBlock** block);
void* VIS_PushSequence(Sequence* seq, const void* elem, MemHandle mem);
/* 1, or 0 when no room can be had. */
int32_t VIS_GrowSequence(Sequence* seq, int32_t at_front, MemHandle mem);
void VIS_PopSequenceItems(Sequence* seq, void* dst, int32_t count, int32_t from_front);
void VIS_FreeSequenceBlock(Sequence* seq, int32_t from_front);
void VIS_ClearSequence(Sequence* seq);

void VIS_StartSequenceWrite(Sequence* seq, SequenceWriter* writer);
void VIS_FlushSequenceWrite(SequenceWriter* writer);
/* 1 when the writer stands in a new block with room; 0 when the sequence cannot
 * grow (the writer then must stop writing). */
int32_t VIS_NextSequenceWriteBlock(SequenceWriter* writer, MemHandle mem);
/* Appends one element through the writer: 1, or 0 when out of memory. */
int32_t VIS_WriteSequenceItem(SequenceWriter* writer, const void* elem, MemHandle mem);
Sequence* VIS_EndSequenceWrite(SequenceWriter* writer);
void VIS_StartSequenceRead(const Sequence* seq, SequenceReader* reader, int32_t reverse);
void VIS_NextSequenceReadBlock(SequenceReader* reader, int32_t direction);

/* ------------------------------------------------------------------------- */
/* Sequence partition                                                         */

typedef int32_t (*SimilarityPredicate)(const void* a, const void* b, void* user);

/* Number of classes; the int32 labels go to *labels. 0 classes and no labels (*labels
 * null) for bad arguments or when memory runs out. */
int32_t VIS_PartitionSequence(MemHandle mem, Sequence* seq, BlockStore* store, Sequence** labels,
                              SimilarityPredicate predicate, void* user, int32_t is_set);

/* ------------------------------------------------------------------------- */
/* Integral images and box-mean planes                                        */

/* 32-bit integral (and squared integral) of an 8-bit one-channel image; sum and
 * squared sum are 32-bit signed, sum one row and column larger than the image, the
 * squared sum at least that large. No work when a check fails. */
void VIS_Integral(const void* image, void* sum, void* sqsum);
/* As VIS_Integral, and a given squared sum must have the sum's exact size. */
void VIS_IntegralStrict(const void* image, void* sum, void* sqsum);
/* 16-bit integral (entries mod 2^16) with the exact int32 scratch row behind table
 * row H (the table holds H + 3 rows of its pitch), optional squared table mod 2^32. */
void VIS_BuildIntegral16(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch, int32_t* sqsum,
                         int32_t sq_pitch, uint32_t width, uint32_t height);
/* As VIS_BuildIntegral16 with an exact int64 scratch row behind squared-table row H. */
void VIS_BuildIntegral16Acc64(const uint8_t* src, int32_t src_pitch, int16_t* sum, int32_t sum_pitch,
                              int32_t* sqsum, int32_t sq_pitch, uint32_t width, uint32_t height);

/* Four 8-bit planes of one size in one buffer: the luma and its 2x2, 4x4 and 8x8
 * box means; plane k's pixels start k x H x P bytes after plane 0's. */
typedef struct BoxPlaneSet {
    ImageHeader* plane[4];
} BoxPlaneSet;

/* Plane k (1..3) at (x, y): floor(box sum / 4^k) of the 2^k box from (x, y), read
 * from a 16-bit integral; pixels whose box leaves the image are left as they are. */
void VIS_BuildBoxMeanPlane(ImageHeader* dst, const ImageHeader* integral, int32_t width, int32_t height,
                           int32_t k, int32_t x0, int32_t y0);
/* Carves the four headers and the one pixel buffer of a set from the arena: 1, or 0
 * when memory runs out. */
int32_t VIS_CreateBoxPlaneSet(BoxPlaneSet* set, ImageSize size, ScratchArena* arena);

/* ------------------------------------------------------------------------- */
/* Resize, sub-image copy, threshold                                          */

typedef void (*ResizeWorker)(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst,
                             int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem);

/* Interpolation 0 nearest, else bilinear (8-bit, 1 to 4 channels). Source and
 * destination must have one type code; nothing is done otherwise. */
void VIS_Resize(MemHandle mem, const void* src, void* dst, int32_t interpolation);
void VIS_ResizeNearest(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst,
                       int32_t dst_pitch, int32_t dw, int32_t dh, int32_t elem_size, MemHandle mem);
void VIS_ResizeBilinearC1(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst,
                          int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem);
void VIS_ResizeBilinearC2(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst,
                          int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem);
void VIS_ResizeBilinearC3(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst,
                          int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem);
void VIS_ResizeBilinearC4(const uint8_t* src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t* dst,
                          int32_t dst_pitch, int32_t dw, int32_t dh, MemHandle mem);

/* Copy of the rectangle into a new arena image; null when the rectangle is empty
 * or reaches outside the source, or when no memory is left. */
ImageHeader* VIS_CopySubImage(const ImageHeader* src, const VisRect* rect, ScratchArena* arena);
/* dst = value where src > level, else 0; 8-bit images, dst at least as large. */
void VIS_Threshold(const ImageHeader* src, ImageHeader* dst, int32_t level, uint8_t value);

/* ------------------------------------------------------------------------- */
/* Separable filters and smoothing                                            */

#define VIS_FILTER_BYTE 1
#define VIS_FILTER_INT 7
#define VIS_FILTER_FLOAT 9

#define VIS_SMOOTH_BOX_SUM 0
#define VIS_SMOOTH_BOX_MEAN 1
#define VIS_SMOOTH_GAUSSIAN 2

typedef struct FilterState {
    int32_t kw;
    int32_t kh;
    int32_t ax;
    int32_t ay;
    int32_t flags;     /* row kind | column kind << 8 | layout << 16; shape word in morphology */
    void* kernel;      /* row kernel, full kernel or set-cell mask */
    void* kernel2;     /* column kernel or unset-cell mask */
    double divisor;
    int32_t max_width;
    int32_t elem_type; /* VIS_FILTER_* */
    int32_t channels;
    int32_t flip;
    uint8_t* ring;
    int32_t rb;        /* bytes per ring buffer */
    int32_t fill_pos;
    uint8_t** rows;
    uint8_t* work;     /* two rows of rb bytes */
} FilterState;

/* Band runner: size = {width, rows} in, size[1] = rows written out. Stage 0 whole
 * image, 1 first band, 2 last band, other values middle bands. */
typedef void (*FilterKernel)(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                             int32_t* size, FilterState* state, int32_t stage);
typedef FilterKernel MorphKernel;

void VIS_CreateFilterState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t channels, int32_t kw,
                           int32_t kh, int32_t ax, int32_t ay, const void* values, int32_t flags,
                           FilterState** out);
void VIS_ReleaseFilterState(FilterState** state, MemHandle mem);
/* Kind code, or -1 when refused. buf holds size + 1 entries. */
int32_t VIS_BuildDerivKernel(int32_t* buf, int32_t order, int32_t size, int32_t elem_type, int32_t flip);
void VIS_CreateSobelState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t aperture, int32_t flip,
                          int32_t dx, int32_t dy, FilterState** out);
void VIS_CreateSmoothState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t channels, int32_t kw,
                           int32_t kh, int32_t smooth_type, FilterState** out);
void VIS_CreateBoxSumState(MemHandle mem, int32_t max_width, int32_t elem_type, int32_t size, FilterState** out);

void VIS_RunSobelFilter(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                        FilterState* state, int32_t stage);
void VIS_RunBoxMean8u(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* state, int32_t stage);
void VIS_RunBoxFilterFloat(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           int32_t* size, FilterState* state, int32_t stage);
void VIS_RunGaussianFloat(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                          FilterState* state, int32_t stage);

/* Type 1 box mean (8-bit and float), 0 box sum (float), 2 Gaussian (float); source
 * and destination of one size and type, possibly the same image. */
void VIS_Smooth(MemHandle mem, const void* src, void* dst, int32_t smooth_type, int32_t kw, int32_t kh);

/* ------------------------------------------------------------------------- */
/* Morphology                                                                 */

#define VIS_SHAPE_RECT 0
#define VIS_SHAPE_CROSS 1
#define VIS_SHAPE_ELLIPSE 2
#define VIS_SHAPE_CUSTOM 100

typedef struct StructElement {
    int32_t cols;
    int32_t rows;
    int32_t anchor_x;
    int32_t anchor_y;
    int32_t* values;  /* cols x rows cells, -1 set, 0 unset */
    int32_t shape;    /* 0 rectangle, 1 cross, 100 value grid */
} StructElement;

StructElement* VIS_CreateStructElement(MemHandle mem, int32_t cols, int32_t rows, int32_t anchor_x,
                                       int32_t anchor_y, int32_t shape, const int32_t* values);
int32_t VIS_ReleaseStructElement(StructElement** element, MemHandle mem);
/* Operation 0 erodes (minimum), 1 dilates (maximum); no element means 3 x 3. */
void VIS_Morphology(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations,
                    int32_t operation);
void VIS_Erode(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations);
void VIS_Dilate(MemHandle mem, const void* src, void* dst, const StructElement* element, int32_t iterations);
void VIS_CreateMorphologyState(MemHandle mem, int32_t max_width, int32_t filter_type, int32_t channels, int32_t kw,
                               int32_t kh, int32_t ax, int32_t ay, int32_t shape, const int32_t* grid,
                               FilterState** out);
void VIS_MorphMinRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* state, int32_t stage);
void VIS_MorphMaxRect(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* state, int32_t stage);
void VIS_MorphMinMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* state, int32_t stage);
void VIS_MorphMaxMask(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch, int32_t* size,
                      FilterState* state, int32_t stage);

/* ------------------------------------------------------------------------- */
/* Corner response                                                            */

void VIS_CornerMinEigen(MemHandle mem, const void* src, void* dst, int32_t block_size, int32_t aperture);
void VIS_CornerMinEigenRows(MemHandle mem, const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                            int32_t width, int32_t height, int32_t aperture, int32_t block_size, uint8_t* buffer);
void VIS_CornerBufferSize(int32_t width, int32_t aperture, int32_t block_size, int32_t* out);
void VIS_GradientProducts(int32_t width, int32_t rows, int32_t pitch, uint8_t* plane_x, uint8_t* plane_xy,
                          uint8_t* plane_y);
void VIS_MinEigenValues(const uint8_t* plane_x, const uint8_t* plane_y, const uint8_t* plane_xy, int32_t width,
                        int32_t plane_pitch, uint8_t* dst, int32_t dst_pitch, int32_t rows, float scale);

/* ------------------------------------------------------------------------- */
/* Static helpers (internal linkage in every unit)                            */

static inline ImageSize VIS_SetPair(int32_t a, int32_t b) {
    ImageSize p;
    p.width = a;
    p.height = b;
    return p;
}

/* (a + b - 1) & -b for a power of two b, wrapping as int32. */
static inline int32_t VIS_AlignUp(int32_t a, int32_t b) {
    return (int32_t)(((uint32_t)a + (uint32_t)b - 1u) & (0u - (uint32_t)b));
}

/* x + 0.5 truncated toward zero: -1.4 gives 0, -1.5 gives -1, 2.5 gives 3. */
static inline int32_t VIS_Round(double x) { return (int32_t)(x + 0.5); }

static inline int32_t VIS_Trunc(double x) { return (int32_t)x; }

static inline uint32_t VIS_PackBytes4(int32_t a, int32_t b, int32_t c, int32_t d) {
    return ((uint32_t)a & 0xFFu) | (((uint32_t)b & 0xFFu) << 8) | (((uint32_t)c & 0xFFu) << 16) |
           (((uint32_t)d & 0xFFu) << 24);
}

static inline VisRect VIS_MakeRect(int32_t a, int32_t b, int32_t c, int32_t d) {
    VisRect r;
    r.left = a;
    r.top = b;
    r.right = c;
    r.bottom = d;
    return r;
}

static inline VisHitRecord VIS_MakeHitRecord(int32_t x, int32_t y, int32_t width, int32_t height) {
    VisHitRecord r;
    r.score = 0;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    r.count = 0;
    r.spare = 0;
    return r;
}

static inline VisEyeHit VIS_MakeEyeHit(int32_t x, int32_t y, int32_t width, int32_t height, int32_t n) {
    VisEyeHit r;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    r.zero = 0;
    r.n = n;
    return r;
}

/* The pose word is the caller's to fill; it starts at 0 here. */
static inline VisCandidateRecord VIS_MakeCandidateRecord(int32_t x, int32_t y, int32_t width, int32_t height) {
    VisCandidateRecord r;
    r.score = 0;
    r.pose = 0;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    r.count = 0;
    return r;
}

static inline ImageSize VIS_MatrixSize(const MatrixHeader* m) { return VIS_SetPair(m->cols, m->rows); }

/* A head with no capacity: every VIS_ArenaAlloc from it is a heap block. */
static inline ScratchArena VIS_HeapArena(MemHandle mem) {
    ScratchArena a;
    a.base = 0;
    a.mem = mem;
    a.used = 0;
    a.capacity = 0;
    return a;
}

#ifdef __cplusplus
}  /* extern "C" */

/* Typed forms of the frees: take the address of any block pointer. */
template <class T>
inline int32_t VIS_Free(T** ptr, MemHandle mem) {
    if (ptr == nullptr) return 0;
    void* p = const_cast<void*>(static_cast<const void*>(*ptr));
    int32_t r = VIS_FreeAligned(&p, mem);
    *ptr = static_cast<T*>(p);
    return r;
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ScratchArena) == 16, "ScratchArena layout");
static_assert(sizeof(MatrixHeader) == 24, "MatrixHeader layout");
static_assert(sizeof(ImageHeader) == 28, "ImageHeader layout");
static_assert(sizeof(BlockStore) == 24, "BlockStore layout");
static_assert(sizeof(StoreBlock) == 8, "StoreBlock layout");
static_assert(sizeof(SequenceBlock) == 20, "SequenceBlock layout");
static_assert(sizeof(Sequence) == 56, "Sequence layout");
static_assert(sizeof(SequenceWriter) == 40, "SequenceWriter layout");
static_assert(sizeof(SequenceReader) == 48, "SequenceReader layout");
static_assert(sizeof(BoxPlaneSet) == 16, "BoxPlaneSet layout");
static_assert(sizeof(StructElement) == 24, "StructElement layout");
static_assert(sizeof(VisHitRecord) == 32, "hit record layout");
static_assert(sizeof(VisEyeHit) == 24, "eye hit layout");
static_assert(sizeof(VisCandidateRecord) == 28, "candidate record layout");
#endif
#endif

#endif
