// Creating native sender sessions: ICE servers, the gathering wait, the events of a session's handlers, the
// registry's replacement and the clean-up of a failed creation.

#include <gtest/gtest.h>

#include "native_rtc_support.h"

namespace tovanta::file_transfer::native_rtc {
namespace {

using namespace std::chrono_literals;

// Counts matches that do not overlap, as each search resumes behind the last match. `part` must
// not be empty: an empty one would match at the same place forever.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(NativeRtcTest, IceServersAreThePublicStunServerOrTheGivenListVerbatim) {
  ASSERT_TRUE(create(options("s-empty")));
  auto with_list = options("s-list");
  // The first server has no credential and the second no username. The checks below expect each
  // missing value to reach the connection as an empty string.
  with_list.ice_servers = {{{"turn:a.example:3478", "turns:a.example:5349"}, "user", std::nullopt},
                           {{"stun:b.example:3478"}, std::nullopt, "secret"}};
  ASSERT_TRUE(create(with_list));

  // Connections are listed in order of creation: made[0] belongs to the session without a server
  // list, made[1] to the one with it.
  const auto made = engine->made();
  ASSERT_EQ(made.size(), 2u);
  const auto& fallback = made[0]->config().ice_servers;
  ASSERT_EQ(fallback.size(), 1u);
  ASSERT_EQ(fallback[0].urls.size(), 1u);
  EXPECT_TRUE(fallback[0].urls[0].starts_with("stun:")) << fallback[0].urls[0];
  EXPECT_TRUE(fallback[0].urls[0].ends_with(":19302")) << fallback[0].urls[0];
  EXPECT_EQ(fallback[0].username, "");
  EXPECT_EQ(fallback[0].credential, "");

  const auto& given = made[1]->config().ice_servers;
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].urls, (std::vector<std::string>{"turn:a.example:3478", "turns:a.example:5349"}));
  EXPECT_EQ(given[0].username, "user");
  EXPECT_EQ(given[0].credential, "");
  EXPECT_EQ(given[1].username, "");
  EXPECT_EQ(given[1].credential, "secret");
}

TEST_F(NativeRtcTest, ConnectionHasNoCodecsAndOneOrderedReliableChannel) {
  ASSERT_TRUE(create(options("s1")));
  const auto connection = engine->made().at(0);
  EXPECT_TRUE(connection->settings().video_codecs.empty());
  EXPECT_TRUE(connection->settings().default_interceptors);
  // Compared as a vector, so the order of the two profiles counts as well as their presence.
  EXPECT_EQ(connection->settings().srtp_profiles,
            (std::vector{rtc::SrtpProfile::aead_aes_128_gcm, rtc::SrtpProfile::aes128_cm_hmac_sha1_80}));
  EXPECT_EQ(connection->config().certificates.size(), 1u);
  const auto channels = connection->data_channels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]->label(), "file-transfer-binary");
  const auto& channel_options = channels[0]->options();
  EXPECT_TRUE(channel_options.ordered);
  // A channel is reliable only while neither a retransmit count nor a packet lifetime limits it,
  // so both must stay unset. Without a negotiated id the channel is announced to the receiver over
  // the connection itself.
  EXPECT_FALSE(channel_options.max_retransmits);
  EXPECT_FALSE(channel_options.max_packet_life_time_ms);
  EXPECT_EQ(channel_options.protocol, "");
  EXPECT_FALSE(channel_options.negotiated_id);
}

TEST_F(NativeRtcTest, GatheringTimeoutStillAnswersWithTheCandidatesSoFar) {
  // Two candidates are found but gathering is never reported complete, so only the timeout can end
  // the wait.
  engine->on_connection([](fakes::FakePeerConnection& connection) {
    connection.script_local_candidates({{"candidate:1 1 udp 2122260223 192.168.1.20 40000 typ host", "0", 0, {}},
                                        {"candidate:2 1 udp 2122260223 10.0.0.5 40001 typ host", "0", 0, {}}});
    connection.hold_gathering();
  });
  // Started without waiting for it, because the reply cannot arrive until the test advances the
  // fake clock.
  auto reply = fakes::start_task(runtime, create_native_sender_session(app, runtime, services(), options("s1")));
  // Waits until the session has set its timer. Advancing earlier would move the clock before the 5
  // seconds start to count, and the steps below would fall short.
  clock.wait_for_pending(1);
  // 4999 ms must leave the reply pending and 1 ms more must release it, which pins the limit at
  // exactly 5000 ms. The 50 ms in between are real time, to let a reply that came too early show
  // itself.
  clock.advance(4999ms);
  EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  auto response = wait(reply);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->session_id, "s1");
  EXPECT_EQ(response->peer_id, "peer-1");
  EXPECT_EQ(count_of(response->offer_sdp, "a=candidate:"), 2u);
  EXPECT_EQ(logged("ICE gathering"),
            std::vector<std::string>{
                "[NativeFileTransfer] ICE gathering timed out before offer: candidateCount=2 timeoutMs=5000"});
  // Running into the timeout is not a failure: the session is registered and its offer carries
  // both candidates.
  EXPECT_TRUE(session("s1"));
  // Compares the serialized text, because the order of the keys is part of what is checked.
  EXPECT_TRUE(to_ordered_json(*response).dump().starts_with(R"({"sessionId":"s1","peerId":"peer-1","offerSdp":"v=0)"));
}

