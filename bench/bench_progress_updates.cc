// The cost of progress updates in the window against the console: the
// packed tool runs 2000 small batches on a SQLite data source, with the pause
// after each batch taken out by a preloaded nanosleep, once with a display
// and once without; the same run with one batch is subtracted, leaving the
// cost per batch. The progress line is rewritten where its figure changes,
// here about one batch in twenty. In the window the close request comes as soon as the window
// is mapped, so the run ends when the worker does.
// Wall time, and CPU time of the tool and the X server together, which the
// machine's other load disturbs less. Medians of kRuns runs. A measurement
// to read: nothing is asserted.
// Usage: bench_progress_updates [TOOL]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/x11_window.h"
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

// The user and system time that process `pid` has used so far, from
// /proc/PID/stat (fields 14 and 15, in clock ticks); 0 when unreadable.
double CpuSecondsSoFar(pid_t pid) {
  std::string stat = ReadTestFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::stoull(field);
    if (number == 15) system = std::stoull(field);
  }
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

struct RunCost {
  bool finished = false;
  double seconds = 0;      // exec to exit
  double cpu_seconds = 0;  // the tool's, and the X server's during the run
};

// One run of `exe`; `watch` is null for a run on the console.
RunCost TimeRun(const std::string& exe, std::map<std::string, std::string> env,
                const XvfbDisplay& display, MapWatch* watch) {
  RunCost cost;
  if (!watch) {
    const double start = NowSeconds();
    ProcessEnd end;
    std::string log = RunForOutput({exe}, env, &end);
    cost.finished = log.find("Database update finished!") != std::string::npos;
    cost.seconds = end.at - start;
    cost.cpu_seconds = end.cpu_seconds;
    return cost;
  }
  env["DISPLAY"] = display.name;
  ForgetMaps(watch);
  const double server_cpu = CpuSecondsSoFar(display.server);
  const double start = NowSeconds();
  pid_t pid = StartQuiet({exe}, env);
  unsigned long window = pid < 0 ? 0 : WaitForNextMap(watch, 20000);
  if (window)
    SendCloseRequest(display.name, window);
  else if (pid >= 0)
    kill(pid, SIGKILL);
  ProcessEnd end = WaitForEnd(pid);
  cost.finished = window && end.exited_zero;
  cost.seconds = end.at - start;
  cost.cpu_seconds =
      end.cpu_seconds + CpuSecondsSoFar(display.server) - server_cpu;
  return cost;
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
  SetConsoleRunWithoutPauses(&env, dir.File("tmp"), NO_SLEEP_LIBRARY_PATH);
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
    std::vector<double> many, one, many_cpu, one_cpu;
  } modes[] = {{"console", nullptr, {}, {}, {}, {}},
               {"window", watch, {}, {}, {}, {}}};
  bool failed = false;
  for (int run = 0; run < kRuns && !failed; ++run) {
    for (Mode& mode : modes) {
      RunCost many = TimeRun(dir.File("many"), env, display, mode.watch);
      RunCost one = TimeRun(dir.File("one"), env, display, mode.watch);
      if (!many.finished || !one.finished) {
        std::printf("%s: a run did not finish\n", mode.name);
        failed = true;
        break;
      }
      mode.many.push_back(many.seconds);
      mode.one.push_back(one.seconds);
      mode.many_cpu.push_back(many.cpu_seconds);
      mode.one_cpu.push_back(one.cpu_seconds);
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
  std::printf("                 run   1-batch run   per batch   (CPU per batch, "
              "tool and X server)\n");
  double per_batch[2], cpu_per_batch[2];
  for (int i = 0; i < 2; ++i) {
    const Mode& mode = modes[i];
    per_batch[i] = (Median(mode.many) - Median(mode.one)) / (kBatches - 1);
    cpu_per_batch[i] =
        (Median(mode.many_cpu) - Median(mode.one_cpu)) / (kBatches - 1);
    std::printf("  %-8s %7.3f s   %7.3f s   %7.1f us   (%6.1f us)\n", mode.name,
                Median(mode.many), Median(mode.one), per_batch[i] * 1e6,
                cpu_per_batch[i] * 1e6);
  }
  std::printf("  window - console: %.1f us per batch (CPU %.1f us); "
              "window / console: %.2f x\n",
              (per_batch[1] - per_batch[0]) * 1e6,
              (cpu_per_batch[1] - cpu_per_batch[0]) * 1e6,
              per_batch[1] / per_batch[0]);
  return 0;
}
