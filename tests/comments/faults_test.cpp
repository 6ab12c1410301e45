// The comment commands of the real binary while the system fails them: a library preloaded
// into zerv makes one chosen system call, thread start or allocation fail (or runs another
// program at that point), and every run must end with status 0 or 1, say why in one line,
// and leave each file either as it was or as a run without the fault leaves it, with no
// temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/fixtures.h"

namespace zerv::testing {
namespace {

using Tree = std::map<std::string, std::string>;  // relative path: bytes

Tree snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree[item.path().lexically_relative(root).string()] = bytes.str();
    }
  }
  return tree;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_starting(const std::string& text, std::string_view start) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with(start)) found.push_back(line);
  }
  return found;
}

constexpr std::string_view kExtractFailed = "注释提取过程中发生错误: ";
const std::string kComments = ".zerv/comments.json";
const std::string kExtracted = ".zerv/comments.extracted.json";

struct Fault {
  std::string spec;  // ZERV_FAULT
  std::string run;   // ZERV_FAULT_RUN
  std::vector<std::string> wrapper;
};

// A small project whose comments were extracted and then edited, not yet injected.
class Project {
 public:
  explicit Project(Reach reach = Reach::owner) : dir_(reach) {
    dir_.write("a.py", "x = 1  # one\ny = 2  # two\n");
    dir_.write("b.py", "# first\nz = 3\n");
    dir_.write("sub/c.js", "let c = 3; // three\n");
    dir_.write("sub/deeper/d.sh", "echo d # four\n");
    const auto result = zerv({"comments", "extract"}, {});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    std::string edited = dir_.read(kComments);
    for (const char* word : {"one", "three", "four"}) {
      const std::string from = std::string("\"content\": \"") + word + "\"";
      const std::size_t at = edited.find(from);
      EXPECT_NE(at, std::string::npos) << word;
      edited.replace(at, from.size(), from.substr(0, from.size() - 1) + " (edited)\"");
    }
    dir_.write(kComments, edited);
  }

  const fs::path& path() const { return dir_.path(); }
  TempDir& dir() { return dir_; }

  platform::ProcessResult zerv(const std::vector<std::string>& args, const Fault& fault,
                               const fs::path& binary = {}) const {
    ZervRun run{args, args.back() == "inject" ? "CONFIRM\n" : "", dir_.path(), {}};
    run.wrapper = fault.wrapper;
    run.binary = binary;
    if (!fault.spec.empty()) {
      run.env = {{"LD_PRELOAD", ZERV_FAULT_SHIM},
                 {"ZERV_FAULT", fault.spec},
                 {"ZERV_FAULT_RUN", fault.run},
                 // The library comes before the sanitizers' own, which they accept so.
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    }
    return run_zerv(run);
  }

  // The tree as `command` leaves it without a fault, run on a copy.
  Tree clean_result(const std::vector<std::string>& command) const {
    TempDir copy;
    fs::copy(dir_.path(), copy.path(), fs::copy_options::recursive);
    ZervRun run{command, command.back() == "inject" ? "CONFIRM\n" : "", copy.path(), {}};
    const auto result = run_zerv(run);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    return snapshot(copy.path());
  }

 private:
  TempDir dir_;
};

// The run ended by itself, with status 0 or 1, and said nothing of a crash.
void expect_orderly_end(const platform::ProcessResult& result, const std::string& label) {
  EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1)
      << label << ": status " << result.exit_code << "\n"
      << result.out << result.err;
  for (const char* crash : {"terminate called", "Sanitizer", "runtime error", "Aborted"}) {
    EXPECT_EQ((result.out + result.err).find(crash), std::string::npos)
        << label << ": " << result.out << result.err;
  }
}

// Every file is as it was before the run or as a run without the fault leaves it; the
// comments file and its extracted copy both as before or both new; no temporary file.
void expect_old_or_new(const Tree& before, const Tree& after, const Tree& now,
                       const std::string& label) {
  for (const auto& [name, bytes] : now) {
    EXPECT_EQ(name.find(".zerv-"), std::string::npos) << label << ": temporary left: " << name;
    const auto old = before.find(name);
    const auto fresh = after.find(name);
    EXPECT_TRUE((old != before.end() && old->second == bytes) ||
                (fresh != after.end() && fresh->second == bytes))
        << label << ": " << name << " is neither old nor new:\n"
        << bytes;
  }
  for (const auto& [name, bytes] : before) {
    EXPECT_TRUE(now.contains(name) || !after.contains(name)) << label << ": " << name << " lost";
  }
  const auto pair_of = [](const Tree& tree) {
    const auto get = [&](const std::string& name) {
      const auto found = tree.find(name);
      return found == tree.end() ? std::string("(none)") : found->second;
    };
    return std::pair(get(kComments), get(kExtracted));
  };
  EXPECT_TRUE(pair_of(now) == pair_of(before) || pair_of(now) == pair_of(after))
      << label << ": the comments file and its extracted copy do not belong together";
}

