// Conversions through the project's strict UTF-8 reader, so that a damaged
// name or value cannot pass for another text.
#include "payload/latin1_text.h"

#include "platform/utf8.h"

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  for (size_t at = 0; at < utf8.size();) {
    char32_t code_point = 0;
    size_t length = DecodeUtf8(utf8, at, &code_point);
    latin1 += (length && code_point <= 0xFF) ? char(code_point) : '?';
    at += length ? length : 1;
  }
  return latin1;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  for (char c : latin1) AppendUtf8(static_cast<unsigned char>(c), &utf8);
  return utf8;
}
