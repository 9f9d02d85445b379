// The data-channel library over the in-memory engine.

#include "datachannel/library/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <stdexcept>

#include "datachannel/binding_support.h"
#include "datachannel/library/rtc.h"
#include "datachannel/library_support.h"
#include "datachannel/peerconnection.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_webrtc.h"

namespace tovanta::datachannel {
namespace {

using test::CallbackLog;
using test::watch_channel;
using test::watch_peer;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Not;

// Each test gets its own fake engine and fake clock, with the library started over them and
// stopped afterwards. Tests drive the C functions by integer id and reach into `engine` for what
// the C side can't show or cause. Because the engine is fresh, `engine->connection(0)` belongs to
// the first create_pc() of the test and `connection(1)` to the second.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_shared<fakes::FakeWebrtcEngine>();
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_TRUE(library::start(engine, clock));
  }
  // TearDown runs before the fixture's members are destroyed, so the clock, the engine and the
  // logs are still there while the library stops.
  void TearDown() override { library::stop(); }

  // The config is zeroed first, so a test that passes no address gets a null `bindAddress` and
  // zero in the other fields.
  int create_pc(const char* bind = nullptr) {
    rtcConfiguration config{};
    config.bindAddress = bind;
    return rtcCreatePeerConnection(&config);
  }
  // Reads a text in two calls: a null buffer asks for the size, the second call fills it. The size
  // counts the terminating NUL, so "offer" gives 6. An error code comes back as text, such as
  // "<-1>" for -1, so a failed comparison shows the code instead of an empty string.
  std::string text_of(int (*getter)(int, char*, int), int id) {
    const int size = getter(id, nullptr, 0);
    if (size < 0) return "<" + std::to_string(size) + ">";
    // Filled with 'x' so that the check on the last byte proves the getter wrote the terminator
    // itself.
    std::string buffer(static_cast<std::size_t>(size), 'x');
    EXPECT_EQ(getter(id, buffer.data(), size), size);
    EXPECT_EQ(buffer.back(), '\0');
    buffer.pop_back();
    return buffer;
  }
  // Offers from `a`, answers from `b`, connects both (the fake engine connects on the answer).
  void connect(int a, int b) {
    // `a` must already have a data channel: creating one is what gives it a local description. A
    // failed ASSERT in here leaves only this helper, and the calling test goes on.
    const std::string offer = text_of(rtcGetLocalDescription, a);
    ASSERT_EQ(rtcSetRemoteDescription(b, offer.c_str(), "offer"), RTC_ERR_SUCCESS);
    const std::string answer = text_of(rtcGetLocalDescription, b);
    ASSERT_EQ(rtcSetRemoteDescription(a, answer.c_str(), "answer"), RTC_ERR_SUCCESS);
  }

  // Callback logs outlive the test body: objects still alive are deleted by TearDown.
  CallbackLog& new_log() { return logs.emplace_back(); }

  // Time on this clock moves only when a test advances it, so the deadline test needs no real
  // waiting.
  std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();
  std::shared_ptr<fakes::FakeWebrtcEngine> engine;
  // A deque keeps references to its elements valid when another is added at the end. With a
  // vector, a second new_log() could leave the first log's reference dangling.
  std::deque<CallbackLog> logs;
};

// Connections and channels draw from one counter. If `pc` is n, then `dc` is n+1 and `pc2` is n+2;
// after the first two are deleted the next id is still n+3.
TEST_F(LibraryTest, IdsAreSharedNeverReusedAndUnknownOnesRefused) {
  const int pc = create_pc();
  const int dc = rtcCreateDataChannelEx(pc, "lane", nullptr);
  const int pc2 = create_pc();
  EXPECT_GT(pc, 0);
  EXPECT_EQ(dc, pc + 1);
  EXPECT_EQ(pc2, dc + 1);
  EXPECT_EQ(rtcDeleteDataChannel(dc), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcDeletePeerConnection(pc), RTC_ERR_SUCCESS);
  const int pc3 = create_pc();
  EXPECT_EQ(pc3, pc2 + 1);

  // Two deleted ids, one that was not handed out and a negative one must look the same to the
  // caller, whichever kind of object the function expects.
  for (int gone : {pc, dc, 9999, -1}) {
    EXPECT_EQ(rtcDeletePeerConnection(gone), RTC_ERR_INVALID) << gone;
    EXPECT_EQ(rtcDeleteDataChannel(gone), RTC_ERR_INVALID);
    EXPECT_EQ(rtcSetLocalDescription(gone, "offer"), RTC_ERR_INVALID);
    EXPECT_EQ(rtcGetLocalDescription(gone, nullptr, 0), RTC_ERR_INVALID);
    EXPECT_EQ(rtcGetDataChannelLabel(gone, nullptr, 0), RTC_ERR_INVALID);
    EXPECT_EQ(rtcSendMessage(gone, "x", 1), RTC_ERR_INVALID);
    EXPECT_EQ(rtcSetOpenCallback(gone, nullptr), RTC_ERR_INVALID);
    EXPECT_EQ(rtcCreateDataChannelEx(gone, "l", nullptr), RTC_ERR_INVALID);
  }
  // A connection id is not a channel id and the other way round.
  EXPECT_EQ(rtcGetDataChannelStream(pc3), RTC_ERR_INVALID);
  EXPECT_EQ(rtcSetLocalDescriptionCallback(pc3 + 1, nullptr), RTC_ERR_INVALID);
}

