/*
 * Streams a file over WebRTC data channels as a metadata frame, encrypted chunk frames and a
 * complete frame. The entry tasks look up their sessions, claim the busy flags, check that the
 * channel is open and then run a loop of read, encrypt, wait and send. The wait polls the
 * channel's buffered amount, so sending keeps pace with what the channel can drain. The single and
 * multi-target senders emit progress and completion events while their callers emit the errors;
 * retransmission emits no events and answers with a count.
 */
#include "file_transfer/native_rtc/transfer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "core/async/timeout.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "file_transfer/crypto.h"
#include "file_transfer/native_rtc/frame.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

using namespace std::chrono_literals;

constexpr auto kOpenWait = 20s;
// The backpressure error in send_file works out its time as kBufferPollLimit * 5, so the 5 there
// has to follow this value: 2001 sleeps of 5 ms give 10005 ms.
constexpr auto kBufferPoll = 5ms;

// The file a transfer reads, one chunk at a time.
class TransferFile {
 public:
  static Result<TransferFile> open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(text::os_error_text(errno));
    return TransferFile(std::move(fd));
  }
  Status seek(std::uint64_t offset) {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fail(text::os_error_text(errno));
    return {};
  }
  // Fills `buffer` or fails; a file that ends first is a failure.
  Status read_exact(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      // A read may return fewer bytes than asked for, so each pass continues at the first unfilled
      // byte and asks for the remainder.
      const auto got = ::read(fd_.get(), buffer.data() + done, buffer.size() - done);
      // A signal interrupted the call before it read anything; the same read is tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(text::os_error_text(errno));
      // The file ended before the buffer was full, for example because it shrank after its size
      // was recorded in the session.
      if (got == 0) return fail(std::string("failed to fill whole buffer"));
      done += static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  explicit TransferFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

struct ChunkRange {
  std::uint64_t offset = 0;
  std::size_t length = 0;
};

// Maps a chunk index to its bytes in the file. With a chunk_size of 1000 and a file_size of 2500,
// index 0 gives offset 0 and length 1000, index 2 gives offset 2000 and the remaining 500, and
// index 3 gives length 0.
ChunkRange chunk_range(const NativeSenderTransferInfo& info, std::uint32_t index) {
  // The index is widened before the multiplication so that the product is computed in 64 bits and
  // offsets beyond 4 GiB do not wrap.
  const std::uint64_t offset = std::uint64_t{index} * info.chunk_size;
  // This test has to come before the subtraction below, which is unsigned and would wrap to a huge
  // length for an offset past the end.
  if (offset >= info.file_size) return {offset, 0};
  return {offset, static_cast<std::size_t>(std::min<std::uint64_t>(info.chunk_size, info.file_size - offset))};
}

// One percent of the chunks, rounded down. The floor of 1 keeps the modulo in progress_due from
// dividing by zero when there are fewer than 100 chunks.
std::uint32_t progress_step(std::uint32_t total_chunks) { return std::max<std::uint32_t>(total_chunks / 100, 1); }

// Limits how often progress is reported. With 255 chunks the step is 2, so events follow chunks 2,
// 4 and so on up to 254, and the first condition adds the one for 255, which is no multiple of the
// step.
bool progress_due(std::uint32_t sent, std::uint32_t total_chunks) {
  return sent == total_chunks || sent % progress_step(total_chunks) == 0;
}

NativeSenderProgressPayload progress_payload(const NativeSenderTransferInfo& info, std::uint32_t sent) {
  return {info.session_id, info.file_id, sent, info.total_chunks,
          static_cast<double>(sent) / static_cast<double>(info.total_chunks) * 100.0};
}

std::uint64_t elapsed_ms(const platform::Clock& clock, platform::MonoTime start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
}

// Waits while more than 1 MiB is buffered. Nothing when the frame may go; else the bytes still buffered after the
// last of 2001 sleeps.
async::Task<std::optional<std::uint64_t>> buffer_wait(async::Runtime& runtime, const rtc::DataChannel& channel) {
  std::uint32_t sleeps = 0;
  // Exactly 1 MiB still passes, and the caller then adds its frame on top, so the buffer can
  // exceed the mark by that frame. The sleep count starts afresh with each call: the limit applies
  // to one wait, not to the whole transfer.
  while (channel.buffered_amount() > kBufferHighWater) {
    auto sleep = runtime.sleep_for(kBufferPoll);
    co_await std::move(sleep);
    if (++sleeps >= kBufferPollLimit) co_return channel.buffered_amount();
  }
  co_return std::nullopt;
}

// Takes the pointer by value so that the coroutine's own frame keeps the signal alive while it is
// suspended.
async::Task<> wait_for_open_signal(std::shared_ptr<async::Notify> signal) { co_await signal->notified(); }

// Either source is enough: the state the channel reports now, or the flag kept with the session.
bool channel_open(const NativeSenderTransferInfo& info) {
  return info.data_channel->ready_state() == rtc::DataChannelState::open || info.open_flag->load();
}

// Marks sessions busy for the life of one transfer; a session listed twice is claimed once.
class BusyClaims {
 public:
  BusyClaims() = default;
  BusyClaims(const BusyClaims&) = delete;
  BusyClaims& operator=(const BusyClaims&) = delete;
  ~BusyClaims() {
    // Runs on every way out of the owning task, early errors included, so a failed transfer leaves
    // its sessions free for the next one.
    for (const auto& flag : claimed_) flag->store(false);
  }
  // False when another transfer holds the session.
  bool claim(const NativeSenderSession& session) {
    // Flags are compared by pointer, so this recognises a session claimed earlier by the same
    // object. Without it the exchange below would find the flag already set by this transfer and
    // report the session as busy.
    if (std::find(claimed_.begin(), claimed_.end(), session.busy) != claimed_.end()) return true;
    bool expected = false;
    // Test and set are one atomic step, so of two transfers racing for a session one wins and the
    // other is refused.
    if (!session.busy->compare_exchange_strong(expected, true)) return false;
    // Only flags won here are recorded; the destructor must not clear a flag that another transfer
    // holds.
    claimed_.push_back(session.busy);
    return true;
  }

 private:
  std::vector<std::shared_ptr<std::atomic<bool>>> claimed_;
};

std::string busy_text(const std::string& session_id) {
  return fmt::format("Native sender session busy: {}", session_id);
}

// Steps 4 to 8 of a single-target transfer; every failure is reported by the caller.
async::Task<Status> send_file(platform::AppHandle& app, async::Runtime& runtime, const NativeSenderTransferInfo& info) {
  auto& channel = *info.data_channel;
  auto metadata = encode_metadata_frame(info);
  if (!metadata) co_return fail(std::move(metadata.error()));
  if (auto sent = channel.send(*metadata); !sent)
    co_return fail(fmt::format("Failed to send native file-transfer metadata: {}", sent.error()));

  auto file = TransferFile::open(info.file_path);
  if (!file) co_return fail(fmt::format("Failed to open native transfer file: {}", file.error()));
  // Timing starts after the metadata is sent and the file is open, so the reported duration covers
  // the chunks and the complete frame.
  const auto start = runtime.clock().now();

  // With a total of zero the loop is skipped and the complete frame directly follows the metadata.
  for (std::uint32_t index = 0; index < info.total_chunks; ++index) {
    const auto range = chunk_range(info, index);
    if (auto seek = file->seek(range.offset); !seek)
      co_return fail(fmt::format("Failed to seek transfer file: {}", seek.error()));
    std::vector<std::uint8_t> plaintext(range.length);
    if (auto read = file->read_exact(plaintext); !read)
      co_return fail(fmt::format("Failed to read transfer chunk: {}", read.error()));
    // The random IV travels in the frame beside the ciphertext, since the receiver cannot derive
    // it.
    auto encrypted = encrypt_chunk_with_random_iv(plaintext, info.session_key);
    if (!encrypted) co_return fail(std::move(encrypted.error()));
    const auto frame = encode_chunk_frame(index, info.total_chunks, encrypted->iv, encrypted->ciphertext);

    // Waiting before each send, rather than after it, means that a frame is not added while the
    // buffer is above the mark.
    auto wait = buffer_wait(runtime, channel);
    if (auto stuck = co_await std::move(wait))
      co_return fail(fmt::format("Backpressure timeout: DataChannel buffer stuck at {} bytes after {}ms", *stuck,
                                 kBufferPollLimit * 5));
    if (auto sent = channel.send(frame); !sent)
      co_return fail(fmt::format("Failed to send native file-transfer chunk: {}", sent.error()));
    const auto sent_chunks = index + 1;
    if (progress_due(sent_chunks, info.total_chunks))
      emit_native_sender_event(app, kSenderProgressEvent, progress_payload(info, sent_chunks));
  }

  // This waits for the buffer to fall to the mark, not for it to be empty. The completion event
  // below therefore says that the channel accepted the last frame, not that the peer has received
  // it.
  auto wait = buffer_wait(runtime, channel);
  if (auto stuck = co_await std::move(wait))
    co_return fail(fmt::format("Backpressure timeout before complete frame ({} bytes stuck)", *stuck));
  if (auto sent = channel.send(encode_complete_frame(info.total_chunks)); !sent)
    co_return fail(fmt::format("Failed to send native file-transfer complete frame: {}", sent.error()));

  emit_native_sender_event(
      app, kSenderCompleteEvent,
      NativeSenderCompletePayload{info.session_id, info.file_id, elapsed_ms(runtime.clock(), start)});
  co_return Status{};
}

// Steps 5 to 8 of a multi-target transfer.
async::Task<Status> send_file_to_all(platform::AppHandle& app, async::Runtime& runtime,
                                     const std::vector<NativeSenderTransferInfo>& targets, platform::MonoTime start) {
  // The first target stands for all of them when reading, encrypting and framing. The caller must
  // pass a non-empty list whose entries have passed same_file.
  const auto& first = targets.front();
  auto metadata = encode_metadata_frame(first);
  if (!metadata) co_return fail(std::move(metadata.error()));
  for (const auto& target : targets) {
    if (auto sent = target.data_channel->send(*metadata); !sent)
      co_return fail(fmt::format("Failed to send native metadata to {}: {}", target.peer_id, sent.error()));
  }

  auto file = TransferFile::open(first.file_path);
  if (!file) co_return fail(fmt::format("Failed to open native transfer file: {}", file.error()));
  // One buffer serves all chunks. The span taken from it below has the length of the current
  // chunk, so a shorter last chunk does not carry along bytes left from the one before.
  std::vector<std::uint8_t> buffer(first.chunk_size);
  for (std::uint32_t index = 0; index < first.total_chunks; ++index) {
    const auto range = chunk_range(first, index);
    const std::span<std::uint8_t> plaintext(buffer.data(), range.length);
    // There is no seek here: the file is freshly opened and its chunks are read in index order, so
    // the descriptor already stands at range.offset. Skipping or reordering chunks would require
    // one.
    if (auto read = file->read_exact(plaintext); !read)
      co_return fail(fmt::format("Failed to read native transfer chunk {}: {}", index, read.error()));
    // Each chunk is encrypted once and the same frame goes to every target, which works because
    // all of them share one session_key.
    auto encrypted = encrypt_chunk_with_random_iv(plaintext, first.session_key);
    if (!encrypted) co_return fail(std::move(encrypted.error()));
    const auto frame = encode_chunk_frame(index, first.total_chunks, encrypted->iv, encrypted->ciphertext);
    for (const auto& target : targets) {
      // Targets are drained in turn, so one full buffer holds back the others. A target that times
      // out or refuses a frame ends the transfer for the whole list.
      auto drain = wait_native_buffer_drain(runtime, target, "during multi-target transfer");
      if (auto drained = co_await std::move(drain); !drained) co_return drained;
      if (auto sent = target.data_channel->send(frame); !sent)
        co_return fail(fmt::format("Failed to send native chunk {} to {}: {}", index, target.peer_id, sent.error()));
    }
    // Progress is reported under the first target's session and file ids, whereas completion and
    // errors are reported for each target.
    if (progress_due(index + 1, first.total_chunks))
      emit_native_sender_event(app, kSenderProgressEvent, progress_payload(first, index + 1));
  }

  const auto complete = encode_complete_frame(first.total_chunks);
  for (const auto& target : targets) {
    auto drain = wait_native_buffer_drain(runtime, target, "before multi-target completion");
    if (auto drained = co_await std::move(drain); !drained) co_return drained;
    if (auto sent = target.data_channel->send(complete); !sent)
      co_return fail(fmt::format("Failed to send native completion to {}: {}", target.peer_id, sent.error()));
  }

  // Taken once, after the last complete frame, so that all targets report the same duration.
  const auto transmission_time_ms = elapsed_ms(runtime.clock(), start);
  for (const auto& target : targets)
    emit_native_sender_event(app, kSenderCompleteEvent,
                             NativeSenderCompletePayload{target.session_id, target.file_id, transmission_time_ms});
  co_return Status{};
}

// Compares what goes into the shared frames and where the bytes come from. The key belongs here
// because a target with a different one could not decrypt the common ciphertext.
bool same_file(const NativeSenderTransferInfo& a, const NativeSenderTransferInfo& b) {
  return a.file_id == b.file_id && a.file_path == b.file_path && a.file_size == b.file_size &&
         a.total_chunks == b.total_chunks && a.chunk_size == b.chunk_size && a.checksum == b.checksum &&
         a.session_key == b.session_key;
}

}  // namespace

