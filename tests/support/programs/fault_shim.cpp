// A library preloaded into zerv by the fault tests: it makes one chosen call fail, or runs
// a shell command just before it, so that a test sees what the real program does when the
// system refuses at that point.
//
// ZERV_FAULT="KIND:N:ACTION[:PART]" picks the N-th call (from 1) of KIND whose path contains
// PART (any path when PART is left out); a negative N picks the -N-th and every later one. KIND is
// one of open, read, write, fsync, rename, link, stat, thread (thread start) and memory (operator
// new). ACTION is an errno name such as EIO, which that call fails with (memory throws
// std::bad_alloc whatever it names), "run", which runs ZERV_FAULT_RUN with /bin/sh and then makes
// the call, or "after", which makes a read and then runs ZERV_FAULT_RUN (another program that
// writes the file just read). Only a process named "zerv" is touched: the programs it starts run as
// they are.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

enum Kind { kOpen, kRead, kWrite, kFsync, kRename, kLink, kStat, kThread, kMemory, kNone };

struct Fault {
  Kind kind = kNone;
  long nth = 0;
  int error = 0;  // 0 for "run" and "after"
  bool after = false;
  char part[256] = "";
};

constexpr struct {
  const char* name;
  int value;
} kErrors[] = {{"EIO", EIO},       {"EACCES", EACCES}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE},
               {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
               {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EROFS", EROFS},   {"EXDEV", EXDEV}};

constexpr const char* kKinds[] = {"open", "read", "write",  "fsync", "rename",
                                  "link", "stat", "thread", "memory"};

// Read once, on the first call that asks; no allocation on the way (operator new asks too).
const Fault& fault() {
  static const Fault parsed = [] {
    Fault f;
    const char* spec = std::getenv("ZERV_FAULT");
    if (spec == nullptr || std::strcmp(program_invocation_short_name, "zerv") != 0) return f;
    char kind[32] = "", action[32] = "";
    long nth = 0;
    int used = 0;
    if (std::sscanf(spec, "%31[^:]:%ld:%31[^:]%n", kind, &nth, action, &used) != 3) return f;
    if (spec[used] == ':') std::snprintf(f.part, sizeof f.part, "%s", spec + used + 1);
    for (int k = 0; k < kNone; ++k) {
      if (std::strcmp(kind, kKinds[k]) == 0) f.kind = static_cast<Kind>(k);
    }
    for (const auto& e : kErrors) {
      if (std::strcmp(action, e.name) == 0) f.error = e.value;
    }
    f.after = std::strcmp(action, "after") == 0;
    f.nth = nth;
    return f;
  }();
  return parsed;
}

std::atomic<long> g_seen{0};

// The path that descriptor `fd` stands for, in `out`.
const char* path_of_fd(int fd, char (&out)[512]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, out, sizeof out - 1);
  out[n < 0 ? 0 : n] = '\0';
  return out;
}

void run_command() {
  if (const char* command = std::getenv("ZERV_FAULT_RUN")) {
    const int saved = errno;
    if (std::system(command) != 0) std::fprintf(stderr, "fault_shim: the command failed\n");
    errno = saved;
  }
}

// True when this call is the one picked.
bool picked(Kind kind, const char* path) {
  const Fault& f = fault();
  if (f.kind != kind) return false;
  if (f.part[0] != '\0' && (path == nullptr || std::strstr(path, f.part) == nullptr)) return false;
  const long seen = g_seen.fetch_add(1) + 1;
  return f.nth < 0 ? seen >= -f.nth : seen == f.nth;
}

// True when this call is to fail; runs the command of a "run" fault first.
bool hit(Kind kind, const char* path) {
  if (!picked(kind, path)) return false;
  if (fault().error != 0) return true;
  if (!fault().after) run_command();
  return false;
}

bool picked_fd(Kind kind, int fd) {
  if (fault().kind != kind) return false;
  char path[512];
  return picked(kind, path_of_fd(fd, path));
}

bool hit_fd(Kind kind, int fd) {
  if (!picked_fd(kind, fd)) return false;
  if (fault().error != 0) return true;
  if (!fault().after) run_command();
  return false;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

#define FAIL_WITH(result)  \
  do {                     \
    errno = fault().error; \
    return result;         \
  } while (0)

}  // namespace

extern "C" {

// The mode argument that open and openat take with O_CREAT or O_TMPFILE.
#define TAKE_MODE(flags)                                            \
  mode_t mode = 0;                                                  \
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { \
    va_list args;                                                   \
    va_start(args, flags);                                          \
    mode = va_arg(args, mode_t);                                    \
    va_end(args);                                                   \
  }

#define OPEN_LIKE(name)                                                    \
  int name(const char* path, int flags, ...) {                             \
    TAKE_MODE(flags)                                                       \
    if (hit(kOpen, path)) FAIL_WITH(-1);                                   \
    return next<int (*)(const char*, int, ...)>(#name)(path, flags, mode); \
  }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                            \
  int name(int dir, const char* path, int flags, ...) {                              \
    TAKE_MODE(flags)                                                                 \
    if (hit(kOpen, path)) FAIL_WITH(-1);                                             \
    return next<int (*)(int, const char*, int, ...)>(#name)(dir, path, flags, mode); \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

ssize_t read(int fd, void* buffer, size_t size) {
  const bool chosen = picked_fd(kRead, fd);
  if (chosen && fault().error != 0) FAIL_WITH(-1);
  if (chosen && !fault().after) run_command();
  const ssize_t n = next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
  if (chosen && fault().after) run_command();
  return n;
}

// On 64-bit systems both names reach the same call; the program may link either.
#define PREAD_LIKE(name)                                                                  \
  ssize_t name(int fd, void* buffer, size_t size, off_t offset) {                         \
    if (hit_fd(kRead, fd)) FAIL_WITH(-1);                                                 \
    return next<ssize_t (*)(int, void*, size_t, off_t)>(#name)(fd, buffer, size, offset); \
  }
PREAD_LIKE(pread)
PREAD_LIKE(pread64)

ssize_t write(int fd, const void* buffer, size_t size) {
  if (hit_fd(kWrite, fd)) FAIL_WITH(-1);
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
}

ssize_t writev(int fd, const iovec* vectors, int count) {
  if (hit_fd(kWrite, fd)) FAIL_WITH(-1);
  return next<ssize_t (*)(int, const iovec*, int)>("writev")(fd, vectors, count);
}

int fsync(int fd) {
  if (hit_fd(kFsync, fd)) FAIL_WITH(-1);
  return next<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (hit_fd(kFsync, fd)) FAIL_WITH(-1);
  return next<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
  if (hit(kRename, to)) FAIL_WITH(-1);
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (hit(kRename, to)) FAIL_WITH(-1);
  return next<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

int link(const char* from, const char* to) {
  if (hit(kLink, to)) FAIL_WITH(-1);
  return next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (hit(kLink, to)) FAIL_WITH(-1);
  return next<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags);
}

#define STAT_LIKE(name, type)                                  \
  int name(const char* path, type* st) {                       \
    if (hit(kStat, path)) FAIL_WITH(-1);                       \
    return next<int (*)(const char*, type*)>(#name)(path, st); \
  }
STAT_LIKE(stat, struct stat)
STAT_LIKE(stat64, struct stat64)
STAT_LIKE(lstat, struct stat)
STAT_LIKE(lstat64, struct stat64)

#define FSTAT_LIKE(name, type)                       \
  int name(int fd, type* st) {                       \
    if (hit_fd(kStat, fd)) FAIL_WITH(-1);            \
    return next<int (*)(int, type*)>(#name)(fd, st); \
  }
FSTAT_LIKE(fstat, struct stat)
FSTAT_LIKE(fstat64, struct stat64)

#define FSTATAT_LIKE(name, type)                                                     \
  int name(int dir, const char* path, type* st, int flags) {                         \
    if (hit(kStat, path)) FAIL_WITH(-1);                                             \
    return next<int (*)(int, const char*, type*, int)>(#name)(dir, path, st, flags); \
  }
FSTATAT_LIKE(fstatat, struct stat)
FSTATAT_LIKE(fstatat64, struct stat64)

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* arg) {
  if (hit(kThread, nullptr)) return fault().error != 0 ? fault().error : EAGAIN;
  return next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
      "pthread_create")(thread, attr, start, arg);
}

}  // extern "C"

// Every allocation of the program comes through here while the library is loaded: the
// chosen one fails as it does when the memory runs out.
void* operator new(std::size_t size) {
  if (hit(kMemory, nullptr)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
