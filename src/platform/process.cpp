#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/errors.h"
#include "platform/interrupt.h"

extern char** environ;

namespace zerv::platform {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::optional<std::string>> changes(options.environment.begin(),
                                                            options.environment.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (changes.count(entry.substr(0, eq))) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

ProgramNotFound::ProgramNotFound(const std::string& program)
    : std::runtime_error("program not found: " + program), program_(program) {}

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  auto usable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (usable(program)) return program;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    if (usable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run_process: empty argument vector");
  // The system would silently cut an argument at a NUL byte and run something else.
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) {
      throw std::invalid_argument("an argument for " + argv[0] + " contains a NUL character");
    }
  }
  const auto program = find_program(argv[0]);
  if (!program) throw ProgramNotFound(argv[0]);

  // A child that exits before reading all its input must not kill us with SIGPIPE.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;

  // Output written by us before the child runs must appear before the child's.
  std::fflush(stdout);
  std::fflush(stderr);

  Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  } else if (!options.inherit_stdin) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (options.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, 1);
  } else if (!options.inherit_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  }
  if (options.stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stderr_fd, 2);
  } else if (!options.inherit_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  }

  // The child starts with default signal handling, whatever this process has set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, no_mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &no_mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT) throw ProgramNotFound(argv[0]);
  // Anything else (an argument list over the system's limit, no memory) is not a missing
  // program and must not be reported as one.
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));

  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (!options.input) in.write.reset();
  // Outputs that are not captured leave nothing to read.
  if (options.stdout_fd >= 0) out.read.reset();
  if (options.stderr_fd >= 0) err.read.reset();

  ProcessResult result;
  std::string_view pending_input =
      options.input ? std::string_view(*options.input) : std::string_view();
  if (in.write.get() >= 0) set_nonblocking(in.write.get());
  if (pending_input.empty()) in.write.reset();

  char buffer[65536];
  while (true) {
    pollfd fds[3];
    std::string* sinks[3];
    int n = 0;
    if (in.write.get() >= 0) {
      fds[n] = {in.write.get(), POLLOUT, 0};
      sinks[n++] = nullptr;
    }
    if (!options.inherit_stdout && out.read.get() >= 0) {
      fds[n] = {out.read.get(), POLLIN, 0};
      sinks[n++] = &result.out;
    }
    if (!options.inherit_stderr && err.read.get() >= 0) {
      fds[n] = {err.read.get(), POLLIN, 0};
      sinks[n++] = &result.err;
    }
    if (n == 0) break;
    if (!poll_unless_interrupted(fds, static_cast<nfds_t>(n))) {
      if (interrupt_pending()) {
        ::kill(pid, SIGINT);
        wait_for(pid);
        throw_if_interrupted();
      }
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        const ssize_t w = ::write(fds[i].fd, pending_input.data(), pending_input.size());
        if (w > 0) pending_input.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || pending_input.empty() ||
            (fds[i].revents & (POLLERR | POLLHUP))) {
          in.write.reset();
        }
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        (sinks[i] == &result.out ? out.read : err.read).reset();
      }
    }
  }
  in.write.reset();

  // A Ctrl-C that came before the wait (or before the child started, when nothing was read
  // from it) gets no EINTR from waitpid: look for it first.
  int status = 0;
  while (true) {
    if (interrupt_pending()) {
      ::kill(pid, SIGINT);
      wait_for(pid);
      throw_if_interrupted();
    }
    if (::waitpid(pid, &status, 0) >= 0) break;
    // Without the child's status the run's outcome is unknown: never report it as success.
    if (errno != EINTR)
      throw std::runtime_error("cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }
  result.exit_code = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
  if (interrupt_pending() && result.exit_code == -SIGINT) throw_if_interrupted();
  return result;
}

}  // namespace zerv::platform
