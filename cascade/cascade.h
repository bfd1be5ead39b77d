/* Boosted cascade engine: the two stored cascade formats (rectangle features and
 * point differences), their loaders, their binding to window scales and the four
 * in-plane orientations, and the evaluators and runners that score image windows.
 *
 * Arithmetic is 32-bit two's complement that wraps, with arithmetic right shifts;
 * 64 bits only for a window's variance. Model streams are little-endian, 4-byte
 * aligned and must outlive every cascade loaded from them (a mirror's parent must
 * outlive the mirror). Release functions take the address of the caller's pointer
 * and leave the pointer as it is. */
#ifndef VPL_CASCADE_CASCADE_H
#define VPL_CASCADE_CASCADE_H

#include <stdint.h>

#include "platform/platform.h"
#include "vision/vision.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------- */
/* Shared arithmetic                                                          */

/* Entry i = floor(16 x sqrt(i)): square roots with four fractional bits. */
extern const int32_t SqrtTable[256];

/* Approximate square root read from SqrtTable; floor(sqrt(v)) up to 288, never
 * above it; -1 for a negative v. */
int32_t CAS_IntSqrt32(int32_t v);
/* Exact floor square root of high x 2^32 + low for every value below 2^60. */
uint32_t CAS_IntSqrt64(uint32_t low, uint32_t high);

/* Scores of one feature, indexed by bin 0..47. */
#define CAS_BIN_COUNT 48

/* The window rules of both formats, for code that scores windows outside the runners
 * (the trainer) and must agree with them exactly. */

/* Variance factor 2^28 / root(v) of a window whose variance term v = n x Q - S x S is at
 * least 1: the table root below 2^31, the exact root from there on. */
static inline int32_t CAS_VarianceFactor(int64_t v) {
    int64_t root;
    if (v < ((int64_t)1 << 31)) {
        root = CAS_IntSqrt32((int32_t)v);
    } else {
        root = CAS_IntSqrt64((uint32_t)(uint64_t)v, (uint32_t)((uint64_t)v >> 32));
    }
    /* The root is at least 1 and below 2^32; a 32-bit division where it fits. */
    if (root <= INT32_MAX) return (int32_t)0x10000000 / (int32_t)root;
    return (int32_t)((int64_t)0x10000000 / root);
}

/* A feature's normalised response: factor x response, 32-bit and wrapping. */
static inline int32_t CAS_NormalizedResponse(int32_t factor, int32_t response) {
    return (int32_t)((uint32_t)factor * (uint32_t)response);
}

/* Bin of the weak-learner rule for a normalised response t: t offset by bias, cut to
 * units of 2^14, scaled by gain and rounded to the nearest multiple of 2^21 (all
 * wrapping), clamped to 0..47. */
static inline int32_t CAS_WeakBin(int32_t bias, int32_t gain, int32_t t) {
    const int32_t u = (int32_t)((uint32_t)bias + (uint32_t)t) >> 14;
    const int32_t bin = (int32_t)((uint32_t)gain * (uint32_t)u + 0x100000u) >> 21;
    return bin < 0 ? 0 : (bin > CAS_BIN_COUNT - 1 ? CAS_BIN_COUNT - 1 : bin);
}

/* Weak-learner parameters of one feature as a loaded cascade holds them. */
typedef struct WeakParams {
    int32_t bias;
    int32_t gain;
} WeakParams;

/* One window of a scan: its packed top-left position (y x 512 + x in the detector,
 * y x 256 + x in the tracker) and its variance factor (0 for a flat window). */
typedef struct ScanWindow {
    int32_t position;
    int32_t factor;
} ScanWindow;

/* Result codes of the runners: 1 passed every stage run, -k failed stage k (0 for
 * stage 0), 0 also for a flat window. Every result below 1 is a rejection. */
#define CAS_PASSED 1

/* ------------------------------------------------------------------------- */
/* Rectangle-feature cascades                                                 */

/* Feature kinds in stream order; a kind's number is its count's place in a stage
 * head plus 1. */
