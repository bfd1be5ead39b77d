// Still-picture detection time and peak memory on 640 x 480 and 1920 x 1080 pictures
// with and without faces; where OpenCV is available the same pictures are timed with
// its cascade classifier for comparison.
#include <benchmark/benchmark.h>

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
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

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

const BgrPicture& Picture(bool faces, int w, int h) {
    static std::vector<std::pair<std::string, BgrPicture>> cache;
    const std::string key = (faces ? "f" : "n") + std::to_string(w) + "x" + std::to_string(h);
    for (auto& c : cache)
        if (c.first == key) return c.second;
    BgrPicture src;
    const std::string path = faces ? DataDir() + "/demo/2008_001322.jpg"
                                   : DataDir() + "/negatives/images/UMD_003.jpg";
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
    int32_t create(MemHandle mem, FaceDetector** d) const {
        if (detect_test::Trained().available) return detect_test::Trained().create(mem, d);
        return vpl_detect::FDT_CreateDetectorWithModels(mem, d, 8, 30, 10, fixtures.set());
    }
    const char* label() const {
        return detect_test::Trained().available ? detect_test::Trained().label : "accepting fixtures";
    }
};

const Models& TheModels() {
    static Models m;
    return m;
}

// One still detection as VPL_FaceDetect makes it: create, detect, destroy.
void BM_DetectStill(benchmark::State& state) {
    const bool faces = state.range(0) != 0;
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    BgrPicture p = Picture(faces, w, h);
    vpl_test::CountingMem mem;
    int32_t count = 0;
    for (auto _ : state) {
        FaceDetector* d = nullptr;
        if (TheModels().create(mem.handle(), &d) != 0) {
            state.SkipWithError("detector could not be created");
            return;
        }
        ImageBuffer im = {};
        im.format = 0x201;
        im.width = w;
        im.height = h;
        im.plane[0] = p.bgr.data();
        im.pitch[0] = w * 3;
        FaceRect rects[10];
        int32_t codes[10];
        DetectResult r = {rects, 0, codes};
        FDT_DetectFaces(mem.handle(), d, &im, &r, nullptr, 0);
        count = r.count;
        FDT_DestroyDetector(mem.handle(), d);
    }
    state.SetItemsProcessed(state.iterations());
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
    if (set == 0) return ColourFaceFree640();
    return set == 1 ? Greyed(Picture(false, 640, 480)) : Picture(false, 640, 480);
}
const char* FaceFreeLabel(int64_t set) { return set == 0 ? "colour" : set == 1 ? "grey" : "grey as decoded"; }

// The detection call alone on a face-free 640 x 480 picture (FaceFree640) on one
// detector: the scan's cost where no face stops it.
void BM_DetectFaceFree640(benchmark::State& state) {
    BgrPicture p = FaceFree640(state.range(0));
    if (p.width == 0) {
        state.SkipWithError("no colour face-free picture (plasma-workspace-wallpapers)");
        return;
    }
    vpl_test::CountingMem mem;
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
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(photos.size()));
    state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_DetectWebPhotos640)->Unit(benchmark::kMillisecond);

#ifdef VPL_BENCH_OPENCV
void BM_OpenCvCascade(benchmark::State& state) {
    const bool faces = state.range(0) != 0;
    const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
    BgrPicture p = Picture(faces, w, h);
    cv::setNumThreads(1);
    cv::CascadeClassifier classifier;
    if (!classifier.load("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml")) {
        state.SkipWithError("no cascade file");
        return;
    }
    cv::Mat bgr(h, w, CV_8UC3, p.bgr.data());
    size_t count = 0;
    for (auto _ : state) {
        cv::Mat gray;
        cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
        std::vector<cv::Rect> found;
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
        pictures = WebPhotos();
    } else {
        pictures.push_back(FaceFree640(set));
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
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pictures.size()));
    state.counters["faces"] = static_cast<double>(count);
    state.SetLabel(std::string(lbp ? "LBP " : "Haar alt2 ") + (set == 3 ? "web photos" : FaceFreeLabel(set)));
}
BENCHMARK(BM_OpenCvReference640)
    ->ArgNames({"lbp", "set"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
