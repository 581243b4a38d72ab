// Child processes for tests, with fork and exec, pipes read through poll.
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace {

std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals) env[std::string(*entry, size_t(equals - *entry))] = equals + 1;
  }
  for (const auto& [name, value] : changes) {
    if (value == kUnsetVariable)
      env.erase(name);
    else
      env[name] = value;
  }
  std::vector<std::string> flat;
  for (const auto& [name, value] : env) flat.push_back(name + "=" + value);
  return flat;
}

// Forks and execs; the pipes are null when the child shares the parent's.
pid_t Spawn(const ProcessOptions& options, int* in_fd, int* out_fd,
            int* err_fd) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (in_fd && (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) ||
                pipe2(err_pipe, O_CLOEXEC)))
    return -1;
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> envp, argv;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (in_fd) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
    }
    if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)
      _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (in_fd) {
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    *in_fd = in_pipe[1];
    *out_fd = out_pipe[0];
    *err_fd = err_pipe[0];
  }
  return pid;
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void Reap(pid_t pid, double deadline, ProcessResult* result) {
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (Now() > deadline && !result->timed_out) {
      result->timed_out = true;
      kill(pid, SIGKILL);
    }
    usleep(10000);
  }
  result->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
  ProcessResult result;
  int in_fd, out_fd, err_fd;
  pid_t pid = Spawn(options, &in_fd, &out_fd, &err_fd);
  if (pid < 0) return result;
  signal(SIGPIPE, SIG_IGN);
  if (!options.stdin_text.empty() &&
      write(in_fd, options.stdin_text.data(), options.stdin_text.size()) < 0) {
    // The child may not read its input; that is its business.
  }
  close(in_fd);
  double deadline = Now() + options.timeout_seconds;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    int remaining_ms = int((deadline - Now()) * 1000);
    if (remaining_ms <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      remaining_ms = 1000;
    }
    if (poll(fds, 2, remaining_ms) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buffer[65536];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, size_t(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  Reap(pid, deadline, &result);
  return result;
}

bool RunTool(const ProcessOptions& options, const std::string& what,
             std::string* output, std::string* err) {
  ProcessResult result = RunProcess(options);
  if (result.exit_code != 0) {
    *err = what + " failed: " + result.err;
    return false;
  }
  if (output) {
    *output = result.out;
    while (!output->empty() && output->back() == '\n') output->pop_back();
  }
  return true;
}

pid_t StartProcess(const ProcessOptions& options) {
  return Spawn(options, nullptr, nullptr, nullptr);
}

bool ProcessRunning(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return false;
  return info.si_pid == 0;
}

ProcessResult WaitProcess(pid_t pid, int timeout_seconds) {
  ProcessResult result;
  Reap(pid, Now() + timeout_seconds, &result);
  return result;
}
