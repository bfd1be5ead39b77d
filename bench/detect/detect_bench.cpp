// Still-picture detection time and peak memory on 640 x 480 and 1920 x 1080 pictures
// with and without faces; where OpenCV is available the same pictures are timed with
// its cascade classifier for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "detect/detector_internal.h"
#include "tests/detect/fixture_models.h"
#include "tests/detect/jpeg_picture.h"
#include "tests/detect/trained_models.h"
#include "tests/support/counting_mem.h"

#ifdef VPL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

using detect_test::BgrPicture;
using detect_test::Greyed;

namespace {

std::string DataDir() {
    // The environment variable, read at run time, wins over the folder compiled in through the
    // macro of the same name.
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

// Nearest-pixel resize without regard to the aspect ratio. The integer division rounds down, so
// the source index stays inside the picture without a clamp: from 1024 to 640 columns, x = 639
// reads column 639 * 1024 / 640 = 1022.
BgrPicture Resized(const BgrPicture& src, int w, int h) {
    BgrPicture out;
    out.width = w;
    out.height = h;
    out.bgr.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x * src.width / w, sy = y * src.height / h;
            for (int c = 0; c < 3; ++c)
                out.bgr[(static_cast<size_t>(y) * w + x) * 3 + c] =
                    src.bgr[(static_cast<size_t>(sy) * src.width + sx) * 3 + c];
        }
    return out;
}

// Loads and resizes each kind and size once, under a key such as "f640x480". The reference holds
// only until a call with a new key, which may move the vector's elements, so callers copy the
// picture or use it up at once.
const BgrPicture& Picture(bool faces, int w, int h) {
    static std::vector<std::pair<std::string, BgrPicture>> cache;
    const std::string key = (faces ? "f" : "n") + std::to_string(w) + "x" + std::to_string(h);
    for (auto& c : cache)
        if (c.first == key) return c.second;
    BgrPicture src;
    const std::string path = faces ? DataDir() + "/demo/2008_001322.jpg"
                                   : DataDir() + "/negatives/images/UMD_003.jpg";
    // Without the photo, a fixed noise pattern of the wanted size takes its place, so the result
    // is never empty. Each byte is bits 24 to 31 of the product: i = 1 gives 158. It is the same
    // in every run, which keeps timings repeatable.
    if (!detect_test::LoadJpeg(path, &src)) {
        src.width = w;
        src.height = h;
        src.bgr.assign(static_cast<size_t>(w) * h * 3, 0);
        for (size_t i = 0; i < src.bgr.size(); ++i) src.bgr[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    cache.emplace_back(key, Resized(src, w, h));
    return cache.back().second;
}

// A colour face-free picture: a landscape of the Debian wallpaper package
// plasma-workspace-wallpapers, where installed (the data folder's face-free photos are
// greyscale); empty when it is not.
const BgrPicture& ColourFaceFree640() {
    // The lambda runs on the first call only, so a missing file is not looked for again. Callers
    // recognise the absent picture by its width of 0.
    static const BgrPicture p = [] {
        BgrPicture src;
        if (!detect_test::LoadJpeg("/usr/share/wallpapers/FallenLeaf/contents/images/640x480.jpg", &src))
            return BgrPicture{};
        return src.width == 640 && src.height == 480 ? src : Resized(src, 640, 480);
    }();
    return p;
}

// The first web photos of the data folder (colour, most with faces), at 640 x 480.
const std::vector<BgrPicture>& WebPhotos() {
    // Loaded once. Files that cannot be read are left out, so the list can be shorter than the
    // names and even empty; users take the count from size().
    static std::vector<BgrPicture> photos = [] {
        std::vector<BgrPicture> out;
        for (const char* name : {"pic00021.jpg", "pic00026.jpg", "pic00034.jpg", "pic00035.jpg", "pic00045.jpg",
                                 "pic00048.jpg", "pic00050.jpg", "pic00059.jpg"}) {
            BgrPicture src;
            if (detect_test::LoadJpeg(DataDir() + "/photos/caltech-webfaces/" + name, &src))
                out.push_back(Resized(src, 640, 480));
        }
        return out;
    }();
    return photos;
}

// Trained models (or the stand-in of the photo tests), else accepting fixtures so that
// the pipeline's own cost can still be timed.
struct Models {
    detect_test::FixtureModels fixtures{{13, 13}, {12, 12}, {14, 14}};
    // Returns 0 on success, which is what callers test. The numeric arguments here apply to the
    // fixtures only; trained models go through their own create.
    int32_t create(MemHandle mem, FaceDetector** d) const {
        if (detect_test::Trained().available) return detect_test::Trained().create(mem, d);
        return vpl_detect::FDT_CreateDetectorWithModels(mem, d, 8, 30, 10, fixtures.set());
    }
    // Makes the same test as create, so the label names the models the detector was really built
    // with.
    const char* label() const {
        return detect_test::Trained().available ? detect_test::Trained().label : "accepting fixtures";
    }
};

// Built on first use and kept until the program ends, so the fixtures outlive every detector
// created from them.
const Models& TheModels() {
    static Models m;
    return m;
}

// One still detection as VPL_FaceDetect makes it: create, detect, destroy.
void BM_DetectStill(benchmark::State& state) {
    const bool faces = state.range(0) != 0;
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    // A copy, so that later growth of the picture cache cannot pull the pixels away from under the
    // image set up below.
    BgrPicture p = Picture(faces, w, h);
    // Lives outside the loop, so the peak reported at the end is the highest over all iterations,
    // detector creation included.
    vpl_test::CountingMem mem;
    int32_t count = 0;
    for (auto _ : state) {
        FaceDetector* d = nullptr;
        if (TheModels().create(mem.handle(), &d) != 0) {
            // After SkipWithError the loop has to be left explicitly; the library does not stop
            // the running iteration.
            state.SkipWithError("detector could not be created");
            return;
        }
        // Rows are gapless with three bytes per pixel, so 640 columns give a pitch of 1920.
        ImageBuffer im = {};
        im.format = 0x201;
        im.width = w;
        im.height = h;
        im.plane[0] = p.bgr.data();
        im.pitch[0] = w * 3;
        FaceRect rects[10];
        int32_t codes[10];
        // The result only points to the two local arrays, so they must live as long as r is read.
        DetectResult r = {rects, 0, codes};
        FDT_DetectFaces(mem.handle(), d, &im, &r, nullptr, 0);
        count = r.count;
        FDT_DestroyDetector(mem.handle(), d);
    }
    state.SetItemsProcessed(state.iterations());
    // The face count of the last iteration, not a sum; every iteration sees the same picture.
    state.counters["faces"] = count;
    state.counters["peak_MB"] = static_cast<double>(mem.peakBytes()) / (1024.0 * 1024.0);
    state.SetLabel(TheModels().label());
}
BENCHMARK(BM_DetectStill)
    ->Args({1, 640, 480})->Args({0, 640, 480})->Args({1, 1920, 1080})->Args({0, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The face-free 640 x 480 picture of a set: 0 a colour landscape, 1 a greyscale photo
// (B = G = R), 2 that photo as decoded (greyscale content, stored in colour).
BgrPicture FaceFree640(int64_t set) {
    // Returned by value, so the caller's picture does not depend on the cache. Only set 0 can come
    // back empty, because Picture falls back to noise.
    if (set == 0) return ColourFaceFree640();
    return set == 1 ? Greyed(Picture(false, 640, 480)) : Picture(false, 640, 480);
}
// Every value other than 0 and 1 gets the last label, so a caller with further sets has to pick
// those out first.
const char* FaceFreeLabel(int64_t set) { return set == 0 ? "colour" : set == 1 ? "grey" : "grey as decoded"; }

// The detection call alone on a face-free 640 x 480 picture (FaceFree640) on one
// detector: the scan's cost where no face stops it.
void BM_DetectFaceFree640(benchmark::State& state) {
    BgrPicture p = FaceFree640(state.range(0));
    // Tested before the detector is created, so this early return has nothing to release.
    if (p.width == 0) {
        state.SkipWithError("no colour face-free picture (plasma-workspace-wallpapers)");
        return;
    }
    vpl_test::CountingMem mem;
    // One detector serves all iterations, so its creation and destruction stay outside the time,
    // unlike in BM_DetectStill.
    FaceDetector* d = nullptr;
    if (TheModels().create(mem.handle(), &d) != 0) {
        state.SkipWithError("detector could not be created");
        return;
    }
    ImageBuffer im = {};
    im.format = 0x201;
    im.width = 640;
    im.height = 480;
    im.plane[0] = p.bgr.data();
    im.pitch[0] = 640 * 3;
    FaceRect rects[10];
    int32_t codes[10];
    DetectResult r = {rects, 0, codes};
    for (auto _ : state) {
        FDT_DetectFaces(mem.handle(), d, &im, &r, nullptr, 0);
        benchmark::DoNotOptimize(r.count);
    }
    FDT_DestroyDetector(mem.handle(), d);
    state.SetItemsProcessed(state.iterations());
    state.counters["faces"] = r.count;
    state.SetLabel(FaceFreeLabel(state.range(0)));
}
BENCHMARK(BM_DetectFaceFree640)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The picture preparation alone on the colour face-free 640 x 480 picture
// (FaceFree640(0)) in a format (range 0): working luma and skin mask at the detector's
// working size, as FDT_DetectFaces makes them. The YUV pictures come from the BGR one
// (BT.601 studio range, chroma of each 2 x 2 or 2 x 1 block from its first pixel).
struct PreparedPicture {
    // These vectors own the bytes that the planes of im point to. Moving the struct keeps the
    // buffers and therefore the pointers; a copy's im would still point into the source's vectors.
    std::vector<uint8_t> p0, p1, p2;
    ImageBuffer im = {};
};

// Width and height must be even, since pixels are taken in pairs and chroma in half-size rows.
// Formats other than 0x201, 0x501 and 0x801 are written as three separate planes.
PreparedPicture InFormat(const BgrPicture& bgr, uint32_t format) {
    PreparedPicture out;
    const int w = bgr.width, h = bgr.height;
    // Fixed-point conversion with 8 fraction bits: 128 rounds, 4096 is 16 * 256 and 32768 is 128 *
    // 256. White gives Y = (56100 + 128 + 4096) >> 8 = 235 and black gives 16; any grey gives U =
    // V = 128, as the chroma weights add up to 0. The offsets also keep the sums positive before
    // the shift.
    auto yuv = [&](int x, int y, int* Y, int* U, int* V) {
        const uint8_t* px = &bgr.bgr[(static_cast<size_t>(y) * w + x) * 3];
        const int b = px[0], g = px[1], r = px[2];
        *Y = (66 * r + 129 * g + 25 * b + 128 + 4096) >> 8;
        *U = (-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8;
        *V = (112 * r - 94 * g - 18 * b + 128 + 32768) >> 8;
    };
    out.im.format = format;
    out.im.width = w;
    out.im.height = h;
    int Y, U, V;
    if (format == 0x201) {
        out.p0 = bgr.bgr;
        out.im.pitch[0] = 3 * w;
    } else if (format == 0x501) {
        out.p0.resize(static_cast<size_t>(2) * w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; x += 2) {
                // Four bytes hold two pixels in the order Y, U, Y, V: the pair at x = 6 of row 0
                // fills bytes 12 to 15.
                uint8_t* q = &out.p0[(static_cast<size_t>(y) * w + x) * 2];
                yuv(x, y, &Y, &U, &V);
                q[0] = static_cast<uint8_t>(Y);
                q[1] = static_cast<uint8_t>(U);
                q[3] = static_cast<uint8_t>(V);
                // This call overwrites U and V with those of the second pixel, so the first
                // pixel's chroma must already be stored.
                yuv(x + 1, y, &Y, &U, &V);
                q[2] = static_cast<uint8_t>(Y);
            }
        out.im.pitch[0] = 2 * w;
    } else {
        out.p0.resize(static_cast<size_t>(w) * h);
        // Sized for interleaved chroma, where a row holds w / 2 pairs and thus w bytes.
        out.p1.resize(static_cast<size_t>(w) * (h / 2));
        out.p2.resize(static_cast<size_t>(w / 2) * (h / 2));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                yuv(x, y, &Y, &U, &V);
                out.p0[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(Y);
                // The OR has its lowest bit set when either coordinate is odd, so only the top
                // left pixel of each 2 x 2 block goes on: (2, 2) does, (3, 2) and (2, 3) do not.
                if ((x | y) & 1) continue;
                if (format == 0x801) {
                    // As x is even here, it serves directly as the offset of the pair: pixel (6,
                    // 4) goes to row 2, bytes 6 and 7. In the separate planes below, the same
                    // pixel goes to row 2, column 3.
                    out.p1[static_cast<size_t>(y / 2) * w + x] = static_cast<uint8_t>(U);
                    out.p1[static_cast<size_t>(y / 2) * w + x + 1] = static_cast<uint8_t>(V);
                } else {
                    out.p1[static_cast<size_t>(y / 2) * (w / 2) + x / 2] = static_cast<uint8_t>(U);
                    out.p2[static_cast<size_t>(y / 2) * (w / 2) + x / 2] = static_cast<uint8_t>(V);
                }
            }
        out.im.pitch[0] = w;
        out.im.pitch[1] = format == 0x801 ? w : w / 2;
        out.im.pitch[2] = w / 2;
    }
    // The pointers are taken last because sizing the vectors gives them new buffers. Empty vectors
    // are tested for, since data() of an empty vector need not be null.
    out.im.plane[0] = out.p0.data();
    out.im.plane[1] = out.p1.empty() ? nullptr : out.p1.data();
    out.im.plane[2] = out.p2.empty() ? nullptr : out.p2.data();
    return out;
}

void BM_ScalePictureToLuma640(benchmark::State& state) {
    const uint32_t format = static_cast<uint32_t>(state.range(0));
    // Binding the returned temporary to a const reference keeps it alive until the function ends.
    const BgrPicture& bgr = FaceFree640(0);
    if (bgr.width == 0) {
        state.SkipWithError("no colour face-free picture (plasma-workspace-wallpapers)");
        return;
    }
    PreparedPicture p = InFormat(bgr, format);
    const vpl::PixelLayout* layout = vpl::acceptedLayout(format, vpl::kDetect);
    const float f = vpl_detect::WorkingScale(640, 480, 30);
    // Rounds to the nearest integer, then clears the lowest bit: a quotient of 601.2 becomes 601
    // and then 600. Even sides let the mask be exactly half as wide and half as high as the luma.
    const int32_t dw = static_cast<int32_t>(640.0f / f + 0.5f) & ~1, dh = static_cast<int32_t>(480.0f / f + 0.5f) & ~1;
    std::vector<uint8_t> luma(static_cast<size_t>(dw) * dh), mask(static_cast<size_t>(dw / 2) * (dh / 2));
    vpl_detect::MaskPlane mp{mask.data(), dw / 2, dw / 2, dh / 2};
    for (auto _ : state) {
        // Every iteration starts from a mask of ones, whatever the last call left in it. The cost
        // of this fill is part of the measured time.
        std::fill(mask.begin(), mask.end(), 1);
        vpl_detect::ScalePictureToLuma(p.im, *layout, luma.data(), dw, dw, dh, mp, vpl_detect::ResampleStepQ16(f));
        benchmark::DoNotOptimize(luma.data());
        benchmark::DoNotOptimize(mask.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScalePictureToLuma640)->Arg(0x201)->Arg(0x501)->Arg(0x601)->Arg(0x801)->Unit(benchmark::kMicrosecond);

// Every level image of the pyramid of a 600 x 450 working luma (scales 1.2^k from 1 up
// to the top level), resized from it as the detector does.
void BM_ResizeGrayPyramid600(benchmark::State& state) {
    const int32_t sw = 600, sh = 450;
    // The largest level is the one at scale 1, as big as the source, so one buffer of that size
    // serves all levels in turn.
    std::vector<uint8_t> src(static_cast<size_t>(sw) * sh), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    const vpl_detect::PyramidPlan plan = vpl_detect::PlanPyramid(sw, sh);
    std::vector<double> scales;
    // Gives 1, 1.2, 1.44, 1.728 and so on. Repeated multiplication gathers rounding error, so the
    // limit is raised by a tiny factor; otherwise a last scale landing just above plan.top would
    // be dropped.
    for (double s = 1.0; s <= plan.top * 1.0000001; s *= 1.2) scales.push_back(s);
    for (auto _ : state) {
        for (double s : scales) {
            // Sizes are cut down to whole pixels: at scale 1.44 the level is 416 x 312, from
            // 416.67 x 312.5.
            const int32_t lw = static_cast<int32_t>(sw / s), lh = static_cast<int32_t>(sh / s);
            // Each level is resized from the full source and not from the level before, so the
            // levels do not depend on each other. Rows are written without gaps, with the level's
            // width as pitch.
            vpl_detect::FDT_ResizeGray(dst.data(), lw, lw, lh, src.data(), sw, sw, sh,
                                       vpl_detect::ResampleStepQ16(static_cast<float>(s)));
        }
        benchmark::DoNotOptimize(dst.data());
    }
    // One item is a whole pyramid; the levels counter tells how many resizes it contains.
    state.SetItemsProcessed(state.iterations());
    state.counters["levels"] = static_cast<double>(scales.size());
}
BENCHMARK(BM_ResizeGrayPyramid600)->Unit(benchmark::kMicrosecond);

// The detection call on colour web photos at 640 x 480, one detector; items: photos.
void BM_DetectWebPhotos640(benchmark::State& state) {
    const std::vector<BgrPicture>& photos = WebPhotos();
    if (photos.empty()) {
        state.SkipWithError("no web photos");
        return;
    }
    vpl_test::CountingMem mem;
    FaceDetector* d = nullptr;
    if (TheModels().create(mem.handle(), &d) != 0) {
        state.SkipWithError("detector could not be created");
        return;
    }
    int64_t faces = 0;
    for (auto _ : state) {
        // Reset for each pass, so the counter reports the faces of one pass over the photos
        // however many iterations run.
        faces = 0;
        for (const BgrPicture& p : photos) {
            ImageBuffer im = detect_test::BgrImage(p);
            FaceRect rects[10];
            int32_t codes[10];
            DetectResult r = {rects, 0, codes};
            FDT_DetectFaces(mem.handle(), d, &im, &r, nullptr, 0);
            faces += r.count;
        }
    }
    FDT_DestroyDetector(mem.handle(), d);
    // Items are photos, so the rate can be set beside that of the single-picture benchmarks.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(photos.size()));
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DetectWebPhotos640)->Unit(benchmark::kMillisecond);

#ifdef VPL_BENCH_OPENCV
// Takes the same argument triples as BM_DetectStill, so rows with equal arguments show the same
// picture. The classifier is loaded before the loop, whereas BM_DetectStill creates its detector
// within the measured time.
void BM_OpenCvCascade(benchmark::State& state) {
    const bool faces = state.range(0) != 0;
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    BgrPicture p = Picture(faces, w, h);
    // Keeps OpenCV from spreading the search over several cores.
    cv::setNumThreads(1);
    cv::CascadeClassifier classifier;
    if (!classifier.load("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml")) {
        state.SkipWithError("no cascade file");
        return;
    }
    // Wraps the pixels of p without copying them, so p must stay alive and unchanged in size while
    // bgr is used. The default step fits its gapless rows.
    cv::Mat bgr(h, w, CV_8UC3, p.bgr.data());
    size_t count = 0;
    for (auto _ : state) {
        // Declared inside the loop, so allocating the grey picture and the result list is timed
        // along with the conversion and the search.
        cv::Mat gray;
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found;
        // Scale step 1.1, at least 3 neighbours, no flags and a smallest face of 20 x 20 pixels.
        classifier.detectMultiScale(gray, found, 1.1, 3, 0, cv::Size(20, 20));
        count = found.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["faces"] = static_cast<double>(count);
}
BENCHMARK(BM_OpenCvCascade)
    ->Args({1, 640, 480})->Args({0, 640, 480})->Args({1, 1920, 1080})->Args({0, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// The reference detectors at 1.1, 3 neighbours, 20 px: Haar alt2 (range 0) or the LBP
// frontal cascade (range 1), one thread, on the pictures of BM_DetectFaceFree640 (range
// 1: 0 colour, 1 grey, 2 grey as decoded) or, with range 1 = 3, the web photos of
// BM_DetectWebPhotos640.
void BM_OpenCvReference640(benchmark::State& state) {
    const bool lbp = state.range(0) != 0;
    const int64_t set = state.range(1);
    cv::setNumThreads(1);
    cv::CascadeClassifier classifier;
    const char* file = lbp ? "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface.xml"
                           : "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml";
    if (!classifier.load(file)) {
        state.SkipWithError("no cascade file");
        return;
    }
    std::vector<BgrPicture> pictures;
    if (set == 3) {
        // Copied because cv::Mat takes a pointer to writable data, which the const list cannot
        // give.
        pictures = WebPhotos();
    } else {
        pictures.push_back(FaceFree640(set));
        // Only set 0 can end here; the greyscale sets always have pixels.
        if (pictures.back().width == 0) {
            state.SkipWithError("no colour face-free picture (plasma-workspace-wallpapers)");
            return;
        }
    }
    size_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (BgrPicture& p : pictures) {
            cv::Mat bgr(p.height, p.width, CV_8UC3, p.bgr.data());
            cv::Mat gray;
            cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
            std::vector<cv::Rect> found;
            classifier.detectMultiScale(gray, found, 1.1, 3, 0, cv::Size(20, 20));
            count += found.size();
        }
    }
    // Counted per picture, so the one-picture sets and the web photos give comparable rates.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pictures.size()));
    state.counters["faces"] = static_cast<double>(count);
    // Set 3 is handled before the call, as FaceFreeLabel would name it "grey as decoded".
    state.SetLabel(std::string(lbp ? "LBP " : "Haar alt2 ") + (set == 3 ? "web photos" : FaceFreeLabel(set)));
}
BENCHMARK(BM_OpenCvReference640)
    ->ArgNames({"lbp", "set"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
