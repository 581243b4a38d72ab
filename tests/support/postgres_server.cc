// The throw-away cluster through PostgreSQL's own programs: initdb and psql,
// and the server itself in the foreground, all child processes of the test.
#include "tests/support/postgres_server.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/scoped_temp_dir.h"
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
  options.user = kServerUser;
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

// Whether the server says, in its pid file, that it accepts connections.
bool ServerReady(const std::string& data_dir) {
  std::ifstream pid_file(data_dir + "/postmaster.pid");
  std::string line;
  for (int number = 1; std::getline(pid_file, line); ++number)
    if (number == 8) return line.rfind("ready", 0) == 0;
  return false;
}

std::string ReadLog(const std::string& cluster_dir) {
  std::ifstream log(cluster_dir + "/server.log");
  return std::string(std::istreambuf_iterator<char>(log), {});
}

}  // namespace

PostgresServer::~PostgresServer() { Stop(); }

std::string PostgresServer::ClusterDir(const std::string& dir) {
  return dir + "/postgres";
}

bool PostgresServer::Start(const std::string& dir, std::string* err) {
  cluster_dir = ClusterDir(dir);
  if (!MakeServerFolder(dir, cluster_dir, kServerUser, err)) return false;
  const std::string data_dir = cluster_dir + "/data";
  if (!RunServerTool(cluster_dir,
                     {"initdb", "-D", data_dir, "-U", kSuperuser, "-E", "UTF8",
                      "--locale=C", "--no-sync", "--no-instructions"},
                     err))
    return false;
  // Every login but the superuser's, which the tests' own queries use, is
  // checked against its password.
  const std::string hba_file = cluster_dir + "/pg_hba.conf";
  if (!WriteTestFile(hba_file, std::string("local all ") + kSuperuser +
                                   " trust\nlocal all all scram-sha-256\n")) {
    *err = "cannot write " + hba_file;
    return false;
  }
  ProcessOptions options;
  options.user = kServerUser;
  options.argv = {std::string(kBinDir) + "postgres",
                  "-D", data_dir,
                  "-F",
                  "-p", std::to_string(port),
                  "-k", cluster_dir,
                  "-c", "listen_addresses=",
                  "-c", "hba_file=" + hba_file};
  options.output_path = cluster_dir + "/server.log";
  server = StartProcess(options);
  if (server < 0) {
    *err = "cannot start postgres";
    return false;
  }
  running = true;
  for (int tries = 0; tries < 600 && !ServerReady(data_dir); ++tries) {
    if (!ProcessRunning(server)) {
      *err = "postgres ended: " + ReadLog(cluster_dir);
      Stop();
      return false;
    }
    usleep(100000);
  }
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

int PostgresServer::RefusedLogins() const {
  const std::string log = ReadLog(cluster_dir);
  const std::string refusal = "password authentication failed for user";
  int count = 0;
  for (size_t at = log.find(refusal); at != std::string::npos;
       at = log.find(refusal, at + 1))
    ++count;
  return count;
}

// Immediate shutdown: the server's own processes end without a checkpoint.
void PostgresServer::Stop() {
  if (!running) return;
  running = false;
  StopProcess(server, SIGQUIT, 30);
  server = -1;
}

std::string SqlLiteral(const std::string& text) {
  std::string literal = "'";
  for (char c : text) {
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return literal + "'";
}
