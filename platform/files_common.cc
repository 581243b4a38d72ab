// The parts of the file layer that every system shares: reading to the end,
// reading a temporary file whole, and the letter-case rule for names.
#include "platform/files.h"
#include "platform/files_system.h"

#include <new>

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace

bool ReadToEnd(File file, int64_t max_bytes, std::string* bytes) {
  bytes->clear();
  // What a regular file holds is read into one buffer sized for it.
  const int64_t left = RegularBytesLeft(file);
  if (left > 0) {
    if (left > max_bytes) return false;
    // A buffer the system cannot give is a read that fails, not the end of
    // the program.
    try {
      bytes->reserve(size_t(left));
    } catch (const std::bad_alloc&) {
      return false;
    }
    AdviseLargeBuffer(bytes->data(), size_t(left));
    bytes->resize(size_t(left));
    const int64_t got = ReadFile(file, bytes->data(), left);
    if (got < 0) return false;
    bytes->resize(size_t(got));
  }
  // Then on until a read gives nothing: all of a pipe, or what a file gained.
  char buffer[65536];
  for (;;) {
    int64_t got = ReadFile(file, buffer, sizeof buffer);
    if (got <= 0) return got == 0;
    if (int64_t(bytes->size()) + got > max_bytes) return false;
    bytes->append(buffer, size_t(got));
  }
}

bool ReadTempFile(const std::string& path, int64_t max_bytes,
                  std::string* bytes) {
  File file;
  if (!OpenTempFile(path, &file)) return false;
  bool ok = ReadToEnd(file, max_bytes, bytes);
  return CloseFile(&file) && ok;
}

std::string CaseFoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = AsciiLower(c);
  return folded;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}
