#include "tools/evaluate/reference.h"

#ifdef VPL_EVALUATE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace evaluate {

const char* referenceName(int kind) { return kind == kReferenceHaar ? "Haar alt2" : "LBP"; }

#ifdef VPL_EVALUATE_OPENCV

bool referenceBuilt() { return true; }

struct ReferenceDetector::Impl {
    cv::CascadeClassifier cascade;
    int neighbours = 3;
    bool ok = false;
};

ReferenceDetector::ReferenceDetector(int kind, const std::string& dir, int neighbours) : impl_(new Impl) {
    impl_->neighbours = neighbours;
    const std::string path = kind == kReferenceHaar ? dir + "/haarcascades/haarcascade_frontalface_alt2.xml"
                                                    : dir + "/lbpcascades/lbpcascade_frontalface.xml";
    impl_->ok = impl_->cascade.load(path);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
ReferenceDetector::~ReferenceDetector() = default;

bool ReferenceDetector::ok() const { return impl_->ok; }

std::vector<FaceRect> ReferenceDetector::detect(const porcelane::RgbImage& rgb) {
    // Wraps the caller's pixels without a copy; the cast only satisfies the constructor, as the
    // conversion below just reads them.
    cv::Mat colour(rgb.height, rgb.width, CV_8UC3, const_cast<uint8_t*>(rgb.pixels.data()));
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
    std::vector<cv::Rect> found;
    impl_->cascade.detectMultiScale(grey, found, 1.1, impl_->neighbours, 0, cv::Size(20, 20));
    std::vector<FaceRect> out;
    // Right and bottom are exclusive edges: x 10 with width 20 gives 30.
    for (const cv::Rect& r : found) out.push_back(FaceRect{r.x, r.y, r.x + r.width, r.y + r.height});
    return out;
}

void referenceSingleThreaded() { cv::setNumThreads(1); }

#else

bool referenceBuilt() { return false; }
struct ReferenceDetector::Impl {};
// Leaves impl_ null, so the methods below must not dereference it.
ReferenceDetector::ReferenceDetector(int, const std::string&, int) {}
ReferenceDetector::~ReferenceDetector() = default;
bool ReferenceDetector::ok() const { return false; }
std::vector<FaceRect> ReferenceDetector::detect(const porcelane::RgbImage&) { return {}; }
void referenceSingleThreaded() {}

#endif

}  // namespace evaluate
