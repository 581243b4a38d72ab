// The two rows of the start-up and payload figures, each as a ratio against
// a floor measured side by side in the same run:
//  1. exec -> the whole window shown on a virtual display, tool (empty
//     payload) against a minimal GTK 3 window built beside this benchmark,
//     with GDK's GL probe on and off, and the ratio of their peak memory;
//  2. extraction and loading of a 100 MB script packed onto a probe that runs
//     the tool's payload step, against a bare libzip loop extracting the same
//     archive to files, and the probe's peak memory over the script size.
// Medians of kRuns runs in an order that rotates from round to round, with
// the spread of the rounds. A measurement to read: nothing asserted.
// Usage: bench_startup_payload [startup [TOOL] | payload [PROBE...]]
// Without arguments both rows, on the programs built beside this benchmark;
// TOOL or PROBE measures another build of them (a PROBE's own payload, if it
// has one, is replaced by the benchmark's). Several probes (a build before a
// change and one after, say) are measured in the same rounds, side by side.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "tests/support/x11_window.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/xvfb_display.h"

namespace {

constexpr int kRuns = 7;
constexpr size_t kScriptSize = 100'000'000;

struct Sample {
  double seconds = 0;
  double peak_bytes = 0;
  double cpu_seconds = 0;  // of the whole process, to its end
};

struct Samples {
  std::vector<double> seconds, peak_bytes, cpu_seconds;
  void Add(const Sample& sample) {
    seconds.push_back(sample.seconds);
    peak_bytes.push_back(sample.peak_bytes);
    cpu_seconds.push_back(sample.cpu_seconds);
  }
};

// ---- Row 1: start-up ----

// What each side of the start-up row starts: the tool, and the minimal GTK
// window with GDK's GL probe on (as a GTK program starts by default) and off
// (GDK_GL=disable, as the tool's viewer starts: the fair floor).
struct Program {
  const char* name;
  std::string path;
  std::map<std::string, std::string> env;
};

// Starts `program` on the display and times exec -> the window showing all
// it settles on (for the tool, its controls and the lines and Close of its
// empty run; for the floor, its list and button), then closes it as a
// window manager would and reaps it. Memory: the peak of the program and
// every process it started (the tool's viewer), added together, once the
// window has settled.
//
// The watching connection is the display's only other client and is closed
// after each run, so the X server resets in between and every run meets a
// freshly started display: the first GTK program on a display leaves the
// result of its GL probe on the root window, and later ones would skip it.
bool TimeToShownWindow(const Program& program, const std::string& display,
                       Sample* sample) {
  MapWatch* watch = OpenMapWatch(display);
  if (!watch) return false;
  if (!WatchDrawing(watch)) {
    CloseMapWatch(watch);
    return false;
  }
  std::map<std::string, std::string> env = program.env;
  env["DISPLAY"] = display;
  env["WAYLAND_DISPLAY"] = "";
  const double start = NowSeconds();
  pid_t pid = StartQuiet({program.path}, env);
  unsigned long window = pid < 0 ? 0 : WaitForNextMap(watch, 20000);
  const double shown = window ? WaitForSettledScreen(watch, 400, 20000) : 0;
  const double peak = pid < 0 ? 0 : PeakBytesWithChildren(pid);
  if (window)
    SendCloseRequest(display, window);
  else if (pid >= 0)
    kill(pid, SIGKILL);
  ProcessEnd end = WaitForEnd(pid);
  CloseMapWatch(watch);
  usleep(100000);  // the server's reset, before the next program starts
  sample->seconds = shown - start;
  sample->peak_bytes = peak;
  sample->cpu_seconds = end.cpu_seconds;
  return window != 0;
}

void PrintRatio(const char* floor_name, const Samples& tool,
                const Samples& floor, const char* goal) {
  const double tool_ms = Median(tool.seconds) * 1e3;
  const double floor_ms = Median(floor.seconds) * 1e3;
  const double tool_mb = Median(tool.peak_bytes) / 1e6;
  const double floor_mb = Median(floor.peak_bytes) / 1e6;
  std::printf("  %-24s %7.1f ms  %7.1f MB      (%5.1f ms)\n", floor_name,
              floor_ms, floor_mb, Median(floor.cpu_seconds) * 1e3);
  std::printf("    tool / it:             %7.2f x   %7.2f x       (%5.2f x)   %s\n",
              tool_ms / floor_ms, tool_mb / floor_mb,
              Median(tool.cpu_seconds) / Median(floor.cpu_seconds), goal);
}

void MeasureStartup(const std::string& display, const std::string& tool_path) {
  const Program programs[] = {
      {"tool", tool_path, {}},
      // GDK_GL removed: GDK's default, the probe.
      {"minimal GTK window, GL on", MINIMAL_GTK_WINDOW_PATH, {{"GDK_GL", ""}}},
      {"minimal GTK window, GL off", MINIMAL_GTK_WINDOW_PATH,
       {{"GDK_GL", "disable"}}},
  };
  Samples samples[3];
  Sample sample;
  // One run of each first, unmeasured: the libraries into the page cache.
  for (const Program& program : programs)
    TimeToShownWindow(program, display, &sample);
  for (int run = 0; run < kRuns; ++run) {
    // Rotating which goes first, so none always follows another.
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (run + turn) % 3;
      if (!TimeToShownWindow(programs[which], display, &sample)) {
        std::printf("start-up: %s showed no window on %s\n",
                    programs[which].name, display.c_str());
        return;
      }
      samples[which].Add(sample);
    }
  }

