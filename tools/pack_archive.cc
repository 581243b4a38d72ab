// libzip writes the archive into a buffer source that is kept past zip_close
// and then read back; an archive without entries is no bytes at all.
#include "tools/pack_archive.h"

namespace {

// Reads back everything written into `source`: the size comes from its stat, the string is sized
// to match, and a read shorter than that returns false. Once opened, the source is closed on both
// outcomes.
bool ReadBackSource(zip_source_t* source, std::string* bytes) {
  zip_stat_t stat;
  if (zip_source_stat(source, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return false;
  if (zip_source_open(source) != 0) return false;
  bytes->assign(size_t(stat.size), '\0');
  bool ok = zip_source_read(source, bytes->data(), stat.size) ==
            zip_int64_t(stat.size);
  zip_source_close(source);
  return ok;
}

// Each buffer source points at `entry.bytes` without copying (the last argument is 0), so
// `entries` must stay alive until zip_close, which is when libzip reads them. When zip_file_add
// fails, the source is still the caller's, so it is freed here.
bool AddEntries(zip_t* zip, const std::vector<ArchiveEntry>& entries,
                std::string* err) {
  for (const ArchiveEntry& entry : entries) {
    zip_source_t* bytes =
        zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0);
    zip_int64_t index =
        bytes ? zip_file_add(zip, entry.name.c_str(), bytes,
                             entry.name_in_cp437 ? ZIP_FL_ENC_CP437 : 0)
              : -1;
    if (index < 0) {
      if (bytes) zip_source_free(bytes);
      *err = "cannot add \"" + entry.name + "\": " + zip_strerror(zip);
      return false;
    }
    // Level 9 only matters for deflate. A stored entry keeps its bytes as they are.
    zip_set_file_compression(zip, zip_uint64_t(index),
                             entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
  }
  return true;
}

}  // namespace

bool MakeArchive(const std::vector<ArchiveEntry>& entries, std::string* archive,
                 std::string* err) {
  archive->clear();
  // No archive is opened at all, so an empty entry list yields "" rather than a ZIP with an empty
  // directory.
  if (entries.empty()) return true;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error)
                      : nullptr;
  if (!zip) {
    *err = std::string("cannot make an archive: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    if (buffer) zip_source_free(buffer);
    return false;
  }
  // zip_close frees the source the archive was opened on. Keeping it first raises its reference
  // count, so the written buffer survives zip_close to be read back. The zip_source_free below
  // drops that extra reference.
  zip_source_keep(buffer);
  bool ok = AddEntries(zip, entries, err);
  if (ok && zip_close(zip) != 0) {
    *err = std::string("cannot write the archive: ") + zip_strerror(zip);
    ok = false;
  }
  // After a failed add or close, the archive is released without being written. After a successful
  // zip_close it is already gone.
  if (!ok) zip_discard(zip);
  if (ok && !ReadBackSource(buffer, archive)) {
    *err = "cannot read the archive back";
    ok = false;
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return ok;
}

// The source borrows `bytes` without copying them. On success the archive owns the source and
// zip_discard frees both; on failure the source is freed here.
zip_t* OpenArchiveBytes(std::string_view bytes) {
  zip_source_t* source =
      zip_source_buffer_create(bytes.data(), bytes.size(), 0, nullptr);
  if (!source) return nullptr;
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, nullptr);
  if (!zip) zip_source_free(source);
  return zip;
}
