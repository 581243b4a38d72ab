// Random ports from 20000-32767: the kernel's range for outgoing connections
// starts at 32768, so these collide only with other listening servers.
#include "tests/support/loopback_port.h"

#include <unistd.h>

#include <random>

int StartOnLoopbackPort(const std::function<ServerStart(int port)>& start) {
  std::minstd_rand random(std::random_device{}() ^ unsigned(getpid()));
  std::uniform_int_distribution<int> ports(20000, 32767);
  for (int tries = 0; tries < 20; ++tries) {
    const int port = ports(random);
    switch (start(port)) {
      case ServerStart::kStarted:
        return port;
      case ServerStart::kFailed:
        return 0;
      case ServerStart::kPortTaken:
        break;
    }
  }
  return 0;
}

bool LogSaysPortTaken(const std::string& log) {
  return log.find("Address already in use") != std::string::npos;
}
