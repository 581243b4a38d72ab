// The terminal over termios.
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "platform/terminal.h"

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO); }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO); }

bool ReadLineWithoutEcho(std::string* line) {
  termios saved;
  // tcgetattr fails when standard input is not a terminal, such as a pipe or a file; the line is
  // then read with the echo left untouched.
  const bool can_hide = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (can_hide) {
    termios hidden = saved;
    hidden.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH drops any input typed but not yet read before the echo goes off.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
  }
  const bool read = bool(std::getline(std::cin, *line));
  // Restored whether or not a line was read, so reaching the end of input still leaves the echo
  // on.
  if (can_hide) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  return read;
}
