// The binding layer over the scripted C API.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "datachannel/binding_support.h"
#include "datachannel/peerconnection.h"
#include "datachannel/sdp.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_rtc_api.h"

namespace tovanta::datachannel {
namespace {

using test::kOfferSdp;
using test::RecordingChannelEvents;
using test::RecordingPeerEvents;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Joins a scripted C library, a recording handler and a log capture, so a test can follow one call
// or callback through the binding layer and see the library calls, handler events and log lines it
// causes.
class BindingTest : public ::testing::Test {
 protected:
  // The library's logger setup is remembered for the whole process. Resetting it before and after
  // each test lets the next connection install the logger again, whatever ran earlier.
  void SetUp() override { testing::reset_rtc_logging(); }
  void TearDown() override { testing::reset_rtc_logging(); }

  // The handler is shared with the fixture, so events stay readable after the connection is gone.
  // A failed creation marks the test as failed and returns null.
  std::unique_ptr<RtcPeerConnection> connect(RtcPeerConfig config = {}) {
    auto created = RtcPeerConnection::create(api, config, events);
    EXPECT_TRUE(created.has_value());
    return created ? std::move(*created) : nullptr;
  }
  // All three parts must match exactly. Messages that contain an address are compared by prefix
  // and suffix in the tests instead.
  bool logged(log::Level level, std::string_view target, std::string_view message) {
    for (const auto& r : capture.sink().records())
      if (r.level == level && r.target == target && r.message == message) return true;
    return false;
  }
  std::size_t lines_under(std::string_view target) {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : capture.sink().records()) n += r.target == target;
    return n;
  }

  // Members are destroyed from the bottom up: the recorder, which may still own channels, goes
  // before the library those channels call, and the capture goes last, so late deletion errors are
  // still recorded.
  fakes::ScopedCapture capture{log::Level::trace};
  fakes::FakeRtcApi api;
  std::shared_ptr<RecordingPeerEvents> events = std::make_shared<RecordingPeerEvents>();
};

TEST(DatachannelErrorTest, CodesBecomeErrorsWithTheirTexts) {
  struct Case {
    int code;
    DatachannelError::Kind kind;
    const char* display;
    const char* diagnostic;
  };
  // Display and diagnostic texts differ for two kinds: -2 reads "RuntimeError" in one and
  // "Runtime" in the other, and unknown codes follow the same pattern. Both -5 and -100 end up as
  // Unknown.
  for (const auto& c : {Case{-1, DatachannelError::Kind::InvalidArg, "InvalidArg", "InvalidArg"},
                        Case{-2, DatachannelError::Kind::Runtime, "RuntimeError", "Runtime"},
                        Case{-3, DatachannelError::Kind::NotAvailable, "NotAvailable", "NotAvailable"},
                        Case{-4, DatachannelError::Kind::TooSmall, "TooSmall", "TooSmall"},
                        Case{-5, DatachannelError::Kind::Unknown, "UnknownError", "Unknown"},
                        Case{-100, DatachannelError::Kind::Unknown, "UnknownError", "Unknown"}}) {
    auto result = check(c.code);
    ASSERT_FALSE(result) << c.code;
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().display(), c.display);
    EXPECT_EQ(result.error().diagnostic(), c.diagnostic);
  }
  // Codes that are not errors pass through as the value, since the library also returns handles
  // and sizes this way.
  EXPECT_EQ(check(7).value(), 7);
  // The diagnostic form quotes and escapes the text, so the inner quote gains a backslash.
  EXPECT_EQ(DatachannelError::bad_string("x\"y").diagnostic(), R"(BadString("x\"y"))");
  EXPECT_EQ(PeerConnectionId{3}.diagnostic(), "PeerConnectionId(3)");
  EXPECT_EQ(DataChannelId{4}.diagnostic(), "DataChannelId(4)");
}

TEST_F(BindingTest, EveryLibraryCodeReachesTheCaller) {
  auto pc = connect();
  for (int code : {-1, -2, -3, -4, -5, -100}) {
    // Both functions are scripted anew for each code, so every round tests one code on two
    // different calls.
    api.script("rtcSetLocalDescription", code);
    api.script("rtcAddRemoteCandidate", code);
    auto set = pc->set_local_description(SdpType::Offer);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), DatachannelError::from_code(code));
    EXPECT_EQ(pc->add_remote_candidate("candidate:1", "0").error(), DatachannelError::from_code(code));
  }
}

TEST(SdpTypeTest, ParsesExactlyTheFourWords) {
  EXPECT_EQ(parse_sdp_type("answer").value(), SdpType::Answer);
  EXPECT_EQ(parse_sdp_type("offer").value(), SdpType::Offer);
  EXPECT_EQ(parse_sdp_type("pranswer").value(), SdpType::Pranswer);
  EXPECT_EQ(parse_sdp_type("rollback").value(), SdpType::Rollback);
  // The match is exact: no change of case and no trimming of blanks.
  for (const char* bad : {"Offer", "OFFER", "", " offer", "offer "})
    EXPECT_EQ(parse_sdp_type(bad).error().kind(), DatachannelError::Kind::InvalidArg) << bad;
}

