// The packed tool on machines that hold little: a root made of the host's own
// files, entered in a mount namespace of its own. With glibc alone (and with
// GTK libraries that lack its symbols) it names the missing ODBC driver
// manager on standard error and ends; with unixODBC and the SQLite driver
// added it runs the whole update on the console.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StrEq;

// Copies `path` (to `at`, or to its own path when empty) and every library
// ldd resolves for it (to their own paths) into `root`, as regular files.
bool CopyWithLibraries(const std::string& path, const std::string& root,
                       std::string* err, const std::string& at = "") {
  ProcessOptions ldd;
  ldd.argv = {"/usr/bin/ldd", path};
  ProcessResult listed = RunProcess(ldd);
  if (listed.exit_code != 0) {
    *err = "ldd " + path + ": " + listed.err;
    return false;
  }
  std::vector<std::pair<std::string, std::string>> files = {
      {path, at.empty() ? path : at}};
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find("=> /");
    size_t start = arrow != std::string::npos ? arrow + 3 : line.find('/');
    if (start == std::string::npos) continue;
    std::string library = line.substr(start, line.find(" (", start) - start);
    files.push_back({library, library});
  }
  for (const auto& [file, to] : files) {
    std::error_code error;
    fs::create_directories(root + fs::path(to).parent_path().string(), error);
    fs::copy_file(file, root + to, fs::copy_options::overwrite_existing,
                  error);
    if (error) {
      *err = "copying " + file + ": " + error.message();
      return false;
    }
  }
  return true;
}

// The path the host's dynamic loader finds `library` at; "" when it has none.
std::string HostLibraryPath(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return "";
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0) path = map->l_name;
  dlclose(handle);
  return path;
}

// A root holding the packed tool at /dbupdate with the glibc it loads, /proc
// (bound at run time) and an empty temporary folder, /scratch: apart from
// /tmp, where the sanitizer suppression files land when the checkout lies
// under /tmp.
struct MinimalRoot {
  ScopedTempDir dir;
  std::string path = dir.File("root");
  std::string tool;  // where the packed tool was made, outside the root

  bool Make(const char* script, const char* source, std::string* err) {
    tool = PackDistributable(dir.path, "update", source, "anyone", script, err);
    if (tool.empty() || !CopyWithLibraries(tool, path, err, "/dbupdate"))
      return false;
    fs::create_directories(path + "/proc");
    fs::create_directories(path + "/scratch");
    // A tool built with the sanitizers reads their suppression files.
    for (const char* variable : {"LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* options = std::getenv(variable);
      const char* at =
          options ? std::strstr(options, "suppressions=") : nullptr;
      if (!at) continue;
      std::string file(at + 13, std::strcspn(at + 13, ":"));
      fs::create_directories(path + fs::path(file).parent_path().string());
      fs::copy_file(file, path + file, fs::copy_options::overwrite_existing);
    }
    return true;
  }

  // Starts /dbupdate inside the root as a user would, with `env` (paths as
  // seen inside the root) added to the test's environment.
  ProcessResult Run(std::map<std::string, std::string> env) const {
    ProcessOptions run;
    // The private mount namespace takes the /proc binding with it.
    const char* enter =
        "mount --bind /proc \"$0/proc\" && exec chroot \"$0\" /dbupdate";
    run.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                "/bin/sh", "-c", enter, path};
    run.env = std::move(env);
    run.env["TMPDIR"] = "/scratch";
    run.env["WAYLAND_DISPLAY"] = kUnsetVariable;
    run.timeout_seconds = 120;
    return RunProcess(run);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MinimalRootTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "entering a root needs root";
  }
};

// What the tool's GTK module needs; copies of libm stand in for them, so that
// the module's own symbols are missing when it is opened.
const char* const kGtkLibraries[] = {
    "libgtk-3.so.0", "libgdk-3.so.0", "libgdk_pixbuf-2.0.so.0",
    "libgobject-2.0.so.0", "libglib-2.0.so.0"};

