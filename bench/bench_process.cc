// posix_spawn and wait4 rather than the tests' subprocess helper: the
// benchmarks need the exact moment of exit and the peak memory, and their
// programs' output discarded. Xlib for the map events, and the Damage
// extension for the moment a display stops changing.
#include "bench/bench_process.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace {

std::vector<std::string> ChangedEnvironment(
    const std::map<std::string, std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals || !changes.count(std::string(*entry, size_t(equals - *entry))))
      env.push_back(*entry);
  }
  for (const auto& [name, value] : changes)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// Output goes to `out_fd`, or to /dev/null when it is -1.
pid_t Start(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& env, int out_fd) {
  std::vector<std::string> env_text = ChangedEnvironment(env);
  std::vector<char*> envp, args;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = argv;
  for (auto& arg : arg_text) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

double NowSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

pid_t StartQuiet(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env) {
  return Start(argv, env, -1);
}

ProcessEnd WaitForEnd(pid_t pid) {
  ProcessEnd end;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return end;
  end.at = NowSeconds();
  end.peak_bytes = double(usage.ru_maxrss) * 1024.0;
  end.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  end.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return end;
}

std::string RunForOutput(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         ProcessEnd* end) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  pid_t pid = Start(argv, env, out[1]);
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
  close(out[0]);
  ProcessEnd ended = WaitForEnd(pid);
  if (end) *end = ended;
  return text;
}

void SetConsoleRunWithoutPauses(std::map<std::string, std::string>* env,
                                const std::string& tmpdir,
                                const std::string& no_sleep_library) {
  mkdir(tmpdir.c_str(), 0700);
  (*env)["TMPDIR"] = tmpdir;
  (*env)["LD_PRELOAD"] = no_sleep_library;
  // In a sanitizer build the preloaded library comes before the runtime.
  const char* asan_options = getenv("ASAN_OPTIONS");
  (*env)["ASAN_OPTIONS"] = std::string(asan_options ? asan_options : "") +
                           ":verify_asan_link_order=0";
  (*env)["DISPLAY"] = "";
  (*env)["WAYLAND_DISPLAY"] = "";
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle]
                           : (values[middle - 1] + values[middle]) / 2;
}

struct MapWatch {
  Display* display = nullptr;
  int damage_event_base = 0;
  Damage damage = 0;  // the whole screen's, once WatchDrawing has been called
  double last_damage = 0;  // NowSeconds() of the last drawing reported
};

namespace {

// The next event of the display, waiting for it until NowSeconds() reaches
// `until`; false when none came. Drawing anywhere on the screen is noted as
// it passes, and the damage taken back, so that the next drawing is reported
// again.
bool NextEvent(MapWatch* watch, XEvent* event, double until) {
  pollfd readable = {ConnectionNumber(watch->display), POLLIN, 0};
  while (!XPending(watch->display)) {
    const double left_ms = (until - NowSeconds()) * 1000;
    if (left_ms <= 0) return false;
    poll(&readable, 1, int(left_ms) + 1);
  }
  XNextEvent(watch->display, event);
  if (watch->damage &&
      event->type == watch->damage_event_base + XDamageNotify) {
    watch->last_damage = NowSeconds();
    XDamageSubtract(watch->display, watch->damage, None, None);
  }
  return true;
}

}  // namespace

MapWatch* OpenMapWatch(const std::string& display) {
  // The server refuses connections while it resets after its last client
  // has gone.
  Display* connection = nullptr;
  for (int tries = 0; !connection && tries < 100; ++tries) {
    connection = XOpenDisplay(display.c_str());
    if (!connection) usleep(20000);
  }
  if (!connection) return nullptr;
  XSelectInput(connection, DefaultRootWindow(connection), SubstructureNotifyMask);
  XSync(connection, False);
  return new MapWatch{connection};
}

bool WatchDrawing(MapWatch* watch) {
  int error_base = 0;
  if (!XDamageQueryExtension(watch->display, &watch->damage_event_base,
                             &error_base))
    return false;
  watch->damage = XDamageCreate(watch->display,
                                DefaultRootWindow(watch->display),
                                XDamageReportNonEmpty);
  XSync(watch->display, False);
  return true;
}

void CloseMapWatch(MapWatch* watch) {
  if (!watch) return;
  if (watch->damage) XDamageDestroy(watch->display, watch->damage);
  XCloseDisplay(watch->display);
  delete watch;
}

void ForgetMaps(MapWatch* watch) {
  XSync(watch->display, True);
}

unsigned long WaitForNextMap(MapWatch* watch, int timeout_ms) {
  const double deadline = NowSeconds() + timeout_ms / 1000.0;
  XEvent event;
  while (NextEvent(watch, &event, deadline))
    // Menus and tooltips are override-redirect; the main window is not.
    if (event.type == MapNotify && !event.xmap.override_redirect)
      return event.xmap.window;
  return 0;
}

double WaitForSettledScreen(MapWatch* watch, int settle_ms, int timeout_ms) {
  const double deadline = NowSeconds() + timeout_ms / 1000.0;
  XEvent event;
  auto quiet_until = [&] {
    return std::min(watch->last_damage + settle_ms / 1000.0, deadline);
  };
  while (NextEvent(watch, &event, quiet_until())) {
  }
  return watch->last_damage;
}

double PeakBytesWithChildren(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  double peak = 0;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) * 1024;
  std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) peak += PeakBytesWithChildren(child);
  return peak;
}
