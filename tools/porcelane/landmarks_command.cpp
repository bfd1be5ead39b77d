// porcelane landmarks: prints "IMAGE FACE POINT X Y" (tab-separated) for every point of the
// chosen mode of every face, faces given with --face or found by VPL_FaceDetect. The locator
// is internal to the library; the tool links it directly, as the library's tests do.
#include "tools/porcelane/landmarks_command.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/porcelane.h"
#include "landmarks/landmarks.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"

namespace porcelane {
namespace {

// Packed 4:2:2 serves every mode in every orientation.
constexpr uint32_t kLocatorFormat = 0x501;

// One face to locate, from either --face or the detector. Orientation is passed on to the locator
// unchanged.
struct Face {
    FaceRect rect;  // right and bottom exclusive, as the public interface reports them
    int32_t orientation;
};

// Settings for one run. An empty faces list means detection on each picture, and an empty draw
// means no output picture.
struct LandmarkOptions {
    std::vector<Face> faces;
    int32_t mode = 8;
    std::string draw;
    std::vector<std::string> pictures;
};

// Returns the exit status 1 so that callers can either return it at once or store it and go on
// with the next picture.
int fail(const std::string& message) {
    std::fprintf(stderr, "porcelane landmarks: %s\n", message.c_str());
    return 1;
}

// Accepts the text only if strtol consumes all of it: "12" passes, "12x" does not. Empty text is
// refused first, since strtol would return 0 with nothing left over. errno is cleared because
// strtol sets it only on overflow, and the range is checked before narrowing to 32 bits. The value
// is untouched on failure.
bool parseInt(const std::string& text, long low, long high, int32_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// "10,20,110,140" gives that rectangle with orientation 1; a fifth number replaces the 1. An empty
// part, as in "10,,110,140", fails in parseInt. Only the form is checked here, not whether the
// edges are in order or the orientation exists.
bool parseFace(const std::string& text, Face* face) {
    std::vector<int32_t> n;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        int32_t v;
        if (!parseInt(part, INT_MIN, INT_MAX, &v)) return false;
        n.push_back(v);
    }
    if (n.size() != 4 && n.size() != 5) return false;
    face->rect = {n[0], n[1], n[2], n[3]};
    face->orientation = n.size() == 5 ? n[4] : 1;
    return true;
}

// Returns an empty string on success, otherwise the message for the user. Scanning starts at 2,
// after the program and command names.
std::string parse(int argc, char** argv, LandmarkOptions* o) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--face") {
            Face f;
            // hasValue is tested before ++i so that an option at the end of the line never reads
            // past the arguments.
            if (!hasValue || !parseFace(argv[++i], &f)) return "--face takes LEFT,TOP,RIGHT,BOTTOM[,ORIENTATION]";
            o->faces.push_back(f);
        } else if (arg == "--mode") {
            if (!hasValue || !parseInt(argv[++i], 1, 8, &o->mode)) return "--mode takes a mode from 1 to 8";
        } else if (arg == "--draw") {
            if (!hasValue) return "--draw takes an output picture (.jpg or .png)";
            o->draw = argv[++i];
            if (!writableExtension(o->draw)) return "--draw writes .jpg, .jpeg or .png pictures";
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + arg + "'";
        } else {
            o->pictures.push_back(arg);
        }
    }
    if (o->pictures.empty()) return "landmarks needs at least one picture";
    // Each picture would be written to the same output path, so a second one would replace the
    // first.
    if (!o->draw.empty() && o->pictures.size() != 1) return "--draw takes one picture";
    return "";
}

std::vector<Face> detect(RetouchEngine* engine, const RgbImage& rgb, int32_t* status) {
    YuvPicture picture(rgb, 0x801);
    // A copy of the descriptor only: its plane pointers still refer to memory owned by picture,
    // which must outlive the call.
    ImageBuffer view = picture.buffer();
    DetectedFaces found;
    std::memset(&found, 0, sizeof found);
    std::vector<Face> faces;
    *status = VPL_FaceDetect(engine, &view, VPL_MODE_STILL, &found);
    if (*status != VPL_OK) return faces;
    // At most ten entries are read, whatever count says. The detector saw the picture rounded up
    // to even size, so a rectangle may pass the original edge; landmarksCommand clips it.
    for (int32_t i = 0; i < found.count && i < 10; ++i) faces.push_back({found.face[i], found.orientation[i]});
    return faces;
}

// Draws a green plus sign centred on the point, 5 pixels across, or 9 when the picture is wider
// than 800. Pixels outside the picture are skipped one by one, so a point on the border keeps the
// rest of its arms.
void mark(RgbImage* image, int32_t x, int32_t y) {
    const int32_t arm = image->width > 800 ? 4 : 2;
    for (int32_t d = -arm; d <= arm; ++d) {
        const int32_t pts[2][2] = {{x + d, y}, {x, y + d}};
        for (const auto& p : pts) {
            if (p[0] < 0 || p[1] < 0 || p[0] >= image->width || p[1] >= image->height) continue;
            uint8_t* px = &image->pixels[(static_cast<size_t>(p[1]) * image->width + p[0]) * 3];
            px[0] = 0;
            px[1] = 255;
            px[2] = 0;
        }
    }
}

}  // namespace

