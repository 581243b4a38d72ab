// Reading one entry of an open ZIP archive with its stored checksum verified;
// the extraction and the packer's listing read entries this one way.
#pragma once

#include <zip.h>

#include <functional>
#include <string_view>

/// Reads the opened `entry` to its end, handing its bytes to `sink` piece by
/// piece, and closes it. False when the data is damaged (the checksum is
/// checked once the end is reached), the close reports any failure, or `sink`
/// refuses a piece.
bool ReadArchiveEntry(zip_file_t* entry,
                      const std::function<bool(std::string_view)>& sink);
