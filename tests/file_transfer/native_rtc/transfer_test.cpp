// The transfer engine on the in-memory engine and fake time: frames as the receiver gets them, progress, the
// backpressure and open waits, retransmission, multi-target transfers and one transfer per session at a time.

#include "file_transfer/native_rtc/transfer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "file_transfer/crypto.h"
#include "native_rtc_support.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// Reads four bytes with the lowest first, so 02 01 00 00 gives 258. The last byte is cast before
// the shift, because as a plain int a value of 0x80 or more moved up by 24 bits would not fit. The
// caller makes sure that at + 3 lies within the bytes.
std::uint32_t le32(const Bytes& frame, std::size_t at) {
  return frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 | static_cast<std::uint32_t>(frame[at + 3]) << 24;
}

struct Frame {
  std::uint8_t kind;
  std::uint32_t index;
  std::uint32_t total;
  Bytes payload;
};

// Splits a sent frame by the fixed layout: kind at byte 1, index at 4, total at 8, payload length
// at 12 and the payload from 24. It also checks that the stated length matches the bytes present,
// so each test that parses frames checks this too.
Frame parse(const Bytes& bytes) {
  EXPECT_GE(bytes.size(), 24u);
  EXPECT_EQ(le32(bytes, 12), bytes.size() - 24);
  return {bytes[1], le32(bytes, 4), le32(bytes, 8), Bytes(bytes.begin() + 24, bytes.end())};
}

// Undoes a chunk's payload: bytes 0 to 3 hold the IV's length, 4 to 19 the IV and the rest is
// ciphertext. A failure is recorded and gives empty bytes, so the caller's comparison fails as
// well instead of the test crashing.
Bytes decrypt(const Frame& chunk) {
  EXPECT_EQ(le32(chunk.payload, 0), 16u);
  std::string iv;
  for (std::size_t i = 4; i < 20; ++i) iv += fmt::format("{:02x}", chunk.payload[i]);
  auto plain = decrypt_chunk(Bytes(chunk.payload.begin() + 20, chunk.payload.end()), kKey, iv);
  EXPECT_TRUE(plain) << plain.error();
  return plain ? *plain : Bytes{};
}

class TransferTest : public NativeRtcTest {
 protected:
  fakes::TempDir dir{"tovanta-ft-native"};

  // The pattern starts 7, 138, 18 and repeats only after 251 bytes, so neighbouring chunks of the
  // sizes used here differ and a swapped or repeated chunk shows up. The size is in the name, and
  // the same size always gives the same content, so sessions may share a file.
  std::string source_file(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 251));
    const auto path = (dir.root() / fmt::format("source-{}", size)).string();
    fakes::write_text(path, bytes);
    return path;
  }

  NativeCreateSessionOptions file_options(const std::string& id, std::size_t size, std::uint32_t chunk_size,
                                          std::optional<std::uint32_t> total = std::nullopt) {
    auto o = options(id);
    o.file_path = source_file(size);
    o.file_size = size;
    o.chunk_size = chunk_size;
    // Rounds up so that a partial last chunk counts: 10123 bytes in chunks of 1000 give 11122 /
    // 1000 = 11. A test can pass its own total instead.
    o.total_chunks = total ? *total : static_cast<std::uint32_t>((size + chunk_size - 1) / chunk_size);
    // The same key that decrypt() uses, without which the frames could not be read back.
    o.session_key = kKey;
    return o;
  }

  // `connection` counts the sessions in the order in which the test created them, and each has
  // exactly one channel. A number without a session throws.
  std::shared_ptr<fakes::FakeDataChannel> channel(std::size_t connection = 0) {
    return engine->made().at(connection)->data_channels().at(0);
  }
  std::vector<Frame> frames(std::size_t connection = 0) {
    std::vector<Frame> out;
    for (const auto& bytes : channel(connection)->sent()) out.push_back(parse(bytes));
    return out;
  }

  // Waits for the end of the transfer, so it suits only transfers that never sleep on the fake
  // clock. start_transfer() below returns at once and leaves the clock to the test.
  Status transfer(const std::string& id) { return run(start_native_sender_transfer(app, runtime, *sessions, id)); }
  std::future<Status> start_transfer(const std::string& id) {
    return fakes::start_task(runtime, start_native_sender_transfer(app, runtime, *sessions, id));
  }
  Result<std::uint32_t> retransmit(const std::string& id, std::vector<std::uint32_t> indices) {
    return run(retransmit_native_chunks(runtime, *sessions, id, std::move(indices)));
  }
  Status multi(std::vector<std::string> ids) {
    return run(start_native_sender_transfer_multi(app, runtime, *sessions, std::move(ids)));
  }
  // Advances fake time in 5 ms steps, each once the transfer sleeps again.
  void poll_steps(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // Without this wait a step could pass before the transfer has set its next timer. That step
      // would then count for nothing, and tests that rely on an exact number of sleeps would fail.
      clock.wait_for_pending(1);
      clock.advance(5ms);
    }
  }
};

