// Reading and writing the payload's trailing length.
#include "payload/payload_trailer.h"

bool LocatePayload(int64_t file_size, const unsigned char trailer[4],
                   PayloadLocation* location) {
  if (file_size < 4) return false;
  // Bytes are joined least significant first, then taken as signed, so a last byte with its high
  // bit set gives a negative length.
  uint32_t bits = uint32_t(trailer[0]) | uint32_t(trailer[1]) << 8 |
                  uint32_t(trailer[2]) << 16 | uint32_t(trailer[3]) << 24;
  int32_t length = int32_t(bits);
  if (length < 0 || length > file_size - 4) return false;
  location->length = length;
  // The archive ends right before the trailer: with S = 1000 and N = 0, the empty payload lies at
  // offset 996.
  location->offset = file_size - 4 - length;
  return true;
}

std::string PayloadTrailer(int32_t length) {
  uint32_t bits = uint32_t(length);
  std::string trailer(4, '\0');
  for (int i = 0; i < 4; ++i) trailer[size_t(i)] = char((bits >> (8 * i)) & 0xFF);
  return trailer;
}
