/*
 * Walks temporary trees with walk_tree and walk_open_tree and checks what the visitor sees. The
 * tests cover the order of visits, how links, dangling links and pipes are classified, pruning
 * through WalkEntry::enter, and skipping roots or directories that are missing, unreadable or
 * replaced mid-walk. They also cover the open walk's relative texts and shared directory handles.
 * Most tests go through the local walk helper, which turns each visit into a Visit record and can
 * pass the same mutable entries on to a second visitor.
 */
#include "platform/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/fixtures.h"

namespace zerv::platform {
namespace {

using zerv::testing::TempDir;

// Every visit as (directory relative to the root, its entry names).
struct Visit {
  std::string directory;
  std::vector<std::string> names;
};

// Records the visit first and only then calls also. Because also receives the same entries by
// reference, it can clear enter to prune a directory before the walk descends.
std::vector<Visit> walk(const fs::path& root, const DirectoryVisitor& also = nullptr) {
  std::vector<Visit> visits;
  walk_tree(root, [&](const fs::path& directory, std::vector<WalkEntry>& entries) {
    // The root's own visit comes out as ".", since a path made relative to itself is ".".
    Visit visit{directory.lexically_relative(root).string(), {}};
    for (const WalkEntry& entry : entries) visit.names.push_back(entry.name);
    visits.push_back(visit);
    if (also) also(directory, entries);
  });
  return visits;
}

TEST(Walk, VisitsEachDirectoryBeforeItsSubdirectoriesInListingOrder) {
  TempDir dir;
  dir.write("top.txt", "");
  dir.write(".hidden/h.py", "");
  dir.write("a/x/deep.c", "");
  dir.write("a/y/deep.c", "");
  dir.write("b/z.go", "");
  const std::vector<Visit> visits = walk(dir.path());

  std::vector<std::string> order;
  for (const Visit& v : visits) order.push_back(v.directory);
  // The six visits are the root, .hidden, a, a/x, a/y and b. Dot-named directories are walked like
  // any other.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], ".");
  // Depth first: each subtree is finished before the next sibling starts.
  const auto position = [&](const std::string& d) {
    return std::find(order.begin(), order.end(), d) - order.begin();
  };
  // Depth first, a's two subdirectories sit at positions a+1 and a+2 in some order, so the offsets
  // sum to 1 + 2 = 3. A sibling visited between them would push the sum higher.
  EXPECT_EQ(position("a/x") - position("a") + position("a/y") - position("a"), 3);
  // Subdirectories come in the order in which their parent listed them.
  std::vector<std::string> root_dirs;
  // The root listing holds top.txt plus the four directories, so dropping top.txt leaves the
  // directories in listing order.
  for (const std::string& name : visits[0].names) {
    if (name != "top.txt") root_dirs.push_back(name);
  }
  std::vector<std::string> visited_dirs;
  for (const std::string& d : order) {
    if (d != "." && d.find('/') == std::string::npos) visited_dirs.push_back(d);
  }
  EXPECT_EQ(visited_dirs, root_dirs);
}

TEST(Walk, LinksAreReportedButNotEnteredAndOnlyRegularFilesCount) {
  TempDir dir;
  dir.write("src/b.py", "");
  // The link target "src" is relative, so it resolves against the directory that holds the link.
  fs::create_symlink("src", dir.path() / "link");
  fs::create_symlink("src/b.py", dir.path() / "file_link.py");
  fs::create_symlink("missing", dir.path() / "dangling.py");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.py").c_str(), 0600), 0);

  std::map<std::string, bool> regular;
  const auto visits = walk(dir.path(), [&](const fs::path& d, std::vector<WalkEntry>& entries) {
    // is_regular_file_entry follows a link to a regular file (file_link.py is true). A link to a
    // directory, a dangling link, a FIFO and a real directory all come out false.
    for (const WalkEntry& e : entries) regular[e.name] = is_regular_file_entry(d, e);
  });
  // There are only two visits, the root and src. Entering the link would have visited src's
  // contents a second time.
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[1].directory, "src");
  EXPECT_EQ(regular, (std::map<std::string, bool>{{"b.py", true},
                                                  {"dangling.py", false},
                                                  {"file_link.py", true},
                                                  {"link", false},
                                                  {"pipe.py", false},
                                                  {"src", false}}));
  // followed_kind resolves the link to what it points at, and a target that does not exist gives
  // nullopt rather than a kind.
  EXPECT_EQ(followed_kind(dir.path() / "link"), EntryKind::kDirectory);
  EXPECT_EQ(followed_kind(dir.path() / "dangling.py"), std::nullopt);
}

TEST(Walk, PrunesAndSkipsWhatCannotBeWalked) {
  TempDir dir;
  dir.write("keep/a.txt", "");
  dir.write("skip/b.txt", "");
  const auto visits = walk(dir.path(), [](const fs::path&, std::vector<WalkEntry>& entries) {
    // Clearing enter on "skip" prunes it. The flag is set on every entry, files included, and only
    // directories are affected by it.
    for (WalkEntry& e : entries) e.enter = e.name != "skip";
  });
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[1].directory, "keep");

