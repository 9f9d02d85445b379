// 256 MiB from a loopback server through the pages' `fetch` as the shell serves it (the router's http commands on
// the libcurl multi fetcher, read in 64 KiB chunks and carried to the UI thread) beside plain libcurl (one easy
// handle, the body dropped in its write callback), in the same run. Reports the throughput of both, their ratio, and
// the peak resident memory each adds above what the process held before it started.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "config/page_origin.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_user_folders.h"
#include "framework/plugins/plugin_routes.h"
#include "platform/linux/http/curl_fetcher.h"

namespace tovanta::bench {
namespace {

// Two benchmarks pull the same body from one server thread and go through run(), which checks the
// byte count and samples the process's memory around the transfer. On the page side, fetch_all
// sends commands to the router, and await() alternates between waiting for an answer from the
// fetcher and running the work posted to the fake app, so the calling thread plays the UI thread.
// RatioReporter keeps the time and memory figures of both benchmarks, and main compares them once
// the runs are over.
constexpr std::size_t kBodyBytes = std::size_t{256} * 1024 * 1024;

// Serves every request with the same 256 MiB body, written from one 1 MiB block so that the server itself holds
// little memory.
class StreamingServer {
 public:
  // The port is left at zero for bind, so the kernel picks a free one, and getsockname writes it
  // back into address for url(). The thread starts last, with the socket already listening, so a
  // client can connect as soon as the constructor returns.
  StreamingServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("listen");
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag is set first so that the loop ends once accept4 returns, shutdown
  // wakes a thread blocked in accept4, and the descriptor is closed only after the join, when the
  // thread can no longer use its number.
  ~StreamingServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  void serve() {
    const std::string block(1024 * 1024, 'b');
    while (!stopping_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string head;
      char buffer[4096];
      // A request head may arrive in several pieces, so reading goes on until the blank line that
      // ends it.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      const std::string response_head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\nConnection: close\r\n\r\n";
      bool ok = ::send(connection, response_head.data(), response_head.size(), MSG_NOSIGNAL) > 0;
      // The block size divides the body size exactly (256 rounds of 1 MiB), so the bytes sent
      // match Content-Length. A body size that is not a multiple of the block would overshoot it.
      for (std::size_t sent = 0; ok && sent < kBodyBytes; sent += block.size()) {
        std::string_view rest(block);
        while (ok && !rest.empty()) {
          // send may take only part of the block, so the rest is offered again. MSG_NOSIGNAL turns
          // a client that has gone away into an error return instead of a SIGPIPE that would end
          // the process.
          const ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
          ok = n > 0;
          if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
        }
      }
      ::close(connection);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The process's resident memory now and at its peak since the last reset, in bytes.
std::size_t status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel writes lines such as "VmRSS:   20480 kB"; stoul skips the padding and stops at
    // the unit, so the result is 20480, in KiB. A key that is not found gives 0.
    if (line.starts_with(key + ":")) return std::stoul(line.substr(key.size() + 1));
  }
  return 0;
}
// Writing 5 sets VmHWM back to the current resident size. The temporary stream is flushed and
// closed at the end of the statement, so the reset is done when the function returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Wakes the UI loop below whenever the fetcher has answered.
class SignallingFetcher final : public platform::HttpFetcher {
 public:
  explicit SignallingFetcher(std::shared_ptr<platform::HttpFetcher> inner) : inner_(std::move(inner)) {}
  platform::FetchId start(platform::FetchRequest request, platform::HeadCallback on_head) override {
    // The callback runs before signal(), so anything it posts to the app is already queued when
    // await() wakes and calls run_posted(). The lambda holds a bare this, so the wrapper must
    // outlive the requests it has started.
    return inner_->start(std::move(request), [this, on_head](Result<platform::FetchHead> head) {
      on_head(std::move(head));
      signal();
    });
  }
  void read(platform::FetchId id, std::size_t max, platform::ChunkCallback on_chunk) override {
    inner_->read(id, max, [this, on_chunk](Result<std::string> chunk) {
      on_chunk(std::move(chunk));
      signal();
    });
  }
  void cancel(platform::FetchId id) override { inner_->cancel(id); }
  void shut_down() override { inner_->shut_down(); }
  // Takes one answer off the count. Because answers are counted, one that comes before the wait is
  // not lost: the predicate is already true and the call returns at once.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answers_ > 0; });
    --answers_;
  }

 private:
  void signal() {
    std::lock_guard lock(mutex_);
    ++answers_;
    changed_.notify_one();
  }
  std::shared_ptr<platform::HttpFetcher> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int answers_ = 0;
};

// The router's http commands with fakes for the app and the user folders but a real fetcher. The
// plugin services and await() must share the same SignallingFetcher, otherwise await() would never
// be woken.
struct PluginSetup {
  fakes::FakeAppHandle app;
  std::shared_ptr<SignallingFetcher> fetcher;
  std::shared_ptr<framework::FrameworkRouter> router;
  const std::string page = config::shell_page_origin().origin() + "/index.html";