  std::printf("exec -> whole window shown (Xvfb, empty payload), median of %d;\n"
              "memory: peak of the program and its viewer added together\n",
              kRuns);
  std::printf("                           shown       peak memory   (CPU time, whole run)\n");
  std::printf("  tool:                    %7.1f ms  %7.1f MB      (%5.1f ms)\n",
              Median(samples[0].seconds) * 1e3,
              Median(samples[0].peak_bytes) / 1e6,
              Median(samples[0].cpu_seconds) * 1e3);
  PrintRatio("minimal window, GL on:", samples[0], samples[1],
             "goal <= 0.50 x, <= 0.55 x");
  PrintRatio("minimal window, GL off:", samples[0], samples[2],
             "goal <= 1.05 x, <= 1.5 x (the fair row)");
}

// ---- Row 2: payload ----

// A script of statements with enough variety to deflate about four to one,
// cut into batches of about 10 KB; CR LF line ends.
std::string MakeScript() {
  uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string word;
    for (uint64_t letters = 3 + next() % 7; letters > 0; --letters)
      word += char('a' + next() % 26);
    words.push_back(word);
  }
  std::string script;
  script.reserve(kScriptSize + 256);
  for (uint64_t row = 0; script.size() < kScriptSize; ++row) {
    script += "INSERT INTO stock_moves (move_id, item, quantity, note) VALUES (" +
              std::to_string(row) + ", '" + words[next() % words.size()] + "', " +
              std::to_string(next() % 1000000000) + ", '" +
              words[next() % words.size()] + " " + words[next() % words.size()] +
              " " + std::to_string(next() % 100000) + "');\r\n";
    if (row % 100 == 99) script += "go\r\n";
  }
  script.resize(kScriptSize);
  return script;
}

// The archive at the end of a packed file: its last four bytes give the
// length N of the archive in front of them.
bool CopyArchiveOut(const std::string& packed, const std::string& archive) {
  std::string bytes = ReadTestFile(packed);
  if (bytes.size() < 4) return false;
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i)
    length = length << 8 | uint8_t(bytes[bytes.size() - 4 + size_t(i)]);
  if (length > bytes.size() - 4) return false;
  return WriteTestFile(archive, bytes.substr(bytes.size() - 4 - length, length));
}

double FileBytes(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? double(info.st_size) : 0;
}

// The lowest and highest of `values`.
std::pair<double, double> Spread(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {*low, *high};
}

