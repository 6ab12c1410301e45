// Masking a key in a service's reply: the time grows linearly with the text and the key,
// whatever the key holds. Each case runs at two sizes; the time per byte stays flat when
// the growth is linear (compare the "bytes_per_second" of a case's two sizes).
//
//   build/bench/bench/outside_text_bench
#include <benchmark/benchmark.h>

#include <string>

#include "platform/outside_text.h"

namespace {

void run(benchmark::State& state, const std::string& text, const std::string& key) {
  for (auto _ : state) {
    std::string masked = zerv::platform::mask_secret(text, key);
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size() + key.size()));
}

// A key of `range(0)` bytes echoed whole in a reply twice its size.
void BM_LongKeyEchoed(benchmark::State& state) {
  const std::string key = "sk-" + std::string(static_cast<std::size_t>(state.range(0)), 'x');
  run(state, "Invalid API key: " + key + " " + std::string(key.size(), 'x'), key);
}
BENCHMARK(BM_LongKeyEchoed)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A key of 64 backslashes, each of which may stand as itself or as "\\", in `range(0)` bytes
// of backslashes that never end in the key's last character.
void BM_BackslashKey(benchmark::State& state) {
  const std::string key = std::string(64, '\\') + "y";
  run(state, std::string(static_cast<std::size_t>(state.range(0)), '\\') + "x", key);
}
BENCHMARK(BM_BackslashKey)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A key split by invisible characters and escapes in a long reply that nearly holds it
// everywhere.
void BM_SplitKeyInLongReply(benchmark::State& state) {
  const std::string key = "sk-Ab12";
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) {
    text +=
        "s\u200bk\\u200b-A\xc2\xad"
        "b1 ";
  }
  run(state, text + "s\u200bk-\\u0041b12", key);
}
BENCHMARK(BM_SplitKeyInLongReply)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
