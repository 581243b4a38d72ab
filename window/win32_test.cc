// The Windows window backend under the program's own layout: the window and
// control rectangles, styles and fonts, the worker's synchronous calls while
// the loop runs and after a close request, and Tab through the shown controls.
// Everything is read back through the window system, as another program would.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log.h"
#include "app/main_window.h"
#include "app/run_state.h"
#include "platform/thread.h"
#include "platform/wide_text_win32.h"
#include "window/window.h"

namespace {

using Lines = std::vector<std::string>;

constexpr char kCaption[] = "Orvanel : Database Update";

// This process's window of that caption: the tool itself may run beside the
// test, with a window of the same caption.
HWND OwnMainWindow() {
  HWND found = nullptr;
  while ((found = FindWindowExA(nullptr, found, nullptr, kCaption))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(found, &owner);
    if (owner == GetCurrentProcessId()) return found;
  }
  return nullptr;
}

RgbBitmap GreyBanner() {
  RgbBitmap banner;
  banner.width = 800;
  banner.height = 70;
  banner.rgb.assign(800 * 70 * 3, 0x40);
  return banner;
}

// The main window as the program opens it: OpenMainWindow over the backend.
class Win32WindowTest : public testing::Test {
 protected:
  void Open(RgbBitmap banner) {
    window = ChooseWindowBackend();
    ASSERT_EQ(window, &kWin32WindowBackend);
    ClearRunState();
    g_run_state.UiFont = window->create_font("Verdana", 8);
    ASSERT_NE(g_run_state.UiFont, nullptr);
    g_run_state.BannerBitmap = std::move(banner);
    OpenMainWindow(window);
    main_window = OwnMainWindow();
    ASSERT_NE(main_window, nullptr);
  }
  void TearDown() override {
    SetLogWindow(nullptr);
    if (window) {
      window->destroy_window();
      window->delete_font(g_run_state.UiFont);
    }
    ClearRunState();
    EXPECT_EQ(OwnMainWindow(), nullptr);
  }

  HWND Control(int id) { return GetDlgItem(main_window, id); }

  // The control's rectangle in client coordinates: x, y, width, height.
  std::vector<long> Placement(int id) {
    RECT rect;
    GetWindowRect(Control(id), &rect);
    MapWindowPoints(nullptr, main_window, reinterpret_cast<POINT*>(&rect), 2);
    return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }

  // Read through messages, so from any thread.
  Lines ListLines() {
    Lines lines;
    HWND list = Control(kLogListId);
    LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      std::string text(size_t(SendMessageA(list, LB_GETTEXTLEN, WPARAM(i), 0)), '\0');
      SendMessageA(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
      lines.push_back(text);
    }
    return lines;
  }

  // Runs `worker` on a second thread while this thread runs the event loop
  // and then serves the worker's calls until it ends, as the program does.
  // Returns whether the Close button was shown when the loop ended.
  bool RunWithWorker(std::function<void()> worker) {
    struct Start {
      std::function<void()> work;
      const WindowBackend* window;
      std::atomic<bool> done{false};
    } start{std::move(worker), window};
    Thread thread;
    EXPECT_TRUE(StartThread(
        [](void* data) {
          auto* start = static_cast<Start*>(data);
          start->work();
          start->done = true;
          start->window->wake();
        },
        &start, &thread));
    window->run_event_loop();
    loop_over = true;
    const bool shown_at_end = IsWindowVisible(Control(kCloseButtonId));
    window->serve_until(start.done);
    JoinThread(&thread);
    return shown_at_end;
  }