void MeasurePayload(const std::vector<std::string>& probe_paths) {
  ScopedTempDir dir;
  const std::string probe_temp = dir.File("probe-temp");
  const std::string extracted = dir.File("extracted");
  mkdir(probe_temp.c_str(), 0700);
  mkdir(extracted.c_str(), 0700);
  const std::string script_path = dir.File("script.sql");
  const std::string archive = dir.File("payload.zip");
  if (!WriteTestFile(script_path, MakeScript()) ||
      !WriteTestFile(dir.File("script.ini"),
                     "[DataBase]\r\nDBName=bench\r\nUID=bench\r\nPWD=\r\n")) {
    std::printf("payload: cannot write the script\n");
    return;
  }
  std::vector<std::string> packed;
  for (const std::string& probe_path : probe_paths) {
    packed.push_back(dir.File("packed_probe_" + std::to_string(packed.size())));
    ProcessOptions pack;
    pack.argv = {DBUPDATE_PACKER_PATH, "--out", packed.back(), "--base",
                 probe_path, dir.File("script.ini"), script_path};
    pack.timeout_seconds = 300;
    if (RunProcess(pack).exit_code != 0 ||
        (packed.size() == 1 && !CopyArchiveOut(packed.back(), archive))) {
      std::printf("payload: packing failed\n");
      return;
    }
    chmod(packed.back().c_str(), 0755);
  }
  const double script_bytes = FileBytes(script_path);
  unlink(script_path.c_str());  // out of the page cache's way

  auto run_probe = [&](const std::string& exe, Sample* sample) {
    ProcessEnd end;
    const double start = NowSeconds();
    std::string printed = RunForOutput({exe}, {{"TMPDIR", probe_temp}}, &end);
    sample->seconds = end.at - start;
    sample->peak_bytes = end.peak_bytes;
    sample->cpu_seconds = end.cpu_seconds;
    return printed == std::to_string(size_t(script_bytes)) + " 1\n";
  };
  auto run_libzip = [&](Sample* sample) {
    const double start = NowSeconds();
    ProcessEnd end = WaitForEnd(
        StartQuiet({LIBZIP_EXTRACT_PATH, archive, extracted}, {}));
    sample->seconds = end.at - start;
    sample->peak_bytes = end.peak_bytes;
    sample->cpu_seconds = end.cpu_seconds;
    const bool whole = FileBytes(extracted + "/script.sql") == script_bytes;
    unlink((extracted + "/script.sql").c_str());
    unlink((extracted + "/script.ini").c_str());
    return end.exited_zero && whole;
  };

  // Side 0 is the libzip loop, side 1 + p probe p.
  const size_t sides = packed.size() + 1;
  std::vector<Samples> samples(sides);
  Sample sample;
  for (size_t side = 0; side < sides; ++side)  // into the page cache
    side ? run_probe(packed[side - 1], &sample) : run_libzip(&sample);
  for (int run = 0; run < kRuns; ++run) {
    for (size_t turn = 0; turn < sides; ++turn) {
      const size_t side = (size_t(run) + turn) % sides;
      if (!(side ? run_probe(packed[side - 1], &sample)
                 : run_libzip(&sample))) {
        std::printf("payload: %s did not load the whole script\n",
                    side ? probe_paths[side - 1].c_str() : "the libzip loop");
        return;
      }
      samples[side].Add(sample);
    }
  }

  const Samples& floor = samples[0];
  const double floor_s = Median(floor.seconds);
  std::printf(
      "extraction and loading of a %.0f MB script (%.1f MB archive), median "
      "of %d\nrounds, lowest and highest in brackets; goal <= 1.10 x, peak "
      "<= 1.1 x the script\n",
      script_bytes / 1e6, FileBytes(archive) / 1e6, kRuns);
  auto print_side = [&](const char* name, const Samples& side) {
    const auto [low, high] = Spread(side.seconds);
    std::printf("  %-24s %6.3f s (%5.3f-%5.3f)  CPU %6.3f s  peak %5.2f x the "
                "script\n",
                name, Median(side.seconds), low, high,
                Median(side.cpu_seconds), Median(side.peak_bytes) / script_bytes);
  };
  print_side("bare libzip loop:", floor);
  for (size_t p = 0; p < packed.size(); ++p) {
    const Samples& probe = samples[p + 1];
    std::vector<double> ratios;
    for (size_t run = 0; run < probe.seconds.size(); ++run)
      ratios.push_back(probe.seconds[run] / floor.seconds[run]);
    const auto [low, high] = Spread(ratios);
    std::printf("  probe %zu: %s\n", p + 1, probe_paths[p].c_str());
    print_side("  tool's payload path:", probe);
    std::printf("    ratio:                %6.2f x (%4.2f-%4.2f)   CPU %5.2f x\n",
                Median(probe.seconds) / floor_s, low, high,
                Median(probe.cpu_seconds) / Median(floor.cpu_seconds));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string program = argc > 2 ? argv[2] : "";
  if (only.empty() || only == "startup") {
    XvfbDisplay display;
    std::string err;
    if (StartXvfb(&display, &err)) {
      const std::string tool = program.empty() ? DBUPDATE_TOOL_PATH : program;
      MeasureStartup(display.name, tool);
      StopXvfb(&display);
    } else {
      std::printf("start-up: %s\n", err.c_str());
    }
  }
  if (only.empty() || only == "payload") {
    std::vector<std::string> probes(argv + std::min(argc, 2), argv + argc);
    if (probes.empty()) probes.push_back(PAYLOAD_LOAD_PROBE_PATH);
    MeasurePayload(probes);
  }
  return 0;
}
