// The console backend with a worker thread: lines on standard output as the
// log receives them, and the loop ending when the worker shows the button.
#include <gtest/gtest.h>

#include <thread>

#include "window/window.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

TEST(ConsoleWindowTest, WritesLinesAsTheListWouldChangeAndEndsOnShow) {
  const WindowBackend& console = kConsoleWindowBackend;
  ScopedTempDir dir;
  {
    CapturedStdout captured(dir.File("out"));
    ASSERT_TRUE(console.create_window("title", 278, 264, 600, 300));
    console.create_list(1, 0, 70, 600, 181, nullptr);
    console.create_button(3, "Close", 540, 260, 53, 26, nullptr);
    console.hide_control(3);
    std::atomic<bool> done{false};
    std::thread worker([&] {
      console.list_replace(1, 1, "no line 1 yet");
      console.list_insert(1, 0, "Connected to demo");
      console.list_insert(1, 0, "Update at 0 %");
      console.list_insert(1, 0, " ");
      console.list_replace(1, 1, "Update at 50 %");
      console.list_replace(1, 3, "past the end");
      console.list_insert(1, 9, "past the end");
      console.list_insert(2, 0, "no such list");
      console.list_insert(1, 0, "line\r\nbreak");
      console.show_control(3);
      done = true;
    });
    console.run_event_loop();
    console.serve_until(done);
    worker.join();
    console.destroy_window();
  }
  EXPECT_EQ(ReadTestFile(dir.File("out")),
            "Connected to demo\n"
            "Update at 0 %\n"
            " \n"
            "Update at 50 %\n"
            "line  break\n");
}

// Taking over a list that another backend showed: its lines are not written
// again, and they count for where a line can be replaced.
TEST(ConsoleWindowTest, AdoptedListGoesOnFromItsLineCount) {
  const WindowBackend& console = kConsoleWindowBackend;
  ScopedTempDir dir;
  {
    CapturedStdout captured(dir.File("out"));
    ASSERT_TRUE(console.create_window("title", 0, 0, 600, 300));
    console.adopt_list(1, 2);
    console.list_replace(1, 1, "second of two");
    console.list_replace(1, 2, "past the end");
    console.list_insert(1, 3, "past the end");
    console.list_insert(1, 2, "third");
  }
  EXPECT_EQ(ReadTestFile(dir.File("out")), "second of two\nthird\n");
}

}  // namespace
