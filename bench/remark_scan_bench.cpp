// Throughput of the comment scanner on text in memory, per language family.
#include <benchmark/benchmark.h>

#include <string>

#include "comments/remark_harvest.h"

namespace {

using zerv::remark_harvest::RemarkHarvest;

// About `bytes` of code with a line comment every few lines and a block comment now and then.
std::string source(std::string_view line_marker, std::string_view open, std::string_view close,
                   std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i % 5 == 0) {
      text += std::string(line_marker) + " keep the offset in range 注释\n";
    } else if (i % 23 == 0) {
      text += std::string(open) + " a block\n   over two lines " + std::string(close) + "\n";
    } else {
      text += "value = compute(value, 42) + other(item);\n";
    }
  }
  return text;
}

void scan(benchmark::State& state, const std::string& text, std::string_view language) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(RemarkHarvest::extract_comments_from_content(text, language));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ScanC(benchmark::State& state) { scan(state, source("//", "/*", "*/", 1 << 20), "c"); }
void BM_ScanPython(benchmark::State& state) {
  scan(state, source("#", "\"\"\"", "\"\"\"", 1 << 20), "python");
}
void BM_ScanOcamlPerLine(benchmark::State& state) {
  scan(state, source("(* x *)", "(*", "*)", 1 << 20), "ocaml");
}

BENCHMARK(BM_ScanC);
BENCHMARK(BM_ScanPython);
BENCHMARK(BM_ScanOcamlPerLine);

}  // namespace