TEST_F(LibraryTest, GettersSizeTheirTexts) {
  const int pc = create_pc();
  // The connection exists, so the answer is "not available" rather than "invalid": there is no
  // description until a channel is created, and no pair until one is selected.
  EXPECT_EQ(rtcGetLocalDescription(pc, nullptr, 0), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(rtcGetLocalDescriptionType(pc, nullptr, 0), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(rtcGetSelectedCandidatePair(pc, nullptr, 0, nullptr, 0), RTC_ERR_NOT_AVAIL);

  rtcDataChannelInit init{};
  init.protocol = "";
  const int dc = rtcCreateDataChannelEx(pc, "thumbs", &init);
  // "offer" is 5 characters plus the terminator, so 6 is the size asked for and the 5-byte buffer
  // below is one too short.
  EXPECT_EQ(rtcGetLocalDescriptionType(pc, nullptr, 0), 6);
  char small[5] = {};
  EXPECT_EQ(rtcGetLocalDescriptionType(pc, small, 5), RTC_ERR_TOO_SMALL);
  EXPECT_EQ(text_of(rtcGetLocalDescriptionType, pc), "offer");
  EXPECT_TRUE(text_of(rtcGetLocalDescription, pc).starts_with("v=0"));
  EXPECT_EQ(rtcGetDataChannelLabel(dc, nullptr, 0), 7);
  EXPECT_EQ(text_of(rtcGetDataChannelLabel, dc), "thumbs");
  EXPECT_EQ(rtcGetDataChannelProtocol(dc, nullptr, 0), 1);  // the empty protocol
  EXPECT_EQ(text_of(rtcGetDataChannelProtocol, dc), "");

  // Local comes first, remote second. Port, type and priority differ between the two, so swapped
  // outputs would fail the comparisons below.
  engine->connections().front()->set_selected_candidates(platform::webrtc::SelectedCandidates{
      {"127.0.0.1", 40000, "udp", "host", 2122260223}, {"127.0.0.1", 40001, "udp", "prflx", 1845501695}});
  const int size = rtcGetSelectedCandidatePair(pc, nullptr, 0, nullptr, 0);
  ASSERT_GT(size, 0);
  std::string local(static_cast<std::size_t>(size), '\0'), remote(static_cast<std::size_t>(size), '\0');
  EXPECT_EQ(rtcGetSelectedCandidatePair(pc, local.data(), size - 1, remote.data(), size - 1), RTC_ERR_TOO_SMALL);
  EXPECT_EQ(rtcGetSelectedCandidatePair(pc, local.data(), size, remote.data(), size), size);
  // The transport was given as "udp" and is printed in upper case here, unlike in the gathered
  // candidates that the negotiation test looks at.
  EXPECT_STREQ(local.c_str(), "candidate:1 1 UDP 2122260223 127.0.0.1 40000 typ host");
  EXPECT_STREQ(remote.c_str(), "candidate:1 1 UDP 1845501695 127.0.0.1 40001 typ prflx");
}

// No call asks for an offer or an answer: creating the channel makes the offer, and setting the
// remote offer makes the answer. Both descriptions can be read as soon as the call that caused
// them returns.
TEST_F(LibraryTest, NegotiatesByItself) {
  auto& log_a = new_log();
  auto& log_b = new_log();
  const int a = create_pc();
  const int b = create_pc();
  watch_peer(a, log_a);
  watch_peer(b, log_b);
  rtcDataChannelInit init{};
  // The remote end reads these back below: unordered, unreliable, and 2 as the limit of
  // retransmits.
  init.reliability = {true, true, 0, 2};
  init.protocol = "bin";
  const int dc = rtcCreateDataChannelEx(a, "thumbs", &init);
  ASSERT_GT(dc, 0);
  // The offer is in place before the call returned.
  EXPECT_EQ(text_of(rtcGetLocalDescriptionType, a), "offer");
  EXPECT_EQ(rtcSetLocalDescription(a, "offer"), RTC_ERR_SUCCESS);  // already in effect
  // A known type that doesn't fit the current state is a failure; a word that is no type at all is
  // an invalid argument.
  EXPECT_EQ(rtcSetLocalDescription(a, "answer"), RTC_ERR_FAILURE);
  EXPECT_EQ(rtcSetLocalDescription(a, "bogus"), RTC_ERR_INVALID);

  const std::string offer = text_of(rtcGetLocalDescription, a);
  ASSERT_EQ(rtcSetRemoteDescription(b, offer.c_str(), "offer"), RTC_ERR_SUCCESS);
  // The answer too.
  EXPECT_EQ(text_of(rtcGetLocalDescriptionType, b), "answer");
  EXPECT_EQ(rtcSetLocalDescription(b, "answer"), RTC_ERR_SUCCESS);
  const std::string answer = text_of(rtcGetLocalDescription, b);
  ASSERT_EQ(rtcSetRemoteDescription(a, answer.c_str(), "answer"), RTC_ERR_SUCCESS);

  ASSERT_TRUE(log_a.wait_for_event("description:offer"));
  ASSERT_TRUE(log_b.wait_for_event("description:answer"));
  // The event ends in the id the library gave the remote channel, which the test can't know yet,
  // so only the prefix is matched.
  ASSERT_TRUE(log_b.wait_for([](const auto& e) {
    return std::any_of(e.begin(), e.end(), [](auto& x) { return x.starts_with("channel:"); });
  }));
  // The description comes before the candidates gathered for it.
  const auto events = log_a.events();
  // The iterators point into `events`, a copy taken once. Calling `log_a.events()` again for each
  // search would compare positions in different containers.
  const auto description = std::find(events.begin(), events.end(), "description:offer");
  const auto candidate = std::find_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("cand:"); });
  ASSERT_NE(candidate, events.end());
  EXPECT_LT(description, candidate);
  EXPECT_TRUE(candidate->starts_with("cand:candidate:1 1 udp"));

  // The remote channel as the remote peer opened it.
  std::string remote_event;
  for (const auto& e : log_b.events())
    if (e.starts_with("channel:")) remote_event = e;
  // "channel:" has 8 characters, so what follows from index 8 is the id.
  const int remote = std::stoi(remote_event.substr(8));
  EXPECT_EQ(text_of(rtcGetDataChannelLabel, remote), "thumbs");
  EXPECT_EQ(text_of(rtcGetDataChannelProtocol, remote), "bin");
  rtcReliability reliability{};
  ASSERT_EQ(rtcGetDataChannelReliability(remote, &reliability), RTC_ERR_SUCCESS);
  EXPECT_TRUE(reliability.unordered && reliability.unreliable);
  EXPECT_EQ(reliability.maxRetransmits, 2u);
  EXPECT_GE(rtcGetDataChannelStream(remote), 0);
  // The two ends have different ids in the library's table but share one stream number on the
  // connection.
  EXPECT_EQ(rtcGetDataChannelStream(remote), rtcGetDataChannelStream(dc));
}

