// Conversions between UTF-8 and the 8-bit Latin-1 text the program holds:
// for settings read from a UTF-8 file and for archive entry names.
#pragma once

#include <string>
#include <string_view>

/// Each character up to U+00FF becomes its byte; every other character, and
/// every byte that is not part of a valid UTF-8 sequence, becomes "?".
std::string Utf8ToLatin1(std::string_view utf8);

/// Each byte becomes the character of that number, written in UTF-8.
std::string Latin1ToUtf8(std::string_view latin1);
