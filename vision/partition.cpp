// Partition of a sequence into classes of elements linked by a similarity
// predicate: a union-find forest with union by rank and path compression, kept in a
// child store of the caller's store so that repeated partitions reuse its blocks.
#include "vision/internal.h"

namespace {

// Elements that the predicate links, directly or through others, receive the same class number in
// a new label sequence. One pass over the input creates a node per element, a pass over all
// ordered pairs merges trees with rootOf and pointAt, and a last pass numbers the roots and writes
// the labels. The reader over the nodes is shared by the last two passes and has to complete whole
// rounds between them.
struct PartitionNode {
    PartitionNode* parent;
    const void* element;  // null for a free set element
    int32_t rank;         // after numbering a root: ~class
};

PartitionNode* rootOf(PartitionNode* n) {
    while (n->parent != nullptr) n = n->parent;
    return n;
}

// root must be an ancestor of n or n itself, since the walk stops only there.
void pointAt(PartitionNode* n, PartitionNode* root) {
    while (n != root) {
        PartitionNode* next = n->parent;
        n->parent = root;
        n = next;
    }
}

// Callers rely on the reader wrapping round: after as many steps as there are items it is back at
// the first.
void advance(SequenceReader& r, int32_t es) {
    r.ptr += es;
    if (r.ptr >= r.block_max) VIS_NextSequenceReadBlock(&r, 1);
}

}  // namespace

extern "C" int32_t VIS_PartitionSequence(MemHandle mem, Sequence* seq, BlockStore* store, Sequence** labels,
                                         SimilarityPredicate predicate, void* user, int32_t is_set) {
    if (labels == nullptr || seq == nullptr || predicate == nullptr) return 0;
    BlockStore* chosen = store != nullptr ? store : seq->store;
    if (chosen == nullptr) return 0;
    *labels = nullptr;

    // Only the nodes live in the child store; the labels go to the chosen store and outlive its
    // release.
    BlockStore* work = VIS_CreateChildBlockStore(chosen, mem);
    if (work == nullptr) return 0;
    int32_t classes = 0;
    bool ok = false;
    Sequence* nodes = VIS_CreateSequence(0, 56, sizeof(PartitionNode), work, mem);
    Sequence* out = nullptr;
    if (nodes != nullptr) do {
        SequenceWriter w;
        SequenceReader r;
        VIS_StartSequenceWrite(nodes, &w);
        VIS_StartSequenceRead(seq, &r, 0);
        bool written = true;
        for (int32_t i = 0; i < seq->total && written; ++i) {
            PartitionNode node = {nullptr, r.ptr, 0};
            // In a set, a negative leading int32 marks a free slot, which gets label -1 and joins
            // no class.
            if (is_set && *reinterpret_cast<const int32_t*>(r.ptr) < 0) node.element = nullptr;
            written = VIS_WriteSequenceItem(&w, &node, mem) != 0;
            advance(r, seq->elem_size);
        }
        VIS_EndSequenceWrite(&w);
        if (!written) break;

        const int32_t n = nodes->total;
        const int32_t es = nodes->elem_size;
        SequenceReader nr;
        VIS_StartSequenceRead(nodes, &nr, 0);
        for (int32_t i = 0; i < n; ++i) {
            PartitionNode* ni = static_cast<PartitionNode*>(VIS_GetSequenceItem(nodes, i, nullptr));
            if (ni->element == nullptr) continue;
            PartitionNode* root = rootOf(ni);
            for (int32_t j = 0; j < n; ++j) {
                PartitionNode* nj = reinterpret_cast<PartitionNode*>(nr.ptr);
                advance(nr, es);
                // Both orders of a pair are tested, so a predicate that holds in one direction
                // still links the two.
                if (nj == ni || nj->element == nullptr || !predicate(ni->element, nj->element, user)) continue;
                PartitionNode* rootJ = rootOf(nj);
                if (rootJ == root) continue;
                if (root->rank > rootJ->rank) {
                    rootJ->parent = root;
                } else {
                    root->parent = rootJ;
                    // Only equal ranks deepen the tree: two single nodes of rank 0 give a root of
                    // rank 1.
                    if (root->rank == rootJ->rank) rootJ->rank++;
                    root = rootJ;
                }
                pointAt(nj, root);
                pointAt(ni, root);
            }
        }

        out = VIS_CreateSequence(0, 56, sizeof(int32_t), chosen, mem);
        if (out == nullptr) break;
        VIS_StartSequenceWrite(out, &w);
        written = true;
        for (int32_t i = 0; i < n && written; ++i) {
            PartitionNode* node = reinterpret_cast<PartitionNode*>(nr.ptr);
            advance(nr, es);
            int32_t label = -1;
            if (node->element != nullptr) {
                PartitionNode* root = rootOf(node);
                // Ranks are never negative and ~class always is, so the sign tells whether a root
                // is numbered. Class 1 is stored as -2 and read back as ~-2 = 1; classes follow
                // first appearance.
                if (root->rank >= 0) root->rank = ~classes++;
                label = ~root->rank;
            }
            written = VIS_WriteSequenceItem(&w, &label, mem) != 0;
        }
        VIS_EndSequenceWrite(&w);
        ok = written;
    } while (false);

    VIS_ReleaseBlockStore(&work, mem);
    if (!ok) return 0;
    *labels = out;
    // Zero with non-null labels means that the input held no elements to classify.
    return classes;
}
