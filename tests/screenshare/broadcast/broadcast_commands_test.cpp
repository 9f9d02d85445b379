// The five signalling commands through the IPC dispatcher, on the in-memory engine.

#include <gtest/gtest.h>

#include "screenshare/broadcast/broadcast_commands_support.h"

namespace tovanta::broadcast_test {
namespace {

// Drives the commands as a caller would, with JSON in and the reply text out, and checks three
// things: the reply, the events emitted by the app and the sessions held in the state. The fixture
// supplies a fresh state for each test and resets leftover sessions afterwards. Sessions are
// stored under the id as given, while event names and payloads carry it with the dot replaced, so
// room.1 appears there as room_1.
TEST_F(BroadcastCommandsTest, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST_F(BroadcastCommandsTest, PeerOfferAnswerAndConnectionThroughTheCommands) {
  const auto reply = call_options("screenshare_broadcast_create_peer", {{"session_id", "room.1"}, {"peer_id", "s1"}});
  const auto parsed = parse_json(reply);
  ASSERT_TRUE(parsed) << reply;
  const auto offer = (*parsed)["offer_sdp"].get<std::string>();
  // The reply is compared as text before and after the SDP, which pins the order of the fields as
  // well as their values.
  EXPECT_EQ(reply.substr(0, reply.find("\"offer_sdp\"")), R"({"session_id":"room.1","peer_id":"s1",)");
  EXPECT_TRUE(reply.ends_with(R"("queued_by_admission":false,"handshake_in_flight":0,"handshake_queue_depth":0})"))
      << reply;
  // The answer comes first, then the keyframe request of that call.
  EXPECT_EQ(event_names().back(), "screenshare:screen-capture:requestKeyframe");
  EXPECT_EQ(app.emitted().back().payload, R"("room_1")");

  // The fake engine plays the remote side and supplies the answer that is sent below.
  const auto student = answer_offer(engine->fake, offer);
  // The candidate is sent before the remote description and is still accepted, so callers need not
  // wait for the answer.
  EXPECT_EQ(call_options("screenshare_broadcast_add_ice_candidate",
                         {{"session_id", "room.1"},
                          {"peer_id", "s1"},
                          {"candidate", "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host"},
                          {"sdp_m_line_index", nullptr}}),
            "null");
  EXPECT_EQ(
      call_options("screenshare_broadcast_set_remote_description",
                   {{"session_id", "room.1"}, {"peer_id", "s1"}, {"sdp", student.answer_sdp}, {"type", "answer"}}),
      "null");
  // Only the last state is pinned; the ones before it are free to change.
  std::vector<std::string> peer_states;
  for (const auto& event : app.emitted())
    if (event.name == "screenshare:broadcast-peer-state-room_1")
      peer_states.push_back(parse_json(event.payload).value()["state"]);
  ASSERT_FALSE(peer_states.empty());
  EXPECT_EQ(peer_states.back(), "connected");

  EXPECT_EQ(call_options("screenshare_broadcast_remove_peer", {{"session_id", "room.1"}, {"peer_id", "s1"}}), "null");
  // Removal must also close the underlying connection, not just forget the peer.
  EXPECT_TRUE(engine->broadcast_connections().at(0)->closed());
}

TEST_F(BroadcastCommandsTest, ArgumentErrorsAndUnknownSessions) {
  // 70000 is above 65535, the largest u16. The arguments are refused before the command acts, so
  // no session is left behind.
  const auto too_large =
      call_options("screenshare_broadcast_add_ice_candidate",
                   {{"session_id", "s"}, {"peer_id", "p"}, {"candidate", ""}, {"sdp_m_line_index", 70000}});
  EXPECT_EQ(too_large,
            "rejected: invalid args `options` for command `screenshare_broadcast_add_ice_candidate`: "
            "invalid value: integer `70000`, expected u16");
  EXPECT_TRUE(state->broadcast_sessions.empty());

  // Removing from or pausing a session that does not exist creates nothing.
  EXPECT_EQ(call_options("screenshare_broadcast_remove_peer", {{"session_id", "s"}, {"peer_id", "p"}}), "null");
  EXPECT_EQ(answer("screenshare_broadcast_set_frozen", Json{{"sessionId", "s"}, {"frozen", true}}), "false");
  EXPECT_TRUE(state->broadcast_sessions.empty());

  // A candidate for a new session id creates the session, then finds no peer.
  EXPECT_EQ(call_options("screenshare_broadcast_add_ice_candidate",
                         {{"session_id", "s"}, {"peer_id", "p"}, {"candidate", "x"}}),
            "rejected: Broadcast peer p not found");
  // The session stays although the command was rejected, which is why set_frozen now answers true
  // where it answered false before.
  EXPECT_EQ(state->broadcast_sessions.size(), 1u);
  EXPECT_EQ(answer("screenshare_broadcast_set_frozen", Json{{"sessionId", "s"}, {"frozen", true}}), "true");
  EXPECT_EQ(answer("screenshare_broadcast_set_frozen", Json{{"sessionId", "s"}, {"frozen", false}}), "true");

  EXPECT_EQ(answer("screenshare_broadcast_reset_session", Json{{"sessionId", "s"}}), "null");
  EXPECT_TRUE(state->broadcast_sessions.empty());
  // A second reset finds no session and still answers null, so resetting can be repeated.
  EXPECT_EQ(answer("screenshare_broadcast_reset_session", Json{{"sessionId", "s"}}), "null");
}

TEST_F(BroadcastCommandsTest, FailedCreatePeerSendsNoKeyframeRequest) {
  // The failure is set up for the next connection the engine is asked to create, and its text must
  // reach the caller behind the command's own prefix.
  engine->fake.fail_next("create_peer_connection", "no sockets");
  EXPECT_EQ(call_options("screenshare_broadcast_create_peer", {{"session_id", "s"}, {"peer_id", "p"}}),
            "rejected: Failed to create native broadcast peer: no sockets");
  EXPECT_TRUE(app.emitted().empty());
}

TEST_F(BroadcastCommandsTest, PushedFramesAnswerKeyframeNeedsWithAnEvent) {
  // The data is a four-byte start code and the header 0x65, whose low five bits are 5, an IDR
  // slice.
  const Json frame{{"session_id", "room.2"},
                   {"frame_data", Json::array({0, 0, 0, 1, 0x65})},
                   {"frame_type", "key"},
                   {"timestamp", 1000},
                   {"hasCodecConfig", true}};
  // No peer yet: counted, nothing to force.
  EXPECT_EQ(call_options("screenshare_broadcast_push_encoded_frame", frame), "null");
  EXPECT_TRUE(event_names().empty());
  // A push creates the session even when nobody has joined.
  ASSERT_EQ(state->broadcast_sessions.count("room.2"), 1u);

  // A created peer's join makes the next push ask the encoder for a keyframe.
  call_options("screenshare_broadcast_create_peer", {{"session_id", "room.2"}, {"peer_id", "s1"}});
  // Creating the peer emits events of its own, so the count is taken afterwards and the push must
  // add exactly one.
  const auto before = app.emitted().size();
  EXPECT_EQ(call_options("screenshare_broadcast_push_encoded_frame", frame), "null");
  ASSERT_EQ(app.emitted().size(), before + 1);
  EXPECT_EQ(app.emitted().back().name, "screenshare:screen-capture:requestKeyframe");
  EXPECT_EQ(app.emitted().back().payload, R"("room_2")");

  // A negative timestamp is refused as an argument error, before the frame is handled.
  Json negative = frame;
  negative["timestamp"] = -1;
  EXPECT_NE(call_options("screenshare_broadcast_push_encoded_frame", negative).find("invalid args `options`"),
            std::string::npos);
  EXPECT_EQ(answer("screenshare_broadcast_request_keyframe", Json{{"sessionId", "room.2"}}), "null");
}

}  // namespace
}  // namespace tovanta::broadcast_test
