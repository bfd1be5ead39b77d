// End-to-end detection on real photographs with the trained models: the demo pictures
// against their annotations, faces pasted into face-free photos at known places, sizes
// and orientations, and face-free photos. Until every compiled-in table is trained the
// trained frontal tables stand in for the pose tables; with none trained the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "detect/detector_internal.h"
#include "tests/detect/jpeg_picture.h"
#include "tests/detect/trained_models.h"
#include "tests/support/counting_mem.h"

using detect_test::BgrPicture;

namespace {

std::string DataDir() {
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

int Fold(int code) {
    switch (code) {
        case 5: case 12: return 1;
        case 6: case 7: return 2;
        case 8: case 9: return 4;
        case 10: case 11: return 3;
        default: return code;
    }
}

// The stand-in models (frontal tables in the pose places) only face the demo pictures'
// upright frontal faces; the other checks report their figures until the compiled-in
// set is complete.
bool Strict() { return detect_test::Trained().compiledIn; }

struct Found {
    std::vector<FaceRect> faces;
    std::vector<int> codes;  // folded to 1..4
    std::vector<int> raw;    // as reported
    int32_t status = -1;
};

class PhotoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!detect_test::Trained().available) GTEST_SKIP() << "detection models are not trained yet";
        std::printf("models: %s\n", detect_test::Trained().label);
    }
    Found Detect(BgrPicture& p, bool foreseeEachPass = false, bool rebuildGridEachPass = false) {
        ImageBuffer im = detect_test::BgrImage(p);
        return Detect(im, foreseeEachPass, rebuildGridEachPass);
    }
    Found Detect(ImageBuffer im, bool foreseeEachPass = false, bool rebuildGridEachPass = false) {
        Found out;
        FaceDetector* d = nullptr;
        if (detect_test::Trained().create(mem_.handle(), &d) != 0) return out;
        d->engine->foreseeEachPass = foreseeEachPass;
        d->engine->rebuildGridEachPass = rebuildGridEachPass;
        FaceRect rects[10];
        int32_t codes[10];
        DetectResult r = {rects, 0, codes};
        out.status = FDT_DetectFaces(mem_.handle(), d, &im, &r, nullptr, 0);
        for (int i = 0; i < r.count; ++i) {
            out.faces.push_back(rects[i]);
            out.codes.push_back(Fold(codes[i]));
            out.raw.push_back(codes[i]);
        }
        FDT_DestroyDetector(mem_.handle(), d);
        EXPECT_EQ(mem_.liveBlocks(), 0u);
        return out;
    }
    vpl_test::CountingMem mem_;
};

// A detection matches a face when its centre lies inside the face box and the sides
// are within a factor of two.
bool Matches(const FaceRect& r, int left, int top, int size) {
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    const int side = r.right - r.left + 1;
    return cx >= left && cx < left + size && cy >= top && cy < top + size && 2 * side >= size &&
           side <= 2 * size;
}

struct Annotation {
    std::string file;
    int left, top, width, height;
};

std::vector<Annotation> DemoFaces() {
    std::vector<Annotation> out;
    std::ifstream in(DataDir() + "/demo/faces.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        Annotation a;
        if (s >> a.file >> a.left >> a.top >> a.width >> a.height) out.push_back(a);
    }
    return out;
}

// The demo pictures, each once, in the order of their annotations.
std::vector<std::string> DemoFiles(const std::vector<Annotation>& faces) {
    std::vector<std::string> files;
    for (const Annotation& a : faces)
        if (files.empty() || files.back() != a.file) files.push_back(a.file);
    return files;
}

// Whether an upright detection (code 1) matches the face.
bool FoundUpright(const Found& f, const Annotation& a) {
    bool hit = false;
    for (size_t i = 0; i < f.faces.size(); ++i)
        hit = hit || (Matches(f.faces[i], a.left, a.top, a.width) && f.codes[i] == 1);
    return hit;
}

