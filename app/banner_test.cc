// The built-in banner decodes to 800 x 70, and damaged streams and pictures
// larger than the banner to nothing.
#include "app/banner.h"

#include <gtest/gtest.h>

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

// The banner with the size in its frame header changed: anything wider or
// higher than the banner is refused at once, however little data follows
// (a stream of a few kilobytes can claim 65500 x 65500 pixels).
TEST(BannerTest, PicturesLargerThanTheBannerAreRefused) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{801, 70}, {800, 71}, {65500, 1}, {65500, 65500}};
  const unsigned char sof0[] = {0xFF, 0xC0, 0, 17, 8};
  std::vector<unsigned char> jpeg(kBannerJpeg, kBannerJpeg + kBannerJpegSize);
  auto header = std::search(jpeg.begin(), jpeg.end(), sof0, sof0 + sizeof sof0);
  ASSERT_NE(header, jpeg.end());
  unsigned char* size = &*header + sizeof sof0;  // height, then width
  for (const Size& claimed : sizes) {
    SCOPED_TRACE(std::to_string(claimed.width) + " x " +
                 std::to_string(claimed.height));
    size[0] = static_cast<unsigned char>(claimed.height >> 8);
    size[1] = static_cast<unsigned char>(claimed.height);
    size[2] = static_cast<unsigned char>(claimed.width >> 8);
    size[3] = static_cast<unsigned char>(claimed.width);
    RgbBitmap bitmap = DecodeJpeg(jpeg.data(), jpeg.size());
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_TRUE(bitmap.rgb.empty());
  }
}

}  // namespace
