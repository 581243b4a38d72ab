// The read-back of the tests' build of the GTK window module: what a user
// would see and do, read and done on the module's main thread. Exported
// beside the module's entry point, and served in a viewer process on a
// socket of its own; the module the tool carries is built without this file.
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/gtk_readback.h"
#include "window/viewer/gtk_window_record.h"
#include "window/viewer_protocol.h"

namespace {

// The read-back runs ahead of the backend's own calls, so a call that
// returned before its change was made would be caught.
void OnMainThreadFirst(std::function<void()> work) {
  CallOnMainThread(std::move(work), G_PRIORITY_HIGH);
}

GtkControlState ReadControl(int id) {
  GtkControlState state;
  OnMainThreadFirst([&] {
    GtkControl* control = FindControl(id);
    if (!control) return;
    gtk_container_check_resize(GTK_CONTAINER(g_gtk.window));
    state.exists = true;
    state.visible = gtk_widget_is_visible(control->placed);
    state.shown = state.visible && gtk_widget_get_mapped(control->placed);
    state.focused = control->focusable &&
                    gtk_widget_is_focus(control->focusable);
    GtkAllocation area;
    gtk_widget_get_allocation(control->placed, &area);
    gtk_widget_translate_coordinates(control->placed, g_gtk.fixed, 0, 0,
                                     &state.x, &state.y);
    state.width = area.width;
    state.height = area.height;
    if (!control->rows) return;
    GtkTreeModel* model = GTK_TREE_MODEL(control->rows);
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &row, 0, &text, -1);
      state.lines.push_back(text ? text : "");
      g_free(text);
    }
    GtkTreeSelection* selection =
        gtk_tree_view_get_selection(GTK_TREE_VIEW(control->focusable));
    if (gtk_tree_selection_get_selected(selection, nullptr, &row)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &row);
      state.selected_row = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
    }
    GtkScrolledWindow* scroller = GTK_SCROLLED_WINDOW(control->placed);
    state.scroll_offset =
        gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(scroller));
    state.vertical_scrollbar = gtk_widget_get_child_visible(
        gtk_scrolled_window_get_vscrollbar(scroller));
    state.horizontal_scrollbar = gtk_widget_get_child_visible(
        gtk_scrolled_window_get_hscrollbar(scroller));
  });
  return state;
}

GtkWindowState ReadWindow() {
  GtkWindowState state;
  OnMainThreadFirst([&] {
    if (!g_gtk.window) return;
    gtk_container_check_resize(GTK_CONTAINER(g_gtk.window));
    state.exists = true;
    state.title = gtk_window_get_title(GTK_WINDOW(g_gtk.window));
    GdkWindow* client = gtk_widget_get_window(g_gtk.window);
    state.client_width = gdk_window_get_width(client);
    state.client_height = gdk_window_get_height(client);
  });
  return state;
}

void RequestClose() {
  OnMainThreadFirst([] {
    if (g_gtk.window) gtk_window_close(GTK_WINDOW(g_gtk.window));
  });
}

void ClickButton(int id) {
  OnMainThreadFirst([&] {
    GtkControl* control = FindControl(id);
    if (control && control->is_button && gtk_widget_is_visible(control->placed))
      gtk_button_clicked(GTK_BUTTON(control->placed));
  });
}

void PressTab(bool shift) {
  OnMainThreadFirst([&] {
    if (!g_gtk.window) return;
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window =
        GDK_WINDOW(g_object_ref(gtk_widget_get_window(g_gtk.window)));
    event->key.keyval = shift ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    event->key.state = shift ? GDK_SHIFT_MASK : 0;
    event->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                   gdk_window_get_display(event->key.window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
  });
}

const GtkWindowReadback kReadback = {ReadControl, ReadWindow, RequestClose,
                                     ClickButton, PressTab};

using Clock = std::chrono::steady_clock;

ViewerMessage Answer(const ViewerMessage& request) {
  ViewerMessage answer;
  answer.op = ViewerOp::kAnswer;
  const int32_t* a = request.args;
  switch (ReadbackOp(request.op)) {
    case ReadbackOp::kInspectControl: {
      GtkControlState state = ReadControl(a[0]);
      const int values[] = {state.exists, state.shown, state.focused,
                            state.x,      state.y,     state.width,
                            state.height, state.selected_row};
      for (int i = 0; i < 8; ++i) answer.args[i] = values[i];
      for (const std::string& line : state.lines) answer.text += line + '\n';
      break;
    }
    case ReadbackOp::kInspectWindow: {
      GtkWindowState state = ReadWindow();
      answer.args[0] = state.exists;
      answer.args[1] = state.client_width;
      answer.args[2] = state.client_height;
      answer.text = state.title;
      break;
    }
    case ReadbackOp::kRequestClose:
      RequestClose();
      break;
    case ReadbackOp::kClickButton:
      ClickButton(a[0]);
      break;
  }
  return answer;
}

// Serves one test connection after another until the viewer ends. The name
// is taken once the viewer before this one has gone.
void ServeReadback(std::string name) {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = 0;
  const sockaddr_un address = ReadbackAddress(name, &length);
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
  while (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (Clock::now() > give_up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  listen(listener, 4);
  for (;;) {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ViewerMessage request;
    while (ReadViewerMessage(connection, &request, Clock::time_point::max(),
                             kViewerMaxText) == ViewerIo::kDone &&
           WriteViewerMessage(connection, Answer(request),
                              Clock::time_point::max()) == ViewerIo::kDone) {
    }
    close(connection);
  }
}

// A viewer that the tests started with a read-back socket named serves it
// from the moment the module is loaded, on a thread of its own.
__attribute__((constructor)) void StartReadbackServer() {
  const char* name = std::getenv(kReadbackSocketVariable);
  if (name && *name) std::thread(ServeReadback, std::string(name)).detach();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const GtkWindowReadback*
DbupdateWindowReadback() {
  return &kReadback;
}
