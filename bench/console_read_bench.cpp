// Reading one long answer from standard input, as a task piped to `zerv brief` arrives: a
// pipe fed by another thread while the console reads, and a regular file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"

namespace {

// Makes `fd` the process's standard input for the object's lifetime.
class StdinFrom {
 public:
  explicit StdinFrom(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
  ~StdinFrom() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }

 private:
  int saved_;
};

std::string answer_of(std::size_t bytes) { return std::string(bytes, 'a') + "\nnext line\n"; }

void BM_AnswerFromPipe(benchmark::State& state) {
  const std::string text = answer_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::thread writer([&] {
      for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fds[1]);
    });
    {
      StdinFrom input(fds[0]);
      benchmark::DoNotOptimize(zerv::platform::console().read_line());
      benchmark::DoNotOptimize(zerv::platform::console().read_line());
    }
    writer.join();
    ::close(fds[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnswerFromPipe)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_AnswerFromFile(benchmark::State& state) {
  const std::string text = answer_of(static_cast<std::size_t>(state.range(0)));
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
  for (auto _ : state) {
    ::lseek(fileno(file), 0, SEEK_SET);
    StdinFrom input(fileno(file));
    benchmark::DoNotOptimize(zerv::platform::console().read_line());
    benchmark::DoNotOptimize(zerv::platform::console().read_line());
  }
  std::fclose(file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnswerFromFile)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