// A comments file that is there but cannot be read stops the extraction, which says why
// and leaves it, and everything else, as it was: its edits are not lost.
TEST(CommentFaults, UnreadableCommentsFileStopsExtraction) {
  const struct {
    const char* spec;
    const char* reason;
  } cases[] = {
      {"open:1:EACCES:comments.json", "Permission denied"},
      {"open:1:EMFILE:comments.json", "Too many open files"},
      {"read:1:EIO:comments.json", "Input/output error"},
      {"stat:1:EIO:comments.json", "Input/output error"},
      {"open:1:EIO:comments.extracted.json", "Input/output error"},
  };
  for (const auto& c : cases) {
    Project project;
    const Tree before = snapshot(project.path());
    const auto result = project.zerv({"comments", "extract"}, {c.spec});
    EXPECT_EQ(result.exit_code, 1) << c.spec << ": " << result.out << result.err;
    const auto errors = lines_starting(result.out, kExtractFailed);
    ASSERT_EQ(errors.size(), 1u) << c.spec << ": " << result.out;
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << c.spec << ": " << errors[0];
    EXPECT_NE(errors[0].find(".zerv/comments"), std::string::npos) << errors[0];
    EXPECT_EQ(snapshot(project.path()), before) << c.spec;
  }
}

// The same with the file's own permissions, for a user who may not read it.
TEST(CommentFaults, CommentsFileWithoutReadPermissionIsKept) {
  // The project, and the binary the other user runs, where that user can reach them.
  const auto binary = zerv_binary_open_to_others();
  if (!binary)
    GTEST_SKIP() << "user nobody cannot reach zerv: " << *closed_to_others(zerv_binary());
  Project project(Reach::others);
  // Taken while the file may be read: a user other than root could not read it after.
  const Tree before = snapshot(project.path());
  fs::permissions(project.path() / kComments, fs::perms(0200));
  const auto child = in_unprivileged_child(project.path(), [&] {
    if (::access((project.path() / kComments).c_str(), R_OK) == 0) return true;  // no effect
    const auto result = project.zerv({"comments", "extract"}, {}, *binary);
    const auto errors = lines_starting(result.out, kExtractFailed);
    return result.exit_code == 1 && errors.size() == 1 &&
           errors[0].find("Permission denied") != std::string::npos;
  });
  fs::permissions(project.path() / kComments, fs::perms(0600));
  if (child.not_run) GTEST_SKIP() << *child.not_run;
  EXPECT_TRUE(child.passed);
  EXPECT_EQ(snapshot(project.path()), before);
}

// Threads that cannot be started leave the work to the others, the calling thread at
// least: the result is the same as with every thread.
TEST(CommentFaults, WorkGoesOnWithoutTheThreadsThatCannotStart) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"comments", "extract"}, {"comments", "inject"}}) {
    for (const char* spec :
         {"thread:1:EAGAIN", "thread:2:EAGAIN", "thread:3:EAGAIN", "thread:-1:EAGAIN"}) {
      Project project;
      const Tree after = project.clean_result(command);
      const auto result = project.zerv(command, {spec});
      const std::string label = command.back() + " " + spec;
      expect_orderly_end(result, label);
      EXPECT_EQ(result.exit_code, 0) << label << ": " << result.out << result.err;
      EXPECT_EQ(snapshot(project.path()), after) << label;
    }
  }
}

// Another program writes a source after injection read it: the file is not replaced, the
// other program's line stays, and the error names the file.
TEST(CommentFaults, FileWrittenByAnotherProgramMeanwhileIsNotReplaced) {
  Project project;
  const Tree after = project.clean_result({"comments", "inject"});
  const std::string old_a = project.dir().read("a.py");
  const auto result =
      project.zerv({"comments", "inject"}, {"read:1:after:/a.py", "printf 'late = 1\\n' >> a.py"});
  expect_orderly_end(result, "race");
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_EQ(project.dir().read("a.py"), old_a + "late = 1\n");
  EXPECT_EQ(lines_starting(result.out, "  • Failed"),
            std::vector<std::string>{"  • Failed to inject comment at line 1 in a.py: a.py "
                                     "changed while the comments were injected"})
      << result.out;
  // The other files went in.
  EXPECT_EQ(project.dir().read("sub/c.js"), after.at("sub/c.js"));
  EXPECT_EQ(project.dir().read("sub/deeper/d.sh"), after.at("sub/deeper/d.sh"));
}

