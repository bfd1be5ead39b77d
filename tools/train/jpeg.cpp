/*
 * Moves grey pictures through libjpeg, either from a file or out to a memory buffer and back. Both
 * functions turn libjpeg's fatal errors into a false return by jumping back to a setjmp point,
 * where the codec object and the file or buffer are released.
 */
#include "tools/train/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace train {

namespace {
struct JpegErr {
    // Must stay the first member: the handler casts libjpeg's pointer to mgr back to the whole
    // struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// Replaces libjpeg's default handler, which would exit the process. It must not return, hence the
// jump.
void onJpegError(j_common_ptr info) {
    JpegErr* err = reinterpret_cast<JpegErr*>(info->err);
    longjmp(err->jump, 1);
}
}  // namespace

// Damage that libjpeg only warns about, such as a truncated file, still gives true. After a late
// failure, out may already be resized and partly filled.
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
    // Has to be set after the header is read, which picks a default, and before decompression
    // starts.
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

namespace train {

bool jpegRoundTrip(Gray* g, int quality) {
    if (g->w <= 0 || g->h <= 0) return false;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    {
        jpeg_compress_struct c;
        JpegErr err;
        c.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = onJpegError;
        if (setjmp(err.jump)) {
            jpeg_destroy_compress(&c);
            std::free(buf);
            return false;
        }
        jpeg_create_compress(&c);
        // With a null buf libjpeg allocates the output itself, so it is released with free.
        jpeg_mem_dest(&c, &buf, &size);
        c.image_width = static_cast<JDIMENSION>(g->w);
        c.image_height = static_cast<JDIMENSION>(g->h);
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        // Reads in_color_space, so the input fields come first.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = g->px.data() + static_cast<size_t>(c.next_scanline) * g->w;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
    }
    jpeg_decompress_struct d;
    JpegErr err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::free(buf);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buf, size);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    // The picture keeps its size through the round trip, so rows go straight back into g's own
    // pixels. A failure here can leave g partly overwritten.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = g->px.data() + static_cast<size_t>(d.output_scanline) * g->w;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::free(buf);
    return true;
}

}  // namespace train