enum {
    CAS_RECT_EDGE_X = 1,
    CAS_RECT_EDGE_Y = 2,
    CAS_RECT_LINE_X = 3,
    CAS_RECT_LINE_Y = 4,
    CAS_RECT_CHECKER = 5,
    CAS_RECT_SHIFTED_PAIR = 6,
    CAS_RECT_TRANSPOSED_PAIR = 7,
    CAS_RECT_END_THIRD_X = 8,
    CAS_RECT_END_THIRD_Y = 9,
    CAS_RECT_END_QUARTER_X = 10,
    CAS_RECT_END_QUARTER_Y = 11
};
#define CAS_RECT_KIND_COUNT 11

/* One rectangle in model-window pixels. */
typedef struct RectWord {
    uint8_t x;
    uint8_t y;
    uint8_t width;
    uint8_t height;
} RectWord;

/* A feature's geometry as loaded: three slots, each a RectWord and an unused word
 * (the third slot only for the checkerboard kind). */
typedef struct RectSlot {
    RectWord rect;
    int32_t unused;
} RectSlot;

typedef struct RectStage {
    int32_t threshold;
    int32_t featureCount;
    int32_t kindCounts[CAS_RECT_KIND_COUNT];
    RectSlot* geometry;            /* 3 slots a feature, in feature order */
    int32_t** bound[4];            /* per orientation: scale-count table pointers */
    uint32_t** packed[4];          /* per orientation: one slot, the packed words */
    WeakParams* weak;              /* one pair a feature */
    const int16_t* firstTables;    /* EdgeX then checkerboard tables, in the stream */
    const int16_t* secondTables;   /* the other kinds' tables (a mirror: the parent's) */
} RectStage;

typedef struct RectCascade {
    int32_t stageCount;
    int32_t scaleCount;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t* areas;                /* inner-window pixel count per scale index */
    RectStage* stages;
    MatrixHeader sum;              /* bound 32-bit sum */
    MatrixHeader squared;          /* bound squared sum */
    MatrixHeader sum16;            /* bound 16-bit sum */
    const uint8_t* squaredCorners[4]; /* inner-window corners: TL, TR, BL, BR */
    const int32_t* sumCorners[4];
    const uint16_t* sum16Corners[4];
} RectCascade;

/* A new unbound cascade, or null when memory runs out (nothing is kept then). A
 * non-null parent makes the stream a mirror model of that parent. */
RectCascade* CAS_LoadRectCascade(MemHandle mem, RectCascade* parent, const void* model, int32_t scaleCount);
/* Frees everything the cascade took, except the weak-parameter, packed-word and
 * bound-table blocks that lie within [rangeBase, rangeBase + rangeSize]. A null
 * address or pointer does nothing. */
void CAS_ReleaseRectCascade(RectCascade** cascade, int32_t unused, MemHandle mem, int32_t rangeSize,
                            const void* rangeBase);
/* Binds to the 32-bit sum (an ImageHeader), the squared sum and the 16-bit sum
 * (ImageHeader or MatrixHeader): every feature at every window scale and in all four
 * orientations becomes ready-made offsets into the 32-bit sum. A feature that
 * rounding would push past the scaled window is moved back inside (and, when larger
 * than the window, bound a little smaller), so no read leaves the window's part of
 * the integral; features that fit are bound exactly as rounded. */
void CAS_BindRectCascade(RectCascade* cascade, const void* sum, const void* squared, const void* sum16);
/* Points the cascade at the inner window of scale s (> 0; otherwise no change). */
void CAS_SetRectWindowScale(RectCascade* cascade, double s);
/* 1 when every stage passes (score = mean margin), -k when stage k fails (score
 * unchanged), 0 for a flat window (score 0). */
int32_t CAS_RunRectCascade(const RectCascade* cascade, int32_t x, int32_t y, int32_t orientation,
                           int32_t scaleIndex, int32_t* score);
/* Stage score of one orientation's bound table at one scale index; window is the
 * window's top-left entry of the 32-bit sum. */
int32_t CAS_EvalRectStageOrient1(const RectStage* stage, const int32_t* table, int32_t factor,
                                 const int32_t* window);
int32_t CAS_EvalRectStageOrient2(const RectStage* stage, const int32_t* table, int32_t factor,
                                 const int32_t* window);
int32_t CAS_EvalRectStageOrient3(const RectStage* stage, const int32_t* table, int32_t factor,
                                 const int32_t* window);
int32_t CAS_EvalRectStageOrient4(const RectStage* stage, const int32_t* table, int32_t factor,
                                 const int32_t* window);