TEST_F(TransferTest, ReceiverGetsMetadataEncryptedChunksAndCompleteFrame) {
  // 10123 bytes give ten full chunks and a last one of 123 bytes, so the short end of the file is
  // covered as well.
  connect(file_options("s1", 10 * 1000 + 123, 1000));
  ASSERT_TRUE(transfer("s1"));
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 1u + 11 + 1);
  EXPECT_EQ(sent.front().kind, 1);
  EXPECT_EQ(sent.front().total, 11u);
  std::string received;
  for (std::size_t i = 1; i <= 11; ++i) {
    EXPECT_EQ(sent[i].kind, 2);
    EXPECT_EQ(sent[i].index, i - 1);
    EXPECT_EQ(sent[i].total, 11u);
    const auto plain = decrypt(sent[i]);
    received.append(plain.begin(), plain.end());
  }
  // Joining the decrypted chunks must give back the file byte for byte, which checks their order,
  // their borders and the length of the last one together.
  EXPECT_EQ(received, fakes::read_text(session("s1")->file_path));
  EXPECT_EQ(sent.back().kind, 3);
  EXPECT_EQ(sent.back().index, 11u);
  EXPECT_EQ(events("ft-native-rtc:sender-progress").size(), 11u);
  // The time is 0 because the fake clock never moves during this transfer.
  EXPECT_EQ(event_texts("ft-native-rtc:sender-complete"),
            std::vector<std::string>{R"({"sessionId":"s1","fileId":"file-1","transmissionTimeMs":0})"});
}

TEST_F(TransferTest, ZeroChunksSendsMetadataAndCompleteOnly) {
  connect(file_options("s1", 0, 1000, 0));
  ASSERT_TRUE(transfer("s1"));
  const auto sent = frames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_EQ(sent[1].kind, 3);
  EXPECT_EQ(sent[1].index, 0u);
  EXPECT_EQ(sent[1].total, 0u);
  EXPECT_TRUE(events("ft-native-rtc:sender-progress").empty());
  EXPECT_EQ(events("ft-native-rtc:sender-complete").size(), 1u);
}

TEST_F(TransferTest, ProgressFollowsEveryChunkBelowTwoHundredAndEverySecondAtTwoHundredFifty) {
  // Chunks of one byte make the chunk count equal to the file size.
  connect(file_options("s199", 199, 1));
  connect(file_options("s250", 250, 1));
  ASSERT_TRUE(transfer("s199"));
  ASSERT_TRUE(transfer("s250"));
  std::vector<Json> small, large;
  // Both transfers report to the same app handle, so the events are sorted by session id first.
  for (const auto& event : events("ft-native-rtc:sender-progress"))
    (event["sessionId"] == "s199" ? small : large).push_back(event);
  EXPECT_EQ(small.size(), 199u);
  // 250 chunks with an event for every second one make 125 events. The first comes at chunk 2,
  // which is 2 / 250 = 0.8 percent, and the last at chunk 250, so the receiver of the events does
  // see 100.
  ASSERT_EQ(large.size(), 125u);
  EXPECT_EQ(large[0]["sentChunks"], 2);
  EXPECT_EQ(large[0]["progress"], 0.8);
  EXPECT_EQ(large.back()["sentChunks"], 250);
  EXPECT_EQ(large.back()["progress"], 100.0);
  EXPECT_EQ(event_texts("ft-native-rtc:sender-progress").back(),
            R"({"sessionId":"s250","fileId":"file-1","sentChunks":250,"totalChunks":250,"progress":100.0})");
}

