// porcelane track: every frame goes through VPL_FaceDetect in preview mode (0x10000) in
// the order given; one line per reported face, FRAME FACE L T R B ORIENTATION, tab
// separated. With --draw DIR each frame is written there with its boxes drawn.
#include "tools/porcelane/track_command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"

namespace porcelane {
namespace {

constexpr uint32_t kTrackFormat = 0x801;
constexpr int32_t kPreviewMode = 0x10000;

int fail(const std::string& message) {
    std::fprintf(stderr, "porcelane track: %s\n", message.c_str());
    return 1;
}

// "shots/a.png" gives "a.png", so a drawn frame lands directly in the target folder whatever
// folder it came from.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Draws a green frame two pixels thick, inward from the edges. Right and bottom are exclusive,
// hence the minus one: with left 10 and right 20 the upright lines cover columns 10, 11, 18 and
// 19.
void drawBox(RgbImage* image, const FaceRect& f) {
    const int32_t W = image->width;
    const int32_t H = image->height;
    auto put = [&](int32_t x, int32_t y) {
        // The rectangles come from the detector unclamped, so points outside the picture are
        // skipped here rather than written past the pixel rows.
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        uint8_t* p = &image->pixels[(static_cast<size_t>(y) * W + x) * 3];
        p[0] = 0;
        p[1] = 255;
        p[2] = 0;
    };
    for (int32_t t = 0; t < 2; ++t) {
        for (int32_t x = f.left; x < f.right; ++x) {
            put(x, f.top + t);
            put(x, f.bottom - 1 - t);
        }
        for (int32_t y = f.top; y < f.bottom; ++y) {
            put(f.left + t, y);
            put(f.right - 1 - t, y);
        }
    }
}

}  // namespace

int trackCommand(int argc, char** argv) {
    std::vector<std::string> frames;
    std::string drawDir;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--draw") {
            if (i + 1 >= argc) return fail("--draw needs a folder");
            drawDir = argv[++i];
        } else {
            frames.push_back(arg);
        }
    }
    if (frames.empty()) return fail("no frames given (see --help)");
    // One engine sees all the frames in order; a new one for each frame would have no earlier
    // frame to track from.
    Engine engine;
    if (engine.status() != 0) return fail("the library did not start (code " + std::to_string(engine.status()) + ")");
    for (const std::string& path : frames) {
        RgbImage rgb;
        std::string error;
        // The first failing frame ends the whole run, unlike detect, which carries on. Lines
        // already printed stay.
        if (!readImage(path, &rgb, &error)) return fail(path + ": " + error);
        YuvPicture picture(rgb, kTrackFormat);
        DetectedFaces faces = {};
        const int32_t status = VPL_FaceDetect(engine.get(), &picture.buffer(), kPreviewMode, &faces);
        if (status != 0) return fail(path + ": tracking failed with code " + std::to_string(status));
        // Keeps the index within ten entries and turns a negative count into none.
        const int32_t count = std::min<int32_t>(std::max<int32_t>(faces.count, 0), 10);
        for (int32_t k = 0; k < count; ++k) {
            const FaceRect& f = faces.face[k];
            std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\n", path.c_str(), k, f.left, f.top, f.right, f.bottom,
                        faces.orientation[k]);
        }
        if (!drawDir.empty()) {
            // The boxes go onto the decoded picture after detection has run on its converted form,
            // so they cannot affect the faces found.
            for (int32_t k = 0; k < count; ++k) drawBox(&rgb, faces.face[k]);
            std::string name = baseName(path);
            // The name must end in an extension the writer accepts: "frame7" becomes "frame7.png".
            if (!writableExtension(name)) name += ".png";
            if (!writeImage(drawDir + "/" + name, rgb, &error)) return fail(drawDir + "/" + name + ": " + error);
        }
    }
    return 0;
}

}  // namespace porcelane
