// The log layout rules, through the recording backend.
#include "app/log.h"

#include <gtest/gtest.h>

#include "tests/support/window_recording.h"

namespace {

using Lines = std::vector<std::string>;

class LogTest : public testing::Test {
 protected:
  // Points the log operations at the recording backend after making its window and log list;
  // without SetLogWindow every AddLogLine and ReplaceLogLine would do nothing. The list gets a
  // null font.
  void SetUp() override {
    ResetRecording();
    kRecordingWindowBackend.create_window("log", 0, 0, 600, 300);
    kRecordingWindowBackend.create_list(kLogListId, 0, 70, 600, 181, nullptr);
    SetLogWindow(&kRecordingWindowBackend);
  }
  void TearDown() override { SetLogWindow(nullptr); }
};

TEST_F(LogTest, NewLinesGoOnTop) {
  AddLogLine("A");
  AddLogLine("B");
  AddLogLine("C");
  EXPECT_EQ(RecordedListLines(kLogListId), (Lines{"C", "B", "A"}));
}

TEST_F(LogTest, ReplaceAtIndexOneTouchesOnlyThatLine) {
  struct Case {
    Lines before;
    Lines after;
  };
  const Case cases[] = {
      {{}, {}},
      {{"only"}, {"only"}},
      {{"0", "1", "2", "3", "4"}, {"0", "new", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    // Called again for each case so that the recording starts empty; TearDown still runs only
    // once, after the whole test.
    SetUp();
    // Adding from the back keeps c.before's order, since each line goes in at index 0: "4" first,
    // then "3" and so on up to "0", gives 0, 1, 2, 3, 4.
    for (auto line = c.before.rbegin(); line != c.before.rend(); ++line)
      AddLogLine(*line);
    ReplaceLogLine(1, "new");
    EXPECT_EQ(RecordedListLines(kLogListId), c.after);
  }
}

TEST(TimeOfDayTextTest, IsTwoDigitsEach) {
  std::string text = TimeOfDayText();
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text[2], ':');
  EXPECT_EQ(text[5], ':');
  // Both sides have two digits, so this string comparison bounds the hour to 00 to 23.
  EXPECT_LE(text.substr(0, 2), "23");
}

}  // namespace
