// What leaves the packed tool's window at the end of a run, read from
// outside as a user's tools read it: a screen reader over AT-SPI (the list
// by its name, its lines, the announcement, Close as the default button and
// its action), the clipboard after Ctrl+C, Ctrl+Insert and "Copy all", the
// urgency the window manager shows, the window's class and icon; and the
// same screen reader on a Wayland compositor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/e2e/e2e_setup.h"
#include "tests/support/screen_reader.h"
#include "tests/support/x11_window.h"
#include "tests/support/subprocess.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

const char kTitle[] = "Orvanel : Database Update";
const char kApplication[] = "dbupdate";
// Where the top line of the list is, in client coordinates.
const int kTopLineX = 100;
const int kTopLineY = 70 + 8;
const int kLineHeight = 18;  // at least: the second line is below this

// The failing batch: one line, wider than the list, with text beyond ASCII.
const char kFailingBatch[] =
    "INSERT INTO \"Lieferanten\xC3\xBC" "bersicht_f\xC3\xBCr_Gr\xC3\xB6\xC3\x9F"
    "en\xC3\xA4nderungen\" (id, bemerkung) VALUES (1, 'Die Spalte wurde f\xC3\xBCr "
    "die Gr\xC3\xB6\xC3\x9F" "en\xC3\xA4nderung nicht gefunden, bitte pr\xC3\xBC"
    "fen')";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

class WindowReadingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(StartDisplayWithManager(&display_, &err)) << err;
    ASSERT_TRUE(StartScreenReader(display_, &err)) << err;
    ListenForAnnouncements();
  }
  static void TearDownTestSuite() {
    StopScreenReader();
    StopXvfb(&display_);
  }

  // Starts the tool on `script` into `table`, held after two rows until
  // Release.
  pid_t StartHeld(const std::string& table, const std::string& last_batch,
                  const std::map<std::string, std::string>& env = {}) {
    std::string err;
    EXPECT_TRUE(DropTestTable(kSqliteSource, table, &err)) << err;
    std::string script = "DROP TABLE IF EXISTS " + table + "\ngo\nCREATE TABLE " +
                         table + " (id INTEGER)";
    for (int row = 1; row <= 3; ++row)
      script += "\ngo\nINSERT INTO " + table + " VALUES (" +
                std::to_string(row) + ")";
    script += "\ngo\n" + last_batch;
    std::string exe = PackDistributable(dir_.path, "any-name", kSqliteSource,
                                        "anyone", script.c_str(), &err);
    EXPECT_FALSE(exe.empty()) << err;
    std::filesystem::create_directories(dir_.File("tmp"));
    ProcessOptions run = DistributableRun(exe, dir_.File("tmp"), display_.name);
    PreloadIntoTool(&run, HELD_RUN_SHIM);
    run.env["DBUPDATE_TEST_HOLD_AT"] = "4";  // the drop, the creation, two rows
    run.env["DBUPDATE_TEST_HOLD_FILE"] = dir_.File("hold");
    for (const auto& [name, value] : env) run.env[name] = value;
    EXPECT_TRUE(WriteTestFile(dir_.File("hold"), ""));
    return StartProcess(run);
  }
  void Release() { std::filesystem::remove(dir_.File("hold")); }

  // Runs xdotool with `arguments` on the display; what it printed, its
  // last line break cut.
  static std::string XdoTool(std::vector<std::string> arguments) {
    ProcessOptions xdotool;
    xdotool.argv = {"/usr/bin/xdotool"};
    xdotool.argv.insert(xdotool.argv.end(), arguments.begin(), arguments.end());
    xdotool.env["DISPLAY"] = display_.name;
    xdotool.timeout_seconds = 30;
    std::string out = RunProcess(xdotool).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  static void Focus(unsigned long window) {
    XdoTool({"windowactivate", "--sync", std::to_string(window)});
  }

  // The clipboard's text once it differs from `before`, waiting a little for
  // the tool to take the keys in.
  static std::string ClipboardAfter(const std::string& before) {
    std::string text = before;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         text == before && std::chrono::steady_clock::now() < deadline;) {
      usleep(50000);
      ReadClipboard(display_.name, &text);
    }
    return text;
  }

  static XvfbDisplay display_;
  ScopedTempDir dir_;
};

XvfbDisplay WindowReadingTest::display_;

