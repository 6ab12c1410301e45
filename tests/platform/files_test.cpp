#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace zerv::platform {
namespace {

using zerv::testing::DescriptorLimit;
using zerv::testing::in_unprivileged_child;
using zerv::testing::TempDir;

TEST(Files, ReadsRawBytes) {
  TempDir dir;
  const std::string bytes("a\r\n\0\xff", 5);
  dir.write("f.bin", bytes);
  EXPECT_EQ(read_file(dir.path() / "f.bin"), bytes);
  EXPECT_THROW(read_file(dir.path() / "missing"), FileError);
  EXPECT_THROW(read_file(dir.path()), FileError);
}

// Only absence reads as absence: a file that is there but cannot be read is an error that
// names it and says why.
TEST(Files, ExistingFileIsReadOrFailsWithItsReason) {
  TempDir dir(zerv::testing::Reach::others);
  dir.write("edits.json", "[1]");
  EXPECT_EQ(read_existing_file(dir.path() / "edits.json"), "[1]");
  EXPECT_EQ(read_existing_file(dir.path() / "missing"), std::nullopt);
  fs::create_symlink("nowhere", dir.path() / "dangling");
  EXPECT_EQ(read_existing_file(dir.path() / "dangling"), std::nullopt);
  EXPECT_FALSE(open_existing_file(dir.path() / "missing"));

  const auto error_of = [](const fs::path& path) {
    try {
      read_existing_file(path);
    } catch (const FileError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  // Nothing to read in a directory, a FIFO or below a file: no file is there.
  EXPECT_EQ(read_existing_file(dir.path()), std::nullopt);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_existing_file(dir.path() / "fifo"), std::nullopt);
  EXPECT_EQ(read_existing_file(dir.path() / "edits.json/x"), std::nullopt);
  std::exception_ptr no_descriptor;
  {
    // Only the open is made here: with no descriptor to spare, the sanitizers' own checks
    // of what comes next cannot work.
    DescriptorLimit limit(0);
    try {
      read_existing_file(dir.path() / "edits.json");
    } catch (...) {
      no_descriptor = std::current_exception();
    }
  }
  ASSERT_TRUE(no_descriptor);
  try {
    std::rethrow_exception(no_descriptor);
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot open " + (dir.path() / "edits.json").string() + ": Too many open files");
  }
  fs::permissions(dir.path() / "edits.json", fs::perms(0200));
  const auto child = in_unprivileged_child(dir.path(), [&] {
    return error_of(dir.path() / "edits.json") ==
           "cannot open " + (dir.path() / "edits.json").string() + ": Permission denied";
  });
  if (child.not_run) GTEST_SKIP() << *child.not_run;
  EXPECT_TRUE(child.passed);
}

TEST(Files, ReadBufferHoldsEachFileInTurn) {
  TempDir dir;
  std::string big(300000, 'b');
  big[299999] = '\xff';
  dir.write("big", big);
  dir.write("small", "small\r\n");
  dir.write("empty", "");
  dir.write("bigger", std::string(400001, 'c'));
  ReadBuffer buffer;
  const int at = AT_FDCWD;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(buffer.read_at(at, (dir.path() / "big").c_str(), "big"), big);
    EXPECT_EQ(buffer.read_at(at, (dir.path() / "small").c_str(), "small"), "small\r\n");
    EXPECT_EQ(buffer.read_at(at, (dir.path() / "empty").c_str(), "empty"), "");
    EXPECT_THROW(buffer.read_at(at, (dir.path() / "missing").c_str(), "missing"), FileError);
    EXPECT_THROW(buffer.read_at(at, dir.path().c_str(), "dir"), FileError);
    EXPECT_THROW(buffer.read_at(at, (dir.path() / "big").c_str(), "big", 299999), FileError);
    EXPECT_EQ(buffer.read_at(at, (dir.path() / "bigger").c_str(), "bigger"),
              std::string(400001, 'c'));
    buffer.shrink(1000);
  }
  // A file whose size shows as 0 may still hold bytes: it is read to its end.
  EXPECT_NE(buffer.read_at(at, "/proc/self/status", "status").find("Pid:"), std::string::npos);
  EXPECT_NE(read_file("/proc/self/status").find("Pid:"), std::string::npos);
  // The bytes read may be changed in place.
  buffer.read_at(at, (dir.path() / "small").c_str(), "small");
  buffer.data()[0] = 'S';
  EXPECT_EQ(buffer.read_at(at, (dir.path() / "small").c_str(), "small"), "small\r\n");
}

TEST(Files, NewFileNeverReplacesWhatIsThere) {
  TempDir dir;
  EXPECT_TRUE(create_new_file(dir.path() / "note.md", "text\n"));
  EXPECT_EQ(dir.read("note.md"), "text\n");
  EXPECT_FALSE(create_new_file(dir.path() / "note.md", "other"));
  EXPECT_EQ(dir.read("note.md"), "text\n");
  // A link, even one to nothing, is not written through.
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link.md");
  EXPECT_FALSE(create_new_file(dir.path() / "link.md", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  EXPECT_THROW(create_new_file(dir.path() / "no/such/dir.md", "x"), FileError);
}

TEST(Files, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const auto fifo = dir.path() / "pipe.py";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(names_regular_file(fifo));
  EXPECT_THROW(read_file(fifo), FileError);
}

TEST(Files, AtomicWriteKeepsModeAndLinks) {
  TempDir dir;
  const auto script = dir.write("run.sh", "old");
  fs::permissions(script, fs::perms(0755));
  write_file_atomic(script, "new content");
  EXPECT_EQ(dir.read("run.sh"), "new content");
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0755));

  const auto link = dir.path() / "link.sh";
  fs::create_symlink("run.sh", link);
  write_file_atomic(link, "through the link");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(dir.read("run.sh"), "through the link");

  write_file_atomic(dir.path() / "fresh.txt", "x");
  EXPECT_EQ(dir.read("fresh.txt"), "x");
  // A name as long as the system allows.
  const std::string longest(255, 'n');
  dir.write(longest, "old");
  write_file_atomic(dir.path() / longest, "new");
  EXPECT_EQ(dir.read(longest), "new");
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(Files, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  dir.write("sub/keep.txt", "precious");
  fs::permissions(dir.path() / "sub", fs::perms(0555));
  if (::access((dir.path() / "sub").c_str(), W_OK) == 0)
    GTEST_SKIP() << "running with CAP_DAC_OVERRIDE";
  EXPECT_THROW(write_file_atomic(dir.path() / "sub/keep.txt", "lost?"), FileError);
  EXPECT_EQ(dir.read("sub/keep.txt"), "precious");
}

TEST(Files, ReadOnlyFileIsNotReplaced) {
  TempDir dir(zerv::testing::Reach::others);
  const auto file = dir.write("keep.txt", "precious");
  fs::permissions(file, fs::perms(0444));
  // The directory is writable: only the file's own mode protects it.
  const auto child = in_unprivileged_child(dir.path(), [&] {
    try {
      write_file_atomic(file, "lost?");
      return false;
    } catch (const FileError& error) {
      return std::string(error.what()).find("Permission denied") != std::string::npos;
    }
  });
  if (child.not_run) GTEST_SKIP() << *child.not_run;
  EXPECT_TRUE(child.passed);
  EXPECT_EQ(dir.read("keep.txt"), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, ReplacementAppearsWholeOrNotAtAll) {
  TempDir dir;
  const auto file = dir.write("out.json", "old");
  fs::permissions(file, fs::perms(0640));
  {
    FileReplacement dropped(file);
    dropped.append("never ");
  }
  EXPECT_EQ(dir.read("out.json"), "old");
  // A process killed while writing leaves no file behind either.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement killed(file);
    killed.append(std::string(1 << 20, 'x'));
    ::kill(::getpid(), SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  FileReplacement replacement(file);
  replacement.append("new ");
  replacement.append("text");
  EXPECT_EQ(dir.read("out.json"), "old");
  replacement.commit();
  EXPECT_EQ(dir.read("out.json"), "new text");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_THROW(FileReplacement(dir.path() / "missing/out.json"), FileError);
}

// A replacement of many megabytes goes to the disk on the way, in the background; what
// arrives is still exactly what was appended, and a dropped one still leaves the old file.
TEST(Files, LargeReplacementKeepsEveryByte) {
  TempDir dir;
  const auto file = dir.write("big.json", "old");
  std::string expected;
  {
    FileReplacement dropped(file);
    for (int piece = 0; piece < 20; ++piece) dropped.append(std::string(1 << 20, 'd'));
  }
  EXPECT_EQ(dir.read("big.json"), "old");
  FileReplacement replacement(file);
  for (int piece = 0; piece < 40; ++piece) {
    // Pieces of odd sizes, so that the flushing steps fall inside them.
    const std::string bytes(1000003 + piece, static_cast<char>('a' + piece % 26));
    replacement.append(bytes);
    expected += bytes;
  }
  // Pieces in one call: more than one system call takes, empty ones among them.
  std::vector<std::string> owned;
  for (int piece = 0; piece < 3000; ++piece) {
    owned.push_back(piece % 7 == 0 ? std::string() : std::to_string(piece) + ",");
  }
  std::vector<std::string_view> pieces(owned.begin(), owned.end());
  replacement.append(pieces);
  for (const std::string& piece : owned) expected += piece;
  replacement.commit();
  EXPECT_TRUE(dir.read("big.json") == expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace zerv::platform
