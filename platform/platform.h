/* Memory service: every block the library uses comes from MemAlloc on the host's
 * MemHandle and goes back through MemFree on the same handle. */
#ifndef VPL_PLATFORM_PLATFORM_H
#define VPL_PLATFORM_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A host memory manager: an allocation and a release function over a context word.
 * A MemHandle points at one; a null MemHandle means the standard allocator. */
typedef struct MemManager {
    void* (*alloc)(void* context, uint32_t size);
    void (*release)(void* context, void* block);
    void* context;
} MemManager;

typedef MemManager* MemHandle;

/* A block of at least size bytes, aligned for 8-byte words, or null when refused. */
void* MemAlloc(MemHandle handle, uint32_t size);
/* Returns a block that MemAlloc gave on the same handle; null is ignored. */
void MemFree(MemHandle handle, void* block);
/* Fills count bytes with the low byte of value. */
void* MemSet(void* block, int value, uint32_t count);
/* Copies count bytes between areas that do not overlap. */
void* MemCpy(void* destination, const void* source, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
