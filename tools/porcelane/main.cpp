// porcelane: command-line demo of the face-retouching library, used as a host would use
// it, through its public header only.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <limits.h>
#include <stdlib.h>

#include "api/porcelane.h"
#include "tools/porcelane/convert.h"
#include "tools/porcelane/engine_holder.h"
#include "tools/porcelane/image_io.h"
#include "tools/porcelane/landmarks_command.h"
#include "tools/porcelane/track_command.h"

namespace {

using porcelane::RgbImage;
using porcelane::YuvPicture;

// The default is one of the two formats that red-eye removal accepts, so --redeye works without a
// --format beside it.
constexpr uint32_t kDefaultFormat = 0x801;
// Limits both the faces taken from --face options and those copied out of a detection result.
constexpr int32_t kMaxFaces = 10;

const char kUsage[] =
    "usage: porcelane                               retouch the bundled samples into ./retouched.jpg and\n"
    "                                               ./retouched-astronaut.jpg\n"
    "       porcelane retouch IN OUT [options]      retouch IN (JPEG or PNG) into OUT (.jpg or .png)\n"
    "       porcelane detect IMAGE... [--format F]  print IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION per face\n"
    "       porcelane landmarks IMAGE... [--face L,T,R,B[,O]]... [--mode N] [--draw OUT]\n"
    "                                       print IMAGE FACE POINT X Y per facial point (mode 1 to 8,\n"
    "                                       default 8); --draw OUT marks them on the one picture\n"
    "       porcelane track FRAME... [--draw DIR]   preview tracking over the frames in order: print\n"
    "                                       FRAME FACE L T R B ORIENTATION per face; --draw DIR\n"
    "                                       writes the frames there with their boxes\n"
    "options: --slim N --eyes N --soften N  strengths 0 to 100 (defaults 30, 30, 50)\n"
    "         --redeye                      remove red eyes (pictures in 0x503 or 0x801)\n"
    "         --face L,T,R,B[,O]            a face (right and bottom exclusive, orientation 1 to 4);\n"
    "                                       repeat for up to ten faces, else faces are detected\n"
    "         --format F                    pixel format handed to the library (default 0x801)\n";

struct Face {
    FaceRect rect;
    int32_t orientation;
};

// Filled by parseOptions; a default stands wherever its option is not given. The three strengths
// apply to every face of the picture alike, and an empty faces list means that retouch has to
// detect them itself.
struct Options {
    int32_t slim = 30;
    int32_t eyes = 30;
    int32_t soften = 50;
    bool redEye = false;
    uint32_t format = kDefaultFormat;
    std::vector<Face> faces;
    std::vector<std::string> positional;
};

// Reports one line on stderr and gives the exit status for a failure.
int fail(const std::string& message) {
    std::fprintf(stderr, "porcelane: %s\n", message.c_str());
    return 1;
}

// Numbers are taken only as they stand: an optional minus sign and decimal digits, or for
// a pixel format also 0x and hexadecimal digits. Spaces, signs elsewhere, trailing
// characters and values past the range are refused, never cut or skipped.
bool allDigits(const std::string& text, size_t from, bool hex) {
    // A lone minus sign or an empty field leaves no digits to read. It must fail here, because
    // strtoll would turn it into 0 without setting errno.
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i) {
        // The character tests are undefined for negative values, which bytes above 127 become
        // where char is signed.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(hex ? std::isxdigit(c) : std::isdigit(c))) return false;
    }
    return true;
}

