// Conversions through the system's own UTF-8 code page, which refuses
// malformed sequences when asked to.
#include <windows.h>

#include "platform/wide_text_win32.h"

bool Widen(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  // The sizing call returns 0, its failure value, for an empty input, so empty text succeeds here.
  if (utf8.empty()) return true;
  // With no buffer it returns the number of UTF-16 units needed; MB_ERR_INVALID_CHARS makes it
  // fail on malformed input.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         int(utf8.size()), nullptr, 0);
  if (length <= 0) return false;
  wide->resize(size_t(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                          wide->data(), length) == length)
    return true;
  // Leaves `wide` empty on failure, as on the first failure.
  wide->clear();
  return false;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return "";
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  // A failed size query gives an empty string rather than a negative size.
  std::string utf8(size_t(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}
