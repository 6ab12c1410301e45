// Comment injection against extraction on one large file: 300,000 comments, every one of
// them edited, the file read by its language's grammar. Injection should take about as long
// as extracting the same file, and grow linearly with it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comments/remark_harvest.h"
#include "comments/remark_planter.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using zerv::remark_harvest::FileRemarks;
using zerv::remark_harvest::RemarkHarvest;
using zerv::remark_planter::CommentRecord;
using zerv::remark_planter::InjectionStats;
using zerv::remark_planter::Json;
using zerv::remark_planter::RemarkPlanter;

constexpr std::size_t kComments = 300'000;

// A C file with `comments` comments: mostly line comments after code, every tenth a block
// comment amid code, every fiftieth line a comment line of its own.
std::string c_source(std::size_t comments) {
  std::string text;
  for (std::size_t i = 0; i < comments; ++i) {
    const std::string n = std::to_string(i);
    if (i % 50 == 0) {
      text += "    // section " + n + " of the table\n";
    } else if (i % 10 == 0) {
      text += "int w" + n + " = /* width " + n + " */ " + n + ";\n";
    } else {
      text += "int v" + n + " = compute(v, " + n + "); // keep value " + n + " in range\n";
    }
  }
  return text;
}

// A Python file likewise, with docstrings in place of block comments.
std::string python_source(std::size_t comments) {
  std::string text;
  for (std::size_t i = 0; i < comments; ++i) {
    const std::string n = std::to_string(i);
    if (i % 10 == 0) {
      text += "def f" + n + "():\n    \"\"\"Doc " + n + ".\"\"\"\n";
    } else {
      text += "v" + n + " = compute(v, " + n + ")  # keep value " + n + " in range\n";
    }
  }
  return text;
}

// A directory of its own holding one source file.
class Workspace {
 public:
  Workspace(const std::string& name, std::string content)
      : dir_(fs::temp_directory_path() / ("zerv-inject-bench-" + std::to_string(::getpid()))),
        file_(dir_ / name),
        content_(std::move(content)) {
    fs::create_directories(dir_);
    reset();
  }
  ~Workspace() { fs::remove_all(dir_); }
  void reset() const { zerv::platform::write_file_atomic(file_, content_); }
  const fs::path& dir() const { return dir_; }
  const fs::path& file() const { return file_; }

 private:
  fs::path dir_;
  fs::path file_;
  std::string content_;
};

// The record of the file with every comment edited, or as extracted.
Json edited_record(const std::string& name, const FileRemarks& remarks,
                   const std::string& mark = "edited: ") {
  Json comments = Json::array();
  for (const auto& comment : remarks.comments) {
    comments.push_back({{"line", comment.line}, {"content", mark + comment.content}});
  }
  return Json{{"file", name}, {"comments", std::move(comments)}};
}

void extract(benchmark::State& state, const std::string& name, std::string content) {
  const Workspace workspace(name, std::move(content));
  const RemarkHarvest harvest(std::vector<std::string>{});
  for (auto _ : state) {
    benchmark::DoNotOptimize(harvest.extract_comments_from_file(workspace.file()));
  }
  state.counters["comments"] =
      static_cast<double>(harvest.extract_comments_from_file(workspace.file())->comments.size());
}

void inject(benchmark::State& state, const std::string& name, std::string content) {
  const Workspace workspace(name, std::move(content));
  const RemarkHarvest harvest(std::vector<std::string>{});
  const auto remarks = harvest.extract_comments_from_file(workspace.file());
  const std::vector<CommentRecord> records{CommentRecord::from_json(edited_record(name, *remarks))};
  // The comments as extracted, as the command reads them beside the edited ones.
  const std::vector<CommentRecord> extracted{
      CommentRecord::from_json(edited_record(name, *remarks, ""))};
  const RemarkPlanter planter;
  InjectionStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    workspace.reset();
    state.ResumeTiming();
    stats = planter.inject_comment_records(records, workspace.dir(), &extracted);
  }
  state.counters["injected"] = static_cast<double>(stats.comments_injected);
  state.counters["errors"] = static_cast<double>(stats.errors.size());
}

// Loading the comments file of that edited C file (about 30 MB), as the command reads it and
// as one JSON document.
void load(benchmark::State& state, bool as_records) {
  const Workspace workspace("big.c", c_source(kComments));
  const RemarkHarvest harvest(std::vector<std::string>{});
  const auto remarks = harvest.extract_comments_from_file(workspace.file());
  const fs::path json = workspace.dir() / "comments.json";
  zerv::platform::write_file_atomic(
      json, Json::array({edited_record("big.c", *remarks)}).dump(2, ' ', false));
  for (auto _ : state) {
    if (as_records) {
      benchmark::DoNotOptimize(RemarkPlanter::load_comment_records(json));
    } else {
      benchmark::DoNotOptimize(RemarkPlanter::load_comments_from_json(json));
    }
  }
}

void BM_ExtractC(benchmark::State& state) { extract(state, "big.c", c_source(kComments)); }
void BM_InjectC(benchmark::State& state) { inject(state, "big.c", c_source(kComments)); }
void BM_ExtractPython(benchmark::State& state) {
  extract(state, "big.py", python_source(kComments));
}
void BM_InjectPython(benchmark::State& state) { inject(state, "big.py", python_source(kComments)); }

// The C injection at growing sizes, every comment edited: the file is read by its grammar
// once, re-read incrementally once and its tokens compared once, so the items (edited
// comments) per second stay flat as the file grows.
void BM_InjectCBySize(benchmark::State& state) {
  const auto comments = static_cast<std::size_t>(state.range(0));
  inject(state, "big.c", c_source(comments));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * comments));
}

void BM_LoadRecords(benchmark::State& state) { load(state, true); }
void BM_LoadDocument(benchmark::State& state) { load(state, false); }

// Few iterations: each injection writes (and syncs) a file of about 15 MB, and so does the
// untimed reset before it.
BENCHMARK(BM_ExtractC)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InjectC)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractPython)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InjectPython)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InjectCBySize)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(kComments / 8)
    ->Arg(kComments / 4)
    ->Arg(kComments / 2)
    ->Arg(kComments);
BENCHMARK(BM_LoadRecords)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
