// Conversion of 8-bit text to a one-row UTF-8 text for the window and console.
#include "platform/display_text.h"

#include <cstdint>

namespace {

// The code point at the start of `bytes`, and its length in `length`; false
// when the bytes there are not a well-formed UTF-8 sequence.
bool DecodeUtf8(std::string_view bytes, char32_t* code_point, size_t* length) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  uint8_t lead = byte(0);
  size_t count;
  char32_t value, minimum;
  if (lead < 0x80) {
    *code_point = lead;
    *length = 1;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (bytes.size() < count) return false;
  for (size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return false;
  *code_point = value;
  *length = count;
  return true;
}

bool IsValidUtf8(std::string_view bytes) {
  char32_t code_point;
  size_t length;
  for (size_t at = 0; at < bytes.size(); at += length)
    if (!DecodeUtf8(bytes.substr(at), &code_point, &length)) return false;
  return true;
}

bool BreaksRow(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string DisplayLineText(std::string_view bytes) {
  bool utf8 = IsValidUtf8(bytes);
  std::string shown;
  shown.reserve(bytes.size());
  char32_t c;
  size_t length = 1;
  for (size_t at = 0; at < bytes.size(); at += length) {
    if (utf8) {
      DecodeUtf8(bytes.substr(at), &c, &length);
    } else {
      c = static_cast<uint8_t>(bytes[at]);
      length = 1;
    }
    AppendUtf8(BreaksRow(c) ? U' ' : c, &shown);
  }
  return shown;
}
