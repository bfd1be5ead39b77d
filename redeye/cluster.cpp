// Box grouping for the eye locator.
#include "redeye/cluster.h"

#include <cstdlib>
#include <cstring>

#include "redeye/redeye.h"

namespace {

// Groups similar boxes with a forest of parent links and replaces them by one mean box per group.
// RDE_ClusterRects wraps each box in an entry, RDE_PartitionBySimilarity joins the trees of
// entries that the predicate accepts and numbers the roots, and the sums per group then become the
// means. Working memory comes from the pool and goes back in reverse order of taking.
struct Node {
    Node* parent;
    int32_t mark;
    PartitionEntry* entry;
};

Node* root(Node* n) {
    while (n->parent != nullptr) n = n->parent;
    return n;
}

// Edges are inclusive, hence the + 1. The product is 64-bit so that large boxes do not overflow.
int64_t boxArea(const ClusterBox& b) {
    return static_cast<int64_t>(b.bottom - b.top + 1) * static_cast<int64_t>(b.right - b.left + 1);
}

}  // namespace

extern "C" int32_t RDE_RectsSimilar(const PartitionEntry* a, const PartitionEntry* b, void* tolerance) {
    if (a == nullptr || b == nullptr || tolerance == nullptr || a->item == nullptr || b->item == nullptr) return 0;
    const auto& p = *static_cast<const ClusterBox*>(a->item);
    const auto& q = *static_cast<const ClusterBox*>(b->item);
    const int64_t ap = boxArea(p), aq = boxArea(q);
    const int64_t small = ap < aq ? ap : aq, large = ap < aq ? aq : ap;
    // Areas may differ by a factor of four at most; exactly four still passes.
    if (4 * small < large) return 0;
    const int64_t tol = *static_cast<const int32_t*>(tolerance);
    // The tolerance is in 1/1024 of the mean side of the first box, rounded: 256 on a 40 x 40 box
    // gives (256 * 40 + 512) >> 10 = 10 pixels per edge. As only the first box sets it, swapping
    // the arguments can change the answer.
    const int64_t t = (tol * (((p.right - p.left) + (p.bottom - p.top) + 2) / 2) + 512) >> 10;
    return std::llabs(static_cast<int64_t>(p.left) - q.left) <= t &&
                   std::llabs(static_cast<int64_t>(p.right) - q.right) <= t &&
                   std::llabs(static_cast<int64_t>(p.top) - q.top) <= t &&
                   std::llabs(static_cast<int64_t>(p.bottom) - q.bottom) <= t
               ? 1
               : 0;
}

extern "C" int32_t RDE_PartitionBySimilarity(StackPool* pool, PartitionEntry* entries, int32_t count,
                                             RectSimilarFn predicate, void* user) {
    if (pool == nullptr || entries == nullptr || predicate == nullptr || count < 1) return RDE_ERR_INVALID_ARG;
    auto* nodes = static_cast<Node*>(RDE_PoolPush(pool, static_cast<uint32_t>(count) * sizeof(Node)));
    if (nodes == nullptr) return RDE_ERR_WORK_MEMORY;
    for (int32_t i = 0; i < count; ++i) nodes[i] = {nullptr, 0, &entries[i]};
    for (int32_t i = 0; i < count; ++i) {
        Node* r = root(&nodes[i]);
        // Both orders of a pair get tested, so one accepted order is enough to join. Joins chain:
        // if A matches B and B matches C, all three share a group even when A and C differ.
        for (int32_t j = 0; j < count; ++j) {
            if (j == i || predicate(&entries[i], &entries[j], user) == 0) continue;
            Node* rj = root(&nodes[j]);
            // Other trees are hung under r, so r stays a root and need not be looked up again in
            // this loop.
            if (rj != r) rj->parent = r;
        }
    }
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        Node* r = root(&nodes[i]);
        // Marks hold the complement of the group number, so group 0 is stored as -1 and 0 can mean
        // not yet numbered.
        if (r->mark == 0) r->mark = ~n++;
        entries[i].group = ~r->mark;
    }
    RDE_PoolPop(pool, nodes);
    return n;
}

extern "C" int32_t RDE_ClusterRects(StackPool* pool, ClusterBox* boxes, int32_t count, int32_t tolerance) {
    if (count == 0) return 0;
    if (pool == nullptr || boxes == nullptr || count < 0) return RDE_ERR_INVALID_ARG;
    auto* entries = static_cast<PartitionEntry*>(RDE_PoolPush(pool, static_cast<uint32_t>(count) * sizeof(PartitionEntry)));
    if (entries == nullptr) return RDE_ERR_WORK_MEMORY;
    for (int32_t i = 0; i < count; ++i) entries[i] = {0, &boxes[i]};
    int32_t tol = tolerance;
    const int32_t n = RDE_PartitionBySimilarity(pool, entries, count, RDE_RectsSimilar, &tol);
    if (n <= 0) {
        RDE_PoolPop(pool, entries);
        return n == RDE_ERR_WORK_MEMORY ? n : RDE_ERR_INVALID_ARG;
    }
    // Five words per group: member count, then the sums of left, right, top and bottom.
    auto* sums = static_cast<int64_t*>(RDE_PoolPush(pool, static_cast<uint32_t>(n) * 5u * sizeof(int64_t)));
    if (sums == nullptr) {
        RDE_PoolPop(pool, entries);
        return RDE_ERR_WORK_MEMORY;
    }
    std::memset(sums, 0, static_cast<size_t>(n) * 5u * sizeof(int64_t));
    for (int32_t i = 0; i < count; ++i) {
        int64_t* s = sums + 5 * entries[i].group;
        s[0] += 1;
        s[1] += boxes[i].left;
        s[2] += boxes[i].right;
        s[3] += boxes[i].top;
        s[4] += boxes[i].bottom;
    }
    // Overwriting the input is possible because the sums are complete and n never exceeds count.
    // Records from n on keep their old boxes.
    for (int32_t g = 0; g < n; ++g) {
        const int64_t* s = sums + 5 * g;
        const int64_t c = s[0];
        boxes[g].members = static_cast<int32_t>(c);
        // Adds half before dividing, so non-negative means round to nearest: lefts 10 and 11 give
        // (42 + 2) / 4 = 11.
        boxes[g].left = static_cast<int32_t>((2 * s[1] + c) / (2 * c));
        boxes[g].right = static_cast<int32_t>((2 * s[2] + c) / (2 * c));
        boxes[g].top = static_cast<int32_t>((2 * s[3] + c) / (2 * c));
        boxes[g].bottom = static_cast<int32_t>((2 * s[4] + c) / (2 * c));
    }
    RDE_PoolPop(pool, sums);
    RDE_PoolPop(pool, entries);
    return n;
}
