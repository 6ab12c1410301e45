#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "brief/brief_fixture.h"

namespace zerv::brief_forge {
namespace {

namespace fs = std::filesystem;

using FileList = BriefTest;

TEST_F(FileList, RecordsSortedByPathWithExcerptsAndDefinitions) {
  const std::string long_comment(250, 'x');
  project.write("a.py", "# one\n# two\n# " + long_comment +
                            "\n# four\n# five\nclass Alpha:\n    def run(self):\n        pass\n");
  project.write("B.py", "class Beta:\n    pass\n");
  project.write("a/b.py", "def inner():\n    pass\n");
  project.write("Widget.TSX", "/* spans\n   two lines */\nexport function Widget() {}\n");
  project.write("Makefile", "all:\n\t# not read\n");
  project.write("notes.txt", "# not read\n");
  project.write("env", "a regular file named like an ignored directory\n");
  project.write(".git", "gitdir: ../elsewhere\n");  // as in a linked worktree
  project.write(".hidden/h.rb", "# hidden but walked\n");
  project.write("node_modules/dep.js", "// never walked\n");
  project.write("sub/venv/lib.py", "# never walked\n");
  project.write("sub/__pycache__/c.py", "# never walked\n");
  fs::create_directory_symlink(project.path() / "sub", project.path() / "linkdir");
  fs::create_symlink(project.path() / "B.py", project.path() / "link.py");
  fs::create_symlink(project.path() / "gone.py", project.path() / "dangling.py");
  make_fifo(project.path() / "pipe.py");

  const BriefForge forge;
  EXPECT_FALSE(forge.gitignore_spec);
  const std::vector<FileInfo> expected = {
      {".git", {}, {}},
      {".hidden/h.rb", {"hidden but walked"}, {}},
      {"B.py", {}, {"Beta"}},
      {"Makefile", {}, {}},
      {"Widget.TSX", {"spans\n   two lines"}, {"Widget"}},
      {"a.py", {"one", "two", std::string(100, 'x')}, {"Alpha", "run"}},
      {"a/b.py", {}, {"inner"}},
      {"dangling.py", {}, {}},
      {"env", {}, {}},
      {"link.py", {}, {"Beta"}},
      {"notes.txt", {}, {}},
      {"pipe.py", {}, {}},
  };
  EXPECT_EQ(forge._get_file_list(), expected);
  EXPECT_EQ(out(), "");
}

TEST_F(FileList, ManyFilesInManyDirectoriesEachKeepTheirOwnExcerptsAndDefinitions) {
  // More files than wait for the readers at once, spread over more directories than the
  // process may hold open.
  std::vector<FileInfo> expected;
  for (int d = 0; d < 1100; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    const std::string id = std::to_string(d);
    project.write(dir + "m.py", "# note " + id + "\ndef f" + id + "():\n    pass\n");
    project.write(dir + "z.txt", "# not read\n");
    expected.push_back({dir + "m.py", {"note " + id}, {"f" + id}});
    expected.push_back({dir + "z.txt", {}, {}});
  }
  fs::create_directory(project.path() / "d7" / "m.c");  // a directory named like a source
  fs::create_symlink(project.path() / "gone.py", project.path() / "d9" / "gone.py");
  expected.push_back({"d9/gone.py", {}, {}});
  std::sort(expected.begin(), expected.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });

  // Fewer descriptors than directories: files waiting to be read must not hold them all.
  std::vector<FileInfo> files;
  {
    const testing::DescriptorLimit limit(512);
    files = BriefForge()._get_file_list();
  }
  EXPECT_EQ(files, expected);
}

TEST_F(FileList, DeepChainKeepsEveryFileAndDrawsEveryLevel) {
  // Deeper than the levels between the directories the assistant reads from, and than the
  // descriptors it may hold.
  std::vector<FileInfo> expected;
  std::string chain;
  for (int level = 0; level < 150; ++level) {
    chain += "d/";
    const std::string id = std::to_string(level);
    project.write(chain + "m.py", "# level " + id + "\ndef f" + id + "():\n    pass\n");
    expected.push_back({chain + "m.py", {"level " + id}, {"f" + id}});
  }
  std::sort(expected.begin(), expected.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  std::vector<FileInfo> files;
  std::string tree;
  {
    const testing::DescriptorLimit limit(64);
    files = BriefForge()._get_file_list();
    tree = BriefForge()._generate_project_tree();
  }
  EXPECT_EQ(files, expected);
  // Every level drawn, its file after its subdirectory, the deepest file 150 steps in.
  std::size_t drawn_files = 0;
  for (std::size_t at = tree.find("\u2500 m.py"); at != std::string::npos;
       at = tree.find("\u2500 m.py", at + 1)) {
    ++drawn_files;
  }
  EXPECT_EQ(drawn_files, 150u);
  std::string deepest = "\n    ";
  for (int level = 1; level < 150; ++level) deepest += "\u2502   ";
  EXPECT_NE(tree.find(deepest + "\u2514\u2500\u2500 m.py"), std::string::npos);
  EXPECT_TRUE(tree.ends_with("\n    \u2514\u2500\u2500 m.py"));
}

TEST_F(FileList, EmptyProjectAndARootNamedLikeAnIgnoredDirectory) {
  EXPECT_EQ(BriefForge()._get_file_list(), std::vector<FileInfo>{});
  project.write("env/x.txt", "");
  const testing::ChangeDir into_env(project.path() / "env");
  EXPECT_EQ(paths_of(BriefForge()._get_file_list()), std::vector<std::string>{"x.txt"});
}

TEST_F(FileList, DirectoriesThatCannotBeListedAreLeftOutAndDrawnEmpty) {
  // Directories nested until their path is longer than the system accepts: the deepest
  // cannot be opened, and the list goes on without them.
  project.write("top.txt", "");
  const std::string name(250, 'd');
  std::vector<int> levels = {::open(project.path().c_str(), O_RDONLY | O_DIRECTORY)};
  for (std::size_t length = project.path().native().size(); length < 2 * PATH_MAX;
       length += 1 + name.size()) {
    ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0755), 0);
    levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(levels.back(), 0);
    ::close(::openat(levels.back(), "x.txt", O_WRONLY | O_CREAT, 0644));
  }

