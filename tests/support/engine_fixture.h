// A test fixture holding an engine started on counting memory: after each test the engine
// is stopped, and every block it took must have been given back, each exactly once.
#pragma once

#include <gtest/gtest.h>

#include "api/porcelane.h"
#include "tests/support/counting_mem.h"

namespace vpl_test {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VPL_Init(mem_.handle(), &engine_), VPL_OK); }
    void TearDown() override {
        ASSERT_EQ(VPL_Uninit(&engine_), VPL_OK);
        EXPECT_EQ(mem_.liveBlocks(), 0u);
        EXPECT_EQ(mem_.badFrees(), 0);
    }
    CountingMem mem_;
    RetouchEngine* engine_ = nullptr;
};

}  // namespace vpl_test