// A file-size limit is a write error like any other: status 1, the reason, nothing left
// half written or behind.
TEST(CommentFaults, FileSizeLimitIsAnOrdinaryWriteError) {
  const std::vector<std::string> limited{"sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"};
  std::string big;
  for (int i = 0; i < 60; ++i) big += "v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  {
    Project project;
    project.dir().write("big.py", big + "# note\n");
    const Tree before = snapshot(project.path());
    const auto result = project.zerv({"comments", "extract"}, {"", "", limited});
    expect_orderly_end(result, "extract");
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    const auto errors = lines_starting(result.out, kExtractFailed);
    ASSERT_EQ(errors.size(), 1u) << result.out;
    EXPECT_NE(errors[0].find("File too large"), std::string::npos) << errors[0];
    EXPECT_EQ(snapshot(project.path()), before);
  }
  {
    Project project;
    project.dir().write("big.py", "# note\n" + big);
    ASSERT_EQ(project.zerv({"comments", "extract"}, {}).exit_code, 0);
    std::string edited = project.dir().read(kComments);
    edited.replace(edited.find("\"note\""), 6, "\"new note\"");
    project.dir().write(kComments, edited);
    const auto result = project.zerv({"comments", "inject"}, {"", "", limited});
    expect_orderly_end(result, "inject");
    EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
    const auto errors = lines_starting(result.out, "  • Failed");
    ASSERT_EQ(errors.size(), 1u) << result.out;
    EXPECT_NE(errors[0].find("big.py"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("File too large"), std::string::npos) << errors[0];
    EXPECT_EQ(project.dir().read("big.py"), "# note\n" + big);
    for (const auto& [name, bytes] : snapshot(project.path())) {
      EXPECT_EQ(name.find(".zerv-"), std::string::npos) << name;
    }
  }
}

// A directory whose path is too long to open is skipped with one short line, its name
// escaped; the rest of the tree is extracted.
TEST(CommentFaults, DirectoryTooDeepIsSkippedWithOneShortLine) {
  TempDir dir;
  dir.write("top.py", "# top\n");
  const std::string name = "e\x1b]0;T\x07\nF\u202e" + std::string(236, 'd');
  fs::path deep = dir.path();
  for (int level = 0; level < 18; ++level) {
    deep /= name;
    if (level == 8) {
      fs::create_directories(deep);
      // Below here the chain goes on from an open directory: the whole path is too long
      // for the system to take at once.
    }
  }
  {
    const fs::path half = dir.path();
    std::string relative;
    for (int level = 0; level < 9; ++level) relative += (level ? "/" : "") + name;
    int fd = ::open((half / relative).c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 9; level < 18; ++level) {
      ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
      const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY);
      ::close(fd);
      fd = next;
      ASSERT_GE(fd, 0);
    }
    const int file = ::openat(fd, "x.py", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "# deep\n", 7), 7);
    ::close(file);
    ::close(fd);
  }
  const auto result = run_zerv({{"comments", "extract"}, "", dir.path(), {}});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  const auto warnings = lines_starting(result.out, "警告: ");
  ASSERT_EQ(warnings.size(), 1u) << result.out;
  EXPECT_LT(warnings[0].size(), 200u) << warnings[0];
  EXPECT_NE(warnings[0].find(": e\\x1b]0;T\\x07\\x0aF\\u202edd"), std::string::npos) << warnings[0];
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_NE(dir.read(kComments).find("top.py"), std::string::npos);
  // Split the chain so that its removal can name every part of it.
  std::string relative;
  for (int level = 0; level < 9; ++level) relative += (level ? "/" : "") + name;
  fs::rename(dir.path() / relative / name, dir.path() / "rest");
}

// The project's .zerv is there but cannot be looked at: the extraction says so with the
// reason of the call that failed, never that the directory exists.
TEST(CommentFaults, AZervDirectoryThatCannotBeLookedAtIsReportedWithItsReason) {
  for (int nth = 1; nth <= 6; ++nth) {
    Project project;
    const std::string spec = "stat:" + std::to_string(nth) + ":EIO:/.zerv";
    const auto result = project.zerv({"comments", "extract"}, {spec});
    expect_orderly_end(result, spec);
    const std::string said = result.out + result.err;
    EXPECT_EQ(said.find("File exists"), std::string::npos) << spec << ": " << said;
    if (result.exit_code != 0) {
      EXPECT_NE(said.find("Input/output error"), std::string::npos) << spec << ": " << said;
    }
  }
}

