// What each system's file layer gives the parts every system shares
// (files_common.cc); not for use outside the file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

/// The bytes from the current position to the end of `file` when it is a
/// regular file; -1 for a pipe or device, or when that cannot be told.
int64_t RegularBytesLeft(File file);
/// Prepares a large buffer about to be filled, where the system gains by it.
void AdviseLargeBuffer(char* start, size_t size);
/// `name` with the letters A to Z in lower case: the names that
/// SameNameIgnoringCase matches fold to the same text.
std::string CaseFoldedName(std::string_view name);
