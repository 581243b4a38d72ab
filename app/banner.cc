// Decoding of the built-in banner with libjpeg. libjpeg reports fatal errors by
// calling error_exit, which must not return: it jumps back to DecodeInto.
#include "app/banner.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {

struct DecodeErrors {
  jpeg_error_mgr manager;
  std::jmp_buf failed;
};

void JumpOnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeErrors*>(cinfo->err)->failed, 1);
}

// Warnings (corrupt or truncated data) are counted, not printed.
void DiscardMessage(j_common_ptr) {}

// No object with a destructor lives in this frame, so leaving it by longjmp
// skips nothing; `bitmap` belongs to the caller.
bool DecodeInto(const unsigned char* data, size_t size, RgbBitmap* bitmap) {
  jpeg_decompress_struct cinfo;
  DecodeErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnError;
  errors.manager.output_message = DiscardMessage;
  if (setjmp(errors.failed)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Refused before the decoder or the bitmap allocates anything by the
  // header's word.
  if (cinfo.image_width > unsigned(kBannerWidth) ||
      cinfo.image_height > unsigned(kBannerHeight)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  bitmap->width = static_cast<int>(cinfo.output_width);
  bitmap->height = static_cast<int>(cinfo.output_height);
  bitmap->rgb.resize(size_t(bitmap->width) * 3 * size_t(bitmap->height));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &bitmap->rgb[size_t(cinfo.output_scanline) * 3 *
                                size_t(bitmap->width)];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  bool clean = errors.manager.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return clean;
}

}  // namespace

RgbBitmap DecodeJpeg(const unsigned char* data, size_t size) {
  RgbBitmap bitmap;
  if (size == 0 || !DecodeInto(data, size, &bitmap)) return RgbBitmap();
  return bitmap;
}

RgbBitmap DecodeBanner() { return DecodeJpeg(kBannerJpeg, kBannerJpegSize); }
