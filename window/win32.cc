// The Windows window backend: a captioned window without a system menu, a
// list box, a static picture and a push button at exact client positions.
// The worker's calls are synchronous messages to the controls, which the main
// thread carries out while it waits for messages; calls made on the main
// thread itself serve the messages waiting after them. Every window is a
// wide one, so list lines reach the list box as UTF-16. While the run goes
// on, a log-off or shutdown is held. The list's lines can be copied and a
// cut line is shown whole as a tooltip; the end of the run is announced and
// flashes the task-bar button of a window in the background.
#include <windows.h>

#include <commctrl.h>
#include <initguid.h>
#include <oleacc.h>

#include <atomic>
#include <string>
#include <vector>

// windows.h maps these names to their ANSI forms; the backend's own are meant.
#undef CreateFont
#undef CreateWindow

#include "window/run_outcome.h"
#include "platform/wide_text_win32.h"
#include "window/window.h"

namespace {

// Accelerator commands; no control has these identifiers.
constexpr WORD kFocusNextCommand = 100;
constexpr WORD kFocusPreviousCommand = 101;
constexpr WORD kDefaultButtonCommand = 102;
// The list's context menu.
constexpr UINT kCopyLineCommand = 110;
constexpr UINT kCopyAllCommand = 111;
// The executable's icon (app/dbupdate.rc).
constexpr int kIconResource = 1;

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
  HWND tooltip = nullptr;
  HWND list = nullptr;
  int tooltip_line = -1;  // the list line the tooltip was last asked for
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

// Line `index` of the list box as shown; "" when there is none.
std::wstring ListLine(HWND list, int index) {
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0);
  if (length == LB_ERR) return L"";
  std::wstring text(size_t(length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, WPARAM(index),
               reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(length));
  return text;
}

int ListCount(HWND list) {
  return int(SendMessageW(list, LB_GETCOUNT, 0, 0));
}

// Puts `text` on the clipboard as Unicode text. The clipboard holds its own
// copy, so it can still be pasted once the program has ended.
void CopyText(const std::wstring& text) {
  // Another program (a clipboard viewer, a manager) may have it open for a
  // moment.
  bool open = false;
  for (int tries = 0; !open && tries < 20; ++tries) {
    open = OpenClipboard(g_win32.window);
    if (!open) Sleep(5);
  }
  if (!open) return;
  EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = GlobalLock(memory)) {
      CopyMemory(target, text.c_str(), bytes);
      GlobalUnlock(memory);
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

void CopyLine(HWND list) {
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (selected != LB_ERR) CopyText(ListLine(list, int(selected)));
}

// The whole log in the order shown, one line per line.
void CopyAll(HWND list) {
  std::wstring all;
  for (int i = 0, count = ListCount(list); i < count; ++i)
    all += ListLine(list, i) + L"\r\n";
  if (!all.empty()) CopyText(all);
}

// The context menu at `at` (screen coordinates), or below the selected line
// (the top of the list without one) when opened from the keyboard.
void OpenListMenu(HWND list, POINT at, bool from_keyboard) {
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (from_keyboard) {
    RECT line{};
    if (selected == LB_ERR ||
        SendMessageW(list, LB_GETITEMRECT, WPARAM(selected),
                     reinterpret_cast<LPARAM>(&line)) == LB_ERR)
      GetClientRect(list, &line);
    at = {line.left, line.bottom};
    ClientToScreen(list, &at);
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING | (selected == LB_ERR ? MF_GRAYED : 0),
              kCopyLineCommand, L"Copy &line");
  AppendMenuW(menu, MF_STRING | (ListCount(list) > 0 ? 0 : MF_GRAYED),
              kCopyAllCommand, L"Copy &all");
  const UINT chosen = UINT(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0,
      g_win32.window, nullptr));
  DestroyMenu(menu);
  if (chosen == kCopyLineCommand) CopyLine(list);
  if (chosen == kCopyAllCommand) CopyAll(list);
}

// Whether line `index` is wider than the list shows it.
bool IsLineCut(HWND list, int index) {
  const std::wstring text = ListLine(list, index);
  RECT client;
  GetClientRect(list, &client);
  HDC context = GetDC(list);
  HGDIOBJ font = SelectObject(
      context, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32W(context, text.c_str(), int(text.size()), &size);
  SelectObject(context, font);
  ReleaseDC(list, context);
  // The list box draws a line from two pixels in.
  return size.cx + 2 > client.right - client.left;
}

// The list line under the pointer, or -1.
int LineUnderPointer(HWND list) {
  POINT pointer;
  GetCursorPos(&pointer);
  ScreenToClient(list, &pointer);
  const LRESULT found = SendMessageW(
      list, LB_ITEMFROMPOINT, 0, MAKELPARAM(pointer.x, pointer.y));
  if (HIWORD(found) != 0) return -1;  // outside every line
  return LOWORD(found);
}

// The tooltip's tools, their text asked for when shown: the list box under
// the pointer, and a tip placed under the selected line for the keyboard.
TOOLINFOW ListTool(HWND list) {
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = g_win32.window;
  tool.uId = reinterpret_cast<UINT_PTR>(list);
  return tool;
}

TOOLINFOW KeyboardTool() {
  TOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = g_win32.window;
  tool.uId = 1;
  return tool;
}

void HideSelectedLineTip() {
  TOOLINFOW tool = KeyboardTool();
  if (g_win32.tooltip)
    SendMessageW(g_win32.tooltip, TTM_TRACKACTIVATE, FALSE,
                 reinterpret_cast<LPARAM>(&tool));
}

// For keyboard users: the selected line, when cut, shown whole beneath it
// while the list has the focus.
void ShowSelectedLineTip(HWND list) {
  if (!g_win32.tooltip) return;
  TOOLINFOW tool = KeyboardTool();
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  RECT line{};
  if (selected == LB_ERR || GetFocus() != list || !IsLineCut(list, int(selected)) ||
      SendMessageW(list, LB_GETITEMRECT, WPARAM(selected),
                   reinterpret_cast<LPARAM>(&line)) == LB_ERR) {
    HideSelectedLineTip();
    return;
  }
  g_win32.tooltip_line = int(selected);
  POINT at{line.left, line.bottom};
  ClientToScreen(list, &at);
  SendMessageW(g_win32.tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
  SendMessageW(g_win32.tooltip, TTM_TRACKACTIVATE, TRUE,
               reinterpret_cast<LPARAM>(&tool));
  SendMessageW(g_win32.tooltip, TTM_UPDATE, 0, 0);
}

// The list box's own keys and menu: Ctrl+C and Ctrl+Insert copy the selected
// line; the Menu key, Shift+F10 and a right click open the context menu.
LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                          UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_KEYDOWN:
      if (GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0 &&
          (wparam == 'C' || wparam == VK_INSERT)) {
        CopyLine(list);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wparam == 3) return 0;  // Ctrl+C's character: no search for it
      break;
    case WM_RBUTTONDOWN: {
      // A right click selects the line under it, as a left click would.
      const LRESULT found = SendMessageW(list, LB_ITEMFROMPOINT, 0, lparam);
      if (HIWORD(found) == 0)
        SendMessageW(list, LB_SETCURSEL, WPARAM(LOWORD(found)), 0);
      return 0;
    }
    case WM_CONTEXTMENU:
      // Signed screen coordinates: a second monitor may lie left or above.
      OpenListMenu(list, {short(LOWORD(lparam)), short(HIWORD(lparam))},
                   lparam == -1);
      return 0;
    case WM_MOUSEMOVE: {
      // Another line under the pointer: the tooltip asks for its text again.
      const int line = LineUnderPointer(list);
      if (g_win32.tooltip && line != g_win32.tooltip_line) {
        g_win32.tooltip_line = line;
        SendMessageW(g_win32.tooltip, TTM_POP, 0, 0);
      }
      break;
    }
    case WM_KILLFOCUS:
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
      HideSelectedLineTip();
      break;
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

// The tooltip's text: the line it was asked for, when the list cuts it.
void FillTooltip(NMTTDISPINFOW* info) {
  static std::wstring text;
  text.clear();
  HWND list = g_win32.list;
  const int line = g_win32.tooltip_line;
  if (list && line >= 0 && line < ListCount(list) && IsLineCut(list, line))
    text = ListLine(list, line);
  info->lpszText = text.data();
  info->hinst = nullptr;
  // Long lines wrap in the tip rather than run off the screen.
  SendMessageW(info->hdr.hwndFrom, TTM_SETMAXTIPWIDTH, 0,
               GetSystemMetrics(SM_CXSCREEN) / 2);
}

void AddListTooltip(HWND list) {
  g_win32.tooltip = CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX, 0, 0, 0,
      0, g_win32.window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!g_win32.tooltip) return;
  TOOLINFOW hover = ListTool(list);
  hover.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  hover.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(g_win32.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&hover));
  TOOLINFOW keyboard = KeyboardTool();
  keyboard.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  keyboard.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(g_win32.tooltip, TTM_ADDTOOLW, 0,
               reinterpret_cast<LPARAM>(&keyboard));
}

// Names for assistive technologies and the list as a live region, set
// through the system's accessibility annotations; nothing where those are
// missing.
DEFINE_GUID(kLiveSettingProperty, 0xc12bcd8e, 0x2a8e, 0x4950, 0x8a, 0xe7, 0x36,
            0x25, 0x11, 0x1d, 0x58, 0xeb);
constexpr long kAssertive = 2;

// Made on the main thread, in its apartment (one it already has is kept).
IAccPropServices* AccessibilityAnnotations() {
  static IAccPropServices* const services = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IAccPropServices* made = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr,
                                CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&made))))
      made = nullptr;
    return made;
  }();
  return services;
}

