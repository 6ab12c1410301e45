// Projects that try to make the assistant send what it must not, or draw without end: links
// to kept-back files, links leading out, files swapped while they are read, link chains, and
// zerv's own working directory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "brief/brief_fixture.h"
#include "platform/text.h"

namespace zerv::brief_forge {
namespace {

namespace fs = std::filesystem;

using LinkedFiles = WithFakeAi;

// A link is read, and gives excerpts and definitions, only when its target would be read.
TEST_F(LinkedFiles, ALinkCountsAsItsTarget) {
  testing::TempDir outside;
  write_kept_back_files(project, outside);
  project.write("src/a.py", "# entry\ndef run():\n    pass\n");
  const fs::path root = project.path();
  fs::create_symlink(".env", root / "link_env");
  fs::create_symlink(".git/config", root / "link_gitcfg");
  fs::create_symlink("ignored.txt", root / "link_ign");
  fs::create_symlink("build/gen.py", root / "link_build.py");
  fs::create_symlink("node_modules/dep.py", root / "link_dep.py");
  fs::create_symlink(outside.path() / "secret.py", root / "link_out.py");
  fs::create_symlink("src/a.py", root / "link_ok.py");
  fs::create_symlink(root / "src" / "a.py", root / "link_abs.py");
  fs::create_symlink("link_ok.py", root / "link_chain.py");
  fs::create_symlink("../link_env", root / "src" / "link_up");

  const BriefForge forge;
  const std::vector<FileInfo> files = forge._get_file_list();
  // Every link stays listed; only the ones leading to a file the list reads are described.
  EXPECT_EQ(files, (std::vector<FileInfo>{{".gitignore", {}, {}},
                                          {"link_abs.py", {"entry"}, {"run"}},
                                          {"link_build.py", {}, {}},
                                          {"link_chain.py", {"entry"}, {"run"}},
                                          {"link_dep.py", {}, {}},
                                          {"link_env", {}, {}},
                                          {"link_gitcfg", {}, {}},
                                          {"link_ign", {}, {}},
                                          {"link_ok.py", {"entry"}, {"run"}},
                                          {"link_out.py", {}, {}},
                                          {"src/a.py", {"entry"}, {"run"}},
                                          {"src/link_up", {}, {}}}));

  choose({"link_env", "link_gitcfg", "link_ign", "link_build.py", "link_dep.py", "link_out.py",
          "src/link_up", "link_ok.py"});
  reply("result");
  EXPECT_EQ(forge.enhance_prompt("task"), "result");
  EXPECT_EQ(out(), "");
  EXPECT_NE(
      user_of(1).find("相关代码文件：\n## link_ok.py\n```\n# entry\ndef run():\n    pass\n\n```"
                      "\n\n"),
      std::string::npos)
      << user_of(1);
  expect_nothing_kept_back_sent(service);
}

// The file read is the one checked: a file swapped, between the check and the read, for a
// link to a file outside the project is never read through that link.
TEST_F(LinkedFiles, AFileSwappedForALinkNeverSendsWhatTheLinkLeadsTo) {
  testing::TempDir outside;
  outside.write("secret.txt", "# OUTSIDE-SECRET\n");
  project.write("a.py", "inside = 1\n");
  const fs::path file = project.path() / "a.py";
  const fs::path spare_file = project.path() / ".spare_file";
  const fs::path spare_link = project.path() / ".spare_link";

  // Each round puts a link in a.py's place, then a regular file again, each by an atomic
  // rename, so that a.py always exists as one or the other.
  constexpr int kRounds = 20000;
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; i < kRounds && !stop.load(); ++i) {
      ::symlink((outside.path() / "secret.txt").c_str(), spare_link.c_str());
      ::rename(spare_link.c_str(), file.c_str());
      std::ofstream(spare_file) << "inside = 1\n";
      ::rename(spare_file.c_str(), file.c_str());
    }
  });
  const BriefForge forge;
  std::size_t read_inside = 0;
  for (int i = 0; i < 300; ++i) {
    const FileContents contents = forge._read_files_content({"a.py"});
    for (const auto& [path, text] : contents) {
      EXPECT_EQ(text.find("OUTSIDE-SECRET"), std::string::npos) << "round " << i;
      if (text == "inside = 1\n") ++read_inside;
    }
    std::vector<FileInfo> files = forge._get_file_list();
    for (const FileInfo& info : files) {
      for (const std::string& comment : info.comments) {
        EXPECT_EQ(comment.find("OUTSIDE"), std::string::npos);
      }
    }
  }
  stop = true;
  swapper.join();
  EXPECT_GT(read_inside, 0u);
  // Through the whole exchange too: the second request never carries the outside file.
  choose({"a.py"});
  reply("result");
  forge.enhance_prompt("task");
  EXPECT_EQ(everything_sent(service).find("OUTSIDE-SECRET"), std::string::npos);
}

using HostileTree = BriefTest;

TEST_F(HostileTree, EachRealDirectoryIsDrawnOnce) {
  // x0 … x17, each holding two links to the next: drawn by following every link, the tree
  // would double with each level.
  for (int i = 0; i < 18; ++i) {
    project.write("chain/x" + std::to_string(i) + "/f.txt", "");
    if (i == 17) continue;
    const fs::path dir = project.path() / "chain" / ("x" + std::to_string(i));
    const std::string next = "../x" + std::to_string(i + 1);
    fs::create_directory_symlink(next, dir / "l1");
    fs::create_directory_symlink(next, dir / "l2");
  }
  const std::string tree = BriefForge()._generate_project_tree();
  // The root, chain, and for each x: its line, its file, and its two links (the last has
  // none); every directory's contents once.
  EXPECT_EQ(platform::split_lines_lf(tree).size(), 2u + 18u * 2u + 17u * 2u) << tree;
}

