// A fresh folder under the system's temporary directory for one test, removed
// with everything in it when the test ends.
#pragma once

#include <string>

struct ScopedTempDir {
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  /// The folder's path, without a trailing slash.
  std::string path;
  /// path + "/" + name.
  std::string File(const std::string& name) const;
};

/// Writes `bytes` to `path`, replacing it; false on failure.
bool WriteTestFile(const std::string& path, const std::string& bytes);
/// The whole content of `path`, or "" when it cannot be read.
std::string ReadTestFile(const std::string& path);
