// The password from the terminal or from a pipe.
#include "tools/password_input.h"

#include <cstdio>
#include <iostream>
#include <iterator>

#include "platform/terminal.h"

bool ReadPassword(const char* prompt, std::string* password) {
  if (StandardInputIsTerminal()) {
    std::fputs(prompt, stderr);
    const bool read = ReadLineWithoutEcho(password);
    // With echo off, the typed line ending is not shown, so this newline ends the prompt's line.
    std::fputs("\n", stderr);
    return read;
  }
  password->assign(std::istreambuf_iterator<char>(std::cin),
                   std::istreambuf_iterator<char>());
  if (password->ends_with('\n')) {
    password->pop_back();
    // A CR is dropped only before the final LF, so "s3cret\r" keeps its CR and "s3cret\n\n" keeps
    // one LF.
    if (password->ends_with('\r')) password->pop_back();
  }
  return true;
}
