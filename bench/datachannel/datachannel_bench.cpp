// Messages per second and round-trip latency of 1 KiB and 64 KiB messages between two connections of one process
// over loopback: through the data-channel library's C API, and straight through the WebRTC engine port beneath it.
// Each benchmark runs both paths in the same iterations and reports the library's cost as a ratio to the engine's
// (library_to_engine); the absolute figures are only for orientation.
//
// Run as root: the program re-runs itself in a loopback-only network namespace (unshare -n).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "datachannel/library/library.h"
#include "datachannel/library/rtc.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"

namespace {

namespace rtc = tovanta::platform::webrtc;
using Clock = std::chrono::steady_clock;
// Each wait on an inbox, on gathering or on the remote channel is bounded by this, so a lost
// message ends in a failed benchmark after 20 seconds rather than a hang.
constexpr auto kDeadline = std::chrono::seconds(20);

// Counts messages arriving at one end and wakes the waiting benchmark.
struct Inbox {
  // Guards count and opened: callbacks write them while the benchmark thread reads or waits on
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
  bool opened = false;
  void add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // Compares with >= against a running total, so a message that lands before the wait begins is
  // still seen. Returns false only when the deadline passes with the target not reached.
  bool wait_count(std::size_t target) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return count >= target; });
  }
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    changed.notify_all();
  }
  // opened is never reset, so this returns at once if the channel opened before the call.
  bool wait_open() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return opened; });
  }
};

// Turns a completion-style engine call into a blocking one. The lambda refers to the local
// promise, which stays alive because get() holds this frame until the completion has run. There is
// no timeout, so it must not be called on a thread the completion needs. T cannot be deduced
// through std::function, so callers name it.
template <class T>
tovanta::Result<T> await(const std::function<void(rtc::Completion<T>)>& start) {
  std::promise<tovanta::Result<T>> promise;
  auto future = promise.get_future();
  start([&promise](tovanta::Result<T> r) { promise.set_value(std::move(r)); });
  return future.get();
}
// Same bridge for operations without a value, whose completion delivers a Status.
tovanta::Status await_void(const std::function<void(rtc::Completion<void>)>& start) {
  std::promise<tovanta::Status> promise;
  auto future = promise.get_future();
  start([&promise](tovanta::Status r) { promise.set_value(std::move(r)); });
  return future.get();
}

// Two engine connections joined by hand, the remote end echoing when asked.
struct EngineLink {
  std::shared_ptr<rtc::PeerConnection> a, b;
  std::shared_ptr<rtc::DataChannel> channel, remote;
  Inbox at_a, at_b;
  // Off for throughput, where only arrivals at b count; on for round trips, where b must answer.
  bool echo = false;

  // Creates both connections, opens the channel on a and returns once a reports it open. Handlers
  // go on before negotiate(), since the channel can be announced or open while negotiation is
  // still finishing.
  bool open(rtc::Engine& engine) {
    rtc::ApiSettings settings;
    // Restricts candidates to loopback, matching the bind address on the library side so that both
    // paths use the same network route.
    settings.ip_filter = [](std::string_view address) { return address == "127.0.0.1"; };
    settings.include_loopback = true;
    auto api = engine.create_api(settings);
    if (!api) return false;
    auto pa = (*api)->create_peer_connection({});
    auto pb = (*api)->create_peer_connection({});
    if (!pa || !pb) return false;
    a = *pa;
    b = *pb;
    std::promise<std::shared_ptr<rtc::DataChannel>> announced;
    b->on_data_channel([&announced](std::shared_ptr<rtc::DataChannel> c) { announced.set_value(std::move(c)); });
    // The channel has to exist before the offer is made; an offer without one would have no data
    // section to negotiate.
    auto created = a->create_data_channel("bench", {});
    if (!created) return false;
    channel = *created;
    channel->on_open([this] { at_a.open(); });
    channel->on_message([this](std::vector<std::uint8_t>) { at_a.add(); });
    if (!negotiate()) return false;
    // Taking the future after negotiation loses nothing: if the channel was announced earlier, the
    // promise already holds it and the future is ready at once.
    auto future = announced.get_future();
    if (future.wait_for(kDeadline) != std::future_status::ready) return false;
    remote = future.get();
    remote->on_message([this](std::vector<std::uint8_t> bytes) {
      // Echoes before counting, and sends the received bytes back unchanged, so both directions
      // carry the same payload size.
      if (echo) (void)remote->send(bytes);
      at_b.add();
    });
    return at_a.wait_open();
  }

  // Applies a local description and returns the one that also contains the gathered candidates, so
  // the two ends need no separate candidate exchange. The gathering callback is registered first
  // because setting the description is what starts gathering.
  bool full_description(rtc::PeerConnection& pc, rtc::SessionDescription description, rtc::SessionDescription& out) {
    std::promise<void> gathered;
    pc.when_gathering_complete([&gathered] { gathered.set_value(); });
    if (!await_void([&](auto done) { pc.set_local_description(description, std::move(done)); })) return false;
    if (gathered.get_future().wait_for(kDeadline) != std::future_status::ready) return false;
    auto local = pc.local_description();
    if (!local) return false;
    out = *local;
    return true;
  }

