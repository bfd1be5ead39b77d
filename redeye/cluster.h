// Grouping of similar boxes: a union-find partition under a predicate and the mean box of
// each group.
#pragma once

#include <cstdint>

#include "redeye/pool.h"

extern "C" {

struct ClusterBox {
    int32_t group;
    int32_t members;
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
};

struct PartitionEntry {
    int32_t group;
    void* item;
};

typedef int32_t (*RectSimilarFn)(const PartitionEntry* a, const PartitionEntry* b, void* user);

int32_t RDE_RectsSimilar(const PartitionEntry* a, const PartitionEntry* b, void* tolerance);
int32_t RDE_PartitionBySimilarity(StackPool* pool, PartitionEntry* entries, int32_t count, RectSimilarFn predicate,
                                  void* user);
// Groups the boxes; the first n records then hold each group's mean box and member count.
int32_t RDE_ClusterRects(StackPool* pool, ClusterBox* boxes, int32_t count, int32_t tolerance);

}  // extern "C"