// Both limits are inclusive and must themselves fit in 32 bits, or the final cast would cut the
// number. The target is written only on success, so a refused argument leaves the earlier value in
// place.
bool parseInt(const std::string& text, long long low, long long high, int32_t* value) {
    const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
    if (!allDigits(text, from, false)) return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool parseFormat(const std::string& text, uint32_t* format) {
    // More than two characters are required, so a bare "0x" is read as decimal and refused at the
    // x. "0x801" and "2049" give the same format.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (!allDigits(text, hex ? 2 : 0, hex)) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, hex ? 16 : 10);
    // The range test has to come before the cast: 0x100000801 would otherwise be cut to 0x801 and
    // pass as a supported format.
    if (errno != 0 || v > UINT32_MAX || !porcelane::formatSupported(static_cast<uint32_t>(v))) return false;
    *format = static_cast<uint32_t>(v);
    return true;
}

// LEFT,TOP,RIGHT,BOTTOM[,ORIENTATION]: every field present, no empty one, nothing after.
bool parseFace(const std::string& text, Face* face) {
    std::vector<int32_t> numbers;
    size_t start = 0;
    while (true) {
        // Each turn takes the text up to the next comma, and the last turn takes the rest. A
        // trailing comma, as in "1,2,3,4,", leaves an empty last part, which parseInt refuses like
        // the gap in "1,2,,4".
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int32_t v;
        if (!parseInt(part, INT32_MIN, INT32_MAX, &v)) return false;
        numbers.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Only the count is checked here. Whether the rectangle fits and the orientation is 1 to 4 is
    // left to checkFaces, since the picture has not been read yet.
    if (numbers.size() != 4 && numbers.size() != 5) return false;
    face->rect = {numbers[0], numbers[1], numbers[2], numbers[3]};
    face->orientation = numbers.size() == 5 ? numbers[4] : 1;
    return true;
}

// Parses options after the command; returns an error message or "".
std::string parseOptions(int argc, char** argv, int first, Options* o) {
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not see it
        // again as an option or a file name. The next argument is taken whatever it looks like: in
        // "--slim --eyes", the text "--eyes" is the strength and fails as a number.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--redeye") {
            o->redEye = true;
        } else if (arg == "--slim" || arg == "--eyes" || arg == "--soften") {
            int32_t* level = arg == "--slim" ? &o->slim : arg == "--eyes" ? &o->eyes : &o->soften;
            if (!value(&v) || !parseInt(v, 0, 100, level)) return arg + " takes a strength from 0 to 100";
        } else if (arg == "--format") {
            if (!value(&v)) return "--format takes a pixel format (" + porcelane::supportedFormatList() + ")";
            if (!parseFormat(v, &o->format)) {
                return "unknown pixel format '" + v + "' (choose one of " + porcelane::supportedFormatList() + ")";
            }
        } else if (arg == "--face") {
            Face face;
            if (!value(&v) || !parseFace(v, &face)) return "--face takes LEFT,TOP,RIGHT,BOTTOM[,ORIENTATION]";
            // The tenth face arrives with nine stored and is kept; the eleventh meets a full list
            // and is refused.
            if (o->faces.size() == static_cast<size_t>(kMaxFaces)) return "at most ten faces can be given";
            o->faces.push_back(face);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + arg + "'";
        } else {
            // A lone "-" also lands here, because the option test asks for more than one
            // character.
            o->positional.push_back(arg);
        }
    }
    return "";
}

// One table serves the detection, parameter, processing and result calls. A code it does not know
// gets a general text, and callFailed prints the number beside it, so the code is still visible.
std::string statusText(int32_t status) {
    switch (status) {
    case VPL_ERR_INVALID_ARG: return "invalid argument";
    case VPL_ERR_NO_MEMORY: return "out of memory";
    case VPL_ERR_START_OR_CANCEL: return "a component failed to start, or the call was cancelled";
    case VPL_ERR_NO_FACE: return "no face given";
    case VPL_ERR_BAD_ORIENTATION: return "face orientation outside 1 to 4";
    case -2: return "red-eye removal: invalid argument";
    case -3: return "red-eye removal works on 0x503 and 0x801 pictures only";
    case -4: return "red-eye removal: working memory missing";
    case VPL_ENGINE_MODEL_LOAD: return "a detection model failed to load";
    case VPL_ENGINE_INVALID_ARG: return "the detector refused the picture";
    case VPL_ENGINE_NO_MEMORY: return "out of memory";
    default: return "unexpected status";
    }
}

