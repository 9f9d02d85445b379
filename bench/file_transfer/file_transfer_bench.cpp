// The native file sender end to end on the webrtcbin engine, with the receiving peer in the same process:
// - throughput of a 256 MiB transfer (64 KiB chunks) beside raw sends of equally many messages of the same size
//   on another channel with the same backpressure (transfer_to_raw);
// - the growth of peak memory during the transfer beside one chunk (peak_growth_to_chunk);
// - the CPU time of one transfer to 3 receivers beside one to 1 receiver (cpu_3_to_1).
// The absolute figures are only for orientation.
//
// Run as root: the program re-runs itself in a network namespace whose one private address sits on a veth "eth0".

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/async/runtime.h"
#include "fakes/fake_shell.h"
#include "fakes/run_task.h"
#include "file_transfer/native_rtc/frame.h"
#include "file_transfer/native_rtc/session.h"
#include "file_transfer/native_rtc/signalling.h"
#include "file_transfer/native_rtc/transfer.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"
#include "platform/webrtc_async.h"

namespace {

using namespace tovanta;
namespace rtc = platform::webrtc;
namespace nrtc = file_transfer::native_rtc;
using Steady = std::chrono::steady_clock;

constexpr std::uint64_t kFileSize = 256ull << 20;
constexpr std::uint32_t kChunk = 64 * 1024;
// 268435456 / 65536 = 4096 with no remainder, so there is no short last chunk and the raw run can
// send equal messages.
constexpr std::uint32_t kChunks = kFileSize / kChunk;
const std::string kKey(64, 'a');

// The receiving browser: counts bytes and notices complete frames.
struct Receiver {
  // The mutex covers the channel and both counters, which are written from engine callbacks.
  // Holding the channel here keeps it alive after the announcing callback returns.
  std::shared_ptr<rtc::PeerConnection> connection;
  std::shared_ptr<rtc::DataChannel> channel;
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t bytes = 0;
  int completes = 0;

  bool wait_completes(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(5), [&] { return completes >= count; });
  }
  // Counts whole messages, headers included, so the target must be given in message bytes and not
  // in file bytes.
  bool wait_bytes(std::uint64_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::minutes(5), [&] { return bytes >= count; });
  }
};

// Blocks until the engine calls back. The completion refers to the local promise, which is valid
// because get() does not return before the value is set. T is named by the caller, and void works
// too, since Result<void> carries only success or an error.
template <class T, class F>
Result<T> await_engine(F start) {
  std::promise<Result<T>> promise;
  auto future = promise.get_future();
  start([&promise](Result<T> r) { promise.set_value(std::move(r)); });
  return future.get();
}

// User plus system time of all threads in the process. Sender and receivers share the process, so
// the figure includes the receiving side.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that does not fall when memory is
// released. A difference of two readings shows only growth beyond the earlier peak.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Bench {
  std::shared_ptr<rtc::Engine> engine;
  std::shared_ptr<nrtc::NativeSenderSessions> sessions = std::make_shared<nrtc::NativeSenderSessions>();
  fakes::FakeAppHandle app;
  std::string file_path;
  std::vector<std::unique_ptr<Receiver>> receivers;
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock};

  // Stops the runtime while the engine, sessions and receivers still exist, because its tasks may
  // be using them. The clock is declared before the runtime, which refers to it.
  ~Bench() { runtime.shutdown(); }

  // A session and its receiver, connected; the receiver's index.
  Result<std::size_t> connect(const std::string& session_id) {
    nrtc::NativeCreateSessionOptions options{session_id,
                                             "peer-" + session_id,
                                             "file-1",
                                             file_path,
                                             "bench.bin",
                                             kFileSize,
                                             kChunks,
                                             kChunk,
                                             "00000000",
                                             kKey,
                                             {{{"stun:127.0.0.1:3478"}, {}, {}}}};
    // The sender makes the offer here; the rest of connect() plays the browser, which answers it.
    auto created =
        fakes::run_task(runtime, nrtc::create_native_sender_session(app, runtime, {engine, sessions}, options));
    if (!created) return fail(created.error());
    auto api = engine->create_api({});
    if (!api) return fail(api.error());
    auto connection = (*api)->create_peer_connection({});
    if (!connection) return fail(connection.error());
    auto receiver = std::make_unique<Receiver>();
    // The callbacks keep this raw pointer. It stays valid when the unique_ptr moves into receivers
    // and when that vector grows, as the Receiver itself does not move.
    auto* r = receiver.get();
    r->connection = *connection;
    // Installed before the remote description is set, so that the sender's channel cannot be
    // announced unobserved.
    r->connection->on_data_channel([r](std::shared_ptr<rtc::DataChannel> channel) {
      channel->on_message([r](std::vector<std::uint8_t> message) {
        std::lock_guard lock(r->mutex);
        r->bytes += message.size();
        // A complete frame is recognised as a bare header whose second byte is 3. Data messages
        // are longer than the header and only add to bytes, and so do the raw messages.
        if (message.size() == nrtc::kFrameHeaderBytes && message[1] == 3) ++r->completes;
        r->changed.notify_all();
      });
      std::lock_guard lock(r->mutex);
      r->channel = std::move(channel);
    });
    auto pc = r->connection;
    if (auto set = await_engine<void>([&](rtc::Completion<void> done) {
          pc->set_remote_description({rtc::SdpType::offer, created->offer_sdp}, std::move(done));
        });
        !set)
      return fail(set.error());
    auto answer = await_engine<rtc::SessionDescription>(
        [&](rtc::Completion<rtc::SessionDescription> done) { pc->create_answer(std::move(done)); });
    if (!answer) return fail(answer.error());
    std::promise<void> gathered;
    auto gathered_future = gathered.get_future();
    // A second set_value would throw, so the flag lets only the first notification through. It is
    // shared because the stored callback may be copied.
    auto once = std::make_shared<std::once_flag>();
    pc->when_gathering_complete([&gathered, once] { std::call_once(*once, [&] { gathered.set_value(); }); });
    if (auto set = await_engine<void>(
            [&](rtc::Completion<void> done) { pc->set_local_description(*answer, std::move(done)); });
        !set)
      return fail(set.error());
    // Running out of time is not treated as an error: the answer then goes out with the candidates
    // gathered so far, and the check for an open channel below decides whether that was enough.
    gathered_future.wait_for(std::chrono::seconds(5));
    // Read again after gathering, because the answer created above does not yet hold the
    // candidates.
    auto local = pc->local_description();
    if (!local) return fail(std::string("receiver has no local description"));
    auto applied = fakes::run_task(
        runtime, nrtc::set_native_sender_remote_description(*sessions, {session_id, local->sdp, "answer"}));
    if (!applied) return fail(applied.error());
    auto session = fakes::run_task(runtime, sessions->find(session_id));
    // Polls every 10 ms for at most 2000 rounds, about 20 seconds. Returning before the channel is
    // open would put connection set-up into the measured times.
    for (int i = 0; i < 2000 && !session->open_flag->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!session->open_flag->load()) return fail("channel of " + session_id + " did not open");
    receivers.push_back(std::move(receiver));
    return receivers.size() - 1;
  }
};

