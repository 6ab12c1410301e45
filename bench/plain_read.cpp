// The yardstick for whole-tree commands: walks a tree and reads every file whose suffix the
// comment tables list, on 8 threads, doing nothing with the bytes. Prints the number of
// files and bytes read.
//
// Usage: plain_read [DIR]   (the working directory when omitted)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comments/remark_harvest.h"
#include "platform/paths.h"

namespace {

using zerv::remark_harvest::RemarkHarvest;

constexpr std::size_t kBufferSize = 1 << 20;

bool has_supported_suffix(std::string_view name) {
  std::string suffix(zerv::platform::name_suffix(name));
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return !suffix.empty() && RemarkHarvest::language_of_suffix(suffix).has_value();
}

void list(const std::string& directory, std::vector<std::string>& files) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> subdirectories;
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (item->d_type == DT_DIR) {
      subdirectories.push_back(directory + "/" + item->d_name);
    } else if (item->d_type == DT_REG && has_supported_suffix(name)) {
      files.push_back(directory + "/" + item->d_name);
    }
  }
  ::closedir(dir);
  for (const std::string& sub : subdirectories) list(sub, files);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : ".";
  std::vector<std::string> files;
  list(root, files);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> bytes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Not cleared: the pages a read fills are all the memory this costs.
      const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
      std::size_t read_here = 0;
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n;
        while ((n = ::read(fd, buffer.get(), kBufferSize)) > 0) read_here += n;
        ::close(fd);
      }
      bytes += read_here;
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("%zu files, %zu bytes\n", files.size(), bytes.load());
}
