// The cost of one progress update in the window against the console: the
// packed tool runs 2000 small batches on a SQLite data source, with the pause
// after each batch taken out by a preloaded nanosleep, once with a display
// and once without; the same run with one batch is subtracted, leaving the
// cost per batch. In the window the close request comes as soon as the window
// is mapped, so the run ends when the worker does.
// Medians of kRuns runs. A measurement to read: nothing is asserted.
// Usage: bench_progress_updates [TOOL]
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "tests/e2e/x11_window.h"
#include "tests/support/odbc_sources.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/xvfb_display.h"

namespace {

constexpr int kRuns = 7;
constexpr int kBatches = 2000;

// `batches` batches that cost the database next to nothing, then one that
// records the run as complete.
std::string MakeScript(int batches) {
  std::string script = "CREATE TABLE IF NOT EXISTS runs (n INTEGER)\r\ngo\r\n";
  for (int i = 0; i < batches; ++i) script += "SELECT 1\r\ngo\r\n";
  return script + "INSERT INTO runs VALUES (1)\r\n";
}

bool Pack(const std::string& tool, const ScopedTempDir& dir,
          const std::string& name, int batches) {
  if (!WriteTestFile(dir.File(name + ".sql"), MakeScript(batches))) return false;
  ProcessOptions pack;
  pack.argv = {DBUPDATE_PACKER_PATH, "--out", dir.File(name), "--base", tool,
               dir.File("script.ini"), dir.File(name + ".sql")};
  if (RunProcess(pack).exit_code != 0) return false;
  return chmod(dir.File(name).c_str(), 0755) == 0;
}

// Seconds from exec to exit of one run, or a negative value when it failed.
// `watch` is null for a run on the console.
double TimeRun(const std::string& exe, std::map<std::string, std::string> env,
               const std::string& display, MapWatch* watch) {
  if (!watch) {
    const double start = NowSeconds();
    ProcessEnd end;
    std::string log = RunForOutput({exe}, env, &end);
    return log.find("Database update finished!") == std::string::npos
               ? -1
               : end.at - start;
  }
  env["DISPLAY"] = display;
  ForgetMaps(watch);
  const double start = NowSeconds();
  pid_t pid = StartQuiet({exe}, env);
  unsigned long window = pid < 0 ? 0 : WaitForNextMap(watch, 20000);
  if (window)
    SendCloseRequest(display, window);
  else if (pid >= 0)
    kill(pid, SIGKILL);
  ProcessEnd end = WaitForEnd(pid);
  return window && end.exited_zero ? end.at - start : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = argc > 1 ? argv[1] : DBUPDATE_TOOL_PATH;
  ScopedTempDir dir;
  const std::string database = dir.File("progress.sqlite");
  OdbcDataSource source = SqliteDataSource("bench_progress", database);
  // No waiting for the disk on the two writes of a run: they would only add
  // noise to what is measured.
  source.attributes["SyncPragma"] = "OFF";
  std::map<std::string, std::string> env = WriteOdbcSources(dir.path, {source});
  mkdir(dir.File("tmp").c_str(), 0700);
  env["TMPDIR"] = dir.File("tmp");
  env["LD_PRELOAD"] = NO_SLEEP_LIBRARY_PATH;
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  if (!WriteTestFile(dir.File("script.ini"),
                     "[DataBase]\r\nDBName=bench_progress\r\nUID=bench\r\n") ||
      !Pack(tool, dir, "many", kBatches) || !Pack(tool, dir, "one", 1)) {
    std::printf("cannot pack the runs\n");
    return 0;
  }
  XvfbDisplay display;
  std::string err;
  if (!StartXvfb(&display, &err)) {
    std::printf("%s\n", err.c_str());
    return 0;
  }
  // Held open for the whole benchmark, so the server does not reset between
  // runs.
  MapWatch* watch = OpenMapWatch(display.name);
  if (!watch) {
    std::printf("cannot open %s\n", display.name.c_str());
    StopXvfb(&display);
    return 0;
  }

  struct Mode {
    const char* name;
    MapWatch* watch;
    std::vector<double> many, one;
  } modes[] = {{"console", nullptr, {}, {}}, {"window", watch, {}, {}}};
  bool failed = false;
  for (int run = 0; run < kRuns && !failed; ++run) {
    for (Mode& mode : modes) {
      double many = TimeRun(dir.File("many"), env, display.name, mode.watch);
      double one = TimeRun(dir.File("one"), env, display.name, mode.watch);
      if (many < 0 || one < 0) {
        std::printf("%s: a run did not finish\n", mode.name);
        failed = true;
        break;
      }
      mode.many.push_back(many);
      mode.one.push_back(one);
    }
  }
  CloseMapWatch(watch);
  StopXvfb(&display);
  if (failed) return 0;
  // Every run records itself in its last batch: a run cut short would make
  // the figures meaningless.
  std::string complete;
  RunSqliteFileSql(database, "SELECT count(*) FROM runs", &complete, &err);
  if (complete != std::to_string(kRuns * 4))
    std::printf("only %s of %d runs reached their last batch\n",
                complete.c_str(), kRuns * 4);

  std::printf("%d batches, pauses taken out, median of %d (minus a 1-batch run)\n",
              kBatches, kRuns);
  double per_batch[2];
  for (int i = 0; i < 2; ++i) {
    const Mode& mode = modes[i];
    per_batch[i] = (Median(mode.many) - Median(mode.one)) / (kBatches - 1);
    std::printf("  %-8s %7.3f s run, %7.3f s with 1 batch: %7.1f us per batch\n",
                mode.name, Median(mode.many), Median(mode.one), per_batch[i] * 1e6);
  }
  std::printf("  window / console per batch: %.2f x, %.1f us more per update\n",
              per_batch[1] / per_batch[0], (per_batch[1] - per_batch[0]) * 1e6);
  return 0;
}