  PluginSetup() {
    auto permissions = config::WindowPermissions::create(config::app_capability_set(), config::shell_page_origin(), {});
    router = std::make_shared<framework::FrameworkRouter>(
        std::make_shared<const config::WindowPermissions>(std::move(*permissions)), framework::PageEventSink{});
    auto services = std::make_shared<framework::FrameworkServices>();
    services->app = &app;
    services->user_folders = std::make_shared<fakes::FakeUserFolders>();
    app.add_window("main");
    fetcher = std::make_shared<SignallingFetcher>(*platform::make_curl_fetcher());
    auto plugins = std::make_shared<framework::PluginServices>();
    plugins->fetcher = fetcher;
    framework::add_http_routes(*router, services, plugins);
  }

  // Sends one command and blocks until its answer is there. The callback writes into a local,
  // which is sound because the function does not return before the answer is set.
  Json await(const std::string& command, Json args) {
    std::optional<Result<Json>> answer;
    router->route_async({"main", page, "plugin:http|" + command, std::move(args)},
                        [&answer](Result<Json> r) { answer = std::move(r); });
    // The answer is tested again after each wake, as one fetcher answer need not complete the
    // command. A command answered at once skips the loop.
    while (!answer) {
      fetcher->wait();
      app.run_posted();
    }
    if (!*answer) {
      std::fprintf(stderr, "%s: %s\n", command.c_str(), answer->error().c_str());
      std::abort();
    }
    return std::move(**answer);
  }

  // Follows the page's order of calls: fetch gives a resource id, fetch_send waits for the
  // response head, and fetch_read_body is repeated until it returns an empty chunk, which marks
  // the end of the body. Closing the resource afterwards keeps ids from piling up over the
  // iterations.
  std::size_t fetch_all(const std::string& url) {
    const auto rid = router->route({"main", page, "plugin:http|fetch", {{"clientConfig", {{"url", url}}}}});
    await("fetch_send", {{"rid", *rid}});
    std::size_t received = 0;
    for (;;) {
      const auto chunk = await("fetch_read_body", {{"rid", *rid}});
      if (chunk.get_binary().empty()) break;
      received += chunk.get_binary().size();
    }
    router->resources().close("main", *rid);
    return received;
  }
};

// libcurl treats any return value other than the number of bytes offered as a write error and ends
// the transfer, so the full size is returned although nothing is kept.
std::size_t drop(char*, std::size_t size, std::size_t count, void* received) {
  *static_cast<std::size_t*>(received) += size * count;
  return size * count;
}

std::size_t plain_curl(const std::string& url) {
  CURL* easy = curl_easy_init();
  std::size_t received = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, drop);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  // The result code is not looked at here; a failed or short transfer shows up in run(), which
  // compares the byte count with kBodyBytes.
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return received;
}

StreamingServer& server() {
  static StreamingServer instance;
  return instance;
}

void run(benchmark::State& state, const std::function<std::size_t()>& transfer) {
  std::size_t peak_above = 0;
  for (auto _ : state) {
    // Reading and resetting the memory figures goes through /proc, so it is kept out of the
    // measured time.
    state.PauseTiming();
    const std::size_t before = status_kib("VmRSS");
    reset_peak();
    state.ResumeTiming();
    const std::size_t received = transfer();
    if (received != kBodyBytes) {
      std::fprintf(stderr, "received %zu bytes\n", received);
      std::abort();
    }
    const std::size_t peak = status_kib("VmHWM");
    // The comparison keeps the unsigned subtraction from wrapping when the peak is not above the
    // start. With 20480 KiB before and a peak of 22528 KiB the difference is 2048, reported below
    // as 2.0 MiB; the largest of the iterations counts.
    peak_above = std::max(peak_above, peak > before ? peak - before : 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
  state.counters["peak_rss_mib"] = static_cast<double>(peak_above) / 1024.0;
}

void BM_PageFetch(benchmark::State& state) {
  // Static, so the lambda can use it without a capture, and built before run() starts, so its
  // construction is not timed.
  static PluginSetup setup;
  run(state, [] { return setup.fetch_all(server().url()); });
}
void BM_PlainCurl(benchmark::State& state) {
  run(state, [] { return plain_curl(server().url()); });
}

// Real time is used because much of the work happens on other threads, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PageFetch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      auto& figures = results[run.benchmark_name()];
      figures.first = run.GetAdjustedRealTime();
      if (const auto it = run.counters.find("peak_rss_mib"); it != run.counters.end())
        figures.second = it->second.value;
    }
  }
  std::map<std::string, std::pair<double, double>> results;  // time per 256 MiB, peak resident memory added
};

}  // namespace
}  // namespace tovanta::bench

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovanta::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Matches by prefix because the library appends the iteration count and the time kind to the
  // registered name. A benchmark left out by a filter gives zeros, and then no ratio is printed.
  const auto find = [&](const std::string& name) {
    for (const auto& [run, figures] : reporter.results)
      if (run.starts_with(name)) return figures;
    return std::pair<double, double>{0, 0};
  };
  const auto page = find("BM_PageFetch");
  const auto plain = find("BM_PlainCurl");
  if (page.first > 0 && plain.first > 0) {
    // Both move the same number of bytes, so the throughput ratio is the inverse of the time
    // ratio: 100 ms for plain libcurl and 125 ms for the page give 0.80.
    std::printf("256 MiB: page fetch throughput / plain libcurl = %.2f; peak RSS added %.1f MiB vs %.1f MiB\n",
                plain.first / page.first, page.second, plain.second);
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
