/*
 * Provides test scaffolding for processes and the file system. It offers temporary directories
 * that remove even read-only contents, RAII guards that restore the working directory, the
 * descriptor limit and environment variables, and a git repository shut off from the user's own
 * configuration. closed_to_others checks the directories above a path for the others-execute bit;
 * temp_base, zerv_binary_open_to_others and in_unprivileged_child rely on it so that tests which
 * drop to the nobody user can reach their files. run_zerv starts the binary with a cleared
 * environment under a shared temporary HOME and lets each run override single variables.
 */
#include "support/fixtures.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zerv::testing {

namespace {

// The user and group id the child takes before running a body as user nobody.
constexpr uid_t kNobody = 65534;

// The base for temporary directories that others must reach: TMPDIR's when it lets them
// through, else /tmp when that does, else TMPDIR's anyway (the tests that need more skip).
fs::path temp_base(Reach reach) {
  const fs::path base = fs::temp_directory_path();
  // Reach::owner needs nothing from others. The probe "x" is used because closed_to_others checks
  // only the directories above its argument, which here means the base and its ancestors.
  if (reach == Reach::owner || !closed_to_others(base / "x")) return base;
  if (!closed_to_others("/tmp/x")) return "/tmp";
  return base;
}

}  // namespace

// Resolves symlinks where it can, falling back to the raw path, then walks the ancestor
// directories from below the root downward. The first one without the others-execute bit yields a
// message naming it with a four-digit octal mode, such as "(mode 0750)". Directories that cannot
// be stat'ed are passed over, and the path itself is not checked.
std::optional<std::string> closed_to_others(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path;
  fs::path walked = "/";
  for (const auto& part : resolved.parent_path().relative_path()) {
    walked /= part;
    struct stat st {};
    if (::stat(walked.c_str(), &st) != 0) continue;
    if (!(st.st_mode & S_IXOTH)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      return walked.string() + " (mode " + mode + ") does not let other users through to " +
             path.string() + "; put the clone and TMPDIR where every user may enter";
    }
  }
  return std::nullopt;
}

TempDir::TempDir(Reach reach) {
  std::string pattern = (temp_base(reach) / "zerv-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX inside pattern's own buffer, which is why the name is read back
  // from it; canonical then resolves any symlink in the base.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(pattern);
}

// Errors go into ec and are never thrown from here. Symlinks are skipped because permissions would
// follow them to a target that may lie outside the directory.
TempDir::~TempDir() {
  std::error_code ec;
  // Make everything removable first (tests create read-only files and directories).
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// When the child runs as root, it gives dir and everything under it to nobody, using lchown so
// links change themselves rather than their targets. It drops the group before the user, because
// setgid needs the privilege that setuid gives up, and checks that dir can be entered. Without
// root, the body runs as the current user. The body's result becomes exit status 0 or 1.
ChildRun in_unprivileged_child(const fs::path& dir, const std::function<bool()>& body) {
  // Exit statuses of the child that are not the body's result.
  constexpr int kCannotDrop = 2, kCannotReach = 3;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      bool owned = ::chown(dir.c_str(), kNobody, kNobody) == 0;
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir, ec);
           owned && !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        owned = ::lchown(it->path().c_str(), kNobody, kNobody) == 0;
      }
      if (!owned || ec || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotDrop);
      if (::access(dir.c_str(), X_OK) != 0) ::_exit(kCannotReach);
    }
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  // A failed fork, a failed wait or a child killed by a signal gives a default ChildRun. Exit 3
  // gives not_run with the reason, and exits 1 and 2 both give passed false.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {};
  if (WEXITSTATUS(status) == kCannotReach) {
    return {.not_run = "user nobody cannot reach the test's files: " +
                       closed_to_others(dir).value_or(dir.string() + " is closed to others")};
  }
  return {.passed = WEXITSTATUS(status) == 0};
}

// Creates missing parent directories and truncates any existing file; a failed open or write shows
// up in the stream state checked below.
fs::path TempDir::write(const std::string& relative, const std::string& content) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (path_ / relative).string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// previous_ is taken before the change so the destructor can return there; that return ignores
// errors, for example when previous_ no longer exists.
ChangeDir::ChangeDir(const fs::path& to) : previous_(fs::current_path()) { fs::current_path(to); }

ChangeDir::~ChangeDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

// Lowers only the soft limit and never raises it: with a soft limit of 1024, a limit of 64 gives
// 64, while 4096 leaves 1024.
DescriptorLimit::DescriptorLimit(unsigned long limit) {
  rlimit current{};
  if (::getrlimit(RLIMIT_NOFILE, &current) != 0) throw std::runtime_error("getrlimit failed");
  previous_ = current.rlim_cur;
  current.rlim_cur = std::min<rlim_t>(current.rlim_cur, limit);
  if (::setrlimit(RLIMIT_NOFILE, &current) != 0) throw std::runtime_error("setrlimit failed");
  lowered_ = true;
}