  // Runs the offer and answer exchange in its required order: a applies its offer, b receives it
  // and answers, b applies the answer, a receives it. Each step waits for the previous one, and
  // the first failure ends the exchange with false.
  bool negotiate() {
    auto offer = await<rtc::SessionDescription>([&](auto done) { a->create_offer(std::move(done)); });
    rtc::SessionDescription full_offer, full_answer;
    if (!offer || !full_description(*a, *offer, full_offer)) return false;
    if (!await_void([&](auto done) { b->set_remote_description(full_offer, std::move(done)); })) return false;
    auto answer = await<rtc::SessionDescription>([&](auto done) { b->create_answer(std::move(done)); });
    if (!answer || !full_description(*b, *answer, full_answer)) return false;
    return bool(await_void([&](auto done) { a->set_remote_description(full_answer, std::move(done)); }));
  }

  bool send(const std::vector<std::uint8_t>& bytes) { return bool(channel->send(bytes)); }
  void close() {
    if (a) a->close();
    if (b) b->close();
  }
};

// The same through the library's C API; callbacks reach the inboxes through the user pointer.
struct LibraryLink {
  int a = 0, b = 0, dc = 0;
  // Written by b's data-channel callback and read from close(). It stays 0 until a channel has
  // been announced.
  std::atomic<int> remote = 0;
  Inbox at_a, at_b;
  std::atomic<bool> echo = false;
  std::mutex mutex;
  std::condition_variable changed;
  bool gathered_a = false, gathered_b = false;

  // The C API takes plain function pointers, so the callbacks below cannot capture anything and
  // recover their link from the user pointer here.
  static LibraryLink& of(void* p) { return *static_cast<LibraryLink*>(p); }

  bool open() {
    rtcConfiguration config{};
    config.bindAddress = "127.0.0.1";
    a = rtcCreatePeerConnection(&config);
    b = rtcCreatePeerConnection(&config);
    if (a < 0 || b < 0) return false;
    // Both connections share one callback and one user pointer; the id passed in tells them apart.
    // a and b are already assigned when the callback is installed, so the comparison with self.a
    // is valid.
    for (int pc : {a, b}) {
      rtcSetUserPointer(pc, this);
      rtcSetGatheringStateChangeCallback(pc, [](int id, rtcGatheringState state, void* p) {
        auto& self = of(p);
        std::lock_guard lock(self.mutex);
        if (state == RTC_GATHERING_COMPLETE) (id == self.a ? self.gathered_a : self.gathered_b) = true;
        self.changed.notify_all();
      });
    }
    rtcSetDataChannelCallback(b, [](int, int dc, void* p) {
      auto& self = of(p);
      self.remote = dc;
      // The announced channel has its own handle, so the pointer is set on it before its message
      // callback, which relies on it.
      rtcSetUserPointer(dc, p);
      rtcSetMessageCallback(dc, [](int id, const char* data, int size, void* p) {
        auto& self = of(p);
        if (self.echo) rtcSendMessage(id, data, size);
        self.at_b.add();
      });
    });
    rtcDataChannelInit init{};
    // No local description is set by hand on this path: after creating the channel the code only
    // waits for a to finish gathering, and after passing b the offer it only waits for b.
    dc = rtcCreateDataChannelEx(a, "bench", &init);
    if (dc < 0) return false;
    rtcSetUserPointer(dc, this);
    rtcSetOpenCallback(dc, [](int, void* p) { of(p).at_a.open(); });
    rtcSetMessageCallback(dc, [](int, const char*, int, void* p) { of(p).at_a.add(); });
    if (!wait_gathered(gathered_a)) return false;
    const auto offer = description(a);
    if (rtcSetRemoteDescription(b, offer.c_str(), "offer") < 0 || !wait_gathered(gathered_b)) return false;
    const auto answer = description(b);
    if (rtcSetRemoteDescription(a, answer.c_str(), "answer") < 0) return false;
    return at_a.wait_open();
  }

  // Takes the flag by reference and reads it under the mutex on each wake-up, so one condition
  // variable serves both connections.
  bool wait_gathered(bool& flag) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return flag; });
  }

  // Asks for the size with a null buffer, then fetches the text into a string of that size. The
  // size includes the terminating null, which pop_back() removes: a reported size of 801 gives 800
  // characters. An empty string means there was no description to fetch.
  static std::string description(int pc) {
    const int size = rtcGetLocalDescription(pc, nullptr, 0);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    rtcGetLocalDescription(pc, text.data(), size);
    text.pop_back();
    return text;
  }

  bool send(const std::vector<std::uint8_t>& bytes) {
    return rtcSendMessage(dc, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())) >= 0;
  }
  void close() {
    rtcDeletePeerConnection(a);
    rtcDeletePeerConnection(b);
    rtcDeleteDataChannel(dc);
    // Skips the remote channel if b was never told of one.
    if (remote > 0) rtcDeleteDataChannel(remote);
  }
};

std::shared_ptr<rtc::Engine> g_engine;

