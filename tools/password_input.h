// How the command-line tools take a password: typed at the terminal without
// echo, or piped to standard input; never as an argument, so that it shows
// neither in the process list nor in the shell's history.
#pragma once

#include <string>

/// At a terminal, writes `prompt` to standard error and reads one line without
/// echo (false at the end of input); otherwise reads all of standard input,
/// without one final line ending ("\n" or "\r\n").
bool ReadPassword(const char* prompt, std::string* password);
