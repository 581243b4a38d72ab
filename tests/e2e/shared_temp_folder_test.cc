// Two ordinary users on one machine sharing one temporary folder, as /tmp is
// shared: what the other user leaves there first (a file, a folder, a pipe or
// a link at the run's working names or at a further entry's name, a folder
// on an entry's path, a link in TMPDIR's place) never blocks, feeds or
// redirects the victim's run, and their large runs started together both
// finish. The users are made here, which needs root; as CI runs as root,
// the tests run there and are skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "tests/support/packed_executable.h"
#include "tests/e2e/e2e_setup.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/scoped_temp_dir.h"
#include "tools/pack_archive.h"

namespace fs = std::filesystem;

namespace {

// The victim, whose runs are watched, and the other user.
const char kVictim[] = "dbupdate-victim";
const char kOther[] = "dbupdate-other";

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Looks `name` up, making it (no home, no login) when it does not exist.
// Another test program may be making it at the same moment.
bool FindOrMakeUser(const char* name, TestUser* user, std::string* err) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const passwd* entry = getpwnam(name)) {
      *user = {entry->pw_uid, entry->pw_gid};
      return true;
    }
    ProcessOptions add;
    add.argv = {"/usr/sbin/useradd", "--system", "--no-create-home",
                "--shell", "/usr/sbin/nologin", name};
    ProcessResult made = RunProcess(add);
    *err = "useradd " + std::string(name) + ": " + made.err;
  }
  return false;
}

bool GiveTo(const std::string& path, const TestUser& user) {
  return lchown(path.c_str(), user.uid, user.gid) == 0;
}

// What a file looks like from outside: to tell that nobody touched it.
struct Look {
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  ino_t inode = 0;
  std::string bytes;  // a regular file's content or a link's target
  bool operator==(const Look&) const = default;
};

Look LookAt(const std::string& path) {
  Look look;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return look;
  look = {true, info.st_mode, info.st_uid, info.st_ino, ""};
  if (S_ISREG(info.st_mode)) look.bytes = ReadTestFile(path);
  if (S_ISLNK(info.st_mode)) look.bytes = fs::read_symlink(path).string();
  return look;
}

std::map<std::string, Look> LookAtFolder(const std::string& folder) {
  std::map<std::string, Look> looks;
  for (const std::string& name : FolderNames(folder))
    looks[name] = LookAt(folder + "/" + name);
  return looks;
}

class SharedTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "making a second user needs root (CI runs as root)";
    std::string err;
    if (!FindOrMakeUser(kVictim, &victim, &err) ||
        !FindOrMakeUser(kOther, &other, &err))
      GTEST_SKIP() << "no second user can be made: " << err;
    // Both users reach what lies below the test's folder, and no further.
    ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
    shared = dir.File("shared");
    tmp = dir.File("tmp");
    fs::create_directory(shared);
    fs::create_directory(tmp);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);  // as /tmp is
    for (const auto& [name, user] : {std::pair{"victim", victim}, {"other", other}}) {
      const std::string home = dir.File(name);
      fs::create_directory(home);
      ASSERT_TRUE(GiveTo(home, user));
      const std::string database = home + "/prices.sqlite";
      ASSERT_TRUE(RunSqliteFileSql(database,
                                   "CREATE TABLE prices (item TEXT, price REAL)",
                                   nullptr, &err))
          << err;
      ASSERT_TRUE(GiveTo(database, user));
      sources.push_back(SqliteDataSource(std::string(name) + "_prices", database));
    }
    odbc_env = WriteOdbcSources(shared, sources);
    ASSERT_FALSE(odbc_env.empty());
  }

  // The tool packed with `entries` besides the settings for `source` and
  // `script`, readable and runnable by both users.
  std::string Pack(const std::string& name, const std::string& source,
                   const std::string& script,
                   std::vector<ArchiveEntry> entries = {}) {
    entries.insert(entries.begin(),
                   {{"script.ini", "[DataBase]\r\nDBName = " + source +
                                       "\r\nUID = anyone\r\n"},
                    {"script.sql", script}});
    std::string archive, err;
    EXPECT_TRUE(MakeArchive(entries, &archive, &err)) << err;
    const std::string exe = shared + "/" + name;
    EXPECT_TRUE(WritePackedExecutable(exe, DBUPDATE_TOOL_PATH, archive));
    chmod(exe.c_str(), 0755);
    return exe;
  }

  ProcessOptions RunAs(const char* user, const std::string& exe,
                       const std::string& tmpdir) {
    ProcessOptions run = DistributableRun(exe, tmpdir);
    for (const auto& [name, value] : odbc_env) run.env[name] = value;
    run.user = user;
    return run;
  }

  std::string Prices(const char* user) {
    std::string rows, err;
    EXPECT_TRUE(RunSqliteFileSql(dir.File(user) + "/prices.sqlite",
                                 "SELECT item, price FROM prices ORDER BY item",
                                 &rows, &err))
        << err;
    return rows;
  }

  void ClearPrices() {
    std::string err;
    for (const char* user : {"victim", "other"})
      ASSERT_TRUE(RunSqliteFileSql(dir.File(user) + "/prices.sqlite",
                                   "DELETE FROM prices", nullptr, &err))
          << err;
  }

  // Empties the shared folder and has the other user plant `plant` at `name`
  // in it: their file (empty, mode 0600), folder, pipe or link to their file.
  void Plant(const std::string& name, const std::string& plant) {
    for (const auto& entry : fs::directory_iterator(tmp)) fs::remove_all(entry);
    const std::string theirs = dir.File("other/theirs.txt");
    ASSERT_TRUE(WriteTestFile(theirs, "the other user's own"));
    ASSERT_TRUE(GiveTo(theirs, other));
    const std::string at = tmp + "/" + name;
    const bool made = plant == "file"     ? WriteTestFile(at, "") && chmod(at.c_str(), 0600) == 0
                      : plant == "folder" ? mkdir(at.c_str(), 0700) == 0
                      : plant == "pipe"   ? mkfifo(at.c_str(), 0600) == 0
                                          : symlink(theirs.c_str(), at.c_str()) == 0;
    ASSERT_TRUE(made && GiveTo(at, other)) << at;
  }

  ScopedTempDir dir;
  TestUser victim, other;
  std::string shared, tmp;
  std::vector<OdbcDataSource> sources;
  std::map<std::string, std::string> odbc_env;
};

