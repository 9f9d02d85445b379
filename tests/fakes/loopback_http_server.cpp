/*
 * Serves real sockets from one background thread that the constructor starts and the destructor
 * joins. For each connection, serve calls handle, which reads one request, records it, sends the
 * responder's bytes and closes the sending side. Connections are taken one after another, so a
 * held one delays the next. The responder runs on the server thread, while requests and
 * hold_connections may be called from the test's thread; the mutex guards the data they share.
 */
#include "fakes/loopback_http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tovanta::testing {
namespace {

// Changes only ASCII letters, whatever the locale: 'C' is 67 and becomes 99, 'c'.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
    // by the client into an error instead of a SIGPIPE that would end the test process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace

// Compares exactly, since handle has already lowered the stored names; an absent name gives an
// empty list.
std::vector<std::string> ReceivedRequest::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [key, value] : headers) {
    if (key == name) found.push_back(value);
  }
  return found;
}

LoopbackHttpServer::LoopbackHttpServer(Responder responder) : responder_(std::move(responder)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one, which getsockname then writes back into
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  // Started last, when the listener and port are set. The socket already listens, so clients can
  // connect before the first accept.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the shutdown, so the loop ends once accept fails.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  // The listener is closed only after the join, so the thread never calls accept on a descriptor
  // number that has been reused.
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Applies to requests recorded from now on; handle takes its own copy of the future.
void LoopbackHttpServer::hold_connections(std::shared_future<void> until) {
  std::lock_guard lock(mutex_);
  hold_until_ = std::move(until);
}

std::string LoopbackHttpServer::response(int status, std::string_view reason, std::string_view body,
                                         std::vector<std::pair<std::string, std::string>> headers) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
  // HTTP gives 204 and 304 responses no body, so they carry no length.
  if (status != 204 && status != 304) out += fmt::format("Content-Length: {}\r\n", body.size());
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

void LoopbackHttpServer::serve() {
  while (!stopping_) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    handle(connection);
    ::close(connection);
  }
}

void LoopbackHttpServer::handle(int connection) {
  std::string data;
  char buffer[65536];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
    // A client that leaves before the blank line or before its full body is neither recorded nor
    // answered.
    if (received <= 0) return;
    data.append(buffer, static_cast<std::size_t>(received));
  }
  ReceivedRequest request;
  const std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_blank = request_line.find(' ');
  const auto second_blank = request_line.find(' ', first_blank + 1);
  request.method = std::string(request_line.substr(0, first_blank));
  // In "GET /a?b HTTP/1.1" the blanks are at 3 and 8, so the target starts at 4 and has 8 - 3 - 1
  // = 4 characters.
  request.target = std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
  std::size_t content_length = 0;
  // The head excludes its closing blank line, so the last header finds no line end and the loop
  // stops after it.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    if (request.headers.back().first == "content-length") content_length = std::stoul(std::string(value));
  }
  // The read that completed the head may already hold part of the body; only the remainder is
  // awaited.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < content_length) {
    const ssize_t received = ::recv(connection, buffer, sizeof(buffer), 0);
    if (received <= 0) return;
    request.body.append(buffer, static_cast<std::size_t>(received));
  }
  std::shared_future<void> hold_until;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is sent, so a client that has its response finds its request in
    // requests().
    requests_.push_back(request);
    hold_until = hold_until_;
  }
  // The lock is released by now, so the responder may call requests(), and a held connection does
  // not block it.
  send_all(connection, responder_(request));
  if (hold_until.valid()) hold_until.wait();
  ::shutdown(connection, SHUT_WR);
}

}  // namespace tovanta::testing
