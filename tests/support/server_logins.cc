// The server folder and the stored-password logins for the tests' servers.
#include "tests/support/server_logins.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/stored_password.h"

bool MakeServerFolder(const std::string& dir, const std::string& server_dir,
                      const char* server_user, std::string* err) {
  if (mkdir(server_dir.c_str(), 0700) != 0) {
    *err = "cannot make " + server_dir;
    return false;
  }
  // Only a root run changes ownership or modes; otherwise the folder made above, with mode 0700,
  // stays with the current user.
  if (geteuid() != 0) return true;
  const passwd* user = getpwnam(server_user);
  struct stat folder;
  // The steps run in order and stop at the first failure: dir keeps the mode bits stat read and
  // gains others' search bit, so server_user can pass through it to server_dir, which it then
  // owns.
  if (!user || stat(dir.c_str(), &folder) != 0 ||
      chmod(dir.c_str(), folder.st_mode | S_IXOTH) != 0 ||
      chown(server_dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
    *err = "cannot hand " + server_dir + " to user " + server_user;
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> StoredPasswordLogins(
    const char* primary, const char* fallback, const char* unknown) {
  return {
      {primary, DecodeStoredPassword(PrimaryStoredPassword)},
      {fallback, DecodeStoredPassword(FallbackStoredPassword)},
      {unknown, "matches-no-stored-password"},
  };
}
