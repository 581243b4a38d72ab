// dbupdate-seal run as a user runs it: the password on standard input, the
// stored text on standard output, decodable by the tool built alongside.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/subprocess.h"
#include "update/stored_password.h"

namespace {

ProcessResult Seal(const std::string& input,
                   std::vector<std::string> arguments = {}) {
  ProcessOptions options;
  options.argv = {DBUPDATE_SEAL_PATH};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.stdin_text = input;
  return RunProcess(options);
}

TEST(SealTest, PrintsTheStoredTextOfThePasswordOnStandardInput) {
  struct Case {
    std::string input;
    std::string password;
  };
  const Case cases[] = {
      {"s3cret", "s3cret"},
      {"s3cret\n", "s3cret"},          // one line ending is dropped
      {"s3cret\r\n", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},      // only one
      {"s3cret\r", "s3cret\r"},        // a lone CR is part of the password
      {" with spaces ", " with spaces "},
      {"line one\nline two", "line one\nline two"},
      {std::string(300, 'x'), std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Seal(c.input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(result.out.ends_with('\n'));
    const std::string stored = result.out.substr(0, result.out.size() - 1);
    EXPECT_EQ(stored.find_first_of(" \r\n"), std::string::npos);
    EXPECT_EQ(DecodeStoredPassword(stored), c.password) << c.input;
  }
}

TEST(SealTest, RefusesWhatCouldNotBeDecodedAndPasswordArguments) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> arguments;
    int exit_code;
  };
  const Case cases[] = {
      {"empty input", "", {}, 1},
      {"a line ending alone", "\r\n", {}, 1},
      {"a zero byte", std::string("ab\0cd\n", 6), {}, 1},
      {"a password as argument", "", {"s3cret"}, 2},
  };
  for (const Case& c : cases) {
    const ProcessResult result = Seal(c.input, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_FALSE(result.err.empty()) << c.name;
  }
}

}  // namespace
