// A throw-away MariaDB server for tests: a data folder of the test's made by
// mariadb-install-db, its own socket, a loopback port and password logins.
// Run by the "mysql" user when the tests run as root; killed with the test.
#pragma once

#include <sys/types.h>

#include <string>

struct MariadbServer {
  MariadbServer() = default;
  ~MariadbServer();  ///< stops the server
  MariadbServer(const MariadbServer&) = delete;
  MariadbServer& operator=(const MariadbServer&) = delete;

  /// Makes a data folder in `dir`/mariadb and starts the server on a
  /// loopback port (another one when the port is taken), with an empty
  /// database `database`. The server's superuser logs in over the socket
  /// only. The server is a child of this process and dies with it. false, with
  /// `err` saying why, on failure.
  bool Start(const std::string& dir, std::string* err);

  /// Runs `sql` (statements ended by ';', as the mariadb client reads them
  /// from its input) as the superuser in `database`; `output` (may be null)
  /// gets the rows, one a line, fields joined by '|'. false with `err` on the
  /// first failing statement.
  bool RunSql(const std::string& sql, std::string* output,
              std::string* err) const;

  /// Adds a login from any host with `password`, allowed everything in
  /// `database`.
  bool AddLoginRole(const std::string& role, const std::string& password,
                    std::string* err) const;

  /// Kills the server and waits for it; the folder stays for its owner.
  void Stop();

  /// The socket Start(dir) makes the server listen on, known before it
  /// starts.
  static std::string SocketPath(const std::string& dir);

  std::string database = "updates";
  int port = 0;
  std::string server_dir;  ///< holds data/, the socket and server.log
  std::string socket_path;
  pid_t pid = -1;  ///< the running server, or -1
};
