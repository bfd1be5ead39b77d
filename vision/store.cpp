// Block storage: a chain of heap blocks carved from the low end upward. A child
// store borrows its blocks from its parent and hands them back when destroyed.
#include "vision/internal.h"

namespace {

constexpr int32_t kBlockHead = (sizeof(StoreBlock) + 7) & ~7;

int32_t maxCarving(const BlockStore* s) { return (s->block_size - kBlockHead) & ~7; }

void unlink(BlockStore* s, StoreBlock* b) {
    if (b->prev != nullptr) b->prev->next = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
    if (s->bottom == b) s->bottom = b->next;
    b->prev = b->next = nullptr;
}

}  // namespace

extern "C" {

void VIS_InitBlockStore(BlockStore* store, int32_t block_size) {
    if (store == nullptr) return;
    MemSet(store, 0, sizeof(BlockStore));
    store->signature = VIS_STORE_MAGIC;
    if (block_size <= 0) block_size = VIS_DEFAULT_BLOCK_SIZE;
    if (block_size > 0x7FFFFFF8) block_size = 0x7FFFFFF8;
    store->block_size = VIS_AlignUp(block_size, 8);
}

BlockStore* VIS_CreateBlockStore(int32_t block_size, MemHandle mem) {
    BlockStore* s = static_cast<BlockStore*>(VIS_Alloc(sizeof(BlockStore), mem));
    VIS_InitBlockStore(s, block_size);
    return s;
}

BlockStore* VIS_CreateChildBlockStore(BlockStore* parent, MemHandle mem) {
    if (parent == nullptr) return nullptr;
    BlockStore* s = VIS_CreateBlockStore(parent->block_size, mem);
    if (s != nullptr) s->parent = parent;
    return s;
}

void VIS_SaveStorePos(const BlockStore* store, BlockStorePos* pos) {
    pos->top = store->top;
    pos->free = store->free;
}

void VIS_RestoreStorePos(BlockStore* store, const BlockStorePos* pos) {
    if (pos->free > store->block_size) return;
    store->top = pos->top;
    store->free = pos->free;
    if (store->top == nullptr) {
        store->top = store->bottom;
        store->free = store->bottom != nullptr ? store->block_size - kBlockHead : 0;
    }
}

int32_t VIS_NextStoreBlock(BlockStore* store, MemHandle mem) {
    StoreBlock* next = store->top != nullptr ? store->top->next : store->bottom;
    if (next != nullptr) {
        store->top = next;
    } else {
        StoreBlock* b;
        if (store->parent == nullptr) {
            b = static_cast<StoreBlock*>(VIS_Alloc(static_cast<uint32_t>(store->block_size), mem));
            if (b == nullptr) return 0;
        } else {
            BlockStore* parent = store->parent;
            BlockStorePos pos;
            VIS_SaveStorePos(parent, &pos);
            bool parentHadBlocks = parent->bottom != nullptr;
            if (!VIS_NextStoreBlock(parent, mem)) return 0;
            b = parent->top;
            VIS_RestoreStorePos(parent, &pos);
            if (!parentHadBlocks) {
                parent->bottom = parent->top = nullptr;
                parent->free = 0;
            } else {
                unlink(parent, b);
            }
        }
        b->prev = store->top;
        b->next = nullptr;
        if (store->top != nullptr) store->top->next = b;
        else store->bottom = b;
        store->top = b;
    }
    store->free = store->block_size - kBlockHead;
    return 1;
}

void* VIS_StoreAlloc(BlockStore* store, uint32_t size, MemHandle mem) {
    if (store == nullptr) return nullptr;
    if (store->top == nullptr || static_cast<uint32_t>(store->free) < size) {
        int32_t limit = maxCarving(store);
        if (limit < 0 || size > static_cast<uint32_t>(limit)) return nullptr;
        if (!VIS_NextStoreBlock(store, mem)) return nullptr;
    }
    uint8_t* p = reinterpret_cast<uint8_t*>(store->top) + store->block_size - store->free;
    // Keep the next carving 8-aligned.
    store->free = (store->free - static_cast<int32_t>(size)) & ~7;
    return p;
}

void VIS_DestroyBlockStore(BlockStore* store, MemHandle mem) {
    if (store == nullptr) return;
    StoreBlock* b = store->bottom;
    BlockStore* parent = store->parent;
    StoreBlock* after = parent != nullptr ? parent->top : nullptr;
    while (b != nullptr) {
        StoreBlock* next = b->next;
        if (parent == nullptr) {
            VIS_Free(&b, mem);
        } else if (parent->bottom == nullptr) {
            // An empty parent takes the block as bottom and top with nothing free,
            // so it carves from its next block onward.
            b->prev = b->next = nullptr;
            parent->bottom = parent->top = b;
            parent->free = 0;
            after = b;
        } else {
            b->prev = after;
            b->next = after->next;
            if (after->next != nullptr) after->next->prev = b;
            after->next = b;
            after = b;
        }
        b = next;
    }
    store->bottom = store->top = nullptr;
    store->free = 0;
}

void VIS_ReleaseBlockStore(BlockStore** store, MemHandle mem) {
    if (store == nullptr || *store == nullptr) return;
    BlockStore* s = *store;
    *store = nullptr;
    VIS_DestroyBlockStore(s, mem);
    VIS_Free(&s, mem);
}

void VIS_ClearBlockStore(BlockStore* store, MemHandle mem) {
    if (store == nullptr) return;
    if (store->parent != nullptr) {
        VIS_DestroyBlockStore(store, mem);
        return;
    }
    store->top = store->bottom;
    store->free = store->bottom != nullptr ? store->block_size - kBlockHead : 0;
}

}  // extern "C"
