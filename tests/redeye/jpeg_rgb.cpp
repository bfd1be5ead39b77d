/*
 * Decodes a JPEG file row by row through libjpeg into a packed RGB buffer, turning fatal library
 * errors into a false return.
 */
#include "jpeg_rgb.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace rde_test {

namespace {
// mgr must stay the first member: onError casts the library's pointer to it back to the whole
// struct.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void onError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
}  // namespace

bool LoadJpegRgb(const std::string& path, RgbPicture* out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    jpeg_decompress_struct d;
    ErrorJump err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    // Armed before the first decompressor call, because error_exit must not return to libjpeg.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    // Must follow jpeg_read_header, which sets the default colour space, and precede
    // jpeg_start_decompress, which fixes the output size.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out->width = static_cast<int>(d.output_width);
    out->height = static_cast<int>(d.output_height);
    out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out->rgb[static_cast<size_t>(d.output_scanline) * out->width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return true;
}

}  // namespace rde_test
