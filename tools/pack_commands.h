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

/// Writes `base` (without any payload it carries) followed by a new payload
/// to `out`, mode 0755. Fills `warnings` with what will surprise at run time;
/// false, writing nothing, when an input cannot be read, `out` is one of the
/// inputs, or two entries would share a name.
bool PackExecutable(const PackRequest& request,
                    std::vector<std::string>* warnings, std::string* err);

/// Describes the payload of `path`: its entries with size, method and
/// checksum, and the batches its script will be cut into. False when the file
/// cannot be read or carries no payload.
bool ListPayload(const std::string& path, std::string* listing,
                 std::string* err);
