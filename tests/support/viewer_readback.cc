// The tests' side of the viewer's read-back socket: the socket is named for
// this test process before any viewer starts, so that every viewer it forks
// serves the read-back there.
#include "tests/support/viewer_readback.h"

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/gtk_readback.h"
#include "window/viewer_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string SocketName() {
  return "dbupdate-test-readback-" + std::to_string(getpid());
}

// Before main, so before any viewer is forked.
const bool kSocketNamed =
    setenv(kReadbackSocketVariable, SocketName().c_str(), 1) == 0;

std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, size_t(length)) : std::string();
}

int Connect() {
  int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_un address = ReadbackAddress(SocketName(), &length);
  if (connect(connection, reinterpret_cast<const sockaddr*>(&address),
              length) == 0)
    return connection;
  close(connection);
  return -1;
}

// The viewer's answer; none when no viewer runs or it goes first. A viewer
// still starting is waited for.
std::optional<ViewerMessage> Ask(ReadbackOp op, int id = 0) {
  if (!kSocketNamed) return std::nullopt;
  int connection = -1;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
  while ((connection = Connect()) < 0) {
    if (ViewerProcessId() < 0 || Clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ViewerMessage request;
  request.op = ViewerOp(op);
  request.args[0] = id;
  ViewerMessage answer;
  const bool answered =
      WriteViewerMessage(connection, request, Clock::time_point::max()) ==
          ViewerIo::kDone &&
      ReadViewerMessage(connection, &answer, Clock::time_point::max(),
                        kViewerMaxText) == ViewerIo::kDone;
  close(connection);
  if (!answered) return std::nullopt;
  return answer;
}

}  // namespace

ViewerControlState InspectViewerControl(int id) {
  ViewerControlState state;
  auto answer = Ask(ReadbackOp::kInspectControl, id);
  if (!answer) return state;
  const int32_t* a = answer->args;
  state.exists = a[0];
  state.shown = a[1];
  state.focused = a[2];
  state.x = a[3];
  state.y = a[4];
  state.width = a[5];
  state.height = a[6];
  state.selected_row = a[7];
  for (size_t start = 0, end;
       (end = answer->text.find('\n', start)) != std::string::npos;
       start = end + 1)
    state.lines.push_back(answer->text.substr(start, end - start));
  return state;
}

ViewerWindowState InspectViewerWindow() {
  ViewerWindowState state;
  auto answer = Ask(ReadbackOp::kInspectWindow);
  if (!answer) return state;
  state.exists = answer->args[0];
  state.client_width = answer->args[1];
  state.client_height = answer->args[2];
  state.title = answer->text;
  return state;
}

void ViewerRequestClose() { Ask(ReadbackOp::kRequestClose); }
void ViewerClickButton(int id) { Ask(ReadbackOp::kClickButton, id); }

// The viewer is forked without an exec: the one child, of any of this
// process's threads, that runs this program's own file. A child that has
// ended shows no file.
int ViewerProcessId() {
  const std::string self = LinkTarget("/proc/self/exe");
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int viewer = -1;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name +
                           "/children");
    for (int child; viewer < 0 && children >> child;)
      if (LinkTarget("/proc/" + std::to_string(child) + "/exe") == self)
        viewer = child;
  }
  closedir(tasks);
  return viewer;
}
