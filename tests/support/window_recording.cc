// The recording backend: controls held as plain data under one mutex. Its
// event loop ends on RecordedRequestClose or when a button is shown (a test
// user who presses Close as soon as it appears).
#include "tests/support/window_recording.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

// The kind flags choose which calls apply: only lists take lines, and ButtonShown looks only at
// buttons; every control starts visible.
struct RecordedControl {
  bool is_list = false;
  bool is_button = false;
  bool visible = true;
  std::vector<std::string> lines;
};

// Each field is read and written only under mutex; changed wakes RunEventLoop whenever a
// visibility or the close request changes.
struct Recording {
  std::mutex mutex;
  std::condition_variable changed;
  bool window_exists = false;
  bool close_requested = false;
  std::map<int, RecordedControl> controls;
  std::vector<std::string> calls;
};

// Global: the recorded window of the process.
Recording g_recording;

// The caller must hold the mutex; calls keeps the backend's calls in the order they took it.
void Record(const std::string& call) { g_recording.calls.push_back(call); }

// Nothing is recorded for fonts; the caller owns the font until DeleteFont.
WindowFont* CreateFont(const char* face, int points) {
  return new WindowFont{face, points, nullptr};
}
void DeleteFont(WindowFont* font) { delete font; }

bool CreateWindow(const char* caption, int, int, int, int) {
  std::lock_guard lock(g_recording.mutex);
  g_recording.window_exists = true;
  Record(std::string("window ") + caption);
  return true;
}

// Controls are ignored before CreateWindow and after DestroyWindow; a repeated id replaces the
// earlier control with its lines.
void AddControl(int id, RecordedControl control, const std::string& call) {
  std::lock_guard lock(g_recording.mutex);
  if (!g_recording.window_exists) return;
  g_recording.controls[id] = std::move(control);
  Record(call);
}

void CreateList(int id, int, int, int, int, WindowFont*) {
  RecordedControl list;
  list.is_list = true;
  AddControl(id, list, "list " + std::to_string(id));
}
void CreatePicture(int id, int, int, int, int, const RgbBitmap&) {
  AddControl(id, RecordedControl(), "picture " + std::to_string(id));
}
void CreateButton(int id, const char* label, int, int, int, int, WindowFont*) {
  RecordedControl button;
  button.is_button = true;
  AddControl(id, button, "button " + std::to_string(id) + " " + label);
}

// An unknown id is ignored and not recorded; the notify lets a newly shown button end
// RunEventLoop.
void SetVisible(int id, bool visible) {
  std::lock_guard lock(g_recording.mutex);
  auto control = g_recording.controls.find(id);
  if (control == g_recording.controls.end()) return;
  control->second.visible = visible;
  Record((visible ? "show " : "hide ") + std::to_string(id));
  g_recording.changed.notify_all();
}
void HideControl(int id) { SetVisible(id, false); }
void ShowControl(int id) { SetVisible(id, true); }

// The caller must hold the mutex, as the wait predicate in RunEventLoop does.
bool ButtonShown() {
  for (const auto& [id, control] : g_recording.controls)
    if (control.is_button && control.visible) return true;
  return false;
}

// The predicate is checked before the first wait, so a button already visible when the loop
// starts, or an earlier close request, ends it at once.
void RunEventLoop() {
  std::unique_lock lock(g_recording.mutex);
  g_recording.changed.wait(lock, [] {
    return g_recording.close_requested || ButtonShown();
  });
  Record("loop ended");
}

// Spins, yielding the processor, until another thread sets done.
void ServeUntil(const std::atomic<bool>& done) {
  // Calls are carried out on the calling thread, so there is nothing to serve.
  while (!done.load()) std::this_thread::yield();
}

void DestroyWindow() {
  std::lock_guard lock(g_recording.mutex);
  g_recording.window_exists = false;
  Record("destroy");
}

void AdoptList(int, int) {}
void Wake() {}

void ListInsert(int id, int index, const std::string& text) {
  std::lock_guard lock(g_recording.mutex);
  auto control = g_recording.controls.find(id);
  if (control == g_recording.controls.end() || !control->second.is_list) return;
  auto& lines = control->second.lines;
  // index may equal the size, which appends: with two lines, index 2 appends and index 3 is
  // ignored.
  if (index < 0 || index > static_cast<int>(lines.size())) return;
  lines.insert(lines.begin() + index, text);
  Record("insert " + std::to_string(id) + " " + std::to_string(index) + " " +
         text);
}

void ListReplace(int id, int index, const std::string& text) {
  std::lock_guard lock(g_recording.mutex);
  auto control = g_recording.controls.find(id);
  if (control == g_recording.controls.end() || !control->second.is_list) return;
  auto& lines = control->second.lines;
  // Only an existing line can be replaced: with two lines, index 2 is ignored.
  if (index < 0 || index >= static_cast<int>(lines.size())) return;
  lines[index] = text;
  Record("replace " + std::to_string(id) + " " + std::to_string(index) + " " +
         text);
}

}  // namespace

const WindowBackend kRecordingWindowBackend = {
    "recording", CreateFont,  DeleteFont,    CreateWindow, CreateList,
    CreatePicture, CreateButton, HideControl, RunEventLoop, ServeUntil,
    DestroyWindow, AdoptList,    ListInsert,  ListReplace,  ShowControl,
    Wake,
};

// Clears the state without notifying, so a RunEventLoop still waiting keeps waiting.
void ResetRecording() {
  std::lock_guard lock(g_recording.mutex);
  g_recording.window_exists = false;
  g_recording.close_requested = false;
  g_recording.controls.clear();
  g_recording.calls.clear();
}

std::vector<std::string> RecordedListLines(int id) {
  std::lock_guard lock(g_recording.mutex);
  auto control = g_recording.controls.find(id);
  if (control == g_recording.controls.end()) return {};
  return control->second.lines;
}

bool RecordedControlVisible(int id) {
  std::lock_guard lock(g_recording.mutex);
  auto control = g_recording.controls.find(id);
  return control != g_recording.controls.end() && control->second.visible;
}

std::vector<std::string> RecordedCalls() {
  std::lock_guard lock(g_recording.mutex);
  return g_recording.calls;
}

// The flag stays set until ResetRecording, so any later RunEventLoop also returns at once.
void RecordedRequestClose() {
  std::lock_guard lock(g_recording.mutex);
  g_recording.close_requested = true;
  g_recording.changed.notify_all();
}
