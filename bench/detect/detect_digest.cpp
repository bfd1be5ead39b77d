// Digest of still detections over fixed picture sets: the demo pictures and their grey
// copies, face-free photos (as they are and tinted), faces pasted into face-free photos
// at every orientation, and web photos. A change meant to make detection faster must
// leave every line of its output as it was (same tables, old code against new).
//
// Usage: detect_digest [pictures per set, default 60]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <algorithm>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "tests/detect/jpeg_picture.h"
#include "tests/detect/trained_models.h"
#include "tests/support/counting_mem.h"

using detect_test::BgrPicture;
using detect_test::Greyed;

namespace {

std::string DataDir() {
    const char* env = std::getenv("VPL_DATA_DIR");
    return env ? env : VPL_DATA_DIR;
}

std::vector<std::string> JpegsIn(const std::string& dir, size_t most) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    // An even spread over the folder.
    std::vector<std::string> out;
    const size_t step = std::max<size_t>(1, names.size() / std::max<size_t>(most, 1));
    for (size_t i = 0; i < names.size() && out.size() < most; i += step) out.push_back(dir + "/" + names[i]);
    return out;
}

// A warm tint of a grey picture (a sepia print): colour everywhere, no skin of its own.
BgrPicture Tinted(BgrPicture p) {
    for (size_t i = 0; i < p.bgr.size(); i += 3) {
        const int y = p.bgr[i + 1];
        p.bgr[i] = static_cast<uint8_t>(y * 200 / 255);
        p.bgr[i + 2] = static_cast<uint8_t>(std::min(255, y * 280 / 255 + 10));
    }
    return p;
}

struct Digest {
    uint32_t hash = 2166136261u;
    int pictures = 0, faces = 0;
    void add(int32_t v) {
        for (int b = 0; b < 4; ++b) {
            hash ^= static_cast<uint32_t>(v >> (8 * b)) & 0xFFu;
            hash *= 16777619u;
        }
    }
};

void Detect(const BgrPicture& p, Digest* d, vpl_test::CountingMem* mem) {
    FaceDetector* det = nullptr;
    if (detect_test::Trained().create(mem->handle(), &det) != 0) return;
    ImageBuffer im = detect_test::BgrImage(p);
    FaceRect rects[10];
    int32_t codes[10];
    DetectResult r = {rects, 0, codes};
    d->add(FDT_DetectFaces(mem->handle(), det, &im, &r, nullptr, 0));
    d->add(r.count);
    for (int i = 0; i < r.count; ++i) {
        d->add(rects[i].left);
        d->add(rects[i].top);
        d->add(rects[i].right);
        d->add(rects[i].bottom);
        d->add(codes[i]);
    }
    FDT_DestroyDetector(mem->handle(), det);
    ++d->pictures;
    d->faces += r.count;
}

void Report(const char* name, const Digest& d) {
    std::printf("%-22s %4d pictures %5d faces  digest %08x\n", name, d.pictures, d.faces, d.hash);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t most = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 60;
    if (!detect_test::Trained().available) {
        std::printf("no trained models\n");
        return 1;
    }
    std::printf("models: %s\n", detect_test::Trained().label);
    vpl_test::CountingMem mem;
    Digest all;
    auto run = [&](const char* name, const std::vector<BgrPicture>& set) {
        Digest d;
        for (const BgrPicture& p : set) Detect(p, &d, &mem);
        Report(name, d);
        all.add(static_cast<int32_t>(d.hash));
        all.pictures += d.pictures;
        all.faces += d.faces;
    };
    std::vector<BgrPicture> demo, grey;
    for (const std::string& f : JpegsIn(DataDir() + "/demo", 16)) {
        BgrPicture p;
        if (!detect_test::LoadJpeg(f, &p)) continue;
        demo.push_back(p);
        grey.push_back(Greyed(p));
    }
    run("demo", demo);
    run("demo grey", grey);
    std::vector<BgrPicture> freePhotos, tinted, pasted;
    for (const std::string& f : JpegsIn(DataDir() + "/negatives/images", most)) {
        BgrPicture p;
        if (!detect_test::LoadJpeg(f, &p)) continue;
        freePhotos.push_back(p);
        tinted.push_back(Tinted(p));
    }
    run("face-free", freePhotos);
    run("face-free tinted", tinted);
    if (!demo.empty()) {
        // The third demo picture's face at (224, 95), 91 px, with a quarter side of margin.
        BgrPicture source;
        detect_test::LoadJpeg(DataDir() + "/demo/2008_002506.jpg", &source);
        for (size_t i = 0; i < freePhotos.size() && source.width > 0; ++i) {
            BgrPicture p = freePhotos[i];
            const int side = 50 + static_cast<int>(i * 37 % 150);
            if (side + 20 > p.width || side + 20 > p.height) continue;
            const int dx = static_cast<int>(i * 53) % (p.width - side), dy = static_cast<int>(i * 29) % (p.height - side);
            detect_test::PastePatch(source, 224 - 22, 95 - 22, 135, &p, dx, dy, side, 1 + static_cast<int>(i % 4));
            pasted.push_back(p);
        }
    }
    run("pasted faces", pasted);
    std::vector<BgrPicture> web;
    for (const std::string& f : JpegsIn(DataDir() + "/photos/caltech-webfaces", most)) {
        BgrPicture p;
        if (detect_test::LoadJpeg(f, &p)) web.push_back(p);
    }
    run("web photos", web);
    Report("all", all);
    return 0;
}
