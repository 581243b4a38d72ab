// The Windows window backend: a captioned window without a system menu, a
// list box, a static picture and a push button at exact client positions.
// The worker's calls are synchronous messages to the controls, which the main
// thread carries out while it waits for messages; calls made on the main
// thread itself serve the messages waiting after them. Every window is a
// wide one, so list lines reach the list box as UTF-16. While the run goes
// on, a log-off or shutdown is held.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <string>
#include <vector>

// windows.h maps these names to their ANSI forms; the backend's own are meant.
#undef CreateFont
#undef CreateWindow

#include "platform/wide_text_win32.h"
#include "platform/window.h"

namespace {

// Accelerator commands; no control has these identifiers.
constexpr WORD kFocusNextCommand = 100;
constexpr WORD kFocusPreviousCommand = 101;

constexpr wchar_t kWindowClassName[] = L"DbUpdateMainWindow";

// Sent by the worker's last call: the run has ended, a log-off may go on. The
// hold is the window's own, so only its thread can release it.
constexpr UINT kRunEndedMessage = WM_APP + 1;
constexpr wchar_t kShutdownReason[] = L"Database update in progress";

struct Win32Control {
  int id;
  HWND handle;
};

struct Win32MainWindow {
  HWND window = nullptr;
  HACCEL accelerators = nullptr;
  HBITMAP banner = nullptr;
  std::vector<Win32Control> controls;  // in creation order, which is Tab order
  bool loop_ended = false;
  // Whether a log-off or shutdown is held: from the window's creation, with
  // the run about to start, until the run shows its Close button.
  bool run_in_progress = false;
  DWORD thread_id = 0;  // the main thread's
  // Read by the worker to skip calls when there is no window; written by the
  // main thread only while no worker runs.
  std::atomic<bool> open{false};
};

// Global: the one window of the process, touched only on the main thread but
// for the control handles, which the worker sends its messages to.
Win32MainWindow g_win32;

HWND FindControl(int id) {
  for (const Win32Control& control : g_win32.controls)
    if (control.id == id) return control.handle;
  return nullptr;
}

bool CanTakeFocus(HWND control) {
  return IsWindowVisible(control) && IsWindowEnabled(control) &&
         (GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP);
}

// Tab and Shift+Tab: the next or previous control that can take the focus,
// in creation order, wrapping at both ends; from no focused control, the
// first or the last.
void MoveFocus(bool backwards) {
  std::vector<HWND> stops;
  for (const Win32Control& control : g_win32.controls)
    if (CanTakeFocus(control.handle)) stops.push_back(control.handle);
  if (stops.empty()) return;
  const size_t count = stops.size();
  HWND focus = GetFocus();
  size_t next = backwards ? count - 1 : 0;
  for (size_t i = 0; i < count; ++i)
    if (stops[i] == focus) next = backwards ? (i + count - 1) % count : (i + 1) % count;
  SetFocus(stops[next]);
}

// Ends the event loop; the posted message wakes GetMessageW when the request
// came as a message sent from another thread or process.
void EndEventLoop() {
  g_win32.loop_ended = true;
  PostMessageW(g_win32.window, WM_NULL, 0, 0);
}

// `utf8` as UTF-16 for a caption, label or face name.
std::wstring WideText(std::string_view utf8) {
  std::wstring wide;
  Widen(utf8, &wide);
  return wide;
}

// A log line as one row of the list box: UTF-8 decoded, other text read in
// the ANSI code page, and every control character (CR, LF and TAB of a
// failing batch included) and line or paragraph separator shown as a space.
std::wstring ListLineText(const std::string& bytes) {
  std::wstring wide;
  if (!Widen(bytes, &wide)) {
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()),
                                           nullptr, 0);
    wide.resize(size_t(length > 0 ? length : 0));
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), wide.data(), length);
  }
  for (wchar_t& c : wide)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = L' ';
  return wide;
}

// The run has ended: a log-off or shutdown goes on unasked from now on.
void ReleaseShutdown() {
  if (!g_win32.run_in_progress) return;
  g_win32.run_in_progress = false;
  ShutdownBlockReasonDestroy(g_win32.window);
}

