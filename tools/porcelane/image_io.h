// Reading and writing JPEG and PNG pictures as 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace porcelane {

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // rows of R, G, B without gaps
};

// Reads a JPEG or PNG file (told apart by its first bytes). On failure returns false and
// sets error to a short description of the problem.
bool readImage(const std::string& path, RgbImage* image, std::string* error);

// Writes a JPEG (.jpg, .jpeg) or PNG (.png) file, chosen by the extension.
bool writeImage(const std::string& path, const RgbImage& image, std::string* error);

// True when the path ends in an extension writeImage knows.
bool writableExtension(const std::string& path);

}  // namespace porcelane
