// The project file list of the assistant: the whole step on a real or generated tree, the
// project tree on the same tree, and two inner costs, the ignore matcher and the definition
// patterns.
//
//   ZERV_BENCH_TREE=/tmp/comment_tree build/bench/bench/brief_file_list_bench
//
// Without ZERV_BENCH_TREE the whole-tree benchmark is skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "brief/brief_forge.h"
#include "platform/files.h"
#include "platform/gitignore.h"
#include "platform/parallel.h"
#include "platform/walk.h"

namespace {

using zerv::brief_forge::BriefForge;

// Makes ZERV_BENCH_TREE the working directory; skips the benchmark without it.
bool enter_tree(benchmark::State& state) {
  const char* tree = std::getenv("ZERV_BENCH_TREE");
  if (tree != nullptr && ::chdir(tree) == 0) return true;
  state.SkipWithError("set ZERV_BENCH_TREE to a project directory");
  return false;
}

void BM_FileListWholeTree(benchmark::State& state) {
  if (!enter_tree(state)) return;
  const BriefForge forge;
  std::size_t files = 0;
  for (auto _ : state) {
    const auto list = forge._get_file_list();
    files = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(files * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FileListWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for the step above: the same walk (default-ignored directories pruned) and one
// plain read of every file whose suffix the assistant looks into, on 8 threads.
void BM_PlainReadWholeTree(benchmark::State& state) {
  if (!enter_tree(state)) return;
  const std::filesystem::path root = std::filesystem::current_path();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::filesystem::path> paths;
    zerv::platform::walk_tree(
        root,
        [&](const std::filesystem::path& directory,
            std::vector<zerv::platform::WalkEntry>& entries) {
          for (zerv::platform::WalkEntry& entry : entries) {
            if (entry.kind == zerv::platform::EntryKind::kDirectory) {
              entry.enter = !zerv::brief_forge::is_default_ignored(entry.name);
            } else if (entry.kind == zerv::platform::EntryKind::kRegular &&
                       zerv::brief_forge::RemarkHarvest::get_language(entry.name)) {
              paths.push_back(directory / entry.name);
            }
          }
        },
        zerv::platform::UnlistableDirectory::kSkipAll);
    std::atomic<std::size_t> read{0};
    zerv::platform::parallel_for(paths.size(), [&](std::size_t i) {
      // A buffer per thread, kept and not cleared: the least a read of many files costs.
      thread_local zerv::platform::ReadBuffer buffer;
      read += buffer.read_at(AT_FDCWD, paths[i].c_str(), paths[i].native()).size();
    });
    bytes = read;
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_PlainReadWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The project tree drawn into every generation request, on the same tree.
void BM_ProjectTreeWholeTree(benchmark::State& state) {
  if (!enter_tree(state)) return;
  const BriefForge forge;
  for (auto _ : state) benchmark::DoNotOptimize(forge._generate_project_tree());
}
BENCHMARK(BM_ProjectTreeWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the assistant does on the tree before its first request: the file list and the
// project tree. Read against the plain read above.
void BM_FileListAndTreeWholeTree(benchmark::State& state) {
  if (!enter_tree(state)) return;
  const BriefForge forge;
  for (auto _ : state) {
    benchmark::DoNotOptimize(forge._get_file_list().data());
    benchmark::DoNotOptimize(forge._generate_project_tree());
  }
}
BENCHMARK(BM_FileListAndTreeWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// `matcher` against 100,000 paths three levels deep.
void match_paths(benchmark::State& state, const zerv::platform::GitignoreMatcher& matcher) {
  std::vector<std::string> paths;
  for (int i = 0; i < 100'000; ++i) {
    paths.push_back("pkg" + std::to_string(i / 2000) + "/mod" + std::to_string(i / 50 % 40) +
                    "/file" + std::to_string(i) + (i % 7 == 0 ? ".log" : ".py"));
  }
  for (auto _ : state) {
    std::size_t excluded = 0;
    for (const std::string& path : paths) excluded += matcher.is_excluded(path);
    benchmark::DoNotOptimize(excluded);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}

// A .gitignore of the usual kinds of lines.
void BM_GitignoreMatch(benchmark::State& state) {
  match_paths(state,
              zerv::platform::GitignoreMatcher({
                  "*.log",          "*.tmp",     "*.o",         "*.pyc",        "*.class",
                  ".DS_Store",      "build/",    "dist/",       "/out",         "coverage",
                  ".idea/",         ".vscode/",  "*.swp",       "docs/_build/", "**/generated/**",
                  "!keep.log",      "target/",   "*.egg-info/", "Thumbs.db",    "src/**/*.bak",
                  "npm-debug.log*", "[Dd]ebug/",
              }));
}
BENCHMARK(BM_GitignoreMatch)->Unit(benchmark::kMillisecond);

// Long lists of patterns that match none of the paths above, of the usual kinds (names,
// extensions, directories, rooted paths, globs with a fixed start or end, classes, "**"),
// the case where every path used to be tried against every pattern.
void BM_GitignoreManyPatterns(benchmark::State& state) {
  // Each line is a word between one of these starts and ends.
  constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"", ""},          {"*.", ""},     {"", "/"},  {"/", ""},
      {"/zzout/", "/"},  {"", "*.bak"},  {"*~", ""}, {"docs/**/", ".html"},
      {"**/", "/cache"}, {"[Tt]mp", ""},
  };
  std::vector<std::string> lines;
  for (int i = 0; i < state.range(0); ++i) {
    const auto& [start, end] = kKinds[i % std::size(kKinds)];
    lines.push_back(std::string(start) + "zzcache" + std::to_string(i) + std::string(end));
  }
  match_paths(state, zerv::platform::GitignoreMatcher(lines));
}
BENCHMARK(BM_GitignoreManyPatterns)->Arg(10)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

// The file list as the assistant sends it, written from the list of the tree: what comes
// between the file list and the request.
void BM_FileListTextWholeTree(benchmark::State& state) {
  if (!enter_tree(state)) return;
  const auto list = BriefForge()._get_file_list();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = BriefForge::_format_file_list_for_ai(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FileListTextWholeTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 1 MiB of code in the style of each group.
std::string source(std::string_view unit, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  return text;
}

void definitions(benchmark::State& state, const std::string& text, std::string_view suffix) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zerv::brief_forge::definitions_in_text(text, suffix));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DefinitionsC(benchmark::State& state) {
  definitions(state,
              source("static int compute(int value, const char *name) {\n"
                     "  if (value > 42) {\n    return helper(value, name);\n  }\n"
                     "  for (int i = 0; i < value; ++i) total += table[i];\n  return total;\n}\n",
                     1 << 20),
              ".c");
}
void BM_DefinitionsJava(benchmark::State& state) {
  definitions(state,
              source("public class Widget {\n  private final List<String> names;\n"
                     "  public void render(Context ctx) {\n    if (ctx == null) {\n"
                     "      return;\n    }\n    names.forEach(n -> draw(n));\n  }\n}\n",
                     1 << 20),
              ".java");
}
void BM_DefinitionsPython(benchmark::State& state) {
  definitions(state,
              source("class Widget(Base):\n    def render(self, ctx):\n        if ctx is None:\n"
                     "            return\n        for name in self.names:\n"
                     "            draw(name)\n\n",
                     1 << 20),
              ".py");
}
// Long runs of blanks: the backtracking case that the match limit cuts short.
void BM_DefinitionsJavaBlankRuns(benchmark::State& state) {
  definitions(state, source(std::string(3000, ' ') + "x\n", 1 << 18), ".java");
}
// Crafted texts on which a find-all that rescans to the end of the text at every try takes
// time that grows with the square of the size.
void BM_DefinitionsGoUnclosedReceivers(benchmark::State& state) {
  definitions(state, source("func (", 600'000), ".go");
}
void BM_DefinitionsScriptUnclosedArrows(benchmark::State& state) {
  definitions(state, source("const x = (", 550'000), ".js");
}
// The closing ")" at the end keeps the engine from ruling the text out at once.
void BM_DefinitionsCUnclosedCalls(benchmark::State& state) {
  definitions(state, source("int f(", 100'000) + ")", ".c");
}
void BM_DefinitionsCLongWords(benchmark::State& state) {
  // Prose in a comment: one long run of words and blanks, then a call.
  definitions(state, source("the quick brown fox jumps over the lazy dog ", 1 << 18) + "f(x)",
              ".c");
}
BENCHMARK(BM_DefinitionsGoUnclosedReceivers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsScriptUnclosedArrows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsCUnclosedCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsCLongWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsJava)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsPython)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionsJavaBlankRuns)->Unit(benchmark::kMillisecond);

}  // namespace