// Sends one message each way over a connected pair and checks that what is called back, for peers
// and channels alike, arrives on the library's callback thread.
TEST_F(LibraryTest, CarriesMessagesAndCallsBackOnItsOwnThread) {
  auto& log_a = new_log();
  auto& log_b = new_log();
  auto& channel_a = new_log();
  auto& channel_b = new_log();
  const int a = create_pc();
  const int b = create_pc();
  watch_peer(a, log_a);
  watch_peer(b, log_b);
  const int dc = rtcCreateDataChannelEx(a, "lane", nullptr);
  watch_channel(dc, channel_a);
  int remote = 0;
  // Set before connect(), since the announcement of the channel can arrive as soon as the two
  // sides are joined. The hook runs on the callback thread and writes `remote` there.
  log_b.hook = [&](const std::string& event) {
    // Registered inside the announcing callback: every event of the channel follows.
    if (event.starts_with("channel:")) {
      remote = std::stoi(event.substr(8));
      watch_channel(remote, channel_b);
    }
  };
  connect(a, b);
  ASSERT_TRUE(channel_a.wait_for_event("open:" + std::to_string(dc)));
  ASSERT_TRUE(log_b.wait_for([](const auto& e) { return !e.empty(); }));
  // `channel_b` gets events only after the hook has stored the id and registered the callbacks, so
  // once this wait succeeds `remote` can be used below.
  ASSERT_TRUE(channel_b.wait_for([](const auto& e) { return !e.empty() && e.front().starts_with("open:"); }));

  // A size of 4 sends those bytes as binary, including the zero byte in the middle; -1 means a
  // NUL-terminated text.
  EXPECT_EQ(rtcSendMessage(dc, "ab\0c", 4), RTC_ERR_SUCCESS);
  EXPECT_EQ(rtcSendMessage(remote, "hello", -1), RTC_ERR_SUCCESS);
  // The length is given because the literal holds a zero byte: 7 characters of "binary:" plus 4
  // bytes of payload make 11. Without it the string would end after "ab".
  ASSERT_TRUE(channel_b.wait_for_event(std::string("binary:ab\0c", 11)));
  ASSERT_TRUE(channel_a.wait_for_event("text:hello"));

  // Each log notes the name of the thread its callbacks ran on. One callback made directly on the
  // test's or the engine's thread would break the match.
  for (auto* log : {&log_a, &log_b, &channel_a, &channel_b})
    EXPECT_THAT(log->threads(), Each(std::string(library::kCallbackThreadName)));
}

// Nobody listens while the channel opens and receives a message. Registering the callbacks later
// must still deliver both events, in the order they happened.
TEST_F(LibraryTest, EventsBeforeTheCallbacksAreKeptForThem) {
  auto& channel_a = new_log();
  const int a = create_pc();
  const int b = create_pc();
  const int dc = rtcCreateDataChannelEx(a, "lane", nullptr);
  connect(a, b);
  // The second connection is `b`, and its only channel is the far end of `dc`, so what is sent
  // here arrives at `dc`.
  auto remote = engine->connection(1)->data_channels().at(0);
  remote->send(std::vector<std::uint8_t>{'x'});
  // The channel opened and got a message before anyone listened.
  watch_channel(dc, channel_a);
  ASSERT_TRUE(channel_a.wait_for([](const auto& e) { return e.size() == 2; }));
  EXPECT_THAT(channel_a.events(), ElementsAre("open:" + std::to_string(dc), "binary:x"));
}

