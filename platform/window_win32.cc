// The Windows window backend: a captioned window without a system menu, a
// list box, a static picture and a push button at exact client positions.
// The worker's calls are synchronous messages to the controls, which the main
// thread carries out while it waits for messages.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <string>
#include <vector>

// windows.h maps these names to their ANSI forms; the backend's own are meant.
#undef CreateFont
#undef CreateWindow

#include "platform/window.h"

namespace {

// Accelerator commands; no control has these identifiers.
constexpr WORD kFocusNextCommand = 100;
constexpr WORD kFocusPreviousCommand = 101;

constexpr char kWindowClassName[] = "DbUpdateMainWindow";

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
         (GetWindowLongPtrA(control, GWL_STYLE) & WS_TABSTOP);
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

// Ends the event loop; the posted message wakes GetMessageA when the request
// came as a message sent from another thread or process.
void EndEventLoop() {
  g_win32.loop_ended = true;
  PostMessageA(g_win32.window, WM_NULL, 0, 0);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Only ends the loop: the window stays until the shutdown destroys it.
      EndEventLoop();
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
  return DefWindowProcA(window, message, wparam, lparam);
}

bool RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSA existing;
  if (GetClassInfoA(instance, kWindowClassName, &existing)) return true;
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = MainWindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // The whole client area is white whenever it is erased.
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  window_class.lpszClassName = kWindowClassName;
  return RegisterClassA(&window_class) != 0;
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

HWND CreateChild(DWORD extended_style, const char* window_class,
                 const char* text, DWORD style, int id, int x, int y,
                 int width, int height) {
  if (!g_win32.window) return nullptr;
  HWND control = CreateWindowExA(
      extended_style, window_class, text, style, x, y, width, height,
      g_win32.window, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)),
      GetModuleHandleA(nullptr), nullptr);
  if (control) g_win32.controls.push_back({id, control});
  return control;
}

void SetControlFont(HWND control, WindowFont* font) {
  if (control && font && font->native)
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font->native),
                 TRUE);
}

WindowFont* CreateFont(const char* face, int points) {
  HDC screen = GetDC(nullptr);
  const int pixels_per_inch = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  HFONT font = CreateFontA(-MulDiv(points, pixels_per_inch, 72), 0, 0, 0,
                           FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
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
  HINSTANCE instance = GetModuleHandleA(nullptr);
  if (!RegisterMainWindowClass(instance)) return false;
  // A title bar and a fixed frame; no system menu, so no buttons in the bar.
  const DWORD style = WS_CAPTION;
  RECT outer{0, 0, client_width, client_height};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  HWND window = CreateWindowExA(0, kWindowClassName, caption, style, x, y,
                                outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr,
                                instance, nullptr);
  if (!window) return false;
  g_win32.window = window;
  g_win32.controls.clear();
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  ACCEL keys[] = {
      {FVIRTKEY, VK_TAB, kFocusNextCommand},
      {FVIRTKEY | FSHIFT, VK_TAB, kFocusPreviousCommand},
  };
  g_win32.accelerators = CreateAcceleratorTableA(keys, 2);
  g_win32.open = true;
  return true;
}

void CreateList(int id, int x, int y, int width, int height,
                WindowFont* font) {
  HWND list = CreateChild(
      WS_EX_CLIENTEDGE, "ListBox", "",
      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_GROUP | WS_TABSTOP |
          LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
      id, x, y, width, height);
  SetControlFont(list, font);
}

void CreatePicture(int id, int x, int y, int width, int height,
                   const RgbBitmap& bitmap) {
  // A picture control takes the size of the bitmap it is given and draws it
  // unscaled from its top-left corner; the window's edge cuts it.
  HWND picture = CreateChild(0, "STATIC", "",
                             WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_BITMAP, id,
                             x, y, width, height);
  if (!picture || bitmap.width <= 0) return;
  g_win32.banner = MakeDibSection(bitmap);
  if (g_win32.banner)
    SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP,
                 reinterpret_cast<LPARAM>(g_win32.banner));
}

void CreateButton(int id, const char* label, int x, int y, int width,
                  int height, WindowFont* font) {
  HWND button = CreateChild(0, "Button", label,
                            WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP |
                                BS_PUSHBUTTON,
                            id, x, y, width, height);
  SetControlFont(button, font);
}

void HideControl(int id) {
  if (HWND control = FindControl(id)) ShowWindow(control, SW_HIDE);
}

void RunEventLoop() {
  g_win32.loop_ended = false;
  if (!g_win32.window) return;
  MSG message;
  while (!g_win32.loop_ended && GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorA(g_win32.window, g_win32.accelerators, &message))
      continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// Set by Wake; the serving loop waits on it beside the thread's messages.
HANDLE WakeEvent() {
  static const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event;
}

void ServeUntil(const std::atomic<bool>& done) {
  // The worker sets `done`, then wakes the wait. Sent messages are carried
  // out inside the wait and PeekMessageA; posted ones are dispatched, but
  // nothing ends a loop here. Without an event the wait looks at `done`
  // again every few milliseconds.
  HANDLE wake = WakeEvent();
  while (!done.load()) {
    MsgWaitForMultipleObjects(wake ? 1 : 0, &wake, FALSE, wake ? INFINITE : 10,
                              QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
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
    SendMessageA(list, LB_INSERTSTRING, WPARAM(index),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

void ListReplace(int id, int index, const std::string& text) {
  if (!g_win32.open) return;
  HWND list = FindControl(id);
  if (list && index >= 0 &&
      SendMessageA(list, LB_DELETESTRING, WPARAM(index), 0) != LB_ERR)
    SendMessageA(list, LB_INSERTSTRING, WPARAM(index),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

void ShowControl(int id) {
  if (!g_win32.open) return;
  if (HWND control = FindControl(id)) ShowWindow(control, SW_SHOW);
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

