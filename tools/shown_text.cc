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

// Characters that show as nothing or as a plain space, so that two names
// that differ in them would look the same: spaces other than U+0020, soft
// hyphen, joiners and other zero-width or format characters, variation
// selectors, fillers and tags.
bool IsInvisible(char32_t c) {
  return c == 0x00A0 || c == 0x00AD || c == 0x034F || c == 0x115F ||
         c == 0x1160 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200D) || c == 0x202F || c == 0x205F ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x206A && c <= 0x206F) ||
         c == 0x3000 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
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
    } else if (c == '\\') {
      shown += "\\\\";  // so that an escape in the text cannot pass for ours
    } else if (IsControl(c) || ChangesLayout(c) || IsInvisible(c)) {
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
