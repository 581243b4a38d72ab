// Standard output of the test process sent to a file for a while, so that a
// test can read what code under test wrote there.
#pragma once

#include <string>

/// Sends this process's standard output to `path` (replaced) while it lives.
struct CapturedStdout {
  explicit CapturedStdout(const std::string& path);
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

 private:
  int saved_;
};
