/*
 * Runs dlib on a picture behind a class whose header needs no dlib types, in one of two builds
 * chosen by VPL_EVALUATE_DLIB. With the macro, the constructor loads the model once into impl_,
 * and predict and detect each convert the picture before using it. Without it, the same functions
 * exist and return false, so callers link either way.
 */
#include "tools/evaluate_landmarks/reference.h"

#ifdef VPL_EVALUATE_DLIB
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#endif

#include <cmath>

namespace lmeval {

#ifdef VPL_EVALUATE_DLIB

bool referenceBuilt() { return true; }

struct ReferencePredictor::Impl {
    dlib::shape_predictor predictor;
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    bool ok = false;
};

namespace {

dlib::array2d<dlib::rgb_pixel> toDlib(const porcelane::RgbImage& rgb) {
    dlib::array2d<dlib::rgb_pixel> img(rgb.height, rgb.width);
    for (int32_t y = 0; y < rgb.height; ++y)
        for (int32_t x = 0; x < rgb.width; ++x) {
            // Rows are packed without padding: in a picture 4 wide, pixel (1, 2) starts at byte (2
            // * 4 + 1) * 3 = 27.
            const uint8_t* p = &rgb.pixels[(static_cast<size_t>(y) * rgb.width + x) * 3];
            img[y][x] = dlib::rgb_pixel(p[0], p[1], p[2]);
        }
    return img;
}

}  // namespace

ReferencePredictor::ReferencePredictor(const std::string& model) : impl_(new Impl) {
    // A file that dlib cannot read throws; that ends as ok() == false and does not reach the
    // caller.
    try {
        dlib::deserialize(model) >> impl_->predictor;
        impl_->ok = impl_->predictor.num_parts() == 68;
    } catch (const std::exception&) {
        impl_->ok = false;
    }
}

bool ReferencePredictor::predict(const porcelane::RgbImage& rgb, const FaceRect& box, double* xy) {
    const dlib::array2d<dlib::rgb_pixel> img = toDlib(rgb);
    const dlib::full_object_detection shape =
        impl_->predictor(img, dlib::rectangle(box.left, box.top, box.right, box.bottom));
    if (shape.num_parts() != 68) return false;
    for (unsigned k = 0; k < 68; ++k) {
        xy[2 * k] = shape.part(k).x();
        xy[2 * k + 1] = shape.part(k).y();
    }
    return true;
}

bool ReferencePredictor::detect(const porcelane::RgbImage& rgb, double cx, double cy, FaceRect* box) {
    const dlib::array2d<dlib::rgb_pixel> img = toDlib(rgb);
    double best = 1e30;
    for (const dlib::rectangle& r : impl_->detector(img)) {
        // Edges count as inside, so a box spanning 10..20 accepts cx = 20.
        if (cx < r.left() || cx > r.right() || cy < r.top() || cy > r.bottom()) continue;
        const double d = std::hypot((r.left() + r.right()) / 2.0 - cx, (r.top() + r.bottom()) / 2.0 - cy);
        // On equal distances the earlier detection stays; with no match, *box is left untouched.
        if (d >= best) continue;
        best = d;
        *box = {static_cast<int32_t>(r.left()), static_cast<int32_t>(r.top()), static_cast<int32_t>(r.right()),
                static_cast<int32_t>(r.bottom())};
    }
    return best < 1e30;
}

#else

bool referenceBuilt() { return false; }
struct ReferencePredictor::Impl {};
// impl_ stays null here, so ok() must not dereference it in this build.
ReferencePredictor::ReferencePredictor(const std::string&) {}
bool ReferencePredictor::predict(const porcelane::RgbImage&, const FaceRect&, double*) { return false; }
bool ReferencePredictor::detect(const porcelane::RgbImage&, double, double, FaceRect*) { return false; }

#endif

// Defined where Impl is complete, which unique_ptr needs to delete it.
ReferencePredictor::~ReferencePredictor() = default;

bool ReferencePredictor::ok() const {
#ifdef VPL_EVALUATE_DLIB
    return impl_->ok;
#else
    return false;
#endif
}

}  // namespace lmeval