// How many of the faces annotated on file are found upright.
int UprightHits(const std::vector<Annotation>& faces, const std::string& file, const Found& f) {
    int matched = 0;
    for (const Annotation& a : faces)
        if (a.file == file) matched += FoundUpright(f, a);
    return matched;
}

std::vector<std::string> Negatives(size_t n) {
    std::vector<std::string> out;
    for (const char* name : {"UMD_002.jpg", "UMD_003.jpg", "UMD_004.jpg", "UMD_005.jpg", "UMD_006.jpg",
                             "UMD_007.jpg", "UMD_008.jpg", "UMD_009.jpg", "UMD_010.jpg", "UMD_011.jpg"}) {
        if (out.size() == n) break;
        out.push_back(DataDir() + "/negatives/images/" + name);
    }
    return out;
}

}  // namespace

TEST_F(PhotoTest, DemoPicturesShowTheirAnnotatedFaces) {
    std::vector<Annotation> faces = DemoFaces();
    if (faces.empty()) GTEST_SKIP() << "no demo pictures";
    int matched = 0, extra = 0;
    std::string last;
    Found found;
    std::vector<bool> used;
    for (const Annotation& a : faces) {
        if (a.file != last) {
            BgrPicture p;
            ASSERT_TRUE(detect_test::LoadJpeg(DataDir() + "/demo/" + a.file, &p)) << a.file;
            found = Detect(p);
            ASSERT_EQ(found.status, 0);
            last = a.file;
            int mine = 0;
            for (const Annotation& b : faces) mine += b.file == a.file;
            for (const FaceRect& r : found.faces) {
                bool any = false;
                for (const Annotation& b : faces)
                    any = any || (b.file == a.file && Matches(r, b.left, b.top, b.width));
                extra += !any;
            }
            (void)mine;
        }
        matched += FoundUpright(found, a);
    }
    std::printf("demo: %d of %zu faces found upright, %d other detections\n", matched, faces.size(), extra);
    EXPECT_GE(matched * 4, static_cast<int>(faces.size()) * 3);
    EXPECT_LE(extra, 2);
}

