#pragma once
// A loopback HTTP server that answers every GET with one fixed HTML page: the foreign origin of the shell tests.

#include <atomic>
#include <string>
#include <thread>

namespace tovanta::testing {

class StaticHttpServer {
 public:
  explicit StaticHttpServer(std::string html);
  ~StaticHttpServer();

  // "http://127.0.0.1:<port>"
  std::string origin() const;

 private:
  void serve();

  std::string html_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tovanta::testing
