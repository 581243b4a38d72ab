// The parts of the file layer that every system shares: reading to the end,
// reading a temporary file whole, and the letter-case rule for names.
#include "platform/files.h"

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

bool ReadToEnd(File file, int64_t max_bytes, std::string* bytes) {
  bytes->clear();
  char buffer[65536];
  for (;;) {
    int64_t got = ReadFile(file, buffer, sizeof buffer);
    if (got < 0) return false;
    if (int64_t(bytes->size()) + got > max_bytes) return false;
    bytes->append(buffer, size_t(got));
    if (got < int64_t(sizeof buffer)) return true;
  }
}

bool ReadTempFile(const std::string& path, int64_t max_bytes,
                  std::string* bytes) {
  File file;
  if (!OpenTempFile(path, &file)) return false;
  bool ok = ReadToEnd(file, max_bytes, bytes);
  return CloseFile(&file) && ok;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}