// Every format the pipeline retouches detects the demo faces; three-plane pictures read
// each chroma plane with its own pitch, so a padded V plane changes nothing.
TEST_F(PhotoTest, EveryPipelineFormatFindsTheDemoFaces) {
    std::vector<Annotation> faces = DemoFaces();
    if (faces.empty()) GTEST_SKIP() << "no demo pictures";
    const std::vector<std::string> files = DemoFiles(faces);
    for (uint32_t format : {0x501u, 0x503u, 0x506u, 0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
        int matched = 0;
        for (const std::string& file : files) {
            BgrPicture p;
            ASSERT_TRUE(detect_test::LoadJpeg(DataDir() + "/demo/" + file, &p));
            detect_test::YuvPicture yuv = detect_test::ToFormat(p, format);
            Found f = Detect(yuv.image);
            ASSERT_EQ(f.status, 0) << std::hex << format;
            matched += UprightHits(faces, file, f);
            if (format == 0x601 || format == 0x603) {
                const int pad[3] = {0, 0, 1};
                detect_test::YuvPicture padded = detect_test::ToFormat(p, format, pad);
                Found g = Detect(padded.image);
                ASSERT_EQ(g.status, 0);
                ASSERT_EQ(g.faces.size(), f.faces.size()) << std::hex << format << " " << file;
                for (size_t i = 0; i < f.faces.size(); ++i) {
                    EXPECT_EQ(g.faces[i].left, f.faces[i].left);
                    EXPECT_EQ(g.faces[i].bottom, f.faces[i].bottom);
                }
            }
        }
        std::printf("format %x: %d of %zu demo faces found upright\n", format, matched, faces.size());
        EXPECT_GE(matched * 4, static_cast<int>(faces.size()) * 3) << std::hex << format;
    }
}

// Refusing any one allocation of a detection (after the models are loaded) is either
// reported as out of memory or changes nothing: no face is moved or lost silently.
TEST_F(PhotoTest, EveryRefusedAllocationIsReportedOrHarmless) {
    BgrPicture demo, base;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &demo) ||
        !detect_test::LoadJpeg(Negatives(1)[0], &base))
        GTEST_SKIP() << "no pictures";
    // A face turned toward the right edge is found only after the upright passes.
    BgrPicture turned = base;
    detect_test::PastePatch(demo, 224 - 22, 95 - 22, 135, &turned, 100, 60, 120, 3);
    for (BgrPicture* p : {&demo, &turned}) {
        FaceDetector* d = nullptr;
        ASSERT_EQ(detect_test::Trained().create(mem_.handle(), &d), 0);
        ImageBuffer im = detect_test::BgrImage(*p);
        FaceRect ref[10], got[10];
        int32_t refCodes[10], gotCodes[10];
        DetectResult r = {ref, 0, refCodes};
        mem_.reset();
        ASSERT_EQ(FDT_DetectFaces(mem_.handle(), d, &im, &r, nullptr, 0), 0);
        const int allocations = mem_.calls();
        EXPECT_GT(r.count, 0);
        int reported = 0;
        for (int n = 1; n <= allocations; ++n) {
            DetectResult g = {got, 0, gotCodes};
            mem_.failAt(n);
            const int32_t code = FDT_DetectFaces(mem_.handle(), d, &im, &g, nullptr, 0);
            mem_.reset();
            ASSERT_TRUE(code == 0 || code == 4) << n;
            reported += code == 4;
            if (code != 0) continue;
            ASSERT_EQ(g.count, r.count) << "allocation " << n;
            for (int i = 0; i < r.count; ++i) {
                EXPECT_EQ(got[i].left, ref[i].left) << n;
                EXPECT_EQ(got[i].top, ref[i].top) << n;
                EXPECT_EQ(got[i].right, ref[i].right) << n;
                EXPECT_EQ(gotCodes[i], refCodes[i]) << n;
            }
        }
        EXPECT_GT(reported, 0);
        FDT_DestroyDetector(mem_.handle(), d);
    }
    EXPECT_EQ(mem_.liveBlocks(), 0u);
}

// Pictures without colour of their own carry no skin evidence: greyscale, sepia and
// slightly tinted versions of the demo pictures show their faces as the colour ones do.
TEST_F(PhotoTest, GreySepiaAndTintedPicturesFindTheDemoFaces) {
    std::vector<Annotation> faces = DemoFaces();
    if (faces.empty()) GTEST_SKIP() << "no demo pictures";
    const std::vector<std::string> files = DemoFiles(faces);
    struct Kind {
        const char* name;
        uint32_t format;
        int u, v;  // a constant tint of the chroma planes; -1 keeps the converted chroma
        bool sepia;
    } kinds[] = {
        {"grey BGR", 0x201, -1, -1, false},  {"sepia BGR", 0x201, -1, -1, true},
        {"grey 4:2:0", 0x601, 128, 128, false}, {"tinted 4:2:0", 0x601, 129, 129, false},
        {"tinted NV21", 0x802, 126, 131, false}, {"sepia NV12", 0x801, -1, -1, true},
    };
    for (const Kind& k : kinds) {
        int matched = 0;
        for (const std::string& file : files) {
            BgrPicture p;
            ASSERT_TRUE(detect_test::LoadJpeg(DataDir() + "/demo/" + file, &p));
            for (size_t i = 0; i < p.bgr.size(); i += 3) {
                const int b = p.bgr[i], g = p.bgr[i + 1], r = p.bgr[i + 2];
                const int y = (117 * b + 601 * g + 306 * r) >> 10;
                if (k.sepia) {
                    p.bgr[i] = static_cast<uint8_t>(std::min(255, (y * 937) / 1000));
                    p.bgr[i + 1] = static_cast<uint8_t>(std::min(255, (y * 1203) / 1000));
                    p.bgr[i + 2] = static_cast<uint8_t>(std::min(255, (y * 1351) / 1000));
                } else {
                    p.bgr[i] = p.bgr[i + 1] = p.bgr[i + 2] = static_cast<uint8_t>(y);
                }
            }
            Found f;
            if (k.format == 0x201) {
                f = Detect(p);
            } else {
                detect_test::YuvPicture yuv = detect_test::ToFormat(p, k.format);
                if (k.u >= 0) {
                    std::vector<uint8_t>& c = yuv.plane[1];
                    for (size_t i = 0; i < c.size(); ++i)
                        c[i] = static_cast<uint8_t>(k.format == 0x802 ? ((i & 1) ? k.u : k.v) : k.u);
                    for (uint8_t& b : yuv.plane[2]) b = static_cast<uint8_t>(k.v);
                }
                f = Detect(yuv.image);
            }
            ASSERT_EQ(f.status, 0) << k.name;
            matched += UprightHits(faces, file, f);
        }
        std::printf("%s: %d of %zu demo faces found upright\n", k.name, matched, faces.size());
        EXPECT_GE(matched * 4, static_cast<int>(faces.size()) * 3) << k.name;
    }
}

