// The viewer backend: the window is shown by a child process that loads the
// GTK module, and every call here is a message to it. Any-thread calls wait
// for the viewer's answer; a viewer that goes, or does not answer in time,
// hands what its window held to the console, which carries on from there.
#include "window/viewer_client.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "window/window.h"
#include "window/module.h"
#include "window/viewer_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outstanding {
  ViewerOp op;
  int id;     // the control
  int index;  // the line, for list changes
  bool awaited;
};

struct ViewerSide {
  // Guards everything below; `changed` is signalled whenever a message has
  // been read, the viewer has gone, or the worker wakes the main thread.
  std::mutex mutex;
  std::condition_variable changed;
  int socket = -1;
  pid_t pid = -1;
  bool gone = true;      // no viewer, or it went: calls go to the console
  bool reading = false;  // a thread is reading the socket, the lock released
  Clock::duration reply_time = std::chrono::seconds(kViewerReplySeconds);
  uint64_t sent = 0;      // answered requests sent so far
  uint64_t answered = 0;  // answers read so far
  // Requests sent and not answered yet, by number: what the window will
  // hold once each is answered, and whether a caller waits for the answer.
  std::map<uint64_t, Outstanding> outstanding;
  std::map<uint64_t, ViewerMessage> answers;  // until their sender takes them
  bool loop_ended = false;
  int slow_in_a_row = 0;  // answers later than kViewerSlowReplySeconds
  Clock::duration slow_total{};

  // What the window holds, as far as the viewer has answered for it (its
  // controls: as far as they were sent): what the console is given should
  // the viewer go.
  bool window_made = false;
  std::string caption;
  int client_width = 0, client_height = 0;
  std::vector<int> lists, buttons;     // in creation order
  std::map<int, int> list_line_counts;  // by list id
  std::set<int> shown_buttons;
};

// Global: the one viewer of the process.
ViewerSide g_viewer;

const WindowBackend& g_console = kConsoleWindowBackend;

// The lock held: the console takes over with what the window held. Lines the
// viewer had not answered for are the callers' to send to the console.
void HandOverToConsole() {
  if (!g_viewer.window_made) return;
  g_console.create_window(g_viewer.caption.c_str(), 0, 0,
                          g_viewer.client_width, g_viewer.client_height);
  for (int id : g_viewer.lists) {
    g_console.create_list(id, 0, 0, 0, 0, nullptr);
    g_console.adopt_list(id, g_viewer.list_line_counts[id]);
  }
  for (int id : g_viewer.buttons)
    g_console.create_button(id, "", 0, 0, 0, 0, nullptr);
  for (int id : g_viewer.shown_buttons) g_console.show_control(id);
}

// The lock held: the viewer is gone from now on. It is ended, should it
// still run (stopped or stuck), and every waiting thread sees it; a thread
// reading the socket reads its end.
void LoseViewer(bool hand_over = true) {
  if (g_viewer.gone) return;
  g_viewer.gone = true;
  if (g_viewer.pid > 0) kill(g_viewer.pid, SIGKILL);
  shutdown(g_viewer.socket, SHUT_RDWR);
  if (hand_over) HandOverToConsole();
  g_viewer.changed.notify_all();
}

// The lock held: the viewer has made `request`'s change, so the window holds
// it whoever takes the answer, and whenever the viewer goes after.
void Acknowledge(const Outstanding& request) {
  if (request.op == ViewerOp::kListInsert) {
    // Counted as the window counts, so that the console takes over the
    // same number.
    auto count = g_viewer.list_line_counts.find(request.id);
    if (count != g_viewer.list_line_counts.end() && request.index >= 0 &&
        request.index <= count->second)
      ++count->second;
  } else if (request.op == ViewerOp::kShowControl) {
    for (int button : g_viewer.buttons)
      if (button == request.id) g_viewer.shown_buttons.insert(request.id);
  }
}

// The lock held. An answer to no request, or anything the viewer has no
// business sending, means the viewer is broken: it is lost.
void Receive(ViewerMessage&& message) {
  if (message.op == ViewerOp::kLoopEnded) {
    g_viewer.loop_ended = true;
    return;
  }
  auto request = g_viewer.outstanding.find(g_viewer.answered + 1);
  if (message.op != ViewerOp::kAnswer ||
      request == g_viewer.outstanding.end()) {
    LoseViewer();
    return;
  }
  const uint64_t number = ++g_viewer.answered;
  Acknowledge(request->second);
  if (request->second.awaited) g_viewer.answers[number] = std::move(message);
  g_viewer.outstanding.erase(request);
}

