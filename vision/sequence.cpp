// Growable sequences of fixed-size elements in a block store, and their writer and
// reader. Emptied blocks go to the sequence's free list, never back to the store.
#include "vision/internal.h"

namespace {

constexpr int32_t kStoreHead = (sizeof(StoreBlock) + 7) & ~7;
constexpr int32_t kBlockHead = (sizeof(SequenceBlock) + 7) & ~7;
constexpr int32_t kMinHeader = 56;

// Room one store block offers a sequence block's elements.
int32_t blockRoom(const BlockStore* s) {
    return (s->block_size - kStoreHead - static_cast<int32_t>(sizeof(SequenceBlock))) & ~7;
}

uint8_t* freePos(const BlockStore* s) { return reinterpret_cast<uint8_t*>(s->top) + s->block_size - s->free; }

// The store's last carving ended at end (its free position lies 0..7 bytes past it).
bool endsAtFreePos(const BlockStore* s, const uint8_t* end) {
    if (s->top == nullptr || end == nullptr) return false;
    const uint8_t* top = reinterpret_cast<const uint8_t*>(s->top);
    ptrdiff_t gap = freePos(s) - end;
    return end > top && gap >= 0 && gap <= 7;
}

SequenceBlock* lastBlock(const Sequence* seq) { return seq->first != nullptr ? seq->first->prev : nullptr; }

}  // namespace