async::Task<Status> wait_native_data_channel_open(async::Runtime& runtime, const NativeSenderTransferInfo& info) {
  if (channel_open(info)) co_return Status{};
  auto wait = async::with_timeout(runtime, kOpenWait, wait_for_open_signal(info.open_signal));
  if (!co_await std::move(wait))
    co_return fail(fmt::format("Timed out waiting for native DataChannel to open: {}", info.session_id));
  // Being woken is not taken as proof of an open channel, so the state is checked again.
  if (!channel_open(info)) co_return fail(fmt::format("Native DataChannel did not open: {}", info.session_id));
  co_return Status{};
}

async::Task<Status> wait_native_buffer_drain(async::Runtime& runtime, const NativeSenderTransferInfo& info,
                                             std::string_view label) {
  auto wait = buffer_wait(runtime, *info.data_channel);
  if (auto stuck = co_await std::move(wait))
    co_return fail(fmt::format("Backpressure timeout {} for {} ({} bytes stuck)", label, info.session_id, *stuck));
  co_return Status{};
}

async::Task<Status> start_native_sender_transfer(platform::AppHandle& app, async::Runtime& runtime,
                                                 NativeSenderSessions& sessions, std::string session_id) {
  auto find = sessions.find(session_id);
  auto info = co_await std::move(find);
  if (!info) co_return fail(fmt::format("Native sender session not found: {}", session_id));
  // Lives in the coroutine frame, so the claim holds across the suspensions below and ends when
  // the task does.
  BusyClaims claims;
  if (!claims.claim(*info)) co_return fail(busy_text(info->session_id));

  auto open = wait_native_data_channel_open(runtime, *info);
  // Failures up to this point reach the caller through the return value alone; those from
  // send_file are also emitted as an error event.
  if (auto opened = co_await std::move(open); !opened) co_return opened;

  auto send = send_file(app, runtime, *info);
  auto sent = co_await std::move(send);
  if (!sent)
    emit_native_sender_event(app, kSenderErrorEvent,
                             NativeSenderErrorPayload{info->session_id, info->file_id, sent.error()});
  co_return sent;
}