// The lock held: waits until `ready()` or the viewer has gone. The socket is
// read by whichever waiting thread comes first, the lock released meanwhile.
// At `deadline` the viewer counts as gone when `lose_at_deadline`, else the
// wait just ends. Returns ready().
template <class Ready>
bool Await(std::unique_lock<std::mutex>& lock, Ready ready,
           Clock::time_point deadline, bool lose_at_deadline) {
  while (!ready() && !g_viewer.gone) {
    if (Clock::now() >= deadline) {
      if (lose_at_deadline) LoseViewer();
      break;
    }
    if (g_viewer.reading) {
      g_viewer.changed.wait_until(lock, deadline);
      continue;
    }
    g_viewer.reading = true;
    lock.unlock();
    ViewerMessage message;
    ViewerIo io = ReadViewerMessage(g_viewer.socket, &message, deadline,
                                    kViewerMaxAnswerText);
    lock.lock();
    g_viewer.reading = false;
    if (io == ViewerIo::kDone) Receive(std::move(message));
    if (io == ViewerIo::kClosed) LoseViewer();
    g_viewer.changed.notify_all();
  }
  return ready();
}

// The lock held: sends `message`; false when the viewer is gone or goes.
bool Send(const ViewerMessage& message) {
  if (g_viewer.gone) return false;
  if (WriteViewerMessage(g_viewer.socket, message,
                         Clock::now() + g_viewer.reply_time) == ViewerIo::kDone)
    return true;
  LoseViewer();
  return false;
}

// The lock held: sends a request that the viewer answers; false when the
// viewer is gone or goes. Returns its number.
bool SendRequest(const ViewerMessage& message, bool awaited, uint64_t* number) {
  if (!Send(message)) return false;
  *number = ++g_viewer.sent;
  g_viewer.outstanding[*number] = {message.op, message.args[0],
                                   message.args[1], awaited};
  return true;
}

// The lock held: an answer took `took`. A viewer slow too often counts as
// gone, so that it cannot hold a run up for long however it is slow.
void NoteReplyTime(Clock::duration took) {
  if (took <= std::chrono::seconds(kViewerSlowReplySeconds)) {
    g_viewer.slow_in_a_row = 0;
    return;
  }
  g_viewer.slow_total += took;
  if (++g_viewer.slow_in_a_row >= kViewerSlowRepliesInARow ||
      g_viewer.slow_total >= std::chrono::seconds(kViewerSlowTotalSeconds))
    LoseViewer();
}

// The lock held: sends a request and waits up to `reply_time` for its
// answer; none when the viewer is gone or goes first. The viewer's start
// (`timed` false) may take long without counting as slow.
std::optional<ViewerMessage> Request(std::unique_lock<std::mutex>& lock,
                                     ViewerMessage message,
                                     Clock::duration reply_time,
                                     bool timed = true) {
  uint64_t number = 0;
  const Clock::time_point sent_at = Clock::now();
  if (!SendRequest(message, /*awaited=*/true, &number)) return std::nullopt;
  if (!Await(lock, [&] { return g_viewer.answered >= number; },
             sent_at + reply_time, /*lose_at_deadline=*/true))
    return std::nullopt;
  auto answer = g_viewer.answers.extract(number);
  // The answer stands even when its lateness makes the viewer count as gone.
  if (timed) NoteReplyTime(Clock::now() - sent_at);
  return std::move(answer.mapped());
}
std::optional<ViewerMessage> Request(std::unique_lock<std::mutex>& lock,
                                     ViewerMessage message) {
  return Request(lock, std::move(message), g_viewer.reply_time);
}

// The lock held: sends a request whose answer nobody waits for; false when
// the viewer is gone or goes. The window's controls are made this way, one
// after another without a round trip each: a viewer that fails to make one
// fails the next call that waits, which hands the window to the console.
bool Post(const ViewerMessage& message) {
  uint64_t number = 0;
  return SendRequest(message, /*awaited=*/false, &number);
}