TEST_F(HostileTree, LinksLeadingOutOrToADirectoryDrawnAlreadyAreLinesAlone) {
  testing::TempDir outside;
  outside.write("lib/OUTSIDE.h", "");
  project.write("b/inner.txt", "");
  project.write("c/deep/x.txt", "");
  const fs::path root = project.path();
  fs::create_directory_symlink("../b", root / "c" / "to_b");  // b is drawn first
  fs::create_directory_symlink("deep", root / "c" / "via");   // deep is drawn first
  fs::create_directory_symlink(outside.path() / "lib", root / "out");
  fs::create_directory_symlink("c/deep", root / "a_first");  // drawn here, before c/deep
  const std::string name = root.filename().string() + "/";
  EXPECT_EQ(BriefForge()._generate_project_tree(), name +
                                                       "\n"
                                                       "├── a_first/\n"
                                                       "│   └── x.txt\n"
                                                       "├── b/\n"
                                                       "│   └── inner.txt\n"
                                                       "├── c/\n"
                                                       "│   ├── deep/\n"
                                                       "│   ├── to_b/\n"
                                                       "│   └── via/\n"
                                                       "└── out/");
}

using LinkedDirectories = WithFakeAi;

// A directory link is judged by where it leads: into any .zerv, straight or through another
// link, or into a directory the ignore rules leave out, however deep, it is drawn as its line
// alone, and what lies below it is never listed, drawn, read or sent. Below a link that may
// be entered, the ignore rules are asked about the target's own paths.
TEST_F(LinkedDirectories, IntoOwnOrIgnoredDirectoriesAreDrawnAsLinesAlone) {
  project.write(".gitignore", "private/\n/docs/hidden.txt\n");
  project.write(".zerv/comments.json", "{\"ZERV-COMMENTS\": 1}\n");
  project.write("sub/.zerv/secret.txt", "SUB-ZERV-SECRET\n");
  project.write("private/key_NAME.pem", "PRIVATE-KEY-SECRET\n");
  project.write("private/a/b/deep_NAME.pem", "DEEP-KEY-SECRET\n");
  project.write("docs/hidden.txt", "HIDDEN-SECRET\n");
  project.write("docs/open.txt", "");
  const fs::path root = project.path();
  fs::create_directory_symlink(".zerv", root / "ztop");
  fs::create_directory_symlink("sub/.zerv", root / "zl");
  fs::create_directory_symlink("ztop", root / "zchain");  // a link to a link into .zerv
  fs::create_directory_symlink("private", root / "apriv");
  fs::create_directory_symlink("private/a/b", root / "deep");
  fs::create_directory_symlink("apriv/a", root / "viachain");
  fs::create_directory_symlink("docs", root / "zdocs");  // sorts after its target
  fs::create_directory_symlink("docs", root / "adocs");  // drawn here, before docs

  const BriefForge forge;
  const std::string name = root.filename().string() + "/";
  const std::string tree = name +
                           "\n"
                           "├── adocs/\n"
                           "│   └── open.txt\n"
                           "├── apriv/\n"
                           "├── deep/\n"
                           "├── docs/\n"
                           "├── private/\n"
                           "├── sub/\n"
                           "├── viachain/\n"
                           "├── zchain/\n"
                           "├── zdocs/\n"
                           "├── zl/\n"
                           "├── ztop/\n"
                           "└── .gitignore";
  EXPECT_EQ(forge._generate_project_tree(), tree);
  EXPECT_EQ(paths_of(forge._get_file_list()),
            (std::vector<std::string>{".gitignore", "docs/open.txt"}));

  choose({"ztop/comments.json", "zl/secret.txt", "zchain/comments.json", "apriv/key_NAME.pem",
          "deep/deep_NAME.pem", "viachain/b/deep_NAME.pem", "adocs/hidden.txt", "docs/open.txt"});
  reply("result");
  EXPECT_EQ(forge.enhance_prompt("task"), "result");
  EXPECT_NE(user_of(1).find(tree), std::string::npos) << user_of(1);
  const std::string sent = everything_sent(service);
  for (const char* secret :
       {"ZERV-COMMENTS", "comments.json", "SUB-ZERV-SECRET", "secret.txt", "PRIVATE-KEY-SECRET",
        "DEEP-KEY-SECRET", "HIDDEN-SECRET", "_NAME.pem", "hidden.txt"}) {
    // The AI's own choice is not echoed back in a request, so no mention at all may reach it.
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  }
}

using OwnDirectory = WithFakeAi;

TEST_F(OwnDirectory, NeverListedDrawnOrRead) {
  project.write(".zerv/comments.json", "{\"ZERV-COMMENTS\": 1}\n");
  project.write("sub/.zerv/comments.json", "{\"ZERV-COMMENTS\": 2}\n");
  project.write("a.py", "x = 1\n");
  const BriefForge forge;
  EXPECT_EQ(paths_of(forge._get_file_list()), (std::vector<std::string>{"a.py"}));
  const std::string name = project.path().filename().string() + "/";
  EXPECT_EQ(forge._generate_project_tree(), name + "\n├── sub/\n└── a.py");
  choose({".zerv/comments.json", "sub/.zerv/comments.json", "a.py"});
  reply("result");
  EXPECT_EQ(forge.enhance_prompt("task"), "result");
  EXPECT_EQ(out(),
            "Failed to read file .zerv/comments.json: not in the project file list\n"
            "Failed to read file sub/.zerv/comments.json: not in the project file list\n");
  EXPECT_EQ(everything_sent(service).find("ZERV-COMMENTS"), std::string::npos);
}

}  // namespace
}  // namespace zerv::brief_forge
