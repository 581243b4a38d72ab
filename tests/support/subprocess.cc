// Child processes for tests, with fork and exec, pipes read through poll.
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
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

// Who the child becomes, looked up before the fork: after it, in a process
// with threads, only async-signal-safe calls are safe.
struct ChildIdentity {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

bool LookUpIdentity(const std::string& user, ChildIdentity* identity) {
  if (user.empty() || geteuid() != 0) return true;
  const passwd* entry = getpwnam(user.c_str());
  if (!entry) return false;
  identity->change = true;
  identity->uid = entry->pw_uid;
  identity->gid = entry->pw_gid;
  int count = 32;
  identity->groups.resize(size_t(count));
  if (getgrouplist(user.c_str(), entry->pw_gid, identity->groups.data(),
                   &count) < 0) {
    identity->groups.resize(size_t(count));
    getgrouplist(user.c_str(), entry->pw_gid, identity->groups.data(), &count);
  }
  identity->groups.resize(size_t(count));
  return true;
}

// The child's side of the fork, up to exec: every signal at its default and
// none blocked, as a program started from a terminal finds them (whatever
// started the tests, a background job ignores SIGINT, and this process
// ignores SIGPIPE); a process group of its own, the user it runs as, and
// death with its parent. The death signal is set after the user changes,
// which clears it.
[[noreturn]] void BecomeChild(const ProcessOptions& options,
                              const ChildIdentity& identity, pid_t parent,
                              char* const* argv, char* const* envp) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    sigaction(signal_number, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.new_session)
    setsid();
  else
    setpgid(0, 0);
  if (identity.change &&
      (setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
       setgid(identity.gid) != 0 || setuid(identity.uid) != 0))
    _exit(127);
  // The parent may have ended before the signal was asked for.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0)
    _exit(127);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Forks and execs; the pipes are null when the child shares the parent's
// streams (or writes to options.output_path).
pid_t Spawn(const ProcessOptions& options, int* in_fd, int* out_fd,
            int* err_fd) {
  ChildIdentity identity;
  if (!LookUpIdentity(options.user, &identity)) return -1;
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (in_fd && (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) ||
                pipe2(err_pipe, O_CLOEXEC)))
    return -1;
  int null_fd = -1, log_fd = -1;
  if (!in_fd && !options.output_path.empty()) {
    null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    log_fd = open(options.output_path.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (null_fd < 0 || log_fd < 0) {
      if (null_fd >= 0) close(null_fd);
      if (log_fd >= 0) close(log_fd);
      return -1;
    }
    in_pipe[0] = null_fd;
    out_pipe[1] = err_pipe[1] = log_fd;
  }
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> envp, argv;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    if (in_pipe[0] >= 0) {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
    }
    if (options.inherited_fd >= 0) {
      int fd = options.inherited_fd;
      if (fd <= 2 || fcntl(fd, F_SETFD, 0) != 0) _exit(127);
    }
    BecomeChild(options, identity, parent, argv.data(), envp.data());
  }
  // Also here, so that a group kill reaches the child however soon it comes
  // (a session leader's group is its own already).
  if (pid > 0 && !options.new_session) setpgid(pid, pid);
  if (in_fd) {
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    *in_fd = in_pipe[1];
    *out_fd = out_pipe[0];
    *err_fd = err_pipe[0];
  } else if (null_fd >= 0) {
    close(null_fd);
    close(log_fd);
  }
  return pid;
}

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Waits for `pid` to end, killing its group once past `deadline`; once it
// has ended, and before it is reaped (so that its id, the group's, cannot be
// taken by another process), kills what is left in its group.
void Reap(pid_t pid, double deadline, ProcessResult* result) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid)
      break;
    if (Now() > deadline && !result->timed_out) {
      result->timed_out = true;
      kill(-pid, SIGKILL);
    }
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result->term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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
      kill(-pid, SIGKILL);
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

ProcessResult StopProcess(pid_t pid, int signal, int timeout_seconds) {
  kill(-pid, signal);
  return WaitProcess(pid, timeout_seconds);
}