  const std::vector<std::string> paths = paths_of(BriefForge()._get_file_list());
  const std::size_t deep_files = levels.size() - 1;
  ASSERT_GE(paths.size(), 2u);
  EXPECT_LT(paths.size(), deep_files + 1);  // top.txt and the files of the openable levels
  EXPECT_EQ(paths.back(), "top.txt");
  EXPECT_NE(std::find(paths.begin(), paths.end(), name + "/x.txt"), paths.end());
  // The tree draws the deepest one with nothing beneath it and goes on.
  const std::string tree = BriefForge()._generate_project_tree();
  EXPECT_TRUE(tree.ends_with("\n└── top.txt")) << tree;
  EXPECT_NE(tree.find(name + "/\n"), std::string::npos);

  // Too deep for the temporary directory's own clean-up: removed level by level.
  for (std::size_t i = levels.size() - 1; i > 0; --i) {
    ::unlinkat(levels[i], "x.txt", 0);
    ::close(levels[i]);
    ::unlinkat(levels[i - 1], name.c_str(), AT_REMOVEDIR);
  }
  ::close(levels[0]);
}

TEST_F(FileList, GitignorePrunesDirectoriesAndDropsFiles) {
  struct Case {
    std::string gitignore;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // "build/" leaves the directory walked and drops each file below it, so a "!" line can
      // bring one back; "build" prunes the directory, and nothing below it comes back.
      {"build/\n!build/keep.txt\n",
       {".gitignore", "build/keep.txt", "lib/build", "src/dist/z.txt", "dist/q.txt", "a.log",
        "docs/a.md", "docs/x/b.md"}},
      {"build\n!build/keep.txt\n",
       {".gitignore", "src/dist/z.txt", "dist/q.txt", "a.log", "docs/a.md", "docs/x/b.md"}},
      {"*.log\n/dist\ndocs/*.md\n",
       {".gitignore", "build/keep.txt", "build/x.o", "lib/build", "src/dist/z.txt", "docs/x/b.md"}},
      // Blank and comment lines exclude nothing.
      {"\n   \n# build\n   # *.log\n",
       {".gitignore", "build/keep.txt", "build/x.o", "lib/build", "src/dist/z.txt", "dist/q.txt",
        "a.log", "docs/a.md", "docs/x/b.md"}},
  };
  project.write("build/keep.txt", "");
  project.write("build/x.o", "");
  project.write("lib/build", "");  // a file named build
  project.write("src/dist/z.txt", "");
  project.write("dist/q.txt", "");
  project.write("a.log", "");
  project.write("docs/a.md", "");
  project.write("docs/x/b.md", "");
  for (const Case& c : cases) {
    project.write(".gitignore", c.gitignore);
    std::vector<std::string> expected = c.listed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths_of(BriefForge()._get_file_list()), expected) << c.gitignore;
  }
}

TEST_F(FileList, PatternLinesReachTheMatcherAsRead) {
  struct Case {
    std::string gitignore;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // git drops the trailing blanks of a pattern but keeps leading ones, which then belong
      // to the name.
      {"a.log   \n  b.log\n", {".gitignore", "b.log", "c.tmp"}},
      // CR LF ends lines; a byte-order mark stays at the start of the first pattern, which
      // then matches nothing.
      {"\xEF\xBB\xBF*.tmp\r\n*.log\r\n", {".gitignore", "c.tmp"}},
  };
  project.write("a.log", "");
  project.write("b.log", "");
  project.write("  b.log", "");
  project.write("c.tmp", "");
  for (const Case& c : cases) {
    project.write(".gitignore", c.gitignore);
    EXPECT_EQ(paths_of(BriefForge()._get_file_list()), c.listed) << c.gitignore;
  }
}

