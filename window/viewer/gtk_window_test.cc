// The GTK backend on a virtual display: the window's geometry, the worker's
// synchronous calls, and the keyboard focus, read back as a user would see them.
#include <gtk/gtk.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "window/window.h"
#include "tests/support/gtk_readback.h"
#include "tests/support/xvfb_display.h"

namespace {

testing::Environment* const kDisplay =
    testing::AddGlobalTestEnvironment(new XvfbEnvironment);

using Lines = std::vector<std::string>;
const WindowBackend& gtk = LoadedGtkBackend();

class GtkWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    alarm(60);  // a deadlock fails the test instead of hanging it
    ASSERT_TRUE(OpenLoadedGtkDisplay());
    RgbBitmap banner;
    banner.width = 800;
    banner.height = 70;
    banner.rgb.assign(800 * 70 * 3, 0x40);
    ASSERT_TRUE(gtk.create_window("Orvanel : Database Update", 278, 264, 600,
                                  300));
    font = gtk.create_font("Verdana", 8);
    ASSERT_NE(font, nullptr);
    gtk.create_list(1, 0, 70, 600, 181, font);
    gtk.create_picture(0, 0, 0, 796, 70, banner);
    gtk.create_button(3, "Close", 540, 260, 53, 26, font);
    gtk.hide_control(3);
  }
  void TearDown() override {
    gtk.destroy_window();
    gtk.delete_font(font);
    alarm(0);
  }

  // Lets GTK carry out what is pending until every control it is to show
  // is on the screen (mapped), for up to ten seconds.
  static void Settle() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto on_screen = [] {
      for (int id : {0, 1, 3}) {
        GtkControlState control = InspectGtkControl(id);
        if (control.visible && !control.shown) return false;
      }
      return true;
    };
    for (;;) {
      while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
      if (on_screen() || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Runs `worker` on a second thread while this thread runs the event loop
  // and then serves the worker's calls until it ends, as the program does.
  // `loop_returned` tells the worker whether the loop has ended.
  void RunWithWorker(const std::function<void()>& worker) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      worker();
      done = true;
    });
    gtk.run_event_loop();
    loop_returned = true;
    gtk.serve_until(done);
    thread.join();
  }

  WindowFont* font = nullptr;
  std::atomic<bool> loop_returned{false};
};

TEST_F(GtkWindowTest, WindowAndControlsSitWhereAsked) {
  Settle();
  GtkWindowState window = InspectGtkWindow();
  EXPECT_EQ(window.title, "Orvanel : Database Update");
  EXPECT_EQ(window.client_width, 600);
  EXPECT_EQ(window.client_height, 300);

  struct Expected {
    int id;
    bool shown;
    int x, y, width, height;
  };
  const Expected controls[] = {
      {1, true, 0, 70, 600, 181},
      {0, true, 0, 0, 600, 70},  // the 800-wide banner cut at the client edge
      {3, false, 540, 260, 53, 26},
  };
  gtk.show_control(3);
  Settle();
  for (const Expected& e : controls) {
    SCOPED_TRACE(e.id);
    GtkControlState control = InspectGtkControl(e.id);
    EXPECT_TRUE(control.exists);
    EXPECT_TRUE(control.shown);
    EXPECT_EQ(control.x, e.x);
    EXPECT_EQ(control.y, e.y);
    EXPECT_EQ(control.width, e.width);
    EXPECT_EQ(control.height, e.height);
  }
  EXPECT_FALSE(InspectGtkControl(2).exists);
}

TEST_F(GtkWindowTest, LongAndManyLinesNeitherGrowNorScrollTheList) {
  gtk.list_insert(1, 0, std::string(3000, 'x'));
  gtk.list_insert(1, 0, "UPDATE t\r\nSET a = 1;\n");
  Settle();
  GtkControlState list = InspectGtkControl(1);
  EXPECT_EQ(list.lines, (Lines{"UPDATE t  SET a = 1; ", std::string(3000, 'x')}));
  EXPECT_EQ(list.width, 600);
  EXPECT_FALSE(list.horizontal_scrollbar);
  EXPECT_FALSE(list.vertical_scrollbar);

  for (int i = 0; i < 40; ++i) gtk.list_insert(1, 0, "line " + std::to_string(i));
  Settle();
  list = InspectGtkControl(1);
  EXPECT_TRUE(list.vertical_scrollbar);
  EXPECT_FALSE(list.horizontal_scrollbar);
  EXPECT_EQ(list.width, 600);
  EXPECT_EQ(list.height, 181);
  EXPECT_EQ(list.scroll_offset, 0);
  EXPECT_EQ(list.selected_row, -1);
  GtkWindowState window = InspectGtkWindow();
  EXPECT_EQ(window.client_width, 600);
  EXPECT_EQ(window.client_height, 300);
}

TEST_F(GtkWindowTest, WorkerCallsAreMadeInOrderBeforeTheyReturn) {
  RunWithWorker([&] {
    Lines expected;
    for (int i = 0; i < 20; ++i) {
      std::string line = "line " + std::to_string(i);
      gtk.list_insert(1, 0, line);
      expected.insert(expected.begin(), line);
      ASSERT_EQ(InspectGtkControl(1).lines, expected);
    }
    gtk.list_replace(1, 1, "Update at 50 %");
    expected[1] = "Update at 50 %";
    EXPECT_EQ(InspectGtkControl(1).lines, expected);
    gtk.list_replace(1, 20, "past the end");
    gtk.list_insert(1, 21, "past the end");
    gtk.list_insert(2, 0, "no such list");
    EXPECT_EQ(InspectGtkControl(1).lines, expected);

    // A hidden Close cannot be clicked.
    GtkClickButton(3);
    EXPECT_FALSE(InspectGtkControl(3).shown);
    EXPECT_FALSE(loop_returned);

    gtk.show_control(3);
    EXPECT_TRUE(InspectGtkControl(3).shown);
    EXPECT_FALSE(loop_returned);
    GtkClickButton(3);
    InspectGtkWindow();  // served only once the click has been handled
    EXPECT_TRUE(loop_returned);
  });
}

TEST_F(GtkWindowTest, TabMovesAmongShownFocusableControls) {
  struct Step {
    bool shift;
    int focused_id;
  };
  auto press = [](const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      GtkPressTab(step.shift);
      EXPECT_TRUE(InspectGtkControl(step.focused_id).focused)
          << "after " << (step.shift ? "Shift+Tab" : "Tab");
      EXPECT_FALSE(InspectGtkControl(0).focused);
      EXPECT_EQ(InspectGtkControl(1).selected_row, -1);  // focus is no choice
    }
  };
  gtk.list_insert(1, 0, "a line");
  Settle();
  // While Close is hidden only the list takes the focus.
  press({{false, 1}, {false, 1}, {true, 1}});
  gtk.show_control(3);
  press({{false, 3}, {false, 1}, {true, 3}, {true, 1}, {true, 3}});
}

}  // namespace
