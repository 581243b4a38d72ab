// Descriptor 1 swapped for a file and back; stdio is flushed on both sides.
#include "tests/support/captured_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

CapturedStdout::CapturedStdout(const std::string& path) {
  std::fflush(stdout);
  saved_ = dup(1);
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 1);
  close(file);
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  dup2(saved_, 1);
  close(saved_);
}