// Writes one 1 MiB block 256 times. The fixed seed gives the same file on each run, and the file
// size has to stay a multiple of the block size for the loop to end exactly on it.
bool write_source(const std::string& path) {
  std::vector<std::uint8_t> block(1 << 20);
  std::mt19937_64 random(7);
  for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = true;
  for (std::uint64_t written = 0; written < kFileSize && ok; written += block.size())
    ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
  // fclose comes first so that the file is closed even after a failed write; its result also
  // matters because buffered data may only fail to reach the disk at that point.
  return std::fclose(file) == 0 && ok;
}

int run() {
  auto engine = rtc::make_gst_webrtc_engine();
  if (!engine) return std::fprintf(stderr, "%s\n", engine.error().c_str()), 1;
  // The process id keeps simultaneous runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("tovanta-ft-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The 256 MiB source goes however the run ends.
  struct RemoveDir {
    std::filesystem::path path;
    ~RemoveDir() {
      // The error_code form does not throw on a failed removal, which matters inside a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_dir{dir};
  int status = 1;
  {
    // Declared after remove_dir, so the sessions reading the source file are gone before the
    // directory is deleted.
    Bench bench;
    bench.engine = std::shared_ptr<rtc::Engine>(std::move(*engine));
    bench.file_path = (dir / "source.bin").string();
    if (!write_source(bench.file_path)) return std::fprintf(stderr, "cannot write the source file\n"), 1;

    std::vector<std::string> failures;
    // Collects errors instead of returning, so the calls below stay one line each. The 0 returned
    // on failure is only a placeholder: the check on failures ends the run before any index is
    // used.
    auto connect = [&](const std::string& id) {
      auto made = bench.connect(id);
      if (!made) failures.push_back(made.error());
      return made.value_or(0);
    };
    // All five sessions are connected before the first measurement, so their set-up enters neither
    // the CPU time nor the growth of the peak. Each one serves a single run.
    const auto single = connect("single");
    const auto raw = connect("raw");
    const auto m1 = connect("m1"), m2 = connect("m2"), m3 = connect("m3");
    if (!failures.empty()) return std::fprintf(stderr, "%s\n", failures.front().c_str()), 1;

    // One transfer to one receiver.
    const auto peak_before = peak_kib();
    // This transfer has to come first. The peak reading cannot fall, so a raw or three-way run
    // before it could raise the mark and hide the growth being measured.
    const auto cpu_before = cpu_seconds();
    const auto start = Steady::now();
    auto sent = fakes::run_task(
        bench.runtime, nrtc::start_native_sender_transfer(bench.app, bench.runtime, *bench.sessions, "single"));
    // Waits for the receiver as well as the sender, so the time covers delivery and not just
    // queueing.
    if (!sent || !bench.receivers[single]->wait_completes(1))
      return std::fprintf(stderr, "transfer failed: %s\n", sent ? "no complete frame" : sent.error().c_str()), 1;
    const double transfer_s = std::chrono::duration<double>(Steady::now() - start).count();
    const double cpu_one = cpu_seconds() - cpu_before;
    const auto peak_growth_kib = peak_kib() - peak_before;

    // The same number of messages of a chunk frame's size, sent as they stand with the same backpressure.
    auto raw_session = fakes::run_task(bench.runtime, bench.sessions->find("raw"));
    // The size follows a chunk frame: the header plus 4 + 16 + 65536 + 16 = 65572 bytes. It has to
    // change with the frame layout, or transfer_to_raw would compare messages of different sizes.
    const std::vector<std::uint8_t> message(nrtc::kFrameHeaderBytes + 4 + 16 + kChunk + 16, 0x5a);
    const auto expected = static_cast<std::uint64_t>(message.size()) * kChunks;
    const auto raw_start = Steady::now();
    for (std::uint32_t i = 0; i < kChunks; ++i) {
      // Holds back while more than the sender's own high-water mark is queued, checking every 5
      // ms. Without it the whole 256 MiB could pile up in the send buffer.
      while (raw_session->data_channel->buffered_amount() > nrtc::kBufferHighWater)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (auto sent_raw = raw_session->data_channel->send(message); !sent_raw)
        return std::fprintf(stderr, "raw send failed: %s\n", sent_raw.error().c_str()), 1;
    }
    if (!bench.receivers[raw]->wait_bytes(expected)) return std::fprintf(stderr, "raw sends not received\n"), 1;
    const double raw_s = std::chrono::duration<double>(Steady::now() - raw_start).count();

    // One transfer to three receivers.
    const auto cpu_multi_before = cpu_seconds();
    auto multi = fakes::run_task(bench.runtime, nrtc::start_native_sender_transfer_multi(
                                                    bench.app, bench.runtime, *bench.sessions, {"m1", "m2", "m3"}));
    // CPU time is read only after all three receivers have finished; otherwise work still under
    // way for the slower ones would be left out.
    for (auto index : {m1, m2, m3})
      if (!multi || !bench.receivers[index]->wait_completes(1))
        return std::fprintf(stderr, "multi-target transfer failed\n"), 1;
    const double cpu_three = cpu_seconds() - cpu_multi_before;

    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    // Both runs cover the same file size, so the ratio of rates reduces to raw_s / transfer_s: 2 s
    // raw against 4 s for the transfer gives 0.50.
    std::printf("transfer_mib_s %.1f\nraw_mib_s %.1f\ntransfer_to_raw %.2f\n", mib / transfer_s, mib / raw_s,
                raw_s / transfer_s);
    // KiB are turned into bytes before dividing by the chunk size, so growth of 1024 KiB prints
    // 16.00 chunks.
    std::printf("peak_growth_kib %ld\npeak_growth_to_chunk %.2f\n", peak_growth_kib, peak_growth_kib * 1024.0 / kChunk);
    // A ratio near 3 means the cost grows with each receiver; a lower one means that work is
    // shared between them.
    std::printf("cpu_1_s %.2f\ncpu_3_s %.2f\ncpu_3_to_1 %.2f\n", cpu_one, cpu_three, cpu_three / cpu_one);
    // Sessions are removed while the runtime still runs, since removal is itself a task on it, and
    // before the receiving ends close.
    for (const auto* id : {"single", "raw", "m1", "m2", "m3"})
      fakes::run_task(bench.runtime, nrtc::remove_native_sender_session(bench.runtime, *bench.sessions, id));
    for (auto& receiver : bench.receivers) receiver->connection->close();
    status = 0;
  }
  return status;
}

}  // namespace

// The variable is set before the exec and inherited, so the second run skips this branch and goes
// to run().
int main(int argc, char** argv) {
  if (std::getenv("TOVANTA_FT_BENCH_NETNS") == nullptr) {
    setenv("TOVANTA_FT_BENCH_NETNS", "1", 1);
    // Both ends of the veth pair are brought up because eth0 has no carrier while its peer is
    // down. The arguments appended below become $0 and $@ of the script, which finally execs this
    // program with them.
    std::vector<char*> args = {
        const_cast<char*>("unshare"),
        const_cast<char*>("-n"),
        const_cast<char*>("--"),
        const_cast<char*>("sh"),
        const_cast<char*>("-c"),
        const_cast<char*>("ip link set lo up && ip link add eth0 type veth peer name eth1 && "
                          "ip addr add 192.168.77.2/24 dev eth0 && ip link set eth0 up && ip link set eth1 up && "
                          "ip route add default dev eth0 && exec \"$0\" \"$@\"")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    // Execution gets here only when the exec did not succeed.
    std::perror("the file-transfer bench needs a network namespace: cannot run unshare -n");
    return 1;
  }
  return run();
}