// The quick passes of a level share one foresight of the windows they try, and the
// orientation passes of a full level one window grid: detections are those of passes that
// each foresee on their own and build the grid anew, on pictures with faces (where the
// walks leave the shared foresight and return to it, and found faces clear the mask the
// grid follows) and without.
TEST_F(PhotoTest, SharedForesightAndGridChangeNoDetection) {
    BgrPicture demo, base;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &demo) ||
        !detect_test::LoadJpeg(Negatives(1)[0], &base))
        GTEST_SKIP() << "no demo or face-free pictures";
    std::vector<BgrPicture> pictures = {demo, base};
    BgrPicture grey = demo;
    for (size_t i = 0; i < grey.bgr.size(); i += 3) grey.bgr[i] = grey.bgr[i + 2] = grey.bgr[i + 1];
    pictures.push_back(grey);
    for (int orientation : {1, 2}) {
        BgrPicture p = base;
        detect_test::PastePatch(demo, 224 - 22, 95 - 22, 135, &p, 40 + 60 * orientation, 50, 120, orientation);
        pictures.push_back(p);
    }
    size_t faces = 0;
    for (BgrPicture& p : pictures) {
        const Found shared = Detect(p), own = Detect(p, true, true);
        ASSERT_EQ(shared.status, 0);
        ASSERT_EQ(own.status, 0);
        ASSERT_EQ(shared.faces.size(), own.faces.size());
        for (size_t i = 0; i < own.faces.size(); ++i) {
            EXPECT_EQ(shared.faces[i].left, own.faces[i].left);
            EXPECT_EQ(shared.faces[i].top, own.faces[i].top);
            EXPECT_EQ(shared.faces[i].right, own.faces[i].right);
            EXPECT_EQ(shared.faces[i].bottom, own.faces[i].bottom);
            EXPECT_EQ(shared.raw[i], own.raw[i]);
        }
        faces += own.faces.size();
    }
    // The pictures with faces do bring faces (and so walks that leave the foresight).
    EXPECT_GE(faces, 3u);
}

