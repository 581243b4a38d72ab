// The whole start-up read of a packed image: the input is the program file,
// read for its trailer, its archive copied out, unpacked into a scratch
// temporary folder (TMPDIR), the settings read and the script loaded. After
// each input nothing may be written beside the scratch folder, the folder may
// hold only archive entries other than the run's three working files, and the
// packer's --list of the same file reports the settings and the script the
// run loaded.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "app/run_state.h"
#include "fuzz/fuzz_support.h"
#include "payload/extract_payload.h"
#include "payload/latin1_text.h"
#include "tests/support/packed_executable.h"
#include "payload/settings_file.h"
#include "payload/payload_trailer.h"
#include "platform/files.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_archive.h"
#include "tools/pack_commands.h"
#include "tools/shown_text.h"
#include "update/script_batches.h"

namespace {

// base/program is the input, base/scratch the temporary folder.
ScopedTempDir* g_base;

// The names the entries of the input's archive are extracted under.
std::set<std::string> EntryTargetNames(std::string_view image) {
  std::set<std::string> names;
  PayloadLocation at;
  if (image.size() < 4 ||
      !LocatePayload(int64_t(image.size()),
                     reinterpret_cast<const unsigned char*>(image.end() - 4), &at))
    return names;
  zip_t* archive =
      OpenArchiveBytes(image.substr(size_t(at.offset), size_t(at.length)));
  if (!archive) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
    if (const char* name = zip_get_name(archive, zip_uint64_t(i), 0))
      names.insert(Utf8ToLatin1(name));
  zip_discard(archive);
  return names;
}

bool IsWorkingFile(const std::string& name) {
  for (const char* working : {"tmp.pak", "script.ini", "script.sql"})
    if (SameNameIgnoringCase(name, working)) return true;
  return false;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether a listed setting line shows `value` for `key`, as the run read it.
bool ShowsSetting(const std::string& line, const char* key, const std::string& value) {
  std::string shown = std::string("  ") + key;
  shown.resize(9, ' ');
  shown += "\"" + ShownText(value) + "\"";
  return line == shown ||
         (value == kMissingSetting && line == shown + " (none: the default)");
}

// Checks the listing of `path` against what the run loaded from it.
void CheckListing(const std::string& path) {
  std::string listing, err;
  if (!ListPayload(path, &listing, &err)) {
    // No payload, an empty one or no archive: nothing was unpacked.
    FuzzCheck(g_run_state.ScriptStatus == 0 &&
                  (g_run_state.DbName.empty() || g_run_state.DbName == kMissingSetting),
              "a file --list finds no archive in loads no settings and no script");
    return;
  }
  const std::vector<std::string> lines = Lines(listing);
  size_t settings = 0;
  while (settings < lines.size() && !lines[settings].starts_with("settings"))
    ++settings;
  FuzzCheck(settings + 2 < lines.size(), "--list shows the settings");
  FuzzCheck(ShowsSetting(lines[settings + 1], "DBName", g_run_state.DbName) &&
                ShowsSetting(lines[settings + 2], "UID", g_run_state.DbUser),
            "--list shows the DBName and UID the run read");
  FuzzCheck(settings + 3 < lines.size() &&
                lines[settings + 3].starts_with(
                    "  Transaction \"" + ShownText(g_run_state.Transaction) + "\""),
            "--list shows the Transaction the run read");
  std::string loaded;
  for (size_t i = settings + 4; i < lines.size(); ++i)
    if (lines[i].starts_with("script from entry ") && lines[i].ends_with(" batches") &&
        lines[i].find(" bytes up to any NUL, ") != std::string::npos)
      loaded = lines[i];
  FuzzCheck(loaded.empty() == (g_run_state.ScriptStatus != 1),
            "--list shows a script exactly when the run loaded one");
  if (loaded.empty()) return;
  const std::string_view script = g_run_state.ScriptText;
  int64_t batches = 0;
  for (int64_t start = 1; start != 0; start = NextBatchStart(BatchAt(script, start)))
    ++batches;
  FuzzCheck(loaded.ends_with(": " + std::to_string(script.size()) +
                             " bytes up to any NUL, " + std::to_string(batches) +
                             " batches"),
            "--list shows the size and batches of the script the run loaded");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = new ScopedTempDir;
  FuzzCheck(!g_base->path.empty(), "a scratch folder can be made");
  FuzzCheck(mkdir(g_base->File("scratch").c_str(), 0700) == 0 &&
                setenv("TMPDIR", g_base->File("scratch").c_str(), 1) == 0,
            "the scratch temporary folder can be set up");
  atexit([] { delete g_base; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string image(InputText(data, size));
  FuzzCheck(WriteTestFile(g_base->File("program"), image), "the input is written");
  ClearRunState();
  ExtractPayloadFrom(g_base->File("program"));

  if (g_run_state.ScriptStatus == 1)
    FuzzCheck(g_run_state.ScriptText.find('\0') == std::string::npos,
              "the script ends before its first NUL byte");
  CheckListing(g_base->File("program"));
  for (const std::string& name : FolderNames(g_base->path))
    FuzzCheck(name == "program" || name == "scratch" || name.starts_with("scratch/"),
              "nothing is written beside the scratch folder");
  const std::set<std::string> entries = EntryTargetNames(image);
  for (const std::string& name : FolderNames(g_base->File("scratch"))) {
    const std::string path = g_base->File("scratch/" + name);
    FuzzCheck(!IsWorkingFile(name), "no working file is left behind");
    FuzzCheck(entries.count(name) == 1, "what is left is an archive entry");
    FuzzCheck(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)),
              "what is left is a plain file");
    unlink(path.c_str());
  }
  return 0;
}