// On the main thread, after a call made there (the run goes on there when no
// worker could start): the messages waiting meanwhile, so the window repaints,
// answers and takes a close request, which the event loop then keeps.
void ServePendingMessages() {
  MSG message;
  while (g_win32.window && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (TranslateAcceleratorW(g_win32.window, g_win32.accelerators, &message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool OnMainThread() { return GetCurrentThreadId() == g_win32.thread_id; }

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Only ends the loop: the window stays until the shutdown destroys it.
      EndEventLoop();
      return 0;
    case WM_QUERYENDSESSION:
      // Ending the process mid-batch would leave the update half done.
      return g_win32.run_in_progress ? FALSE : TRUE;
    case kRunEndedMessage:
      ReleaseShutdown();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == 1 && lparam == 0) {  // from the accelerator table
        if (LOWORD(wparam) == kFocusNextCommand) MoveFocus(false);
        if (LOWORD(wparam) == kFocusPreviousCommand) MoveFocus(true);
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0) {
        HWND button = reinterpret_cast<HWND>(lparam);
        if (GetDlgCtrlID(button) == 3 && IsWindowVisible(button))
          EndEventLoop();
      }
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSW existing;
  if (GetClassInfoW(instance, kWindowClassName, &existing)) return true;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = MainWindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // The whole client area is white whenever it is erased.
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = kWindowClassName;
  return RegisterClassW(&window_class) != 0;
}

// A 24-bit top-down device-independent bitmap holding `bitmap`.
HBITMAP MakeDibSection(const RgbBitmap& bitmap) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = bitmap.width;
  info.bmiHeader.biHeight = -bitmap.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib) return nullptr;
  // Rows are padded to four bytes and hold blue, green, red.
  const size_t stride = (size_t(bitmap.width) * 3 + 3) & ~size_t(3);
  auto* out = static_cast<unsigned char*>(bits);
  for (int y = 0; y < bitmap.height; ++y) {
    const unsigned char* row = &bitmap.rgb[size_t(y) * 3 * size_t(bitmap.width)];
    unsigned char* target = out + size_t(y) * stride;
    for (int x = 0; x < bitmap.width; ++x) {
      target[3 * x] = row[3 * x + 2];
      target[3 * x + 1] = row[3 * x + 1];
      target[3 * x + 2] = row[3 * x];
    }
  }
  GdiFlush();
  return dib;
}

HWND CreateChild(DWORD extended_style, const wchar_t* window_class,
                 const char* text, DWORD style, int id, int x, int y,
                 int width, int height) {
  if (!g_win32.window) return nullptr;
  HWND control = CreateWindowExW(
      extended_style, window_class, WideText(text).c_str(), style, x, y, width,
      height, g_win32.window, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
      GetModuleHandleW(nullptr), nullptr);
  if (control) g_win32.controls.push_back({id, control});
  return control;
}

void SetControlFont(HWND control, WindowFont* font) {
  if (control && font && font->native)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font->native),
                 TRUE);
}

WindowFont* CreateFont(const char* face, int points) {
  HDC screen = GetDC(nullptr);
  const int pixels_per_inch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  HFONT font = CreateFontW(-MulDiv(points, pixels_per_inch, 72), 0, 0, 0,
                           FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, WideText(face).c_str());
  if (!font) return nullptr;
  return new WindowFont{face, points, font};
}

void DeleteFont(WindowFont* font) {
  if (!font) return;
  if (font->native) DeleteObject(static_cast<HFONT>(font->native));
  delete font;
}

bool CreateWindow(const char* caption, int x, int y, int client_width,
                  int client_height) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterMainWindowClass(instance)) return false;
  // A title bar and a fixed frame; no system menu, so no buttons in the bar.
  const DWORD style = WS_CAPTION;
  RECT outer{0, 0, client_width, client_height};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  HWND window = CreateWindowExW(0, kWindowClassName, WideText(caption).c_str(),
                                style, x, y, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return false;
  g_win32.window = window;
  g_win32.thread_id = GetCurrentThreadId();
  g_win32.loop_ended = false;
  g_win32.controls.clear();
  // The run starts as soon as the window stands. The reason is what Windows
  // shows beside the window; the answer to a log-off is this backend's own.
  g_win32.run_in_progress = true;
  ShutdownBlockReasonCreate(window, kShutdownReason);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  ACCEL keys[] = {
      {FVIRTKEY, VK_TAB, kFocusNextCommand},
      {FVIRTKEY | FSHIFT, VK_TAB, kFocusPreviousCommand},
  };
  g_win32.accelerators = CreateAcceleratorTableW(keys, 2);
  g_win32.open = true;
  return true;
}

