#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace zerv::platform {
namespace {

using zerv::testing::TempDir;

TEST(Files, ReadsRawBytes) {
  TempDir dir;
  const std::string bytes("a\r\n\0\xff", 5);
  dir.write("f.bin", bytes);
  EXPECT_EQ(read_file(dir.path() / "f.bin"), bytes);
  EXPECT_THROW(read_file(dir.path() / "missing"), FileError);
  EXPECT_THROW(read_file(dir.path()), FileError);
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
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(Files, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  dir.write("sub/keep.txt", "precious");
  fs::permissions(dir.path() / "sub", fs::perms(0555));
  if (::access((dir.path() / "sub").c_str(), W_OK) == 0) GTEST_SKIP() << "running with CAP_DAC_OVERRIDE";
  EXPECT_THROW(write_file_atomic(dir.path() / "sub/keep.txt", "lost?"), FileError);
  EXPECT_EQ(dir.read("sub/keep.txt"), "precious");
}

}  // namespace
}  // namespace zerv::platform