  // A missing root, or a root that is a regular file, gives no visits and no exception.
  EXPECT_TRUE(walk(dir.path() / "missing").empty());
  EXPECT_TRUE(walk(dir.path() / "keep/a.txt").empty());
}

// A directory that goes, or is put back as something else, after its parent was listed and
// before the walk enters it is skipped in either mode; the walk goes on with the rest.
TEST(Walk, ADirectoryThatVanishesOrChangesKindIsSkipped) {
  // Gives the "a link" change a real directory with a file to point at, so the test shows the walk
  // does not follow a link that replaced a listed directory.
  TempDir outside;
  outside.write("elsewhere/secret.txt", "");
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> changes = {
      {"removed", [](const fs::path& gone) { fs::remove_all(gone); }},
      {"renamed", [](const fs::path& gone) { fs::rename(gone, gone.parent_path() / "moved"); }},
      {"a file",
       [](const fs::path& gone) {
         fs::remove_all(gone);
         std::ofstream(gone) << "x";
       }},
      {"a link",
       [&](const fs::path& gone) {
         fs::remove_all(gone);
         fs::create_directory_symlink(outside.path() / "elsewhere", gone);
       }},
  };
  for (const auto& [what, change] : changes) {
    for (const auto mode : {UnlistableDirectory::kSkipDenied, UnlistableDirectory::kSkipAll}) {
      TempDir dir;
      dir.write("gone/a.txt", "");
      dir.write("kept/b.txt", "");
      std::vector<std::string> visited;
      walk_tree(
          dir.path(),
          [&](const fs::path& directory, std::vector<WalkEntry>&) {
            visited.push_back(directory.lexically_relative(dir.path()).string());
            // The change runs inside the root's visit, after the root was listed and before "gone"
            // is entered. That is the window this test is about.
            if (directory == dir.path()) change(dir.path() / "gone");
          },
          mode);
      // Each change leaves only the root and "kept" visited. A rename removes "gone" from its
      // listed place, so the walk does not follow it to "moved".
      EXPECT_EQ(visited, (std::vector<std::string>{".", "kept"})) << what;
    }
  }
}

