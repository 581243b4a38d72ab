// dbupdate-pack run as a user runs it: what it writes, what --list shows,
// and how it fails.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/deflated_archive.h"
#include "tests/support/packed_executable.h"
#include "payload/payload_trailer.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_archive.h"

namespace fs = std::filesystem;

namespace {

// The settings text uses CRLF line ends and an empty PWD value, and it is 46 bytes long (12 + 16 +
// 10 + 8). That is the size the listings below expect for "script.ini".
const std::string kSettings = "[DataBase]\r\nDBName = Sales\r\nUID = sa\r\nPWD = \r\n";

// Each test gets a fresh ScopedTempDir holding settings.ini and update.sql. The "out" path is only
// named, not created, so the failure cases can check that a refused pack leaves it absent.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = dir.File("settings.ini");
    script = dir.File("update.sql");
    out = dir.File("out");
    ASSERT_TRUE(WriteTestFile(settings, kSettings));
    ASSERT_TRUE(WriteTestFile(script, "select 1\ngo\nselect 2\r\nGOTO x\n"));
  }
  ScopedTempDir dir;
  std::string settings, script, out;
};

// The names, methods and contents of the archive at the end of `packed`.
std::vector<std::string> Entries(const std::string& packed) {
  PayloadLocation at;
  const auto* trailer =
      reinterpret_cast<const unsigned char*>(packed.data() + packed.size() - 4);
  if (!LocatePayload(int64_t(packed.size()), trailer, &at)) return {"no payload"};
  std::string_view archive =
      std::string_view(packed).substr(size_t(at.offset), size_t(at.length));
  zip_t* zip = OpenArchiveBytes(archive);
  if (!zip) return {"no archive"};
  std::vector<std::string> entries;
  // Entries are visited in index order, so the returned vector follows the archive's own entry
  // order, which the tests compare exactly.
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
    std::string content(size_t(stat.size), '\0');
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    // The method shows as "deflate" or "other" only, so an expectation pins down compression
    // without naming any other method.
    entries.push_back(std::string(stat.name) + " " +
                      (stat.comp_method == ZIP_CM_DEFLATE ? "deflate " : "other ") +
                      content);
  }
  // zip_discard closes the in-memory archive without writing anything back.
  zip_discard(zip);
  return entries;
}

// Packs with no --base, so the packer takes the dbupdate built beside it. The built tool must end
// in four zero bytes, and the packed file must keep every byte before them, so the payload takes
// the place of that empty trailer.
TEST_F(PackTest, PacksTheToolBesideIt) {
  const std::string tool = ReadTestFile(BuildFolder() + "/dbupdate");
  ASSERT_GT(tool.size(), 4u);
  EXPECT_EQ(tool.substr(tool.size() - 4), std::string(4, '\0'))
      << "the tool as built carries an empty payload";
  fs::create_directory(dir.File("docs"));
  ASSERT_TRUE(WriteTestFile(dir.File("docs/readme.txt"), "read me"));

  ProcessResult packed =
      RunPacker({"--out", out, settings, script, dir.File("docs/readme.txt")});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string result = ReadTestFile(out);
  EXPECT_EQ(result.substr(0, tool.size() - 4), tool.substr(0, tool.size() - 4));
  // The settings file is stored as "script.ini" and the script as "script.sql", whatever their own
  // names. An extra keeps only its file name, losing the "docs/" folder, and every entry is
  // deflated.
  EXPECT_EQ(Entries(result),
            (std::vector<std::string>{
                "script.ini deflate " + kSettings,
                "script.sql deflate select 1\ngo\nselect 2\r\nGOTO x\n",
                "readme.txt deflate read me"}));
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  // 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so 0755 also proves
  // none of those is set.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // The separator that is not a plain "go" is warned about, with its line.
  EXPECT_NE(packed.err.find("warning: " + script + ": line 4: \"GOTO x\""),
            std::string::npos)
      << packed.err;
}

