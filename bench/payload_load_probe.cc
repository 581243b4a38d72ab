// The tool's payload step alone, on this executable's own appended payload:
// extraction and script loading as start-up runs them. Prints the size of
// the loaded script and its status, so the benchmark sees that it worked.
#include <cstdio>

#include "app/run_state.h"
#include "payload/extract_payload.h"

int main() {
  ClearRunState();
  ExtractPayload();
  std::printf("%zu %d\n", g_run_state.ScriptText.size(),
              g_run_state.ScriptStatus);
  return 0;
}
