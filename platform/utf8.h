// Strict UTF-8 reading and writing, shared by everything that converts the
// program's 8-bit text to or from UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Decodes the sequence at `at` of `text` into `code_point`; returns its
/// length, or 0 when it is not well-formed (overlong forms, surrogates and
/// values past U+10FFFF included), so a damaged text cannot pass for another.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* code_point);

/// Appends `code_point` to `out`, written in UTF-8.
void AppendUtf8(char32_t code_point, std::string* out);
