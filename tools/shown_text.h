// How the packer prints entry names and script text on a terminal: whatever
// could move the cursor, change colours or break the line shows as an escape.
#pragma once

#include <string>
#include <string_view>

/// `text` with every control character (C0, DEL and C1, tab included), every
/// line separator and text direction mark, every character that shows as
/// nothing or as a plain space (NBSP, soft hyphen, zero-width and other format
/// characters), and every byte that is not part of valid UTF-8 written as an
/// escape: "\t", "\r", "\n", or "\xHH" for each byte; a backslash is
/// written "\\". Other valid UTF-8 stays as it is.
std::string ShownText(std::string_view text);

/// The first `max_bytes` of `text`, shortened further so that no UTF-8
/// sequence is cut in two.
std::string_view CutAtCharacter(std::string_view text, size_t max_bytes);