VARIANT WholeNumber(long number) {
  VARIANT value{};
  value.vt = VT_I4;
  value.lVal = number;
  return value;
}

void NameControl(HWND control, const wchar_t* name, long role) {
  IAccPropServices* services = AccessibilityAnnotations();
  if (!services || !control) return;
  services->SetHwndPropStr(control, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME,
                           name);
  if (role)
    services->SetHwndProp(control, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_ROLE,
                          WholeNumber(role));
}

// Tells assistive technologies the outcome: the list's description becomes
// the outcome, and the list, a live region, says it changed.
void AnnounceOutcome(HWND list) {
  std::vector<std::string> lines;
  for (int i = 0, count = ListCount(list); i < count; ++i)
    lines.push_back(Narrow(ListLine(list, i)));
  const std::string outcome = RunOutcomeText(lines);
  IAccPropServices* services = AccessibilityAnnotations();
  if (outcome.empty() || !services) return;
  const std::wstring text = WideText(outcome);
  services->SetHwndPropStr(list, OBJID_CLIENT, CHILDID_SELF,
                           PROPID_ACC_DESCRIPTION, text.c_str());
  services->SetHwndProp(list, OBJID_CLIENT, CHILDID_SELF, kLiveSettingProperty,
                        WholeNumber(kAssertive));
  NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, list, OBJID_CLIENT,
                 CHILDID_SELF);
}