ViewerMessage Message(ViewerOp op, std::initializer_list<int> args,
                      std::string text = "") {
  ViewerMessage message;
  message.op = op;
  int i = 0;
  for (int arg : args) message.args[i++] = arg;
  message.text = std::move(text);
  return message;
}

// A font is only its face and size here; the viewer makes its own.
WindowFont* CreateFont(const char* face, int points) {
  return new WindowFont{face, points, nullptr};
}
void DeleteFont(WindowFont* font) { delete font; }

int FontPoints(const WindowFont* font) { return font ? font->points : 0; }
std::string FontFace(const WindowFont* font) { return font ? font->face : ""; }

bool CreateWindow(const char* caption, int x, int y, int client_width,
                  int client_height) {
  std::unique_lock lock(g_viewer.mutex);
  g_viewer.window_made = false;
  g_viewer.lists.clear();
  g_viewer.buttons.clear();
  g_viewer.list_line_counts.clear();
  g_viewer.shown_buttons.clear();
  g_viewer.loop_ended = false;
  // The first answer comes once GTK has started and opened the display:
  // always given the full time, which tests shorten only for a window that
  // stands.
  auto answer = Request(lock,
                        Message(ViewerOp::kCreateWindow,
                                {x, y, client_width, client_height}, caption),
                        std::max(g_viewer.reply_time,
                                 Clock::duration(std::chrono::seconds(
                                     kViewerReplySeconds))),
                        /*timed=*/false);
  if (answer && answer->args[0]) {
    g_viewer.window_made = true;
    g_viewer.caption = caption;
    g_viewer.client_width = client_width;
    g_viewer.client_height = client_height;
    return true;
  }
  LoseViewer();
  lock.unlock();
  return g_console.create_window(caption, x, y, client_width, client_height);
}

void CreateList(int id, int x, int y, int width, int height,
                WindowFont* font) {
  std::unique_lock lock(g_viewer.mutex);
  if (Post(Message(ViewerOp::kCreateList,
                   {id, x, y, width, height, FontPoints(font)},
                   FontFace(font)))) {
    if (!g_viewer.list_line_counts.count(id)) g_viewer.lists.push_back(id);
    g_viewer.list_line_counts[id] = 0;
    return;
  }
  lock.unlock();
  g_console.create_list(id, x, y, width, height, nullptr);
}

void CreatePicture(int id, int x, int y, int width, int height,
                   const RgbBitmap& bitmap) {
  std::unique_lock lock(g_viewer.mutex);
  std::string rgb(bitmap.rgb.begin(), bitmap.rgb.end());
  if (Post(Message(ViewerOp::kCreatePicture,
                   {id, x, y, width, height, bitmap.width}, std::move(rgb))))
    return;
  lock.unlock();
  g_console.create_picture(id, x, y, width, height, bitmap);
}

void CreateButton(int id, const char* label, int x, int y, int width,
                  int height, WindowFont* font) {
  std::unique_lock lock(g_viewer.mutex);
  std::string text = std::string(label) + '\0' + FontFace(font);
  if (Post(Message(ViewerOp::kCreateButton,
                   {id, x, y, width, height, FontPoints(font)},
                   std::move(text)))) {
    g_viewer.buttons.push_back(id);
    return;
  }
  lock.unlock();
  g_console.create_button(id, label, x, y, width, height, nullptr);
}

void HideControl(int id) {
  std::unique_lock lock(g_viewer.mutex);
  if (Post(Message(ViewerOp::kHideControl, {id}))) {
    g_viewer.shown_buttons.erase(id);
    return;
  }
  lock.unlock();
  g_console.hide_control(id);
}

// While nothing comes from the viewer, it is asked every reply time whether
// it still answers, so that one frozen after the run still lets it end.
void RunEventLoop() {
  std::unique_lock lock(g_viewer.mutex);
  g_viewer.loop_ended = false;
  if (Send(Message(ViewerOp::kRunEventLoop, {}))) {
    while (!g_viewer.gone &&
           !Await(lock, [] { return g_viewer.loop_ended; },
                  Clock::now() + g_viewer.reply_time,
                  /*lose_at_deadline=*/false))
      Request(lock, Message(ViewerOp::kPing, {}));
  }
  if (g_viewer.loop_ended) return;
  lock.unlock();
  g_console.run_event_loop();
}