std::string callFailed(const char* call, int32_t status) {
    return std::string(call) + " failed with " + std::to_string(status) + ": " + statusText(status);
}

std::string rectText(const FaceRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The limit itself is allowed, because right and bottom are exclusive and may equal the width or
// height.
int32_t clampTo(int32_t v, int32_t limit) { return v < 0 ? 0 : (v > limit ? limit : v); }

// Faces the library found, kept inside the picture's own size (the library works on it
// rounded up to even).
std::vector<Face> detectFaces(RetouchEngine* engine, YuvPicture& picture, int32_t* status) {
    ImageBuffer view = picture.buffer();
    DetectedFaces found;
    std::memset(&found, 0, sizeof(found));
    std::vector<Face> faces;
    *status = VPL_FaceDetect(engine, &view, VPL_MODE_STILL, &found);
    // An empty list comes back both for a failed call and for a picture without faces, so callers
    // must look at status to tell them apart.
    if (*status != VPL_OK) return faces;
    // Bounded by the smaller of the reported count and ten; a negative count gives no turns at
    // all.
    for (int32_t i = 0; i < found.count && i < kMaxFaces; ++i) {
        const FaceRect& r = found.face[i];
        // With a width of 101 that the library rounds up to 102, a right edge of 102 is brought
        // back to 101.
        faces.push_back({{clampTo(r.left, picture.width()), clampTo(r.top, picture.height()),
                          clampTo(r.right, picture.width()), clampTo(r.bottom, picture.height())},
                         found.orientation[i]});
    }
    return faces;
}

// Returns the first fault found, or an empty text when all faces are usable. An empty list passes,
// so retouch can call it before it knows whether faces were given. Faces are numbered from 1 in
// the message, as in the printed results.
std::string checkFaces(const std::vector<Face>& faces, int32_t width, int32_t height) {
    for (size_t i = 0; i < faces.size(); ++i) {
        const FaceRect& r = faces[i].rect;
        const std::string name = "face " + std::to_string(i + 1) + " (" + rectText(r) + ")";
        // In a picture 640 wide, a right edge of 640 is accepted and 641 refused.
        if (r.left < 0 || r.top < 0 || r.right > width || r.bottom > height) {
            return name + " lies outside the " + std::to_string(width) + "x" + std::to_string(height) + " picture";
        }
        if (r.left >= r.right || r.top >= r.bottom) return name + " is empty or inverted";
        if (faces[i].orientation < 1 || faces[i].orientation > 4) return name + " has an orientation outside 1 to 4";
    }
    return "";
}

// Known face rectangles of the bundled sample: file, left, top, right, bottom, orientation.
std::vector<Face> sampleFaces(const std::string& tsvPath) {
    // A file that cannot be opened simply gives an empty list, which retouch then reports as no
    // face found.
    std::vector<Face> faces;
    std::ifstream in(tsvPath);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string file;
        Face f;
        // A row with a missing or non-numeric field is dropped without a message. The file name is
        // read only to step past it and is not compared, so the table must hold the rows of one
        // picture.
        if (fields >> file >> f.rect.left >> f.rect.top >> f.rect.right >> f.rect.bottom >> f.orientation) {
            faces.push_back(f);
        }
    }
    return faces;
}

using porcelane::Engine;

// An empty fallbackFaces means there is no fallback: a failed detection, or one without a face,
// then ends the job with an error.
struct RetouchJob {
    std::string input;
    std::string output;
    Options options;
    std::string fallbackFaces;  // faces file used when detection finds none
};

