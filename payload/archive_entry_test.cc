// Reading archive entries as the extraction does: every entry of an archive
// made by the packer comes back byte for byte, in central-directory order,
// and damaged data is refused once the checksum is checked.
#include "payload/archive_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/pack_archive.h"

namespace {

// Every entry's name (as libzip gives it, UTF-8) and bytes, in order; "!" as
// the bytes of an entry that could not be read whole.
std::vector<std::pair<std::string, std::string>> ReadAll(const std::string& archive) {
  std::vector<std::pair<std::string, std::string>> read;
  zip_t* zip = OpenArchiveBytes(archive);
  if (!zip) return read;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    std::string bytes;
    zip_file_t* entry = zip_fopen_index(zip, zip_uint64_t(i), 0);
    bool ok = entry && ReadArchiveEntry(entry, [&](std::string_view piece) {
      bytes.append(piece);
      return true;
    });
    read.emplace_back(zip_get_name(zip, zip_uint64_t(i), 0), ok ? bytes : "!");
  }
  zip_discard(zip);
  return read;
}

TEST(ArchiveEntryTest, EveryEntryComesBackInOrder) {
  const std::string large(200000, 'x');  // more than one read buffer
  const std::vector<ArchiveEntry> entries = {
      {"script.ini", "[DataBase]\r\nDBName = Sales\r\n", true, false},
      {"Script.sql", "update t set a = 1\r\ngo\r\n", false, false},
      {"large.bin", large, true, false},
      {"empty.txt", "", true, false},
      {"\x84" "bersicht.txt", "cp437", true, true},  // "ä" in code page 437
  };
  std::string archive, err;
  ASSERT_TRUE(MakeArchive(entries, &archive, &err)) << err;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"script.ini", entries[0].bytes}, {"Script.sql", entries[1].bytes},
      {"large.bin", large},             {"empty.txt", ""},
      {"\xC3\xA4" "bersicht.txt", "cp437"},
  };
  EXPECT_EQ(ReadAll(archive), expected);
}

TEST(ArchiveEntryTest, DamagedDataFailsTheChecksum) {
  std::string archive, err;
  ASSERT_TRUE(MakeArchive({{"script.sql", "update t set a = 1", false, false}},
                          &archive, &err))
      << err;
  size_t at = archive.find("set a = 1");
  ASSERT_NE(at, std::string::npos);
  archive[at + 8] = '2';
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"script.sql", "!"}};
  EXPECT_EQ(ReadAll(archive), expected);
}

}  // namespace
