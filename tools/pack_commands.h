// The packer's two commands: attaching a payload to a copy of the tool, and
// listing the payload of a packed executable.
#pragma once

#include <string>
#include <vector>

struct PackRequest {
  std::string out;
  std::string base;
  std::string settings;             ///< stored as "script.ini"
  std::string script;               ///< stored as "script.sql"
  std::vector<std::string> extras;  ///< stored by their base names
};

/// Writes `base` (without any payload it carries past its own extent)
/// followed by a new payload to `out`, mode 0755. Fills `warnings` with what
/// will surprise at run time; false, writing nothing, when an input cannot be
/// read, `base` is no ELF or PE executable, `out` is one of the inputs, or the
/// run would not deliver the payload as packed: a file of 2 GiB or more, more
/// than 10,000 files or more than 4 GiB in all, two entries sharing a name or
/// one named like the run's "tmp.pak", or an extra whose name the run would
/// not unpack.
bool PackExecutable(const PackRequest& request,
                    std::vector<std::string>* warnings, std::string* err);

/// Describes the payload of `path` as the run will unpack it: its entries
/// with size, method, checksum and what the run does with each, the settings
/// the run reads (DBName and UID, and from which entry), and the batches of
/// the script it loads; names and text escaped for a terminal. False when the
/// file cannot be read or carries no payload.
bool ListPayload(const std::string& path, std::string* listing,
                 std::string* err);
