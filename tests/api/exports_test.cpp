// The shared library exports the nine VPL_ functions and nothing of its components.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

TEST(Exports, OnlyThePublicFunctionsAreVisible) {
    void* library = dlopen(PORCELANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"VPL_Init", "VPL_Uninit", "VPL_FaceDetect", "VPL_SetParam", "VPL_GetParam",
                             "VPL_Process", "VPL_GetResult", "VPL_GetVersion", "VPL_EnableLog"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    for (const char* name : {"FRS_Init", "FRS_Process", "RDE_DetectEyes", "FTK_CreateTracker", "FDT_DetectFaces",
                             "LOC_GetVersion", "MemAlloc", "PIP_RunRetouch"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

}  // namespace
