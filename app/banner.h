// The banner picture across the top of the main window: a JPEG built into the
// executable, decoded with libjpeg into a 24-bit bitmap at start-up.
#pragma once

#include <cstddef>

#include "window/window.h"

/// The size of the banner, and the largest picture DecodeJpeg accepts.
inline constexpr int kBannerWidth = 800;
inline constexpr int kBannerHeight = 70;

/// The banner's JPEG stream, generated from app/banner.jpg at build time.
extern const unsigned char kBannerJpeg[];
extern const size_t kBannerJpegSize;

/// Decodes a JPEG stream into 24-bit RGB. Any error, any damage that the
/// decoder would paper over (a truncated or corrupt stream), and a picture
/// wider or higher than the banner give an empty bitmap; nothing is printed.
RgbBitmap DecodeJpeg(const unsigned char* data, size_t size);

/// The built-in banner, decoded; empty when it cannot be decoded.
RgbBitmap DecodeBanner();
