// Script lines come in any 8-bit code page; guessing one for display could
// hide what the run will send, so bytes that are no UTF-8 show as numbers.
#include "tools/shown_text.h"

#include <cstdio>

#include "platform/utf8.h"

namespace {

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Line and paragraph separators, and the marks that reorder text shown after
// them, so that a line cannot pass for another.
bool ChangesLayout(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendByteEscape(unsigned char byte, std::string* out) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  *out += escape;
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    size_t length = DecodeUtf8(text, at, &c);
    if (length == 0) {
      AppendByteEscape(static_cast<unsigned char>(text[at]), &shown);
      at += 1;
      continue;
    }
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (IsControl(c) || ChangesLayout(c)) {
      for (size_t i = 0; i < length; ++i)
        AppendByteEscape(static_cast<unsigned char>(text[at + i]), &shown);
    } else {
      shown.append(text.substr(at, length));
    }
    at += length;
  }
  return shown;
}

std::string_view CutAtCharacter(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // A UTF-8 sequence has at most three bytes after its first.
  size_t cut = max_bytes;
  for (int back = 0; back < 3 && cut > 0 &&
                     (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  return text.substr(0, cut);
}