// Two kinds of refusal are kept apart: a well-formed candidate that comes too early is a failure,
// and a malformed one is an invalid argument.
TEST_F(LibraryTest, CandidatesAreCheckedAndNeedARemoteDescription) {
  const int a = create_pc();
  const std::string good = "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host";
  EXPECT_EQ(rtcAddRemoteCandidate(a, good.c_str(), "0"), RTC_ERR_FAILURE);  // no remote description yet
  const int b = create_pc();
  rtcCreateDataChannelEx(a, "lane", nullptr);
  const std::string offer = text_of(rtcGetLocalDescription, a);
  ASSERT_EQ(rtcSetRemoteDescription(b, offer.c_str(), "offer"), RTC_ERR_SUCCESS);
  // `b` has its remote description by now, so only the text can be at fault. The strings cover
  // missing fields, an unknown transport or type, a priority that is no number, a port above
  // 65535, an attribute without its value, doubled or trailing spaces, stray characters in the
  // address and text before the prefix.
  for (const char* bad : {"", "candidate:", "candidate:1 1 udp 1 127.0.0.1 40000 typ", "candidate:1 1 udp 1 127.0.0.1",
                          "candidate:1 1 sctp 1 127.0.0.1 40000 typ host", "candidate:1 1 udp x 127.0.0.1 1 typ host",
                          "candidate:1 1 udp 1 127.0.0.1 70000 typ host", "candidate:1 1 udp 1 127.0.0.1 1 typ cave",
                          "candidate:1 1 udp 1 127.0.0.1 1 typ host raddr", "candidate:1  1 udp 1 127.0.0.1 1 typ host",
                          "candidate:1 1 udp 1 127.0.0.1 1 typ host ", "candidate:1 1 udp 1 1;rm 1 typ host",
                          "xcandidate:1 1 udp 1 127.0.0.1 1 typ host"})
    EXPECT_EQ(rtcAddRemoteCandidate(b, bad, "0"), RTC_ERR_INVALID) << bad;
  EXPECT_EQ(rtcAddRemoteCandidate(b, good.c_str(), "0"), RTC_ERR_SUCCESS);
  // A leading "a=" is accepted and dropped, while the attributes after the type are kept, as the
  // stored text checked below shows.
  EXPECT_EQ(rtcAddRemoteCandidate(b, ("a=" + good + " generation 0 ufrag Ab+/").c_str(), "0"), RTC_ERR_SUCCESS);
  // The transport may be in upper case, and an IPv6 address is accepted.
  EXPECT_EQ(rtcAddRemoteCandidate(b, "candidate:2 1 TCP 1 ::1 9 typ host tcptype active", "0"), RTC_ERR_SUCCESS);
  // Three accepted calls, three entries: none of the refused strings, nor the early one for `a`,
  // was added here.
  ASSERT_EQ(engine->connection(1)->remote_candidates().size(), 3u);
  EXPECT_EQ(engine->connection(1)->remote_candidates()[1].candidate, good + " generation 0 ufrag Ab+/");
  EXPECT_EQ(engine->connection(1)->remote_candidates()[0].sdp_mid, "0");
}

TEST_F(LibraryTest, RefusesWhatTheEngineCannotHonour) {
  rtcSctpSettings sctp{};
  EXPECT_EQ(rtcSetSctpSettings(&sctp), RTC_ERR_NOT_AVAIL);
  // Changes one field of an otherwise zeroed config. A zeroed config is accepted elsewhere in
  // these tests, so a refusal can only come from the edited field.
  const auto refused = [this](auto edit) {
    rtcConfiguration config{};
    edit(config);
    return rtcCreatePeerConnection(&config);
  };
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.enableIceTcp = true; }), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.enableIceUdpMux = true; }), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.iceTransportPolicy = RTC_TRANSPORT_POLICY_RELAY; }), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.portRangeBegin = 1000; }), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.mtu = 1200; }), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.maxMessageSize = 65536; }), RTC_ERR_NOT_AVAIL);
  EXPECT_EQ(refused([](rtcConfiguration& c) { c.disableAutoNegotiation = true; }), RTC_ERR_NOT_AVAIL);
  // The refusal has to come before the engine is asked for a connection; otherwise a
  // half-configured one would be left behind.
  EXPECT_TRUE(engine->connections().empty());
}

// The logger callback is a lambda without captures, handed over as a plain C callback, so the
// lines it collects have to live in globals. The mutex covers lines that arrive from another
// thread.
std::mutex g_lines_mutex;
std::vector<std::pair<int, std::string>> g_lines;