DescriptorLimit::~DescriptorLimit() {
  rlimit current{};
  if (!lowered_ || ::getrlimit(RLIMIT_NOFILE, &current) != 0) return;
  current.rlim_cur = previous_;
  ::setrlimit(RLIMIT_NOFILE, &current);
}

// Remembers whether the variable existed at all, not just its value, so the destructor can unset a
// variable that was absent instead of leaving it set; a missing value unsets it for the object's
// lifetime.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// Changes the working directory of the whole process for the call, which other threads see
// meanwhile; ChangeDir restores it on return or on a throw.
platform::ProcessResult run_in(const fs::path& dir, const std::vector<std::string>& argv,
                               const platform::ProcessOptions& options) {
  ChangeDir here(dir);
  return platform::run_process(argv, options);
}

// Each setting is local to the new repository, so commits work without an identity, signing or
// line-ending setup from elsewhere.
GitRepo::GitRepo() {
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.com"});
  git({"config", "commit.gpgsign", "false"});
  git({"config", "core.autocrlf", "false"});
}

// On a non-zero exit, the message names only the first argument, as in "git commit failed: "
// followed by git's stderr.
std::string GitRepo::git(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  // Keep the user's own git settings out of the tests.
  options.environment = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  const auto result = run_in(path(), argv, options);
  if (result.exit_code != 0) {
    throw std::runtime_error("git " + (args.empty() ? "" : args[0]) + " failed: " + result.err);
  }
  return result.out;
}

// Returns the new commit's hash with rev-parse's trailing newline removed.
std::string GitRepo::commit_file(const std::string& relative, const std::string& content,
                                 const std::string& message) const {
  write(relative, content);
  git({"add", "--", relative});
  git({"commit", "-q", "-m", message});
  std::string hash = git({"rev-parse", "HEAD"});
  while (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash;
}

std::string zerv_binary() { return ZERV_BINARY; }

// A built binary that others can reach is used as it is. Otherwise it is hard-linked into one
// shared TempDir, or copied when linking fails, and that directory is opened to 0755. The placed
// path is returned only if it passes the same check. The static directory and the exists test let
// later calls reuse the file.
std::optional<fs::path> zerv_binary_open_to_others() {
  const fs::path built = zerv_binary();
  if (!closed_to_others(built)) return built;
  static TempDir place(Reach::others);
  const fs::path there = place.path() / "zerv";
  std::error_code ec;
  if (!fs::exists(there, ec)) {
    fs::create_hard_link(built, there, ec);  // the same file, reached by another way
    if (ec) fs::copy_file(built, there, ec);
    if (ec) return std::nullopt;
    fs::permissions(place.path(), fs::perms(0755), ec);
  }
  if (closed_to_others(there)) return std::nullopt;
  return there;
}

platform::ProcessResult run_zerv(const ZervRun& run) {
  // One HOME shared by every run in the process, created on the first call.
  static TempDir home;
  std::vector<std::string> argv = run.wrapper;
  argv.push_back(run.binary.empty() ? zerv_binary() : run.binary.string());
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  platform::ProcessOptions options;
  options.input = run.input;
  options.stdout_fd = run.stdout_fd;
  options.stderr_fd = run.stderr_fd;
  options.environment = {
      {"HOME", home.path().string()},      {"XDG_CONFIG_HOME", std::nullopt},
      {"ZERV_LANG", std::nullopt},         {"AI_API_KEY", std::nullopt},
      {"AI_API_URL", std::nullopt},        {"AI_MODEL", std::nullopt},
      {"DEFAULT_MODEL", std::nullopt},     {"EMBEDDING_API_KEY", std::nullopt},
      {"EMBEDDING_API_URL", std::nullopt}, {"EMBEDDING_MODEL", std::nullopt},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},  {"GIT_CONFIG_NOSYSTEM", "1"},
  };
  // Each run.env entry replaces any default with the same name rather than adding a second one;
  // for example, {"AI_API_URL", url} removes the default AI_API_URL entry before it is appended.
  for (const auto& setting : run.env) {
    std::erase_if(options.environment, [&](const auto& e) { return e.first == setting.first; });
    options.environment.push_back(setting);
  }
  // With no cwd, the child starts in this process's working directory; otherwise run_in moves
  // there for the call.
  if (run.cwd.empty()) return platform::run_process(argv, options);
  return run_in(run.cwd, argv, options);
}

}  // namespace zerv::testing
