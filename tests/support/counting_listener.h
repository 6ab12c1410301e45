// A TCP listener on 127.0.0.1 (an ephemeral port) that only counts the connections made to
// it and closes each at once: a stand-in for a proxy or a host that must never be reached.
//
//   CountingListener proxy;
//   ScopedEnv env("http_proxy", proxy.url());
//   ... requests ...
//   EXPECT_EQ(proxy.connections(), 0);
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace zerv::testing {

class CountingListener {
 public:
  CountingListener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_, 16) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0) {
      throw std::runtime_error("the counting listener cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CountingListener() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(socket_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;

  // "http://127.0.0.1:<port>", as a proxy variable names it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections already made but not yet taken by the listener's thread count too.
  int connections() {
    std::lock_guard lock(mutex_);
    take_waiting();
    return connections_;
  }

 private:
  void serve() {
    while (true) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      std::lock_guard lock(mutex_);
      take_waiting();
    }
  }

  void take_waiting() {
    while (true) {
      const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++connections_;
      ::close(client);
    }
  }

  int socket_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace zerv::testing