TEST_F(LibraryTest, LogsItsOwnLinesAndTheEnginesThroughTheLogger) {
  rtcInitLogger(RTC_LOG_DEBUG, [](rtcLogLevel level, const char* message) {
    std::lock_guard lock(g_lines_mutex);
    g_lines.emplace_back(level, message);
  });
  // The chosen level is passed down to the engine as well, not just applied to the library's own
  // lines.
  EXPECT_EQ(engine->log_level(), platform::webrtc::EngineLogLevel::debug);
  engine->log(platform::webrtc::EngineLogLevel::info, "webrtcbin: hello");
  // Verbose is finer than debug, so this line must be dropped on the way to the callback.
  engine->log(platform::webrtc::EngineLogLevel::verbose, "nice: too fine");
  rtcSctpSettings sctp{};
  // Called for the warning it logs; its return code is checked in another test.
  rtcSetSctpSettings(&sctp);
  {
    // The lock lives in its own block so that it is released before the logger is changed below.
    // The callback takes the same mutex, so a line logged during that call would otherwise block.
    std::lock_guard lock(g_lines_mutex);
    EXPECT_THAT(g_lines, ::testing::Contains(std::pair<int, std::string>{RTC_LOG_INFO, "webrtcbin: hello"}));
    EXPECT_THAT(g_lines,
                ::testing::Contains(std::pair<int, std::string>{RTC_LOG_WARNING, "SCTP settings are not available"}));
    EXPECT_THAT(g_lines, Not(::testing::Contains(std::pair<int, std::string>{RTC_LOG_VERBOSE, "nice: too fine"})));
  }
  // Takes the callback off again, which also leaves the engine without a log level and keeps this
  // test's lambda out of later tests.
  rtcInitLogger(RTC_LOG_NONE, nullptr);
  EXPECT_EQ(engine->log_level(), std::nullopt);
}

TEST_F(LibraryTest, GathersOnlyOnTheBindAddress) {
  // The first connection is bound to an address and the second is not, so the two engine settings
  // can be compared by index.
  ASSERT_GT(create_pc("127.0.0.1"), 0);
  ASSERT_GT(create_pc(), 0);
  const auto settings = engine->api_settings();
  ASSERT_EQ(settings.size(), 2u);
  ASSERT_TRUE(settings[0].ip_filter);
  EXPECT_TRUE(settings[0].ip_filter("127.0.0.1"));
  EXPECT_FALSE(settings[0].ip_filter("10.0.0.2"));
  // The bind address is itself a loopback address. Without loopback the filter would have nothing
  // left to let through.
  EXPECT_TRUE(settings[0].include_loopback);
  EXPECT_FALSE(settings[1].ip_filter);
}

// Holds the callback thread inside one message callback, queues more events behind it, then
// deletes both objects. The deletes may return only when no callback of their object is running,
// and what is still queued for it must be dropped.
TEST_F(LibraryTest, NoCallbackAfterDeleteReturns) {
  auto& channel_a = new_log();
  const int a = create_pc();
  const int b = create_pc();
  const int dc = rtcCreateDataChannelEx(a, "lane", nullptr);
  connect(a, b);
  auto remote = engine->connection(1)->data_channels().at(0);

  // `entered` tells the test that the callback thread is inside the hook; `release` lets it out
  // again.
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> delete_returned = false;
  std::atomic<bool> callback_after_delete = false;
  // Only the first message blocks. The flag is checked on entry and again after the wait, so both
  // a late callback and one still running when the delete returned are caught.
  channel_a.hook = [&, first = true](const std::string& event) mutable {
    if (delete_returned) callback_after_delete = true;
    if (event.starts_with("binary:") && first) {
      first = false;
      entered.set_value();
      released.wait();
      if (delete_returned) callback_after_delete = true;
    }
  };
  // The hook is already in place here, because registering delivers the events kept since the
  // channel opened.
  watch_channel(dc, channel_a);
  auto& log_b = new_log();
  watch_peer(b, log_b);
  // Sends 'a' to 't'. The first message occupies the callback thread and the other 19 have to wait
  // behind it.
  for (int i = 0; i < 20; ++i) remote->send(std::vector<std::uint8_t>{static_cast<std::uint8_t>('a' + i)});
  entered.get_future().wait();
  const auto b_events_before = log_b.events();  // what connecting queued ran before the message callback
  // While the callback thread is busy, events of b queue up; b is deleted before they run.
  engine->connection(1)->set_states(platform::webrtc::PeerConnectionState::failed,
                                    platform::webrtc::IceConnectionState::failed);
  // This returns although the callback thread is blocked, because the running callback belongs to
  // the channel and not to `b`. A delete that waited for whatever is running would hang here, as
  // the release comes further down.
  EXPECT_EQ(rtcDeletePeerConnection(b), RTC_ERR_SUCCESS);
  // Deleting from another thread waits for the callback running now; the queued ones never run.
  auto deleting = std::async(std::launch::async, [&] {
    const int code = rtcDeleteDataChannel(dc);
    delete_returned = true;
    return code;
  });
  // A wait of zero only asks whether the delete has finished; it must still be held up by the
  // running callback.
  EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The channel leaves the table before the delete waits: only then is the callback let go.
  while (rtcGetDataChannelLabel(dc, nullptr, 0) != RTC_ERR_INVALID) std::this_thread::yield();
  release.set_value();
  EXPECT_EQ(deleting.get(), RTC_ERR_SUCCESS);
  EXPECT_FALSE(callback_after_delete);
  EXPECT_EQ(channel_a.count("binary:"), 1u);
  // A round trip through the callback queue: everything queued before has run (or was dropped).
  auto& settle = new_log();
  const int probe = create_pc();
  watch_peer(probe, settle);
  rtcCreateDataChannelEx(probe, "probe", nullptr);
  ASSERT_TRUE(settle.wait_for_event("description:offer"));
  // `b` failed before it was deleted, but that event was still queued, so its log must not have
  // grown.
  EXPECT_EQ(log_b.events(), b_events_before);
  EXPECT_EQ(channel_a.count("binary:"), 1u);
}

