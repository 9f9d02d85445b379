// One page poll of a classroom's lanes: "screenshare_libdatachannel_runtime_drain_tick_batch" over 30 lanes that
// each hold one received 60 KB payload, through the dispatcher up to the reply's JSON text, on the scripted C API
// (no network: what is measured is the drain, the snapshots and the JSON). Beside it, in the same iterations, a
// plain copy of the same bytes; the figure to watch is their ratio (drain_to_copy), the times are for orientation.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/screenshare/libdatachannel_runtime.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/fake_rtc_api.h"
#include "fakes/fake_shell.h"
#include "ipc/dispatcher.h"
#include "platform/linux/system_clock.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"

namespace tovanta::lanes {
namespace {

using Clock = std::chrono::steady_clock;
using screenshare::broadcast::LibdatachannelLaneKey;

// Setup creates the lanes through the runtime cell, keeps their states so that payloads can be put
// in directly, and builds the matching target list for the drain command. Each iteration fills the
// lanes, times one drain through the dispatcher, then times a memcpy of the same source buffers.
// Only the drain goes into the benchmark's own time; the sums of both feed the counters. Tear-down
// is ordered, because threads started by it still use the fake C API.
constexpr int kLanes = 30;
constexpr std::size_t kPayloadBytes = 60 * 1024;
constexpr const char* kOrigin = "tovanta://localhost";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "lanes bench: %s\n", what.c_str());
  std::abort();
}

// Member order matters here: api, the drop counter and its lock come before cell, whose services
// point at them, so they are built earlier and destroyed later.
struct Setup {
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 1, .blocking_threads = 1}};
  fakes::FakeAppHandle app;
  fakes::FakeRtcApi api;
  // The runtime's tear-down hands its lanes to threads that still call the C API: they are counted and awaited.
  std::mutex drops_mutex;
  std::condition_variable drops_changed;
  std::size_t drops_running = 0;
  std::shared_ptr<screenshare::broadcast::LibdatachannelRuntimeCell> cell =
      std::make_shared<screenshare::broadcast::LibdatachannelRuntimeCell>(
          screenshare::broadcast::LibdatachannelRuntimeServices{&api,
                                                                std::make_shared<fakes::FakeEnvironment>(),
                                                                std::make_shared<fakes::FakeNetworkAdapters>(),
                                                                std::make_shared<fakes::FakeClock>(),
                                                                [this](const std::string&, bool ended) {
                                                                  // Called with ended false when a drop begins and
                                                                  // true when it finishes, possibly from several
                                                                  // threads, so the count changes only under the lock
                                                                  // that the destructor waits with.
                                                                  std::lock_guard lock(drops_mutex);
                                                                  if (ended) {
                                                                    --drops_running;
                                                                  } else {
                                                                    ++drops_running;
                                                                  }
                                                                  drops_changed.notify_all();
                                                                },
                                                                {}});
  ipc::ManagedStates states;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::vector<std::shared_ptr<screenshare::broadcast::LibdatachannelLaneState>> lanes;
  Json targets = Json::array();

  Setup() {
    (void)states.manage(cell);
    ipc::CommandRegistry commands;
    commands::register_lane_commands(commands);
    auto created = ipc::Dispatcher::create(commands, {runtime, app, states, {kOrigin}});
    if (!created) die(created.error());
    dispatcher = std::make_unique<ipc::Dispatcher>(std::move(*created));
    auto lane_runtime = cell->runtime();
    if (!lane_runtime) die(lane_runtime.error());
    for (int i = 0; i < kLanes; ++i) {
      // The same key creates the lane, looks it up and is written into targets, so the drain
      // command addresses exactly the lanes that on_message fills.
      const LibdatachannelLaneKey key{"student-" + std::to_string(i), "surveillance-thumbnail", 1};
      if (auto ensured = (*lane_runtime)->ensure_lane(key); !ensured) die(ensured.error());
      auto session = (*lane_runtime)->get_lane(key);
      if (!session || !*session) die("lane missing");
      // Holding the state gives the benchmark a way to hand in messages without going through the
      // C API.
      lanes.push_back((*session)->state);
      targets.push_back(Json{{"peerId", key.peer_id}, {"lane", key.lane}, {"generation", key.generation}});
    }
  }
  // Gives up the references held here first, the cell last, which sets off the tear-down of the
  // lanes. The wait then lasts until no drop is running, since those threads still use api and the
  // counter. The runtime is shut down only after that, and the members go last.
  ~Setup() {
    lanes.clear();
    dispatcher.reset();
    states = ipc::ManagedStates{};
    cell.reset();
    std::unique_lock lock(drops_mutex);
    drops_changed.wait(lock, [&] { return drops_running == 0; });
    lock.unlock();
    runtime.shutdown();
  }

  // The reply text the page would get.
  std::string drain_tick_batch() {
    // The callback writes into this local, and the function returns it right after invoke, so the
    // command must be answered on the calling thread. A command that replied later would write to
    // a string that is gone.
    std::string text;
    dispatcher->invoke(ipc::IpcRequest{"screenshare_libdatachannel_runtime_drain_tick_batch",
                                       Json{{"targets", targets}},
                                       {},
                                       {"main", "main", kOrigin},
                                       ipc::ReplyHandle([&](ipc::Outcome outcome) {
                                         // The benchmark loop looks for this prefix to stop with
                                         // an error rather than time a rejected call.
                                         text = outcome ? outcome->json_text() : "rejected: " + outcome.error();
                                       })});
    return text;
  }
};