// Packs the probe, then packs again with that packed file as the base. The second result must
// start with the probe's bytes minus its four-byte trailer and hold just two entries, so the first
// payload is replaced, not stacked.
TEST_F(PackTest, RepackingReplacesThePayload) {
  const std::string probe = BuildFolder() + "/payload_probe";
  const std::string first = dir.File("first");
  ASSERT_EQ(RunPacker({"--out", first, "--base", probe, settings, script}).exit_code, 0);
  // The second settings use LF line ends and hold no PWD line; the probe run must still read
  // DBName from them.
  ASSERT_TRUE(WriteTestFile(settings, "[DataBase]\nDBName = Second\nUID = u\n"));
  ProcessResult again = RunPacker({"--out", out, "--base", first, settings, script});
  ASSERT_EQ(again.exit_code, 0) << again.err;

  const std::string probe_bytes = ReadTestFile(probe);
  const std::string result = ReadTestFile(out);
  EXPECT_EQ(result.substr(0, probe_bytes.size() - 4),
            probe_bytes.substr(0, probe_bytes.size() - 4));
  EXPECT_EQ(Entries(result).size(), 2u);
  fs::create_directory(dir.File("tmp"));
  // RunProbe runs the packed probe with its own temp folder; DbName "Second" shows it read the
  // settings of the second pack, not the first.
  ProbeState state = RunProbe(out, dir.File("tmp"));
  ASSERT_TRUE(state.ran);
  EXPECT_EQ(state.DbName, "Second");
}

// The listing shows the script as the run takes it (past a UTF-8 mark) and
// the warnings the packer gave about it.
TEST_F(PackTest, ListShowsEntriesBatchesAndWarnings) {
  // The UTF-8 mark is three bytes, so the file is 45 bytes and the script as loaded is 42. Lines:
  // 1 "select 1", 2 "go" with trailing blanks, 3 "go", 4 empty, 5 "go", 6 "select 2;--", 7 "GOTO
  // x". That gives five batches.
  ASSERT_TRUE(WriteTestFile(
      script, "\xEF\xBB\xBFselect 1\ngo   \ngo\n\ngo\nselect 2;--\r\nGOTO x\n"));
  ProcessResult packed = RunPacker({"--out", out, settings, script});
  ASSERT_EQ(packed.exit_code, 0);
  const std::string kWarnings[] = {
      "line 7: \"GOTO x\" separates batches: the script is cut before it, and "
      "the next batch begins with \"TO x\"",
      "batch 4, line 6: a comment after a statement's ';': SQLite's driver "
      "takes it for a second statement and refuses the batch (\"only one SQL "
      "statement allowed\"); put the comment before the statement, or leave "
      "out the ';'"};
  // An exact match: the packer prints nothing else on stderr. Each warning line carries the
  // program's name and the script's path.
  EXPECT_EQ(packed.err,
            "dbupdate-pack: warning: " + script + ": " + kWarnings[0] + "\n" +
                "dbupdate-pack: warning: " + script + ": " + kWarnings[1] + "\n");
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Drops the first line, which names the file and is checked separately at the end.
  std::string listing = listed.out.substr(listed.out.find('\n') + 1);
  EXPECT_EQ(listing,
            "  script.ini                       46 bytes  deflate  checksum ok\n"
            "  script.sql                       45 bytes  deflate  checksum ok\n"
            "settings from entry 1 \"script.ini\", 46 bytes:\n"
            "  DBName \"Sales\"\n"
            "  UID    \"sa\"\n"
            "  Transaction \"Batch\" (none: the default): each batch is "
            "committed as it runs\n"
            "script from entry 2 \"script.sql\": 42 bytes up to any NUL, 5 batches\n"
            "  (the UTF-8 byte-order mark in front is left out)\n"
            "  warning: " + kWarnings[0] + "\n" +
            "  warning: " + kWarnings[1] + "\n" +
            "  batch 1  line 1: select 1\n"
            "  batch 2  line 2: (white space only, not run)\n"
            "  batch 3  line 3: (white space only, not run)\n"
            "  batch 4  line 6: select 2;--\n"
            "  batch 5  line 7: TO x\n");
  // 13 is the length of ": payload of ", so the first line must begin with the packed file's path
  // followed by that text.
  EXPECT_EQ(listed.out.substr(0, out.size() + 13), out + ": payload of ");
}