// A run that fails on a long line with text beyond ASCII, ending while
// another window has the focus: announced, marked for attention, read line by
// line, copied, and closed through Close's action.
TEST_F(WindowReadingTest, AFailedRunIsHeardReadCopiedAndClosed) {
  pid_t tool = StartHeld("reading_failed", kFailingBatch);
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
  if (!window) Release();
  ASSERT_NE(window, 0u);
  // One application to the desktop, whatever the file is called.
  EXPECT_EQ(WindowClass(display_.name, window), "dbupdate/dbupdate");
  EXPECT_GT(WindowIconSize(display_.name, window), 16 * 16 + 2);

  ScreenReaderPart list = FindPart(kApplication, "table", "Update log");
  if (!list.accessible) Release();
  ASSERT_TRUE(list.accessible) << "no list named Update log";
  ScreenReaderPart banner = FindPart(kApplication, "image", "Banner");
  EXPECT_TRUE(banner.accessible) << "no picture named Banner";
  ReleasePart(&banner);
  ScreenReaderPart close = FindPart(kApplication, "push button", "Close");
  EXPECT_FALSE(HasState(close, "showing")) << "Close before the run's end";

  // The run ends behind another window.
  ProcessOptions other;
  other.argv = {"/usr/bin/xmessage", "-title", "another-window", "another"};
  other.env["DISPLAY"] = display_.name;
  pid_t other_window = StartProcess(other);
  const std::string other_id =
      XdoTool({"search", "--sync", "--limit", "1", "--name", "another-window"});
  if (other_id.empty()) Release();
  ASSERT_FALSE(other_id.empty());
  XdoTool({"windowactivate", "--sync", other_id});
  Release();

  const std::string announced = NextAnnouncement();
  std::vector<std::string> lines = TableLines(list);
  ASSERT_GE(lines.size(), 4u);
  // The batch begins after its "go" line's line break, shown as a space.
  EXPECT_EQ(lines[0], std::string(" ") + kFailingBatch);
  EXPECT_EQ(lines[1], "Script Error : ");
  EXPECT_NE(lines[2].find("Lieferanten\xC3\xBC" "bersicht"), std::string::npos)
      << lines[2];
  EXPECT_EQ(lines[3], " ");
  // The database's message, Script Error and the batch, as written.
  EXPECT_EQ(announced, lines[2] + "\n" + lines[1] + "\n" + lines[0]);

  EXPECT_TRUE(Contains(WindowAtoms(display_.name, window, "_NET_WM_STATE"),
                       "_NET_WM_STATE_DEMANDS_ATTENTION"));
  Focus(window);
  for (int tries = 0; tries < 100 && Contains(WindowAtoms(display_.name, window,
                                                          "_NET_WM_STATE"),
                                              "_NET_WM_STATE_DEMANDS_ATTENTION");
       ++tries)
    usleep(50000);
  EXPECT_FALSE(Contains(WindowAtoms(display_.name, window, "_NET_WM_STATE"),
                        "_NET_WM_STATE_DEMANDS_ATTENTION"))
      << "still asking for attention once focused";
  StopProcess(other_window, SIGTERM, 10);

  // The top line, wider than the list, shows a tooltip; the short line
  // below it none. (Its text is GTK's to draw: no screen reader sees it.)
  auto hover = [&](int y) {
    XdoTool({"mousemove", "--window", std::to_string(window),
             std::to_string(kTopLineX), std::to_string(y)});
    XdoTool({"mousemove_relative", "1", "0"});
  };
  auto tooltip_becomes = [&](bool shown) {
    for (int tries = 0; tries < 200 && TooltipShown(display_.name) != shown; ++tries)
      usleep(50000);
    return TooltipShown(display_.name) == shown;
  };
  hover(kTopLineY);
  EXPECT_TRUE(tooltip_becomes(true)) << "no tooltip on the long line";
  hover(kTopLineY + kLineHeight);
  EXPECT_TRUE(tooltip_becomes(false)) << "a tooltip on a short line";

  // Ctrl+C on the selected top line, Ctrl+Insert on the one below it, then
  // the menu's Copy all from the keyboard.
  ASSERT_TRUE(ClickInWindow(display_.name, window, kTopLineX, kTopLineY));
  XdoTool({"key", "ctrl+c"});
  std::string copied = ClipboardAfter("");
  EXPECT_EQ(copied, lines[0]);
  XdoTool({"key", "Down", "ctrl+Insert"});
  copied = ClipboardAfter(copied);
  EXPECT_EQ(copied, "Script Error : ");
  XdoTool({"key", "shift+F10"});
  XdoTool({"key", "a"});
  copied = ClipboardAfter(copied);
  EXPECT_EQ(SplitLines(copied), lines);
  EXPECT_EQ(copied.back(), '\n');

  // Close, shown, is the default button, and its action ends the program.
  EXPECT_TRUE(HasState(close, "showing"));
  EXPECT_TRUE(HasState(close, "is-default"));
  EXPECT_TRUE(DoFirstAction(close));
  ProcessResult ended = WaitProcess(tool, 60);
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0);
  ReleasePart(&close);
  ReleasePart(&list);
}

// Return in the list does nothing while the run goes on (and a line can be
// copied then); once Close is shown it presses Close, the focus still in the
// list.
TEST_F(WindowReadingTest, ReturnPressesCloseOnceShown) {
  pid_t tool = StartHeld("reading_done", "INSERT INTO reading_done VALUES (4)");
  ASSERT_GT(tool, 0);
  unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
  if (!window) Release();
  ASSERT_NE(window, 0u);
  Focus(window);
  ASSERT_TRUE(ClickInWindow(display_.name, window, kTopLineX, kTopLineY));
  XdoTool({"key", "Return"});
  // Copying works while the run goes on.
  std::string before;
  ReadClipboard(display_.name, &before);
  XdoTool({"key", "End", "ctrl+c"});
  EXPECT_EQ(ClipboardAfter(before), std::string("Connected to ") + kSqliteSource);
  Release();
  EXPECT_EQ(NextAnnouncement(), "Database update finished!");
  usleep(300000);
  ASSERT_TRUE(ProcessRunning(tool)) << "Return during the run ended it";
  XdoTool({"key", "Return"});
  ProcessResult ended = WaitProcess(tool, 60);
  EXPECT_FALSE(ended.timed_out) << "Return did not press Close";
  EXPECT_EQ(ended.exit_code, 0);
}