TEST_F(FileList, CommentsFollowTheScannersOwnIgnoreRules) {
  // The scanner drops files whose path contains an ignore line; the git rules do not.
  project.write(".gitignore", "secret\n");
  project.write("mysecretfile.py", "# hidden comment\ndef shown():\n    pass\n");
  const std::vector<FileInfo> files = BriefForge()._get_file_list();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1], (FileInfo{"mysecretfile.py", {}, {"shown"}}));
}

TEST_F(FileList, UnusableGitignoreIsReportedOnceAndFiltersNothing) {
  project.write("a.log", "");
  project.write(".gitignore", "*.log\n\xff\n");
  const BriefForge forge;
  EXPECT_FALSE(forge.gitignore_spec);
  EXPECT_EQ(out(), "Failed to load .gitignore: invalid UTF-8 byte 0xff at offset 6\n");
  EXPECT_EQ(paths_of(forge._get_file_list()), (std::vector<std::string>{".gitignore", "a.log"}));
  EXPECT_EQ(out(), "Failed to load .gitignore: invalid UTF-8 byte 0xff at offset 6\n");

  fs::remove(project.path() / ".gitignore");
  fs::create_directory(project.path() / ".gitignore");
  console = platform::ScriptedConsole();
  EXPECT_FALSE(BriefForge().gitignore_spec);
  EXPECT_TRUE(out().starts_with("Failed to load .gitignore: not a regular file: ")) << out();

  // A link to nothing is no file: nothing is said.
  fs::remove(project.path() / ".gitignore");
  fs::create_symlink(project.path() / "nowhere", project.path() / ".gitignore");
  console = platform::ScriptedConsole();
  EXPECT_FALSE(BriefForge().gitignore_spec);
  EXPECT_EQ(out(), "");
}

using ProjectTree = BriefTest;

TEST_F(ProjectTree, DirectoriesFirstWithConnectorsAndIgnoredNamesLeftOut) {
  const fs::path shop = project.path() / "shop";
  project.write("shop/src/util/a.py", "");
  project.write("shop/src/main.py", "");
  project.write("shop/.git/HEAD", "");
  project.write("shop/node_modules/x.js", "");
  project.write("shop/README.md", "");
  project.write("shop/Makefile", "");
  const testing::ChangeDir into(shop);
  EXPECT_EQ(BriefForge()._generate_project_tree(),
            "shop/\n"
            "├── src/\n"
            "│   ├── util/\n"
            "│   │   └── a.py\n"
            "│   └── main.py\n"
            "├── Makefile\n"
            "└── README.md");
}

TEST_F(ProjectTree, OrderRemovalsAndLinks) {
  const std::string root = project.path().filename().string() + "/";
  EXPECT_EQ(BriefForge()._generate_project_tree(), root);

  project.write("Docs/x", "");
  project.write("src/venv/y", "");
  project.write("src/env", "");  // a file named env is left out of the tree
  project.write("main.py", "");
  project.write("README.md", "");
  project.write("build/out.o", "");
  project.write("trace.log", "");
  project.write("deep/a.log", "");
  project.write(".gitignore", "build/\n*.log\n");
  testing::TempDir outside;
  outside.write("lib/ext.h", "");
  fs::create_directory_symlink(outside.path() / "lib", project.path() / "src" / "ext");
  // A link back up the tree, like the link leading out of the project, is drawn as its
  // line alone.
  fs::create_directory_symlink(project.path(), project.path() / "deep" / "up");
  EXPECT_EQ(BriefForge()._generate_project_tree(), root +
                                                       "\n"
                                                       "├── Docs/\n"
                                                       "│   └── x\n"
                                                       "├── build/\n"
                                                       "├── deep/\n"
                                                       "│   └── up/\n"
                                                       "├── src/\n"
                                                       "│   └── ext/\n"
                                                       "├── .gitignore\n"
                                                       "├── README.md\n"
                                                       "└── main.py");
}

TEST_F(ProjectTree, EveryKindOfEntryIsDrawnByWhatItLeadsTo) {
  // Files come before and after the subdirectories in the listing; only what leads to a
  // directory is drawn as one, and a directory reached twice shows its contents once.
  project.write("a.txt", "");
  project.write("m/inner.txt", "");
  project.write("z.txt", "");
  fs::create_symlink(project.path() / "a.txt", project.path() / "to_file");
  fs::create_directory_symlink(project.path() / "m", project.path() / "to_dir");
  fs::create_symlink(project.path() / "gone", project.path() / "dangling");
  fs::create_symlink(project.path() / "loop", project.path() / "loop");
  make_fifo(project.path() / "pipe");
  const std::string root = project.path().filename().string() + "/";
  EXPECT_EQ(BriefForge()._generate_project_tree(), root +
                                                       "\n"
                                                       "├── m/\n"
                                                       "│   └── inner.txt\n"
                                                       "├── to_dir/\n"
                                                       "├── a.txt\n"
                                                       "├── dangling\n"
                                                       "├── loop\n"
                                                       "├── pipe\n"
                                                       "├── to_file\n"
                                                       "└── z.txt");
}

}  // namespace
}  // namespace zerv::brief_forge
