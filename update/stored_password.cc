// Stand-in until the decoder lands.
#include "update/stored_password.h"

const char* const PrimaryStoredPassword = "";
const char* const FallbackStoredPassword = "";

std::string DecodeStoredPassword(std::string_view) { return ""; }

bool DecipherBuffer(const unsigned char*, size_t, unsigned char*) {
  return false;
}
