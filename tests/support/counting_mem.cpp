/*
 * Hands out malloc blocks through two static callbacks that recover the object from the context
 * pointer. Allocation raises the call count, applies the refusals, then enters the block's size in
 * a map; release looks the block up there and frees what it finds.
 */
#include "tests/support/counting_mem.h"

#include <cstdlib>
#include <cstring>

namespace vpl_test {

CountingMem::CountingMem() {
    manager_.alloc = &CountingMem::allocThunk;
    manager_.release = &CountingMem::releaseThunk;
    manager_.context = this;
}

void* CountingMem::allocThunk(void* context, uint32_t size) {
    auto* self = static_cast<CountingMem*>(context);
    ++self->calls_;
    if (self->failAt_ != 0 && self->calls_ == self->failAt_) return nullptr;
    if (self->failFrom_ != 0 && self->calls_ >= self->failFrom_) return nullptr;
    // malloc(0) may return null, which would look like a refusal.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    // Fresh blocks hold garbage so that code relying on zeroed memory is caught.
    std::memset(block, 0xA5, size);
    self->blocks_[block] = size;
    self->liveBytes_ += size;
    if (self->liveBytes_ > self->peakBytes_) self->peakBytes_ = self->liveBytes_;
    return block;
}

void CountingMem::releaseThunk(void* context, void* block) {
    auto* self = static_cast<CountingMem*>(context);
    auto it = self->blocks_.find(block);
    // Null is not in the map either, so releasing it counts as bad.
    if (it == self->blocks_.end()) {
        ++self->badFrees_;
        return;
    }
    self->liveBytes_ -= it->second;
    self->blocks_.erase(it);
    std::free(block);
}

}  // namespace vpl_test
