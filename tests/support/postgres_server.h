// A throw-away PostgreSQL 15 cluster for tests: made with initdb in a folder
// of the test's, served on a free loopback port with password logins, and
// stopped again. Run by the "postgres" user when the tests run as root.
#pragma once

#include <string>

struct PostgresServer {
  PostgresServer() = default;
  ~PostgresServer();  ///< stops the server
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// Makes a cluster in `dir`/postgres and starts it on `port` (0: a free
  /// one), with an empty database `database` in which every role may create
  /// tables. Logins over TCP need a password; the cluster's superuser logs in
  /// over the unix socket only. false, with `err` saying why, on failure.
  bool Start(const std::string& dir, int port, std::string* err);

  /// Runs `sql` as the superuser in `database`; `output` (may be null) gets
  /// the rows, one a line, fields joined by '|'. false with `err` on failure.
  bool RunSql(const std::string& sql, std::string* output,
              std::string* err) const;

  /// Adds a role that can log in with `password`.
  bool AddLoginRole(const std::string& role, const std::string& password,
                    std::string* err) const;

  /// Stops the server at once; the folder stays for its owner to remove.
  void Stop();

  std::string database = "updates";
  int port = 0;
  std::string cluster_dir;  ///< holds data/, the socket and server.log
  bool running = false;
};

/// A TCP port on 127.0.0.1 that nothing listens on right now, or 0.
int FreeLoopbackPort();

/// `text` as an SQL string literal.
std::string SqlLiteral(const std::string& text);
