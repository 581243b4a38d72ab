// The build's refusal of bad stored password settings: the form check script
// run as the configure step runs it, and the check tool the build step runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/subprocess.h"
#include "update/stored_password.h"

namespace {

// Lower-case two-digit hex of each byte, the form the configure settings take: 32 key bytes give
// 64 digits. digits holds two digits and the terminator.
std::string Hex(const unsigned char* bytes, size_t size) {
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    hex += digits;
  }
  return hex;
}

/// `head` followed by `fill` up to `length` characters.
std::string Padded(std::string_view head, char fill, size_t length) {
  // length must be at least head's size; a shorter length would make the count wrap.
  std::string text(head);
  text.append(length - head.size(), fill);
  return text;
}

/// The build's own five settings, by cache variable name.
std::map<std::string, std::string> BuildSettings() {
  // The 65th character of PasswordMarker is its terminator, so only the 64 marker characters are
  // passed.
  return {{"DBUPDATE_CIPHER_KEY", Hex(CipherKey, 32)},
          {"DBUPDATE_CIPHER_IV", Hex(CipherIv, 16)},
          {"DBUPDATE_PASSWORD_MARKER", std::string(PasswordMarker, 64)},
          {"DBUPDATE_PRIMARY_STORED", PrimaryStoredPassword},
          {"DBUPDATE_FALLBACK_STORED", FallbackStoredPassword}};
}

ProcessResult RunFormCheck(const std::map<std::string, std::string>& settings) {
  ProcessOptions options;
  options.argv = {CMAKE_COMMAND_PATH};
  for (const auto& [name, value] : settings)
    options.argv.push_back("-D" + name + "=" + value);
  // cmake's script mode reads -D definitions only when they come before -P.
  options.argv.insert(options.argv.end(), {"-P", STORED_PASSWORD_VALUES_SCRIPT});
  return RunProcess(options);
}

TEST(StoredPasswordBuildTest, FormCheckRefusesEachMalformedSetting) {
  // The build's own values must pass first, so that each refusal below comes from the one setting
  // a case changes.
  ASSERT_EQ(RunFormCheck(BuildSettings()).exit_code, 0);
  struct Case {
    const char* name;
    std::string value;
  };
  // Wrong lengths (a 64-digit IV is a key's length), non-hex digits, a 0x prefix and an upper-case
  // marker digit. The stored texts are empty, not whole four-character groups, padded mid-text, or
  // carry a quote and semicolon.
  const Case cases[] = {
      {"DBUPDATE_CIPHER_KEY", ""},
      {"DBUPDATE_CIPHER_KEY", Padded("", 'a', 63)},
      {"DBUPDATE_CIPHER_KEY", Padded("", 'a', 65)},
      {"DBUPDATE_CIPHER_KEY", Padded("zz", 'a', 64)},
      {"DBUPDATE_CIPHER_IV", Padded("", 'a', 64)},
      {"DBUPDATE_CIPHER_IV", Padded("0x", 'a', 32)},
      {"DBUPDATE_PASSWORD_MARKER", Padded("", 'a', 63)},
      {"DBUPDATE_PASSWORD_MARKER", Padded("A", 'a', 64)},  // upper case
      {"DBUPDATE_PASSWORD_MARKER", Padded("g", 'a', 64)},
      {"DBUPDATE_PRIMARY_STORED", ""},
      {"DBUPDATE_PRIMARY_STORED", "abcde"},
      {"DBUPDATE_FALLBACK_STORED", "ab=c"},
      {"DBUPDATE_FALLBACK_STORED", "ab\"; x"},
      {"DBUPDATE_FALLBACK_STORED", "AA==AAAA"},
  };

  for (const Case& c : cases) {
    std::map<std::string, std::string> settings = BuildSettings();
    settings[c.name] = c.value;
    const ProcessResult result = RunFormCheck(settings);
    // Both the exit code and the setting's name in the message are checked, so a refusal for some
    // other reason does not pass.
    EXPECT_NE(result.exit_code, 0) << c.name << "=" << c.value;
    EXPECT_NE(result.err.find(c.name), std::string::npos)
        << c.name << "=" << c.value << "\n" << result.err;
  }
}

TEST(StoredPasswordBuildTest, CheckToolRefusesStoredTextsThatDoNotDecode) {
  std::map<std::string, std::string> settings = BuildSettings();
  // The check tool's argument order: key, IV and marker, then a name and a text for each stored
  // text.
  const auto run = [](const std::map<std::string, std::string>& s) {
    ProcessOptions options;
    options.argv = {CHECK_STORED_PASSWORDS_PATH,
                    s.at("DBUPDATE_CIPHER_KEY"),
                    s.at("DBUPDATE_CIPHER_IV"),
                    s.at("DBUPDATE_PASSWORD_MARKER"),
                    "DBUPDATE_PRIMARY_STORED",
                    s.at("DBUPDATE_PRIMARY_STORED"),
                    "DBUPDATE_FALLBACK_STORED",
                    s.at("DBUPDATE_FALLBACK_STORED")};
    return RunProcess(options);
  };
  // The streamed message runs the tool a second time only when the assertion fails, to show its
  // error output.
  ASSERT_EQ(run(settings).exit_code, 0) << run(settings).err;

  std::string empty_password, err;
  // The empty password enciphered under the build's own keys. It decodes, yet the tool refuses it,
  // since the tool treats an empty result as failure.
  ASSERT_TRUE(MakeStoredPassword("", BuildStoredPasswordKeys(), &empty_password,
                                 &err));
  struct Case {
    const char* setting;
    std::string value;
    const char* refused;  ///< the stored text named in the message
  };
  // Changing the key, IV or marker leaves the primary text undecodable, and that text is reported
  // first. The fallback cases change only that text: the primary with one more Base64 group of
  // three bytes, and the empty password.
  const Case cases[] = {
      {"DBUPDATE_CIPHER_KEY", std::string(64, '0'), "DBUPDATE_PRIMARY_STORED"},
      {"DBUPDATE_CIPHER_IV", std::string(32, '0'), "DBUPDATE_PRIMARY_STORED"},
      {"DBUPDATE_PASSWORD_MARKER", std::string(64, '0'),
       "DBUPDATE_PRIMARY_STORED"},
      {"DBUPDATE_FALLBACK_STORED", settings["DBUPDATE_PRIMARY_STORED"] + "AAAA",
       "DBUPDATE_FALLBACK_STORED"},
      {"DBUPDATE_FALLBACK_STORED", empty_password, "DBUPDATE_FALLBACK_STORED"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> changed = settings;
    changed[c.setting] = c.value;
    const ProcessResult result = run(changed);
    // 1 is the tool's refusal; 2 would be a usage error.
    EXPECT_EQ(result.exit_code, 1) << c.setting;
    EXPECT_NE(result.err.find(std::string(c.refused) + " does not decode"),
              std::string::npos)
        << c.setting << "\n" << result.err;
  }
}

}  // namespace
