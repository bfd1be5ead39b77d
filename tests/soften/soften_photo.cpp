// Looks at the softening on a real photo: reads a binary PPM, softens the given faces in a
// luma + interleaved chroma picture (format code 3) and writes the result as a PPM.
// Usage: soften_photo in.ppm out.ppm level model left top right bottom [angle] ...
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "soften/soften.h"

namespace {

// Returns false for a file that cannot be opened, a header that does not parse or too few pixel
// bytes; the outputs may then be partly filled.
bool readPpm(const char* path, int* w, int* h, std::vector<unsigned char>* rgb) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int maxv = 0;
    // Samples are read as single bytes, so only a maximum of 255 is accepted. A comment line in
    // the header stops the number parsing and the file is refused.
    if (std::fscanf(f, "P6 %d %d %d", w, h, &maxv) != 3 || maxv != 255) {
        std::fclose(f);
        return false;
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel data, and skipping none would shift every colour by a byte.
    std::fgetc(f);
    rgb->resize(static_cast<size_t>(*w) * *h * 3);
    const bool ok = std::fread(rgb->data(), 1, rgb->size(), f) == rgb->size();
    std::fclose(f);
    return ok;
}

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

int main(int argc, char** argv) {
    // Nine counts the program name, two paths, level, model and the four sides of a first face.
    if (argc < 9) {
        std::fprintf(stderr, "usage: %s in.ppm out.ppm level model left top right bottom [angle] ...\n", argv[0]);
        return 2;
    }
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    if (!readPpm(argv[1], &w, &h, &rgb)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int level = std::atoi(argv[3]);
    // Base 0 lets the model be given in decimal or as 0x hexadecimal.
    const int model = static_cast<int>(std::strtol(argv[4], nullptr, 0));
    std::vector<FaceRect> rects;
    std::vector<int32_t> angles;
    for (int k = 5; k + 3 < argc;) {
        rects.push_back({std::atoi(argv[k]), std::atoi(argv[k + 1]), std::atoi(argv[k + 2]), std::atoi(argv[k + 3])});
        k += 4;
        int angle = 0;
        if (k < argc && (argc - k) % 4 != 0) angle = std::atoi(argv[k++]);
        angles.push_back(angle);
    }
    // Rounds up, so the last column or row of an odd size has a chroma cell here: a width of 5
    // gives 3 cells.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<unsigned char> luma(static_cast<size_t>(w) * h), chroma(static_cast<size_t>(cw) * 2 * ch);
    std::vector<int> su(static_cast<size_t>(cw) * ch), sv(su.size()), n(su.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            const int r = p[0], g = p[1], b = p[2];
            // The weights add up to 256, so white stays 255 and black stays 0.
            luma[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(clamp255((77 * r + 150 * g + 29 * b + 128) >> 8));
            const size_t c = static_cast<size_t>(y / 2) * cw + x / 2;
            // Sums are kept per cell and divided later, since a cell at an odd edge covers fewer
            // than four pixels. Grey gives 128.
            su[c] += ((-43 * r - 85 * g + 128 * b + 128) >> 8) + 128;
            sv[c] += ((128 * r - 107 * g - 21 * b + 128) >> 8) + 128;
            ++n[c];
        }
    }
    for (size_t c = 0; c < su.size(); ++c) {
        const size_t row = c / cw, col = c % cw;
        // The clamp is needed: pure blue reaches 256. Each cell covers at least one pixel, so n[c]
        // is not zero.
        chroma[row * cw * 2 + col * 2] = static_cast<unsigned char>(clamp255(su[c] / n[c]));
        chroma[row * cw * 2 + col * 2 + 1] = static_cast<unsigned char>(clamp255(sv[c] / n[c]));
    }
    SoftenImage img = {};
    img.width = w;
    img.height = h;
    img.format = VGM_FORMAT_NV12;
    img.u.planar.pitch[0] = w;
    img.u.planar.pitch[1] = cw * 2;
    img.u.planar.plane[0] = luma.data();
    img.u.planar.plane[1] = chroma.data();
    SoftenHandle handle = nullptr;
    if (VGM_Init(nullptr, 0, &handle) != 0) return 1;
    // The list only points at the two vectors, which must stay alive and unchanged until the
    // softening is done.
    SoftenFaces faces = {rects.data(), angles.data(), 0, static_cast<int32_t>(rects.size())};
    VGM_ResetFacesInImage(handle, &img, &faces);
    VGM_SetSoftenLevel(handle, level);
    VGM_SetSoftenModel(handle, model);
    // Source and destination are the same record, so luma and chroma hold the result afterwards. A
    // level of 0 reports VGM_ERR_NOTHING, and the program then ends without creating the output.
    const int status = VGM_SkinSoften(handle, &img, &img, 0, 0);
    VGM_UnInit(handle);
    if (status != 0) {
        std::fprintf(stderr, "soften failed: %d\n", status);
        return 1;
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int yy = luma[static_cast<size_t>(y) * w + x];
            // All pixels of a cell share its chroma without interpolation.
            const size_t c = static_cast<size_t>(y / 2) * cw * 2 + (x / 2) * 2;
            const int u = chroma[c] - 128, v = chroma[c + 1] - 128;
            // The inverse conversion in 256ths: with V at 155, v is 27 and red becomes luma + 38.
            // Neutral chroma adds nothing, so grey stays grey.
            const unsigned char out[3] = {static_cast<unsigned char>(clamp255(yy + ((359 * v + 128) >> 8))),
                                          static_cast<unsigned char>(clamp255(yy - ((88 * u + 183 * v + 128) >> 8))),
                                          static_cast<unsigned char>(clamp255(yy + ((454 * u + 128) >> 8)))};
            std::fwrite(out, 1, 3, f);
        }
    }
    std::fclose(f);
    return 0;
}
