// Test helper: runs the payload step of start-up on its own executable file
// and prints what it left in RunState, one field a line, texts in hex.
#include <cstdio>
#include <string>

#include "app/run_state.h"
#include "payload/extract_payload.h"

namespace {

void PrintText(const char* field, const std::string& text) {
  std::printf("%s ", field);
  for (unsigned char c : text) std::printf("%02x", c);
  std::printf("\n");
}

}  // namespace

int main() {
  ClearRunState();
  ExtractPayload();
  PrintText("DbName", g_run_state.DbName);
  PrintText("DbUser", g_run_state.DbUser);
  PrintText("DbPassword", g_run_state.DbPassword);
  PrintText("ScriptText", g_run_state.ScriptText);
  std::printf("ScriptStatus %d\n", g_run_state.ScriptStatus);
  PrintText("StopReason", g_run_state.StopReason);
  return 0;
}
