// How a line of the program's 8-bit text is shown: as UTF-8 on one row.
#pragma once

#include <string>
#include <string_view>

/// Valid UTF-8 stays as it is; any other text is read as Latin-1. Every
/// control character, and every character that would break the row (line and
/// paragraph separators), becomes one space, so the result is one row.
std::string DisplayLineText(std::string_view bytes);
