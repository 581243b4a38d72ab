// The payload step on real executables: the probe (which runs ExtractPayload
// and prints RunState) packed by the packer or by hand, each run with its own
// TMPDIR. Checked: what RunState holds and what is left in the folder.
#include "payload/extract_payload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "payload/deflated_archive.h"
#include "payload/packed_executable.h"
#include "payload/payload_trailer.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_archive.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

const std::string kSettings = "[DataBase]\r\nDBName = Sales\r\nUID = sa\r\nPWD = \r\n";
const std::string kScript =
    "UPDATE accounts SET balance = balance * 2 WHERE id = 1;\r\nCOMMIT;";

std::string Probe() { return BuildFolder() + "/payload_probe"; }

class ExtractPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = root.File("tmp");
    exe = root.File("probe");
    fs::create_directory(temp);
  }

  // The probe packed by the packer with `settings` and `script`, at `out`.
  void Pack(const std::string& settings, const std::string& script,
            const std::string& out) {
    ASSERT_TRUE(WriteTestFile(root.File("settings.ini"), settings));
    ASSERT_TRUE(WriteTestFile(root.File("update.sql"), script));
    ProcessResult packed =
        RunPacker({"--out", out, "--base", Probe(), root.File("settings.ini"),
                   root.File("update.sql")});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
  }

  // The probe packed with an archive made by hand; `patch` edits its bytes.
  void PackByHand(const std::vector<ArchiveEntry>& entries,
                  void (*patch)(std::string*) = nullptr) {
    std::string archive, err;
    ASSERT_TRUE(MakeArchive(entries, &archive, &err)) << err;
    if (patch) patch(&archive);
    ASSERT_TRUE(WritePackedExecutable(exe, Probe(), archive));
  }

  ProbeState Run() {
    ProbeState state = RunProbe(exe, temp);
    EXPECT_TRUE(state.ran);
    return state;
  }

  ScopedTempDir root;
  std::string temp, exe;
};

void ReplaceAll(std::string* bytes, const std::string& from,
                const std::string& to) {
  for (size_t at = bytes->find(from); at != std::string::npos;
       at = bytes->find(from, at + to.size()))
    bytes->replace(at, from.size(), to);
}

TEST_F(ExtractPayloadTest, PackedPayloadFillsRunStateAndLeavesNothing) {
  Pack(kSettings, kScript, exe);
  ProbeState state = Run();
  EXPECT_EQ(state.DbName, "Sales");
  EXPECT_EQ(state.DbUser, "sa");
  EXPECT_EQ(state.DbPassword, "");
  EXPECT_EQ(state.ScriptText, kScript);
  EXPECT_EQ(state.ScriptStatus, 1);
  EXPECT_EQ(FolderNames(temp), Names{});
}

// The payload is read from the running executable itself: a file of the
// same name in the working folder is never taken for it.
TEST_F(ExtractPayloadTest, RunFromAnotherFolderFindsItsOwnPayload) {
  Pack(kSettings, kScript, exe);
  fs::create_directory(root.File("elsewhere"));
  Pack("[DataBase]\nDBName = Decoy\n", "select 'decoy'",
       root.File("elsewhere/probe"));
  ProbeState state = RunProbe(exe, temp, root.File("elsewhere"));
  ASSERT_TRUE(state.ran);
  EXPECT_EQ(state.DbName, "Sales");
  EXPECT_EQ(state.ScriptText, kScript);
  EXPECT_EQ(FolderNames(temp), Names{});
}

