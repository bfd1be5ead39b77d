// Model tooling for the two stored cascade formats: an in-memory description of a
// cascade, a writer that serialises it, a reader, a validator that walks a stream and
// checks every layout rule the loaders and binders rely on, and the exact left-right
// flip that turns a model into its mirror. Used by the tests and by the trainer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cascade/cascade.h"

namespace cas {

using ScoreTable = std::array<int16_t, CAS_BIN_COUNT>;

// ---------------------------------------------------------------------------
// Point-difference format

struct PointFeatureDesc {
    std::vector<uint16_t> points;  // 2, 4, 6 or 8 codes: first half minus second half
    int32_t bias = 0;              // as stored and as loaded
    int32_t gain = 0;
    ScoreTable scores{};
};

struct PointStageDesc {
    int32_t threshold = 0;
    std::vector<PointFeatureDesc> features;
};

struct PointModelDesc {
    std::optional<int32_t> headerWord;  // empty: 208 x features + 12 x stages + 104
    int32_t width = 20;
    int32_t height = 20;
    std::vector<PointStageDesc> stages;
};

// ---------------------------------------------------------------------------
// Rectangle-feature format

struct RectFeatureDesc {
    int32_t kind = 0;             // CAS_RECT_EDGE_X .. CAS_RECT_END_QUARTER_Y
    RectWord rects[3] = {};       // two words, three for CAS_RECT_CHECKER
    int32_t bias = 0;             // as stored (the loader holds 8192 - bias)
    int32_t gain = 0;
    ScoreTable scores{};
};

struct RectStageDesc {
    int32_t threshold = 0;
    std::vector<RectFeatureDesc> features;
};

struct RectModelDesc {
    std::optional<int32_t> headerWord;  // empty: the stream's byte length
    int32_t width = 20;
    int32_t height = 20;
    std::vector<RectStageDesc> stages;
};

// True for the kinds whose score tables a mirror stores itself (EdgeX, checkerboard).
bool isFirstGroupKind(int32_t kind);
int32_t rectWordCount(int32_t kind);  // 3 for the checkerboard kind, else 2

// ---------------------------------------------------------------------------
// Writers. Features are written grouped by kind in stream order, keeping their
// order within a kind. mirror = true leaves out what a mirror borrows from its
// parent (point: weak parameters and tables; rectangle: second-group tables).

std::vector<uint8_t> writePointModel(const PointModelDesc& model, bool mirror = false);
std::vector<uint8_t> writeRectModel(const RectModelDesc& model, bool mirror = false);

// ---------------------------------------------------------------------------
// Readers: walk a stream into a description; a mirror (parent given) takes the
// borrowed parts from its parent. False, with a reason, for a stream whose counts
// do not walk to exactly its size.

bool readPointModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                    PointModelDesc* out, std::string* error);
bool readRectModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                   RectModelDesc* out, std::string* error);

// ---------------------------------------------------------------------------
// Validators: the stream walks to exactly its size with per-kind counts that add
// up; every point box and rectangle lies inside the window; every rectangle feature
// has its kind's stored shape and pair placement (so that it binds at scale 1.0 to
// exactly its stored rectangles); a mirror has its parent's counts (and, for points,
// thresholds) and is its exact left-right flip. parent null for a model of its own.

bool validatePointModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                        std::string* error);
bool validateRectModel(const uint8_t* data, size_t size, const uint8_t* parent, size_t parentSize,
                       std::string* error);

// Description-level checks (what the validators run after reading).
bool checkPointModel(const PointModelDesc& model, std::string* error);
bool checkRectModel(const RectModelDesc& model, std::string* error);
bool checkPointMirror(const PointModelDesc& mirror, const PointModelDesc& parent, std::string* error);
bool checkRectMirror(const RectModelDesc& mirror, const RectModelDesc& parent, std::string* error);

// ---------------------------------------------------------------------------
// Mirrors: the exact left-right flip of a model. Points: x becomes W - x - 2^plane.
// Rectangles: x becomes W - x - w; EdgeX and checkerboard features keep their
// canonical layout on the flipped whole, so their response changes sign, and carry
// stored bias 1 - bias and gain -gain with the parent's table: with those the mirror
// scores a window exactly as the parent scores the flipped window. Write the result
// with mirror = true.

PointModelDesc mirrorPointModel(const PointModelDesc& parent);
RectModelDesc mirrorRectModel(const RectModelDesc& parent);
// Stream to stream; empty when the parent stream does not read.
std::vector<uint8_t> mirrorPointStream(const uint8_t* parent, size_t parentSize);
std::vector<uint8_t> mirrorRectStream(const uint8_t* parent, size_t parentSize);

// A 4-byte aligned copy of a stream, as the loaders want it.
std::vector<uint32_t> toWords(const std::vector<uint8_t>& bytes);

}  // namespace cas
