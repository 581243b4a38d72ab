// Archive entries as the extraction and the packer's listing both see them:
// the file an entry is unpacked to, and reading an entry with its stored
// checksum verified.
#pragma once

#include <zip.h>

#include <functional>
#include <string>
#include <string_view>

/// The file, relative to the temporary folder, that the entry stored as
/// `stored_name` (UTF-8, as libzip gives it) is unpacked to: that name in
/// Latin-1, as the file layer takes it (FileNameFromLatin1: on Windows the
/// same characters in UTF-8). "" for an entry that is never unpacked: an absolute name, one
/// with an empty, "." or ".." part (split at "/" and at "\") or a part this
/// system does not take as a plain name (IsPlainFileName: on Windows drive
/// letters, streams, device names), or one that does not come back unchanged
/// from Latin-1.
std::string EntryTargetName(std::string_view stored_name);

/// Reads the opened `entry` to its end, handing its bytes to `sink` piece by
/// piece, and closes it. False when the data is damaged (the checksum is
/// checked once the end is reached), the close reports any failure, or `sink`
/// refuses a piece.
bool ReadArchiveEntry(zip_file_t* entry,
                      const std::function<bool(std::string_view)>& sink);
