// Which lines of the log make a run's outcome.
#include "window/run_outcome.h"

#include <gtest/gtest.h>

namespace {

TEST(RunOutcomeTextTest, Cases) {
  struct Case {
    std::vector<std::string> lines;  // top first
    std::string outcome;
  };
  const Case cases[] = {
      {{}, ""},
      {{"Database update finished!", " ", "Update at 100 %",
        "Update started : 10:00:00", "Connected to db"},
       "Database update finished!"},
      // The batch on top, the message at the bottom: read as written.
      {{"UPDATE t SET", "Script Error : ", "no such table: t", " ",
        "Update at 50 %", "Update started : 10:00:00", "Connected to db"},
       "no such table: t\nScript Error : \nUPDATE t SET"},
      {{"Could not connect to database."}, "Could not connect to database."},
      {{"10:00:00", "Script File not found !", "Error : Please contact Orvanel"},
       "Error : Please contact Orvanel\nScript File not found !\n10:00:00"},
      // A run that ended before writing anything after the blank line.
      {{" ", "Update at 0 %"}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RunOutcomeText(c.lines), c.outcome)
        << testing::PrintToString(c.lines);
}

}  // namespace
