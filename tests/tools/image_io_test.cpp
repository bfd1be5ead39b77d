// Picture files: round trips through PNG and JPEG, and refusals of bad files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/tools/tool_files.h"
#include "tools/porcelane/image_io.h"

namespace {

using porcelane::RgbImage;
using vpl_test::ScratchDir;

// The three channels repeat after 256, 50 and 200 pixels, so a swapped channel or a shifted row
// changes the bytes. The first one wraps: pixel 37 gives 259, which is stored as 3.
RgbImage pattern(int32_t width, int32_t height) {
    RgbImage rgb;
    rgb.width = width;
    rgb.height = height;
    for (int32_t i = 0; i < width * height; ++i) {
        rgb.pixels.push_back(static_cast<uint8_t>(i * 7));
        rgb.pixels.push_back(static_cast<uint8_t>(100 + i % 50));
        rgb.pixels.push_back(static_cast<uint8_t>(255 - i % 200));
    }
    return rgb;
}

TEST(ImageIo, PngRoundTripIsExact) {
    ScratchDir dir;
    // A row of 17 pixels takes 51 bytes, not a multiple of 4, so row padding that slipped into the
    // result would break the exact comparison.
    const RgbImage rgb = pattern(17, 9);
    std::string error;
    ASSERT_TRUE(porcelane::writeImage(dir.file("a.png"), rgb, &error)) << error;
    RgbImage back;
    ASSERT_TRUE(porcelane::readImage(dir.file("a.png"), &back, &error)) << error;
    EXPECT_EQ(back.width, 17);
    EXPECT_EQ(back.height, 9);
    EXPECT_EQ(back.pixels, rgb.pixels);
}

TEST(ImageIo, JpegRoundTripIsClose) {
    ScratchDir dir;
    RgbImage rgb;
    rgb.width = 32;
    rgb.height = 24;
    for (int32_t y = 0; y < 24; ++y) {
        for (int32_t x = 0; x < 32; ++x) {
            // Slow ramps that stay inside the byte range, at most 60 + 4 x 31 = 184 and 80 + 3 x
            // 23 = 149, keep the loss of JPEG coding small.
            rgb.pixels.insert(rgb.pixels.end(), {uint8_t(60 + 4 * x), uint8_t(80 + 3 * y), uint8_t(120)});
        }
    }
    std::string error;
    ASSERT_TRUE(porcelane::writeImage(dir.file("a.JPG"), rgb, &error)) << error;
    RgbImage back;
    ASSERT_TRUE(porcelane::readImage(dir.file("a.JPG"), &back, &error)) << error;
    // This must end the test on a mismatch, because the loop indexes both pictures by the size of
    // the first.
    ASSERT_EQ(back.pixels.size(), rgb.pixels.size());
    long total = 0;
    for (size_t i = 0; i < rgb.pixels.size(); ++i) total += std::abs(int(rgb.pixels[i]) - int(back.pixels[i]));
    EXPECT_LT(double(total) / rgb.pixels.size(), 3.0);
}

TEST(ImageIo, BadFilesAreRefusedWithAReason) {
    ScratchDir dir;
    std::string jpeg;
    {
        std::string error;
        ASSERT_TRUE(porcelane::writeImage(dir.file("good.jpg"), pattern(64, 64), &error));
        jpeg = dir.read("good.jpg");
        ASSERT_TRUE(porcelane::writeImage(dir.file("good.png"), pattern(64, 64), &error));
    }
    const std::string png = dir.read("good.png");
    struct Case {
        const char* name;
        std::string bytes;
        // Text that the error must contain. The cut files keep their leading signature, so their
        // refusal has to name the format; the first two cases have no signature to recognise.
        const char* reason;
    };
    const Case cases[] = {
        {"empty", "", "not a JPEG or PNG"},
        {"text", "hello, not a picture", "not a JPEG or PNG"},
        {"jpeg header only", jpeg.substr(0, 40), "JPEG"},
        {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), "JPEG"},
        {"jpeg garbled", jpeg.substr(0, 200) + std::string(300, '\x55'), "JPEG"},
        {"png cut in half", png.substr(0, png.size() / 2), "PNG"},
        {"png signature only", png.substr(0, 8), "PNG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has no extension, so the content alone must lead to the refusal. Opening the
        // file for writing truncates it, so no bytes of a longer earlier case remain.
        dir.write("bad", c.bytes);
        RgbImage image;
        std::string error;
        EXPECT_FALSE(porcelane::readImage(dir.file("bad"), &image, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    RgbImage image;
    std::string error;
    EXPECT_FALSE(porcelane::readImage(dir.file("missing.jpg"), &image, &error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
    // An ending without a supported format is refused, and so is a path whose directory does not
    // exist.
    EXPECT_FALSE(porcelane::writeImage(dir.file("out.gif"), pattern(2, 2), &error));
    EXPECT_FALSE(porcelane::writeImage(dir.file("no/such/dir/out.png"), pattern(2, 2), &error));
}

// A write that fails part way (here: the file size limit) leaves no truncated picture and
// no temporary file, and an older picture of that name stays whole.
TEST(ImageIo, FailedWriteLeavesNoTruncatedFile) {
    for (const char* name : {"big.jpg", "big.png"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        std::string error;
        const porcelane::RgbImage small = pattern(8, 8);
        ASSERT_TRUE(porcelane::writeImage(dir.file(name), small, &error)) << error;
        const std::string before = dir.read(name);
        ASSERT_FALSE(before.empty());
        // The size limit holds for a whole process, and a lowered hard limit cannot be raised
        // again without privilege, so it is set in a child only.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Writes past 4 KiB fail with EFBIG instead of raising SIGXFSZ.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = {4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::string why;
            // The raw picture has 921600 bytes; its encoded form must exceed 4096 bytes for the
            // write to fail.
            const bool ok = porcelane::writeImage(dir.file(name), pattern(640, 480), &why);
            // The exit code carries the result to the parent: 0 written, 3 failed with the file
            // named, 4 failed without the name. _Exit runs no destructors, so the child does not
            // delete the directory that the parent still checks.
            std::_Exit(ok ? 0 : (why.find(name) != std::string::npos ? 3 : 4));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "the write must fail and name the file";
        EXPECT_EQ(dir.read(name), before);
        DIR* listing = opendir(dir.path().c_str());
        ASSERT_NE(listing, nullptr);
        int entries = 0;
        while (dirent* e = readdir(listing)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
        }
        closedir(listing);
        // Each name gets a fresh directory, so the older picture must be its only entry.
        EXPECT_EQ(entries, 1) << "a temporary file was left behind";
    }
}

}  // namespace