// Checks what it can before any costly step, then settles the face list (given, detected or
// known), hands it to the library, processes the picture in place and writes it. Every failure
// returns at once through fail, and the output is written only after all library calls have
// succeeded.
int retouch(const RetouchJob& job) {
    const Options& o = job.options;
    // Tested before the input is read, so a wrong output name costs no decoding or processing.
    if (!porcelane::writableExtension(job.output)) {
        return fail("'" + job.output + "': output must end in .jpg, .jpeg or .png");
    }
    RgbImage rgb;
    std::string error;
    if (!porcelane::readImage(job.input, &rgb, &error)) return fail(error);
    // Given faces can be checked only now that the picture's size is known.
    const std::string bad = checkFaces(o.faces, rgb.width, rgb.height);
    if (!bad.empty()) return fail(bad);

    Engine engine;
    if (engine.status() != VPL_OK) return fail(callFailed("VPL_Init", engine.status()));
    YuvPicture picture(rgb, o.format);

    std::vector<Face> faces = o.faces;
    const char* source = "given";
    if (faces.empty()) {
        int32_t status;
        faces = detectFaces(engine.get(), picture, &status);
        // With a fallback at hand a failed detection is not fatal; its status is kept for the
        // message below.
        if (status != VPL_OK && job.fallbackFaces.empty()) return fail(callFailed("VPL_FaceDetect", status));
        source = "detected";
        if (faces.empty() && !job.fallbackFaces.empty()) {
            faces = sampleFaces(job.fallbackFaces);
            const std::string why = status != VPL_OK ? "face detection failed (" + callFailed("VPL_FaceDetect", status) + ")"
                                                     : std::string("the face detector found no face");
            std::printf("%s; using the sample's %zu known face rectangles (%s)\n", why.c_str(), faces.size(),
                        job.fallbackFaces.c_str());
            source = "known";
            // The known rectangles come from a file and have not yet been compared with this
            // picture, unlike given faces, which were checked above.
            const std::string badKnown = checkFaces(faces, rgb.width, rgb.height);
            if (!badKnown.empty()) return fail(badKnown);
        }
        if (faces.empty()) return fail("no face found in '" + job.input + "'; give faces with --face L,T,R,B");
    }

    RetouchParams params;
    // Clears the slots past faceCount as well, so the library is not handed leftover stack
    // contents.
    std::memset(&params, 0, sizeof(params));
    params.redEye = o.redEye ? 1 : 0;
    params.faceCount = static_cast<int32_t>(faces.size());
    // Slot i belongs to face i. The result flags are read back by the same index further down, so
    // the list must not be reordered or shortened in between.
    for (size_t i = 0; i < faces.size(); ++i) {
        params.slimLevel[i] = o.slim;
        params.eyeLevel[i] = o.eyes;
        params.softenLevel[i] = o.soften;
        params.face[i] = faces[i].rect;
        params.orientation[i] = faces[i].orientation;
    }
    int32_t status = VPL_SetParam(engine.get(), &params);
    if (status != VPL_OK) return fail(callFailed("VPL_SetParam", status));
    // Source and destination are the same buffer, so the picture is changed in place and toRgb
    // below returns the retouched pixels. Detection must therefore come before this call to see
    // the untouched picture.
    status = VPL_Process(engine.get(), &picture.buffer(), &picture.buffer(), VPL_MODE_STILL, nullptr);
    if (status != VPL_OK) return fail(callFailed("VPL_Process", status));
    RetouchResult result;
    // Asked for only after processing has succeeded, since the flags describe what that run did to
    // each face.
    status = VPL_GetResult(engine.get(), &result);
    if (status != VPL_OK) return fail(callFailed("VPL_GetResult", status));

    auto yesNo = [](int32_t flag) { return flag != 0 ? "yes" : "no"; };
    for (size_t i = 0; i < faces.size(); ++i) {
        std::printf("face %zu: %s orientation %d (%s): slimmed %s, eyes enlarged %s, softened %s\n", i + 1,
                    rectText(faces[i].rect).c_str(), faces[i].orientation, source, yesNo(result.slimmed[i]),
                    yesNo(result.eyesEnlarged[i]), yesNo(result.softened[i]));
    }
    std::printf("red-eye removal: %s\n", !o.redEye ? "off" : result.redEyeDone != 0 ? "ran to its end" : "not done");

    if (!porcelane::writeImage(job.output, picture.toRgb(), &error)) return fail(error);
    char resolved[PATH_MAX];
    // realpath resolves only a path that exists, so it has to follow the writing. If it fails, the
    // name is shown as it was given.
    const char* shown = realpath(job.output.c_str(), resolved) != nullptr ? resolved : job.output.c_str();
    std::printf("wrote %s\n", shown);
    return 0;
}

