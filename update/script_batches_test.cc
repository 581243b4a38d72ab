// The separator rules as one table: what each script is cut into, which
// batches are skipped, and the progress figure shown before each.
#include "update/script_batches.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text, skip flag and progress figure one batch must have; the text is compared against the
// view the cutter returns.
struct ExpectedBatch {
  std::string text;
  bool skipped;
  int progress;
};

struct SplitCase {
  const char* name;
  std::string script;
  std::vector<ExpectedBatch> batches;
};

// Each script is cut whole and checked batch by batch, with progress as start / length * 100,
// truncated. In "a\nGO\nb\nGo\nc" (11 bytes) the line feeds at 2 and 7 separate, so batches start
// at 1, 5 and 10, giving 9, 45 and 90. A separator at the very end sends the next start past the
// end: "select 1\ngo" gives 12 / 11 * 100 → 109 for its empty last batch.
const SplitCase kSplitCases[] = {
    // One batch, no separator: 67 bytes, progress 1 (1/67 * 100).
    {"no separator",
     "UPDATE accounts SET balance = balance * 2 WHERE id = 1;\nCOMMIT;\n",
     {{"UPDATE accounts SET balance = balance * 2 WHERE id = 1;\nCOMMIT;\n",
       false, 1}}},
    {"go at the very start does not separate",
     "GO\nselect 1",
     {{"GO\nselect 1", false, 9}}},
    {"upper and mixed case separate",
     "a\nGO\nb\nGo\nc",
     {{"a", false, 9}, {"\nb", false, 45}, {"\nc", false, 90}}},
    {"CR LF before and after stay with the batches",
     "a\r\ngo\r\nb",
     {{"a\r", false, 12}, {"\r\nb", false, 75}}},
    {"a longer word separates and its tail begins the next batch",
     "a\nGOTO x\ngo_live\nGO 5",
     {{"a", false, 4}, {"TO x", false, 23}, {"_live", false, 57},
      {" 5", false, 95}}},
    {"spaces or a tab before go prevent the match",
     "a\n go\n\tgo",
     {{"a\n go\n\tgo", false, 11}}},
    {"two separators in a row leave an empty batch",
     "a\ngo\ngo\nb",
     {{"a", false, 11}, {"", true, 55}, {"\nb", false, 88}}},
    {"separator at the very end leaves an empty last batch",
     "select 1\ngo",
     {{"select 1", false, 9}, {"", true, 109}}},
    {"separator line at the end leaves its line break, skipped, as last batch",
     "select 1\ngo\r\n",
     {{"select 1", false, 7}, {"\r\n", true, 92}}},
    {"a batch of white space of any kind is skipped",
     "a\ngo   \ngo\t\r\n\ngo\v\f\ngo\n\n",
     {{"a", false, 4}, {"   ", true, 21}, {"\t\r\n", true, 47},
      {"\v\f", true, 73}, {"\n\n", true, 95}}},
    {"anything else in a batch of white space is run",
     "a\ngo\t;\r\ngo\n\x01\n",
     {{"a", false, 7}, {"\t;\r", false, 38}, {"\n\x01\n", false, 84}}},
    {"empty script is one empty batch", "", {{"", true, 0}}},
};

TEST(ScriptBatchesTest, SeparatorRules) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptBatch> batches = CutScriptIntoBatches(c.script);
    // A wrong count stops the case before the index loop could read past either vector.
    ASSERT_EQ(batches.size(), c.batches.size());
    for (size_t i = 0; i < batches.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(batches[i].text, c.batches[i].text);
      EXPECT_EQ(batches[i].skipped, c.batches[i].skipped);
      EXPECT_EQ(batches[i].progress, c.batches[i].progress);
    }
  }
}

TEST(ScriptBatchesTest, ProgressTakesTheQuotientFirst) {
  EXPECT_EQ(ProgressPercent(29, 100), 28);  // 0.29 * 100 = 28.999...
  // A start past the end, as after a trailing separator, gives more than 100.
  EXPECT_EQ(ProgressPercent(101, 100), 101);
  EXPECT_EQ(ProgressPercent(51, 50), 102);
  EXPECT_EQ(ProgressPercent(1, 0), 0);
  // 1 / 101 * 100 is 0.99, truncated to 0.
  EXPECT_EQ(ProgressPercent(1, 101), 0);
}

TEST(ScriptBatchesTest, SeparatorAtTheStartPositionIsFound) {
  // Start 2 is the line feed itself, so it is found. Start 3 lies after it. "a\ng" lacks the "o",
  // and memchr only searches where two bytes still follow a line feed. A start far past the end
  // skips the loop.
  EXPECT_EQ(FindBatchSeparator("a\ngo", 2), 2);
  EXPECT_EQ(FindBatchSeparator("a\ngo", 3), 0);
  EXPECT_EQ(FindBatchSeparator("a\ng", 1), 0);
  EXPECT_EQ(FindBatchSeparator("a\ngo", 99), 0);
}

}  // namespace
