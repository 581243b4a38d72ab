// The console over the Windows console modes.
#include <windows.h>

#include <iostream>

#include "platform/terminal.h"

bool StandardInputIsTerminal() {
  DWORD mode;
  // GetConsoleMode succeeds only on a console handle, so redirected input reads as not a terminal.
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

bool StandardOutputIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool ReadLineWithoutEcho(std::string* line) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved;
  const bool can_hide = GetConsoleMode(input, &saved);
  // Only the echo bit is cleared; line input and every other mode stay as saved.
  if (can_hide) SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
  const bool read = bool(std::getline(std::cin, *line));
  // Restored after the read whether it returned a line or hit the end of input.
  if (can_hide) SetConsoleMode(input, saved);
  return read;
}
