// Xvfb started with -displayfd: the server claims the first free display
// number and writes it to the pipe once it is ready.
#include "tests/support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "tests/support/subprocess.h"

namespace {

// Runs argv with its standard streams on the null device; `keep_fd` (or -1)
// stays open in it.
pid_t SpawnQuiet(const std::vector<std::string>& argv, int keep_fd,
                 const std::string& display = "") {
  ProcessOptions options;
  options.argv = argv;
  options.output_path = "/dev/null";
  options.inherited_fd = keep_fd;
  if (!display.empty()) options.env["DISPLAY"] = display;
  return StartProcess(options);
}

void Stop(pid_t* pid) {
  if (*pid <= 0) return;
  StopProcess(*pid, SIGTERM, 10);
  *pid = -1;
}

// Whether a window manager has announced itself on the display's root window.
bool WindowManagerRunning(const std::string& display) {
  ProcessOptions options;
  options.argv = {"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"};
  options.env["DISPLAY"] = display;
  options.timeout_seconds = 5;
  ProcessResult result = RunProcess(options);
  return result.exit_code == 0 &&
         result.out.find("window id") != std::string::npos;
}

}  // namespace

bool StartXvfb(XvfbDisplay* display, std::string* err) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    *err = "pipe failed";
    return false;
  }
  display->server = SpawnQuiet({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]),
                                "-screen", "0", "1280x1024x24", "-nolisten",
                                "tcp"},
                               ready[1]);
  close(ready[1]);
  std::string number;
  pollfd wait_for_number = {ready[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos &&
         poll(&wait_for_number, 1, 20000) > 0) {
    char buffer[16];
    ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, size_t(got));
  }
  close(ready[0]);
  if (display->server < 0 || number.find('\n') == std::string::npos) {
    Stop(&display->server);
    *err = "Xvfb did not start";
    return false;
  }
  number.resize(number.find('\n'));
  display->name = std::string(1, ':') + number;
  return true;
}

bool StartWindowManager(XvfbDisplay* display, std::string* err) {
  display->window_manager =
      SpawnQuiet({"/usr/bin/openbox", "--sm-disable"}, -1, display->name);
  for (int tries = 0; tries < 100; ++tries) {
    if (WindowManagerRunning(display->name)) return true;
    usleep(100000);
  }
  Stop(&display->window_manager);
  *err = "openbox did not start on " + display->name;
  return false;
}

bool StartDisplayWithManager(XvfbDisplay* display, std::string* err) {
  for (int tries = 0; tries < 3; ++tries) {
    if (!StartXvfb(display, err)) return false;
    if (StartWindowManager(display, err)) return true;
    StopXvfb(display);
  }
  return false;
}

void StopXvfb(XvfbDisplay* display) {
  Stop(&display->window_manager);
  Stop(&display->server);
}

void XvfbEnvironment::SetUp() {
  std::string err;
  ASSERT_TRUE(StartXvfb(&display, &err)) << err;
  setenv("DISPLAY", display.name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // No accessibility bus runs beside the virtual display; without this GTK
  // would look for one over D-Bus.
  setenv("NO_AT_BRIDGE", "1", 1);
}

void XvfbEnvironment::TearDown() { StopXvfb(&display); }
