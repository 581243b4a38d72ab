// ZIP archives held in memory, for the packer: writing a payload's archive
// and opening the archive found at the end of an executable.
#pragma once

#include <zip.h>

#include <string>
#include <string_view>
#include <vector>

struct ArchiveEntry {
  std::string name;            ///< as stored; UTF-8 unless name_in_cp437
  std::string bytes;
  bool deflate = true;         ///< else stored uncompressed
  bool name_in_cp437 = false;  ///< store the name's bytes flagged as CP437
};

/// A standalone archive of `entries` in this order; "" for no entries.
bool MakeArchive(const std::vector<ArchiveEntry>& entries, std::string* archive,
                 std::string* err);

/// Opens `bytes` read-only as an archive; they must outlive it. Null when they
/// are no archive. Close it with zip_discard.
zip_t* OpenArchiveBytes(std::string_view bytes);