TEST_F(MinimalRootTest, WithoutDriverManagerNamesItAndEnds) {
  for (bool broken_gtk : {false, true}) {
    SCOPED_TRACE(broken_gtk ? "GTK libraries lacking its symbols" : "no GTK");
    MinimalRoot root;
    std::string err;
    ASSERT_TRUE(root.Make("SELECT 1\n", kSqliteSource, &err)) << err;
    if (broken_gtk) {
      std::string libm = HostLibraryPath("libm.so.6");
      for (const char* name : kGtkLibraries)
        fs::copy_file(libm, root.path + fs::path(libm).parent_path().string() +
                                "/" + name);
    }
    // A display is named: only the missing (or broken) GTK keeps the window
    // away.
    ProcessResult run = root.Run({{"DISPLAY", ":99"}});

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");  // nothing in the log
    std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_THAT(errors[0], HasSubstr("libodbc.so.2"));
    EXPECT_THAT(errors[0], HasSubstr("unixodbc (Debian, Ubuntu)"));
    EXPECT_THAT(errors[0], HasSubstr("unixODBC (Fedora, RHEL)"));
    EXPECT_TRUE(fs::is_empty(root.path + "/scratch"));
  }
}

TEST_F(MinimalRootTest, WithUnixOdbcAndSqliteDriverRunsTheUpdate) {
  MinimalRoot root;
  std::string err;
  const char* script =
      "CREATE TABLE parts (id INTEGER PRIMARY KEY, name TEXT)\n"
      "go\n"
      "INSERT INTO parts VALUES (1, 'bolt'), (2, 'nut')\n";
  ASSERT_TRUE(root.Make(script, kSqliteSource, &err)) << err;
  // unixODBC's runtime: the driver manager, and the installer library that
  // the driver opens itself to read its data source's settings.
  for (const char* library : {"libodbc.so.2", "libodbcinst.so.2"}) {
    std::string path = HostLibraryPath(library);
    ASSERT_FALSE(path.empty()) << library;
    ASSERT_TRUE(CopyWithLibraries(path, root.path, &err)) << err;
  }
  // The odbcinst.ini written here names the host's driver paths; the SQLite
  // driver is copied to the same path inside the root.
  fs::create_directories(root.path + "/odbc");
  fs::create_directories(root.path + "/data");
  std::map<std::string, std::string> env = WriteOdbcSources(
      root.path + "/odbc",
      {SqliteDataSource(kSqliteSource, "/data/update.sqlite")});
  ASSERT_FALSE(env.empty());
  std::string odbcinst = ReadTestFile(root.path + "/odbc/odbcinst.ini");
  size_t section = odbcinst.find(std::string("[") + kSqliteOdbcDriver + "]");
  size_t driver = odbcinst.find("Driver = ", section);
  ASSERT_NE(driver, std::string::npos) << odbcinst;
  std::string sqlite_driver =
      odbcinst.substr(driver + 9, odbcinst.find('\n', driver) - driver - 9);
  ASSERT_TRUE(CopyWithLibraries(sqlite_driver, root.path, &err)) << err;
  for (auto& [name, value] : env)
    if (value.rfind(root.path, 0) == 0) value.erase(0, root.path.size());
  env["DISPLAY"] = kUnsetVariable;

  ProcessResult run = root.Run(env);

  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const char kTime[] = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";
  EXPECT_THAT(Lines(run.out),
              testing::ElementsAre(
                  StrEq("Connected to sqlite_updates"),
                  MatchesRegex(std::string("Update started : ") + kTime),
                  StrEq("Update at 0 %"), StrEq(" "), StrEq("Update at 54 %"),
                  StrEq("Update at 100 %"),
                  StrEq("Database update finished!")))
      << run.out;
  std::string rows;
  ASSERT_TRUE(RunSqliteFileSql(root.path + "/data/update.sqlite",
                               "SELECT id, name FROM parts ORDER BY id", &rows,
                               &err))
      << err;
  EXPECT_EQ(rows, "1|bolt\n2|nut");
  EXPECT_TRUE(fs::is_empty(root.path + "/scratch"));
}

}  // namespace
