// Base64 for the stored password texts: decoding that reads both the standard
// ("+/") and the URL-safe ("-_") alphabet, and encoding in the standard one.
#pragma once

#include <string>
#include <string_view>

/// The bytes `text` encodes, or "" when it is empty, not a whole number of
/// four-character groups, or not well formed: a character outside both
/// alphabets, "=" anywhere but at the end of the last group, or "=" in the
/// third place of a group without "=" in the fourth.
std::string DecodeBase64(std::string_view text);

/// `bytes` in the standard alphabet with "=" padding, on one line.
std::string EncodeBase64(std::string_view bytes);
