// The throw-away MariaDB server through MariaDB's own programs:
// mariadb-install-db, the mariadbd server as a child of the test, and the
// mariadb client.
#include "tests/support/mariadb_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/postgres_server.h"
#include "tests/support/server_logins.h"
#include "tests/support/subprocess.h"

namespace {

const char kServerUser[] = "mysql";

// Small and without syncs: a test server holds a few tables for minutes.
const std::vector<std::string> kServerOptions = {
    "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=4M",
    "--innodb-doublewrite=0",        "--innodb-flush-log-at-trx-commit=0",
    "--innodb-flush-method=nosync",  "--skip-log-bin",
    "--skip-name-resolve",           "--max-connections=20",
    "--table-open-cache=100",
};

// The server's and the installer's command lines start with this: as the
// server's user when the tests run as root, and with the server killed when
// the thread that started it ends, however the test ends.
std::vector<std::string> AsServerUser(const std::string& program,
                                      bool dies_with_test) {
  std::vector<std::string> argv = {"/usr/bin/setpriv"};
  if (geteuid() == 0)
    argv.insert(argv.end(),
                {std::string("--reuid=") + kServerUser,
                 std::string("--regid=") + kServerUser, "--init-groups"});
  if (dies_with_test) argv.insert(argv.end(), {"--pdeathsig", "KILL"});
  argv.insert(argv.end(), {"--", program, "--no-defaults"});
  return argv;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// `text` as a MariaDB string literal: backslashes escape by default.
std::string MariadbLiteral(const std::string& text) {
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
  options.argv = {"/usr/bin/mariadb",
                  "--no-defaults",
                  "--batch",
                  "--skip-column-names",
                  "--socket=" + server.SocketPath(),
                  "--user=root"};
  if (!database.empty()) options.argv.push_back("--database=" + database);
  options.stdin_text = sql;
  options.timeout_seconds = 120;
  if (!RunTool(options, "mariadb on \"" + sql.substr(0, 200) + "\"", output,
               err))
    return false;
  if (output)
    for (char& c : *output)
      if (c == '\t') c = '|';
  return true;
}

// Waits until the server answers on its socket; false when it ended first
// or took more than a minute.
bool WaitUntilReady(const MariadbServer& server) {
  std::string ignored;
  for (int tries = 0; tries < 600; ++tries) {
    if (!ProcessRunning(server.pid)) return false;
    struct stat socket_file;
    if (stat(server.SocketPath().c_str(), &socket_file) == 0 &&
        RunClient(server, "", "SELECT 1", nullptr, &ignored))
      return true;
    usleep(100000);
  }
  return false;
}

}  // namespace

MariadbServer::~MariadbServer() { Stop(); }

bool MariadbServer::Start(const std::string& dir, int wanted_port,
                          std::string* err) {
  server_dir = dir + "/mariadb";
  if (!MakeServerFolder(dir, server_dir, kServerUser, err)) return false;
  const std::string data_dir = server_dir + "/data";
  ProcessOptions install;
  install.argv = AsServerUser("/usr/bin/mariadb-install-db", false);
  install.argv.insert(
      install.argv.end(),
      {"--datadir=" + data_dir, "--auth-root-authentication-method=normal",
       "--skip-test-db"});
  install.argv.insert(install.argv.end(), kServerOptions.begin(),
                      kServerOptions.end());
  install.working_dir = server_dir;
  install.timeout_seconds = 120;
  ProcessResult installed = RunProcess(install);
  if (installed.exit_code != 0) {
    *err = "mariadb-install-db failed: " + installed.out + installed.err;
    return false;
  }

  // A free port can be taken by someone else before the server binds it;
  // then a port of our own choice is chosen again.
  const std::string log = server_dir + "/server.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = wanted_port ? wanted_port : FreeLoopbackPort();
    unlink(log.c_str());
    ProcessOptions serve;
    serve.argv = AsServerUser("/usr/sbin/mariadbd", true);
    serve.argv.insert(
        serve.argv.end(),
        {"--datadir=" + data_dir, "--socket=" + SocketPath(),
         "--port=" + std::to_string(port), "--bind-address=127.0.0.1",
         "--pid-file=" + server_dir + "/mysqld.pid", "--log-error=" + log});
    serve.argv.insert(serve.argv.end(), kServerOptions.begin(),
                      kServerOptions.end());
    serve.working_dir = server_dir;
    pid = StartProcess(serve);
    if (pid > 0 && WaitUntilReady(*this))
      return RunClient(*this, "",
                       "CREATE DATABASE " + database +
                           " CHARACTER SET utf8mb4 COLLATE utf8mb4_bin",
                       nullptr, err);
    Stop();
    const bool port_taken =
        FileText(log).find("Address already in use") != std::string::npos;
    if (wanted_port || !port_taken) break;
  }
  *err = "mariadbd did not start: " + FileText(log);
  return false;
}

bool MariadbServer::RunSql(const std::string& sql, std::string* output,
                           std::string* err) const {
  return RunClient(*this, database, sql, output, err);
}

bool MariadbServer::AddLoginRole(const std::string& role,
                                 const std::string& password,
                                 std::string* err) const {
  const std::string login = "'" + role + "'@'%'";
  return RunSql("CREATE USER " + login + " IDENTIFIED BY " +
                    MariadbLiteral(password) + "; GRANT ALL ON " + database +
                    ".* TO " + login + ";",
                nullptr, err);
}

void MariadbServer::Stop() {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  WaitProcess(pid, 30);
  pid = -1;
}
