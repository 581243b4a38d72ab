// The AT-SPI client library, driven from the test's thread: its events are
// taken in as the test waits, from GLib's default main context.
#include "tests/support/screen_reader.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "tests/support/subprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The private dbus-daemon's pid, or -1 when none runs; set by StartScreenReader and cleared by
// StopScreenReader.
pid_t g_session_bus = -1;
// Filled by OnAnnouncement and emptied oldest first by NextAnnouncement.
std::deque<std::string> g_announcements;
// Created at most once, by ListenForAnnouncements; released by StopScreenReader.
AtspiEventListener* g_listener = nullptr;

// Lets the library take in what the bus has sent meanwhile.
void TakeEventsIn() {
  // Runs non-blocking iterations until none dispatches anything. Events are dispatched only here,
  // so OnAnnouncement runs on the test's thread while it waits.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Takes ownership of a GLib string and frees it; null becomes "".
std::string Text(gchar* text) {
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

std::string RoleName(AtspiAccessible* accessible) {
  return Text(atspi_accessible_get_role_name(accessible, nullptr));
}

std::string Name(AtspiAccessible* accessible) {
  return Text(atspi_accessible_get_name(accessible, nullptr));
}

// Depth-first below `parent`; a new reference, or null.
AtspiAccessible* FindBelow(AtspiAccessible* parent, const std::string& role,
                           const std::string& name, int depth) {
  // Gives up more than 12 levels below the starting part.
  if (depth > 12) return nullptr;
  const int count = atspi_accessible_get_child_count(parent, nullptr);
  // A table's children are its cells: not searched.
  if (count > 200) return nullptr;
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child =
        atspi_accessible_get_child_at_index(parent, i, nullptr);
    if (!child) continue;
    // An empty name matches any name. The match keeps the reference from get_child_at_index, which
    // the caller releases.
    if (RoleName(child) == role && (name.empty() || Name(child) == name))
      return child;
    // The child's reference is dropped after its subtree is searched; a match found deeper holds
    // its own reference.
    AtspiAccessible* found = FindBelow(child, role, name, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

// The newest application of that name on the desktop; a new reference.
AtspiAccessible* NewestApplication(const std::string& application) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* newest = nullptr;
  const int count = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    // A later match replaces an earlier one after releasing it, so the last matching child in
    // desktop order is kept.
    if (Name(app) == application) {
      if (newest) g_object_unref(newest);
      newest = app;
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  // What the tests read changes under them: asked afresh. (Not by turning
  // the cache off: the library then calls the bus from inside its own event
  // dispatch, and waits for itself for ever.)
  if (newest) atspi_accessible_clear_cache(newest);
  return newest;
}

void OnAnnouncement(AtspiEvent* event, void*) {
  std::string text;
  // An event whose data is not a string still queues "", so each announcement yields one entry;
  // the event is freed here.
  if (G_VALUE_HOLDS_STRING(&event->any_data))
    text = g_value_get_string(&event->any_data);
  g_announcements.push_back(text);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace

bool StartScreenReader(const XvfbDisplay& display, std::string* err) {
  // mkstemp replaces the XXXXXX with a unique name and creates the file. Only the name is needed,
  // because the daemon's output, where --print-address=1 writes the bus address, goes into it.
  char path[] = "/tmp/dbupdate-bus-XXXXXX";
  int file = mkstemp(path);
  if (file < 0) {
    *err = "no file for the bus address";
    return false;
  }
  close(file);
  ProcessOptions bus;
  bus.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork",
              "--print-address=1"};
  bus.env["DISPLAY"] = display.name;
  bus.output_path = path;
  bus.timeout_seconds = 3600;
  g_session_bus = StartProcess(bus);
  std::string address;
  // Polls every 20 ms, for up to 20 s, until the file's first line holds the address; it stops at
  // once if StartProcess gave no pid.
  for (auto deadline = Clock::now() + std::chrono::seconds(20);
       address.empty() && Clock::now() < deadline && g_session_bus > 0;) {
    std::ifstream in(path);
    std::getline(in, address);
    if (address.empty()) usleep(20000);
  }
  unlink(path);
  if (address.empty()) {
    *err = "the session bus did not start";
    return false;
  }
  // These are set in this process before atspi_init, so the client and every tool started later
  // use the private bus and the test's display. NO_AT_BRIDGE is removed so children don't inherit
  // it.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  setenv("DISPLAY", display.name.c_str(), 1);
  unsetenv("NO_AT_BRIDGE");
  if (atspi_init() != 0) {
    *err = "the AT-SPI client did not start";
    return false;
  }
  return true;
}

void StopScreenReader() {
  if (g_listener) {
    // Deregistered before it is released, so no event reaches a freed listener.
    atspi_event_listener_deregister(g_listener, "object:announcement", nullptr);
    g_object_unref(g_listener);
    g_listener = nullptr;
  }
  if (g_session_bus > 0) StopProcess(g_session_bus, SIGTERM, 10);
  g_session_bus = -1;
}

ScreenReaderPart FindPart(const std::string& application,
                          const std::string& role, const std::string& name) {
  // Each pass takes in pending events and searches the newest application afresh, every 50 ms for
  // a minute, so windows that appear later are found. A part returned holds a reference for
  // ReleasePart.
  for (auto deadline = Clock::now() + std::chrono::minutes(1);
       Clock::now() < deadline;) {
    TakeEventsIn();
    if (AtspiAccessible* app = NewestApplication(application)) {
      AtspiAccessible* found = FindBelow(app, role, name, 0);
      g_object_unref(app);
      if (found) return {found};
    }
    usleep(50000);
  }
  return {};
}

void ReleasePart(ScreenReaderPart* part) {
  // Nulling the pointer makes a second call, or a call on an empty part, do nothing.
  if (part->accessible) g_object_unref(part->accessible);
  part->accessible = nullptr;
}

std::vector<std::string> TableLines(const ScreenReaderPart& part) {
  std::vector<std::string> lines;
  auto* accessible = static_cast<AtspiAccessible*>(part.accessible);
  AtspiTable* table = accessible ? atspi_accessible_get_table_iface(accessible)
                                 : nullptr;
  if (!table) return lines;
  // Cleared so the rows are read now, not from the cache. A missing cell gives "", so there is one
  // line per row.
  atspi_accessible_clear_cache(accessible);
  const int rows = atspi_table_get_n_rows(table, nullptr);
  for (int row = 0; row < rows; ++row) {
    AtspiAccessible* cell = atspi_table_get_accessible_at(table, row, 0, nullptr);
    lines.push_back(cell ? Name(cell) : "");
    if (cell) g_object_unref(cell);
  }
  g_object_unref(table);
  return lines;
}

bool HasState(const ScreenReaderPart& part, const std::string& state) {
  auto* accessible = static_cast<AtspiAccessible*>(part.accessible);
  if (!accessible) return false;
  atspi_accessible_clear_cache(accessible);
  AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
  GArray* held = atspi_state_set_get_states(states);
  bool found = false;
  // Each held state is turned into its enum nick, so ATSPI_STATE_SHOWING compares as "showing";
  // the loop stops at the first match.
  GEnumClass* names = G_ENUM_CLASS(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
  for (guint i = 0; i < held->len && !found; ++i) {
    GEnumValue* value =
        g_enum_get_value(names, g_array_index(held, AtspiStateType, i));
    found = value && state == value->value_nick;
  }
  g_type_class_unref(names);
  g_array_free(held, TRUE);
  g_object_unref(states);
  return found;
}

bool DoFirstAction(const ScreenReaderPart& part) {
  auto* accessible = static_cast<AtspiAccessible*>(part.accessible);
  AtspiAction* action =
      accessible ? atspi_accessible_get_action_iface(accessible) : nullptr;
  if (!action) return false;
  // Index 0 is the first action; a part without an action interface gives false.
  const bool done = atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return done;
}

void ListenForAnnouncements() {
  // Repeat calls do nothing, so one listener serves the whole process.
  if (g_listener) return;
  g_listener = atspi_event_listener_new(OnAnnouncement, nullptr, nullptr);
  atspi_event_listener_register(g_listener, "object:announcement", nullptr);
}

// Takes in events every 20 ms for up to a minute, then returns the oldest queued text; a timeout
// and an empty announcement both give "".
std::string NextAnnouncement() {
  for (auto deadline = Clock::now() + std::chrono::minutes(1);
       g_announcements.empty() && Clock::now() < deadline;) {
    TakeEventsIn();
    if (g_announcements.empty()) usleep(20000);
  }
  if (g_announcements.empty()) return "";
  std::string text = g_announcements.front();
  g_announcements.pop_front();
  return text;
}
