// The console as the command-line tools see it: whether standard input or
// output is a terminal, and one line read from it without echo.
#pragma once

#include <string>

/// Whether standard input is an interactive terminal (console).
bool StandardInputIsTerminal();

/// Whether standard output is an interactive terminal (console).
bool StandardOutputIsTerminal();

/// Reads one line from standard input with the terminal's echo off where it
/// can be turned off, and restores the echo. False at the end of input.
bool ReadLineWithoutEcho(std::string* line);
