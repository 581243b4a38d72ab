// The viewer's loop, inside the GTK window module: the program's messages
// are read on the main thread as GLib watches the socket, carried out through
// the GTK backend and answered in order. The viewer ends when the program
// ends it, when the program goes, and when the window is destroyed by
// another client; a display that goes ends it through GDK itself.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "window/window.h"
#include "window/viewer/gtk_window.h"
#include "window/viewer_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ViewerServing {
  int socket = -1;
  bool loop_requested = false;
  bool finished = false;
  std::map<std::pair<std::string, int>, WindowFont*> fonts;
};

// Global: the viewer's one connection to its program.
ViewerServing g_serving;

const WindowBackend& g_gtk_backend = kGtkWindowBackend;

// A program that no longer reads has gone, and the viewer with it.
void Send(ViewerMessage message) {
  if (WriteViewerMessage(g_serving.socket, message, Clock::time_point::max()) !=
      ViewerIo::kDone)
    _exit(0);
}

WindowFont* Font(const std::string& face, int points) {
  if (face.empty()) return nullptr;
  WindowFont*& font = g_serving.fonts[{face, points}];
  if (!font) font = g_gtk_backend.create_font(face.c_str(), points);
  return font;
}

RgbBitmap Bitmap(int width, const std::string& rgb) {
  RgbBitmap bitmap;
  if (width <= 0 || rgb.size() % (3 * size_t(width)) != 0) return bitmap;
  bitmap.width = width;
  bitmap.height = int(rgb.size() / (3 * size_t(width)));
  bitmap.rgb.assign(rgb.begin(), rgb.end());
  return bitmap;
}

// Whether `op` is part of making the window; the window is shown, whole,
// with the first message that is not.
bool MakesTheWindow(ViewerOp op) {
  return op == ViewerOp::kCreateWindow || op == ViewerOp::kCreateList ||
         op == ViewerOp::kCreatePicture || op == ViewerOp::kCreateButton ||
         op == ViewerOp::kHideControl;
}

void Carry(const ViewerMessage& message) {
  const int32_t* a = message.args;
  if (!MakesTheWindow(message.op)) ShowGtkWindow();
  const std::string& text = message.text;
  ViewerMessage answer;
  answer.op = ViewerOp::kAnswer;
  switch (message.op) {
    case ViewerOp::kCreateWindow:
      answer.args[0] =
          g_gtk_backend.create_window(text.c_str(), a[0], a[1], a[2], a[3]);
      break;
    case ViewerOp::kCreateList:
      g_gtk_backend.create_list(a[0], a[1], a[2], a[3], a[4], Font(text, a[5]));
      break;
    case ViewerOp::kCreatePicture:
      g_gtk_backend.create_picture(a[0], a[1], a[2], a[3], a[4],
                                   Bitmap(a[5], text));
      break;
    case ViewerOp::kCreateButton: {
      size_t end = text.find('\0');
      std::string label = text.substr(0, end);
      std::string face = end == std::string::npos ? "" : text.substr(end + 1);
      g_gtk_backend.create_button(a[0], label.c_str(), a[1], a[2], a[3], a[4],
                                  Font(face, a[5]));
      break;
    }
    case ViewerOp::kHideControl:
      g_gtk_backend.hide_control(a[0]);
      break;
    case ViewerOp::kRunEventLoop:
      g_serving.loop_requested = true;  // answered when the loop ends
      return;
    case ViewerOp::kListInsert:
      g_gtk_backend.list_insert(a[0], a[1], text);
      break;
    case ViewerOp::kListReplace:
      g_gtk_backend.list_replace(a[0], a[1], text);
      break;
    case ViewerOp::kShowControl:
      g_gtk_backend.show_control(a[0]);
      break;
    case ViewerOp::kDestroyWindow:
      g_gtk_backend.destroy_window();
      g_serving.finished = true;
      break;
    default:  // kPing, and nothing else is sent to a viewer
      break;
  }
  // A window destroyed by another client has not made the change: the
  // program is left to tell the console.
  if (GtkWindowWentByItself()) _exit(0);
  Send(std::move(answer));
}

// Whether a message comes within `wait`.
bool MessageComesWithin(std::chrono::milliseconds wait) {
  pollfd readable = {g_serving.socket, POLLIN, 0};
  return poll(&readable, 1, int(wait.count())) > 0;
}

// The program's next call follows the answer to the one before within a
// fraction of a millisecond when the worker has several to make (the run's
// first lines, a line and its progress). Carrying them on before the loop
// gets to paint puts them in one frame, rather than one frame each with a
// frame interval between; the paint waits at most kHeldPaint for it.
constexpr std::chrono::milliseconds kFollowingMessage{1};
constexpr std::chrono::milliseconds kHeldPaint{20};

gboolean OnReadable(int, GIOCondition, gpointer) {
  const Clock::time_point paint_held_until = Clock::now() + kHeldPaint;
  do {
    ViewerMessage message;
    if (ReadViewerMessage(g_serving.socket, &message, Clock::time_point::max(),
                          kViewerMaxText) != ViewerIo::kDone)
      _exit(0);  // the program has gone
    Carry(message);
  } while (!g_serving.finished && Clock::now() < paint_held_until &&
           MessageComesWithin(kFollowingMessage));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int ServeGtkViewer(int socket) {
  g_serving.socket = socket;
  ShowGtkWindowWhenAsked();
  g_unix_fd_add(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                OnReadable, nullptr);
  while (!g_serving.finished && !GtkWindowWentByItself()) {
    if (!g_serving.loop_requested) {
      g_main_context_iteration(nullptr, TRUE);
      continue;
    }
    g_serving.loop_requested = false;
    g_gtk_backend.run_event_loop();
    if (GtkWindowWentByItself()) break;
    ViewerMessage ended;
    ended.op = ViewerOp::kLoopEnded;
    Send(std::move(ended));
  }
  return 0;
}
