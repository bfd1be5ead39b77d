// An engine on the standard allocator for the host tools, released when it leaves scope.
#pragma once

#include <cstdint>

#include "api/porcelane.h"

namespace porcelane {

class Engine {
public:
    Engine() : status_(VPL_Init(nullptr, &engine_)) {}
    ~Engine() {
        if (engine_ != nullptr) VPL_Uninit(&engine_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    RetouchEngine* get() const { return engine_; }
    int32_t status() const { return status_; }

private:
    RetouchEngine* engine_ = nullptr;
    int32_t status_;
};

}  // namespace porcelane