TEST(Walk, SkipsADirectoryThatMayNotBeRead) {
  TempDir dir;
  dir.write("keep/a.txt", "");
  dir.write("skip/b.txt", "");
  fs::permissions(dir.path() / "skip", fs::perms::none);
  // If read access still succeeds after all permissions were removed, the process bypasses
  // permission checks, and the test has nothing to observe.
  if (::access((dir.path() / "skip").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "running with CAP_DAC_OVERRIDE";
  }
  // The two visits are the root and keep. The unreadable directory is skipped without ending the
  // walk.
  EXPECT_EQ(walk(dir.path()).size(), 2u);
}

TEST(Walk, OpenWalkGivesRelativeTextsAndHandlesThatOpenTheNames) {
  TempDir dir;
  dir.write("top.txt", "t");
  dir.write("a/b/deep.c", "deep");
  dir.write("a/x.py", "x");
  fs::create_symlink("a", dir.path() / "link");
  std::vector<std::string> directories;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  std::vector<std::shared_ptr<const DirectoryHandle>> kept;
  walk_open_tree(dir.path(), [&](const OpenDirectory& directory, std::vector<WalkEntry>& entries) {
    directories.push_back(directory.relative);
    // Holding the shared_ptr keeps each directory handle alive after the walk returns, which the
    // rename check below relies on.
    kept.push_back(directory.handle);
    for (const WalkEntry& entry : entries) {
      if (entry.kind != EntryKind::kRegular) continue;
      // Each file is read through its directory's descriptor by name, not through a joined path.
      files.emplace_back(relative_child(directory.relative, entry.name),
                         read_file_at(directory.handle->fd(), entry.name.c_str(), entry.name));
    }
  });
  // The same directories, in the same order, as the walk with joined paths.
  std::vector<std::string> joined;
  for (const Visit& visit : walk(dir.path())) {
    // The open walk names the root "", while the helper names it ".". The root is mapped across so
    // that both orders can be compared.
    joined.push_back(visit.directory == "." ? "" : visit.directory);
  }
  EXPECT_EQ(directories, joined);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{
                       {"a/b/deep.c", "deep"}, {"a/x.py", "x"}, {"top.txt", "t"}}));
  // A handle kept after the walk still opens the names of its directory.
  fs::rename(dir.path() / "a", dir.path() / "moved");
  // The last directory visited is a/b, since depth first gives "", a, a/b and the link is not
  // entered. Its handle still opens deep.c after "a" was renamed, because the handle refers to the
  // directory itself, not to its path.
  EXPECT_EQ(read_file_at(kept[directories.size() - 1]->fd(), "deep.c", "deep.c"), "deep");
  int missing_visits = 0;
  walk_open_tree(dir.path() / "missing",
                 [&](const OpenDirectory&, std::vector<WalkEntry>&) { ++missing_visits; });
  // With a missing root the visitor is never called.
  EXPECT_EQ(missing_visits, 0);
}

// A chain deeper than the directories the walk holds open, with a side branch at every
// level: each directory is still found once, in walk order, and its handle opens its own
// files, under a descriptor limit far below the depth.
TEST(Walk, DeepChainIsWalkedWithFewDescriptors) {
  TempDir dir;
  std::string chain;
  // Each level adds one "d" to the chain, with one file in the level's directory and one in its
  // side branch. That makes 150 chain directories + 150 side directories + the root = 301
  // directories, and 150 + 150 = 300 files.
  for (int level = 0; level < 150; ++level) {
    chain += (chain.empty() ? "" : "/") + std::string("d");
    dir.write(chain + "/f" + std::to_string(level) + ".c", std::to_string(level));
    dir.write(chain + "/side/s.c", "side " + std::to_string(level));
  }
  std::vector<std::string> directories;
  std::map<std::string, std::string> files;  // relative path: content
  {
    // The braces confine the limit to the open walk. The plain walk used for comparison afterwards
    // runs without it.
    const zerv::testing::DescriptorLimit limit(64);
    walk_open_tree(dir.path(),
                   [&](const OpenDirectory& directory, std::vector<WalkEntry>& entries) {
                     directories.push_back(directory.relative);
                     for (const WalkEntry& entry : entries) {
                       if (entry.kind != EntryKind::kRegular) continue;
                       files[relative_child(directory.relative, entry.name)] =
                           read_file_at(directory.handle->fd(), entry.name.c_str(), entry.name);
                     }
                   });
  }
  std::vector<std::string> joined;
  for (const Visit& visit : walk(dir.path())) {
    joined.push_back(visit.directory == "." ? "" : visit.directory);
  }
  EXPECT_EQ(directories, joined);
  ASSERT_EQ(directories.size(), 301u);
  ASSERT_EQ(files.size(), 300u);
  // Rebuilds the same chain paths level by level, so every file's content can be checked against
  // the level that wrote it.
  chain.clear();
  for (int level = 0; level < 150; ++level) {
    chain += (chain.empty() ? "" : "/") + std::string("d");
    EXPECT_EQ(files[chain + "/f" + std::to_string(level) + ".c"], std::to_string(level));
    EXPECT_EQ(files[chain + "/side/s.c"], "side " + std::to_string(level));
  }
}

}  // namespace
}  // namespace zerv::platform
