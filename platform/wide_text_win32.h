// The program's UTF-8 text as the Windows wide calls take it, and back: file
// paths, captions and list lines.
#pragma once

#include <string>
#include <string_view>

/// `utf8` in UTF-16; false, with `wide` empty, for text that is not
/// well-formed UTF-8.
bool Widen(std::string_view utf8, std::wstring* wide);

/// `wide` in UTF-8.
std::string Narrow(std::wstring_view wide);
