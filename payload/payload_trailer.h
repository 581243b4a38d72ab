// The four bytes that end an executable with a payload: the length N of the
// archive in front of them, a signed 32-bit little-endian number.
#pragma once

#include <cstdint>
#include <string>

/// Nothing in a payload reaches 2 GiB: its length is a signed 32-bit number.
constexpr int64_t kMaxPayloadBytes = INT32_MAX;

/// Where the archive lies in a file.
struct PayloadLocation {
  int64_t offset = 0;  ///< S - N - 4
  int32_t length = 0;  ///< N
};

/// Finds the archive of a file of `file_size` bytes that ends in `trailer`.
/// False when there is none: a file shorter than four bytes, or N below 0 or
/// above S - 4. N = 0 is an empty payload and is found.
bool LocatePayload(int64_t file_size, const unsigned char trailer[4],
                   PayloadLocation* location);

/// The four trailing bytes that give an archive's length.
std::string PayloadTrailer(int32_t length);