TEST(SdpTest, ParsesAndWritesWithCrLf) {
  // Input with bare line feeds is accepted, but writing always uses CRLF.
  auto session = parse_sdp("v=0\no=- 1 2 IN IP4 0.0.0.0\ns=-\nt=0 0\nm=application 9 UDP/DTLS/SCTP x\na=mid:0\n");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(write_sdp(*session),
            "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP x\r\na=mid:0\r\n");
  // Comparing the sessions, not the texts, shows that nothing is lost on a second pass.
  EXPECT_EQ(parse_sdp(write_sdp(*session)).value(), *session);
}

TEST(SdpTest, RefusesBrokenSessions) {
  // A valid start that lacks the timing line, so each case built on it fails for what it adds or
  // leaves out.
  const std::string head = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\n";
  // substr(5) cuts off "v=0" with its CRLF, five characters, so that a different version line can
  // take its place. The last case has all its lines but puts the media before the timing.
  for (const std::string& bad :
       {std::string(""), std::string("hello"), std::string("v=1\r\n") + head.substr(5) + "t=0 0\r\n",
        std::string("o=- 1 2 IN IP4 0.0.0.0\r\nv=0\r\ns=-\r\nt=0 0\r\n"),
        std::string("v=0\r\no=- x 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"),
        std::string("v=0\r\no=- 1 2 IN\r\ns=-\r\nt=0 0\r\n"), head,                     // no timing
        head + "t=0\r\n", head + "t=0 0\r\nm=application\r\n",                          // short lines
        head + "t=0 0\r\nm=application x UDP 5000\r\n", head + "t=0 0\r\n\r\na=x\r\n",  // empty line
        head + "t=0 0\r\nA=x\r\n", head + "t=0 0\r\nax\r\n", head + "m=video 9 RTP/AVP 96\r\nt=0 0\r\n"}) {
    EXPECT_FALSE(parse_sdp(bad)) << bad;
  }
}

TEST_F(BindingTest, CreatesWithTheConfigRecordAndTheSevenCallbacksInOrder) {
  RtcPeerConfig config;
  config.ice_servers = {"stun:a.example:3478", "stun:b.example:3478"};
  config.bind_address = "127.0.0.1";
  auto pc = connect(config);
  ASSERT_NE(pc, nullptr);
  // The logger comes first so that it can report on the creation itself. The user pointer is set
  // before any callback because callbacks need it to find their connection.
  EXPECT_THAT(
      api.call_names(),
      ElementsAre("rtcInitLogger", "rtcCreatePeerConnection", "rtcSetUserPointer", "rtcSetLocalDescriptionCallback",
                  "rtcSetLocalCandidateCallback", "rtcSetStateChangeCallback", "rtcSetGatheringStateChangeCallback",
                  "rtcSetSignalingStateChangeCallback", "rtcSetIceStateChangeCallback", "rtcSetDataChannelCallback"));
  const auto seen = api.last_config();
  EXPECT_THAT(seen.ice_servers, ElementsAre("stun:a.example:3478", "stun:b.example:3478"));
  EXPECT_EQ(seen.bind_address, "127.0.0.1");
  // No proxy is passed as a null pointer, not as an empty text.
  EXPECT_EQ(seen.record.proxyServer, nullptr);
  EXPECT_EQ(seen.record.iceTransportPolicy, RTC_TRANSPORT_POLICY_ALL);
  EXPECT_FALSE(seen.record.enableIceTcp || seen.record.enableIceUdpMux || seen.record.disableAutoNegotiation ||
               seen.record.forceMediaTransport);
  // One sum covers four numbers that are expected to stay at zero, which libdatachannel takes as
  // its own default.
  EXPECT_EQ(seen.record.portRangeBegin + seen.record.portRangeEnd + seen.record.mtu + seen.record.maxMessageSize, 0);

  api.clear_calls();
  // Destroying the object makes a single library call, with no callbacks taken off one by one
  // beforehand.
  pc.reset();
  EXPECT_THAT(api.call_names(), ElementsAre("rtcDeletePeerConnection"));
}

TEST_F(BindingTest, AFailedCallbackRegistrationDeletesTheHalfBuiltConnection) {
  // The signaling callback is registered just before the ICE state callback, so a failure here
  // must leave the latter uncalled. The count of 0 below checks this.
  api.script("rtcSetSignalingStateChangeCallback", -2);
  auto created = RtcPeerConnection::create(api, {}, events);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().display(), "RuntimeError");
  const auto names = api.call_names();
  // The handle already existed when the registration failed, so the failing create has to delete
  // it; the caller receives no object that could.
  EXPECT_EQ(names.back(), "rtcDeletePeerConnection");
  EXPECT_EQ(std::count(names.begin(), names.end(), "rtcSetIceStateChangeCallback"), 0);

  api.script("rtcCreatePeerConnection", -1);
  EXPECT_EQ(RtcPeerConnection::create(api, {}, events).error().display(), "InvalidArg");
}

