// Instrumented memory manager for tests: counts live blocks and bytes, can refuse
// the N-th allocation, and checks that every freed block is one it handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "platform/platform.h"

namespace vpl_test {

class CountingMem {
public:
    CountingMem();
    CountingMem(const CountingMem&) = delete;
    CountingMem& operator=(const CountingMem&) = delete;

    MemHandle handle() { return &manager_; }

    // Refuse the allocation with this 1-based index (counted from now); 0 refuses none.
    void failAt(int n) { failAt_ = n; calls_ = 0; }
    // Refuse every allocation from the n-th one on.
    void failFrom(int n) { failFrom_ = n; calls_ = 0; }
    void reset() { failAt_ = 0; failFrom_ = 0; calls_ = 0; }

    int calls() const { return calls_; }            // allocations asked since the last failAt/reset
    // True when an allocation was refused since the last failAt/failFrom/reset.
    bool refused() const {
        return (failAt_ != 0 && calls_ >= failAt_) || (failFrom_ != 0 && calls_ >= failFrom_);
    }
    size_t liveBlocks() const { return blocks_.size(); }
    size_t liveBytes() const { return liveBytes_; }
    size_t peakBytes() const { return peakBytes_; }
    int badFrees() const { return badFrees_; }       // frees of blocks this manager never gave

private:
    static void* allocThunk(void* context, uint32_t size);
    static void releaseThunk(void* context, void* block);

    MemManager manager_;
    std::map<void*, size_t> blocks_;
    size_t liveBytes_ = 0;
    size_t peakBytes_ = 0;
    int calls_ = 0;
    int failAt_ = 0;
    int failFrom_ = 0;
    int badFrees_ = 0;
};

}  // namespace vpl_test
