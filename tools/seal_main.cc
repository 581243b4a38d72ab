// dbupdate-seal: makes the stored text of a password for this build's cipher
// key, IV and marker. The password comes from standard input only, so that it
// shows neither in the process list nor in the shell's history.
#include <cstdio>
#include <string>

#include "tools/password_input.h"
#include "update/stored_password.h"

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs(
        "usage: dbupdate-seal < password-file\n"
        "Reads one password from standard input (or asks for it at a "
        "terminal) and prints its stored text for DBUPDATE_PRIMARY_STORED or "
        "DBUPDATE_FALLBACK_STORED. The password is never taken as an "
        "argument.\n",
        stderr);
    return 2;
  }
  std::string password;
  if (!ReadPassword("Password: ", &password)) return 1;
  if (password.empty()) {
    std::fputs("dbupdate-seal: the password is empty; the tool could not tell "
               "it from a failed decoding\n",
               stderr);
    return 1;
  }
  std::string stored, err;
  if (!MakeStoredPassword(password, BuildStoredPasswordKeys(), &stored, &err)) {
    std::fprintf(stderr, "dbupdate-seal: %s\n", err.c_str());
    return 1;
  }
  std::printf("%s\n", stored.c_str());
  return 0;
}