/* ------------------------------------------------------------------------- */
/* Point-difference cascades                                                  */

/* One point: plane << 10 | y << 5 | x. */
#define CAS_POINT_X(code) ((int32_t)(code) & 31)
#define CAS_POINT_Y(code) (((int32_t)(code) >> 5) & 31)
#define CAS_POINT_PLANE(code) ((int32_t)(code) >> 10)

typedef struct PointStage {
    int32_t threshold;
    int32_t featureCount;
    const uint16_t* points;        /* in the model stream */
    int32_t kindCounts[4];         /* 2-, 4-, 6- and 8-point features */
    int32_t* offsets1[4];          /* plane set 1, orientations 1..4 (plain or packed) */
    int32_t* offsets2[4];          /* plane set 2, orientations 1..4 (packed) */
    const WeakParams* weak;        /* in the stream, or the parent's for a mirror */
    const int16_t* tables;         /* likewise */
} PointStage;

typedef struct PointCascade {
    int32_t stageCount;            /* stages of the model (the packed runners evaluate all) */
    int32_t scaleCount;
    int32_t windowWidth;
    int32_t windowHeight;
    int32_t* areas;
    PointStage* stages;
    MatrixHeader first;            /* face patch's 16-bit integral (or any first image) */
    MatrixHeader squared;
    MatrixHeader scan;             /* scan image's 16-bit integral */
    ImageHeader* set1[4];
    ImageHeader* set2[4];
    const uint8_t* squaredCorners[4]; /* inner-window corners: TL, TR, BL, BR */
    const uint16_t* firstCorners[4];
    const uint16_t* scanCorners[4];
} PointCascade;

/* Status of the packed binding. */
#define CAS_BIND_OK 0
/* Some offset of plane set 1 (bit 0) or plane set 2 (bit 1) would not fit 16 bits;
 * that set's tables then hold offset 0 throughout. */
#define CAS_BIND_SET1_TOO_LARGE 1
#define CAS_BIND_SET2_TOO_LARGE 2

/* A new unbound cascade, or null when memory runs out (nothing is kept then). A
 * non-null parent makes the stream a mirror model that borrows the parent's weak
 * parameters and score tables. */
PointCascade* CAS_LoadPointCascade(MemHandle mem, PointCascade* parent, const void* model, int32_t scaleCount);
/* Frees the two offset blocks (unless within [rangeBase, rangeBase + rangeSize]),
 * the area table, the stage array and the record, whatever the stage count now is. */
void CAS_ReleasePointCascade(PointCascade** cascade, int32_t unused, MemHandle mem, int32_t rangeSize,
                             const void* rangeBase);
/* Binding also derives each stage's early-rejection limits from its threshold and
 * score tables: a cascade whose thresholds or tables change must be bound again
 * (lowering the stage count needs no rebinding). */
/* Plain binding: plane set 1 and its int32 offset tables. */
void CAS_BindPointCascade(PointCascade* cascade, const void* first, const void* squared, const void* scan,
                          const BoxPlaneSet* set);
/* Packed binding: both plane sets, one uint32 per pair of points. Returns
 * CAS_BIND_OK or the CAS_BIND_SET*_TOO_LARGE bits of a set refused. */
int32_t CAS_BindPointCascadePacked(PointCascade* cascade, const void* first, const void* squared,
                                   const void* scan, const BoxPlaneSet* set1, const BoxPlaneSet* set2);
/* Inner-window corner pointers of scale s in the three bound integrals; s <= 0 does
 * nothing. */
void CAS_SetPointWindowScale(PointCascade* cascade, double s);
/* Variance factors of windows packed y x 512 + x (detector) or y x 256 + x (tracker). */
void CAS_NormalizeScanWindows(const PointCascade* cascade, int32_t scaleIndex, ScanWindow* windows,
                              int32_t count);
void CAS_NormalizeScanWindows256(const PointCascade* cascade, int32_t scaleIndex, ScanWindow* windows,
                                 int32_t count);
/* Stage score on a plain (one int32 per point) or packed (one uint32 per pair) table. */
int32_t CAS_EvalPointStage(const PointStage* stage, const int32_t* offsets, int32_t factor, const uint8_t* base);
int32_t CAS_EvalPointStagePacked(const PointStage* stage, const uint32_t* offsets, int32_t factor,
                                 const uint8_t* base);
