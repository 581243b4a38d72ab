// The payload step on real executables: the probe (which runs ExtractPayload
// and prints RunState) packed by the packer or by hand, each run with its own
// TMPDIR. Checked: what RunState holds and what is left in the folder.
#include "payload/extract_payload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/deflated_archive.h"
#include "tests/support/packed_executable.h"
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
          {"notes.txt/inner.txt", "a file of ours for a folder", true, false},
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
  // Entries whose folder is missing are skipped, as before: nobody else's.
  EXPECT_EQ(state.StopReason, "");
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

// A further entry replaces a file of the user's own whose name matches it in
// other letter case, as the folder matches names; files at the working
// files' names in the temporary folder are neither read nor deleted: the
// run's own are in a folder of its own.
TEST_F(ExtractPayloadTest, NamesInTheFolderMatchWithoutRegardToCase) {
  ASSERT_TRUE(WriteTestFile(temp + "/SCRIPT.INI", "[DataBase]\nDBName = Stale\n"));
  ASSERT_TRUE(WriteTestFile(temp + "/TMP.PAK", "an earlier copy"));
  ASSERT_TRUE(WriteTestFile(temp + "/Script.SQL", "select 'lying'"));
  ASSERT_TRUE(WriteTestFile(temp + "/NOTES.txt", "from an earlier run"));
  PackByHand({{"script.ini", "[database]\nUID = u\n", true, false},
              {"notes.TXT", "this run's", true, false}});
  ProbeState state = Run();
  EXPECT_EQ(state.DbName, "Nothing");
  EXPECT_EQ(state.DbUser, "u");
  EXPECT_EQ(state.ScriptStatus, 0);
  EXPECT_EQ(state.StopReason, "");
  EXPECT_EQ(FolderNames(temp),
            (Names{"NOTES.txt", "SCRIPT.INI", "Script.SQL", "TMP.PAK"}));
  EXPECT_EQ(ReadTestFile(temp + "/NOTES.txt"), "this run's");
  EXPECT_EQ(ReadTestFile(temp + "/SCRIPT.INI"), "[DataBase]\nDBName = Stale\n");
  EXPECT_EQ(ReadTestFile(temp + "/TMP.PAK"), "an earlier copy");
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

// Only a copy written by this run is opened, and this run removes it; a
// "tmp.pak" in the temporary folder is never the run's.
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
  } kCases[] = {
      {"negative length", PayloadTrailer(-1)},
      {"one byte more than the file holds", PayloadTrailer(int32_t(size - 3))},
      {"largest length", PayloadTrailer(INT32_MAX)},
      {"no archive in the bytes", "not a zip" + PayloadTrailer(9)},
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
    EXPECT_EQ(FolderNames(temp), Names{"tmp.pak"});
    EXPECT_EQ(ReadTestFile(temp + "/tmp.pak"), stale_copy);
  }
}

// What another user plants at the working files' names, in any letter case,
// is not followed, read, written or deleted, and does not keep the run from
// its own files.
TEST_F(ExtractPayloadTest, PlantedWorkingNamesAreLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  Pack(kSettings, kScript, exe);
  const std::string victim = root.File("victim");
  const char* kPlants[] = {"file", "folder", "pipe", "symlink"};
  for (const char* name : {"tmp.pak", "Script.INI", "SCRIPT.sql"}) {
    for (const std::string plant : kPlants) {
      SCOPED_TRACE(std::string(name) + ": " + plant);
      fs::remove_all(temp);
      fs::create_directory(temp);
      ASSERT_TRUE(WriteTestFile(victim, "precious"));
      const std::string planted = temp + "/" + name;
      const bool ok = plant == "file"     ? WriteTestFile(planted, "theirs")
                      : plant == "folder" ? mkdir(planted.c_str(), 0777) == 0
                      : plant == "pipe"   ? mkfifo(planted.c_str(), 0666) == 0
                                          : symlink(victim.c_str(), planted.c_str()) == 0;
      ASSERT_TRUE(ok && lchown(planted.c_str(), 65534, 65534) == 0);
      ProbeState state = Run();
      EXPECT_EQ(state.DbName, "Sales");
      EXPECT_EQ(state.ScriptText, kScript);
      EXPECT_EQ(state.ScriptStatus, 1);
      EXPECT_EQ(state.StopReason, "");
      EXPECT_EQ(FolderNames(temp), Names{name});
      EXPECT_EQ(ReadTestFile(victim), "precious");
      if (plant == "file") {
        EXPECT_EQ(ReadTestFile(planted), "theirs");
      }
    }
  }
}

