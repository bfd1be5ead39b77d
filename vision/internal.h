// Private helpers shared by the vision units.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vision/vision.h"

namespace vis {

enum Fill { kNoFill = 0, kZeroFill = 1 };

// The one heap allocator behind VIS_Alloc and VIS_AllocZeroed.
void* heapAlloc(uint32_t size, MemHandle mem, Fill fill);
// The one arena constructor behind VIS_ArenaCreate and VIS_ArenaCreateZeroed.
ScratchArena* arenaCreate(int32_t capacity, MemHandle mem, Fill fill);
// The one image constructor behind the VIS_CreateImage* entries: from the arena when
// it is given, else from the heap.
ImageHeader* imageCreate(ImageSize size, uint32_t depth, int32_t channels, void* data, bool withPixels,
                         ScratchArena* arena, MemHandle mem, Fill fill);

// A VIS_Alloc block freed when the holder goes out of scope.
class HeapBlock {
public:
    HeapBlock(uint64_t size, MemHandle mem, bool wanted = true) : mem_(mem) {
        ptr_ = wanted && size <= VIS_MAX_ALLOC ? VIS_Alloc(static_cast<uint32_t>(size), mem) : nullptr;
    }
    ~HeapBlock() { VIS_FreeAligned(&ptr_, mem_); }
    HeapBlock(const HeapBlock&) = delete;
    HeapBlock& operator=(const HeapBlock&) = delete;
    template <class T>
    T* as() const { return static_cast<T*>(ptr_); }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    void* ptr_;
    MemHandle mem_;
};

// A FilterState released when the holder goes out of scope.
class StateHolder {
public:
    explicit StateHolder(MemHandle mem) : mem_(mem) {}
    ~StateHolder() { VIS_ReleaseFilterState(&state_, mem_); }
    StateHolder(const StateHolder&) = delete;
    StateHolder& operator=(const StateHolder&) = delete;
    FilterState** out() { return &state_; }
    FilterState* get() const { return state_; }

private:
    FilterState* state_ = nullptr;
    MemHandle mem_;
};

inline int32_t typeCode(const MatrixHeader* m) { return static_cast<int32_t>(m->type & 31u); }
inline int32_t elemSize(const MatrixHeader* m) { return VIS_ElementSizeTable[typeCode(m)]; }

}  // namespace vis