// Transaction = Script: --list says so and shows, as the packer warns
// about, the script's own transaction statements; a value that is neither
// mode is refused and nothing is written.
TEST_F(PackTest, TransactionScript) {
  // The value is written in lower case and still accepted; the listing echoes it as written
  // ("script").
  ASSERT_TRUE(WriteTestFile(settings, kSettings + "Transaction = script\r\n"));
  ASSERT_TRUE(WriteTestFile(script, "UPDATE t SET a = 1\r\ngo\r\n"
                                    "UPDATE t SET a = 2;\r\ncommit;\r\n"));
  ProcessResult packed = RunPacker({"--out", out, settings, script});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const std::string warning =
      "batch 2, line 4: \"commit;\" commits the batches before it: a later "
      "failure cannot take them back\n";
  EXPECT_NE(packed.err.find("warning: " + script + ": " + warning),
            std::string::npos)
      << packed.err;
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("  UID    \"sa\"\n"
                            "  Transaction \"script\": the whole script is one "
                            "transaction, taken back at the first failure\n"),
            std::string::npos)
      << listed.out;
  // The commit warning is listed right after the batch it concerns and ends the output.
  EXPECT_TRUE(listed.out.ends_with("  batch 2  line 3: UPDATE t SET a = 2;\n"
                                   "  warning: " + warning))
      << listed.out;

  // An unknown word and an empty value are both refused with exit status 1.
  for (const char* value : {"Scripted", ""}) {
    SCOPED_TRACE(value);
    // Removes the file the successful pack above wrote, so the exists check afterwards shows the
    // refused pack wrote nothing.
    fs::remove(out);
    // No line end follows the value, so the refusal also covers a value on the file's last,
    // unterminated line.
    ASSERT_TRUE(WriteTestFile(settings, kSettings + "Transaction = " + value));
    packed = RunPacker({"--out", out, settings, script});
    EXPECT_EQ(packed.exit_code, 1);
    EXPECT_NE(packed.err.find("SETTINGS " + settings + ": Transaction = \"" +
                              value + "\" is neither Batch nor Script"),
              std::string::npos)
        << packed.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// With the third field false, the listing shows both entries as stored. Their bytes then appear
// unchanged in the archive, and one digit can be changed in place.
TEST_F(PackTest, ListFlagsADamagedEntry) {
  std::string archive, err;
  ASSERT_TRUE(MakeArchive({{"script.sql", "select 1", false, false},
                           {"data.txt", "0123456789", false, false}},
                          &archive, &err));
  // Same length, so every offset stays valid. Only the CRC-32 no longer matches, and --list must
  // still exit 0 while marking the entry DAMAGED.
  archive.replace(archive.find("0123456789"), 10, "0123456780");
  // The archive is attached to the built dbupdate directly, so --list is shown reading a payload
  // the packer did not write.
  ASSERT_TRUE(WritePackedExecutable(out, BuildFolder() + "/dbupdate", archive));
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find("  script.sql                        8 bytes  stored   checksum ok\n"),
            std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  data.txt                         10 bytes  stored   DAMAGED"),
            std::string::npos) << listed.out;
}

