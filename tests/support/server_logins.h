// What the tests' database servers share: a folder the server's own user can
// use, and the logins that take the build's stored passwords.
#pragma once

#include <string>
#include <utility>
#include <vector>

/// Makes the folder `server_dir` inside the test's folder `dir` for a server
/// run as `server_user` when the tests run as root: that user owns it and
/// can reach it through `dir`.
bool MakeServerFolder(const std::string& dir, const std::string& server_dir,
                      const char* server_user, std::string* err);

/// The three logins the password tests need, each with its password:
/// `primary` takes the one the build's primary stored text decodes to,
/// `fallback` the fallback's, `unknown` neither.
std::vector<std::pair<std::string, std::string>> StoredPasswordLogins(
    const char* primary, const char* fallback, const char* unknown);

/// Adds the three StoredPasswordLogins to `server` with its AddLoginRole.
template <typename Server>
bool AddStoredPasswordLogins(const Server& server, const char* primary,
                             const char* fallback, const char* unknown,
                             std::string* err) {
  for (const auto& [login, password] :
       StoredPasswordLogins(primary, fallback, unknown))
    if (!server.AddLoginRole(login, password, err)) return false;
  return true;
}
