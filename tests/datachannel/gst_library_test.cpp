// The data-channel library over the webrtcbin engine, between two connections of one process, in a loopback-only
// network namespace (CTest starts this binary under unshare -n).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "datachannel/library/library.h"
#include "datachannel/library/rtc.h"
#include "datachannel/library_support.h"
#include "platform/linux/webrtc/gst_webrtc_engine.h"

namespace tovanta::datachannel {
namespace {

using test::CallbackLog;
using test::watch_channel;
using test::watch_peer;

// Fixture that runs the library over a real GStreamer engine, started before each test and stopped
// after it. Tests take their logs from new_log, let join connect two peers, then drive the
// returned ids through the C API. The logs are fixture members, so they are destroyed only after
// TearDown has stopped the library that holds pointers to them.
class GstLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = platform::webrtc::make_gst_webrtc_engine();
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_TRUE(library::start(std::shared_ptr<platform::webrtc::Engine>(std::move(*engine)), nullptr));
  }
  void TearDown() override { library::stop(); }

  CallbackLog& new_log() { return logs.emplace_back(); }
  static int create_pc() {
    // Zero initialisation leaves disableAutoNegotiation false, and join depends on that: it never
    // asks for an offer or an answer itself.
    rtcConfiguration config{};
    config.bindAddress = "127.0.0.1";
    return rtcCreatePeerConnection(&config);
  }
  // Asks the getter for the size first, then fetches. The size counts the closing NUL, which
  // pop_back removes: "answer" is reported as 7 and returned with 6 characters. A negative code
  // comes back as text such as "<-3>", so a failed getter shows up in the comparison that uses it.
  static std::string text_of(int (*getter)(int, char*, int), int id) {
    const int size = getter(id, nullptr, 0);
    if (size < 0) return "<" + std::to_string(size) + ">";
    std::string buffer(static_cast<std::size_t>(size), '\0');
    getter(id, buffer.data(), size);
    buffer.pop_back();
    return buffer;
  }

  // Two connections joined by auto-negotiation alone: a channel on `a` makes the offer, `b` answers it by itself,
  // and each side's full description (with its gathered candidates) is handed to the other.
  struct Pair {
    // Library ids are positive, so a field still at 0 was never filled. Tests check `remote` this
    // way before using it.
    int a = 0, b = 0, dc = 0, remote = 0;
  };
  Pair join(CallbackLog& log_a, CallbackLog& log_b, CallbackLog& channel_a, CallbackLog& channel_b) {
    Pair p;
    p.a = create_pc();
    p.b = create_pc();
    EXPECT_GT(p.a, 0);
    EXPECT_GT(p.b, 0);
    watch_peer(p.a, log_a);
    watch_peer(p.b, log_b);
    // The id of b's channel is known only from this callback. Taking it in the hook attaches
    // channel_b while the announcement is still being handled, before join goes on to wait for the
    // open event. For "channel:7", substr(8) leaves "7".
    log_b.hook = [&channel_b, &p](const std::string& event) {
      if (event.starts_with("channel:")) {
        p.remote = std::stoi(event.substr(8));
        watch_channel(p.remote, channel_b);
      }
    };
    rtcDataChannelInit init{};
    // Unordered, unreliable, no packet lifetime, at most 2 retransmits. The far side must report
    // the same settings once connected.
    init.reliability = {true, true, 0, 2};
    init.protocol = "";
    p.dc = rtcCreateDataChannelEx(p.a, "surveillance-thumbnail", &init);
    EXPECT_GT(p.dc, 0);
    watch_channel(p.dc, channel_a);
    // 2 is the completed gathering state. Reading the description earlier could miss candidates,
    // and no candidates are passed to the other side separately.
    EXPECT_TRUE(log_a.wait_for_event("gathering:2"));
    const auto offer = text_of(rtcGetLocalDescription, p.a);
    EXPECT_EQ(rtcSetRemoteDescription(p.b, offer.c_str(), "offer"), RTC_ERR_SUCCESS);
    // Read straight after the offer is applied, with no wait between, so the answer must already
    // exist when rtcSetRemoteDescription returns.
    EXPECT_EQ(text_of(rtcGetLocalDescriptionType, p.b), "answer");
    EXPECT_TRUE(log_b.wait_for_event("gathering:2"));
    const auto answer = text_of(rtcGetLocalDescription, p.b);
    EXPECT_EQ(rtcSetRemoteDescription(p.a, answer.c_str(), "answer"), RTC_ERR_SUCCESS);
    EXPECT_TRUE(channel_a.wait_for_event("open:" + std::to_string(p.dc)));
    // Open has to be the first event on the remote channel; if anything else came first, this wait
    // would run out and fail.
    EXPECT_TRUE(channel_b.wait_for([](const auto& e) { return !e.empty() && e.front().starts_with("open:"); }));
    return p;
  }

  // A deque because CallbackLog holds a mutex and cannot be moved, and because emplace_back leaves
  // existing elements in place. References from new_log and the user pointers held by the library
  // therefore stay valid as logs are added.
  std::deque<CallbackLog> logs;
};

// Keeps only message events, in a multiset: the channel is unordered, so arrival order means
// nothing, while a lost or repeated message still changes the result.
std::multiset<std::string> received(const std::vector<std::string>& events) {
  std::multiset<std::string> out;
  for (const auto& e : events)
    if (e.starts_with("binary:") || e.starts_with("text:")) out.insert(e);
  return out;
}

// Global because the logger takes a plain function pointer, so its lambda cannot capture; atomic
// because log lines may come from other threads.
std::atomic<int> g_transport_lines = 0;

