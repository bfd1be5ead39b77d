// The 32-byte-aligned heap and the scratch arena.
//
// A heap block is a raw memory-service block with the handed-out address p, a
// multiple of 32, at least 9 bytes inside it. The pointer-sized word before p holds
// the raw address; the 32-bit word before that holds a tag derived from the raw
// address, so that a pointer that is not one of ours (an arena piece, a caller's
// buffer) is refused instead of freed. Blocks an arena hands out when it is full
// carry 32 more bytes in front with a link into the arena's list, so that the
// arena can free them when it is destroyed.
#include <string.h>

#include "vision/internal.h"

namespace {

constexpr uint32_t kTagPlain = 0x5A3C96E1u;
constexpr uint32_t kTagTracked = 0xA5C3691Eu;
constexpr uint32_t kLinkBytes = 32;

struct TrackLink {
    TrackLink** pprev;  // the word that points at this link
    TrackLink* next;
};
static_assert(sizeof(TrackLink) <= 16, "link fits below the tag words");

uint32_t rawExtra(uint32_t size) { return size < 4096 ? 40u : 72u; }

uint32_t tagFor(uint32_t kind, const void* raw) {
    return kind ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw));
}

uint8_t* tagWord(uint8_t* p) { return p - sizeof(void*) - 4; }

void writeTag(uint8_t* p, uint32_t kind, void* raw) {
    memcpy(p - sizeof(void*), &raw, sizeof(void*));
    uint32_t t = tagFor(kind, raw);
    memcpy(tagWord(p), &t, 4);
}

// The raw block of p when p carries the given kind of tag, else null.
void* rawOf(uint8_t* p, uint32_t kind, uint32_t minOffset, uint32_t maxOffset) {
    void* raw;
    memcpy(&raw, p - sizeof(void*), sizeof(void*));
    uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(raw);
    if (reinterpret_cast<uintptr_t>(raw) >= reinterpret_cast<uintptr_t>(p) || off < minOffset || off > maxOffset)
        return nullptr;
    uint32_t t;
    memcpy(&t, tagWord(p), 4);
    return t == tagFor(kind, raw) ? raw : nullptr;
}

uint8_t* alignedAlloc(uint32_t size, MemHandle mem, vis::Fill fill, uint32_t front, uint32_t kind) {
    uint32_t extra = rawExtra(size) + front;
    if (size > 0xFFFFFFFFu - extra) return nullptr;
    uint32_t rawSize = size + extra;
    uint8_t* raw = static_cast<uint8_t*>(MemAlloc(mem, rawSize));
    if (raw == nullptr) return nullptr;
    if (fill == vis::kZeroFill) MemSet(raw, 0, rawSize);
    uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 9 + front + 31) & ~static_cast<uintptr_t>(31);
    uint8_t* p = reinterpret_cast<uint8_t*>(a);
    writeTag(p, kind, raw);
    return p;
}

TrackLink* linkOf(uint8_t* p) { return reinterpret_cast<TrackLink*>(p - kLinkBytes); }

// The list head of an arena made by arenaCreate sits just behind its capacity.
TrackLink** trackRoot(ScratchArena* arena) {
    uintptr_t at = reinterpret_cast<uintptr_t>(arena->base) + static_cast<uint32_t>(VIS_AlignUp(arena->capacity, 8));
    return reinterpret_cast<TrackLink**>(at);
}

void* trackedAlloc(uint32_t size, ScratchArena* arena) {
    if (size > VIS_MAX_ALLOC) return nullptr;
    uint8_t* p = alignedAlloc(size, arena->mem, vis::kNoFill, kLinkBytes, kTagTracked);
    if (p == nullptr) return nullptr;
    TrackLink** root = trackRoot(arena);
    TrackLink* link = linkOf(p);
    link->next = *root;
    if (link->next != nullptr) link->next->pprev = &link->next;
    link->pprev = root;
    *root = link;
    return p;
}

}  // namespace