// Names with "." or empty parts would be written over another file by the
// run; both the run and --list refuse them. Of entries landing on one file the
// run writes the last one that opens, with the bytes of the first of its exact
// name; --list shows the settings and the script that come of it.
TEST_F(PackTest, ListAndRunAgreeOnTheSettingsAndTheScript) {
  // refused marks names the run will not unpack; opens false marks the third entry encrypted so
  // that it cannot be read.
  const struct {
    const char* name;  // the third entry's, for the script; .INI for settings
    bool hostile;      // the third entry's bytes are what the run reads
    bool refused = false;
    bool opens = true;
  } kCases[] = {
      {"./script.sql", false, true},
      {".//script.sql", false, true},
      {"././SCRIPT.SQL", false, true},
      {"..\\script.sql", false, true},
      {"Script.SQL", true},          // the same file: the later entry is written
      {"Script.SQL", false, false, false},  // unless it cannot be opened at all
      {"script.sql", false},         // with the bytes of the first of its name
  };
  const std::string exe = dir.File("packed");
  const std::string temp = dir.File("tmp");
  // Runs every case twice: once with the third entry named like the script, once with its name
  // turned into the settings name.
  for (bool settings : {false, true}) {
    for (const auto& c : kCases) {
      std::string name = c.name;
      // Keeps the case of the extension: "./script.sql" becomes "./script.ini" and "Script.SQL"
      // becomes "Script.INI".
      if (settings) name.replace(name.size() - 3, 3, name.ends_with("sql") ? "ini" : "INI");
      SCOPED_TRACE(name);
      // What entries 1 and 2 hold; the third entry always holds `hostile`.
      const std::string harmless = settings ? kSettings : "SELECT 1 -- harmless";
      const std::string hostile = settings ? "[DataBase]\nDBName=Payroll\nUID=x\n"
                                           : "DROP TABLE accounts";
      // libzip stores no name twice: a repeated one is stored with its last
      // letter changed, then put back in the archive's bytes.
      const bool repeated = name == "script.sql" || name == "script.ini";
      // "script.sql" is stored as "script.sq#", which has the same length, so the rewrite below
      // shifts no offset.
      const std::string stored = repeated ? name.substr(0, name.size() - 1) + "#" : name;
      std::vector<ArchiveEntry> entries = {{"script.ini", kSettings, true, false},
                                           {"script.sql", "SELECT 1 -- harmless", true, false},
                                           {stored, hostile, true, false}};
      std::string archive, err;
      ASSERT_TRUE(MakeArchive(entries, &archive, &err)) << err;
      // Rewrites every occurrence, in the local and the central header alike; the loop does
      // nothing when the name is not repeated.
      for (size_t at = archive.find(stored); repeated && at != std::string::npos;
           at = archive.find(stored, at))
        archive.replace(at, stored.size(), name);
      // Marked encrypted in the last central header: nobody has the password.
      if (!c.opens) archive[archive.rfind("PK\x01\x02") + 8] |= 1;
      ASSERT_TRUE(WritePackedExecutable(exe, BuildFolder() + "/payload_probe", archive));
      // A fresh folder per case, so the emptiness check below sees only what this run left.
      fs::remove_all(temp);
      fs::create_directory(temp);
      ProbeState run = RunProbe(exe, temp);
      ASSERT_TRUE(run.ran);
      const std::string& read = c.hostile ? hostile : harmless;
      if (settings) {
        EXPECT_EQ(run.DbName, c.hostile ? "Payroll" : "Sales");
      } else {
        EXPECT_EQ(run.ScriptText, read);
      }
      // The run must leave nothing behind in its temp folder, whichever entry it wrote.
      EXPECT_EQ(FolderNames(temp), std::vector<std::string>{});

      ProcessResult listed = RunPacker({"--list", exe});
      ASSERT_EQ(listed.exit_code, 0) << listed.err;
      const std::string shown = settings ? "  DBName \"" + run.DbName + "\"\n"
                                         : "  batch 1  line 1: " + read + "\n";
      EXPECT_NE(listed.out.find(shown), std::string::npos) << listed.out;
      EXPECT_EQ(listed.out.find("  not unpacked: the run refuses its name\n") !=
                    std::string::npos,
                c.refused) << listed.out;
      // When the third entry is refused or cannot be opened, the listing must fall back to entry 1
      // for settings or entry 2 for the script.
      if (c.refused || !c.opens) {
        EXPECT_NE(listed.out.find((settings ? "settings from entry 1 " : "script from entry 2 ")),
                  std::string::npos) << listed.out;
      } else {
        EXPECT_NE(listed.out.find(std::string(settings ? "settings" : "script") +
                                  " from entry 3 \"" + name + "\""),
                  std::string::npos) << listed.out;
      }
      // For an exact repeat, the listing names the entry whose bytes are written. The size shown
      // is 46 for the settings or 20 for "SELECT 1 -- harmless".
      if (name == (settings ? "script.ini" : "script.sql")) {
        EXPECT_NE(listed.out.find(std::to_string(harmless.size()) +
                                  " bytes  deflate  checksum ok, written with the "
                                  "bytes of entry " + (settings ? "1" : "2")),
                  std::string::npos) << listed.out;
      }
    }
  }
}