std::vector<std::uint8_t> payload(int lane) {
  std::vector<std::uint8_t> bytes(kPayloadBytes);
  // The lane number shifts the pattern, so lanes carry different bytes. For lane 2, byte 0 is 2,
  // byte 1 is 33 and byte 9 is 281, which the cast cuts to 25.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + lane);
  return bytes;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_DrainTickBatch30Lanes60KB(benchmark::State& state) {
  Setup setup;
  std::vector<std::vector<std::uint8_t>> sources;
  for (int i = 0; i < kLanes; ++i) sources.push_back(payload(i));
  // Room for all payloads end to end, 30 * 61440 = 1843200 bytes, allocated before the loop so
  // that the copy is timed without allocation.
  std::vector<std::uint8_t> copied(kLanes * kPayloadBytes);
  double drain_s = 0;
  double copy_s = 0;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    // Done before the clock starts, so delivery is not counted. It is repeated in each iteration
    // to give every drain a payload per lane.
    for (int i = 0; i < kLanes; ++i) setup.lanes[i]->on_message(sources[i]);  // what the library delivers

    const auto drain_start = Clock::now();
    const auto reply = setup.drain_tick_batch();
    const auto drained = Clock::now() - drain_start;
    if (reply.starts_with("rejected")) return state.SkipWithError(reply.c_str());
    reply_bytes = reply.size();

    const auto copy_start = Clock::now();
    for (int i = 0; i < kLanes; ++i) std::memcpy(copied.data() + i * kPayloadBytes, sources[i].data(), kPayloadBytes);
    // Together with ClobberMemory this makes the compiler treat the copied bytes as used; without
    // it the memcpy could be removed and the ratio would mean nothing.
    benchmark::DoNotOptimize(copied.data());
    benchmark::ClobberMemory();
    const auto copy = Clock::now() - copy_start;

    drain_s += seconds(drained);
    copy_s += seconds(copy);
    // Only the drain is reported as the iteration's time, which leaves out filling the lanes and
    // the comparison copy.
    state.SetIterationTime(seconds(drained));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["drain_ms"] = drain_s * 1000 / n;
  state.counters["copy_ms"] = copy_s * 1000 / n;
  // Both sums cover the same iterations, so the count cancels out: 12 ms of drain against 0.3 ms
  // of copy gives 40. The guard covers a copy too short for the clock to register.
  state.counters["drain_to_copy"] = copy_s > 0 ? drain_s / copy_s : 0;
  state.counters["reply_kb"] = static_cast<double>(reply_bytes) / 1024;
}

// UseManualTime is what makes the library take the value given to SetIterationTime instead of its
// own measurement of the loop.
BENCHMARK(BM_DrainTickBatch30Lanes60KB)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovanta::lanes

BENCHMARK_MAIN();