const char kScript[] =
    "INSERT INTO prices VALUES ('bolt', 0.15)\ngo\n"
    "INSERT INTO prices VALUES ('nut', 0.05)";
const char kAllPrices[] = "bolt|0.15\nnut|0.05";

const char* const kPlants[] = {"file", "folder", "pipe", "link"};

// Whatever lies at tmp.pak, script.ini or script.sql, in any letter case,
// the run works in a folder of its own and finishes; the other user's thing
// stays as it was, and no working name of the run is left behind.
TEST_F(SharedTempFolderTest, PlantedWorkingNamesNeitherBlockNorFeedTheRun) {
  const std::string exe = Pack("update", "victim_prices", kScript);
  for (const char* name : {"tmp.pak", "script.ini", "script.sql", "TMP.PAK",
                           "Script.INI", "SCRIPT.sql"}) {
    for (const std::string plant : kPlants) {
      SCOPED_TRACE(std::string(name) + ": " + plant);
      ClearPrices();
      Plant(name, plant);
      const auto before = LookAtFolder(tmp);
      const auto their_file = LookAt(dir.File("other/theirs.txt"));
      ProcessResult run = RunProcess(RunAs(kVictim, exe, tmp));
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_NE(run.out.find("Database update finished!"), std::string::npos)
          << run.out << run.err;
      EXPECT_EQ(Prices("victim"), kAllPrices);
      EXPECT_EQ(LookAtFolder(tmp), before);
      EXPECT_EQ(LookAt(dir.File("other/theirs.txt")), their_file);
    }
  }
}

// A further entry lands in the shared folder under its packed name; when the
// other user holds that name, or a folder on its path, nothing is run and the
// log says which entry, where, and why.
TEST_F(SharedTempFolderTest, FurtherEntryHeldByAnotherUserStopsTheRun) {
  const std::string exe =
      Pack("update", "victim_prices", kScript,
           {{"prices.csv", "bolt;0.15\n"}, {"sub/data.txt", "in a folder"}});
  struct Case {
    std::string name, plant, entry, why;
  };
  std::vector<Case> cases;
  for (const char* name : {"prices.csv", "PRICES.csv"})
    for (const std::string plant : kPlants)
      cases.push_back({name, plant, "prices.csv",
                       plant == "file"     ? "held by another user's file"
                       : plant == "folder" ? "held by a folder"
                       : plant == "pipe"   ? "held by a pipe, socket or device"
                                           : "held by a symbolic link"});
  cases.push_back({"sub", "open folder", "sub/data.txt",
                   tmp + "/sub is a folder of another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.plant);
    ClearPrices();
    if (c.plant == "open folder") {
      Plant("sub", "folder");
      ASSERT_EQ(chmod((tmp + "/sub").c_str(), 0777), 0);
    } else {
      Plant(c.name, c.plant);
    }
    const auto before = LookAtFolder(tmp);
    const auto their_file = LookAt(dir.File("other/theirs.txt"));
    ProcessResult run = RunProcess(RunAs(kVictim, exe, tmp));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "The entry " + c.entry + " cannot be written to " + tmp +
                           "/" + c.entry + ": " + c.why + "\nNothing was run.\n")
        << run.err;
    EXPECT_EQ(Prices("victim"), "");
    // The entries written before it are the victim's; the other user's
    // things are as they were.
    for (const auto& [name, look] : before)
      EXPECT_EQ(LookAt(tmp + "/" + name), look) << name;
    EXPECT_EQ(LookAt(dir.File("other/theirs.txt")), their_file);
  }
  // The victim's own entry from an earlier run is replaced, as is their own
  // folder on the way; both runs finish.
  for (const auto& entry : fs::directory_iterator(tmp)) fs::remove_all(entry);
  ASSERT_EQ(mkdir((tmp + "/sub").c_str(), 0700), 0);
  ASSERT_TRUE(GiveTo(tmp + "/sub", victim));
  for (int run_number = 0; run_number < 2; ++run_number) {
    ClearPrices();
    ProcessResult run = RunProcess(RunAs(kVictim, exe, tmp));
    EXPECT_NE(run.out.find("Database update finished!"), std::string::npos)
        << run.out;
    EXPECT_EQ(Prices("victim"), kAllPrices);
    EXPECT_EQ(ReadTestFile(tmp + "/prices.csv"), "bolt;0.15\n");
    EXPECT_EQ(ReadTestFile(tmp + "/sub/data.txt"), "in a folder");
  }
  EXPECT_EQ(FolderNames(tmp), (std::vector<std::string>{"prices.csv", "sub",
                                                         "sub/data.txt"}));
}