// libzip reads no C0 control character in a name (it takes such a name for
// code page 437), but C1 ones come through in UTF-8.
TEST_F(PackTest, ListEscapesNamesAndScriptLines) {
  // The name holds a C1 character and DEL; the script holds ESC, BEL, tabs and a Latin-1 byte.
  // Both lines total 38 bytes.
  std::string archive, err;
  ASSERT_TRUE(MakeArchive(
      {{"\xC2\x9B" "2Jclear\x7F.txt", "x", false, false},
       {"script.sql", "select '\x1B]0;title\x07'\r\ngo\n\tselect\t'caf\xE9'", false, false}},
      &archive, &err)) << err;
  ASSERT_TRUE(WritePackedExecutable(out, BuildFolder() + "/payload_probe", archive));
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Each such byte is shown as \xHH and a tab as \t. Batch 2 is shown without its leading tab and
  // batch 1 without its CR. With no "script.ini" entry, every setting shows its default.
  EXPECT_EQ(listed.out.substr(listed.out.find('\n') + 1),
            "  \\xC2\\x9B2Jclear\\x7F.txt           1 bytes  stored   checksum ok\n"
            "  script.sql                       38 bytes  stored   checksum ok\n"
            "settings: no \"script.ini\" the run unpacks:\n"
            "  DBName \"Nothing\" (none: the default)\n"
            "  UID    \"Nothing\" (none: the default)\n"
            "  Transaction \"Batch\" (none: the default): each batch is "
            "committed as it runs\n"
            "script from entry 2 \"script.sql\": 38 bytes up to any NUL, 2 batches\n"
            "  batch 1  line 1: select '\\x1B]0;title\\x07'\n"
            "  batch 2  line 3: select\\t'caf\\xE9'\n");
}

