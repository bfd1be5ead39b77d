// Vision base operations on a 640 x 480 8-bit image, items = source pixels.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "vision/vision.h"

#if VPL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the vision operations on one shared 640 x 480 image and, when VPL_BENCH_OPENCV is set,
// pairs each with an OpenCV call on the same pixels. The VIS benchmarks allocate their outputs
// before the loop and overwrite them on each pass. All of them report through done, which counts
// source pixels whatever the size of the output, so rates can be compared across operations.
constexpr int kW = 640, kH = 480;

// The header's data pointer leads into buf. Moving a Plane hands the storage over and keeps the
// pointer good, while a copy would still point at the first one's bytes. rowsExtra lengthens the
// buffer but not hdr.height, and 64 spare bytes follow the last row.
struct Plane {
    Plane(int w, int h, uint32_t depth, int rowsExtra = 0) {
        hdr.size_tag = VIS_IMAGE_TAG;
        hdr.width = w;
        hdr.height = h;
        hdr.depth = depth;
        hdr.channels = 1;
        hdr.pitch = VIS_ImagePitch(w, depth, 1);
        buf.assign(static_cast<size_t>(hdr.pitch) * (h + rowsExtra) + 64, 0);
        hdr.data = buf.data();
    }
    std::vector<uint8_t> buf;
    ImageHeader hdr;
};

// The static is filled once from a fixed seed, so all benchmarks, the OpenCV ones included, read
// identical pixels.
const Plane& source() {
    static Plane p = [] {
        Plane s(kW, kH, VIS_DEPTH_8U);
        std::mt19937 rng(1);
        // A smooth gradient with noise, like a luma plane.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) s.buf[y * s.hdr.pitch + x] = static_cast<uint8_t>((x + y) / 5 + rng() % 64);
        return s;
    }();
    return p;
}

void done(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH); }