void CreateList(int id, int x, int y, int width, int height,
                WindowFont* font) {
  HWND list = CreateChild(
      WS_EX_CLIENTEDGE, L"ListBox", "",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_GROUP | WS_TABSTOP |
          LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
      id, x, y, width, height);
  SetControlFont(list, font);
}

void CreatePicture(int id, int x, int y, int width, int height,
                   const RgbBitmap& bitmap) {
  // A picture control takes the size of the bitmap it is given and draws it
  // unscaled from its top-left corner; the window's edge cuts it.
  HWND picture = CreateChild(0, L"STATIC", "",
                             WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_BITMAP, id,
                             x, y, width, height);
  if (!picture || bitmap.width <= 0) return;
  g_win32.banner = MakeDibSection(bitmap);
  if (g_win32.banner)
    SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(g_win32.banner));
}

void CreateButton(int id, const char* label, int x, int y, int width,
                  int height, WindowFont* font) {
  HWND button = CreateChild(0, L"Button", label,
                            WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP |
                                BS_PUSHBUTTON,
                            id, x, y, width, height);
  SetControlFont(button, font);
}

void HideControl(int id) {
  if (HWND control = FindControl(id)) ShowWindow(control, SW_HIDE);
}

// A close request during a run on the main thread is kept for this loop.
void RunEventLoop() {
  if (!g_win32.window) return;
  MSG message;
  while (!g_win32.loop_ended && GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorW(g_win32.window, g_win32.accelerators, &message))
      continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Set by Wake; the serving loop waits on it beside the thread's messages.
HANDLE WakeEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

void ServeUntil(const std::atomic<bool>& done) {
  // The worker sets `done`, then wakes the wait. Sent messages are carried
  // out inside the wait and PeekMessageW; posted ones are dispatched, but
  // nothing ends a loop here. The wait returns for input already queued too,
  // not only for what arrives after it began, so a repaint never waits for
  // the worker's next call. Without an event the wait looks at `done` again
  // every few milliseconds.
  HANDLE wake = WakeEvent();
  while (!done.load()) {
    MsgWaitForMultipleObjectsEx(wake ? 1 : 0, &wake, wake ? INFINITE : 10,
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void Wake() {
  if (HANDLE wake = WakeEvent()) SetEvent(wake);
}

void AdoptList(int, int) {}

void DestroyWindow() {
  if (!g_win32.window) return;
  g_win32.open = false;
  ReleaseShutdown();
  ::DestroyWindow(g_win32.window);
  g_win32.window = nullptr;
  g_win32.controls.clear();
  if (g_win32.accelerators) DestroyAcceleratorTable(g_win32.accelerators);
  g_win32.accelerators = nullptr;
  if (g_win32.banner) DeleteObject(g_win32.banner);
  g_win32.banner = nullptr;
}

void ListInsert(int id, int index, const std::string& text) {
  if (!g_win32.open) return;
  if (HWND list = FindControl(id))
    SendMessageW(list, LB_INSERTSTRING, WPARAM(index),
                 reinterpret_cast<LPARAM>(ListLineText(text).c_str()));
  if (OnMainThread()) ServePendingMessages();
}

void ListReplace(int id, int index, const std::string& text) {
  if (!g_win32.open) return;
  HWND list = FindControl(id);
  if (list && index >= 0 &&
      SendMessageW(list, LB_DELETESTRING, WPARAM(index), 0) != LB_ERR)
    SendMessageW(list, LB_INSERTSTRING, WPARAM(index),
                 reinterpret_cast<LPARAM>(ListLineText(text).c_str()));
  if (OnMainThread()) ServePendingMessages();
}

// The control shown during a run is its Close button, its last step: the run
// has ended.
void ShowControl(int id) {
  if (!g_win32.open) return;
  if (HWND control = FindControl(id)) ShowWindow(control, SW_SHOW);
  SendMessageW(g_win32.window, kRunEndedMessage, 0, 0);
  if (OnMainThread()) ServePendingMessages();
}

}  // namespace

const WindowBackend kWin32WindowBackend = {
    "win32",       CreateFont,   DeleteFont,  CreateWindow, CreateList,
    CreatePicture, CreateButton, HideControl, RunEventLoop, ServeUntil,
    DestroyWindow, AdoptList,    ListInsert,  ListReplace,  ShowControl,
    Wake,
};

const WindowBackend* ChooseWindowBackend() {
  // With the manifest, this gives the controls the system's visual styles.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  return &kWin32WindowBackend;
}

