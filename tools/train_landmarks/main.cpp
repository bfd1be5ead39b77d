// vpl_train_landmarks: trains the landmark locator's four compiled-in tables (eye, nose,
// mouth, face) and writes models/LandmarkModel<Part>.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tools/train_landmarks/detector_framing.h"
#include "tools/train_landmarks/trainers.h"

namespace {

// Goes to stderr; both callers in main then leave with status 2.
void usage() {
    std::fprintf(stderr,
                 "usage: vpl_train_landmarks [--data DIR] [--out DIR] [--work DIR] [--threads N] [--scale F]\n"
                 "                           [--only eye,mouth,nose,face,eyebias] [--keep S] [--eye-keep S] [--neg-zone Z]\n"
                 "                           [--eye-augment N] [--eye-framing box|reported] [--eye-neg-zone Z]\n"
                 "                           [--pos-zone Z] [--size-zone R] [--variants N]\n"
                 "                           [--wing-variants N] [--wings-only] [--mouth-share S]\n"
                 "                           [--face-negatives S] [--face-framing points|detector]\n");
}

}  // namespace

// Returns 2 for a bad command line and 1 when the data or the detection engine cannot be had;
// otherwise it returns the combined status of the stages that ran.
int main(int argc, char** argv) {
    lmt::Context ctx;
    // The default leaves out eyebias, so that stage runs only when --only names it.
    std::string only = "eye,mouth,nose,face";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. With "--threads
        // 8" at indices 1 and 2, next() returns "8" and leaves i at 2, and the loop goes on at 3.
        // An option that ends the command line without its value exits here.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        // Options apply in order, so a repeated one keeps its last value. The two framing options
        // compare against a single word: anything but "reported" or "detector" selects the other
        // framing without an error.
        if (a == "--data") ctx.opt.data = next();
        else if (a == "--out") ctx.opt.out = next();
        else if (a == "--work") ctx.opt.work = next();
        else if (a == "--threads") ctx.opt.threads = std::atoi(next().c_str());
        else if (a == "--scale") ctx.opt.scale = std::atof(next().c_str());
        else if (a == "--only") only = next();
        else if (a == "--keep") ctx.opt.keep = std::atof(next().c_str());
        else if (a == "--eye-keep") ctx.opt.eyeKeep = std::atof(next().c_str());
        else if (a == "--neg-zone") ctx.opt.negZone = std::atof(next().c_str());
        else if (a == "--eye-augment") ctx.opt.eyeAugment = std::atoi(next().c_str());
        else if (a == "--eye-framing") ctx.opt.eyeFraming = next() == "reported" ? 1 : 0;
        else if (a == "--eye-neg-zone") ctx.opt.eyeNegZone = std::atof(next().c_str());
        else if (a == "--pos-zone") ctx.opt.posZone = std::atof(next().c_str());
        else if (a == "--size-zone") ctx.opt.sizeZone = std::atof(next().c_str());
        else if (a == "--wing-variants") ctx.opt.wingVariants = std::atoi(next().c_str());
        else if (a == "--wings-only") ctx.opt.wingsOnly = true;
        else if (a == "--face-negatives") ctx.opt.faceNegShare = std::atof(next().c_str());
        else if (a == "--mouth-share") ctx.opt.mouthShare = std::atof(next().c_str());
        else if (a == "--variants") ctx.opt.variants = std::atoi(next().c_str());
        else if (a == "--face-framing") ctx.opt.detectorFraming = next() == "detector";
        else {
            usage();
            return 2;
        }
    }
    // Has to come before the log is opened inside this directory. The result is ignored because
    // the directory normally exists from an earlier run; only the last path component is created.
    mkdir(ctx.opt.work.c_str(), 0755);
    // One stage gets its own log and any list shares one: "--only eye" writes train-eye.log,
    // "--only eye,nose" writes train-all.log. Append mode keeps the output of earlier runs.
    const std::string logPath = ctx.opt.work + "/train-" + (only.find(',') == std::string::npos ? only : "all") + ".log";
    ctx.log = std::fopen(logPath.c_str(), "a");
    std::string err;
    const double t0 = lmt::nowSeconds();
    // The negatives are listed only if the faces loaded, so err carries the message of the step
    // that failed.
    if (!lmt::loadFaces(ctx.opt.data, &ctx.faces, &err) ||
        !lmt::listNegatives(ctx.opt.data, &ctx.negTrain, &ctx.negHeld, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    size_t held = 0;
    for (const auto& f : ctx.faces) held += f.validation;
    lmt::logf(ctx, "data: %zu faces (%zu held out), %zu face-free photos (%zu held out), read in %.0f s\n",
              ctx.faces.size(), held, ctx.negTrain.size() + ctx.negHeld.size(), ctx.negHeld.size(),
              lmt::nowSeconds() - t0);
    // Must run before any stage, since it works on ctx.faces in place and the trainers read the
    // faces from ctx. A negative count means failure; zero is a valid result.
    if (ctx.opt.detectorFraming) {
        const int detected = lmt::applyDetectorFraming(ctx.opt.data, &ctx.faces);
        if (detected < 0) {
            std::fprintf(stderr, "cannot make a detection engine\n");
            return 1;
        }
        lmt::logf(ctx, "face rectangles: %d of %zu from the still detector, the rest framed from the points\n",
                  detected, ctx.faces.size());
    }
    // Status codes are OR-ed, so a failed stage does not stop the later ones but still makes the
    // exit status nonzero.
    int rc = 0;
    // Commas around both the list and the name force whole-word matches: ",eyebias," does not
    // contain ",eye,", so asking for eyebias does not start the eye training as well.
    auto want = [&](const char* n) { return ("," + only + ",").find(std::string(",") + n + ",") != std::string::npos; };
    if (want("eyebias")) rc |= lmt::eyeBias(ctx);
    if (want("eye")) rc |= lmt::trainEye(ctx);
    if (want("mouth")) rc |= lmt::trainMouth(ctx);
    if (want("nose")) rc |= lmt::trainNose(ctx);
    if (want("face")) rc |= lmt::trainFace(ctx);
    if (ctx.log) std::fclose(ctx.log);
    return rc;
}
