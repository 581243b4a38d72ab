// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
// small packed images made with the packer's own archive code, settings
// files, stored texts and scripts, each a case the tables of the tests know.
// Run from the build folder: ./fuzz_make_seeds <source folder>/fuzz/corpus
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/packed_executable.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_archive.h"
#include "update/stored_password.h"

namespace {

const std::string kSettings =
    "[DataBase]\r\nDBName = Sales\r\nUID = sa\r\nPWD = \r\n";
const std::string kScript =
    "UPDATE accounts SET balance = balance * 2 WHERE id = 1;\r\nCOMMIT;";

std::string g_root;
bool g_ok = true;

void Seed(const std::string& target, const std::string& name,
          const std::string& bytes) {
  mkdir((g_root + "/" + target).c_str(), 0755);
  g_ok = WriteTestFile(g_root + "/" + target + "/" + name, bytes) && g_ok;
}

// A small stand-in for the tool followed by an archive of `entries` and its
// length; `patch` may damage the archive first.
std::string PackedImage(const std::vector<ArchiveEntry>& entries,
                        void (*patch)(std::string*) = nullptr) {
  std::string archive, err, image;
  ScopedTempDir dir;
  g_ok = MakeArchive(entries, &archive, &err) && g_ok;
  if (patch) patch(&archive);
  g_ok = WriteTestFile(dir.File("base"), "\x7f" "ELF stand-in\n\xff\xff\xff\xff") &&
         WritePackedExecutable(dir.File("image"), dir.File("base"), archive) && g_ok;
  return ReadTestFile(dir.File("image"));
}

// Flips a byte of the first stored entry's data: its checksum no longer fits.
void DamageFirstEntry(std::string* archive) { (*archive)[30 + 10] ^= 0x55; }

// Gives the entries stored as "script.in#" and "script.sq#" the names of the
// ones before them: libzip stores no name twice.
void RepeatNames(std::string* archive) {
  for (const char* name : {"script.in#", "script.sq#"})
    for (size_t at = archive->find(name); at != std::string::npos;
         at = archive->find(name, at))
      (*archive)[at + 9] = name[8] == 'n' ? 'i' : 'l';
}

void PackedImages(const std::string& target) {
  Seed(target, "delivered", PackedImage({{"script.ini", kSettings},
                                         {"Script.sql", kScript}}));
  Seed(target, "stored_with_extra",
       PackedImage({{"script.ini", kSettings, false},
                    {"script.sql", "select 1\ngo\nselect 2\r\nGOTO x\n", false},
                    {"notes.txt", "kept", false}}));
  Seed(target, "odd_names",
       PackedImage({{"caf\x82.txt", "cp437", false, true},
                    {"sub/x.txt", "folder", false},
                    {"../up.txt", "parent", false},
                    {"./script.sql", "select 1", false},
                    {"SCRIPT.SQL", "select 2", false}}));
  Seed(target, "damaged_entry",
       PackedImage({{"script.sql", "select 1 from a_table", false}},
                   DamageFirstEntry));
  Seed(target, "repeated_names",
       PackedImage({{"script.ini", "[DataBase]\nDBName=first\n", false},
                    {"SCRIPT.INI", "[DataBase]\nDBName=second\nUID=u\n", false},
                    {"script.in#", "[DataBase]\nDBName=third\n", false},
                    {"script.sql", "select 1", false},
                    {"script.sq#", "select 2\ngo\nselect 3", false},
                    {"tmp.pak", "not the copy", false}},
                   RepeatNames));
  Seed(target, "empty_payload", std::string("\x7f" "ELF\0\0\0\0", 8));
  Seed(target, "negative_length", "\x7f" "ELF\xff\xff\xff\xff");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
    return 2;
  }
  g_root = argv[1];
  PackedImages("startup_read");
  PackedImages("pack_list");

  Seed("settings_file", "delivered", kSettings);
  Seed("settings_file", "utf8_mark",
       "\xEF\xBB\xBF[database]\nDBName=caf\xC3\xA9\nUID=\xE6\xBC\xA2\n");
  Seed("settings_file", "groups_and_comments",
       "DBName = outside\r\n; comment\r\n[Other]\r\nUID = x\r\n"
       "[ DataBase ]\r\n[DataBase]\r\n\tdbname\t=\ta = b ; c \t\r\nUID\r\n"
       "PWD =\r\n[DataBase]\r\nPWD = second\r\n");
  Seed("settings_file", "no_equals_bare_lf", "[DataBase]\nUID\nDBName = x\r[");

  Seed("stored_password", "primary", PrimaryStoredPassword);
  Seed("stored_password", "fallback", FallbackStoredPassword);
  Seed("stored_password", "url_safe", "-_-_TWE=");
  Seed("stored_password", "one_block", "AAECAwQFBgcICQoLDA0ODw==");
  Seed("stored_password", "partial_block", "AAECAwQFBgcICQoLDA0ODxAR");

  Seed("script_batches", "delivered", kScript);
  Seed("script_batches", "cases", "a\nGO\nb\nGo\nc\r\ngo\r\nGOTO x\n go\n\tgo");
  Seed("script_batches", "blank_batches", "go\na\ngo   \ngo\t\ngo\n\ngo\ngo");
  return g_ok ? 0 : 1;
}