  const WindowBackend* window = nullptr;
  HWND main_window = nullptr;
  std::atomic<bool> loop_over{false};  // set once RunWithWorker's loop ends
};

TEST_F(Win32WindowTest, WindowAndControlsAsTheLayoutSays) {
  Open(GreyBanner());
  RECT client, outer;
  GetClientRect(main_window, &client);
  GetWindowRect(main_window, &outer);
  EXPECT_EQ(client.right, 600);
  EXPECT_EQ(client.bottom, 300);
  EXPECT_EQ(outer.left, 278);
  EXPECT_EQ(outer.top, 264);
  const LONG_PTR style = GetWindowLongPtrA(main_window, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_TRUE(IsWindowVisible(main_window));

  const struct {
    int id;
    const char* window_class;
    std::vector<long> placement;
    LONG_PTR styles;  // all of them must be set
    bool visible;
  } kControls[] = {
      // The scroll bar styles show only while a bar is shown (below).
      {kLogListId, "ListBox", {0, 70, 600, 181},
       WS_GROUP | WS_TABSTOP | LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
       true},
      // The picture takes its bitmap's size; the window cuts it at 600.
      {kBannerImageId, "Static", {0, 0, 800, 70}, SS_NOTIFY, true},
      {kCloseButtonId, "Button", {540, 260, 53, 26}, WS_GROUP | WS_TABSTOP, false},
  };
  for (const auto& c : kControls) {
    SCOPED_TRACE(c.window_class);
    HWND control = Control(c.id);
    ASSERT_NE(control, nullptr);
    char name[32] = "";
    GetClassNameA(control, name, sizeof name);
    EXPECT_STREQ(name, c.window_class);
    EXPECT_EQ(Placement(c.id), c.placement);
    EXPECT_EQ(GetWindowLongPtrA(control, GWL_STYLE) & c.styles, c.styles);
    EXPECT_EQ(bool(IsWindowVisible(control)), c.visible);
  }
  EXPECT_EQ(GetWindowLongPtrA(Control(kLogListId), GWL_STYLE) & LBS_SORT, 0);
  EXPECT_TRUE(GetWindowLongPtrA(Control(kLogListId), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  char label[16] = "";
  GetWindowTextA(Control(kCloseButtonId), label, sizeof label);
  EXPECT_STREQ(label, "Close");
  EXPECT_NE(SendMessageA(Control(kBannerImageId), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);

  // More lines than fit bring the vertical scroll bar; a line far wider than
  // the list never brings a horizontal one.
  const auto list_style = [&] { return GetWindowLongPtrA(Control(kLogListId), GWL_STYLE); };
  EXPECT_EQ(list_style() & (WS_VSCROLL | WS_HSCROLL), 0);
  window->list_insert(kLogListId, 0, std::string(400, 'W'));
  for (int i = 0; i < 30; ++i) window->list_insert(kLogListId, 0, "line");
  EXPECT_EQ(list_style() & (WS_VSCROLL | WS_HSCROLL), WS_VSCROLL);

  // Verdana at 8 points of the display's resolution, on the list and button.
  HDC screen = GetDC(nullptr);
  const int height = -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72);
  ReleaseDC(nullptr, screen);
  for (int id : {kLogListId, kCloseButtonId}) {
    auto font = reinterpret_cast<HFONT>(SendMessageA(Control(id), WM_GETFONT, 0, 0));
    ASSERT_EQ(font, g_run_state.UiFont->native);
    LOGFONTA described;
    ASSERT_TRUE(GetObjectA(font, sizeof described, &described));
    EXPECT_EQ(described.lfHeight, height);
    EXPECT_EQ(described.lfWeight, FW_NORMAL);
    EXPECT_STREQ(described.lfFaceName, "Verdana");
  }
}

TEST_F(Win32WindowTest, WithoutABannerThePictureKeepsItsSize) {
  Open(RgbBitmap());
  EXPECT_EQ(Placement(kBannerImageId), (std::vector<long>{0, 0, 796, 70}));
  EXPECT_EQ(SendMessageA(Control(kBannerImageId), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
}

// Each call has been made when it returns, in call order; a hidden Close
// button cannot end the loop, the shown one does.
TEST_F(Win32WindowTest, WorkerCallsAreMadeInOrderWhileTheLoopRuns) {
  Open(GreyBanner());
  Lines seen_by_worker;
  bool shown_at_end = RunWithWorker([&] {
    AddLogLine("Connected to demo");
    AddLogLine("Update at 0 %");
    AddLogLine(" ");
    ReplaceLogLine(1, "Update at 42 %");
    ReplaceLogLine(3, "no such line");
    seen_by_worker = ListLines();
    SendMessageA(Control(kCloseButtonId), BM_CLICK, 0, 0);
    // Had the hidden button ended the loop, the loop would now be over with
    // the button still hidden.
    Sleep(300);
    ShowCloseButton();
    SendMessageA(Control(kCloseButtonId), BM_CLICK, 0, 0);
  });
  const Lines expected = {" ", "Update at 42 %", "Connected to demo"};
  EXPECT_EQ(seen_by_worker, expected);
  EXPECT_EQ(ListLines(), expected);
  EXPECT_TRUE(shown_at_end);
}

// A close request only ends the loop: the window stays, and every later
// change of the worker is still made while the main thread waits for it.
TEST_F(Win32WindowTest, CloseRequestMidRunStillMakesEveryChange) {
  Open(GreyBanner());
  Lines expected;
  bool shown_at_end = RunWithWorker([&] {
    AddLogLine("before");
    // Sent from another thread, it must still wake the loop.
    SendMessageA(main_window, WM_CLOSE, 0, 0);
    for (int i = 0; i < 20; ++i) AddLogLine("after " + std::to_string(i));
    ShowCloseButton();
  });
  for (int i = 19; i >= 0; --i) expected.push_back("after " + std::to_string(i));
  expected.push_back("before");
  EXPECT_FALSE(shown_at_end);
  EXPECT_EQ(ListLines(), expected);
  EXPECT_TRUE(IsWindow(main_window));
  EXPECT_TRUE(IsWindowVisible(Control(kCloseButtonId)));
}

// Tab moves the focus through the controls that are shown and take it, in
// creation order and around; Shift+Tab goes back.
TEST_F(Win32WindowTest, TabReachesTheCloseButtonOnlyOnceShown) {
  Open(GreyBanner());
  const DWORD main_thread = GetCurrentThreadId();
  auto focus = [&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(main_thread, &info);
    return info.hwndFocus;
  };
  HWND list = Control(kLogListId), button = Control(kCloseButtonId);
  // Posted to the focused control and offered to the accelerator table by
  // the loop, as a key typed by the user would be. A selection change posted
  // behind it tells when it has been served.
  int presses = 0;
  auto press_tab = [&](bool shift) {
    // The key state that the accelerator table reads is the main thread's.
    AttachThreadInput(GetCurrentThreadId(), main_thread, TRUE);
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(keys);
    PostMessageA(focus() ? focus() : main_window, WM_KEYDOWN, VK_TAB, 0);
    const int marker = presses++ % 2;
    PostMessageA(list, LB_SETCURSEL, WPARAM(marker), 0);
    while (SendMessageA(list, LB_GETCURSEL, 0, 0) != marker) Sleep(1);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    AttachThreadInput(GetCurrentThreadId(), main_thread, FALSE);
  };
  std::vector<HWND> focused;
  RunWithWorker([&] {
    for (const char* line : {"a", "b", "c"}) AddLogLine(line);
    press_tab(false);
    focused.push_back(focus());
    press_tab(false);  // the only stop while Close is hidden
    focused.push_back(focus());
    ShowCloseButton();
    press_tab(false);
    focused.push_back(focus());
    press_tab(false);  // around to the list
    focused.push_back(focus());
    press_tab(true);
    focused.push_back(focus());
    SendMessageA(Control(kCloseButtonId), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(focused, (std::vector<HWND>{list, list, button, list, button}));
}

// The clipboard's Unicode text; "" when it holds none.
std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* wide = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = wide;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The clipboard's text once it is no longer `before`, for up to 20 s.
std::wstring ClipboardAfter(const std::wstring& before) {
  std::wstring text = before;
  for (int waited = 0; text == before && waited < 2000; ++waited) {
    Sleep(10);
    text = ClipboardText();
  }
  return text;
}

// Ctrl+C and Ctrl+Insert copy the selected line, the context menu's Copy
// all the whole log, one line per line; Return does nothing until Close
// shows, then presses it. Keys go to the list as typed ones would, with the
// main thread's key state set for them.
TEST_F(Win32WindowTest, ListLinesAreCopiedAndReturnPressesClose) {
  Open(GreyBanner());
  HWND list = Control(kLogListId);
  const DWORD main_thread = GetCurrentThreadId();
  LPARAM markers = 0;
  // Wider than the list, beyond ASCII.
  const std::string long_line =
      "INSERT INTO \"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1\" VALUES ('" +
      std::string(150, 'x') + "')";
  auto press = [&](WPARAM key, bool control) {
    AttachThreadInput(GetCurrentThreadId(), main_thread, TRUE);
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    SetKeyboardState(keys);
    PostMessageW(list, WM_KEYDOWN, key, 0);
    // Served once a message posted behind it is (a message sent would be
    // served first): the first line's data, which nothing else uses.
    const LPARAM marker = ++markers;
    PostMessageW(list, LB_SETITEMDATA, 0, marker);
    while (SendMessageW(list, LB_GETITEMDATA, 0, 0) != marker) Sleep(1);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    AttachThreadInput(GetCurrentThreadId(), main_thread, FALSE);
  };
  std::wstring copied_line, copied_below, copied_all;
  bool return_pressed_close = false;
  const bool shown_at_end = RunWithWorker([&] {
    AddLogLine("Connected to demo");
    AddLogLine(" ");
    AddLogLine(long_line);
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    press('C', true);
    copied_line = ClipboardAfter(L"");
    SendMessageW(list, LB_SETCURSEL, 2, 0);
    press(VK_INSERT, true);
    copied_below = ClipboardAfter(copied_line);
    PostMessageW(list, WM_CONTEXTMENU, WPARAM(list), -1);
    HWND menu = nullptr;
    for (int waited = 0; !menu && waited < 2000; ++waited) {
      Sleep(10);
      menu = FindWindowW(L"#32768", nullptr);
      if (menu && !IsWindowVisible(menu)) menu = nullptr;
    }
    PostMessageW(list, WM_CHAR, 'a', 0);
    copied_all = ClipboardAfter(copied_below);
    press(VK_RETURN, false);
    ShowCloseButton();
    EXPECT_TRUE(GetWindowLongPtrW(Control(kCloseButtonId), GWL_STYLE) &
                BS_DEFPUSHBUTTON);
    press(VK_RETURN, false);
    for (int waited = 0; !loop_over && waited < 500; ++waited) Sleep(10);
    return_pressed_close = loop_over;
    if (!loop_over) SendMessageW(Control(kCloseButtonId), BM_CLICK, 0, 0);
  });
  std::wstring wide_long;
  ASSERT_TRUE(Widen(long_line, &wide_long));
  EXPECT_EQ(copied_line, wide_long);
  EXPECT_EQ(copied_below, L"Connected to demo");
  EXPECT_EQ(copied_all, wide_long + L"\r\n \r\nConnected to demo\r\n");
  EXPECT_TRUE(shown_at_end) << "Return ended the loop before Close showed";
  EXPECT_TRUE(return_pressed_close);
}

// When no worker thread could start, the run's calls come on the main thread
// itself: each serves the messages waiting after it, so the window repaints,
// answers a log-off (refused while the run goes on) and takes a close
// request, which the event loop keeps for when the run is over.
TEST_F(Win32WindowTest, RunOnTheMainThreadServesMessagesBetweenCalls) {
  Open(GreyBanner());
  HWND list = Control(kLogListId);
  struct Asker {
    HWND window;
    std::atomic<LRESULT> answer{-1};
  } asker{main_window};
  Thread asking;
  ASSERT_TRUE(StartThread(
      [](void* data) {
        auto* asker = static_cast<Asker*>(data);
        DWORD_PTR answer = 2;
        if (SendMessageTimeoutW(asker->window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                SMTO_NORMAL, 10000, &answer))
          asker->answer = LRESULT(answer);
        PostMessageW(asker->window, WM_CLOSE, 0, 0);
      },
      &asker, &asking));
  Sleep(300);
  EXPECT_EQ(asker.answer.load(), -1);  // nothing has served the question yet
  AddLogLine("first");
  JoinThread(&asking);
  EXPECT_EQ(asker.answer.load(), FALSE);
  InvalidateRect(list, nullptr, TRUE);
  AddLogLine("second");
  EXPECT_FALSE(GetUpdateRect(list, nullptr, FALSE));
  ShowCloseButton();
  EXPECT_EQ(SendMessageW(main_window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);

  // Were the close request lost, only this click would end the loop.
  struct Clicker {
    HWND button;
    HANDLE loop_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  } clicker{Control(kCloseButtonId)};
  Thread clicking;
  ASSERT_TRUE(StartThread(
      [](void* data) {
        auto* clicker = static_cast<Clicker*>(data);
        if (WaitForSingleObject(clicker->loop_over, 3000) == WAIT_TIMEOUT)
          PostMessageW(clicker->button, BM_CLICK, 0, 0);
      },
      &clicker, &clicking));
  const ULONGLONG before = GetTickCount64();
  window->run_event_loop();
  EXPECT_LT(GetTickCount64() - before, 2000u);
  SetEvent(clicker.loop_over);
  JoinThread(&clicking);
  CloseHandle(clicker.loop_over);
  EXPECT_EQ(ListLines(), (Lines{"second", "first"}));
}

}  // namespace
