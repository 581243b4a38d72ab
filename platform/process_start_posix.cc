// Standard descriptors and signal dispositions at start, on POSIX systems.
#include "platform/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

void PrepareProcessStart() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    // The lowest free number is taken, which is this one.
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd != fd && null_fd >= 0) close(null_fd);
  }
  // Writes to a closed pipe or a hung-up terminal then fail with an error
  // that the console backend passes over.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
}

void ClosePrivateMemory() { prctl(PR_SET_DUMPABLE, 0); }
