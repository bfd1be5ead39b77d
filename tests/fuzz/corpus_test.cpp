// The fuzz target's checks over its seed corpus and over the inputs it once failed on
// (corpus/), as a regular test.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    if (DIR* dir = opendir(VPL_FUZZ_CORPUS)) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') files.push_back(std::string(VPL_FUZZ_CORPUS) + "/" + e->d_name);
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzCorpus, EveryInputPassesTheChecks) {
    const std::vector<std::string> files = corpusFiles();
    ASSERT_GE(files.size(), 8u) << "seed corpus missing in " VPL_FUZZ_CORPUS;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty());
        // A failed check aborts the test program with its message.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