async::Task<Status> start_native_sender_transfer_multi(platform::AppHandle& app, async::Runtime& runtime,
                                                       NativeSenderSessions& sessions,
                                                       std::vector<std::string> session_ids) {
  auto find = sessions.find_all(std::move(session_ids));
  auto targets = co_await std::move(find);
  if (!targets) co_return fail(fmt::format("Native sender session not found: {}", targets.error()));
  if (targets->empty()) co_return fail(std::string("No native sender sessions provided"));
  // Checked before any claim, so a mismatched list marks no session busy.
  for (const auto& target : *targets) {
    if (!same_file(targets->front(), target))
      co_return fail(fmt::format("Native multi-target session metadata mismatch: {}", target.session_id));
  }
  BusyClaims claims;
  // The first busy session stops the start, and returning releases the claims already made for
  // earlier targets.
  for (const auto& target : *targets)
    if (!claims.claim(target)) co_return fail(busy_text(target.session_id));
  // The waits run one after another, each with its own limit: three channels that are slow to open
  // can take close to 60 s in total.
  for (const auto& target : *targets) {
    auto open = wait_native_data_channel_open(runtime, target);
    if (auto opened = co_await std::move(open); !opened) co_return opened;
  }

  // Starts once all channels are open, so the reported time includes sending the metadata but not
  // the wait for the channels.
  const auto start = runtime.clock().now();
  auto send = send_file_to_all(app, runtime, *targets, start);
  auto sent = co_await std::move(send);
  if (!sent) {
    for (const auto& target : *targets)
      emit_native_sender_event(app, kSenderErrorEvent,
                               NativeSenderErrorPayload{target.session_id, target.file_id, sent.error()});
  }
  co_return sent;
}