TEST_F(ExtractPayloadTest, EveryKindOfEntryOfAnArchiveMadeByHand) {
  fs::create_directory(temp + "/sub");
  PackByHand(
      {
          {"script.ini", kSettings, false, false},      // stored
          {"Script.sql", kScript, true, false},         // other letter case
          {"notes.txt", "a third entry", true, false},
          {"sub/inner.txt", "in a folder", true, false},
          {"nosuch/inner.txt", "no such folder", true, false},
          {"dup1.txt", "first", true, false},
          {"dup2.txt", "second", true, false},          // renamed to dup1.txt
          {"damaged.txt", "AAAAAAAAAAAAAAAA", false, false},
          {"caf\xC3\xA9.txt", "Latin-1 name", true, false},
          {"\xE6\x97\xA5.txt", "beyond Latin-1", true, false},
          {"\x82t\x82.txt", "CP437 name", true, true},  // "été.txt"
      },
      [](std::string* archive) {
        ReplaceAll(archive, "dup2.txt", "dup1.txt");
        ReplaceAll(archive, "AAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAB");
      });
  ProbeState state = Run();
  EXPECT_EQ(state.DbName, "Sales");
  EXPECT_EQ(state.ScriptText, kScript);
  EXPECT_EQ(state.ScriptStatus, 1);
  EXPECT_EQ(FolderNames(temp),
            (Names{"caf\xE9.txt", "dup1.txt", "notes.txt", "sub",
                   "sub/inner.txt", "\xE9t\xE9.txt"}));
  EXPECT_EQ(ReadTestFile(temp + "/dup1.txt"), "first");
  EXPECT_EQ(ReadTestFile(temp + "/sub/inner.txt"), "in a folder");
  EXPECT_EQ(ReadTestFile(temp + "/caf\xE9.txt"), "Latin-1 name");
  struct stat info;
  ASSERT_EQ(stat((temp + "/notes.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// An entry replaces a file of its name in other letter case, as the Part's
// folder matches names; a working file the payload does not write is neither
// read nor deleted.
TEST_F(ExtractPayloadTest, NamesInTheFolderMatchWithoutRegardToCase) {
  ASSERT_TRUE(WriteTestFile(temp + "/SCRIPT.INI", "[DataBase]\nDBName = Stale\n"));
  ASSERT_TRUE(WriteTestFile(temp + "/TMP.PAK", "an earlier copy"));
  ASSERT_TRUE(WriteTestFile(temp + "/Script.SQL", "select 'lying'"));
  PackByHand({{"script.ini", "[database]\nUID = u\n", true, false}});
  ProbeState state = Run();
  EXPECT_EQ(state.DbName, "Nothing");
  EXPECT_EQ(state.DbUser, "u");
  EXPECT_EQ(state.ScriptStatus, 0);
  EXPECT_EQ(FolderNames(temp), Names{"Script.SQL"});
  EXPECT_EQ(ReadTestFile(temp + "/Script.SQL"), "select 'lying'");
}

TEST_F(ExtractPayloadTest, EntryNamesLeavingOrFoldedInTheFolderAreNotExtracted) {
  fs::create_directory(temp + "/sub");
  PackByHand({{"../escape.txt", "x", true, false},
              {"sub/../../escape2.txt", "x", true, false},
              {"sub/..", "x", true, false},
              {"/absolute.txt", "x", true, false},
              // Parts the file layer folds away: "./x" would land on "x".
              {"./script.sul", "x", true, false},
              {"sub/./inner.txt", "x", true, false},
              {"sub//double.txt", "x", true, false},
              {"ok.txt", "x", true, false}});
  ProbeState state = Run();
  EXPECT_EQ(state.DbName, "Nothing");
  EXPECT_EQ(FolderNames(root.path), (Names{"probe", "tmp", "tmp/ok.txt", "tmp/sub"}));
}

// Only a copy written by this run is opened, and this run removes it.
TEST_F(ExtractPayloadTest, BadTrailingLengthMeansNoPayload) {
  std::string stale_copy, err;
  ASSERT_TRUE(MakeArchive({{"script.ini", "[DataBase]\nDBName = Stale\n", true, false}},
                          &stale_copy, &err));
  std::string probe = ReadTestFile(Probe());
  probe.resize(probe.size() - 4);  // its empty payload
  const int64_t size = int64_t(probe.size()) + 4;
  const struct {
    const char* name;
    std::string tail;
    bool stale_copy_kept;
  } kCases[] = {
      {"negative length", PayloadTrailer(-1), true},
      {"one byte more than the file holds", PayloadTrailer(int32_t(size - 3)), true},
      {"largest length", PayloadTrailer(INT32_MAX), true},
      {"no archive in the bytes", "not a zip" + PayloadTrailer(9), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp);
    fs::create_directory(temp);
    ASSERT_TRUE(WriteTestFile(temp + "/tmp.pak", stale_copy));
    ASSERT_TRUE(WriteTestFile(exe, probe + c.tail));
    chmod(exe.c_str(), 0755);
    ProbeState state = Run();
    EXPECT_EQ(state.DbName, "");
    EXPECT_EQ(state.DbUser, "");
    EXPECT_EQ(state.ScriptStatus, 0);
    if (c.stale_copy_kept) {
      EXPECT_EQ(FolderNames(temp), Names{"tmp.pak"});
      EXPECT_EQ(ReadTestFile(temp + "/tmp.pak"), stale_copy);
    } else {
      EXPECT_EQ(FolderNames(temp), Names{});
    }
  }
}

// What another user plants at one of the three names is not followed, read,
// written or deleted; the run goes on as if that file could not be had.
TEST_F(ExtractPayloadTest, PlantedNamesAreLeftAlone) {
  Pack(kSettings, kScript, exe);
  const std::string victim = root.File("victim");
  enum Plant { kSymlink, kPipe, kOthersFile };
  const struct {
    const char* name;
    Plant plant;
    const char* db_name;
    int script_status;
  } kCases[] = {
      // No copy: nothing is extracted, so no script either.
      {"tmp.pak", kSymlink, "", 0},
      // Not extracted: the settings read as missing.
      {"script.ini", kSymlink, "Nothing", 1},
      {"script.ini", kPipe, "Nothing", 1},
      // Not extracted and not loaded.
      {"script.sql", kSymlink, "Sales", 0},
      {"Script.SQL", kSymlink, "Sales", 0},
      {"script.sql", kOthersFile, "Sales", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.plant));
    fs::remove_all(temp);
    fs::create_directory(temp);
    ASSERT_TRUE(WriteTestFile(victim, "precious"));
    const std::string planted = temp + "/" + c.name;
    bool ok = c.plant == kSymlink ? symlink(victim.c_str(), planted.c_str()) == 0
              : c.plant == kPipe  ? mkfifo(planted.c_str(), 0666) == 0
                                  : WriteTestFile(planted, "theirs") &&
                                       chown(planted.c_str(), 65534, 65534) == 0;
    ASSERT_TRUE(ok) << "cannot plant (chown needs root)";
    ProbeState state = Run();
    EXPECT_EQ(state.DbName, c.db_name);
    EXPECT_EQ(state.ScriptStatus, c.script_status);
    EXPECT_EQ(FolderNames(temp), Names{c.name});
    EXPECT_EQ(ReadTestFile(victim), "precious");
    if (c.plant == kSymlink) {
      EXPECT_TRUE(fs::is_symlink(planted));
    }
    if (c.plant == kOthersFile) {
      EXPECT_EQ(ReadTestFile(planted), "theirs");
    }
  }
}

// A file lying at a working file's name, in other letter case, is never read
// or deleted: the run goes on as if the payload held no such file, whether
// its own could not be made (a read-only stale file, another user's) or there
// was none to make. The planted file stays byte for byte as it was.
TEST_F(ExtractPayloadTest, OnlyWhatTheRunWroteIsReadOrDeleted) {
  enum Situation { kReadOnly, kOthers, kNoEntry, kDamaged, kEmptyPayload, kBadTrailer };
  const char* kSituations[] = {"read-only stale file", "another user's file",
                               "no entry", "damaged entry", "empty payload",
                               "bad trailer"};
  std::string probe = ReadTestFile(Probe());
  probe.resize(probe.size() - 4);  // its empty payload
  for (bool settings : {true, false}) {
    for (Situation situation : {kReadOnly, kOthers, kNoEntry, kDamaged,
                                kEmptyPayload, kBadTrailer}) {
      SCOPED_TRACE(std::string(settings ? "settings: " : "script: ") +
                   kSituations[situation]);
      if (situation == kOthers && geteuid() != 0) continue;  // chown needs root
      fs::remove_all(temp);
      fs::create_directory(temp);
      const std::string leaf = settings ? "Script.INI" : "SCRIPT.sql";
      const std::string planted = temp + "/" + leaf;
      const std::string planted_bytes =
          settings ? "[DataBase]\r\nDBName = payroll\r\nUID = sa\r\n"
                   : "DROP TABLE precious";
      ASSERT_TRUE(WriteTestFile(planted, planted_bytes));
      if (situation == kReadOnly) {
        ASSERT_EQ(chmod(planted.c_str(), 0444), 0);
      }
      if (situation == kOthers) {
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
      }
      struct stat before;
      ASSERT_EQ(stat(planted.c_str(), &before), 0);

      std::string run_exe = exe;
      std::vector<ArchiveEntry> entries;
      if (!(situation == kNoEntry && settings))
        entries.push_back({"script.ini", kSettings, false, false});
      if (!(situation == kNoEntry && !settings))
        entries.push_back({"script.sql", kScript, false, false});
      if (situation == kDamaged) {
        PackByHand(entries, settings ? [](std::string* a) { ReplaceAll(a, "Sales", "Salez"); }
                                     : [](std::string* a) { ReplaceAll(a, "accounts", "accountz"); });
      } else if (situation == kEmptyPayload) {
        run_exe = Probe();
      } else if (situation == kBadTrailer) {
        ASSERT_TRUE(WriteTestFile(exe, probe + PayloadTrailer(-1)));
        chmod(exe.c_str(), 0755);
      } else {
        PackByHand(entries);
      }
      ProbeState state = RunProbe(run_exe, temp);
      ASSERT_TRUE(state.ran);

      const bool no_payload = situation == kEmptyPayload || situation == kBadTrailer;
      const std::string missing_settings = situation == kBadTrailer ? "" : "Nothing";
      EXPECT_EQ(state.DbName, settings || no_payload ? missing_settings : "Sales");
      EXPECT_EQ(state.DbUser, settings || no_payload ? missing_settings : "sa");
      EXPECT_EQ(state.ScriptStatus, settings && !no_payload ? 1 : 0);
      EXPECT_EQ(FolderNames(temp), Names{leaf});
      EXPECT_EQ(ReadTestFile(planted), planted_bytes);
      struct stat after;
      ASSERT_EQ(stat(planted.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
    }
  }
}

// Payloads past the extraction's limits are refused within a bounded time
// and memory, without an abort, and leave nothing in the folder.
TEST_F(ExtractPayloadTest, LimitsRefuseWithinBoundedTimeAndMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const bool limit_memory = false;  // the sanitizers reserve terabytes
#else
  const bool limit_memory = true;
#endif
  constexpr int64_t kMiB = int64_t(1) << 20;
  std::vector<ArchiveEntry> many;
  for (int i = 0; i < 20000; ++i) many.push_back({std::to_string(i) + ".txt", "", false, false});
  std::string huge_settings;
  for (int i = 0; i < 10000000; ++i) huge_settings += "a\n";
  huge_settings += "[DataBase]\nDBName = Huge\nUID = u\n";
  const struct {
    const char* name;
    std::vector<ArchiveEntry> entries;  // or, when empty, `deflated`
    std::vector<DeflatedEntry> deflated;
    int64_t address_space;  // bytes, 0 for none
    bool memory_bound;      // the address space bounds what the run may use
    const char* db_name;
    int script_status;
  } kCases[] = {
      {"an entry bomb: three entries of 1400 MiB, past 4 GiB in all", {},
       {{"script.ini", RawDeflate(kSettings), Crc(kSettings), uint32_t(kSettings.size())},
        {"script.sql", RawDeflate(kScript), Crc(kScript), uint32_t(kScript.size())},
        DeflatedSpaces("a.bin", 1400), DeflatedSpaces("b.bin", 1400),
        DeflatedSpaces("c.bin", 1400)},
       256 * kMiB, true, "Nothing", 0},
      {"20,000 entries", many, {}, 256 * kMiB, true, "Nothing", 0},
      {"a settings file of ten million lines, read in its own 20 MB",
       {{"script.ini", huge_settings, true, false}, {"script.sql", kScript, true, false}},
       {}, 128 * kMiB, true, "Huge", 1},
      {"a script whose buffer cannot be had: reported missing", {},
       {{"script.ini", RawDeflate(kSettings), Crc(kSettings), uint32_t(kSettings.size())},
        DeflatedSpaces("script.sql", 600)},
       256 * kMiB, false, "Sales", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.memory_bound && !limit_memory) continue;  // only a limit can fail it
    fs::remove_all(temp);
    fs::create_directory(temp);
    if (c.deflated.empty()) {
      PackByHand(c.entries);
    } else {
      ASSERT_TRUE(WritePackedExecutable(exe, Probe(), ArchiveOfDeflatedEntries(c.deflated)));
    }
    const auto start = std::chrono::steady_clock::now();
    ProbeState state = RunProbe(exe, temp, "",
                                {limit_memory ? c.address_space : 0, 300});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(state.ran) << "ended abnormally or ran past 300 s";
    EXPECT_EQ(state.DbName, c.db_name);
    EXPECT_EQ(state.ScriptStatus, c.script_status);
    EXPECT_EQ(FolderNames(temp), Names{});
    std::printf("  %s: %.1f s\n", c.name, seconds);
  }
}

}  // namespace