TEST_F(PhotoTest, PastedFacesAreFoundWhereAndHowTheyWerePlaced) {
    BgrPicture demo;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &demo)) GTEST_SKIP() << "no demo";
    // The face at (224, 95), 91 px, with a margin of a quarter of its side.
    const int fx = 224 - 22, fy = 95 - 22, fs = 135;
    int cases = 0, found = 0;
    for (const std::string& path : Negatives(4)) {
        BgrPicture base;
        if (!detect_test::LoadJpeg(path, &base)) GTEST_SKIP() << "no face-free pictures";
        for (int orientation = 1; orientation <= 4; ++orientation)
            for (int side : {60, 120, 200}) {
                if (side + 20 > base.width || side + 20 > base.height) continue;
                BgrPicture p = base;
                const int dx = (base.width - side) / 3, dy = (base.height - side) / 2;
                detect_test::PastePatch(demo, fx, fy, fs, &p, dx, dy, side, orientation);
                Found f = Detect(p);
                ASSERT_EQ(f.status, 0);
                // The face proper is the inner 91/135 of the patch.
                const int inner = side * 91 / 135, off = (side - inner) / 2;
                bool hit = false;
                for (size_t i = 0; i < f.faces.size(); ++i)
                    hit = hit || (Matches(f.faces[i], dx + off, dy + off, inner) && f.codes[i] == orientation);
                ++cases;
                found += hit;
                if (!hit && std::getenv("VPL_PHOTO_VERBOSE")) {
                    std::printf("missed: %s orientation %d side %d at %d,%d:", path.c_str(), orientation, side, dx + off, dy + off);
                    for (size_t i = 0; i < f.faces.size(); ++i)
                        std::printf(" (%d,%d,%d,%d o%d)", f.faces[i].left, f.faces[i].top, f.faces[i].right, f.faces[i].bottom, f.codes[i]);
                    std::printf("\n");
                }
            }
    }
    std::printf("pasted: %d of %d faces found with their orientation\n", found, cases);
    if (!Strict()) GTEST_SKIP() << "stand-in models: " << found << " of " << cases;
    EXPECT_GE(found * 4, cases * 3);
}

// Small faces at the right edge of a 640 x 480 picture lie in the rightmost columns of
// the 600-pixel working image, which only the finest levels (wider than the integrals)
// can see; they are found as often as the same faces at the left edge.
TEST_F(PhotoTest, SmallFacesAtTheRightEdgeAreFound) {
    BgrPicture demo;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &demo)) GTEST_SKIP() << "no demo";
    int cases = 0, right = 0, left = 0;
    for (const std::string& path : Negatives(3)) {
        BgrPicture b;
        if (!detect_test::LoadJpeg(path, &b)) GTEST_SKIP() << "no face-free pictures";
        BgrPicture base;
        base.width = 640;
        base.height = 480;
        base.bgr.assign(640 * 480 * 3, 0);
        detect_test::PastePatch(b, 0, 0, std::min(b.width, b.height), &base, 0, 0, 640, 1);
        for (int side : {32, 33})  // faces of 21 and 22 pixels
            for (int y : {60, 330})
                for (bool atRight : {true, false}) {
                    BgrPicture p = base;
                    const int x = atRight ? 640 - side - 8 : 8;
                    detect_test::PastePatch(demo, 224 - 22, 95 - 22, 135, &p, x, y, side, 1);
                    Found f = Detect(p);
                    ASSERT_EQ(f.status, 0);
                    const int inner = side * 91 / 135, off = (side - inner) / 2;
                    bool hit = false;
                    for (const FaceRect& r : f.faces) hit = hit || Matches(r, x + off, y + off, inner);
                    (atRight ? right : left) += hit;
                    cases += atRight;
                }
    }
    std::printf("small faces: %d of %d found at the right edge, %d at the left\n", right, cases, left);
    EXPECT_GE(right * 10, cases * 7);
    EXPECT_GE(right + 2, left);
}

