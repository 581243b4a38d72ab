// Archives made by hand from raw deflate streams, for tests: entries that
// inflate to gigabytes from a few megabytes, and sizes stated at will.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One deflated entry: its raw deflate stream and what its headers state.
struct DeflatedEntry {
  std::string name;
  std::string deflated;
  uint32_t crc = 0;
  uint32_t size = 0;  ///< the uncompressed size stated
};

/// A ZIP archive of `entries`, in this order.
std::string ArchiveOfDeflatedEntries(const std::vector<DeflatedEntry>& entries);

/// `data` as one whole raw deflate stream.
std::string RawDeflate(std::string_view data);

/// The CRC-32 of `data`.
uint32_t Crc(std::string_view data);

/// An entry of `mebibytes` MiB of spaces: one MiB compressed on its own,
/// repeated, and closed by an empty final block (about 1 KiB per MiB).
DeflatedEntry DeflatedSpaces(const std::string& name, uint32_t mebibytes);
