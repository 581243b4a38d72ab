// Copies the archive appended to the running executable to "tmp.pak" in the
// temporary folder, unpacks every entry beside it, reads the settings and
// loads the script. The copy is opened as an archive through the descriptor
// it was written with, so no other file can be taken for it.
#include "payload/extract_payload.h"

#include <zip.h>

#include <string>
#include <string_view>

#include "payload/archive_entry.h"
#include "payload/load_script.h"
#include "payload/payload_trailer.h"
#include "payload/settings_file.h"
#include "platform/files.h"

namespace {

// The archive appended to the program file; false when there is none.
bool ReadAppendedArchive(const std::string& program_path, std::string* archive) {
  File program;
  if (!OpenFileForReading(program_path, &program, nullptr)) return false;
  int64_t size = OpenFileSize(program);
  unsigned char trailer[4];
  PayloadLocation location;
  bool ok = size >= 4 && SeekFile(program, size - 4) &&
            ReadFile(program, trailer, 4) == 4 &&
            LocatePayload(size, trailer, &location);
  if (ok) {
    archive->assign(size_t(location.length), '\0');
    ok = SeekFile(program, location.offset) &&
         ReadFile(program, archive->data(), location.length) == location.length;
  }
  CloseFile(&program);
  return ok;
}

// Writes the payload to a new file at `copy_path`, left open at its start.
// False, with nothing left behind, when there is no payload or no copy.
bool CopyPayload(const std::string& program_path, const std::string& copy_path,
                 File* copy) {
  std::string archive;
  if (!ReadAppendedArchive(program_path, &archive) || !CreateTempFile(copy_path, copy))
    return false;
  if (WriteFile(*copy, archive.data(), int64_t(archive.size())) &&
      SeekFile(*copy, 0))
    return true;
  CloseFile(copy);
  DeleteTempFile(copy_path);
  return false;
}

// Writes the first entry named `stored_name` to the temporary folder, under
// the name EntryTargetName gives it; entries it refuses are left out.
void ExtractEntry(zip_t* archive, const std::string& temp_dir,
                  const std::string& stored_name) {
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
  ok = CloseFile(&out) && ok;
  if (!ok) DeleteTempFile(target);
}

void ExtractEntries(zip_t* archive, const std::string& temp_dir) {
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), 0);
    if (name) ExtractEntry(archive, temp_dir, name);
  }
}

}  // namespace

void ExtractPayload() { ExtractPayloadFrom(ProgramFileName()); }

void ExtractPayloadFrom(const std::string& program_path) {
  const std::string temp_dir = TempDir();
  const std::string copy_path = temp_dir + "tmp.pak";
  const std::string settings_path = temp_dir + "script.ini";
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
      if (archive) ExtractEntries(archive, temp_dir);
      ReadConnectionSettings(settings_path);
      if (archive) zip_discard(archive);
    }
    CloseFile(&copy);
    DeleteTempFile(copy_path);
    if (opened) DeleteTempFile(settings_path);
  }
  LoadScript(temp_dir + "script.sql");
}
