// The trainer's background folders: every picture once, copies of one picture at several
// sizes counted once (the largest file), other files and left-out names skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/train/cascade_train.h"

namespace {

// Builds a temporary folder of filler files and compares the trainer's listing with the expected
// paths, order included. The files hold no picture data, so names and sizes alone must decide what
// is listed.
void writeBytes(const std::string& path, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    const std::string bytes(n, 'x');
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(TrainerBackgrounds, ListsEachPictureOnceAndSkipsTheLeftOut) {
    char tmpl[] = "/tmp/vpl_backgrounds_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    struct File {
        const char* name;
        size_t bytes;
    };
    // The three Blue files in the top folder count as one picture, and the 90-byte one wins. The
    // copy in sub is listed although it has only 5 bytes, so copies are matched within one folder.
    const File files[] = {
        {"Blue_1366x768.png", 30},  {"Blue_1920x1080.png", 90}, {"Blue_768x1024_Portrait.png", 40},
        {"dune.JPG", 10},           {"notes.txt", 10},          {"mascot.jpg", 10},
        {"sub/leaf.jpeg", 10},      {"sub/Blue_1920x1080.png", 5},
    };
    for (const File& f : files) writeBytes(dir + "/" + f.name, f.bytes);
    const std::vector<std::string> got = train::backgroundPictures(dir, {"mascot.jpg"});
    const std::vector<std::string> want = {dir + "/Blue_1920x1080.png", dir + "/dune.JPG",
                                           dir + "/sub/Blue_1920x1080.png", dir + "/sub/leaf.jpeg"};
    EXPECT_EQ(got, want);
    // rmdir removes only empty folders, so the files go first, then sub, then its parent.
    for (const File& f : files) std::remove((dir + "/" + f.name).c_str());
    rmdir((dir + "/sub").c_str());
    rmdir(dir.c_str());
}

}  // namespace