// One round trip: a message to the far end and its echo back.
template <class Link>
bool round_trip(Link& link, const std::vector<std::uint8_t>& message) {
  // The target is fixed before sending because the echo may be back before the wait starts. The
  // lock is released before the send so the receiving callback can take it. With 10 messages
  // counted so far, the wait is for 11.
  std::size_t target;
  {
    std::lock_guard lock(link.at_a.mutex);
    target = link.at_a.count + 1;
  }
  return link.send(message) && link.at_a.wait_count(target);
}

// A burst of messages one way, until the last has arrived.
template <class Link>
bool burst(Link& link, const std::vector<std::uint8_t>& message, std::size_t n) {
  // Counts from the current total, so earlier bursts do not satisfy this one: with 128 already
  // received and n of 64, it waits for 192.
  std::size_t target;
  {
    std::lock_guard lock(link.at_b.mutex);
    target = link.at_b.count + n;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!link.send(message)) return false;
  return link.at_b.wait_count(target);
}

// Times one call and folds its result into ok. f() stands on the left of && so that it still runs
// after an earlier failure; the other way round, it would be skipped and timed as nothing.
template <class F>
double seconds(F&& f, bool& ok) {
  const auto start = Clock::now();
  ok = f() && ok;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RoundTrip(benchmark::State& state) {
  const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x5a);
  EngineLink engine;
  LibraryLink library;
  if (!engine.open(*g_engine) || !library.open()) {
    state.SkipWithError("could not connect");
    return;
  }
  engine.echo = true;
  library.echo = true;
  double engine_s = 0, library_s = 0;
  bool ok = true;
  // Both paths run back to back in each iteration, so drift in the machine's load falls on both
  // and largely cancels in the ratio.
  for (auto _ : state) {
    engine_s += seconds([&] { return round_trip(engine, message); }, ok);
    library_s += seconds([&] { return round_trip(library, message); }, ok);
  }
  if (!ok) state.SkipWithError("a message did not arrive");
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_rtt_us"] = engine_s / n * 1e6;
  state.counters["library_rtt_us"] = library_s / n * 1e6;
  // A ratio of times, so above 1 means the library is slower: 1.0 s against 0.8 s gives 1.25.
  state.counters["library_to_engine"] = library_s / engine_s;
  library.close();
  engine.close();
}

void BM_Throughput(benchmark::State& state) {
  // Messages sent without waiting in between; at 64 KiB each, one burst is 4 MiB.
  constexpr std::size_t kBurst = 64;
  const std::vector<std::uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x5a);
  EngineLink engine;
  LibraryLink library;
  if (!engine.open(*g_engine) || !library.open()) {
    state.SkipWithError("could not connect");
    return;
  }
  double engine_s = 0, library_s = 0;
  bool ok = true;
  for (auto _ : state) {
    engine_s += seconds([&] { return burst(engine, message, kBurst); }, ok);
    library_s += seconds([&] { return burst(library, message, kBurst); }, ok);
  }
  if (!ok) state.SkipWithError("a message did not arrive");
  const double messages = static_cast<double>(state.iterations() * kBurst);
  state.counters["engine_msgs_per_s"] = messages / engine_s;
  state.counters["library_msgs_per_s"] = messages / library_s;
  // A ratio of rates, so here below 1 means the library is slower, the reverse of the round-trip
  // counter: 0.8 s for the engine and 1.0 s for the library give 0.8.
  state.counters["library_to_engine"] = (messages / library_s) / (messages / engine_s);
  library.close();
  engine.close();
}

// Real time is used because the calling thread mostly sleeps while other threads deliver messages;
// its CPU time would miss that.
BENCHMARK(BM_RoundTrip)->Arg(1024)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Throughput)->Arg(1024)->Arg(64 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The environment variable marks the second run. It is set before the exec and inherited through
// it, which stops the program from re-running itself endlessly.
int main(int argc, char** argv) {
  if (std::getenv("TOVANTA_DC_BENCH_NETNS") == nullptr) {
    setenv("TOVANTA_DC_BENCH_NETNS", "1", 1);
    // With sh -c, the first argument after the script becomes $0 and the rest $@, so appending
    // argv makes the script exec this program with its own arguments. A new namespace starts with
    // lo down, hence the ip command.
    std::vector<char*> args = {
        const_cast<char*>("unshare"), const_cast<char*>("-n"),
        const_cast<char*>("--"),      const_cast<char*>("sh"),
        const_cast<char*>("-c"),      const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    // Reached only if the exec failed, since a successful one does not return.
    std::perror("the data-channel bench needs a loopback-only network namespace: cannot run unshare -n");
    return 1;
  }
  auto engine = rtc::make_gst_webrtc_engine();
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    return 1;
  }
  g_engine = std::shared_ptr<rtc::Engine>(std::move(*engine));
  // The library is started on the same engine the direct path uses, so the ratio compares the
  // layers and not two engines. It must be running before any LibraryLink opens.
  if (auto started = tovanta::datachannel::library::start(g_engine, nullptr); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tovanta::datachannel::library::stop();
  return 0;
}
