// Loaded with LD_PRELOAD into the tool: the worker's pause after a batch
// (nanosleep) number DBUPDATE_TEST_HOLD_AT lasts while the file named by
// DBUPDATE_TEST_HOLD_FILE exists, so that a test holds a run in its middle
// for as long as it needs, whatever the machine's speed. Only the process
// that loaded it holds; its window viewer, a child, sleeps as asked.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

const pid_t g_program = getpid();
std::atomic<int> g_pauses{0};

// clock_nanosleep, as this library defines nanosleep itself.
int Sleep(const timespec* wanted, timespec* left) {
  int error = clock_nanosleep(CLOCK_REALTIME, 0, wanted, left);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

// The worker's pause begins with a sleep of exactly 100 ms, the time left
// written back over the time asked for (one timespec for both). Other
// sleepers are not counted: the SQLite driver's wait for a lock that a test's
// reader holds also sleeps on one timespec, but for 10 ms, and holding the
// run there would hold the lock and starve the reader.
extern "C" int nanosleep(const timespec* wanted, timespec* left) {
  const char* hold_at = std::getenv("DBUPDATE_TEST_HOLD_AT");
  const char* hold_file = std::getenv("DBUPDATE_TEST_HOLD_FILE");
  if (getpid() == g_program && wanted == left && wanted->tv_sec == 0 &&
      wanted->tv_nsec == 100'000'000 && hold_at && hold_file &&
      ++g_pauses == std::atoi(hold_at)) {
    const timespec poll = {0, 10'000'000};
    while (access(hold_file, F_OK) == 0) Sleep(&poll, nullptr);
  }
  return Sleep(wanted, left);
}
