// The probe prints its fields in hex; they are decoded here.
#include "tests/support/packed_executable.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "payload/payload_trailer.h"
#include "platform/files.h"

// Resolves symlinks with canonical before taking the parent, so tools built beside the test are
// found by absolute path whatever the working directory is.
std::string BuildFolder() {
  return std::filesystem::canonical(ProgramFileName()).parent_path().string();
}

ProcessResult RunPacker(const std::vector<std::string>& args) {
  ProcessOptions options;
  // argv[0] is the packer's full path in the build folder; the caller's args follow it unchanged.
  options.argv = {BuildFolder() + "/dbupdate-pack"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return RunProcess(options);
}

// The file is laid out as the base executable's bytes, then the archive, then the trailer built
// from the archive length as int32_t, so the trailer ends the file.
bool WritePackedExecutable(const std::string& path, const std::string& base_path,
                           std::string_view archive) {
  std::string bytes, err;
  // The error text stays local, so callers see only false when the base cannot be read or the file
  // cannot be replaced.
  if (!ReadWholeFile(base_path, &bytes, &err)) return false;
  bytes += archive;
  bytes += PayloadTrailer(int32_t(archive.size()));
  return ReplaceFile(path, bytes, 0755, &err);
}

bool StripExecutable(const std::string& from, const std::string& to) {
  ProcessOptions options;
  // strip -o leaves `from` untouched and writes the stripped copy to `to`; only exit code 0 counts
  // as success.
  options.argv = {"/usr/bin/strip", "-o", to, from};
  return RunProcess(options).exit_code == 0;
}

ProbeState RunProbe(const std::string& exe, const std::string& temp_dir,
                    const std::string& working_dir, const ProbeLimits& limits) {
  ProcessOptions options;
  options.argv = {exe};
  // With a positive limit the probe runs under prlimit, which caps its address space and then
  // executes it: 268435456 gives "--as=268435456". Zero leaves exe started directly.
  if (limits.address_space_bytes > 0)
    options.argv = {"/usr/bin/prlimit",
                    "--as=" + std::to_string(limits.address_space_bytes), "--", exe};
  options.timeout_seconds = limits.timeout_seconds;
  options.env["TMPDIR"] = temp_dir;
  options.working_dir = working_dir;
  ProcessResult result = RunProcess(options);
  ProbeState state;
  std::istringstream lines(result.out);
  std::string field, value;
  int fields = 0;
  // Each line holds a field name and then a value. ScriptStatus carries a decimal integer, and
  // every other field carries hex pairs that are decoded to bytes.
  while (lines >> field) {
    if (field == "ScriptStatus") {
      lines >> state.ScriptStatus;
      ++fields;
      continue;
    }
    value.clear();
    // Skips the one space after the name, so getline takes only the hex digits.
    if (lines.peek() == ' ') lines.get();
    std::string hex;
    std::getline(lines, hex);
    // Two digits make each byte, so "4142" becomes "AB". An odd last digit is dropped, and stoi
    // throws on a pair that is not hex.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      value += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    // A name not in this list maps to null; its value is read but not counted.
    std::string* target = field == "DbName"       ? &state.DbName
                          : field == "DbUser"     ? &state.DbUser
                          : field == "DbPassword" ? &state.DbPassword
                          : field == "ScriptText" ? &state.ScriptText
                          : field == "StopReason" ? &state.StopReason
                                                  : nullptr;
    if (target) {
      *target = value;
      ++fields;
    }
  }
  // There are six fields: five texts plus ScriptStatus. A missing field, for example from a probe
  // that died part way, or a nonzero exit leaves ran false.
  state.ran = result.exit_code == 0 && fields == 6;
  return state;
}

// The error_code overloads make a missing folder give an empty list instead of throwing. Names are
// relative to the folder, so folder/sub/a gives "sub/a", and folders are listed too.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    names.push_back(it->path().lexically_relative(folder).string());
  // Sorting makes the result independent of the order the directory is read in.
  std::sort(names.begin(), names.end());
  return names;
}
