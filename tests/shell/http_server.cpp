/*
 * Serves one stored page over loopback from a background thread, one connection at a time. The
 * constructor binds and listens before it starts the thread, so the origin is usable at once; the
 * destructor stops the loop and waits for it.
 */
#include "shell/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tovanta::testing {

StaticHttpServer::StaticHttpServer(std::string html) : html_(std::move(html)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  socklen_t length = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot start the test HTTP server");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

StaticHttpServer::~StaticHttpServer() {
  // The flag is set before shutdown wakes the blocked accept, so the loop sees it and ends.
  // Closing waits for the join, while the thread may still use the descriptor.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string StaticHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void StaticHttpServer::serve() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // The blank line ending the headers may be split across reads, so the search runs over
    // everything received.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(html_.size()) +
        "\r\nConnection: close\r\n\r\n" + html_;
    for (std::size_t sent = 0; sent < response.size();) {
      // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
      // process.
      const auto n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace tovanta::testing