TEST_F(GstLibraryTest, ConnectsAndCarriesMessagesBothWays) {
  // GStreamer's transport categories come through the library's logger.
  rtcInitLogger(RTC_LOG_INFO, [](rtcLogLevel, const char* message) {
    const std::string_view text(message);
    if (text.starts_with("webrtc") || text.starts_with("nice") || text.starts_with("dtls") || text.starts_with("sctp"))
      ++g_transport_lines;
  });
  auto& log_a = new_log();
  auto& log_b = new_log();
  auto& channel_a = new_log();
  auto& channel_b = new_log();
  const auto p = join(log_a, log_b, channel_a, channel_b);
  ASSERT_GT(p.remote, 0);
  ASSERT_TRUE(log_a.wait_for_event("state:2"));
  EXPECT_EQ(text_of(rtcGetDataChannelLabel, p.remote), "surveillance-thumbnail");
  rtcReliability reliability{};
  ASSERT_EQ(rtcGetDataChannelReliability(p.remote, &reliability), RTC_ERR_SUCCESS);
  EXPECT_TRUE(reliability.unordered);
  EXPECT_EQ(reliability.maxRetransmits, 2u);

  std::multiset<std::string> to_b, to_a;
  for (int i = 0; i < 20; ++i) {
    const std::string small = "a" + std::to_string(i);
    // Each large message has its own length and letter, from 1024 times 'A' at i = 0 to 1043 times
    // 'T' at i = 19, so a truncated or mixed-up payload cannot match another.
    const std::string large(1024 + i, static_cast<char>('A' + i));
    ASSERT_EQ(rtcSendMessage(p.dc, small.data(), static_cast<int>(small.size())), RTC_ERR_SUCCESS);
    ASSERT_EQ(rtcSendMessage(p.dc, large.data(), static_cast<int>(large.size())), RTC_ERR_SUCCESS);
    to_b.insert("binary:" + small);
    to_b.insert("binary:" + large);
    const std::string reply = "b" + std::to_string(i);
    // A size of -1 sends a NUL-terminated string as a text message, whereas the sends above give a
    // byte count and arrive as binary.
    ASSERT_EQ(rtcSendMessage(p.remote, reply.c_str(), -1), RTC_ERR_SUCCESS);
    to_a.insert("text:" + reply);
  }
  // Waits for 40 messages at b and 20 at a. Using >= lets a surplus message end the wait, so the
  // exact comparison below reports it instead of a timeout.
  ASSERT_TRUE(channel_b.wait_for([&](const auto& events) { return received(events).size() >= to_b.size(); }));
  ASSERT_TRUE(channel_a.wait_for([&](const auto& events) { return received(events).size() >= to_a.size(); }));
  EXPECT_EQ(received(channel_b.events()), to_b);
  EXPECT_EQ(received(channel_a.events()), to_a);

  // The selected pair: both ends on the bound loopback address, or not available from this engine.
  const int size = rtcGetSelectedCandidatePair(p.a, nullptr, 0, nullptr, 0);
  if (size == RTC_ERR_NOT_AVAIL) {
    GTEST_LOG_(INFO) << "selected candidate pair not available";
  } else {
    ASSERT_GT(size, 0);
    std::string local(static_cast<std::size_t>(size), '\0'), remote(static_cast<std::size_t>(size), '\0');
    ASSERT_EQ(rtcGetSelectedCandidatePair(p.a, local.data(), size, remote.data(), size), size);
    EXPECT_THAT(local, ::testing::HasSubstr(" 127.0.0.1 "));
    EXPECT_THAT(remote, ::testing::HasSubstr(" 127.0.0.1 "));
  }
  EXPECT_EQ(rtcDeleteDataChannel(p.dc), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcDeleteDataChannel(p.remote), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcDeletePeerConnection(p.a), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcDeletePeerConnection(p.b), RTC_ERR_SUCCESS);
  // Detaches the logger before the count is read, so the callback does not stay installed for
  // later tests.
  rtcInitLogger(RTC_LOG_NONE, nullptr);
  EXPECT_GT(g_transport_lines.load(), 0);
}

TEST_F(GstLibraryTest, DeletingWithTrafficInFlightIsClean) {
  auto& log_a = new_log();
  auto& log_b = new_log();
  auto& channel_a = new_log();
  auto& channel_b = new_log();
  const auto p = join(log_a, log_b, channel_a, channel_b);
  ASSERT_GT(p.remote, 0);
  const std::string payload(16 * 1024, 'x');
  // Queues 50 messages of 16 KiB, 800 KiB, in each direction. Results are not checked, since the
  // test needs pending traffic rather than delivery.
  for (int i = 0; i < 50; ++i) {
    rtcSendMessage(p.dc, payload.data(), static_cast<int>(payload.size()));
    rtcSendMessage(p.remote, payload.data(), static_cast<int>(payload.size()));
  }
  // Connections first, then their channels, while messages are still on their way.
  EXPECT_EQ(rtcDeletePeerConnection(p.b), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcDeletePeerConnection(p.a), RTC_ERR_SUCCESS);
  const auto events_after = channel_b.events().size();
  EXPECT_EQ(rtcDeleteDataChannel(p.remote), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcDeleteDataChannel(p.dc), RTC_ERR_SUCCESS);
  EXPECT_GE(channel_b.events().size(), events_after);
  // A deleted channel's id must be refused with an error code, not reach the freed channel.
  EXPECT_EQ(rtcSendMessage(p.dc, "x", 1), RTC_ERR_INVALID);
}

}  // namespace
}  // namespace tovanta::datachannel