void BM_Integral_Squared(benchmark::State& state) {
    // An integral has one row and one column more than its source, here 641 x 481. The largest
    // possible sum, 307200 x 255 = 78336000, fits 32 bits.
    Plane sum(kW + 1, kH + 1, VIS_DEPTH_32S), sq(kW + 1, kH + 1, VIS_DEPTH_32S);
    for (auto _ : state) {
        VIS_Integral(&source().hdr, &sum.hdr, &sq.hdr);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_Integral(benchmark::State& state) {
    Plane sum(kW + 1, kH + 1, VIS_DEPTH_32S);
    for (auto _ : state) {
        // Without a squared output, the distance to BM_Integral_Squared shows what the second
        // table costs.
        VIS_Integral(&source().hdr, &sum.hdr, nullptr);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_Integral16(benchmark::State& state) {
    Plane table(kW + 1, kH + 1, VIS_DEPTH_16S, 2);
    for (auto _ : state) {
        VIS_BuildIntegral16(source().hdr.data, source().hdr.pitch, reinterpret_cast<int16_t*>(table.hdr.data),
                            table.hdr.pitch, nullptr, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_Integral16_Squared(benchmark::State& state) {
    Plane table(kW + 1, kH + 1, VIS_DEPTH_16S, 2), sq(kW + 1, kH + 1, VIS_DEPTH_32S, 2);
    for (auto _ : state) {
        VIS_BuildIntegral16Acc64(source().hdr.data, source().hdr.pitch, reinterpret_cast<int16_t*>(table.hdr.data),
                                 table.hdr.pitch, reinterpret_cast<int32_t*>(sq.hdr.data), sq.hdr.pitch, kW, kH);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_BoxMeanPlanes(benchmark::State& state) {
    // A 16-bit entry cannot hold the sum of a whole bright image, but a box sum taken from four
    // corners is exact modulo 65536. An 8 x 8 box reaches at most 64 x 255 = 16320, so it comes
    // out right.
    Plane table(kW + 1, kH + 1, VIS_DEPTH_16S, 2);
    // Built once before the loop, so the timing covers only the planes. CV_BoxMeanPlanes has no
    // such table and starts from the pixels on each pass.
    VIS_BuildIntegral16(source().hdr.data, source().hdr.pitch, reinterpret_cast<int16_t*>(table.hdr.data),
                        table.hdr.pitch, nullptr, 0, kW, kH);
    Plane p1(kW, kH, VIS_DEPTH_8U), p2(kW, kH, VIS_DEPTH_8U), p3(kW, kH, VIS_DEPTH_8U);
    for (auto _ : state) {
        VIS_BuildBoxMeanPlane(&p1.hdr, &table.hdr, kW, kH, 1, 0, 0);
        VIS_BuildBoxMeanPlane(&p2.hdr, &table.hdr, kW, kH, 2, 0, 0);
        VIS_BuildBoxMeanPlane(&p3.hdr, &table.hdr, kW, kH, 3, 0, 0);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_ResizeBilinear(benchmark::State& state) {
    // Both sides shrink by 1.2. The items still count the 307200 source pixels, not the 213200
    // written.
    Plane dst(533, 400, VIS_DEPTH_8U);
    for (auto _ : state) {
        VIS_Resize(nullptr, &source().hdr, &dst.hdr, 1);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_BoxMean3x3(benchmark::State& state) {
    Plane dst(kW, kH, VIS_DEPTH_8U);
    for (auto _ : state) {
        VIS_Smooth(nullptr, &source().hdr, &dst.hdr, VIS_SMOOTH_BOX_MEAN, 3, 3);
        benchmark::ClobberMemory();
    }
    done(state);
}

void BM_Erode1x3(benchmark::State& state) {
    Plane dst(kW, kH, VIS_DEPTH_8U);
    // One column by three rows, anchored at the middle row, to match the centred element of
    // CV_Erode1x3. It is created and released outside the timed loop.
    StructElement* e = VIS_CreateStructElement(nullptr, 1, 3, 0, 1, VIS_SHAPE_RECT, nullptr);
    for (auto _ : state) {
        VIS_Erode(nullptr, &source().hdr, &dst.hdr, e, 1);
        benchmark::ClobberMemory();
    }
    VIS_ReleaseStructElement(&e, nullptr);
    done(state);
}

#if VPL_BENCH_OPENCV
// Comparable operations of an established library, single-threaded, on the same
// image; registered next to ours so that both run under the same machine load.
cv::Mat cvSource() {
    cv::setNumThreads(1);
    // Wraps the shared pixels without copying them. The constructor takes a non-const pointer,
    // hence the cast; the result may serve only as an input.
    return cv::Mat(kH, kW, CV_8UC1, const_cast<uint8_t*>(source().hdr.data), source().hdr.pitch);
}

void CV_Integral_Squared(benchmark::State& state) {
    cv::Mat src = cvSource(), sum, sq;
    for (auto _ : state) {
        // Squares go to 64-bit floats here but to a 32-bit table in BM_Integral_Squared, so the
        // pair differs in output type.
        cv::integral(src, sum, sq, CV_32S, CV_64F);
        benchmark::ClobberMemory();
    }
    done(state);
}

void CV_Integral(benchmark::State& state) {
    cv::Mat src = cvSource(), sum;
    for (auto _ : state) {
        cv::integral(src, sum, CV_32S);
        benchmark::ClobberMemory();
    }
    done(state);
}

void CV_BoxMeanPlanes(benchmark::State& state) {
    cv::Mat src = cvSource(), p1, p2, p3;
    for (auto _ : state) {
        // Anchor (0, 0) makes each pixel the top-left corner of its box, so the 2 x 2 mean at x
        // covers x and x + 1. The default anchor would centre the box.
        cv::blur(src, p1, cv::Size(2, 2), cv::Point(0, 0), cv::BORDER_REPLICATE);
        cv::blur(src, p2, cv::Size(4, 4), cv::Point(0, 0), cv::BORDER_REPLICATE);
        cv::blur(src, p3, cv::Size(8, 8), cv::Point(0, 0), cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    done(state);
}

void CV_ResizeBilinear(benchmark::State& state) {
    cv::Mat src = cvSource(), dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(533, 400), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
    done(state);
}

void CV_BoxMean3x3(benchmark::State& state) {
    cv::Mat src = cvSource(), dst;
    for (auto _ : state) {
        cv::blur(src, dst, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    done(state);
}

void CV_Erode1x3(benchmark::State& state) {
    cv::Mat src = cvSource(), dst;
    cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 3));
    for (auto _ : state) {
        cv::erode(src, dst, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    done(state);
}
#endif


// Each operation next to its yardstick, so that a ratio comes from one stretch of time.
#if VPL_BENCH_OPENCV
#define VPL_PAIR(ours, theirs) \
    BENCHMARK(ours);           \
    BENCHMARK(theirs)
#else
// The second name is dropped unread, so the CV functions need not exist in this configuration.
#define VPL_PAIR(ours, theirs) BENCHMARK(ours)
#endif
VPL_PAIR(BM_Integral_Squared, CV_Integral_Squared);
VPL_PAIR(BM_Integral, CV_Integral);
// The 16-bit integrals share the OpenCV yardsticks of the 32-bit ones, which are registered again
// here to run next to them.
VPL_PAIR(BM_Integral16, CV_Integral);
VPL_PAIR(BM_Integral16_Squared, CV_Integral_Squared);
VPL_PAIR(BM_BoxMeanPlanes, CV_BoxMeanPlanes);
VPL_PAIR(BM_ResizeBilinear, CV_ResizeBilinear);
VPL_PAIR(BM_BoxMean3x3, CV_BoxMean3x3);
VPL_PAIR(BM_Erode1x3, CV_Erode1x3);

}  // namespace