// Handles pictures one after another and returns 1 if any picture or face failed, while still
// processing the others. Only bad arguments, or a failed engine when detection is needed, end the
// run early.
int landmarksCommand(int argc, char** argv) {
    LandmarkOptions o;
    const std::string error = parse(argc, argv, &o);
    if (!error.empty()) return fail(error);
    // Created even when faces are given by hand; its status is looked at only before detection, so
    // --face works without a usable engine.
    Engine engine;
    int exitCode = 0;
    // The count and the list of point numbers depend only on the mode, so they are fetched once.
    // Entry i of the list names the i-th coordinate pair the locator writes.
    const int32_t count = LOC_ModePointCount(o.mode);
    const int32_t* points = LOC_ModePoints(o.mode);
    for (const std::string& path : o.pictures) {
        RgbImage rgb;
        std::string readError;
        if (!readImage(path, &rgb, &readError)) {
            exitCode = fail(readError);
            continue;
        }
        // A fresh copy per picture, so faces detected in one picture are not reused for the next.
        std::vector<Face> faces = o.faces;
        if (faces.empty()) {
            if (engine.status() != VPL_OK) return fail("VPL_Init failed with " + std::to_string(engine.status()));
            int32_t status = VPL_OK;
            faces = detect(engine.get(), rgb, &status);
            if (status != VPL_OK) {
                exitCode = fail("'" + path + "': VPL_FaceDetect failed with " + std::to_string(status));
                continue;
            }
            // Finding no face is reported but leaves the exit status alone.
            if (faces.empty()) std::fprintf(stderr, "porcelane landmarks: '%s': no face found\n", path.c_str());
        }
        // Converted before any marks are drawn into rgb, so marks for one face do not disturb
        // locating the next. image below points into this picture, which must stay alive through
        // the loop.
        YuvPicture picture(rgb, kLocatorFormat);
        const ImageBuffer& buffer = picture.buffer();
        const LandmarkImage image = {buffer.width, buffer.height, kLocatorFormat, buffer.pitch[0], buffer.plane[0]};
        for (size_t f = 0; f < faces.size(); ++f) {
            // The locator takes inclusive rectangles that stay inside the picture.
            const FaceRect& r = faces[f].rect;
            // Clips to the original size and turns exclusive edges into inclusive ones. In a
            // picture 100 wide, left -5 and right 120 become 0 and 99.
            LandmarkRequest request = {{r.left < 0 ? 0 : r.left, r.top < 0 ? 0 : r.top,
                                        (r.right > rgb.width ? rgb.width : r.right) - 1,
                                        (r.bottom > rgb.height ? rgb.height : r.bottom) - 1},
                                       faces[f].orientation, nullptr, o.mode};
            // Written points are never negative: a first pass that fails leaves the -1s.
            int32_t out[32];
            for (int32_t& v : out) v = -1;
            request.out = out;
            const int32_t status = LOC_LocateLandmarks(nullptr, &image, &request, nullptr, 0);
            // LOC_NO_MEMORY with a first coordinate no longer -1 means the first pass did write
            // points, so they are kept and printed. Any other failure skips this face only.
            if (status != LOC_OK && (status != LOC_NO_MEMORY || out[0] < 0)) {
                exitCode = fail("'" + path + "' face " + std::to_string(f) + ": the locator returned " +
                                std::to_string(status) +
                                (status == LOC_BAD_ARGUMENT ? " (face refused, or the eye model is not trained yet)"
                                 : status == LOC_NO_MEMORY ? " (out of memory, or a nose or mouth model is not trained yet)"
                                                           : ""));
                continue;
            }
            if (status != LOC_OK) {
                std::fprintf(stderr, "porcelane landmarks: '%s' face %zu: the contour pass returned %d\n", path.c_str(),
                             f, status);
            }
            // Coordinates are stored as x, y pairs, so out has room for 16 points and count must
            // not exceed that.
            for (int32_t i = 0; i < count; ++i) {
                // The locator worked on the even-sized picture: with an original width of 101 it
                // may return x = 101, which is pulled back to 100.
                const int32_t x = out[2 * i] < rgb.width ? out[2 * i] : rgb.width - 1;
                const int32_t y = out[2 * i + 1] < rgb.height ? out[2 * i + 1] : rgb.height - 1;
                std::printf("%s\t%zu\t%d\t%d\t%d\n", path.c_str(), f, points[i], x, y);
                if (!o.draw.empty()) mark(&rgb, x, y);
            }
        }
        // Written once all faces are done, even if some failed or none was found, in which case
        // the picture carries fewer marks or none.
        if (!o.draw.empty()) {
            std::string writeError;
            if (!writeImage(o.draw, rgb, &writeError)) exitCode = fail(writeError);
        }
    }
    return exitCode;
}

}  // namespace porcelane