// One engine serves all pictures. A picture that cannot be read or searched is reported and
// skipped, the rest still run, and the exit status becomes 1. A picture without faces prints
// nothing and counts as success.
int detect(const Options& o) {
    if (o.positional.empty()) return fail("detect needs at least one picture");
    Engine engine;
    if (engine.status() != VPL_OK) return fail(callFailed("VPL_Init", engine.status()));
    int exitCode = 0;
    for (const std::string& path : o.positional) {
        RgbImage rgb;
        std::string error;
        if (!porcelane::readImage(path, &rgb, &error)) {
            exitCode = fail(error);
            continue;
        }
        YuvPicture picture(rgb, o.format);
        int32_t status;
        const std::vector<Face> faces = detectFaces(engine.get(), picture, &status);
        if (status != VPL_OK) {
            exitCode = fail("'" + path + "': " + callFailed("VPL_FaceDetect", status));
            continue;
        }
        for (const Face& f : faces) {
            std::printf("%s\t%d\t%d\t%d\t%d\t%d\n", path.c_str(), f.rect.left, f.rect.top, f.rect.right,
                        f.rect.bottom, f.orientation);
        }
    }
    return exitCode;
}

}  // namespace

// Exit status 0 means success, 1 a failure reported by fail and 2 an unknown command, which also
// prints the usage on stderr.
int main(int argc, char** argv) {
    if (argc == 1) {
        VersionRecord version;
        VPL_GetVersion(&version);
        std::printf("%s: retouching the bundled sample pictures\n", version.versionText);
        RetouchJob job;
        job.input = std::string(VPL_SAMPLE_DIR) + "/sample.jpg";
        job.output = "retouched.jpg";
        job.options.slim = 40;
        job.options.eyes = 40;
        job.options.soften = 60;
        job.options.redEye = true;
        job.fallbackFaces = std::string(VPL_SAMPLE_DIR) + "/sample_faces.tsv";
        // The status is kept rather than returned, so the second picture is processed even when
        // the first fails.
        const int first = retouch(job);
        // The group's faces are too small for eye enlarging; the portrait shows it.
        job.input = std::string(VPL_SAMPLE_DIR) + "/astronaut.jpg";
        job.output = "retouched-astronaut.jpg";
        // The known rectangles belong to the first picture and would mark the wrong places here.
        job.fallbackFaces.clear();
        const int second = retouch(job);
        return first != 0 ? first : second;
    }
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // These two commands read argv themselves and must branch off before parseOptions, which would
    // refuse their --draw as an unknown option.
    if (command == "landmarks") return porcelane::landmarksCommand(argc, argv);
    if (command == "track") return porcelane::trackCommand(argc, argv);
    Options options;
    // Parsing starts at 2 to skip the program name and the command.
    const std::string error = parseOptions(argc, argv, 2, &options);
    if (!error.empty()) return fail(error);
    if (command == "retouch") {
        if (options.positional.size() != 2) return fail("retouch takes an input and an output picture (see --help)");
        RetouchJob job;
        job.input = options.positional[0];
        job.output = options.positional[1];
        job.options = options;
        return retouch(job);
    }
    if (command == "detect") {
        if (!options.faces.empty()) return fail("detect takes no --face");
        return detect(options);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