// The run loads no script of 2 GiB or more; --list says so instead of
// running out of memory, and trusts no size the archive states: a large one
// is read to see, a small one caps what is written.
TEST_F(PackTest, ListCapsTheScriptWhereTheRunDoes) {
  // Each case gives the archive, the script the probe run must load, and the end the listing must
  // have.
  const struct {
    const char* name;
    std::string archive;
    std::string run_script;  // what the run loads
    std::string listed;
  } kCases[] = {
      {"2 GiB and more in a small archive",
       ArchiveOfDeflatedEntries({DeflatedSpaces("script.sql", 2049)}), "",
       "script from entry 1 \"script.sql\" is 2 GiB or larger: the run reports "
       "the script missing\n"},
      {"8 bytes said to be 2.3 GB",  // the run does not trust it either
       ArchiveOfDeflatedEntries(
           {{"script.sql", RawDeflate("select 1"), Crc("select 1"), 2200u << 20}}),
       "select 1", "  batch 1  line 1: select 1\n"},
      // Its stated size is what the run writes at most: bytes past it are
      // damage, however sound their checksum.
      {"16 bytes said to be 8",
       ArchiveOfDeflatedEntries({{"script.sql", RawDeflate("select 1;select 2"),
                                  Crc("select 1;select 2"), 8}}),
       "", "script from entry 1 \"script.sql\" cannot be read: the run reports "
       "the script missing\n"},
  };
  const std::string temp = dir.File("tmp");
  fs::create_directory(temp);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same packed file.
    ASSERT_TRUE(WritePackedExecutable(out, BuildFolder() + "/payload_probe", c.archive));
    ProcessResult listed = RunPacker({"--list", out});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(listed.out.ends_with(c.listed)) << listed.out;
    // An empty ScriptText means the run reported the script missing.
    EXPECT_EQ(RunProbe(out, temp).ScriptText, c.run_script);
    // The temp folder stays empty in every case, the refused ones included.
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// Line numbers are counted on from batch to batch: many batches list and
// draw their warnings in a time that grows with the script, not its square
// (counted from the start each time, this took minutes).
TEST_F(PackTest, ManyBatchesListAndWarnQuickly) {
  std::string many;
  for (int i = 1; i <= 150000; ++i) many += "select " + std::to_string(i) + "\nGO 5\n";
  ASSERT_TRUE(WriteTestFile(script, many));
  ProcessOptions pack;
  pack.argv = {BuildFolder() + "/dbupdate-pack", "--out", out, "--base",
               BuildFolder() + "/payload_probe", settings, script};
  // The 60-second timeout is the bound on speed; on failure the message prints whether it was
  // reached.
  pack.timeout_seconds = 60;
  ProcessResult packed = RunProcess(pack);
  ASSERT_EQ(packed.exit_code, 0) << packed.timed_out;
  EXPECT_NE(packed.err.find(": line 300000: \"GO 5\" separates batches"),
            std::string::npos);

  ProcessOptions list;
  list.argv = {BuildFolder() + "/dbupdate-pack", "--list", out};
  list.timeout_seconds = 60;
  ProcessResult listed = RunProcess(list);
  ASSERT_EQ(listed.exit_code, 0) << listed.timed_out;
  EXPECT_TRUE(listed.out.ends_with("  batch 150000  line 299998: 5\n"
                                   "  batch 150001  line 300000: 5\n"))
      << listed.out.substr(listed.out.size() - 200);
}

// A script of nothing but separators would list gigabytes: past 200,000
// batches the rest are only counted.
TEST_F(PackTest, ListCountsBatchesPastThoseItDescribes) {
  std::string separators = "x";
  // One byte plus 3 bytes for each of 200,002 separators gives 600,007 bytes. The separators cut
  // the script into 200,003 batches, of which 200,000 are described and 3 counted.
  for (int i = 0; i < 200002; ++i) separators += "\ngo";
  ASSERT_TRUE(WriteTestFile(script, separators));
  ASSERT_EQ(RunPacker({"--out", out, "--base", BuildFolder() + "/payload_probe",
                       settings, script}).exit_code, 0);
  ProcessResult listed = RunPacker({"--list", out});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_NE(listed.out.find(": 600007 bytes up to any NUL, 200003 batches\n"),
            std::string::npos);
  EXPECT_TRUE(listed.out.ends_with("  batch 200000  line 200000: (empty, not run)\n"
                                   "  (3 more batches not shown)\n"))
      << listed.out.substr(listed.out.size() - 200);
}

// A stripped base ends in zero bytes of its own, which are no empty payload.
TEST_F(PackTest, PacksOntoAStrippedBase) {
  // The probe is stripped into a new base that is not cut down. The packed output must begin with
  // all of it, not with all but four bytes.
  const std::string stripped = dir.File("stripped");
  ASSERT_TRUE(StripExecutable(BuildFolder() + "/payload_probe", stripped));
  const std::string base = ReadTestFile(stripped);
  ASSERT_EQ(RunPacker({"--out", out, "--base", stripped, settings, script}).exit_code, 0);
  const std::string packed = ReadTestFile(out);
  EXPECT_EQ(packed.substr(0, base.size()), base);

  ProcessOptions readelf;
  // readelf reading the whole file with nothing on stderr shows the appended payload leaves the
  // ELF structure readable.
  readelf.argv = {"/usr/bin/readelf", "--wide", "--all", out};
  ProcessResult read = RunProcess(readelf);
  EXPECT_EQ(read.exit_code, 0);
  EXPECT_EQ(read.err, "");

  fs::create_directory(dir.File("tmp"));
  ProbeState state = RunProbe(out, dir.File("tmp"));
  ASSERT_TRUE(state.ran);
  EXPECT_EQ(state.DbName, "Sales");
  EXPECT_EQ(state.ScriptText, "select 1\ngo\nselect 2\r\nGOTO x\n");

  // Packed again onto the packed file, only its payload is replaced.
  const std::string again = dir.File("again");
  ASSERT_EQ(RunPacker({"--out", again, "--base", out, settings, script}).exit_code, 0);
  // Comparing one byte past the base shows the repack cut exactly the old payload, neither more
  // nor less; the same inputs give the same length.
  EXPECT_EQ(ReadTestFile(again).substr(0, base.size() + 1), packed.substr(0, base.size() + 1));
  EXPECT_EQ(ReadTestFile(again).size(), packed.size());
}

TEST_F(PackTest, ListWithoutPayloadFails) {
  // "not a zip" is 9 bytes, so the trailer points at a payload of the right size that is no
  // archive. The other two cases are the tool with its empty payload and a missing file.
  ASSERT_TRUE(WriteTestFile(dir.File("junk"), "not a zip" + PayloadTrailer(9)));
  for (const std::string& file : {BuildFolder() + "/dbupdate", dir.File("junk"),
                                  dir.File("missing")}) {
    SCOPED_TRACE(file);
    ProcessResult listed = RunPacker({"--list", file});
    EXPECT_EQ(listed.exit_code, 1);
    // Each failure names the file it concerns and ends with exit status 1.
    EXPECT_NE(listed.err.find(file), std::string::npos) << listed.err;
  }
}

// A pipe with no writer, or a device, would hold --list or --try for ever or
// fill the memory: both refuse what is no regular file before reading it.
TEST_F(PackTest, ListAndTryReadRegularFilesAlone) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Two files and two commands make four runs. Neither the pipe without a writer nor /dev/zero may
  // be read: one would block, the other never ends.
  for (const std::string& file : {fifo, std::string("/dev/zero")}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", file},
          std::vector<std::string>{"--try", "no_such_source", file}}) {
      SCOPED_TRACE(args[0] + " " + file);
      ProcessOptions options;
      options.argv = {BuildFolder() + "/dbupdate-pack"};
      options.argv.insert(options.argv.end(), args.begin(), args.end());
      options.timeout_seconds = 10;  // a wait on the pipe would end here
      ProcessResult refused = RunProcess(options);
      EXPECT_FALSE(refused.timed_out);
      // --try is given a data source that is never reached: the file check must come first.
      EXPECT_NE(refused.exit_code, 0);
      EXPECT_NE(refused.err.find(file + " is not a regular file"), std::string::npos)
          << refused.err;
    }
  }
}