namespace vis {

void* heapAlloc(uint32_t size, MemHandle mem, Fill fill) {
    if (size > VIS_MAX_ALLOC) return nullptr;
    return alignedAlloc(size, mem, fill, 0, kTagPlain);
}

ScratchArena* arenaCreate(int32_t capacity, MemHandle mem, Fill fill) {
    if (capacity < 1) return nullptr;
    uint64_t bytes = sizeof(ScratchArena) + static_cast<uint64_t>(VIS_AlignUp(capacity, 8) & 0x7FFFFFF8) +
                     sizeof(TrackLink*);
    if (capacity > 0x7FFFFFF8 || bytes > 0xFFFFFFFFu) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(mem, static_cast<uint32_t>(bytes)));
    if (block == nullptr) return nullptr;
    if (fill == kZeroFill) MemSet(block, 0, static_cast<uint32_t>(bytes));
    ScratchArena* arena = reinterpret_cast<ScratchArena*>(block);
    arena->base = block + sizeof(ScratchArena);
    arena->mem = mem;
    arena->used = 0;
    arena->capacity = capacity;
    *trackRoot(arena) = nullptr;
    return arena;
}

}  // namespace vis

extern "C" {

void* VIS_AllocAligned(uint32_t size, MemHandle mem) {
    return alignedAlloc(size, mem, vis::kNoFill, 0, kTagPlain);
}

int32_t VIS_FreeAligned(void** ptr, MemHandle mem) {
    if (ptr == nullptr || *ptr == nullptr) return 0;
    uint8_t* p = static_cast<uint8_t*>(*ptr);
    if ((reinterpret_cast<uintptr_t>(p) & 31) != 0) return -1;
    void* raw = rawOf(p, kTagPlain, 9, 40);
    if (raw == nullptr) {
        raw = rawOf(p, kTagTracked, 9 + kLinkBytes, 40 + kLinkBytes);
        if (raw == nullptr) return -1;
        TrackLink* link = linkOf(p);
        *link->pprev = link->next;
        if (link->next != nullptr) link->next->pprev = link->pprev;
    }
    // Spoil the tag so that a stale copy of the pointer is refused later.
    uint32_t zero = 0;
    memcpy(tagWord(p), &zero, 4);
    *ptr = nullptr;
    MemFree(mem, raw);
    return 0;
}

void* VIS_Alloc(uint32_t size, MemHandle mem) { return vis::heapAlloc(size, mem, vis::kNoFill); }

void* VIS_AllocZeroed(uint32_t size, MemHandle mem) { return vis::heapAlloc(size, mem, vis::kZeroFill); }

int32_t VIS_Free(void** ptr, MemHandle mem) { return VIS_FreeAligned(ptr, mem); }

ScratchArena* VIS_ArenaCreate(int32_t capacity, MemHandle mem) {
    return vis::arenaCreate(capacity, mem, vis::kNoFill);
}

ScratchArena* VIS_ArenaCreateZeroed(int32_t capacity, MemHandle mem) {
    return vis::arenaCreate(capacity, mem, vis::kZeroFill);
}

void* VIS_ArenaAlloc(int32_t size, ScratchArena* arena) {
    if (arena == nullptr || size < 0) return nullptr;
    uint32_t rounded = (static_cast<uint32_t>(size) + (VIS_ARENA_STEP - 1)) & ~(VIS_ARENA_STEP - 1);
    if (arena->capacity - arena->used >= 0 &&
        static_cast<uint32_t>(arena->capacity - arena->used) >= rounded) {
        uint8_t* p = arena->base + arena->used;
        arena->used += static_cast<int32_t>(rounded);
        return p;
    }
    // Full: a heap block of the unrounded size. Hand-made heads (capacity 0) have no
    // list, so their blocks are the caller's to free.
    if (arena->capacity <= 0) return VIS_Alloc(static_cast<uint32_t>(size), arena->mem);
    return trackedAlloc(static_cast<uint32_t>(size), arena);
}

void VIS_ArenaDestroy(ScratchArena** arena) {
    if (arena == nullptr || *arena == nullptr) return;
    ScratchArena* a = *arena;
    // A head made by hand (capacity 0) owns no block; only its pointer is cleared.
    if (a->capacity <= 0) {
        *arena = nullptr;
        return;
    }
    TrackLink* link = *trackRoot(a);
    while (link != nullptr) {
        TrackLink* next = link->next;
        uint8_t* p = reinterpret_cast<uint8_t*>(link) + kLinkBytes;
        void* raw;
        memcpy(&raw, p - sizeof(void*), sizeof(void*));
        uint32_t zero = 0;
        memcpy(tagWord(p), &zero, 4);
        MemFree(a->mem, raw);
        link = next;
    }
    *arena = nullptr;
    MemFree(a->mem, a);
}

void VIS_ArenaReset(ScratchArena* arena) {
    if (arena != nullptr) arena->used = 0;
}

}  // extern "C"