// The worker's calls go to the viewer from its own thread: the main thread
// only waits.
void ServeUntil(const std::atomic<bool>& done) {
  std::unique_lock lock(g_viewer.mutex);
  g_viewer.changed.wait(lock, [&] { return done.load(); });
}

void Wake() {
  std::lock_guard lock(g_viewer.mutex);
  g_viewer.changed.notify_all();
}

void DestroyWindow() {
  std::unique_lock lock(g_viewer.mutex);
  if (!g_viewer.gone) Request(lock, Message(ViewerOp::kDestroyWindow, {}));
  // The viewer has answered, or is gone: either way it is ended and reaped.
  LoseViewer(/*hand_over=*/false);
  if (g_viewer.pid > 0) waitpid(g_viewer.pid, nullptr, 0);
  g_viewer.pid = -1;
  // Nobody reads any more: the worker has ended.
  if (g_viewer.socket >= 0) close(g_viewer.socket);
  g_viewer.socket = -1;
  g_viewer.window_made = false;
  lock.unlock();
  g_console.destroy_window();
}

void AdoptList(int, int) {}

void ListInsert(int id, int index, const std::string& text) {
  std::unique_lock lock(g_viewer.mutex);
  if (Request(lock, Message(ViewerOp::kListInsert, {id, index}, text))) return;
  lock.unlock();
  g_console.list_insert(id, index, text);
}

void ListReplace(int id, int index, const std::string& text) {
  std::unique_lock lock(g_viewer.mutex);
  if (Request(lock, Message(ViewerOp::kListReplace, {id, index}, text))) return;
  lock.unlock();
  g_console.list_replace(id, index, text);
}

void ShowControl(int id) {
  std::unique_lock lock(g_viewer.mutex);
  if (Request(lock, Message(ViewerOp::kShowControl, {id}))) return;
  lock.unlock();
  g_console.show_control(id);
}

// The viewer's process: the window module serves the window until the
// program ends it or goes; the process ends with it. Its output goes
// nowhere, so that GTK's complaints never mix with the log.
[[noreturn]] void RunViewer(int socket, pid_t program) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) _exit(0);
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    if (null_fd > STDERR_FILENO) close(null_fd);
  }
  // Nothing the program inherited or opened reaches code in the viewer but
  // the socket: a descriptor it is handed could be used or passed on.
  if (socket > STDERR_FILENO + 1)
    close_range(STDERR_FILENO + 1, unsigned(socket) - 1, 0);
  close_range(unsigned(socket) + 1, ~0U, 0);
  // No display, or no GTK: the program reads the end of the socket and the
  // console shows the run.
  const WindowModule* module = LoadGtkWindowModule();
  if (!module || !module->open_display()) _exit(0);
  _exit(module->serve_viewer(socket));
}

Clock::duration ReplyTime() {
  // Tests that stop a viewer on purpose wait less than a user would.
  const char* test_time = std::getenv("DBUPDATE_TEST_VIEWER_REPLY_MS");
  if (test_time && std::atoi(test_time) > 0)
    return std::chrono::milliseconds(std::atoi(test_time));
  return std::chrono::seconds(kViewerReplySeconds);
}

}  // namespace

const WindowBackend kViewerWindowBackend = {
    "viewer",      CreateFont,   DeleteFont,  CreateWindow, CreateList,
    CreatePicture, CreateButton, HideControl, RunEventLoop, ServeUntil,
    DestroyWindow, AdoptList,    ListInsert,  ListReplace,  ShowControl,
    Wake,
};

bool StartWindowViewer() {
  std::lock_guard lock(g_viewer.mutex);
  if (!g_viewer.gone) return true;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return false;
  const pid_t program = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(pair[0]);
    RunViewer(pair[1], program);
  }
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    return false;
  }
  // The new viewer waits on this processor until the program blocks or the
  // scheduler moves one of them, a few ms of the window's start; the program
  // has nothing to show before the viewer has started GTK.
  sched_yield();
  g_viewer.socket = pair[0];
  g_viewer.pid = pid;
  g_viewer.gone = false;
  g_viewer.reply_time = ReplyTime();
  g_viewer.sent = g_viewer.answered = 0;
  g_viewer.outstanding.clear();
  g_viewer.answers.clear();
  g_viewer.slow_in_a_row = 0;
  g_viewer.slow_total = Clock::duration();
  return true;
}
