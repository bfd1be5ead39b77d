// The porcelane command: its output, and one clear line and a failing exit for bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "tests/tools/tool_files.h"
#include "tools/porcelane/image_io.h"

namespace {

using vpl_test::ScratchDir;

// exitCode is the command's own status, or 128 plus the signal number if a signal ended it.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// The command runs inside dir, so file names in args are relative to it. args goes to the shell
// unquoted: it splits into words there, and quotes within it, as in --format ' 0x801', keep a
// space inside one argument. Each run overwrites the stdout and stderr files of the one before.
Outcome run(const ScratchDir& dir, const std::string& args) {
    const std::string command = "cd '" + dir.path() + "' && '" PORCELANE_BIN "' " + args + " >'" + dir.file("stdout") +
                                "' 2>'" + dir.file("stderr") + "'";
    const int status = std::system(command.c_str());
    Outcome r;
    // A shell that outlives a killed command exits with 128 plus the signal number itself; the
    // second branch gives the same number when the signal ended the shell's own process. A
    // segmentation fault, signal 11, reads as 139 either way.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = dir.read("stdout");
    r.err = dir.read("stderr");
    return r;
}

// A final newline adds no empty line, so "a\nb\n" and "a\nb" both give two, while a blank line in
// between is kept. Empty text gives no lines, which lets the tests count messages by size.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a further newline end is npos, and substr clips the huge length to the rest of
        // the text.
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// GoogleTest makes a new fixture object for each test, so output files are shared between the runs
// of one test but not between tests.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("sample.jpg", readSample());
        // The length covers 4 marker bytes and 18 characters of text: it opens as a JPEG does but
        // holds no picture.
        dir_.write("garbage.jpg", std::string("\xFF\xD8\xFF\xE0 not really a jpeg", 22));
    }
    // Binary mode and stream buffer iterators copy the bytes unchanged, whitespace included. A
    // sample that cannot be opened gives an empty string, and the failure then shows in the tests
    // that use the copy.
    static std::string readSample() {
        std::ifstream in(PORCELANE_SAMPLE, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ScratchDir dir_;
};

TEST_F(CliTest, BadInputGivesOneLineAndAFailingExit) {
    struct Case {
        const char* args;
        const char* mentions;
    };
    // Several numbers would turn into valid ones if cut to 32 bits: 0x100000801 into 0x801,
    // 4294967346 into 50 and 4294967306 into 10. +2049 is 0x801 in decimal with a sign. The box
    // 400,300,520,380 passes both edges of the 500 by 375 sample, and 50,50,40,90 has its right
    // edge left of its left one.
    const Case cases[] = {
        {"retouch missing.jpg out.jpg", "missing.jpg"},
        {"retouch garbage.jpg out.jpg", "JPEG"},
        {"retouch sample.jpg out.jpg --format 0x999", "0x999"},
        {"retouch sample.jpg out.jpg --format 0x201", "0x201"},
        // Numbers are taken as they stand, never cut to fit or trimmed.
        {"retouch sample.jpg out.jpg --format 0x100000801", "0x100000801"},
        {"retouch sample.jpg out.jpg --format ' 0x801'", "0x801"},
        {"retouch sample.jpg out.jpg --format '0x801 '", "0x801"},
        {"retouch sample.jpg out.jpg --format 0x", "0x"},
        {"retouch sample.jpg out.jpg --format -2047", "-2047"},
        {"retouch sample.jpg out.jpg --format +2049", "+2049"},
        {"retouch sample.jpg out.jpg --face 10,10,50,50,", "--face"},
        {"retouch sample.jpg out.jpg --face '10, 10,50,50'", "--face"},
        {"retouch sample.jpg out.jpg --face ' 10,10,50,50'", "--face"},
        {"retouch sample.jpg out.jpg --face 10,,10,50,50", "--face"},
        {"retouch sample.jpg out.jpg --face +10,10,50,50", "--face"},
        {"retouch sample.jpg out.jpg --face 10,10,50,4294967346", "--face"},
        {"retouch sample.jpg out.jpg --soften ' 50'", "--soften"},
        {"retouch sample.jpg out.jpg --soften 50,", "--soften"},
        {"retouch sample.jpg out.jpg --slim 4294967306", "--slim"},
        {"retouch sample.jpg out.jpg --face 400,300,520,380", "outside"},
        {"retouch sample.jpg out.jpg --face -1,0,50,50", "outside"},
        {"retouch sample.jpg out.jpg --face 50,50,40,90", "empty"},
        {"retouch sample.jpg out.jpg --face 10,10,50,50,7", "orientation"},
        {"retouch sample.jpg out.jpg --face 10,10,50", "--face"},
        {"retouch sample.jpg out.jpg --slim 101", "--slim"},
        {"retouch sample.jpg out.jpg --soften x", "--soften"},
        {"retouch sample.jpg out.jpg --bogus", "--bogus"},
        {"retouch sample.jpg out.gif --face 10,10,50,50", "out.gif"},
        {"retouch sample.jpg", "input and an output"},
        {"retouch sample.jpg no/such/dir/out.png --face 10,10,50,50", "no/such/dir/out.png"},
        {"detect missing.png", "missing.png"},
        {"detect garbage.jpg", "JPEG"},
        {"detect", "at least one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(dir_, c.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_LT(r.exitCode, 128);  // a status, not a signal
        const auto errLines = lines(r.err);
        // This must be an ASSERT, since errLines[0] is read next and would not exist if stderr
        // were empty. It also ends the whole test, so the cases after a failing one do not run.
        ASSERT_EQ(errLines.size(), 1u) << r.err;
        EXPECT_NE(errLines[0].find(c.mentions), std::string::npos) << errLines[0];
    }
    // The cases share one directory, so a single check after the loop catches a write to out.jpg
    // by any of them.
    EXPECT_TRUE(dir_.read("out.jpg").empty());  // nothing written on a refusal
}

TEST_F(CliTest, RetouchWithGivenFacesWritesThePicture) {
    // Hexadecimal in either case, or decimal.
    for (const char* format : {"0x801", "0x503", "0X601", "1286"}) {
        SCOPED_TRACE(format);
        // The first box has no orientation and the second gives 1; both must be reported as 1,
        // which pins the default. The decimal format 1286 equals 0x506.
        const Outcome r = run(dir_, std::string("retouch sample.jpg out.png --soften 70 --face 104,162,180,238 "
                                            "--face 344,155,434,245,1 --format ") + format);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.err.empty());
        const auto out = lines(r.out);
        ASSERT_EQ(out.size(), 4u) << r.out;
        // rfind from position 0 can match only at the start, so this tests a prefix and leaves the
        // rest of the line free.
        EXPECT_EQ(out[0].rfind("face 1: 104,162,180,238 orientation 1 (given)", 0), 0u) << out[0];
        EXPECT_EQ(out[1].rfind("face 2: 344,155,434,245 orientation 1 (given)", 0), 0u) << out[1];
        EXPECT_EQ(out[2], "red-eye removal: off");
        porcelane::RgbImage written;
        std::string error;
        ASSERT_TRUE(porcelane::readImage(dir_.file("out.png"), &written, &error)) << error;
        EXPECT_EQ(written.width, 500);
        EXPECT_EQ(written.height, 375);
    }
}

TEST_F(CliTest, DetectPrintsOnlyFaceLines) {
    // The same picture is given twice so that a failure has to be reported twice, not once for the
    // whole run.
    const Outcome r = run(dir_, "detect sample.jpg sample.jpg");
    // A detector that cannot run says so once per picture; stdout holds face lines only.
    if (r.exitCode != 0) EXPECT_EQ(lines(r.err).size(), 2u) << r.err;
    else EXPECT_TRUE(r.err.empty()) << r.err;
    for (const auto& line : lines(r.out)) {
        SCOPED_TRACE(line);
        int left, top, right, bottom, orientation;
        char name[64];
        // %63 leaves room for the terminator in name, and a result of 6 means that the name and
        // all five numbers were read. Other text on stdout would fail here.
        ASSERT_EQ(std::sscanf(line.c_str(), "%63[^\t]\t%d\t%d\t%d\t%d\t%d", name, &left, &top, &right, &bottom,
                              &orientation),
                  6);
        EXPECT_STREQ(name, "sample.jpg");
        EXPECT_LE(0, left);
        EXPECT_LT(left, right);
        // right and bottom may equal the picture's width and height, so they are taken as one past
        // the last pixel.
        EXPECT_LE(right, 500);
        EXPECT_LE(bottom, 375);
        EXPECT_GE(orientation, 1);
        EXPECT_LE(orientation, 4);
    }
}

TEST_F(CliTest, TrackPrintsFaceLinesInFrameOrderAndDraws) {
    ASSERT_EQ(std::system(("mkdir -p '" + dir_.file("drawn") + "'").c_str()), 0);
    const Outcome r = run(dir_, "track sample.jpg ./sample.jpg sample.jpg --draw drawn");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // The middle frame is the same file under another spelling, so that its lines can be told from
    // those of its neighbours.
    const std::vector<std::string> order = {"sample.jpg", "./sample.jpg", "sample.jpg"};
    // frame moves only forward over order, skipping frames that printed no face. After a line for
    // ./sample.jpg it is 1, and sample.jpg takes it to 2; another ./sample.jpg would then run it
    // to 3, the size of order, and fail.
    size_t frame = 0;
    int faces = 0;
    for (const auto& line : lines(r.out)) {
        SCOPED_TRACE(line);
        int face, left, top, right, bottom, orientation;
        char name[64];
        ASSERT_EQ(std::sscanf(line.c_str(), "%63[^\t]\t%d\t%d\t%d\t%d\t%d\t%d", name, &face, &left, &top, &right,
                              &bottom, &orientation),
                  7);
        while (frame < order.size() && order[frame] != name) ++frame;
        ASSERT_LT(frame, order.size()) << "frames out of order";
        EXPECT_LT(left, right);
        EXPECT_LE(right, 500);
        EXPECT_LE(bottom, 375);
        EXPECT_EQ(orientation, 1);
        ++faces;
    }
    EXPECT_GE(faces, 4);  // two of the sample's faces in every frame after the first
    porcelane::RgbImage drawn;
    std::string error;
    EXPECT_TRUE(porcelane::readImage(dir_.file("drawn/sample.jpg"), &drawn, &error)) << error;
    EXPECT_EQ(drawn.width, 500);
    // No frame given: one line on stderr and a failing exit.
    const Outcome none = run(dir_, "track");
    EXPECT_NE(none.exitCode, 0);
    EXPECT_EQ(lines(none.err).size(), 1u);
    EXPECT_TRUE(none.out.empty());
}

// The demo runs red-eye removal by default, so on the sample, which has no red eyes, it
// must change nothing: in both red-eye formats, with the detected faces and with all three
// known face boxes.
TEST_F(CliTest, RedEyeRemovalLeavesTheSamplesNaturalEyesAlone) {
    const std::string known = " --face 104,162,180,238 --face 232,218,295,281 --face 344,155,434,245";
    for (const char* format : {"0x801", "0x503"}) {
        // The empty string leaves the boxes to detection; known gives all three.
        for (const std::string& faces : {std::string(), known}) {
            SCOPED_TRACE(std::string(format) + faces);
            // With the other effects at 0, the two runs differ only in --redeye. Comparing their
            // outputs, not the output with the sample, keeps any loss from converting to the
            // format out of the count. PNG is lossless, so the saved pixels can be compared
            // exactly.
            const std::string common = std::string(" --slim 0 --eyes 0 --soften 0 --format ") + format + faces;
            ASSERT_EQ(run(dir_, "retouch sample.jpg off.png" + common).exitCode, 0);
            const Outcome on = run(dir_, "retouch sample.jpg on.png --redeye" + common);
            ASSERT_EQ(on.exitCode, 0) << on.err;
            // Without this check, a removal that was skipped would also leave zero changed pixels
            // and pass.
            EXPECT_NE(on.out.find("red-eye removal: ran to its end"), std::string::npos) << on.out;
            porcelane::RgbImage a, b;
            std::string error;
            ASSERT_TRUE(porcelane::readImage(dir_.file("off.png"), &a, &error)) << error;
            ASSERT_TRUE(porcelane::readImage(dir_.file("on.png"), &b, &error)) << error;
            // The loop below indexes both pictures by the size of a.
            ASSERT_EQ(a.pixels.size(), b.pixels.size());
            size_t changed = 0;
            for (size_t i = 0; i < a.pixels.size(); i += 3) {
                // A pixel is three bytes, and the joined comparison adds 0 or 1, so it counts once
                // however many of its channels differ.
                changed += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] ||
                           a.pixels[i + 2] != b.pixels[i + 2];
            }
            EXPECT_EQ(changed, 0u);
        }
    }
}

// The group sample and the portrait; on the portrait every effect is applied.
TEST_F(CliTest, NoArgumentsRetouchesTheBundledSamples) {
    const Outcome r = run(dir_, "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + dir_.file("retouched.jpg")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrote " + dir_.file("retouched-astronaut.jpg")), std::string::npos) << r.out;
    // find searches the output of the whole run, so this line may come from either picture.
    EXPECT_NE(r.out.find("red-eye removal: ran to its end"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("slimmed yes, eyes enlarged yes, softened yes"), std::string::npos) << r.out;
    porcelane::RgbImage written;
    std::string error;
    ASSERT_TRUE(porcelane::readImage(dir_.file("retouched.jpg"), &written, &error)) << error;
    EXPECT_EQ(written.width, 500);
    EXPECT_EQ(written.height, 375);
    porcelane::RgbImage portrait;
    ASSERT_TRUE(porcelane::readImage(dir_.file("retouched-astronaut.jpg"), &portrait, &error)) << error;
    // The portrait is 512 by 512 and the group sample 500 by 375, so the sizes also show that the
    // two outputs were not swapped.
    EXPECT_EQ(portrait.width, 512);
    EXPECT_EQ(portrait.height, 512);
}

}  // namespace
