// What the fuzz targets share: stopping on a broken property so that libFuzzer
// keeps the input, and the input seen as text.
#pragma once

#include <string_view>

/// Prints `what` and aborts when `holds` is false; libFuzzer then saves the
/// input as a finding.
void FuzzCheck(bool holds, const char* what);

/// The input as a text, for the parsers that take one.
inline std::string_view InputText(const unsigned char* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}