async::Task<Result<std::uint32_t>> retransmit_native_chunks(async::Runtime& runtime, NativeSenderSessions& sessions,
                                                            std::string session_id,
                                                            std::vector<std::uint32_t> chunk_indices) {
  auto find = sessions.find(session_id);
  auto info = co_await std::move(find);
  if (!info) co_return fail(fmt::format("Native sender session not found for retransmit: {}", session_id));
  BusyClaims claims;
  if (!claims.claim(*info)) co_return fail(busy_text(info->session_id));
  auto& channel = *info->data_channel;
  // Unlike a new transfer, a resend does not wait for the channel and goes by its current state
  // alone, without consulting open_flag.
  if (const auto state = channel.ready_state(); state != rtc::DataChannelState::open)
    co_return fail(fmt::format("DataChannel not open for retransmit (state: {})", rtc::state_name(state)));

  auto file = TransferFile::open(info->file_path);
  if (!file) co_return fail(fmt::format("Failed to open file for retransmit: {}", file.error()));
  std::uint32_t resent = 0;
  for (const auto index : chunk_indices) {
    // Skipped indices are not counted, while repeated ones are sent and counted again. With 10
    // chunks, the list 3, 12, 3 sends chunk 3 twice and returns 2.
    if (index >= info->total_chunks) continue;
    const auto range = chunk_range(*info, index);
    // The indices may come in any order, so the file position has to be set for each one.
    if (auto seek = file->seek(range.offset); !seek)
      co_return fail(fmt::format("Failed to seek for retransmit chunk {}: {}", index, seek.error()));
    std::vector<std::uint8_t> plaintext(range.length);
    if (auto read = file->read_exact(plaintext); !read)
      co_return fail(fmt::format("Failed to read retransmit chunk {}: {}", index, read.error()));
    auto encrypted = encrypt_chunk_with_random_iv(plaintext, info->session_key);
    if (!encrypted) co_return fail(std::move(encrypted.error()));
    const auto frame = encode_chunk_frame(index, info->total_chunks, encrypted->iv, encrypted->ciphertext);
    auto wait = buffer_wait(runtime, channel);
    if (co_await std::move(wait))
      co_return fail(fmt::format("Backpressure timeout during retransmit at chunk {}", index));
    if (auto sent = channel.send(frame); !sent)
      co_return fail(fmt::format("Failed to retransmit chunk {}: {}", index, sent.error()));
    ++resent;
  }

  auto wait = buffer_wait(runtime, channel);
  if (co_await std::move(wait)) co_return fail(std::string("Backpressure timeout before retransmit complete frame"));
  // Sent even if no chunk was resent. It carries the file's total chunk count, as after a full
  // transfer, not the number resent.
  if (auto sent = channel.send(encode_complete_frame(info->total_chunks)); !sent)
    co_return fail(fmt::format("Failed to send retransmit complete frame: {}", sent.error()));
  co_return resent;
}

}  // namespace tovanta::file_transfer::native_rtc
