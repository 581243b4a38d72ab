// Where an executable's own bytes end, so that the packer takes only what
// lies beyond them for an earlier payload. ELF and PE are known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// The length of the executable at the start of `file`: the end of the
/// furthest header, table or section its format describes. An ELF file ends
/// with its section header table or its last section or segment; a PE file
/// with its headers, its last section, a certificate table or a COFF symbol
/// table. False, with `err` saying why, for a file of neither format or one
/// whose tables reach past its end.
bool ExecutableExtent(std::string_view file, int64_t* extent, std::string* err);