// Every kind of system call that the comment commands make, failed at several points of
// the run: each run ends with status 0 or 1, a failure says why, and every file is old or
// new. A run that succeeds leaves what a run without the fault leaves.
struct SweepCase {
  std::string kind;
  std::string error;   // errno name
  std::string reason;  // its text
  std::string part;    // only calls on paths that hold it: "/" leaves the terminal alone
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.kind << ":" << c.error; }

class CommentFaultSweep
    : public ::testing::TestWithParam<std::tuple<SweepCase, std::string /*command*/>> {};

TEST_P(CommentFaultSweep, EveryRunEndsInOrderWithOldOrNewFiles) {
  const auto& [kind, command_name] = GetParam();
  const std::vector<std::string> command{"comments", command_name};
  const Project reference;
  const Tree before = snapshot(reference.path());
  const Tree after = reference.clean_result(command);
  // Allocations come by the thousand, the other calls by the dozen. The first few dozen
  // allocations are made before the program starts, where nothing can catch their failure.
  const std::vector<long> points =
      kind.kind == "memory" ? std::vector<long>{40, 300, 1000, 3000, 10000, 30000, 100000, -3000}
                            : std::vector<long>{1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, -1};
  for (const long nth : points) {
    Project project;
    const std::string spec = kind.kind + ":" + std::to_string(nth) + ":" + kind.error +
                             (kind.part.empty() ? "" : ":" + kind.part);
    const auto result = project.zerv(command, {spec});
    expect_orderly_end(result, spec);
    const Tree now = snapshot(project.path());
    expect_old_or_new(before, after, now, spec);
    if (result.exit_code == 0) {
      EXPECT_EQ(now, after) << spec << " ended with status 0: " << result.out;
      continue;
    }
    const std::string said = result.out + result.err;
    EXPECT_NE(said.find(kind.reason), std::string::npos) << spec << ": " << said;
    if (command_name == "extract") {
      const std::size_t lines =
          lines_starting(result.out, kExtractFailed).size() + lines_of(result.err).size();
      EXPECT_EQ(lines, 1u) << spec << ": " << said;
    }
  }
}

// Memory running out at every few allocations through the start of an injection (loading
// on several threads, the prompt's texts, the grammars' first readings): each run ends in
// order, with status 0 or 1 and "not enough memory", every file old or new. The points
// from 30 to 1600 are split into stretches, one test each, so that a loaded machine runs
// them side by side.
class EarlyMemoryFault : public ::testing::TestWithParam<long /*first point*/> {};

constexpr long kEarlyMemoryStep = 17;
constexpr long kEarlyMemoryStretch = 8 * kEarlyMemoryStep;

TEST_P(EarlyMemoryFault, RunningOutInAnInjectionEndsInOrder) {
  const std::vector<std::string> command{"comments", "inject"};
  const Project reference;
  const Tree before = snapshot(reference.path());
  const Tree after = reference.clean_result(command);
  const long first = GetParam();
  for (long nth = first; nth < first + kEarlyMemoryStretch && nth <= 1600;
       nth += kEarlyMemoryStep) {
    Project project;
    const std::string spec = "memory:" + std::to_string(nth) + ":ENOMEM";
    const auto result = project.zerv(command, {spec});
    expect_orderly_end(result, spec);
    expect_old_or_new(before, after, snapshot(project.path()), spec);
    if (result.exit_code == 1) {
      EXPECT_NE((result.out + result.err).find("not enough memory"), std::string::npos)
          << spec << ": " << result.out << result.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Points, EarlyMemoryFault,
                         ::testing::Range(30L, 1601L, kEarlyMemoryStretch));

INSTANTIATE_TEST_SUITE_P(
    Calls, CommentFaultSweep,
    ::testing::Combine(::testing::Values(SweepCase{"open", "EMFILE", "Too many open files"},
                                         SweepCase{"read", "EIO", "Input/output error", "/"},
                                         SweepCase{"write", "ENOSPC", "No space left on device",
                                                   "/"},
                                         SweepCase{"fsync", "EIO", "Input/output error"},
                                         SweepCase{"rename", "EXDEV", "Invalid cross-device link"},
                                         SweepCase{"link", "EPERM", "Operation not permitted"},
                                         SweepCase{"stat", "EIO", "Input/output error"},
                                         SweepCase{"thread", "EAGAIN", "(never fails the run)"},
                                         SweepCase{"memory", "ENOMEM", "not enough memory"}),
                       ::testing::Values("extract", "inject")),
    [](const auto& info) { return std::get<0>(info.param).kind + "_" + std::get<1>(info.param); });

}  // namespace
}  // namespace zerv::testing