// A delete made from the object's own callback can't wait for that callback to end, or the
// callback thread would wait for itself. It has to succeed at once and still suppress the events
// queued behind.
TEST_F(LibraryTest, DeletingInsideItsOwnCallback) {
  auto& log_a = new_log();
  auto& channel_a = new_log();
  const int a = create_pc();
  const int b = create_pc();
  watch_peer(a, log_a);
  const int dc = rtcCreateDataChannelEx(a, "lane", nullptr);
  watch_channel(dc, channel_a);
  connect(a, b);
  // Both objects have to be through their connecting events before the hooks are set, so that the
  // hooks meet only what is sent below.
  ASSERT_TRUE(channel_a.wait_for_event("open:" + std::to_string(dc)));
  ASSERT_TRUE(log_a.wait_for_event("state:2"));

  // Each object deletes itself from the callback of an event made after the connection was set up.
  std::atomic<int> channel_code = 1, peer_code = 1;
  channel_a.hook = [&](const std::string& event) {
    if (event.starts_with("binary:")) channel_code = rtcDeleteDataChannel(dc);
  };
  log_a.hook = [&](const std::string& event) {
    if (event == "state:3") peer_code = rtcDeletePeerConnection(a);
  };
  auto remote = engine->connection(1)->data_channels().at(0);
  const auto engine_a = engine->connection(0);  // the library lets go of it when `a` is deleted
  // The first message triggers the delete and the second one must then be dropped, which is why
  // the count below is 1 and not 2. The two state changes do the same for the connection: 3
  // deletes it, 4 must not be reported.
  remote->send(std::vector<std::uint8_t>{'1'});
  remote->send(std::vector<std::uint8_t>{'2'});
  engine_a->set_states(platform::webrtc::PeerConnectionState::disconnected,
                       platform::webrtc::IceConnectionState::disconnected);
  engine_a->set_states(platform::webrtc::PeerConnectionState::failed, platform::webrtc::IceConnectionState::failed);
  auto& settle = new_log();
  const int probe = create_pc();
  watch_peer(probe, settle);
  rtcCreateDataChannelEx(probe, "probe", nullptr);
  ASSERT_TRUE(settle.wait_for_event("description:offer"));  // everything queued before has run
  EXPECT_EQ(channel_code, RTC_ERR_SUCCESS);
  EXPECT_EQ(peer_code, RTC_ERR_SUCCESS);
  EXPECT_EQ(channel_a.count("binary:"), 1u);  // nothing after the delete
  EXPECT_EQ(log_a.count("state:4"), 0u);
  // Both ids are gone from the table, just as after a delete from outside.
  EXPECT_EQ(rtcSendMessage(dc, "x", 1), RTC_ERR_INVALID);
  EXPECT_EQ(rtcGetLocalDescription(a, nullptr, 0), RTC_ERR_INVALID);
}

