// What the process benchmarks share: starting a program with its output
// discarded, timing it from exec to exit with its peak memory, watching for
// its first top-level window on an X display, and medians.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

/// Seconds on the monotonic clock.
double NowSeconds();

/// Starts argv[0] with the benchmark's environment changed by `env` (an
/// empty value removes the variable); its standard output and error go to
/// /dev/null. -1 when it cannot be started.
pid_t StartQuiet(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env);

struct ProcessEnd {
  double at = 0;          ///< NowSeconds() when it was reaped
  double peak_bytes = 0;  ///< peak resident size (ru_maxrss)
  double cpu_seconds = 0; ///< user and system time
  bool exited_zero = false;
};
/// Waits for `pid` to end, without a time limit.
ProcessEnd WaitForEnd(pid_t pid);

/// Starts a program that prints to its standard output and returns that
/// output once the program has ended; `end` (may be null) gets its end.
std::string RunForOutput(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         ProcessEnd* end);

/// Sets `env` up for a run of a packed tool on the console: no display, the
/// pause after each batch taken out by preloading `no_sleep_library`, and
/// `tmpdir` (made here) as its TMPDIR.
void SetConsoleRunWithoutPauses(std::map<std::string, std::string>* env,
                                const std::string& tmpdir,
                                const std::string& no_sleep_library);

/// The median of `values` (the mean of the middle two for an even count).
double Median(std::vector<double> values);

/// A connection to an X display that sees every top-level window mapped on
/// it from the moment it is opened.
struct MapWatch;
MapWatch* OpenMapWatch(const std::string& display);
void CloseMapWatch(MapWatch* watch);
/// Drops what the display reported so far: call before starting a program.
void ForgetMaps(MapWatch* watch);
/// Waits up to timeout_ms for a top-level window to be mapped and returns
/// it, or 0.
unsigned long WaitForNextMap(MapWatch* watch, int timeout_ms);

/// From now on notes every drawing anywhere on the display (for
/// WaitForSettledScreen); false when the display cannot report drawing.
bool WatchDrawing(MapWatch* watch);
/// Waits until nothing has been drawn anywhere on the display for
/// `settle_ms` (or timeout_ms have passed) and returns NowSeconds() of the
/// last drawing: the moment the screen first showed all it settles on. The
/// server reports each drawing as it happens, so the watch takes no time
/// from the programs it watches, as reading back the picture would.
double WaitForSettledScreen(MapWatch* watch, int settle_ms, int timeout_ms);

/// The peak resident size (VmHWM) of `pid` and all its descendants added
/// together, while they run.
double PeakBytesWithChildren(pid_t pid);