// Under the default and a dark theme the space around Close has the list's
// own background: no strip of another colour. The finished windows are kept
// for the documentation, the dark one with twice the text scale too.
TEST_F(WindowReadingTest, AroundCloseIsTheListsColourUnderEveryTheme) {
  struct Theme {
    const char* gtk_theme;
    const char* text_scale;
    const char* picture;
  };
  const Theme themes[] = {{"Adwaita", "1", "reading-light.png"},
                          {"Adwaita:dark", "1", "reading-dark.png"},
                          {"Adwaita:dark", "2", "reading-dark-large-text.png"}};
  for (const Theme& theme : themes) {
    SCOPED_TRACE(std::string(theme.gtk_theme) + " x" + theme.text_scale);
    pid_t tool = StartHeld("reading_theme", "INSERT INTO reading_theme VALUES (4)",
                           {{"GTK_THEME", theme.gtk_theme},
                            {"GDK_DPI_SCALE", theme.text_scale}});
    ASSERT_GT(tool, 0);
    unsigned long window = WaitForWindow(display_.name, kTitle, 60000);
    Release();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(NextAnnouncement(), "Database update finished!");
    ScreenReaderPart close = FindPart(kApplication, "push button", "Close");
    for (int tries = 0; tries < 200 && !HasState(close, "showing"); ++tries)
      usleep(50000);
    usleep(300000);  // drawn
    // Left of Close, below the list; and the list's empty bottom.
    const long around_close = WindowPixel(display_.name, window, 10, 280);
    const long list = WindowPixel(display_.name, window, 300, 240);
    EXPECT_NE(around_close, -1);
    if (std::string(theme.text_scale) == "1") {
      EXPECT_EQ(around_close, list);
    }
    if (const char* docs = std::getenv("DBUPDATE_SCREENSHOT_DIR"))
      SaveWindowPicture(display_.name, window,
                        std::string(docs) + "/" + theme.picture);
    EXPECT_TRUE(DoFirstAction(close));
    ReleasePart(&close);
    ProcessResult ended = WaitProcess(tool, 60);
    EXPECT_EQ(ended.exit_code, 0);
  }
}

// On a Wayland desktop (a headless compositor; no X server named) a screen
// reader reads the same: the list by its name and its line, and Close as the
// default button, pressed through its action.
TEST_F(WindowReadingTest, OnWaylandAScreenReaderReadsTheSame) {
  const std::string runtime = dir_.File("wayland-runtime");
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ProcessOptions compositor;
  compositor.argv = {"/usr/bin/weston", "--backend=headless-backend.so",
                     "--socket=dbupdate-test", "--idle-time=0"};
  compositor.env["XDG_RUNTIME_DIR"] = runtime;
  compositor.env["DISPLAY"] = kUnsetVariable;
  compositor.output_path = dir_.File("weston.log");
  compositor.timeout_seconds = 600;
  pid_t weston = StartProcess(compositor);
  ASSERT_GT(weston, 0);
  for (int tries = 0; tries < 400 && !std::filesystem::exists(runtime + "/dbupdate-test");
       ++tries)
    usleep(50000);
  ASSERT_TRUE(std::filesystem::exists(runtime + "/dbupdate-test"))
      << "the compositor did not start";

  std::string err;
  std::string exe = PackDistributable(dir_.path, "wayland-update", "no_such_source",
                                      "anyone", "SELECT 1", &err);
  ASSERT_FALSE(exe.empty()) << err;
  std::filesystem::create_directories(dir_.File("tmp"));
  ProcessOptions run = DistributableRun(exe, dir_.File("tmp"));
  run.env["XDG_RUNTIME_DIR"] = runtime;
  run.env["WAYLAND_DISPLAY"] = "dbupdate-test";
  pid_t tool = StartProcess(run);
  ASSERT_GT(tool, 0);
  // The run ends at once, before the bridge may know of the test's listener:
  // the announcement is the X11 test's.
  ScreenReaderPart list = FindPart(kApplication, "table", "Update log");
  EXPECT_EQ(TableLines(list),
            (std::vector<std::string>{
                "[unixODBC][Driver Manager]Data source name not found and no "
                "default driver specified",
                "Could not connect to database."}));
  ScreenReaderPart close = FindPart(kApplication, "push button", "Close");
  EXPECT_TRUE(HasState(close, "is-default"));
  EXPECT_TRUE(DoFirstAction(close));
  ProcessResult ended = WaitProcess(tool, 60);
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0);
  ReleasePart(&close);
  ReleasePart(&list);
  StopProcess(weston, SIGTERM, 10);
}

}  // namespace
