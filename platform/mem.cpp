#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

extern "C" void* MemAlloc(MemHandle handle, uint32_t size) {
    if (handle == nullptr || handle->alloc == nullptr) {
        // malloc(0) may return null; a zero-byte request still gets a real block.
        return std::malloc(size == 0 ? 1 : size);
    }
    return handle->alloc(handle->context, size);
}

extern "C" void MemFree(MemHandle handle, void* block) {
    if (block == nullptr) return;
    if (handle == nullptr || handle->release == nullptr) {
        std::free(block);
        return;
    }
    handle->release(handle->context, block);
}

extern "C" void* MemSet(void* block, int value, uint32_t count) {
    if (count == 0) return block;
    return std::memset(block, value, count);
}

extern "C" void* MemCpy(void* destination, const void* source, uint32_t count) {
    if (count == 0) return destination;
    return std::memcpy(destination, source, count);
}