TEST_F(TransferTest, OnlyMoreThanOneMebibyteBufferedDelaysAFrame) {
  connect(file_options("s1", 3, 1));
  // Exactly one mebibyte must not cause a wait. The clock is not advanced here, so a transfer that
  // slept would never end and run() would give up.
  channel()->set_buffered_amount(1'048'576);
  ASSERT_TRUE(transfer("s1"));

  connect(file_options("s2", 3, 1));
  // One byte over the limit is enough to hold back the first chunk.
  channel(1)->set_buffered_amount(1'048'577);
  auto reply = start_transfer("s2");
  // A pending timer proves that the transfer has reached its sleep, so the frame count on the next
  // line is stable.
  clock.wait_for_pending(1);
  EXPECT_EQ(frames(1).size(), 1u);  // metadata goes without waiting
  // Three polls find the buffer still too full, so the transfer goes back to sleep each time
  // instead of sending after the first wait.
  poll_steps(3);
  EXPECT_EQ(reply.wait_for(20ms), std::future_status::timeout);
  // Draining the buffer does not wake the transfer. It notices at its next poll, hence one more
  // step of 5 ms.
  channel(1)->set_buffered_amount(0);
  clock.wait_for_pending(1);
  clock.advance(5ms);
  EXPECT_TRUE(wait(reply));
  // Metadata, three chunks and the complete frame.
  EXPECT_EQ(frames(1).size(), 5u);
}

TEST_F(TransferTest, StuckBufferFailsAfterTwoThousandAndOneSleeps) {
  connect(file_options("s1", 3, 1));
  channel()->set_buffered_amount(2'000'000);
  auto reply = start_transfer("s1");
  // 2000 sleeps of 5 ms are 10000 ms and the transfer still waits. The next one brings it to the
  // 10005 ms named in the error.
  poll_steps(2000);
  EXPECT_EQ(reply.wait_for(20ms), std::future_status::timeout);
  poll_steps(1);
  const auto result = wait(reply);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Backpressure timeout: DataChannel buffer stuck at 2000000 bytes after 10005ms");
  EXPECT_EQ(event_texts("ft-native-rtc:sender-error"),
            std::vector<std::string>{R"({"sessionId":"s1","fileId":"file-1","error":"Backpressure timeout: )"
                                     R"(DataChannel buffer stuck at 2000000 bytes after 10005ms"})"});
  // Only the metadata frame went out; no chunk is sent into the full buffer when the wait gives
  // up, and no complete frame follows.
  EXPECT_EQ(frames().size(), 1u);
}