TEST_F(BindingTest, DeletionErrorsAreLoggedAndTheObjectReleased) {
  auto pc = connect();
  auto channel = pc->create_data_channel("lane", {}, std::make_shared<RecordingChannelEvents>());
  ASSERT_TRUE(channel);
  api.script("rtcDeletePeerConnection", -2);
  api.script("rtcDeleteDataChannel", -3);
  // A weak pointer watches the handler without keeping it alive. Once the fixture's share is
  // dropped, only the connection can still hold it.
  const std::weak_ptr<RecordingPeerEvents> handler = events;
  events.reset();
  // The channel goes first, then its connection. Both deletions are scripted to fail, and neither
  // failure may escape from a destructor.
  channel->reset();
  pc.reset();
  // Expired even though the library refused the deletion: the handler is released regardless of
  // the result.
  EXPECT_TRUE(handler.expired());
  bool pc_line = false, dc_line = false;
  for (const auto& r : capture.sink().records()) {
    // The text holds the object's address after "0x", which changes from run to run, so only the
    // parts around it are compared. The fake numbers its handles in order: the connection is 1 and
    // the channel 2.
    pc_line |= r.target == kPeerConnectionTarget && r.level == log::Level::error &&
               r.message.starts_with("Error while dropping RtcPeerConnection id=PeerConnectionId(1) 0x") &&
               r.message.ends_with(": RuntimeError");
    dc_line |= r.target == kDataChannelTarget && r.level == log::Level::error &&
               r.message.starts_with("Error while dropping RtcDataChannel id=DataChannelId(2) 0x") &&
               r.message.ends_with(": NotAvailable");
  }
  EXPECT_TRUE(pc_line);
  EXPECT_TRUE(dc_line);
}

TEST_F(BindingTest, AnInteriorNulFailsBeforeTheLibraryIsCalled) {
  auto pc = connect();
  api.clear_calls();
  // The explicit length keeps the text beyond the NUL: 5 characters, the NUL and 4 more make 10.
  // Positions count from zero, so the NUL is at 5.
  const std::string candidate("cand:\0rest", 10);
  auto added = pc->add_remote_candidate(candidate, "0");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "BadString: nul byte found in provided data at position: 5");
  EXPECT_EQ(pc->add_remote_candidate("candidate:1", std::string("0\0", 2)).error().display(),
            "BadString: nul byte found in provided data at position: 1");
  auto session = parse_sdp(kOfferSdp).value();
  // The parser is not involved here: the line is added to the parsed session, so the NUL first
  // matters when the session is written out for the library.
  session.lines.push_back({'a', std::string("ab\0cd", 5)});
  const auto text = write_sdp(session);
  auto remote = pc->set_remote_description({SdpType::Offer, session});
  // The position refers to the whole written text and not to the line, so it is looked up there.
  EXPECT_EQ(remote.error().display(),
            "BadString: nul byte found in provided data at position: " + std::to_string(text.find('\0')));
  // The label is checked first, so the null handler is not reached.
  EXPECT_EQ(pc->create_data_channel(std::string("l\0", 2), {}, nullptr).error().kind(),
            DatachannelError::Kind::BadString);
  // All four attempts failed before anything was passed on; a C string would have been cut
  // silently at the NUL.
  EXPECT_TRUE(api.calls().empty());
}