// A further entry lands in the temporary folder under its packed name, where
// scripts read it. When something else holds that name, or a folder on its
// way is open to others, the run is stopped with the entry, the path and why,
// and what holds it is left as it was.
TEST_F(ExtractPayloadTest, FurtherEntryHeldByOthersStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  const std::string elsewhere = root.File("elsewhere");
  const struct {
    const char* name;
    const char* entry;
    void (*plant)(const std::string& temp, const std::string& elsewhere);
    const char* why;  // in the stop reason, after the path
  } kCases[] = {
      {"another user's file", "prices.csv",
       [](const std::string& t, const std::string&) {
         WriteTestFile(t + "/prices.csv", "theirs");
         chown((t + "/prices.csv").c_str(), 65534, 65534);
       },
       "held by another user's file"},
      {"another user's file in other letter case", "prices.csv",
       [](const std::string& t, const std::string&) {
         WriteTestFile(t + "/Prices.CSV", "theirs");
         chown((t + "/Prices.CSV").c_str(), 65534, 65534);
       },
       "held by another user's file"},
      {"a pipe", "prices.csv",
       [](const std::string& t, const std::string&) {
         mkfifo((t + "/prices.csv").c_str(), 0666);
       },
       "held by a pipe, socket or device"},
      {"a symbolic link", "prices.csv",
       [](const std::string& t, const std::string& e) {
         symlink(e.c_str(), (t + "/prices.csv").c_str());
       },
       "held by a symbolic link"},
      {"a folder", "prices.csv",
       [](const std::string& t, const std::string&) {
         mkdir((t + "/prices.csv").c_str(), 0700);
       },
       "held by a folder"},
      {"a read-only file of the user's", "prices.csv",
       [](const std::string& t, const std::string&) {
         WriteTestFile(t + "/prices.csv", "kept");
         chmod((t + "/prices.csv").c_str(), 0400);
       },
       "held by a read-only file"},
      {"a folder on the way writable by all", "sub/data.txt",
       [](const std::string& t, const std::string&) {
         mkdir((t + "/sub").c_str(), 0777);
         chmod((t + "/sub").c_str(), 0777);
       },
       "/sub is a folder writable by others"},
      {"another user's folder on the way", "sub/data.txt",
       [](const std::string& t, const std::string&) {
         mkdir((t + "/sub").c_str(), 0755);
         chown((t + "/sub").c_str(), 65534, 65534);
       },
       "/sub is a folder of another user"},
      {"a link on the way", "sub/data.txt",
       [](const std::string& t, const std::string& e) {
         symlink(e.c_str(), (t + "/sub").c_str());
       },
       "/sub is not a folder but a symbolic link"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp);
    fs::remove_all(elsewhere);
    fs::create_directory(temp);
    fs::create_directory(elsewhere);
    c.plant(temp, elsewhere);
    const Names before = FolderNames(temp);
    PackByHand({{"script.ini", kSettings, true, false},
                {"script.sql", kScript, true, false},
                {c.entry, "this run's", true, false}});
    ProbeState state = Run();
    EXPECT_EQ(state.StopReason, std::string("The entry ") + c.entry +
                                    " cannot be written to " + temp + "/" +
                                    c.entry + ": " +
                                    (c.why[0] == '/' ? temp + c.why : c.why));
    EXPECT_EQ(state.ScriptText, "");
    EXPECT_EQ(FolderNames(temp), before);
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// The temporary folder is used only when no other user can change what it
// holds: its own folders and root's, and shared ones only with the sticky
// bit. Otherwise nothing is written and the run is stopped, naming it.
TEST_F(ExtractPayloadTest, TemporaryFolderOpenToOthersStopsTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  Pack(kSettings, kScript, exe);
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool through_link;  // TMPDIR names another user's link to it
    const char* why;    // "" when it is used
  } kCases[] = {
      {"the user's own", 0700, 0, false, ""},
      {"shared with the sticky bit, as /tmp", 01777, 0, false, ""},
      {"group-writable by the user's own group", 0770, 0, false, ""},
      {"writable by all without the sticky bit", 0777, 0, false,
       " is a folder writable by others"},
      {"another user's", 0755, 65534, false, " is a folder of another user"},
      {"another user's with the sticky bit", 01777, 65534, false,
       " is a folder of another user"},
      {"the user's own, through another user's link", 0700, 0, true,
       "reached through "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp);
    fs::remove(root.File("link"));
    fs::create_directory(temp);
    ASSERT_EQ(chmod(temp.c_str(), c.mode), 0);
    ASSERT_EQ(chown(temp.c_str(), c.owner, c.owner), 0);
    std::string tmpdir = temp;
    if (c.through_link) {
      tmpdir = root.File("link");
      ASSERT_EQ(symlink(temp.c_str(), tmpdir.c_str()), 0);
      ASSERT_EQ(lchown(tmpdir.c_str(), 65534, 65534), 0);
    }
    ProbeState state = RunProbe(exe, tmpdir);
    ASSERT_TRUE(state.ran);
    EXPECT_EQ(FolderNames(temp), Names{});
    if (*c.why == '\0') {
      EXPECT_EQ(state.StopReason, "");
      EXPECT_EQ(state.ScriptText, kScript);
      continue;
    }
    EXPECT_EQ(state.StopReason.rfind("The temporary folder " + tmpdir +
                                         " cannot be used: ", 0), 0u)
        << state.StopReason;
    EXPECT_NE(state.StopReason.find(c.why), std::string::npos) << state.StopReason;
    EXPECT_EQ(state.ScriptStatus, 0);
  }
}

// Only what this run wrote is read: a settings file or script lying in the
// temporary folder, in other letter case, read-only or another user's, is
// never read or deleted, and the run reads what its own payload holds.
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
      // The entry of the planted file's kind is missing from the payload.
      const bool entry_missing = situation == kNoEntry || situation == kDamaged;
      const std::string settings_read =
          situation == kBadTrailer                  ? ""
          : no_payload || (settings && entry_missing) ? "Nothing"
                                                      : "Sales";
      EXPECT_EQ(state.DbName, settings_read);
      EXPECT_EQ(state.ScriptStatus, no_payload || (!settings && entry_missing) ? 0 : 1);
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
