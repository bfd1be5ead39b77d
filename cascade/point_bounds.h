// Early-rejection limits of point-cascade stages.
//
// A stage's score is the sum of one score-table entry per feature. After feature f the
// rest of the sum can add at most the sum of the remaining tables' largest entries, so
// a partial score below threshold + 1 - that bound can only end at or below the
// threshold: the stage fails whatever the remaining features read. The runners stop a
// failing stage there; a passing stage is always evaluated in full, so scores, results
// and margins are those of the complete evaluation.
//
// The limits are written at binding time into table space the binding leaves unused:
// behind a stage's plane-set-1 table of orientation 1 in a packed binding (a packed
// table fills half of its region), and into the stage's plane-set-2 region of
// orientation 1 in a plain binding (plain tables use plane set 1 only). A stage has at
// most half as many features as points, so either place holds one limit per feature.
#pragma once

#include <cstdint>

#include "cascade/cascade.h"

namespace cas {

inline int32_t stagePointCount(const PointStage& s) {
    return 2 * s.kindCounts[0] + 4 * s.kindCounts[1] + 6 * s.kindCounts[2] + 8 * s.kindCounts[3];
}

inline const int32_t* plainLimits(const PointStage& s) { return s.offsets2[0]; }
inline const int32_t* packedLimits(const PointStage& s) { return s.offsets1[0] + (stagePointCount(s) >> 1); }

// One limit per feature the evaluators walk, in their order: after feature f the stage
// has failed when the partial score is below out[f]. Where a partial sum or the margin
// could wrap, every limit is INT32_MIN, which no score is below: no early exit.
void fillFailLimits(const PointStage& s, int32_t* out);

}  // namespace cas