TEST_F(TransferTest, FailuresAfterTheOpenWaitAreReportedAsEvents) {
  auto short_file = file_options("short", 100, 40);
  // The session claims 25 chunks of 40 bytes. Chunks 0 and 1 use 80 of the 100 real bytes, and the
  // third read finds only 20, which is the point where the transfer fails.
  short_file.file_size = 1000;  // the file on disk has only 100 bytes
  short_file.total_chunks = 25;
  connect(short_file);
  EXPECT_EQ(transfer("short").error(), "Failed to read transfer chunk: failed to fill whole buffer");

  auto missing = file_options("missing", 10, 4);
  missing.file_path = (dir.root() / "gone").string();
  connect(missing);
  EXPECT_EQ(transfer("missing").error(), "Failed to open native transfer file: No such file or directory (os error 2)");

  // The name is accepted when the session is created and refused only when the metadata is
  // encoded. As that is the first frame, nothing at all has been sent by then.
  auto long_name = file_options("long", 10, 4);
  long_name.file_name.assign(65'536, 'n');
  connect(long_name);
  EXPECT_EQ(transfer("long").error(), "File-transfer metadata fileName too long: 65536 bytes (at most 65535)");
  EXPECT_TRUE(frames(2).empty());

  std::vector<std::string> reported;
  for (const auto& event : events("ft-native-rtc:sender-error")) reported.push_back(event["sessionId"]);
  // In all three cases the channel was already open, and a failure from that point on is sent to
  // the app as an event as well as returned.
  EXPECT_EQ(reported, (std::vector<std::string>{"short", "missing", "long"}));
  // A short file still sent the chunks it had.
  EXPECT_EQ(frames(0).size(), 1u + 2);
}

TEST_F(TransferTest, OpenWaitTimesOutAfterTwentySecondsWithoutAnEvent) {
  // Created but never answered, so the channel cannot open.
  ASSERT_TRUE(create(file_options("s1", 10, 4)));
  EXPECT_EQ(transfer("nope").error(), "Native sender session not found: nope");
  auto reply = start_transfer("s1");
  // The timer has to exist before the clock moves. 19999 ms then leave the transfer waiting, and 1
  // ms more completes the 20 seconds.
  clock.wait_for_pending(1);
  clock.advance(19'999ms);
  EXPECT_EQ(reply.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ms);
  EXPECT_EQ(wait(reply).error(), "Timed out waiting for native DataChannel to open: s1");
  // A failure before the channel is open is only returned to the caller. The same holds for the
  // unknown session above.
  EXPECT_TRUE(events("ft-native-rtc:sender-error").empty());
}

TEST_F(TransferTest, TransferWaitingForTheChannelGoesOnWhenItOpens) {
  auto created = create(file_options("s1", 10, 4));
  ASSERT_TRUE(created);
  auto reply = start_transfer("s1");
  // Makes sure the transfer is already waiting when the answer arrives. The clock does not move in
  // this test, so it must be the opening itself that lets the transfer go on, not a timeout or a
  // poll.
  clock.wait_for_pending(1);
  auto receiver = answer_offer(engine->fake, created->offer_sdp);
  ASSERT_TRUE(run(set_native_sender_remote_description(*sessions, {"s1", receiver.answer_sdp, "answer"})));
  EXPECT_TRUE(wait(reply));
  // 10 bytes in chunks of 4 make three chunks, between the metadata and the complete frame.
  EXPECT_EQ(frames().size(), 1u + 3 + 1);
}

TEST_F(TransferTest, RetransmitResendsNamedChunksAndACompleteFrame) {
  connect(file_options("s1", 100, 10));
  // Index 999 lies beyond the 10 chunks and is skipped without an error, while the repeated 5 is
  // sent twice. The result counts the chunks really sent, 2, and the complete frame makes it three
  // frames.
  auto resent = retransmit("s1", {5, 5, 999});
  ASSERT_TRUE(resent) << resent.error();
  EXPECT_EQ(*resent, 2u);
  auto sent = frames();
  ASSERT_EQ(sent.size(), 3u);
  const auto source = fakes::read_text(session("s1")->file_path);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].index, 5u);
    EXPECT_EQ(sent[i].total, 10u);
    const auto plain = decrypt(sent[i]);
    // Chunk 5 begins at byte 5 * 10 = 50, so the retransmission must seek to the chunk rather than
    // read from the start of the file.
    EXPECT_EQ(std::string(plain.begin(), plain.end()), source.substr(50, 10));
  }
  EXPECT_NE(sent[0].payload, sent[1].payload);  // a fresh IV each time
  EXPECT_EQ(sent[2].kind, 3);
  EXPECT_EQ(sent[2].index, 10u);

  // With no indices nothing is resent, but a complete frame still goes out: the fourth frame after
  // the three above.
  EXPECT_EQ(retransmit("s1", {}), 0u);
  EXPECT_EQ(frames().size(), 4u);
  EXPECT_EQ(frames().back().kind, 3);
  // Connecting has already emitted events, so the empty list on the next line means that a
  // retransmission sends no completion event, not that events were lost.
  EXPECT_TRUE(app.emitted().size() > 0);
  EXPECT_TRUE(events("ft-native-rtc:sender-complete").empty());
}

