#include "tools/train/image.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace train {

namespace {
struct JpegErr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void onJpegError(j_common_ptr info) {
    JpegErr* err = reinterpret_cast<JpegErr*>(info->err);
    longjmp(err->jump, 1);
}
}  // namespace

bool loadJpegGray(const std::string& path, Gray* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    out->w = static_cast<int>(cinfo.output_width);
    out->h = static_cast<int>(cinfo.output_height);
    out->px.assign(static_cast<size_t>(out->w) * out->h, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->px.data() + static_cast<size_t>(cinfo.output_scanline) * out->w;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

}  // namespace train