TEST_F(NativeRtcTest, CompleteGatheringLogsAtInfo) {
  auto response = create(options("s1"));
  ASSERT_TRUE(response);
  EXPECT_EQ(logged("ICE gathering"),
            std::vector<std::string>{"[NativeFileTransfer] ICE gathering complete before offer: candidateCount=1"});
}

TEST_F(NativeRtcTest, HandlersReportCandidatesStatesAndOpenOnce) {
  engine->on_connection([](fakes::FakePeerConnection& connection) {
    connection.script_local_candidates({{"candidate:1 1 udp 2122260223 192.168.1.20 40000 typ host", "7", 3, "uf"}});
  });
  auto receiver = connect("s1");

  EXPECT_EQ(event_texts("ft-native-rtc:local-ice-candidate"),
            std::vector<std::string>{R"({"sessionId":"s1","peerId":"peer-1","candidate":"candidate:1 1 udp )"
                                     R"(2122260223 192.168.1.20 40000 typ host","sdpMid":"","sdpMLineIndex":0,)"
                                     R"("usernameFragment":null})"});
  // Connection, ICE and channel states arrive in one event stream. Only "open" is counted; the
  // others must occur, but their order and number are left free, so the test does not depend on
  // how the handlers interleave.
  std::vector<std::string> states;
  for (const auto& event : events("ft-native-rtc:sender-state")) {
    EXPECT_EQ(event["sessionId"], "s1");
    EXPECT_EQ(event["peerId"], "peer-1");
    states.push_back(event["state"]);
  }
  EXPECT_EQ(std::count(states.begin(), states.end(), "open"), 1);
  for (const auto* expected : {"Connecting", "Connected", "ice:Checking", "ice:Connected"})
    EXPECT_NE(std::find(states.begin(), states.end(), expected), states.end()) << expected;
  EXPECT_TRUE(session("s1")->open_flag->load());
}

// Creating a session under an id already in use replaces the old one. The replaced connection and
// its channel must be closed, since the registry no longer leads to them, and the id must now find
// the second peer.
TEST_F(NativeRtcTest, ReplacedSessionIsClosed) {
  ASSERT_TRUE(create(options("s1", "first")));
  ASSERT_TRUE(create(options("s1", "second")));
  const auto made = engine->made();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(made[0]->closed());
  EXPECT_EQ(made[0]->data_channels().at(0)->ready_state(), rtc::DataChannelState::closed);
  EXPECT_FALSE(made[1]->closed());
  EXPECT_EQ(session("s1")->peer_id, "second");
}

// Makes each step of creation fail in turn. `connection_made` tells whether a connection already
// existed at that step, and so whether there is one that the failed creation has to close.
TEST_F(NativeRtcTest, FailuresGiveTheirTextsAndCloseWhatWasMade) {
  struct Case {
    std::string operation;
    std::string expected;
    bool connection_made;
  };
  const Case cases[] = {
      {"create_api", "Failed to register default WebRTC interceptors: boom", false},
      {"generate_certificate", "Failed to build file-transfer certificate: boom", false},
      {"create_peer_connection", "Failed to create native file-transfer peer: boom", false},
      {"create_data_channel", "Failed to create native file-transfer data channel: boom", true},
      {"create_offer", "Failed to create native file-transfer offer: boom", true},
      {"set_local_description", "Failed to set native file-transfer local description: boom", true},
  };
  for (const auto& c : cases) {
    // The list of connections keeps growing over the cases, so each case compares with the count
    // it started from.
    const auto before = engine->made().size();
    // These three steps happen before there is a connection, so their failure is scripted on the
    // engine. The later steps belong to the connection, which the test can reach only through the
    // hook, just before the session uses it.
    if (c.operation == "create_api" || c.operation == "generate_certificate" ||
        c.operation == "create_peer_connection") {
      engine->fake.fail_next(c.operation, "boom");
      // Drops any earlier hook, so that a failure scripted for another case cannot reach this one.
      engine->on_connection({});
    } else {
      // The hook holds a reference to the loop's case, which is sound because the session is
      // created within the same pass.
      engine->on_connection([&](fakes::FakePeerConnection& connection) { connection.fail_next(c.operation, "boom"); });
    }
    auto response = create(options("s-" + c.operation));
    ASSERT_FALSE(response) << c.operation;
    EXPECT_EQ(response.error(), c.expected);
    // A failed creation must leave nothing in the registry under its id.
    EXPECT_FALSE(session("s-" + c.operation)) << c.operation;
    const auto made = engine->made();
    ASSERT_EQ(made.size(), before + (c.connection_made ? 1 : 0)) << c.operation;
    if (c.connection_made) {
      EXPECT_TRUE(made.back()->closed()) << c.operation;
    }
  }
  engine->on_connection({});
  // The start of the engine's error chooses the message: "key pair: no curve" is reported as a key
  // pair failure with that prefix taken into the text, while the plain "boom" above was reported
  // as a certificate failure.
  engine->fake.fail_next("generate_certificate", "key pair: no curve");
  EXPECT_EQ(create(options("s-key")).error(), "Failed to generate file-transfer key pair: no curve");
}

}  // namespace
}  // namespace tovanta::file_transfer::native_rtc