extern "C" {

Sequence* VIS_CreateSequence(int32_t kind, int32_t header_size, int32_t elem_size, BlockStore* store,
                             MemHandle mem) {
    if (store == nullptr || header_size < kMinHeader || elem_size <= 0 || elem_size > blockRoom(store))
        return nullptr;
    // On hosts with wider pointers the record outgrows 56 bytes; the caller's extra
    // bytes then follow the record.
    int64_t bytes = static_cast<int64_t>(header_size) - kMinHeader + static_cast<int64_t>(sizeof(Sequence));
    if (bytes > 0x7FFFFFFF) return nullptr;
    Sequence* seq = static_cast<Sequence*>(VIS_StoreAlloc(store, static_cast<uint32_t>(bytes), mem));
    if (seq == nullptr) return nullptr;
    MemSet(seq, 0, static_cast<uint32_t>(bytes));
    seq->flags = VIS_SEQUENCE_MAGIC + (static_cast<uint32_t>(kind) & 0xFFFFu);
    seq->header_size = static_cast<int32_t>(bytes);
    seq->elem_size = elem_size;
    seq->store = store;
    VIS_SetSequenceDelta(seq, 1024 / elem_size);
    return seq;
}

void VIS_SetSequenceDelta(Sequence* seq, int32_t delta) {
    if (seq == nullptr || seq->store == nullptr || delta < 0) return;
    int32_t es = seq->elem_size;
    if (delta == 0) delta = 1024 / es;
    // Elements above 1024 bytes grow one at a time rather than by blocks without room.
    if (delta == 0) delta = 1;
    int32_t room = blockRoom(seq->store);
    if (static_cast<int64_t>(delta) * es > room) {
        int32_t fit = room / es;
        if (fit == 0) return;
        delta = fit;
    }
    seq->delta = delta;
}

void* VIS_GetSequenceItem(const Sequence* seq, int32_t index, SequenceBlock** block) {
    if (seq == nullptr) return nullptr;
    int32_t total = seq->total;
    if (index < 0) index += total;
    if (index >= total) index -= total;
    if (index < 0 || index >= total) return nullptr;
    SequenceBlock* b = seq->first;
    while (index >= b->count) {
        index -= b->count;
        b = b->next;
    }
    if (block != nullptr) *block = b;
    return b->data + static_cast<ptrdiff_t>(index) * seq->elem_size;
}

int32_t VIS_GrowSequence(Sequence* seq, int32_t at_front, MemHandle mem) {
    if (seq == nullptr) return 0;
    int32_t es = seq->elem_size;
    SequenceBlock* b = seq->free_blocks;
    uint8_t* data;
    int32_t room;
    if (b != nullptr) {
        seq->free_blocks = b->next;
        data = b->data;
        room = b->count;
    } else {
        BlockStore* store = seq->store;
        if (store == nullptr || store->top == nullptr) return 0;
        if (!at_front && endsAtFreePos(store, seq->block_end) && store->free >= es) {
            // The last block was the store's latest carving: extend it in place.
            int32_t n = store->free / es;
            if (n > seq->delta) n = seq->delta;
            seq->block_end += static_cast<ptrdiff_t>(n) * es;
            store->free = static_cast<int32_t>(reinterpret_cast<uint8_t*>(store->top) + store->block_size -
                                               seq->block_end) & ~7;
            return 1;
        }
        int32_t delta = seq->delta > 0 ? seq->delta : 1;
        int32_t request = delta * es + kBlockHead;
        if (store->free < request) {
            int32_t smallCount = delta > 5 ? delta / 3 : 1;
            if (smallCount < 1) smallCount = 1;
            int32_t small = smallCount * es + kBlockHead;
            if (store->free >= small + 8) {
                request = (store->free - kBlockHead) / es * es + kBlockHead;
            } else {
                if (!VIS_NextStoreBlock(store, mem)) return 0;
                if (store->free < request) return 0;
            }
        }
        b = static_cast<SequenceBlock*>(VIS_StoreAlloc(store, static_cast<uint32_t>(request), mem));
        if (b == nullptr) return 0;
        data = reinterpret_cast<uint8_t*>(b) + kBlockHead;
        room = request - kBlockHead;
    }
    SequenceBlock* first = seq->first;
    if (first == nullptr) {
        b->prev = b->next = b;
        seq->first = b;
    } else {
        b->prev = first->prev;
        b->next = first;
        first->prev->next = b;
        first->prev = b;
    }
    if (!at_front) {
        b->data = data;
        seq->write_pos = data;
        seq->block_end = data + room;
        b->start_index = first == nullptr ? 0 : b->prev->start_index + b->prev->count;
    } else {
        b->data = data + room;
        if (first == nullptr) {
            seq->write_pos = seq->block_end = data + room;
            b->start_index = 0;
        } else {
            b->start_index = first->start_index;
            seq->first = b;
        }
        int32_t shift = room / es;
        SequenceBlock* it = seq->first;
        do {
            it->start_index += shift;
            it = it->next;
        } while (it != seq->first);
    }
    b->count = 0;
    return 1;
}

void* VIS_PushSequence(Sequence* seq, const void* elem, MemHandle mem) {
    if (seq == nullptr) return nullptr;
    if (seq->write_pos >= seq->block_end && !VIS_GrowSequence(seq, 0, mem)) return nullptr;
    uint8_t* p = seq->write_pos;
    if (elem != nullptr) MemCpy(p, elem, static_cast<uint32_t>(seq->elem_size));
    lastBlock(seq)->count++;
    seq->total++;
    seq->write_pos += seq->elem_size;
    return p;
}

void VIS_FreeSequenceBlock(Sequence* seq, int32_t from_front) {
    if (seq == nullptr || seq->first == nullptr) return;
    int32_t es = seq->elem_size;
    SequenceBlock* b = from_front ? seq->first : seq->first->prev;
    if (b->next == b) {
        int32_t room = static_cast<int32_t>(seq->block_end - b->data) + b->start_index * es;
        b->data = seq->block_end - room;
        b->count = room;
        seq->first = nullptr;
        seq->write_pos = seq->block_end = nullptr;
        seq->total = 0;
    } else if (!from_front) {
        b->count = static_cast<int32_t>(seq->block_end - seq->write_pos);
        SequenceBlock* prev = b->prev;
        seq->write_pos = seq->block_end = prev->data + static_cast<ptrdiff_t>(prev->count) * es;
    } else {
        int32_t consumed = b->start_index * es;
        int32_t oldStart = b->start_index;
        b->count = consumed;
        b->data -= consumed;
        SequenceBlock* it = b;
        do {
            it->start_index -= oldStart;
            it = it->next;
        } while (it != b);
        seq->first = b->next;
    }
    if (b->next != b) {
        b->prev->next = b->next;
        b->next->prev = b->prev;
    }
    b->next = seq->free_blocks;
    seq->free_blocks = b;
}

void VIS_PopSequenceItems(Sequence* seq, void* dst, int32_t count, int32_t from_front) {
    if (seq == nullptr || count < 0) return;
    if (count > seq->total) count = seq->total;
    int32_t es = seq->elem_size;
    if (!from_front) {
        uint8_t* d = dst != nullptr ? static_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(count) * es : nullptr;
        while (count > 0) {
            SequenceBlock* last = lastBlock(seq);
            int32_t n = last->count < count ? last->count : count;
            last->count -= n;
            seq->total -= n;
            seq->write_pos -= static_cast<ptrdiff_t>(n) * es;
            count -= n;
            if (d != nullptr && n > 0) {
                d -= static_cast<ptrdiff_t>(n) * es;
                MemCpy(d, seq->write_pos, static_cast<uint32_t>(n * es));
            }
            if (last->count == 0) VIS_FreeSequenceBlock(seq, 0);
        }
    } else {
        uint8_t* d = static_cast<uint8_t*>(dst);
        while (count > 0) {
            SequenceBlock* b = seq->first;
            int32_t n = b->count < count ? b->count : count;
            b->count -= n;
            seq->total -= n;
            if (d != nullptr && n > 0) {
                MemCpy(d, b->data, static_cast<uint32_t>(n * es));
                d += static_cast<ptrdiff_t>(n) * es;
            }
            b->data += static_cast<ptrdiff_t>(n) * es;
            b->start_index += n;
            count -= n;
            if (b->count == 0) VIS_FreeSequenceBlock(seq, 1);
        }
    }
}

void VIS_ClearSequence(Sequence* seq) {
    if (seq != nullptr) VIS_PopSequenceItems(seq, nullptr, seq->total, 0);
}

void VIS_StartSequenceWrite(Sequence* seq, SequenceWriter* w) {
    if (seq == nullptr || w == nullptr) return;
    MemSet(w, 0, sizeof(SequenceWriter));
    w->header_size = sizeof(SequenceWriter);
    w->seq = seq;
    w->block = lastBlock(seq);
    w->ptr = seq->write_pos;
    w->block_end = seq->block_end;
}

void VIS_FlushSequenceWrite(SequenceWriter* w) {
    if (w == nullptr || w->seq == nullptr) return;
    Sequence* seq = w->seq;
    seq->write_pos = w->ptr;
    if (w->block != nullptr) {
        w->block->count = static_cast<int32_t>((w->ptr - w->block->data) / seq->elem_size);
        int32_t total = 0;
        SequenceBlock* it = seq->first;
        do {
            total += it->count;
            it = it->next;
        } while (it != seq->first);
        seq->total = total;
    }
}

int32_t VIS_NextSequenceWriteBlock(SequenceWriter* w, MemHandle mem) {
    if (w == nullptr || w->seq == nullptr) return 0;
    VIS_FlushSequenceWrite(w);
    if (!VIS_GrowSequence(w->seq, 0, mem)) return 0;
    w->block = lastBlock(w->seq);
    w->ptr = w->seq->write_pos;
    w->block_end = w->seq->block_end;
    return 1;
}

int32_t VIS_WriteSequenceItem(SequenceWriter* w, const void* elem, MemHandle mem) {
    if (w == nullptr || w->seq == nullptr) return 0;
    if (w->ptr >= w->block_end && !VIS_NextSequenceWriteBlock(w, mem)) return 0;
    MemCpy(w->ptr, elem, static_cast<uint32_t>(w->seq->elem_size));
    w->ptr += w->seq->elem_size;
    return 1;
}

Sequence* VIS_EndSequenceWrite(SequenceWriter* w) {
    if (w == nullptr || w->seq == nullptr) return nullptr;
    Sequence* seq = w->seq;
    VIS_FlushSequenceWrite(w);
    BlockStore* store = seq->store;
    if (w->block != nullptr && store != nullptr && endsAtFreePos(store, seq->block_end)) {
        // The block was the store's latest carving: give its unused end back.
        store->free = static_cast<int32_t>(reinterpret_cast<uint8_t*>(store->top) + store->block_size -
                                           seq->write_pos) & ~7;
        seq->block_end = seq->write_pos;
    }
    w->ptr = nullptr;
    w->block_end = nullptr;
    return seq;
}

void VIS_StartSequenceRead(const Sequence* seq, SequenceReader* r, int32_t reverse) {
    if (seq == nullptr || r == nullptr) return;
    MemSet(r, 0, sizeof(SequenceReader));
    r->header_size = sizeof(SequenceReader);
    r->seq = const_cast<Sequence*>(seq);
    if (seq->first == nullptr || seq->total == 0) return;
    SequenceBlock* first = seq->first;
    SequenceBlock* last = first->prev;
    int32_t es = seq->elem_size;
    uint8_t* firstElem = first->data;
    uint8_t* lastElem = last->data + static_cast<ptrdiff_t>(last->count - 1) * es;
    r->block = reverse ? last : first;
    r->ptr = reverse ? lastElem : firstElem;
    r->other_end = reverse ? firstElem : lastElem;
    r->block_min = r->block->data;
    r->block_max = r->block->data + static_cast<ptrdiff_t>(r->block->count) * es;
    r->start_index = first->start_index;
}

void VIS_NextSequenceReadBlock(SequenceReader* r, int32_t direction) {
    if (r == nullptr || r->block == nullptr) return;
    int32_t es = r->seq->elem_size;
    r->block = direction > 0 ? r->block->next : r->block->prev;
    r->block_min = r->block->data;
    r->block_max = r->block->data + static_cast<ptrdiff_t>(r->block->count) * es;
    r->ptr = direction > 0 ? r->block_min : r->block_max - es;
}

}  // extern "C"
