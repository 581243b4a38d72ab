// Copies the archive appended to the running executable to "tmp.pak" in the
// temporary folder, unpacks every entry beside it, reads the settings and
// loads the script. The copy is opened as an archive through the descriptor
// it was written with, and the settings and script this run extracts are read
// through theirs, so no other run's file can be taken for them.
#include "payload/extract_payload.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "payload/archive_entry.h"
#include "payload/load_script.h"
#include "payload/payload_trailer.h"
#include "payload/settings_file.h"
#include "platform/files.h"

namespace {

// The fixed names of the temporary files in the temporary folder.
constexpr char kCopyName[] = "tmp.pak";
constexpr char kSettingsName[] = "script.ini";
constexpr char kScriptName[] = "script.sql";

// The archive is copied through one buffer of at most this size, so that a
// large payload never sits in memory whole.
constexpr int64_t kCopyPiece = int64_t(1) << 20;

// Opens the image at `program_path` and finds the archive appended to it,
// leaving `program` open at its start; false, with nothing open, when there
// is none.
bool FindAppendedArchive(const std::string& program_path, File* program,
                         PayloadLocation* location) {
  if (!OpenFileForReading(program_path, program, nullptr)) return false;
  int64_t size = OpenFileSize(*program);
  unsigned char trailer[4];
  bool ok = size >= 4 && SeekFile(*program, size - 4) &&
            ReadFile(*program, trailer, 4) == 4 &&
            LocatePayload(size, trailer, location) &&
            SeekFile(*program, location->offset);
  if (!ok) CloseFile(program);
  return ok;
}

// Copies `count` bytes from where `from` stands to where `to` stands.
bool CopyBytes(File from, int64_t count, File to) {
  std::vector<char> buffer(size_t(std::min(count, kCopyPiece)));
  for (int64_t left = count; left > 0;) {
    const int64_t piece = std::min(left, kCopyPiece);
    if (ReadFile(from, buffer.data(), piece) != piece ||
        !WriteFile(to, buffer.data(), piece))
      return false;
    left -= piece;
  }
  return true;
}

// Writes the payload of the image at `program_path` to a new file at
// `copy_path`, left open at its start. False, with nothing left behind, when
// there is no payload or no copy.
bool CopyPayload(const std::string& program_path, const std::string& copy_path,
                 File* copy) {
  File program;
  PayloadLocation location;
  if (!FindAppendedArchive(program_path, &program, &location)) return false;
  bool ok = CreateTempFile(copy_path, copy);
  if (ok && !(CopyBytes(program, location.length, *copy) &&
              SeekFile(*copy, 0))) {
    CloseFile(copy);
    DeleteTempFile(copy_path);
    ok = false;
  }
  CloseFile(&program);
  return ok;
}

// This run's own settings and script files as it extracted them, kept open
// until they are read: another run replacing or deleting the fixed names in
// the meantime changes the names, never what these descriptors reach.
struct OwnFiles {
  File settings;
  File script;
};

// Writes the first entry named `stored_name` to the temporary folder, under
// the name EntryTargetName gives it; entries it refuses are left out. The
// settings and the script stay open in `own`.
void ExtractEntry(zip_t* archive, const std::string& temp_dir,
                  const std::string& stored_name, OwnFiles* own) {
  const std::string target_name = EntryTargetName(stored_name);
  if (target_name.empty()) return;
  zip_int64_t index = zip_name_locate(archive, stored_name.c_str(), 0);
  if (index < 0) return;
  zip_file_t* entry = zip_fopen_index(archive, zip_uint64_t(index), 0);
  if (!entry) return;
  const std::string target = temp_dir + target_name;
  File out;
  if (!CreateTempFile(target, &out)) {
    zip_fclose(entry);
    return;
  }
  bool ok = ReadArchiveEntry(entry, [&out](std::string_view piece) {
    return WriteFile(out, piece.data(), int64_t(piece.size()));
  });
  File* keep = SameFileName(target_name, kSettingsName) ? &own->settings
               : SameFileName(target_name, kScriptName) ? &own->script
                                                                : nullptr;
  if (keep) {
    CloseFile(keep);  // an earlier entry's file, which this one replaced
    if (ok) std::swap(*keep, out);
  }
  ok = CloseFile(&out) && ok;
  if (!ok) DeleteTempFile(target);
}

void ExtractEntries(zip_t* archive, const std::string& temp_dir,
                    OwnFiles* own) {
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
    if (name) ExtractEntry(archive, temp_dir, name, own);
  }
}

}  // namespace

void ExtractPayload() { ExtractPayloadFrom(ProgramFileName()); }

void ExtractPayloadFrom(const std::string& program_path) {
  std::string temp_dir, err;
  if (!TempDir(&temp_dir, &err)) {
    // Bare names would resolve in the working folder, among the user's own
    // files: nothing is unpacked, read or deleted, and the script is missing.
    std::fprintf(stderr, "dbupdate: no usable temporary folder: %s\n",
                 err.c_str());
    return;
  }
  const std::string copy_path = temp_dir + kCopyName;
  const std::string settings_path = temp_dir + kSettingsName;
  OwnFiles own;
  File copy;
  if (CopyPayload(program_path, copy_path, &copy)) {
    // libzip opens no archive from an empty file: it is one without entries.
    zip_t* archive = nullptr;
    bool opened = OpenFileSize(copy) == 0;
    if (!opened && (archive = zip_fdopen(copy.fd, 0, nullptr))) {
      copy.fd = -1;  // the archive owns the descriptor now
      opened = true;
    }
    if (opened) {
      // Settings must come from this payload or read as missing.
      if (TempFileSize(settings_path) > 0) DeleteTempFile(settings_path);
      if (archive) ExtractEntries(archive, temp_dir, &own);
      ReadConnectionSettings(settings_path, &own.settings);
      if (archive) zip_discard(archive);
    }
    CloseFile(&copy);
    DeleteTempFile(copy_path);
    if (opened) DeleteTempFile(settings_path);
  }
  LoadScript(temp_dir + kScriptName, &own.script);
}
