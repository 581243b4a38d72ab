// A throw-away PostgreSQL 15 cluster for tests: made with initdb in a folder
// of the test's, served on a unix socket in that folder (no TCP port to share
// with anyone) with password logins, and stopped again. Run by the "postgres"
// user when the tests run as root.
#pragma once

#include <sys/types.h>

#include <string>

struct PostgresServer {
  PostgresServer() = default;
  ~PostgresServer();  ///< stops the server
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  /// Makes a cluster in `dir`/postgres and starts it, with an empty database
  /// `database` in which every role may create tables. Logins need a password,
  /// except the cluster's superuser's. The server is a child of this process
  /// and dies with it. false, with `err` saying why, on failure.
  bool Start(const std::string& dir, std::string* err);

  /// Runs `sql` as the superuser in `database`; `output` (may be null) gets
  /// the rows, one a line, fields joined by '|'. false with `err` on failure.
  bool RunSql(const std::string& sql, std::string* output,
              std::string* err) const;

  /// Adds a role that can log in with `password`.
  bool AddLoginRole(const std::string& role, const std::string& password,
                    std::string* err) const;

  /// The cluster folder Start(dir) makes, known before it starts.
  static std::string ClusterDir(const std::string& dir);

  /// How many logins the server has refused so far, from its log.
  int RefusedLogins() const;

  /// Stops the server at once; the folder stays for its owner to remove.
  void Stop();

  std::string database = "updates";
  /// Names the socket file in socket_dir, as a TCP port would for a client.
  static constexpr int port = 5432;
  /// Holds data/, server.log and the socket clients connect to.
  std::string cluster_dir;
  pid_t server = -1;        ///< the postgres process while it runs
  bool running = false;
};

/// `text` as an SQL string literal.
std::string SqlLiteral(const std::string& text);