/* Plane set 1, plain tables, positions y x 512 + x; runs stages first .. end - 1 (an end
 * beyond the stage count counts as the stage count); score = margin sum / (end - first),
 * written also when a stage fails. The range is the caller's: a scan that runs only some
 * stages of a shared model passes them here and never lowers the model's stage count. */
int32_t CAS_RunPointCascadeFrom(const PointCascade* cascade, const ScanWindow* window, int32_t orientation,
                                int32_t* score, int32_t first, int32_t end);
/* CAS_RunPointCascadeFrom with the same stage range for two windows a and b at once:
 * results[0] and scores[0] are that runner's result and score for a, results[1] and
 * scores[1] for b. Each feature's offsets and parameters are read once for both. */
void CAS_RunPointCascadePairFrom(const PointCascade* cascade, const ScanWindow* a, const ScanWindow* b,
                                 int32_t orientation, int32_t first, int32_t end, int32_t* results, int32_t* scores);
/* CAS_RunPointCascadeFrom with the same stage range for each of count windows in one call:
 * results[i] and scores[i] are that runner's result and score for windows[i]. Windows are
 * taken four at a time; four side by side in a grid row (positions p, p + 1, p + 2, p + 3)
 * share every sample offset and are read together. */
void CAS_RunPointCascadeList(const PointCascade* cascade, const ScanWindow* windows, int32_t count,
                             int32_t orientation, int32_t first, int32_t end, int32_t* results, int32_t* scores);
/* Plane set 1, plain tables, positions y x 512 + x: the full score of one stage (every
 * feature summed, no early exit) for each of count windows; the stage passes a window
 * when its score exceeds the stage threshold, as in CAS_RunPointCascadeFrom. An invalid
 * orientation or stage gives scores of 0. */
void CAS_PointStageScores(const PointCascade* cascade, int32_t stage, int32_t orientation,
                          const ScanWindow* windows, int32_t count, int32_t* scores);
/* Plane set 1, plain tables, positions y x 512 + x: the windows of windows[0..count) that
 * pass the stage (their full score exceeds the threshold, as in CAS_RunPointCascadeFrom)
 * move to the front in their order, each with its tag (tags[i] belongs to windows[i]);
 * returns their number. The windows are scored together: four at a time in NEON lanes on
 * ARM, one feature at a time over blocks of windows elsewhere. An invalid orientation or
 * stage passes none. */
int32_t CAS_KeepPointStagePasses(const PointCascade* cascade, int32_t stage, int32_t orientation,
                                 ScanWindow* windows, int32_t* tags, int32_t count);
/* CAS_KeepPointStagePasses for stages first .. end - 1 in turn (an end beyond the stage
 * count counts as the stage count), each on the survivors of the one before: the windows
 * that pass them all move to the front in their order with their tags; returns their
 * number (count itself when the range is empty). An invalid orientation or a negative
 * first stage passes none. */
int32_t CAS_KeepPointStagesPasses(const PointCascade* cascade, int32_t first, int32_t end, int32_t orientation,
                                  ScanWindow* windows, int32_t* tags, int32_t count);
/* Plane set 1, packed tables, positions y x 256 + x; score = margin sum / stage count. */
int32_t CAS_RunPointCascadePackedFrom(const PointCascade* cascade, const ScanWindow* window,
                                      int32_t orientation, int32_t* score, int32_t first);
/* The window at (x, y) of plane set 2 with its own variance from the first bound image
 * and the squared integral; 0 with score 0 for a flat window. */
int32_t CAS_RunPointCascade(const PointCascade* cascade, int32_t x, int32_t y, int32_t orientation,
                            int32_t* score);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(WeakParams) == 8, "WeakParams layout");
static_assert(sizeof(ScanWindow) == 8, "ScanWindow layout");
static_assert(sizeof(RectWord) == 4, "RectWord layout");
static_assert(sizeof(RectSlot) == 8, "RectSlot layout");
static_assert(sizeof(RectStage) == 100, "RectStage layout");
static_assert(sizeof(RectCascade) == 144, "RectCascade layout");
static_assert(sizeof(PointStage) == 68, "PointStage layout");
static_assert(sizeof(PointCascade) == 176, "PointCascade layout");
#endif
#endif

#endif
