// Eye pairing and the partner-eye stage: which results are the two eyes of one face, and
// unpaired results between the eyes of a pair that are dropped.
#pragma once

#include <cstdint>

#include "redeye/pool.h"
#include "redeye/redeye.h"

extern "C" {

struct PairEntry {
    int32_t used;
    int32_t i;
    int32_t j;
};

struct PairTable {
    PairEntry* entries;
    int32_t capacity;
    const RedEyeImage* image;
    RedEyeResult* results;
    int32_t n;
    StackPool* pool;
};

struct PairMeasures {
    const RedEyeImage* image;
    int32_t widthDivisor;
    int32_t heightDivisor;
    int32_t extensionDivisor;
    int32_t x1, y1, x2, y2;
    int32_t toneCount;
    int32_t sideSad;
    int32_t samples;
    int32_t sideSamples;
};

// Midpoint, along and across ranges, axis, length and quarter distance of one pair.
struct PairFrame {
    int32_t mx, my;
    int32_t alongMin, acrossMin;
    int32_t alongMax, acrossMax;
    int32_t dx, dy;
    int32_t length;
    int32_t q;
};

PairTable* RDE_PairTableCreate(StackPool* pool, const RedEyeImage* image, RedEyeResult* results, int32_t n);
void RDE_PairTableFree(PairTable* table);
int32_t RDE_MatchEyePairs(PairTable* table);
void RDE_WritePartnerLinks(PairTable* table);
int32_t RDE_CollectEyePairs(PairTable* table);
int32_t RDE_BestPartnerCandidate(PairTable* table, int32_t i);
int32_t RDE_PairTableAdd(PairTable* table, int32_t i, int32_t j);
int32_t RDE_PairTableHas(const PairTable* table, int32_t i, int32_t j);
int32_t RDE_ResolvePairConflicts(PairTable* table);
int32_t RDE_PairAppearanceCost(PairTable* table, int32_t i, int32_t j, int32_t* area);
int32_t RDE_PairMeasures(PairMeasures* record);

int32_t RDE_PairEyes(StackPool* pool, const RedEyeImage* image, RedEyeResult* results, int32_t count);
int32_t RDE_RemoveStrayEyes(StackPool* pool, RedEyeResult* results, int32_t count);
void RDE_PairFrame(PairFrame* frame, int32_t x1, int32_t y1, int32_t r1, int32_t x2, int32_t y2, int32_t r2);
int32_t RDE_FindStrayEye(StackPool* pool, const PairFrame* frame, int32_t i, int32_t j, const RedEyeResult* results,
                         int32_t count);
int32_t RDE_StrayInFrame(const PairFrame* frame, int32_t x, int32_t y, int32_t r, int32_t* distance);

}  // extern "C"