TEST_F(TransferTest, RetransmitFailsAtOnceUnlessTheChannelIsOpen) {
  // Without an answer the channel stays in its connecting state.
  ASSERT_TRUE(create(file_options("s1", 100, 10)));
  EXPECT_EQ(retransmit("s1", {1}).error(), "DataChannel not open for retransmit (state: connecting)");
  EXPECT_EQ(retransmit("nope", {1}).error(), "Native sender session not found for retransmit: nope");
  // No timer was set: unlike a transfer, a retransmission does not wait for the channel to open.
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST_F(TransferTest, MultiTargetSendsOneFileToEveryPeerWithTheFirstFileName) {
  auto first = file_options("a", 95, 10);
  // Copied so that both sessions share file, sizes, checksum and key. The id, peer and file name
  // may differ between the targets of one transfer.
  auto second = first;
  second.session_id = "b";
  second.peer_id = "peer-2";
  second.file_name = "other.txt";
  connect(first);
  connect(second);
  ASSERT_TRUE(multi({"a", "b"}));
  // 95 bytes in chunks of 10 make ten chunks, the last of 5 bytes.
  const auto to_a = channel(0)->sent();
  const auto to_b = channel(1)->sent();
  // Equal bytes mean that each chunk was encrypted once for all targets. Encrypting it for each
  // peer would give other IVs.
  EXPECT_EQ(to_a, to_b);  // same frames, the same IVs
  ASSERT_EQ(to_a.size(), 1u + 10 + 1);
  const auto metadata = parse(to_a.front()).payload;
  // The name starts at byte 10 of the payload: 2 for the length of the id, 6 for "file-1" and 2
  // for the length of the name. Both peers get the first session's name, not "other.txt".
  EXPECT_EQ(std::string(metadata.begin() + 10, metadata.begin() + 15), "a.txt");
  std::string received;
  for (std::size_t i = 1; i <= 10; ++i) {
    const auto plain = decrypt(parse(to_a[i]));
    received.append(plain.begin(), plain.end());
  }
  EXPECT_EQ(received, fakes::read_text(first.file_path));
  // Progress is reported once per chunk under the first session only, while completion is reported
  // for each session, in the order given.
  EXPECT_EQ(events("ft-native-rtc:sender-progress").size(), 10u);
  for (const auto& event : events("ft-native-rtc:sender-progress")) EXPECT_EQ(event["sessionId"], "a");
  std::vector<std::string> completed;
  for (const auto& event : events("ft-native-rtc:sender-complete")) completed.push_back(event["sessionId"]);
  EXPECT_EQ(completed, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TransferTest, MultiTargetRefusesBeforeSendingAnything) {
  auto first = file_options("a", 95, 10);
  auto other = first;
  other.session_id = "c";
  // Only the checksum differs, which is enough for the sessions to count as different files.
  other.checksum = "ffffffff";
  connect(first);
  connect(other);
  EXPECT_EQ(multi({"a", "unknown"}).error(), "Native sender session not found: unknown");
  EXPECT_EQ(multi({}).error(), "No native sender sessions provided");
  EXPECT_EQ(multi({"a", "c"}).error(), "Native multi-target session metadata mismatch: c");
  // The first session was valid in two of these calls, yet its channel got nothing: the whole list
  // is checked before the first frame goes out.
  EXPECT_TRUE(channel(0)->sent().empty());
  EXPECT_TRUE(channel(1)->sent().empty());
  EXPECT_TRUE(events("ft-native-rtc:sender-error").empty());
}

TEST_F(TransferTest, MultiTargetFailureIsReportedToEverySession) {
  auto first = file_options("a", 95, 10);
  auto second = first;
  second.session_id = "b";
  second.peer_id = "peer-2";
  connect(first);
  connect(second);
  // Only the second peer's channel fails, and it fails at its first frame, the metadata.
  channel(1)->fail_next_send("channel closed");
  EXPECT_EQ(multi({"a", "b"}).error(), "Failed to send native metadata to peer-2: channel closed");
  std::vector<std::string> reported;
  for (const auto& event : events("ft-native-rtc:sender-error")) reported.push_back(event["sessionId"]);
  // The failure ends the transfer for all targets, so "a" gets the error event too, although its
  // own channel did not fail.
  EXPECT_EQ(reported, (std::vector<std::string>{"a", "b"}));

  // A second transfer of the same sessions gets as far as the buffer wait, which shows that the
  // failed one released them. This error names session "b", while the send error above named the
  // peer.
  channel(1)->set_buffered_amount(5'000'000);
  auto reply = fakes::start_task(runtime, start_native_sender_transfer_multi(app, runtime, *sessions, {"a", "b"}));
  // The same 2001 sleeps as for a single target, and one full buffer is enough to hold up and then
  // fail the whole transfer.
  poll_steps(2001);
  EXPECT_EQ(wait(reply).error(), "Backpressure timeout during multi-target transfer for b (5000000 bytes stuck)");
}

TEST_F(TransferTest, OneTransferPerSessionAtATime) {
  connect(file_options("s1", 3, 1));
  // The full buffer keeps the first transfer asleep after its metadata, so it holds the session
  // while the other calls are tried.
  channel()->set_buffered_amount(2'000'000);
  auto first = start_transfer("s1");
  // Waiting for the timer ensures that the first transfer has taken the session. Otherwise one of
  // the calls below could get it first.
  clock.wait_for_pending(1);
  EXPECT_EQ(transfer("s1").error(), "Native sender session busy: s1");
  EXPECT_EQ(retransmit("s1", {0}).error(), "Native sender session busy: s1");
  EXPECT_EQ(multi({"s1"}).error(), "Native sender session busy: s1");
  // A refusal because the session is busy is only returned. An error event would look like a
  // failure of the transfer still running.
  EXPECT_TRUE(events("ft-native-rtc:sender-error").empty());
  channel()->set_buffered_amount(0);
  clock.advance(5ms);
  EXPECT_TRUE(wait(first));
  // Free again once the first has ended.
  EXPECT_EQ(retransmit("s1", {0}), 1u);
}

}  // namespace
}  // namespace tovanta::file_transfer::native_rtc