// The binding layer over the library over the in-memory engine: the layers together.
TEST_F(LibraryTest, BindingLayerOverTheLibrary) {
  // The event recorders are shared, so the test can still read what they collected after handing
  // them to the connections.
  auto events_a = std::make_shared<test::RecordingPeerEvents>();
  auto events_b = std::make_shared<test::RecordingPeerEvents>();
  auto& api = library_rtc_api();
  auto a = RtcPeerConnection::create(api, {{}, std::string("127.0.0.1")}, events_a).value();
  auto b = RtcPeerConnection::create(api, {}, events_b).value();
  RtcChannelInit init;
  init.reliability = {true, true, 0, 2};
  auto channel_events = std::make_shared<test::RecordingChannelEvents>();
  auto channel = a->create_data_channel("surveillance-thumbnail", init, channel_events).value();
  // No wait is needed: the offer is in place when create_data_channel returns, as with the C
  // functions.
  auto offer = a->local_session_description();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->sdp_type, SdpType::Offer);
  ASSERT_TRUE(b->set_remote_description(*offer));
  auto answer = b->local_session_description();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sdp_type, SdpType::Answer);
  ASSERT_TRUE(a->set_remote_description(*answer));
  // Waits by round trips through the callback queue: once a probe's description has been called back, every
  // callback queued before it has run.
  const auto settle = [] {
    CallbackLog probe_log;  // its connection is deleted before it goes
    rtcConfiguration config{};
    const int probe = rtcCreatePeerConnection(&config);
    watch_peer(probe, probe_log);
    rtcCreateDataChannelEx(probe, "probe", nullptr);
    EXPECT_TRUE(probe_log.wait_for_event("description:offer"));
    rtcDeletePeerConnection(probe);
  };
  // Lets the callbacks caused by connecting finish, so the far end of the channel has been
  // announced before anything is sent or looked up.
  settle();
  ASSERT_FALSE(events_b->events().empty());
  ASSERT_FALSE(channel_events->events().empty());
  const std::uint8_t bytes[] = {1, 2, 3};
  ASSERT_TRUE(channel->send(bytes));
  auto remote_events = events_b->channel_events(0);
  ASSERT_NE(remote_events, nullptr);
  settle();
  EXPECT_THAT(remote_events->messages(), ElementsAre(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(events_b->infos().at(0).label, "surveillance-thumbnail");
  // The channel was created without a protocol, and this layer reports that as no value rather
  // than as an empty string.
  EXPECT_EQ(events_b->infos().at(0).protocol, std::nullopt);
  // The handles are given up here, the channel before its connection, while the library is still
  // running; TearDown stops it only afterwards.
  channel.reset();
  a.reset();
  b.reset();
}

// An engine that never answers costs the caller one deadline on the library's clock, not its thread; the failure
// says why, and the next call starts clean.
TEST_F(LibraryTest, AnEngineThatNeverAnswersTimesOut) {
  const std::string candidate = "candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host";
  // One engine operation to stall, the side it is stalled on, and the C call that runs into it.
  struct Case {
    std::string operation;
    std::size_t stalled_connection;  // 0: the offerer, 1: the answerer
    std::function<int(int a, int b, const std::string& offer)> call;
  };
  // One C call can cover several engine operations: creating a channel needs both create_offer and
  // set_local_description, and setting a remote offer needs both set_remote_description and
  // create_answer. Each is stalled by itself, so a step without a deadline would show up.
  const std::vector<Case> cases{
      {"create_offer", 0, [](int a, int, const std::string&) { return rtcCreateDataChannelEx(a, "lane", nullptr); }},
      {"set_local_description", 0,
       [](int a, int, const std::string&) { return rtcCreateDataChannelEx(a, "lane", nullptr); }},
      {"set_remote_description", 1,
       [](int, int b, const std::string& offer) { return rtcSetRemoteDescription(b, offer.c_str(), "offer"); }},
      {"create_answer", 1,
       [](int, int b, const std::string& offer) { return rtcSetRemoteDescription(b, offer.c_str(), "offer"); }},
      {"add_remote_candidate", 1,
       [&](int, int b, const std::string&) { return rtcAddRemoteCandidate(b, candidate.c_str(), "0"); }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.operation);
    const int a = create_pc();
    const int b = create_pc();
    std::string offer;
    // When the answerer stalls, the offerer has to work normally first to supply an offer. The
    // candidate case also needs the remote description set, or the call would fail for that reason
    // before reaching the engine.
    if (c.stalled_connection == 1) {
      ASSERT_GT(rtcCreateDataChannelEx(a, "lane", nullptr), 0);
      offer = text_of(rtcGetLocalDescription, a);
      if (c.operation == "add_remote_candidate") {
        ASSERT_EQ(rtcSetRemoteDescription(b, offer.c_str(), "offer"), RTC_ERR_SUCCESS);
      }
    }
    // Each round adds two connections and deletes none, so round i owns 2i and 2i+1. For i = 2
    // with the answerer stalled this is connection 5.
    const auto stalled = engine->connection(2 * i + c.stalled_connection);
    stalled->stall_next(c.operation);
    // The call blocks until the deadline, so it runs on another thread. The timeout flag is about
    // the last call, so it is read there too, directly after it.
    auto answer = std::async(std::launch::async, [&] {
      const int code = c.call(a, b, offer);
      return std::make_pair(code, library::last_call_timed_out());
    });
    // Advancing the clock before the deadline exists would move time past nothing, and the call
    // would then wait on a clock that no longer moves.
    stalled->wait_until_stalled();  // its deadline is set before the engine is asked
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock->advance(library::kEngineAnswerDeadline);
    EXPECT_EQ(answer.get(), std::make_pair(RTC_ERR_FAILURE, true));
    // The expired deadline must not leave a timer behind, since the next round uses the same
    // clock.
    EXPECT_EQ(clock->pending_timers(), 0u);
  }
  // A call refused for another reason must not be reported as a timeout, even after the timeouts
  // above.
  EXPECT_EQ(rtcSetLocalDescription(create_pc(), "bogus"), RTC_ERR_INVALID);
  EXPECT_FALSE(library::last_call_timed_out());
}

// Whatever a C function meets inside (an engine or a fake that throws) comes back as its code, never as an
// exception into the caller's thread; both void functions survive it too.
bool g_throw_invalid = false;
std::vector<std::string> g_entered;
// Notes which C function was entered, then throws. The name is stored before the throw, so it is
// there even though the function does not get any further.
void throwing_probe(const char* entry) {
  g_entered.emplace_back(entry);
  if (g_throw_invalid) throw std::invalid_argument("bad argument");
  throw std::runtime_error("engine fault");
}

TEST_F(LibraryTest, EveryCFunctionAnswersWhatIsThrownInsideWithItsCode) {
  // Both objects are made before the probe is installed, because from then on each listed function
  // throws on entry.
  const int pc = create_pc();
  ASSERT_GT(pc, 0);
  const int dc = rtcCreateDataChannelEx(pc, "chat", nullptr);
  ASSERT_GT(dc, 0);
  char buffer[64];
  rtcReliability reliability{};
  rtcConfiguration config{};
  // Each name must match what the function passes to the probe. The two deletes may stand in the
  // middle of the list because the throw comes before any work; if one went through, the label
  // check at the end would fail or the later codes would differ. A newly added C function needs an
  // entry here to be covered.
  const std::vector<std::pair<std::string, std::function<int()>>> entries = {
      {"rtcSetSctpSettings", [] { return rtcSetSctpSettings(nullptr); }},
      {"rtcCreatePeerConnection", [&] { return rtcCreatePeerConnection(&config); }},
      {"rtcDeletePeerConnection", [&] { return rtcDeletePeerConnection(pc); }},
      {"rtcSetLocalDescriptionCallback", [&] { return rtcSetLocalDescriptionCallback(pc, nullptr); }},
      {"rtcSetLocalCandidateCallback", [&] { return rtcSetLocalCandidateCallback(pc, nullptr); }},
      {"rtcSetStateChangeCallback", [&] { return rtcSetStateChangeCallback(pc, nullptr); }},
      {"rtcSetGatheringStateChangeCallback", [&] { return rtcSetGatheringStateChangeCallback(pc, nullptr); }},
      {"rtcSetSignalingStateChangeCallback", [&] { return rtcSetSignalingStateChangeCallback(pc, nullptr); }},
      {"rtcSetIceStateChangeCallback", [&] { return rtcSetIceStateChangeCallback(pc, nullptr); }},
      {"rtcSetDataChannelCallback", [&] { return rtcSetDataChannelCallback(pc, nullptr); }},
      {"rtcSetLocalDescription", [&] { return rtcSetLocalDescription(pc, "offer"); }},
      {"rtcSetRemoteDescription", [&] { return rtcSetRemoteDescription(pc, "v=0", "answer"); }},
      {"rtcAddRemoteCandidate", [&] { return rtcAddRemoteCandidate(pc, "candidate:1", "0"); }},
      {"rtcGetLocalDescription", [&] { return rtcGetLocalDescription(pc, buffer, sizeof buffer); }},
      {"rtcGetLocalDescriptionType", [&] { return rtcGetLocalDescriptionType(pc, buffer, sizeof buffer); }},
      {"rtcGetSelectedCandidatePair",
       [&] { return rtcGetSelectedCandidatePair(pc, buffer, sizeof buffer, buffer, sizeof buffer); }},
      {"rtcCreateDataChannelEx", [&] { return rtcCreateDataChannelEx(pc, "x", nullptr); }},
      {"rtcDeleteDataChannel", [&] { return rtcDeleteDataChannel(dc); }},
      {"rtcSetOpenCallback", [&] { return rtcSetOpenCallback(dc, nullptr); }},
      {"rtcSetClosedCallback", [&] { return rtcSetClosedCallback(dc, nullptr); }},
      {"rtcSetErrorCallback", [&] { return rtcSetErrorCallback(dc, nullptr); }},
      {"rtcSetMessageCallback", [&] { return rtcSetMessageCallback(dc, nullptr); }},
      {"rtcSetBufferedAmountLowCallback", [&] { return rtcSetBufferedAmountLowCallback(dc, nullptr); }},
      {"rtcSetAvailableCallback", [&] { return rtcSetAvailableCallback(dc, nullptr); }},
      {"rtcSendMessage", [&] { return rtcSendMessage(dc, "x", 1); }},
      {"rtcGetDataChannelLabel", [&] { return rtcGetDataChannelLabel(dc, buffer, sizeof buffer); }},
      {"rtcGetDataChannelProtocol", [&] { return rtcGetDataChannelProtocol(dc, buffer, sizeof buffer); }},
      {"rtcGetDataChannelReliability", [&] { return rtcGetDataChannelReliability(dc, &reliability); }},
      {"rtcGetDataChannelStream", [&] { return rtcGetDataChannelStream(dc); }},
      {"rtcInitLogger", [] { return rtcInitLogger(RTC_LOG_NONE, nullptr), RTC_ERR_FAILURE; }},
      {"rtcSetUserPointer", [&] { return rtcSetUserPointer(pc, nullptr), RTC_ERR_FAILURE; }},
  };
  library::set_entry_probe(throwing_probe);
  // The first round throws a runtime_error, which must become RTC_ERR_FAILURE; the second throws
  // an invalid_argument, which must become RTC_ERR_INVALID.
  for (const bool invalid : {false, true}) {
    g_throw_invalid = invalid;
    for (const auto& [name, call] : entries) {
      g_entered.clear();
      const int code = call();
      // Exactly one name is expected: a C function that went through another one would enter the
      // probe under a second name, or under the wrong one.
      EXPECT_EQ(g_entered, std::vector<std::string>{name});
      // These two return void, and their table entries supply a fixed code only to fit the type.
      // For them it is enough that no exception came out.
      if (!name.starts_with("rtcInitLogger") && !name.starts_with("rtcSetUserPointer")) {
        EXPECT_EQ(code, invalid ? RTC_ERR_INVALID : RTC_ERR_FAILURE) << name;
      }
    }
  }
  // The probe has to go before the label is read, since that getter would throw inside as well,
  // and before the next test.
  library::set_entry_probe(nullptr);
  // Nothing was done: the objects are still there.
  EXPECT_EQ(text_of(rtcGetDataChannelLabel, dc), "chat");
}

}  // namespace
}  // namespace tovanta::datachannel
