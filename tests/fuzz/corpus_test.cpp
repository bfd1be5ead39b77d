// The fuzz target's checks over its seed corpus and over the inputs it once failed on
// (corpus/), as a regular test.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The corpus files, '|'-separated, as the build found them.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    const std::string list = VPL_FUZZ_CORPUS;
    size_t start = 0;
    while (start < list.size()) {
        const size_t bar = list.find('|', start);
        files.push_back(list.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return files;
}

TEST(FuzzCorpus, EveryInputPassesTheChecks) {
    const std::vector<std::string> files = corpusFiles();
    ASSERT_GE(files.size(), 8u) << "seed corpus missing";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << "unreadable";
        // A failed check aborts the test program with its message.
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
