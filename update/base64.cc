// Base64 after RFC 4648. Anything the stored texts never contain (whitespace,
// foreign characters, misplaced "=") makes the whole text decode to nothing, so
// a damaged text can never decipher to a plausible password.
#include "update/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kNotBase64 = -1;

constexpr std::array<int8_t, 256> MakeDigitValues() {
  std::array<int8_t, 256> values{};
  values.fill(kNotBase64);
  for (int i = 0; i < 64; ++i)
    values[static_cast<unsigned char>(kStandardAlphabet[i])] = int8_t(i);
  values['-'] = 62;
  values['_'] = 63;
  return values;
}

constexpr std::array<int8_t, 256> kDigitValues = MakeDigitValues();

}  // namespace

std::string DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return "";
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (size_t group = 0; group < text.size(); group += 4) {
    const bool last_group = group + 4 == text.size();
    const std::string_view quad = text.substr(group, 4);
    // "x=" closing a group: "xx==" gives one byte, "xxx=" two.
    size_t padding = 0;
    if (last_group && quad[3] == '=') padding = quad[2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      int8_t value = 0;
      if (i < 4 - padding) {
        value = kDigitValues[static_cast<unsigned char>(quad[i])];
        if (value == kNotBase64) return "";
      }
      bits = (bits << 6) | uint32_t(value);
    }
    bytes.push_back(char(bits >> 16));
    if (padding < 2) bytes.push_back(char(bits >> 8));
    if (padding < 1) bytes.push_back(char(bits));
  }
  return bytes;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
    uint32_t bits = 0;
    for (size_t i = 0; i < 3; ++i) {
      const uint32_t byte =
          i < count ? static_cast<unsigned char>(bytes[at + i]) : 0;
      bits = (bits << 8) | byte;
    }
    for (size_t i = 0; i < 4; ++i)
      text.push_back(i <= count ? kStandardAlphabet[(bits >> (18 - 6 * i)) & 63]
                                : '=');
  }
  return text;
}
