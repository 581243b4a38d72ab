// The throw-away MariaDB server through MariaDB's own programs:
// mariadb-install-db, the mariadbd server in the foreground as a child of the
// test, and the mariadb client.
#include "tests/support/mariadb_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tests/support/loopback_port.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/server_logins.h"
#include "tests/support/subprocess.h"

namespace {

// The account handed to MakeServerFolder and set as the user of both mariadb-install-db and
// mariadbd, so the data folder and the running server share one owner.
const char kServerUser[] = "mysql";

// Small and without syncs: a test server holds a few tables for minutes.
// Each server also gets a temporary folder of its own (--tmpdir, below): a
// starting server deletes every "#sql" file in its temporary folder, so two
// servers sharing /tmp delete each other's temporary tables.
const std::vector<std::string> kServerOptions = {
    "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
    "--innodb-doublewrite=0",        "--innodb-flush-log-at-trx-commit=0",
    "--innodb-flush-method=nosync",  "--skip-log-bin",
    "--skip-name-resolve",           "--max-connections=20",
    "--table-open-cache=100",
};

// `text` as a MariaDB string literal: backslashes escape by default.
std::string MariadbLiteral(const std::string& text) {
  // Doubles every backslash before SqlLiteral adds the quoting, so a password a\b reaches the
  // server as a\\b and is stored as a\b again.
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return SqlLiteral(escaped);
}

bool RunClient(const MariadbServer& server, const std::string& database,
               const std::string& sql, std::string* output, std::string* err) {
  ProcessOptions options;
  // --no-defaults keeps the machine's option files out; root logs in over the socket, never the
  // TCP port.
  options.argv = {"/usr/bin/mariadb",
                  "--no-defaults",
                  "--batch",
                  "--skip-column-names",
                  "--socket=" + server.socket_path,
                  "--user=root"};
  // An empty name runs without a current database, as the readiness probe and CREATE DATABASE need
  // before the database exists.
  if (!database.empty()) options.argv.push_back("--database=" + database);
  options.stdin_text = sql;
  options.timeout_seconds = 120;
  // The failure label carries at most 200 characters of the SQL, so a long script does not flood
  // the message.
  if (!RunTool(options, "mariadb on \"" + sql.substr(0, 200) + "\"", output,
               err))
    return false;
  // --batch separates fields with tabs, so a row "1\tx" comes back as "1|x", as the header
  // promises.
  if (output)
    for (char& c : *output)
      if (c == '\t') c = '|';
  return true;
}

// Waits until the server answers on its socket; false when it ended first
// or took more than a minute.
bool WaitUntilReady(const MariadbServer& server) {
  std::string ignored;
  // 600 tries with 100 ms sleeps give the one-minute limit.
  for (int tries = 0; tries < 600; ++tries) {
    // Checked first, so a server that exited at startup fails at once instead of after a minute.
    if (!ProcessRunning(server.pid)) return false;
    struct stat socket_file;
    // The client runs only once the socket file exists, which saves spawning it while the server
    // is still starting.
    if (stat(server.socket_path.c_str(), &socket_file) == 0 &&
        RunClient(server, "", "SELECT 1", nullptr, &ignored))
      return true;
    usleep(100000);
  }
  return false;
}

}  // namespace

MariadbServer::~MariadbServer() { Stop(); }

std::string MariadbServer::SocketPath(const std::string& dir) {
  return dir + "/mariadb/mysqld.sock";
}

bool MariadbServer::Start(const std::string& dir, std::string* err) {
  // Set before anything can fail, so Stop and the error paths see the paths of this attempt.
  server_dir = dir + "/mariadb";
  socket_path = SocketPath(dir);
  if (!MakeServerFolder(dir, server_dir, kServerUser, err)) return false;
  const std::string data_dir = server_dir + "/data";
  ProcessOptions install;
  install.user = kServerUser;
  // Gets the same kServerOptions as mariadbd below.
  install.argv = {"/usr/bin/mariadb-install-db", "--no-defaults",
                  "--datadir=" + data_dir,
                  "--auth-root-authentication-method=normal", "--skip-test-db",
                  "--tmpdir=" + server_dir};
  install.argv.insert(install.argv.end(), kServerOptions.begin(),
                      kServerOptions.end());
  install.working_dir = server_dir;
  install.timeout_seconds = 120;
  ProcessResult installed = RunProcess(install);
  // Both streams go into the error, since the tool may report on either.
  if (installed.exit_code != 0) {
    *err = "mariadb-install-db failed: " + installed.out + installed.err;
    return false;
  }

  const std::string log = server_dir + "/server.log";
  port = StartOnLoopbackPort([&](int candidate) {
    // Removed before each try, so the port-taken check reads only this attempt's log and not one
    // from an earlier candidate port.
    unlink(log.c_str());
    ProcessOptions serve;
    serve.user = kServerUser;
    serve.argv = {"/usr/sbin/mariadbd",
                  "--no-defaults",
                  "--datadir=" + data_dir,
                  "--socket=" + socket_path,
                  "--port=" + std::to_string(candidate),
                  "--bind-address=127.0.0.1",
                  "--pid-file=" + server_dir + "/mysqld.pid",
                  "--log-error=" + log,
                  "--tmpdir=" + server_dir};
    serve.argv.insert(serve.argv.end(), kServerOptions.begin(),
                      kServerOptions.end());
    serve.working_dir = server_dir;
    pid = StartProcess(serve);
    if (pid > 0 && WaitUntilReady(*this)) return ServerStart::kStarted;
    // Kills a child that started but never answered and resets pid, so the next candidate starts
    // clean.
    Stop();
    return LogSaysPortTaken(ReadTestFile(log)) ? ServerStart::kPortTaken
                                           : ServerStart::kFailed;
  });
  // 0 means every try found its port taken, or a start failed for another reason.
  if (port == 0) {
    *err = "mariadbd did not start: " + ReadTestFile(log);
    return false;
  }
  return RunClient(*this, "",
                   "CREATE DATABASE " + database +
                       " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin",
                   nullptr, err);
}

bool MariadbServer::RunSql(const std::string& sql, std::string* output,
                           std::string* err) const {
  return RunClient(*this, database, sql, output, err);
}

bool MariadbServer::AddLoginRole(const std::string& role,
                                 const std::string& password,
                                 std::string* err) const {
  const std::string login = "'" + role + "'@'%'";
  // The role goes into the statement unquoted; only the password passes through MariadbLiteral.
  return RunSql("CREATE USER " + login + " IDENTIFIED BY " +
                    MariadbLiteral(password) + "; GRANT ALL ON " + database +
                    ".* TO " + login + ";",
                nullptr, err);
}

void MariadbServer::Stop() {
  // Makes a second Stop, and the destructor after an explicit Stop, do nothing.
  if (pid <= 0) return;
  // Killed outright rather than shut down, since the data is thrown away.
  StopProcess(pid, SIGKILL, 30);
  pid = -1;
}
