// The throw-away cluster through PostgreSQL's own tools: initdb, pg_ctl and
// psql, started as child processes.
#include "tests/support/postgres_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tests/support/subprocess.h"
#include "update/stored_password.h"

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

// The cluster folder belongs to the server's user, and that user must be able
// to reach it through the test's folder.
bool PrepareClusterDir(const std::string& dir, const std::string& cluster_dir,
                       std::string* err) {
  if (mkdir(cluster_dir.c_str(), 0700) != 0) {
    *err = "cannot make " + cluster_dir;
    return false;
  }
  if (geteuid() != 0) return true;
  const passwd* user = getpwnam(kServerUser);
  struct stat folder;
  if (!user || stat(dir.c_str(), &folder) != 0 ||
      chmod(dir.c_str(), folder.st_mode | S_IXOTH) != 0 ||
      chown(cluster_dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
    *err =
        std::string("cannot hand ") + cluster_dir + " to user " + kServerUser;
    return false;
  }
  return true;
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
                  database,
                  "-c",
                  sql};
  options.timeout_seconds = 30;
  ProcessResult result = RunProcess(options);
  if (result.exit_code != 0) {
    *err = "psql failed on \"" + sql + "\": " + result.err;
    return false;
  }
  if (output) {
    *output = result.out;
    while (!output->empty() && output->back() == '\n') output->pop_back();
  }
  return true;
}

}  // namespace

PostgresServer::~PostgresServer() { Stop(); }

bool PostgresServer::Start(const std::string& dir, int wanted_port,
                           std::string* err) {
  cluster_dir = dir + "/postgres";
  port = wanted_port ? wanted_port : FreeLoopbackPort();
  if (!PrepareClusterDir(dir, cluster_dir, err)) return false;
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

bool AddStoredPasswordLogins(const PostgresServer& server, const char* primary,
                             const char* fallback, const char* unknown,
                             std::string* err) {
  const std::pair<const char*, std::string> logins[] = {
      {primary, DecodeStoredPassword(PrimaryStoredPassword)},
      {fallback, DecodeStoredPassword(FallbackStoredPassword)},
      {unknown, "matches-no-stored-password"},
  };
  for (const auto& [login, password] : logins)
    if (!server.AddLoginRole(login, password, err)) return false;
  return true;
}
