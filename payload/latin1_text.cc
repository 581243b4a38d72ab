// UTF-8 is decoded strictly (no overlong forms, no surrogates, nothing past
// U+10FFFF), so that a damaged name or value cannot pass for another text.
#include "payload/latin1_text.h"

#include <cstdint>

namespace {

// Decodes the sequence at `at`; returns its length, or 0 when it is invalid.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* code_point) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  } else if (lead >= 0xC0 && lead < 0xE0) {
    length = 2, minimum = 0x80, *code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, minimum = 0x800, *code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, minimum = 0x10000, *code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    *code_point = (*code_point << 6) | (next & 0x3F);
  }
  if (*code_point < minimum || *code_point > 0x10FFFF ||
      (*code_point >= 0xD800 && *code_point <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code_point = 0;
    size_t length = DecodeUtf8(utf8, at, &code_point);
    latin1 += (length && code_point <= 0xFF) ? char(code_point) : '?';
    at += length ? length : 1;
  }
  return latin1;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  for (char c : latin1) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += char(0xC0 | (byte >> 6));
      utf8 += char(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}