TEST_F(BindingTest, HandsTheLibraryDescriptionsCandidatesAndChannelRecords) {
  auto pc = connect();
  api.clear_calls();
  ASSERT_TRUE(pc->set_local_description(SdpType::Answer));
  ASSERT_TRUE(pc->set_remote_description({SdpType::Offer, parse_sdp(kOfferSdp).value()}));
  ASSERT_TRUE(pc->add_remote_candidate("candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "0"));
  RtcChannelInit init;
  // Read back below as unordered, unreliable and at most 2 retransmissions.
  init.reliability = {true, true, 0, 2};
  init.stream = 7;
  // Goes together with the stream number: libdatachannel uses the given stream only when this flag
  // is set and otherwise picks one.
  init.manual_stream = true;
  auto channel = pc->create_data_channel("lane", init, std::make_shared<RecordingChannelEvents>());
  ASSERT_TRUE(channel);
  // The zero in the middle shows that the data goes out by length and not as a C string.
  const std::uint8_t bytes[] = {1, 0, 2};
  ASSERT_TRUE((*channel)->send(bytes));

  const auto calls = api.calls();
  EXPECT_EQ(calls[0], (fakes::RtcCall{"rtcSetLocalDescription", {"1", "answer"}}));
  EXPECT_EQ(calls[1], (fakes::RtcCall{"rtcSetRemoteDescription", {"1", kOfferSdp, "offer"}}));
  EXPECT_EQ(calls[2],
            (fakes::RtcCall{"rtcAddRemoteCandidate", {"1", "candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "0"}}));
  EXPECT_EQ(calls[3], (fakes::RtcCall{"rtcCreateDataChannelEx", {"1", "lane"}}));
  std::vector<std::string> names;
  // The first four calls are checked above. What follows belongs to the new channel: the user
  // pointer, six callbacks and the send.
  for (std::size_t i = 4; i < calls.size(); ++i) names.push_back(calls[i].function);
  EXPECT_THAT(names, ElementsAre("rtcSetUserPointer", "rtcSetOpenCallback", "rtcSetClosedCallback",
                                 "rtcSetErrorCallback", "rtcSetMessageCallback", "rtcSetBufferedAmountLowCallback",
                                 "rtcSetAvailableCallback", "rtcSendMessage"));
  const auto seen = api.last_init();
  EXPECT_TRUE(seen.reliability.unordered && seen.reliability.unreliable);
  EXPECT_EQ(seen.reliability.maxRetransmits, 2u);
  EXPECT_TRUE(seen.manualStream);
  EXPECT_EQ(seen.stream, 7);
  EXPECT_EQ(api.last_init_protocol(), "");  // an empty C string, not null
  // The channel has handle 2 because the connection took 1.
  EXPECT_THAT(api.sent(2), ElementsAre(std::vector<char>{1, 0, 2}));
  // The handle and the size, 3 bytes.
  EXPECT_EQ(calls.back().args, (std::vector<std::string>{"2", "3"}));
}

TEST_F(BindingTest, AFailedChannelCallbackRegistrationDeletesTheChannel) {
  auto pc = connect();
  // The fourth of the six channel callbacks fails, so the channel exists in the library and
  // already has some callbacks when creation gives up.
  api.script("rtcSetMessageCallback", -4);
  api.clear_calls();
  auto channel = pc->create_data_channel("lane", {}, std::make_shared<RecordingChannelEvents>());
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().display(), "TooSmall");
  // The binding deletes the channel itself, since the caller gets an error and no object to
  // release.
  EXPECT_EQ(api.call_names().back(), "rtcDeleteDataChannel");
}

TEST_F(BindingTest, PeerCallbacksReachTheHandler) {
  auto pc = connect();
  // The first argument is the connection's handle, 1 for the first one created.
  api.fire_local_description(1, kOfferSdp, "offer");
  api.fire_local_candidate(1, "candidate:1 1 UDP 1 127.0.0.1 5000 typ host", "0");
  api.fire_state(1, 2);
  api.fire_gathering_state(1, 2);
  api.fire_signaling_state(1, 1);
  api.fire_ice_state(1, 6);
  // The number has no matching state, so no event appears for it in the list below.
  api.fire_state(1, 9);  // outside the library's numbers: dropped
  EXPECT_THAT(events->events(), ElementsAre("description:offer",
                                            "candidate:candidate:1 1 UDP 1 127.0.0.1 5000 typ "
                                            "host|0",
                                            "state:2", "gathering:2", "signaling:1", "ice:6"));
  // Going through the parser and back gives the very text that was fired.
  EXPECT_EQ(events->descriptions().at(0).sdp_text(), kOfferSdp);
}

TEST_F(BindingTest, ABadSdpOrTypeIsLoggedAndDropped) {
  auto pc = connect();
  api.fire_local_description(1, "v=0\r\nnot sdp\r\n", "offer");
  // The SDP is good this time, and only the capital letter in the type makes it unusable.
  api.fire_local_description(1, kOfferSdp, "Offer");
  EXPECT_TRUE(events->events().empty());
  bool invalid_sdp = false;
  for (const auto& r : capture.sink().records())
    invalid_sdp |= r.level == log::Level::warn && r.target == kPeerConnectionTarget &&
                   r.message.starts_with("Ignoring invalid SDP: ");
  EXPECT_TRUE(invalid_sdp);
  // The rejected text is logged apart from the warning, at debug level, so normal logs show the
  // reason without the whole session.
  EXPECT_TRUE(logged(log::Level::debug, kPeerConnectionTarget, "v=0\r\nnot sdp\r\n"));
  EXPECT_TRUE(logged(log::Level::warn, kPeerConnectionTarget, "Ignoring session with invalid SdpType: Offer"));
  // The session is logged here too, although it was the type that failed.
  EXPECT_TRUE(logged(log::Level::debug, kPeerConnectionTarget, kOfferSdp));
}

TEST_F(BindingTest, CallbackTextsThatAreNotUtf8AreRepaired) {
  auto pc = connect();
  api.fire_local_candidate(1, "cand\xff", "0");
  // The bad byte becomes the three bytes of U+FFFD, and the rest of the candidate is kept.
  EXPECT_THAT(events->events(), ElementsAre("candidate:cand\xEF\xBF\xBD|0"));
}

TEST_F(BindingTest, HandlerCallsHoldTheConnectionsReentrantLock) {
  // A handler that calls back into its own connection must not deadlock.
  auto pc = connect();
  std::atomic<bool> reentered = false;
  // Calls local_description from inside a callback. The lock is held at that moment, so a mutex
  // that is not recursive would hang here.
  struct Calling final : public RtcPeerEvents {
    RtcPeerConnection* pc = nullptr;
    std::atomic<bool>* done = nullptr;
    void on_local_description(RtcSessionDescription) override {}
    void on_local_candidate(std::string, std::string) override {
      (void)pc->local_description();
      *done = true;
    }
    void on_state_change(ConnectionState) override {}
    void on_gathering_state_change(GatheringState) override {}
    void on_signaling_state_change(SignalingState) override {}
    void on_ice_state_change(IceState) override {}
    std::shared_ptr<RtcChannelEvents> make_channel_events(const RtcChannelInfo&) override { return nullptr; }
    void on_data_channel(std::unique_ptr<RtcDataChannel>) override {}
  };
  auto calling = std::make_shared<Calling>();
  auto second = RtcPeerConnection::create(api, {}, calling).value();
  // The handler must exist before the connection, so its pointer back can be filled in only
  // afterwards. It is a plain pointer because a shared one would make the two own each other.
  calling->pc = second.get();
  calling->done = &reentered;
  // Uses the connection's own id, since the fixture's connection already holds the first one.
  api.fire_local_candidate(second->id().value, "c", "0");
  EXPECT_TRUE(reentered);
}

TEST_F(BindingTest, SizedReadsGiveTheTextOrNone) {
  auto pc = connect();
  // The library counts the terminator in the size it reports, so the scripted text carries one,
  // and the result must come back without it.
  api.set_text("rtcGetLocalDescription", 1, std::string(kOfferSdp) + std::string(1, '\0'));
  api.set_text("rtcGetLocalDescriptionType", 1, std::string("offer\0", 6));
  EXPECT_EQ(pc->local_description(), kOfferSdp);
  EXPECT_EQ(pc->local_description_type(), "offer");
  // Combines the two reads: the type decides how the text is labelled, and both must succeed.
  auto both = pc->local_session_description();
  ASSERT_TRUE(both);
  EXPECT_EQ(both->sdp_type, SdpType::Offer);
  EXPECT_EQ(both->sdp_text(), kOfferSdp);

  // A description that does not parse.
  api.set_text("rtcGetLocalDescription", 1, std::string("garbage\0", 8));
  // The text itself can still be read; only the parsed form is missing, and the log says why.
  EXPECT_FALSE(pc->local_session_description());
  EXPECT_TRUE(capture.sink().contains("Got an invalid Sessiondescription: "));

  // Not UTF-8.
  api.set_text("rtcGetLocalDescriptionType", 1, std::string("of\xff\0", 4));
  // Unlike callback texts, which are repaired, a description type that is not UTF-8 is refused,
  // because a changed word could not name a type.
  EXPECT_FALSE(pc->local_description_type());
  bool bad_utf8 = false;
  for (const auto& r : capture.sink().records())
    bad_utf8 |= r.level == log::Level::error &&
                r.message.find(" local_description_type: BadString: invalid utf-8") != std::string::npos;
  EXPECT_TRUE(bad_utf8);
}

// A sized read calls the library twice, once for the size and once for the text. The two steps log
// their failures differently, so each is made to fail by itself.
TEST_F(BindingTest, SizedReadFailuresAreLoggedByKind) {
  auto pc = connect();
  // The size query fails.
  EXPECT_FALSE(pc->local_description());
  // Nothing was scripted for this text, so the fake answers the size query with NotAvailable, and
  // at this step that is an error line.
  EXPECT_TRUE(logged(log::Level::error, kPeerConnectionTarget, "Couldn't get buffer size: NotAvailable"));
  // The read itself (after a good size query): NotAvailable is silent, other errors warn.
  api.set_text("rtcGetLocalDescriptionType", 1, std::string("offer\0", 6));
  const auto before = lines_under(kPeerConnectionTarget);
  // The ":read" suffix scripts only the second call; the size query before it still succeeds.
  api.script("rtcGetLocalDescriptionType:read", -3);
  EXPECT_FALSE(pc->local_description_type());
  // Comparing counts shows that no line was added under this target, whatever its wording.
  EXPECT_EQ(lines_under(kPeerConnectionTarget), before);
  api.script("rtcGetLocalDescriptionType:read", -2);
  EXPECT_FALSE(pc->local_description_type());
  bool warned = false;
  for (const auto& r : capture.sink().records())
    warned |= r.level == log::Level::warn && r.message.starts_with("Couldn't get RtcPeerConnection 0x") &&
              r.message.ends_with(" local_description_type: RuntimeError");
  EXPECT_TRUE(warned);
  api.set_text("rtcGetLocalDescription", 1, "abc");
  EXPECT_EQ(pc->local_description(), "abc");  // no terminator: the whole buffer is the text
}

TEST_F(BindingTest, SelectedPair) {
  auto pc = connect();
  // No pair yet: none, nothing logged.
  const auto before = capture.sink().records().size();
  // A missing pair is the normal state before a connection is up, so this NotAvailable is silent,
  // unlike the one for a description.
  EXPECT_FALSE(pc->selected_candidate_pair());
  EXPECT_EQ(capture.sink().records().size(), before);

  // The lengths count the terminators: 15 + 1 and 23 + 1. They differ on purpose, so a buffer
  // sized for the wrong side would show.
  api.set_pair(1, std::string("candidate:local\0", 16), std::string("candidate:remote-longer\0", 24));
  auto pair = pc->selected_candidate_pair();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "candidate:local");
  EXPECT_EQ(pair->second, "candidate:remote-longer");

  // Here a terminator is required, whereas a description without one is taken whole. One bad side
  // is enough to lose the pair.
  api.set_pair(1, "candidate:local", std::string("r\0", 2));  // the local text has no NUL
  EXPECT_FALSE(pc->selected_candidate_pair());
  EXPECT_TRUE(capture.sink().contains("candidate_pair: BadString: data provided does not contain a nul"));

  // Any error other than NotAvailable is logged at this step.
  api.script("rtcGetSelectedCandidatePair", -2);
  EXPECT_FALSE(pc->selected_candidate_pair());
  EXPECT_TRUE(logged(log::Level::error, kPeerConnectionTarget, "Couldn't get buffer size: RuntimeError"));
}

TEST_F(BindingTest, AdoptsAnIncomingChannel) {
  auto pc = connect();
  // Everything about the channel is set before it is announced, because the binding reads it
  // during the announcement.
  api.set_text("rtcGetDataChannelLabel", 5, std::string("thumbs\0", 7));
  api.set_text("rtcGetDataChannelProtocol", 5, std::string("bin\0", 4));
  api.set_reliability(5, {true, true, 0, 2});
  api.set_stream(5, 3);
  api.fire_data_channel(1, 5);
  // The channel arrives within the call, so no waiting is needed.
  ASSERT_THAT(events->events(), ElementsAre("channel:5"));
  const auto info = events->infos().at(0);
  EXPECT_EQ(info.label, "thumbs");
  EXPECT_EQ(info.protocol, "bin");
  EXPECT_TRUE(info.reliability.unordered);
  EXPECT_EQ(info.reliability.maxRetransmits, 2u);
  // The stream number is read separately from the reliability record, under the same handle.
  EXPECT_EQ(info.stream, 3);

  // Its callbacks reach its own handler, a text message without its terminator.
  api.fire_open(5);
  // A negative size marks text, and its amount includes the terminator: -3 stands for h, i and the
  // NUL, and the handler gets two bytes.
  api.fire_message(5, "hi\0", -3);
  const char binary[] = {'a', '\0', 'b'};
  // A positive size marks binary data, which keeps the NUL in its middle and arrives with all 3
  // bytes.
  api.fire_message(5, binary, 3);
  api.fire_error(5, "boom");
  api.fire_closed(5);
  auto channel_events = events->channel_events(0);
  // The recorder at index 0 is the one made for this channel. Both kinds of message reach the same
  // callback, so only the bytes tell them apart.
  EXPECT_THAT(channel_events->events(), ElementsAre("open", "message", "message", "error:boom", "closed"));
  EXPECT_THAT(channel_events->messages(),
              ElementsAre(std::vector<std::uint8_t>{'h', 'i'}, std::vector<std::uint8_t>{'a', 0, 'b'}));
}

TEST_F(BindingTest, ATextMessageWithoutTerminatorIsReadNoFurtherThanItsSize) {
  auto pc = connect();
  api.set_text("rtcGetDataChannelLabel", 5, std::string("l\0", 2));
  api.set_text("rtcGetDataChannelProtocol", 5, std::string("\0", 1));
  api.fire_data_channel(1, 5);
  // The X lies just past the stated size of 3. It would end up in the message if the binding
  // searched for a terminator instead of honouring the size.
  const char unterminated[] = {'a', 'b', 'c', 'X'};
  api.fire_message(5, unterminated, -3);
  EXPECT_THAT(events->channel_events(0)->messages(), ElementsAre(std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST_F(BindingTest, IncomingChannelTextsFallBack) {
  auto pc = connect();
  // An empty protocol has none; a label that cannot be read is empty.
  api.set_text("rtcGetDataChannelProtocol", 5, std::string("\0", 1));
  // No label was scripted for handle 5, so reading it fails with NotAvailable.
  api.fire_data_channel(1, 5);
  // A label without NUL and a protocol that is not UTF-8.
  api.set_text("rtcGetDataChannelLabel", 6, "nonul");
  api.set_text("rtcGetDataChannelProtocol", 6, std::string("\xff\0", 2));
  api.fire_data_channel(1, 6);
  const auto infos = events->infos();
  ASSERT_EQ(infos.size(), 2u);
  // The label falls back to an empty text and the protocol to none, so a handler can rely on a
  // label but must test for a protocol.
  EXPECT_EQ(infos[0].label, "");
  EXPECT_EQ(infos[0].protocol, std::nullopt);
  EXPECT_EQ(infos[1].label, "");
  EXPECT_EQ(infos[1].protocol, std::nullopt);
  // A label the library does not have is a warning, while one it returned in a bad form is an
  // error.
  EXPECT_TRUE(logged(log::Level::warn, kDataChannelTarget,
                     "Couldn't get label for RtcDataChannel id=DataChannelId(5), NotAvailable"));
  EXPECT_TRUE(logged(log::Level::error, kDataChannelTarget,
                     "Couldn't get label for RtcDataChannel id=DataChannelId(6), BadString: data provided does not "
                     "contain a nul"));
  bool protocol_line = false;
  for (const auto& r : capture.sink().records())
    protocol_line |= r.level == log::Level::error &&
                     r.message.starts_with("Couldn't get protocol for RtcDataChannel id=DataChannelId(6), BadString: ");
  EXPECT_TRUE(protocol_line);
  // Neither channel is held back: bad texts cost only the description, not the connection's data.
  EXPECT_THAT(events->events(), ElementsAre("channel:5", "channel:6"));
}

TEST_F(BindingTest, AChannelThatCannotBeWrappedIsNotDelivered) {
  auto pc = connect();
  api.set_text("rtcGetDataChannelLabel", 5, std::string("l\0", 2));
  // The open callback is the first one registered on a channel, so wrapping fails early, after the
  // library has already made the channel.
  api.script("rtcSetOpenCallback", -2);
  api.fire_data_channel(1, 5);
  EXPECT_TRUE(events->events().empty());
  bool line = false;
  for (const auto& r : capture.sink().records())
    line |=
        r.level == log::Level::error && r.target == kDataChannelTarget &&
        r.message.starts_with("Couldn't create RtcDataChannel with id=DataChannelId(5) from RtcPeerConnection 0x") &&
        r.message.ends_with(": RuntimeError");
  EXPECT_TRUE(line);
  // With no wrapper to own it, the handle is deleted at once instead of staying open unnoticed.
  EXPECT_EQ(api.call_names().back(), "rtcDeleteDataChannel");
}

// ---- logging

TEST_F(BindingTest, LibraryLinesWithPromotionOffAndOn) {
  // Off and on are the levels expected without and with promotion; an empty one means that no
  // record may appear. Promotion lifts only debug and verbose to info and marks them with a
  // prefix, so their origin stays visible.
  struct Case {
    rtcLogLevel level;
    std::optional<log::Level> off;
    std::optional<log::Level> on;
    const char* on_prefix;
  };
  const Case cases[] = {
      {RTC_LOG_NONE, std::nullopt, std::nullopt, ""},
      {RTC_LOG_FATAL, log::Level::error, log::Level::error, ""},
      {RTC_LOG_ERROR, log::Level::error, log::Level::error, ""},
      {RTC_LOG_WARNING, log::Level::warn, log::Level::warn, ""},
      {RTC_LOG_INFO, log::Level::info, log::Level::info, ""},
      {RTC_LOG_DEBUG, log::Level::debug, log::Level::info, "[rtc:debug] "},
      {RTC_LOG_VERBOSE, log::Level::trace, log::Level::info, "[rtc:verbose] "},
  };
  for (bool promoted : {false, true}) {
    if (promoted) {
      fakes::FakeEnvironment env{{"HALVORN_DC_RTC_LOG_LEVEL", "debug"}};
      // Setting the variable turns promotion on, while the other branch takes the lazy default,
      // which leaves it off.
      init_rtc_logging(api, env);
    } else {
      ensure_rtc_logger(api);
    }
    for (const auto& c : cases) {
      // A new capture for each case, so the count of 1 below refers to this line alone.
      fakes::ScopedCapture lines(log::Level::trace);
      api.fire_log(c.level, "line \xff");
      const auto records = lines.sink().records();
      const auto expected = promoted ? c.on : c.off;
      // Only the level "none" comes here, and it is dropped in both passes.
      if (!expected) {
        EXPECT_TRUE(records.empty());
        continue;
      }
      ASSERT_EQ(records.size(), 1u) << c.level;
      EXPECT_EQ(records[0].target, kSysTarget);
      EXPECT_EQ(records[0].level, *expected);
      // The invalid byte is repaired before logging, in the same way as in callback texts.
      EXPECT_EQ(records[0].message, std::string(promoted ? c.on_prefix : "") + "line \xEF\xBF\xBD");
    }
    // The setup takes effect once per reset, so the second pass needs a cleared state to switch
    // promotion on.
    testing::reset_rtc_logging();
  }
}

TEST_F(BindingTest, LibraryLinesObeyTheFacadesMaximumLevel) {
  ensure_rtc_logger(api);
  fakes::ScopedCapture lines(log::Level::info);
  // Without promotion a debug line stays at debug, below the info maximum, so the facade's filter
  // applies to the library's lines as well.
  api.fire_log(RTC_LOG_DEBUG, "hidden");
  EXPECT_TRUE(lines.sink().records().empty());
}

TEST_F(BindingTest, LogLevelVariable) {
  // Words are matched in any case, and "trace" and "warn" are accepted as other names for verbose
  // and warning. Blanks are not trimmed, so " debug" is invalid.
  struct Case {
    std::optional<std::string> value;
    std::optional<rtcLogLevel> applied;  // nullopt: invalid or unset, the lazy default later
  };
  const Case cases[] = {
      {"VERBOSE", RTC_LOG_VERBOSE}, {"warning", RTC_LOG_WARNING}, {"trace", RTC_LOG_VERBOSE}, {"Warn", RTC_LOG_WARNING},
      {"error", RTC_LOG_ERROR},     {"info", RTC_LOG_INFO},       {"off", RTC_LOG_NONE},      {" debug", std::nullopt},
      {"", std::nullopt},           {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    testing::reset_rtc_logging();
    // A separate library for each case, so its call list starts empty and the logger calls can be
    // counted at the end.
    fakes::FakeRtcApi library;
    fakes::ScopedCapture lines(log::Level::info);
    fakes::FakeEnvironment env;
    if (c.value) env.set("HALVORN_DC_RTC_LOG_LEVEL", *c.value);
    init_rtc_logging(library, env);
    // Empty when the logger was not initialized, which is expected for invalid and unset values.
    EXPECT_EQ(library.logger_level(), c.applied);
    const auto records = lines.sink().records();
    // Every outcome writes exactly one line: applied, invalid or default.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].target, kRuntimeTarget);
    if (c.applied) {
      // The value is repeated as the user wrote it, for example "Warn" and not "warning".
      EXPECT_EQ(records[0].message, "[NativeBroadcast] LIBDATACHANNEL_RTC_LOG_LEVEL_APPLIED requested=" + *c.value +
                                        " emitVerboseAsInfo=true");
      // Promotion is on, whatever the level (with "off" the library itself emits nothing).
      fakes::ScopedCapture promoted(log::Level::trace);
      // The fake delivers the line whatever level was set, so this tests the promotion alone.
      library.fire_log(RTC_LOG_DEBUG, "x");
      ASSERT_EQ(promoted.sink().records().size(), 1u);
      EXPECT_EQ(promoted.sink().records()[0].message, "[rtc:debug] x");
    } else if (c.value) {
      EXPECT_EQ(records[0].level, log::Level::warn);
      EXPECT_EQ(records[0].message, "[NativeBroadcast] LIBDATACHANNEL_RTC_LOG_LEVEL_INVALID requested=" + *c.value +
                                        " expected=off|error|warn|info|debug|verbose");
    } else {
      EXPECT_EQ(records[0].message,
                "[NativeBroadcast] LIBDATACHANNEL_RTC_LOG_LEVEL_DEFAULT source=lazy_log_max_level hint=set "
                "HALVORN_DC_RTC_LOG_LEVEL=debug|verbose for juice pair/check logs");
    }
    // The first connection runs the lazy default only when the variable did not claim the guard.
    auto pc = RtcPeerConnection::create(library, {}, events);
    ASSERT_TRUE(pc);
    const auto names = library.call_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "rtcInitLogger"), 1);
    if (!c.applied) {
      // The level comes from the capture above, which allows info.
      EXPECT_EQ(library.logger_level(), RTC_LOG_INFO);  // the facade's maximum level
    }
  }
}

TEST_F(BindingTest, LazyDefaultFollowsTheFacadeLevel) {
  // Runs through the facade's levels, starting with none at all, which has to silence the library
  // too. Info is covered by the test above.
  for (auto [facade, expected] : {std::pair{std::optional<log::Level>{}, RTC_LOG_NONE},
                                  std::pair{std::optional{log::Level::error}, RTC_LOG_ERROR},
                                  std::pair{std::optional{log::Level::warn}, RTC_LOG_WARNING},
                                  std::pair{std::optional{log::Level::debug}, RTC_LOG_DEBUG},
                                  std::pair{std::optional{log::Level::trace}, RTC_LOG_VERBOSE}}) {
    testing::reset_rtc_logging();
    fakes::ScopedCapture lines(facade);
    fakes::FakeRtcApi library;
    ensure_rtc_logger(library);
    // The second call must do nothing, as the single recorded call below confirms.
    ensure_rtc_logger(library);
    EXPECT_EQ(library.logger_level(), expected);
    EXPECT_EQ(library.call_names().size(), 1u);
  }
}

TEST_F(BindingTest, SctpSettings) {
  apply_sctp_settings(api);
  // Twelve fields in the order of the C record. Only three are set: 4, 2000 and 10, named in the
  // log line below as maxBurst, rtoMaxMs and maxRetransmitAttempts. The zeros leave the rest at
  // libdatachannel's defaults.
  EXPECT_EQ(api.calls().at(0),
            (fakes::RtcCall{"rtcSetSctpSettings", {"0", "0", "0", "0", "4", "0", "0", "0", "2000", "0", "10", "0"}}));
  EXPECT_TRUE(logged(log::Level::info, kRuntimeTarget,
                     "[NativeBroadcast] LIBDATACHANNEL_SCTP_SETTINGS_APPLIED rtoMaxMs=2000 "
                     "maxRetransmitAttempts=10 maxBurst=4"));
  // A refusal is only logged: the function returns nothing, and the library carries on with the
  // settings it has.
  api.script("rtcSetSctpSettings", -3);
  apply_sctp_settings(api);
  EXPECT_TRUE(logged(log::Level::warn, kRuntimeTarget,
                     "[NativeBroadcast] LIBDATACHANNEL_SCTP_SETTINGS_FAILED error=NotAvailable"));
}

}  // namespace
}  // namespace tovanta::datachannel
