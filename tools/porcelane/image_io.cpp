/*
 * Loads JPEG and PNG files into tightly packed RGB rows and saves them again, reporting problems
 * as text rather than exceptions of its own. Reading picks the decoder from the file's leading
 * bytes, while writing picks the encoder from the extension. The codec helpers supply only the
 * reason for a failure; readImage and writeImage add the path. JPEG failures travel by longjmp
 * from the libjpeg callback back into readJpeg or writeJpeg, which release the codec state.
 */
#include "tools/porcelane/image_io.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cerrno>

#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace porcelane {

namespace {

constexpr int kJpegQuality = 92;
// Pictures larger than this many pixels are refused rather than allocated.
constexpr uint64_t kMaxPixels = 1ull << 26;

// Takes what follows the last dot of the whole path, so "a.tar.JPG" gives "jpg". A dot in a folder
// name, as in "a.b/c", gives "b/c", which matches no known extension. The lambda takes unsigned
// char because tolower is undefined for negative values.
std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

struct File {
    std::FILE* f;
    explicit File(std::FILE* file) : f(file) {}
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
};

// libjpeg reports errors through a callback that must not return: jump back to the caller.
struct JpegError {
    // Must stay the first member: jpegErrorExit gets a pointer to this part and casts it to the
    // whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info) {
    // The text is formatted before the jump, while the codec's error details are still in place,
    // and read after it by the setjmp branch.
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Counts warnings (a level below 0) without printing them; trace messages are dropped.
void jpegCountWarnings(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

bool readJpeg(std::FILE* file, RgbImage* image, std::string* error) {
    jpeg_decompress_struct info;
    JpegError jerr;
    info.err = jpeg_std_error(&jerr.manager);
    jerr.manager.error_exit = jpegErrorExit;
    jerr.manager.emit_message = jpegCountWarnings;
    // The pixels live in the caller's image, so a longjmp neither skips a local vector's
    // destructor nor leaves its contents indeterminate.
    std::vector<uint8_t>& pixels = image->pixels;
    // Has to be armed before the first libjpeg call that can fail, because the error callback
    // jumps here. The branch runs only on such a jump; the direct call returns 0.
    if (setjmp(jerr.jump) != 0) {
        jpeg_destroy_decompress(&info);
        *error = std::string("corrupt JPEG data (") + jerr.message + ")";
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Goes between reading the header, which sets a default output space, and starting
    // decompression, which fixes it. Grey files thus also arrive with three bytes per pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // The output size is known once decompression has started. Widening before the multiplication
    // avoids 32-bit wraparound; 8192 by 8192 is exactly the limit and still accepted.
    if (static_cast<uint64_t>(info.output_width) * info.output_height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        *error = "picture too large";
        return false;
    }
    image->width = static_cast<int32_t>(info.output_width);
    image->height = static_cast<int32_t>(info.output_height);
    pixels.assign(static_cast<size_t>(image->width) * image->height * 3, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(info.output_scanline) * image->width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // A file cut short reads as grey rows with a warning; refuse it instead.
    if (jerr.manager.num_warnings > 0) {
        jpeg_destroy_decompress(&info);
        *error = "corrupt or truncated JPEG data";
        return false;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool readPng(const std::string& path, RgbImage* image, std::string* error) {
    png_image png;
    // libpng requires the structure to be zeroed, with only the version set, before the first
    // call.
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        *error = std::string("corrupt PNG data (") + png.message + ")";
        return false;
    }
    if (static_cast<uint64_t>(png.width) * png.height > kMaxPixels) {
        png_image_free(&png);
        *error = "picture too large";
        return false;
    }
    // Set after the header is read, which stores the file's own format here, and before
    // PNG_IMAGE_SIZE, which computes the buffer size from it.
    png.format = PNG_FORMAT_RGB;
    image->width = static_cast<int32_t>(png.width);
    image->height = static_cast<int32_t>(png.height);
    // The zero fill matters for pictures with transparency: without a background colour, libpng
    // composites onto what the buffer already holds, so clear areas become black.
    image->pixels.assign(PNG_IMAGE_SIZE(png), 0);
    if (png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr) == 0) {
        *error = std::string("corrupt PNG data (") + png.message + ")";
        png_image_free(&png);
        return false;
    }
    return true;
}

// Both writers fill an open file; the caller names, closes and renames it.
bool writeJpeg(std::FILE* file, const RgbImage& image, std::string* error) {
    jpeg_compress_struct info;
    JpegError jerr;
    info.err = jpeg_std_error(&jerr.manager);
    jerr.manager.error_exit = jpegErrorExit;
    if (setjmp(jerr.jump) != 0) {
        jpeg_destroy_compress(&info);
        *error = jerr.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads in_color_space, so the input fields come first; it also resets the quality, so
    // jpeg_set_quality comes after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) +
                       static_cast<size_t>(info.next_scanline) * image.width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool writePng(std::FILE* file, const RgbImage& image, std::string* error) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (png_image_write_to_stdio(&png, file, 0, image.pixels.data(), 0, nullptr) == 0) {
        *error = png.message;
        return false;
    }
    return true;
}

}  // namespace

// On failure the image may already hold new dimensions or some decoded rows, so use it only when
// the result is true.
bool readImage(const std::string& path, RgbImage* image, std::string* error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (file.f == nullptr) {
        *error = std::string("cannot open '") + path + "': " + std::strerror(errno);
        return false;
    }
    unsigned char magic[8] = {0};
    const size_t got = std::fread(magic, 1, sizeof(magic), file.f);
    std::string why;
    bool ok = false;
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        // The signature check consumed up to eight bytes, and libjpeg reads from the current
        // position. The PNG branch needs no rewind because libpng opens the path itself.
        std::rewind(file.f);
        ok = readJpeg(file.f, image, &why);
    } else if (got == 8 && png_sig_cmp(magic, 0, 8) == 0) {
        ok = readPng(path, image, &why);
    } else {
        why = "not a JPEG or PNG picture";
    }
    if (ok && (image->width <= 0 || image->height <= 0)) {
        ok = false;
        why = "empty picture";
    }
    if (!ok) *error = "'" + path + "': " + why;
    return ok;
}

bool writableExtension(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == "jpg" || ext == "jpeg" || ext == "png";
}

bool writeImage(const std::string& path, const RgbImage& image, std::string* error) {
    const std::string ext = lowerExtension(path);
    const bool png = ext == "png";
    if (!png && ext != "jpg" && ext != "jpeg") {
        *error = "'" + path + "': output must end in .jpg, .jpeg or .png";
        return false;
    }
    // The picture is written to a new file beside the target and renamed over it only when
    // complete: a failed write leaves no truncated picture, and an older file stays whole.
    const size_t slash = path.find_last_of('/');
    // The temporary file shares the target's folder because rename cannot cross file systems. For
    // "out/a.png" the template is "out/.a.png.XXXXXX".
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + name + ".XXXXXX";
    // mkstemp replaces the X characters in place, so temp holds the real name from here on.
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        *error = std::string("cannot write '") + path + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a newly created file would get.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process: a file created by another thread in between would get the wrong mode. A mask of 022
    // gives mode 0644.
    umask(mask);
    (void)fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        *error = std::string("cannot write '") + path + "': " + std::strerror(errno);
        // The stream did not take over the descriptor, so it is closed here; after a successful
        // fdopen, fclose does that. The error text is built first because these calls may change
        // errno.
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    std::string why;
    bool ok = png ? writePng(file, image, &why) : writeJpeg(file, image, &why);
    // Buffered bytes may reach the disk only now, so a full disk can show up here although the
    // encoder succeeded.
    if (ok && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
        ok = false;
        why = std::strerror(errno);
    }
    // fclose stands first in the condition so that it runs even after an earlier failure, whose
    // reason is then kept.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    // Every failure after the stream was opened ends here, including a failed rename, so the
    // temporary file is removed and the target keeps its old content.
    if (!ok) {
        unlink(temp.c_str());
        *error = "cannot write '" + path + "'" + (why.empty() ? "" : ": " + why);
    }
    return ok;
}

}  // namespace porcelane
