// A broken property ends the process the way a sanitizer report does.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

void FuzzCheck(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken property: %s\n", what);
  std::abort();
}
