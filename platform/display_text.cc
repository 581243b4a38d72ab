// Conversion of 8-bit text to a one-row UTF-8 text for the window and console.
#include "platform/display_text.h"

#include <cstdint>

#include "platform/utf8.h"

namespace {

bool IsValidUtf8(std::string_view bytes) {
  char32_t code_point;
  for (size_t at = 0, length; at < bytes.size(); at += length)
    if (!(length = DecodeUtf8(bytes, at, &code_point))) return false;
  return true;
}

bool BreaksRow(char32_t c) {
  // C0 controls, DEL, the C1 range and the two Unicode separators are replaced.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string DisplayLineText(std::string_view bytes) {
  const bool utf8 = IsValidUtf8(bytes);
  std::string shown;
  shown.reserve(bytes.size());
  char32_t c;
  size_t length = 1;
  for (size_t at = 0; at < bytes.size(); at += length) {
    if (utf8) {
      length = DecodeUtf8(bytes, at, &c);
    } else {
      // A Latin-1 byte is its own code point; going through uint8_t keeps bytes above 0x7F from
      // turning negative.
      c = static_cast<uint8_t>(bytes[at]);
      length = 1;
    }
    AppendUtf8(BreaksRow(c) ? U' ' : c, &shown);
  }
  return shown;
}
