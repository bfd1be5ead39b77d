// Layout facts of the rectangle-feature format shared by the loader, the binder and
// the evaluators.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"

namespace cas {

constexpr int32_t kRectHeaderBytes = 16;
constexpr int32_t kRectStageHeadBytes = 52;

// Words of a kind's bound entry: anchor, u, v x stride, and the pair kinds' second
// anchor (and, for the transposed pair, its own steps).
constexpr int32_t rectBoundWords(int32_t kind) {
    return kind == CAS_RECT_TRANSPOSED_PAIR ? 6 : (kind >= CAS_RECT_SHIFTED_PAIR ? 4 : 3);
}

constexpr int32_t rectRecordBytes(int32_t kind) { return kind == CAS_RECT_CHECKER ? 20 : 16; }
constexpr int32_t rectWords(int32_t kind) { return kind == CAS_RECT_CHECKER ? 3 : 2; }
constexpr bool rectFirstGroup(int32_t kind) { return kind == CAS_RECT_EDGE_X || kind == CAS_RECT_CHECKER; }

inline int32_t stageBoundWords(const RectStage& s) {
    int32_t words = 0;
    for (int32_t k = 0; k < CAS_RECT_KIND_COUNT; ++k) words += s.kindCounts[k] * rectBoundWords(k + 1);
    return words;
}

}  // namespace cas
