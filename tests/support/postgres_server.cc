// The throw-away cluster through PostgreSQL's own tools: initdb, pg_ctl and
// psql, started as child processes.
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/server_logins.h"
#include "tests/support/subprocess.h"

namespace {

const char kBinDir[] = "/usr/lib/postgresql/15/bin/";
const char kSuperuser[] = "dbupdate_admin";
// The server refuses to run as root; a root test process runs it as this user.
const char kServerUser[] = "postgres";

// Runs one of PostgreSQL's tools, as kServerUser when the tests run as root.
bool RunServerTool(const std::string& cluster_dir,
                   const std::vector<std::string>& tool_args,
                   std::string* err) {
  ProcessOptions options;
  if (geteuid() == 0)
    options.argv = {"/usr/sbin/runuser", "-u", kServerUser, "--"};
  options.argv.push_back(kBinDir + tool_args[0]);
  options.argv.insert(options.argv.end(), tool_args.begin() + 1,
                      tool_args.end());
  options.working_dir = cluster_dir;
  options.timeout_seconds = 60;
  ProcessResult result = RunProcess(options);
  if (result.exit_code == 0) return true;
  *err = tool_args[0] + " failed (exit " + std::to_string(result.exit_code) +
         "): " + result.out + result.err;
  return false;
}

bool RunPsql(const PostgresServer& server, const std::string& database,
             const std::string& sql, std::string* output, std::string* err) {
  ProcessOptions options;
  options.argv = {std::string(kBinDir) + "psql",
                  "-X",
                  "-q",
                  "-A",
                  "-t",
                  "-v",
                  "ON_ERROR_STOP=1",
                  "-h",
                  server.cluster_dir,
                  "-p",
                  std::to_string(server.port),
                  "-U",
                  kSuperuser,
                  "-d",
                  database};
  // On its input rather than its command line, which has a length limit.
  options.stdin_text = sql;
  options.timeout_seconds = 30;
  return RunTool(options, "psql on \"" + sql.substr(0, 200) + "\"", output,
                 err);
}

}  // namespace

PostgresServer::~PostgresServer() { Stop(); }

bool PostgresServer::Start(const std::string& dir, int wanted_port,
                           std::string* err) {
  cluster_dir = dir + "/postgres";
  port = wanted_port ? wanted_port : FreeLoopbackPort();
  if (!MakeServerFolder(dir, cluster_dir, kServerUser, err)) return false;
  const std::string data_dir = cluster_dir + "/data";
  if (!RunServerTool(
          cluster_dir,
          {"initdb", "-D", data_dir, "-U", kSuperuser, "-E", "UTF8",
           "--locale=C", "--auth-local=trust", "--auth-host=scram-sha-256",
           "--no-sync", "--no-instructions"},
          err))
    return false;
  const std::string server_options = "-F -p " + std::to_string(port) + " -k " +
                                     cluster_dir +
                                     " -c listen_addresses=127.0.0.1";
  if (!RunServerTool(
          cluster_dir,
          {"pg_ctl", "-D", data_dir, "-l", cluster_dir + "/server.log", "-w",
           "-t", "30", "-o", server_options, "start"},
          err))
    return false;
  running = true;
  return RunPsql(*this, "postgres", "CREATE DATABASE " + database, nullptr,
                 err) &&
         RunSql("GRANT ALL ON SCHEMA public TO PUBLIC", nullptr, err);
}

bool PostgresServer::RunSql(const std::string& sql, std::string* output,
                            std::string* err) const {
  return RunPsql(*this, database, sql, output, err);
}

bool PostgresServer::AddLoginRole(const std::string& role,
                                  const std::string& password,
                                  std::string* err) const {
  return RunSql(
      "CREATE ROLE " + role + " LOGIN PASSWORD " + SqlLiteral(password),
      nullptr, err);
}

void PostgresServer::Stop() {
  if (!running) return;
  running = false;
  std::string ignored;
  RunServerTool(
      cluster_dir,
      {"pg_ctl", "-D", cluster_dir + "/data", "-m", "immediate", "-w", "stop"},
      &ignored);
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

std::string SqlLiteral(const std::string& text) {
  std::string literal = "'";
  for (char c : text) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return literal + "'";
}
