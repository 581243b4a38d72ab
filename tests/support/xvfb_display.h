// A virtual X display for tests that open windows: an Xvfb server on a free
// display number, optionally with a window manager, stopped when done.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

struct XvfbDisplay {
  std::string name;            ///< for DISPLAY, e.g. ":3"
  pid_t server = -1;
  pid_t window_manager = -1;   ///< -1 when none was started
};

/// Starts Xvfb (1280 x 1024, 24-bit) on a display number the server picks
/// itself, and waits until it accepts connections. false, with `err`, on
/// failure. Does not change this process's DISPLAY.
bool StartXvfb(XvfbDisplay* display, std::string* err);
/// Starts a window manager on the display, so that windows get frames and
/// close requests come as they would on a desktop; waits until it runs.
bool StartWindowManager(XvfbDisplay* display, std::string* err);
/// Both of the above. The window manager is given a second and third try
/// on a fresh server: right after another server was killed, it now and then
/// fails to start.
bool StartDisplayWithManager(XvfbDisplay* display, std::string* err);
/// Stops the window manager and the server, if running.
void StopXvfb(XvfbDisplay* display);

/// For a test program whose tests open windows: starts Xvfb before the first
/// test and points this process's DISPLAY at it (and sets NO_AT_BRIDGE=1,
/// as there is no accessibility bus); stops it after the last.
/// Register with testing::AddGlobalTestEnvironment(new XvfbEnvironment).
class XvfbEnvironment : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  XvfbDisplay display;
};
