// The built-in banner decodes to 800 x 70, and damaged streams and pictures
// larger than the banner to nothing.
#include "app/banner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

TEST(BannerTest, BuiltInBannerIsBaselineJfif) {
  const unsigned char* jpeg = kBannerJpeg;
  ASSERT_GT(kBannerJpegSize, 20u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(jpeg + 6), 4), "JFIF");
  // The frame header: SOF0, 8-bit, 70 x 800, three components each sampled
  // 1x1 (no subsampling).
  const unsigned char sof0[] = {0xFF, 0xC0, 0, 17, 8, 0, 70, 3, 0x20, 3};
  auto at = std::search(jpeg, jpeg + kBannerJpegSize, sof0, sof0 + sizeof sof0);
  ASSERT_NE(at, jpeg + kBannerJpegSize);
  for (int component = 0; component < 3; ++component)
    EXPECT_EQ(at[sizeof sof0 + 3 * component + 1], 0x11);
}

TEST(BannerTest, DecodesTo800By70Rgb) {
  RgbBitmap banner = DecodeBanner();
  ASSERT_EQ(banner.width, 800);
  ASSERT_EQ(banner.height, 70);
  ASSERT_EQ(banner.rgb.size(), 800u * 70 * 3);
  // The bottom rows are the orange rule; the rest is darker.
  const unsigned char* rule = &banner.rgb[(69 * 800 + 300) * 3];
  EXPECT_GT(rule[0], 200);
  EXPECT_LT(rule[2], 100);
}

TEST(BannerTest, DamagedStreamsGiveAnEmptyBitmap) {
  const std::string garbage = "not a picture at all";
  EXPECT_EQ(DecodeJpeg(nullptr, 0).width, 0);
  EXPECT_EQ(DecodeJpeg(reinterpret_cast<const unsigned char*>(garbage.data()),
                       garbage.size()).width, 0);
  // Cut anywhere in the headers, then at steps through the picture data.
  for (size_t length = 1; length < kBannerJpegSize;
       length += length < 700 ? 1 : 61) {
    RgbBitmap cut = DecodeJpeg(kBannerJpeg, length);
    ASSERT_EQ(cut.width, 0) << "cut at " << length;
    ASSERT_TRUE(cut.rgb.empty());
  }
  std::vector<unsigned char> flipped(kBannerJpeg, kBannerJpeg + kBannerJpegSize);
  flipped[kBannerJpegSize / 2] ^= 0xFF;
  flipped[kBannerJpegSize / 2 + 1] = 0xFF;  // a stray marker inside the data
  flipped[kBannerJpegSize / 2 + 2] = 0xD9;
  EXPECT_EQ(DecodeJpeg(flipped.data(), flipped.size()).width, 0);
}

// A clean baseline JPEG of `width` x `height` in one grey, from libjpeg's
// own encoder: it decodes without a warning at any size.
std::vector<unsigned char> EncodedJpeg(int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(size_t(width) * 3, 128);
  JSAMPROW rows = row.data();
  while (cinfo.next_scanline < cinfo.image_height)
    jpeg_write_scanlines(&cinfo, &rows, 1);
  jpeg_finish_compress(&cinfo);
  std::vector<unsigned char> jpeg(out, out + size);
  free(out);
  jpeg_destroy_compress(&cinfo);
  return jpeg;
}

// Whole, clean pictures: up to the banner's size they decode, anything wider
// or higher is refused.
TEST(BannerTest, PicturesLargerThanTheBannerAreRefused) {
  const struct {
    int width, height;
    bool decodes;
  } kCases[] = {{800, 70, true},   {1, 1, true},      {801, 70, false},
                {800, 71, false},  {65500, 1, false}, {1, 65500, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<unsigned char> jpeg = EncodedJpeg(c.width, c.height);
    RgbBitmap bitmap = DecodeJpeg(jpeg.data(), jpeg.size());
    EXPECT_EQ(bitmap.width, c.decodes ? c.width : 0);
    EXPECT_EQ(bitmap.rgb.size(),
              c.decodes ? size_t(c.width) * c.height * 3 : 0u);
  }
}

// A frame header that claims 65500 x 65500 pixels over a few kilobytes of
// data is refused at once, before anything is allocated by its word.
TEST(BannerTest, AHugeClaimedSizeIsRefusedBeforeDecoding) {
  const unsigned char sof0[] = {0xFF, 0xC0, 0, 17, 8};
  std::vector<unsigned char> jpeg(kBannerJpeg, kBannerJpeg + kBannerJpegSize);
  auto header = std::search(jpeg.begin(), jpeg.end(), sof0, sof0 + sizeof sof0);
  ASSERT_NE(header, jpeg.end());
  unsigned char* size = &*header + sizeof sof0;  // height, then width
  size[0] = size[2] = 0xFF;
  size[1] = size[3] = 0xDC;
  RgbBitmap bitmap = DecodeJpeg(jpeg.data(), jpeg.size());
  EXPECT_EQ(bitmap.width, 0);
  EXPECT_TRUE(bitmap.rgb.empty());
}

}  // namespace
