// IPC round trips through the dispatcher: the JSON text of the arguments is parsed, the arguments decoded, the
// handler run and its reply written as JSON text. Reports calls per second of a synchronous command (answered on
// the calling thread) and of an asynchronous one (a task on the runtime, awaited before the next call), and their
// ratio.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "core/json.h"
#include "fakes/fake_shell.h"
#include "ipc/dispatcher.h"
#include "platform/linux/system_clock.h"

namespace tovanta::ipc {
namespace {

// One Setup, built on first use and shared by both benchmarks, holds a runtime and a dispatcher
// with one synchronous and one asynchronous command. Each iteration builds a request from the same
// JSON text and passes it to the dispatcher with a reply callback that adds up the reply sizes.
// The asynchronous benchmark also counts replies, to hold back the next call until the last one is
// answered. RateReporter collects the finished rates, from which main prints the ratio.
constexpr const char* kOrigin = "tovanta://localhost";
constexpr const char* kArguments = R"({"path":"C:/Users/student/Documents/lesson-03/worksheet.pdf","recursive":true})";

using BenchApp = fakes::FakeAppHandle;

// The clock is declared before the runtime because the runtime is constructed from it; members are
// destroyed in reverse, so the clock also goes after it.
struct Setup {
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  BenchApp app;
  ipc::ManagedStates states;
  std::unique_ptr<Dispatcher> dispatcher;

  Setup() {
    CommandRegistry commands;
    const auto describe = [](std::string path, std::optional<bool> recursive) {
      return OrderedJson{{"path", std::move(path)}, {"recursive", recursive.value_or(false)}};
    };
    const auto arguments = params(arg<std::string>("path"), optional_arg<bool>("recursive"));
    commands.add_sync("get_file_info", params(arg<std::string>("path")), [](std::string path) -> Result<OrderedJson> {
      return OrderedJson{{"path", std::move(path)}};
    });
    commands.add_async("create_dir", arguments,
                       [describe](std::string path, std::optional<bool> recursive) -> async::Task<Result<OrderedJson>> {
                         co_return describe(std::move(path), recursive);
                       });
    auto created = Dispatcher::create(commands, {runtime, app, states, {kOrigin}});
    if (!created) {
      std::fprintf(stderr, "%s\n", created.error().c_str());
      std::abort();
    }
    dispatcher = std::make_unique<Dispatcher>(std::move(*created));
  }

  // Runs before any member is destroyed, so the runtime is shut down while the dispatcher, the
  // states and the app still exist.
  ~Setup() { runtime.shutdown(); }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

// Parsing happens here, once per call, so that its cost is part of the round trip. The origin is
// the one the dispatcher was created with.
IpcRequest request(const char* command, ReplyHandle reply) {
  auto body = parse_json(kArguments);
  return IpcRequest{command, std::move(*body), {}, {"main", "main", kOrigin}, std::move(reply)};
}

void BM_SyncRoundTrip(benchmark::State& state) {
  Dispatcher& dispatcher = *setup().dispatcher;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    dispatcher.invoke(request("get_file_info", ReplyHandle([&](Outcome outcome) {
                                // A plain integer is enough because this command is answered on
                                // the calling thread, before invoke returns.
                                reply_bytes += outcome ? outcome->json_text().size() : 0;
                              })));
  }
  benchmark::DoNotOptimize(reply_bytes);
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AsyncRoundTrip(benchmark::State& state) {
  Dispatcher& dispatcher = *setup().dispatcher;
  std::atomic<std::uint64_t> replies{0};
  std::uint64_t sent = 0;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    dispatcher.invoke(request("create_dir", ReplyHandle([&](Outcome outcome) {
                                // Written on another thread without a lock, yet ordered: the
                                // atomic increment follows it, and the benchmark thread goes on
                                // only after it has seen that increment. Moving the increment up
                                // would break this.
                                reply_bytes += outcome ? outcome->json_text().size() : 0;
                                replies.fetch_add(1);
                                replies.notify_one();
                              })));
    ++sent;
    // wait(seen) blocks only while the counter still equals seen, so a reply that lands between
    // the load and the wait is not missed. On the third call sent is 3: the loop sleeps on 2 and
    // leaves once it reads 3.
    for (auto seen = replies.load(); seen != sent; seen = replies.load()) replies.wait(seen);
  }
  benchmark::DoNotOptimize(reply_bytes);
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Makes the rate counters divide by elapsed time; CPU time of the calling thread would leave out
// the wait for the asynchronous reply. It also adds the "/real_time" suffix that main looks up.
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();
BENCHMARK(BM_AsyncRoundTrip)->UseRealTime();

// Keeps the rate of each benchmark so that the ratio can be printed after the runs.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (const auto it = run.counters.find("calls_per_s"); it != run.counters.end()) {
        // The library has already turned the counter into a rate by the time it reports, so the
        // value is calls per second and not a call count.
        rates[run.benchmark_name()] = it->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace
}  // namespace tovanta::ipc

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovanta::ipc::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = reporter.rates;
  const auto sync = rates.find("BM_SyncRoundTrip/real_time");
  const auto async = rates.find("BM_AsyncRoundTrip/real_time");
  if (sync != rates.end() && async != rates.end() && sync->second > 0) {
    std::printf("sync round trip: %.0f calls/s\nasync round trip: %.0f calls/s\nasync/sync ratio: %.3f\n", sync->second,
                async->second, async->second / sync->second);
  }
  benchmark::Shutdown();
  return 0;
}