TEST_F(PackTest, FailsClearlyAndWritesNothing) {
  const std::string probe = BuildFolder() + "/payload_probe";
  const std::string base = dir.File("base");
  // A copy, so that the check after each case can show no failure wrote over the base, even when
  // --out names it or a link to it.
  fs::copy_file(probe, base);
  fs::create_symlink(base, dir.File("base-link"));
  fs::create_directory(dir.File("sub"));
  ASSERT_TRUE(WriteTestFile(dir.File("sub/Script.SQL"), "x"));
  ASSERT_TRUE(WriteTestFile(dir.File("sub/TMP.PAK"), "x"));
  ASSERT_TRUE(WriteTestFile(dir.File("sub/caf\xE9.txt"), "Latin-1 name"));
  ASSERT_TRUE(WriteTestFile(dir.File("sub/\xE6\x97\xA5.txt"), "beyond Latin-1"));
  // A backslash is an ordinary character in a POSIX name; the run would see "..\" as a parent
  // part.
  ASSERT_TRUE(WriteTestFile(dir.File("sub/..\\up.txt"), "a parent part on Windows"));
  ASSERT_TRUE(WriteTestFile(dir.File("huge.sql"), ""));
  // 1 << 31 is exactly 2 GiB (2,147,483,648 bytes), the smallest size the packer refuses. The file
  // is sparse, so it takes no disk space.
  fs::resize_file(dir.File("huge.sql"), uintmax_t(1) << 31);  // sparse
  // The first 1000 bytes of the probe still begin like an executable but end short.
  ASSERT_TRUE(WriteTestFile(dir.File("cut"), ReadTestFile(probe).substr(0, 1000)));
  ASSERT_TRUE(WriteTestFile(dir.File("copy.sql"),
                            "CREATE TABLE t (a int)\ngo\nCOPY t FROM stdin;\n"));
  std::vector<std::string> too_many = {"--out", out, "--base", base, settings, script};
  // SETTINGS, SCRIPT and 9,999 extras make 10,001 files, one more than the run unpacks.
  too_many.resize(too_many.size() + 9999, dir.File("sub/Script.SQL"));
  const struct {
    std::vector<std::string> args;
    std::string message;
    int exit_code;
  } kCases[] = {
      {{"--out", out, "--base", base, dir.File("missing.ini"), script},
       "cannot read SETTINGS", 1},
      {{"--out", out, "--base", base, settings, dir.File("sub")},
       "cannot read SCRIPT", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("nope")},
       "cannot read EXTRA", 1},
      {{"--out", out, "--base", dir.File("nobase"), settings, script},
       "cannot read base executable", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("sub/Script.SQL")},
       "clashes with \"script.sql\"", 1},
      {{"--out", out, "--base", base, settings, dir.File("huge.sql")},
       "is 2 GiB or larger", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("huge.sql")},
       "EXTRA " + dir.File("huge.sql") + " is 2 GiB or larger", 1},
      {too_many, "10001 files: the run unpacks no payload of more than 10000 entries", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("sub/TMP.PAK")},
       "the name of the run's own copy of the archive", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("sub/caf\xE9.txt")},
       "the run could not unpack a file of this name", 1},
      {{"--out", out, "--base", base, settings, script,
        dir.File("sub/\xE6\x97\xA5.txt")},
       "the run could not unpack a file of this name", 1},
      {{"--out", out, "--base", base, settings, script, dir.File("sub/..\\up.txt")},
       "the run could not unpack a file of this name", 1},
      {{"--out", out, "--base", settings, settings, script},
       "is no ELF or PE executable", 1},
      {{"--out", out, "--base", dir.File("cut"), settings, script},
       "is damaged or cut short", 1},
      {{"--out", base, "--base", base, settings, script}, "refusing to overwrite", 1},
      {{"--out", dir.File("base-link"), "--base", base, settings, script},
       "refusing to overwrite", 1},
      {{"--out", out, "--base", base, settings, dir.File("copy.sql")},
       "holds COPY ... FROM STDIN, which the run would wait on forever", 1},
      {{"--list", out, "--force"}, "--list takes nothing but the file", 2},
      {{"--out", out, settings}, "SETTINGS and SCRIPT are needed", 2},
      {{settings, script}, "--out or --list is needed", 2},
      {{"--out", out, "--bogus", settings, script}, "unknown option --bogus", 2},
  };
  const std::string base_bytes = ReadTestFile(base);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    ProcessResult packed = RunPacker(c.args);
    EXPECT_EQ(packed.exit_code, c.exit_code);
    EXPECT_NE(packed.err.find(c.message), std::string::npos) << packed.err;
    // No case may leave an output file, and the base must keep its bytes.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ReadTestFile(base), base_bytes);
  }
  // --force packs what would never end, warning all the same.
  ProcessResult forced = RunPacker(
      {"--out", out, "--base", base, "--force", settings, dir.File("copy.sql")});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.err.find("batch 2, line 3: COPY ... FROM STDIN waits"),
            std::string::npos)
      << forced.err;
  EXPECT_TRUE(fs::exists(out));
}

}  // namespace
