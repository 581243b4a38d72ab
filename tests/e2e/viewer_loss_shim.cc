// Loaded with LD_PRELOAD into the tool, where only its window viewer calls
// GTK: records every line the viewer puts into its list, and makes the
// viewer go at a named moment, as a test asks through the environment:
//   DBUPDATE_TEST_TRANSCRIPT  file that receives each line shown, one a line
//   DBUPDATE_TEST_LOSS        kill, segv, stop, server, wm-server or destroy;
//                             or the viewer breaks: flood (answers to nothing,
//                             16 MiB each, without end), flood-small (empty
//                             ones), slow (each later line answered after
//                             2.5 s)
//   DBUPDATE_TEST_LOSS_AT     start (the window just made), controls (the
//                             list being made), mid-run (the third progress
//                             line), after-run (a moment after Close shows)
//                             or close-answered (right after the viewer has
//                             sent its answer to the Close call)
//   DBUPDATE_TEST_SERVER_PID, DBUPDATE_TEST_WM_PID  for server and wm-server
// GTK's functions are interposed: the module binds to the first definition.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

using Widget = void;

// A function of GTK or GDK, by name.
void* Real(const char* name) {
  for (const char* library : {"libgtk-3.so.0", "libgdk-3.so.0"}) {
    if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD))
      if (void* function = dlsym(handle, name)) return function;
  }
  std::abort();
}
template <class F>
F RealAs(const char* name) {
  return reinterpret_cast<F>(Real(name));
}

bool IsA(Widget* widget, const char* type_getter) {
  auto get_type = RealAs<unsigned long (*)()>(type_getter);
  auto is_a = RealAs<int (*)(void*, unsigned long)>(
      "g_type_check_instance_is_a");
  return is_a(widget, get_type());
}

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Global: the window's X id, once made.
unsigned long g_window_xid = 0;
// Global: the viewer's socket, once it has sent on it.
int g_socket = -1;
// Global: every later line is answered slowly.
bool g_slow = false;

using SendFunction = ssize_t (*)(int, const void*, size_t, int);
SendFunction RealSend() {
  static auto real = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "send"));
  return real;
}

// Answers nobody asked for, as fast as the socket takes them.
void Flood(uint32_t text_size) {
  std::thread([text_size] {
    std::string frame(40 + size_t(text_size), 'x');
    const uint32_t header[10] = {15 /* kAnswer */, 1, 0, 0, 0, 0, 0, 0, 0,
                                 text_size};
    std::memcpy(frame.data(), header, sizeof header);
    while (RealSend()(g_socket, frame.data(), frame.size(), MSG_NOSIGNAL) > 0) {
    }
  }).detach();
}

void Record(const char* text) {
  std::string path = Setting("DBUPDATE_TEST_TRANSCRIPT");
  if (path.empty()) return;
  int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  std::string line = std::string(text ? text : "") + "\n";
  ssize_t written = write(file, line.data(), line.size());
  (void)written;
  close(file);
}

void Signal(const char* pid_setting, int signal) {
  int pid = std::atoi(Setting(pid_setting).c_str());
  if (pid > 0) kill(pid, signal);
}

// Another client destroys the window.
void DestroyFromOutside() {
  std::string xid = std::to_string(g_window_xid);
  const char* argv[] = {"/usr/bin/xdotool", "windowclose", xid.c_str(),
                        nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr,
                  const_cast<char* const*>(argv), environ) == 0)
    waitpid(pid, nullptr, 0);
}

void Lose() {
  std::string loss = Setting("DBUPDATE_TEST_LOSS");
  if (loss == "kill") raise(SIGKILL);
  if (loss == "segv") raise(SIGSEGV);
  if (loss == "stop") raise(SIGSTOP);
  if (loss == "server") Signal("DBUPDATE_TEST_SERVER_PID", SIGKILL);
  if (loss == "wm-server") {
    Signal("DBUPDATE_TEST_WM_PID", SIGTERM);
    usleep(100000);
    Signal("DBUPDATE_TEST_SERVER_PID", SIGTERM);
  }
  if (loss == "destroy") DestroyFromOutside();
  if (loss == "flood") Flood(16u << 20);
  if (loss == "flood-small") Flood(0);
  if (loss == "slow") g_slow = true;
}

void MaybeSlow() {
  if (g_slow) usleep(2500000);
}

bool LossAt(const char* moment) {
  return Setting("DBUPDATE_TEST_LOSS_AT") == moment;
}

}  // namespace

extern "C" void gtk_widget_realize(Widget* widget) {
  static auto real = RealAs<void (*)(Widget*)>("gtk_widget_realize");
  real(widget);
  if (g_window_xid || !IsA(widget, "gtk_window_get_type")) return;
  auto get_window = RealAs<void* (*)(Widget*)>("gtk_widget_get_window");
  auto xid = RealAs<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
  g_window_xid = xid(get_window(widget));
  if (LossAt("start")) Lose();
}

extern "C" Widget* gtk_tree_view_new_with_model(void* model) {
  static auto real =
      RealAs<Widget* (*)(void*)>("gtk_tree_view_new_with_model");
  if (LossAt("controls")) Lose();
  return real(model);
}

// The module calls these two with one column: (..., 0, text, -1).
extern "C" void gtk_list_store_insert_with_values(void* store, void* iter,
                                                  int position, ...) {
  static auto real = RealAs<void (*)(void*, void*, int, ...)>(
      "gtk_list_store_insert_with_values");
  va_list args;
  va_start(args, position);
  int column = va_arg(args, int);
  const char* text = va_arg(args, const char*);
  va_end(args);
  MaybeSlow();
  real(store, iter, position, column, text, -1);
  Record(text);
}

extern "C" void gtk_list_store_set(void* store, void* iter, ...) {
  static auto real =
      RealAs<void (*)(void*, void*, ...)>("gtk_list_store_set");
  static int calls = 0;
  va_list args;
  va_start(args, iter);
  int column = va_arg(args, int);
  const char* text = va_arg(args, const char*);
  va_end(args);
  if (++calls == 3 && LossAt("mid-run")) Lose();
  MaybeSlow();
  real(store, iter, column, text, -1);
  Record(text);
}

// Global: Close has been shown, so the viewer's next message is its answer.
bool g_close_shown = false;

extern "C" void gtk_widget_show(Widget* widget) {
  static auto real = RealAs<void (*)(Widget*)>("gtk_widget_show");
  real(widget);
  // Only Close is shown this way, when the run is over.
  if (!IsA(widget, "gtk_button_get_type")) return;
  g_close_shown = true;
  if (LossAt("after-run"))
    std::thread([] {
      usleep(300000);
      Lose();
    }).detach();
}

// The viewer's messages to the program; in the program itself Close is never
// shown, so its own go through untouched.
extern "C" ssize_t send(int socket, const void* bytes, size_t size, int flags) {
  g_socket = socket;
  ssize_t sent = RealSend()(socket, bytes, size, flags);
  if (g_close_shown && LossAt("close-answered")) Lose();
  return sent;
}
