#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the HTTP post tests and the shell's foreign origin: every request is
// recorded byte for byte and answered with the raw bytes the test's responder returns; one request per connection.

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovanta::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;                                        // "/path?query"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case, in arrival order
  std::string body;

  // Every value sent under this (lower-case) name.
  std::vector<std::string> values(std::string_view name) const;
};

class LoopbackHttpServer {
 public:
  using Responder = std::function<std::string(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Responder responder);
  ~LoopbackHttpServer();

  std::string url(std::string_view path) const;  // "http://127.0.0.1:<port><path>"
  std::vector<ReceivedRequest> requests() const;

  // Keeps each connection open after its response until `until` is ready (a response shorter than its
  // Content-Length then stalls the client). Ready it before the server is destroyed.
  void hold_connections(std::shared_future<void> until);

  // A complete response: status line with the given reason, the headers, Content-Length and the body.
  static std::string response(int status, std::string_view reason, std::string_view body,
                              std::vector<std::pair<std::string, std::string>> headers = {});

 private:
  void serve();
  void handle(int connection);

  Responder responder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::shared_future<void> hold_until_;
  std::thread thread_;
};

}  // namespace tovanta::testing
