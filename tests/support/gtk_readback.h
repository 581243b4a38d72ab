// Test access to the GTK backend's window: what a user would see and do,
// read back and done on the main thread. Only the tests' build of the window
// module has it; the module the tool carries has none of it.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "window/viewer_protocol.h"
#include "window/window.h"

struct GtkControlState {
  bool exists = false;
  bool visible = false;   ///< to be shown, whether on the screen yet or not
  bool shown = false;     ///< visible and mapped on the screen
  bool focused = false;   ///< the window's focus widget
  int x = 0, y = 0, width = 0, height = 0;  ///< in client coordinates
  // Lists only.
  std::vector<std::string> lines;  ///< rows top first, as shown (UTF-8)
  int selected_row = -1;           ///< -1 when no row is selected
  double scroll_offset = 0;        ///< pixels scrolled down from the top
  bool vertical_scrollbar = false;
  bool horizontal_scrollbar = false;
};

struct GtkWindowState {
  bool exists = false;
  std::string title;
  int client_width = 0, client_height = 0;
};

/// The read-back, as the tests' module exports it beside its entry point.
struct GtkWindowReadback {
  GtkControlState (*inspect_control)(int id);
  GtkWindowState (*inspect_window)();
  void (*request_close)();
  void (*click_button)(int id);
  void (*press_tab)(bool shift);
};
/// Its name, a `const GtkWindowReadback* (*)()`.
inline constexpr char kWindowReadbackEntry[] = "DbupdateWindowReadback";

/// In a viewer process the tests' module serves the read-back on a socket
/// of its own, apart from the program's, named (in the abstract namespace)
/// by this variable when the viewer starts. Its messages are framed as the
/// program's are, with these ops; each is answered with kAnswer.
inline constexpr char kReadbackSocketVariable[] = "DBUPDATE_TEST_READBACK_SOCKET";
inline constexpr uint32_t kReadbackFirstOp = 1000;
enum class ReadbackOp : uint32_t {
  kInspectControl = kReadbackFirstOp,  // id. Answer: exists, shown, focused,
                                       // x, y, width, height, selected row;
                                       // text: the lines, each ending '\n'
  kInspectWindow,  // answer: exists, client width, height; text: title
  kRequestClose,
  kClickButton,  // id
};

/// The read-back socket's address for `name`, in the abstract namespace
/// (no file); `*length` gets the length to bind or connect with.
inline sockaddr_un ReadbackAddress(const std::string& name,
                                   socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t size = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), size);
  *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size);
  return address;
}

/// The GTK backend of the module the tests load; aborts the test program when
/// the module cannot be loaded.
const WindowBackend& LoadedGtkBackend();
/// Opens the display for it in this process, as a viewer does; false when
/// none can be opened.
bool OpenLoadedGtkDisplay();

/// In this process, through the loaded module. Callable from any thread;
/// each call returns when it has been carried out.
/// Reads control `id` as it stands once pending layout has been done.
GtkControlState InspectGtkControl(int id);
GtkWindowState InspectGtkWindow();
/// Sends the window a close request, as the window manager's close would.
void GtkRequestClose();
/// Activates button `id`, as a click on it would.
void GtkClickButton(int id);
/// Presses Tab (or Shift+Tab) in the window.
void GtkPressTab(bool shift);
