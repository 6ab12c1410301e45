// A small program that drives the console and process layers the way zerv does, so tests
// can pipe input into it, give it a terminal and send it Ctrl-C.
//
//   probe lines N     reads N answers, running a child process between reads
//   probe hidden      one hidden answer
//   probe child       runs "sleep 30" and waits for it
//   probe peak-rss PROGRAM ARGS...
//                     runs PROGRAM with the probe's standard streams, then writes
//                     "peak-rss-kib N" to standard error: the most memory it held resident.
//                     A program started straight from a large test process would count
//                     that process's memory too, as its own until it replaced it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/process.h"

using namespace zerv;

namespace {

int run_measured(char** argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  std::fprintf(stderr, "peak-rss-kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "peak-rss" && argc > 2) return run_measured(argv + 2);
  platform::install_interrupt_handler();
  auto& con = platform::console();
  try {
    if (mode == "lines") {
      const int n = argc > 2 ? std::stoi(argv[2]) : 1;
      for (int i = 0; i < n; ++i) {
        const std::string answer = con.input("answer " + std::to_string(i + 1) + "> ");
        con.print("got [" + answer + "]");
        platform::run_process({"true"});
      }
    } else if (mode == "hidden") {
      const std::string answer = con.hidden_input("secret> ");
      con.print("got [" + answer + "]");
    } else if (mode == "child") {
      con.print("ready");
      platform::run_process({"sleep", "30"});
      con.print("child ended");
    }
  } catch (const Interrupted&) {
    con.print("interrupted");
    return 130;
  } catch (const EndOfInput& e) {
    con.print(std::string("end of input: ") + e.what());
    return 1;
  }
  return 0;
}