// A TMPDIR that the other user has put a link at (a per-user folder's name,
// say) leading to their own folder is not followed.
TEST_F(SharedTempFolderTest, TemporaryFolderLinkOfAnotherUserIsRefused) {
  const std::string exe = Pack("update", "victim_prices", kScript);
  const std::string theirs = dir.File("other/tmp");
  ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
  ASSERT_TRUE(GiveTo(theirs, other));
  const std::string link = tmp + "/victim-tmp";
  ASSERT_EQ(symlink(theirs.c_str(), link.c_str()), 0);
  ASSERT_TRUE(GiveTo(link, other));
  ClearPrices();
  ProcessResult run = RunProcess(RunAs(kVictim, exe, link));
  EXPECT_EQ(run.out, "The temporary folder " + link + " cannot be used: reached through " +
                         link + ", a symbolic link of another user\nNothing was run.\n")
      << run.err;
  EXPECT_EQ(Prices("victim"), "");
  EXPECT_TRUE(fs::is_empty(theirs));
}

// Two users' runs of large payloads, started together in one shared folder,
// each run its own script to its end.
TEST_F(SharedTempFolderTest, TwoUsersLargeRunsStartedTogetherBothFinish) {
  const std::string large = std::string(kScript) + "\n-- " +
                            std::string(8 << 20, 'x') + "\n";
  const std::string exes[] = {Pack("victims", "victim_prices", large),
                              Pack("others", "other_prices", large)};
  const char* users[] = {kVictim, kOther};
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ClearPrices();
    for (const auto& entry : fs::directory_iterator(tmp)) fs::remove_all(entry);
    ProcessResult results[2];
    {
      std::latch start(2);
      std::vector<std::jthread> threads;
      for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
          ProcessOptions run = RunAs(users[i], exes[i], tmp);
          start.arrive_and_wait();
          results[i] = RunProcess(run);
        });
    }
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(results[i].out.find("Database update finished!"), std::string::npos)
          << users[i] << ": " << results[i].out << results[i].err;
    }
    EXPECT_EQ(Prices("victim"), kAllPrices);
    EXPECT_EQ(Prices("other"), kAllPrices);
    EXPECT_EQ(FolderNames(tmp), std::vector<std::string>{});
  }
}

// While a run goes on, its /proc entries belong to root, not to the user it
// runs as: the process is non-dumpable, so the user's other programs (the
// viewer among them) cannot read its memory or take its descriptors.
TEST_F(SharedTempFolderTest, RunIsNonDumpable) {
  const std::string exe = Pack("slow", "victim_prices",
                               "INSERT INTO prices VALUES ('bolt', 0.15)\ngo\n" +
                                   SlowScript("slow"));
  // Written by the victim's process itself.
  const std::string out = dir.File("victim/slow.out");
  const pid_t pid = StartWithOutputInFiles(RunAs(kVictim, exe, tmp), out,
                                           dir.File("victim/slow.err"));
  ASSERT_GT(pid, 0);
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  // Past the start, once the first batch has run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Prices("victim").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ProcessRunning(pid));
  std::ifstream lines(status);
  std::string line, uid_line;
  while (std::getline(lines, line))
    if (line.starts_with("Uid:")) uid_line = line;
  struct stat info;
  ASSERT_EQ(stat(status.c_str(), &info), 0);
  EXPECT_EQ(uid_line.substr(0, uid_line.find('\t', 5)),
            "Uid:\t" + std::to_string(victim.uid));
  EXPECT_EQ(info.st_uid, 0u) << "owned by the user: the process is dumpable";
  ProcessResult ended = WaitProcess(pid, 120);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_NE(ReadTestFile(out).find("Database update finished!"), std::string::npos);
}

}  // namespace