// The run's end noticed from the background: the task-bar button flashes
// until the window comes to the front.
void AskForAttention() {
  if (GetForegroundWindow() == g_win32.window) return;
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = g_win32.window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
}

// The button shown is Close: from now on Return presses it wherever the
// focus is, and it is drawn as the default button.
void MakeDefaultButton(HWND button) {
  if (button) SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

void PressDefaultButton() {
  HWND button = FindControl(3);
  if (!button || !IsWindowVisible(button) ||
      !(GetWindowLongPtrW(button, GWL_STYLE) & BS_DEFPUSHBUTTON))
    return;
  SendMessageW(button, BM_CLICK, 0, 0);
}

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
      MakeDefaultButton(FindControl(int(wparam)));
      if (g_win32.list) AnnounceOutcome(g_win32.list);
      AskForAttention();
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lparam);
      if (header->hwndFrom == g_win32.tooltip && header->code == TTN_GETDISPINFOW)
        FillTooltip(reinterpret_cast<NMTTDISPINFOW*>(lparam));
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wparam) == 1 && lparam == 0) {  // from the accelerator table
        if (LOWORD(wparam) == kFocusNextCommand) MoveFocus(false);
        if (LOWORD(wparam) == kFocusPreviousCommand) MoveFocus(true);
        if (LOWORD(wparam) == kDefaultButtonCommand) PressDefaultButton();
        return 0;
      }
      if (HIWORD(wparam) == LBN_SELCHANGE &&
          reinterpret_cast<HWND>(lparam) == g_win32.list)
        ShowSelectedLineTip(g_win32.list);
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
  // The task bar's icon; the title bar shows none, having no system menu.
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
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
  // Return presses the default button, once there is one.
  ACCEL keys[] = {
      {FVIRTKEY, VK_TAB, kFocusNextCommand},
      {FVIRTKEY | FSHIFT, VK_TAB, kFocusPreviousCommand},
      {FVIRTKEY, VK_RETURN, kDefaultButtonCommand},
  };
  g_win32.accelerators = CreateAcceleratorTableW(keys, 3);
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
  if (!list) return;
  g_win32.list = list;
  SetWindowSubclass(list, ListProc, 0, 0);
  AddListTooltip(list);
  NameControl(list, L"Update log", 0);
}

void CreatePicture(int id, int x, int y, int width, int height,
                   const RgbBitmap& bitmap) {
  // A picture control takes the size of the bitmap it is given and draws it
  // unscaled from its top-left corner; the window's edge cuts it.
  HWND picture = CreateChild(0, L"STATIC", "",
                             WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_BITMAP, id,
                             x, y, width, height);
  NameControl(picture, L"Banner", ROLE_SYSTEM_GRAPHIC);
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
  g_win32.tooltip = nullptr;  // destroyed with its owner
  g_win32.list = nullptr;
  g_win32.tooltip_line = -1;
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
  SendMessageW(g_win32.window, kRunEndedMessage, WPARAM(id), 0);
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