// A face turned 30 degrees with its top toward the picture's left is one step from the
// upright code toward code 2 (code 5); turned the other way it is code 12.
TEST_F(PhotoTest, FacesTurnedThirtyDegreesReportCodesFiveAndTwelve) {
    BgrPicture demo;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &demo)) GTEST_SKIP() << "no demo";
    // The face at (224, 95), 91 px: its centre and a disc that holds it and some margin.
    const double fcx = 224 + 45.5, fcy = 95 + 45.5, radius = 70;
    int cases = 0, right = 0;
    for (const std::string& path : Negatives(3)) {
        BgrPicture base;
        if (!detect_test::LoadJpeg(path, &base)) GTEST_SKIP() << "no face-free pictures";
        for (double side : {70.0, 120.0})
            for (int turn : {30, -30}) {
                BgrPicture p = base;
                const double k = side / 91.0, dx = base.width / 2.0, dy = base.height / 2.0;
                detect_test::PasteTurned(demo, fcx, fcy, radius, &p, dx, dy, k, turn);
                Found f = Detect(p);
                ASSERT_EQ(f.status, 0);
                const int want = turn > 0 ? 5 : 12;
                const int box = static_cast<int>(side), left = static_cast<int>(dx) - box / 2,
                          top = static_cast<int>(dy) - box / 2;
                bool hit = false;
                for (size_t i = 0; i < f.faces.size(); ++i)
                    hit = hit || (Matches(f.faces[i], left, top, box) && f.raw[i] == want);
                ++cases;
                right += hit;
                if (!hit && std::getenv("VPL_PHOTO_VERBOSE")) {
                    std::printf("turned %d, side %.0f in %s:", turn, side, path.c_str());
                    for (size_t i = 0; i < f.faces.size(); ++i)
                        std::printf(" (%d,%d,%d,%d code %d)", f.faces[i].left, f.faces[i].top, f.faces[i].right,
                                    f.faces[i].bottom, f.raw[i]);
                    std::printf("\n");
                }
            }
    }
    std::printf("turned: %d of %d faces found with code 5 or 12 as turned\n", right, cases);
    if (!Strict()) GTEST_SKIP() << "stand-in models: " << right << " of " << cases;
    EXPECT_GE(right * 4, cases * 3);
}

TEST_F(PhotoTest, MoreThanTenFacesGiveTen) {
    BgrPicture demo, base;
    if (!detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &demo) ||
        !detect_test::LoadJpeg(Negatives(1)[0], &base))
        GTEST_SKIP() << "no pictures";
    BgrPicture p;
    p.width = 1200;
    p.height = 900;
    p.bgr.assign(1200 * 900 * 3, 0);
    detect_test::PastePatch(base, 0, 0, std::min(base.width, base.height), &p, 0, 0, 1200, 1);
    // Sixteen faces: a detector that finds most of them reports the first ten.
    for (int k = 0; k < 16; ++k)
        detect_test::PastePatch(demo, 224 - 22, 95 - 22, 135, &p, 60 + (k % 4) * 280, 40 + (k / 4) * 210, 160, 1);
    Found f = Detect(p);
    ASSERT_EQ(f.status, 0);
    std::printf("sixteen faces: %zu reported\n", f.faces.size());
    EXPECT_LE(f.faces.size(), 10u);
    if (!Strict()) GTEST_SKIP() << "stand-in models: " << f.faces.size() << " reported";
    EXPECT_EQ(f.faces.size(), 10u);
}

TEST_F(PhotoTest, FaceFreePicturesGiveFewDetections) {
    int pictures = 0, detections = 0;
    for (const std::string& path : Negatives(10)) {
        BgrPicture p;
        if (!detect_test::LoadJpeg(path, &p)) continue;
        Found f = Detect(p);
        ASSERT_EQ(f.status, 0);
        ++pictures;
        detections += static_cast<int>(f.faces.size());
    }
    if (pictures == 0) GTEST_SKIP() << "no face-free pictures";
    std::printf("face-free: %d detections in %d pictures\n", detections, pictures);
    if (!Strict()) GTEST_SKIP() << "stand-in models: " << detections << " in " << pictures;
    EXPECT_LE(detections * 5, pictures);  // at most one in five pictures
}
