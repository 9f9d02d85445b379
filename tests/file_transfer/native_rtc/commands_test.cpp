// The seven native sender commands through the dispatcher: argument decoding, replies and a whole transfer.

#include <gtest/gtest.h>

#include "commands/native_file_transfer.h"
#include "fakes/temp_dir.h"
#include "ipc/ipc_fixture.h"
#include "native_rtc_support.h"

namespace tovanta::commands {
namespace {

namespace nrtc = file_transfer::native_rtc;

// Drives the native sender commands through the dispatcher, from creating a session to removing
// it. The fixture registers them with a hook engine and a session table, and keeps shared pointers
// to both, so a test can compare a command's reply with what the engine's connection received.
// Options are built as JSON and wrapped by send(), which returns the reply or refusal as text. A
// transfer needs its calls in order: create, apply the receiver's answer, start, then retransmit
// or remove. Later calls find the session by its id.
class NativeFileTransferCommandsTest : public ipc::testing::IpcTest {
 protected:
  std::shared_ptr<nrtc::HookEngine> engine = std::make_shared<nrtc::HookEngine>();
  std::shared_ptr<nrtc::NativeSenderSessions> sessions = std::make_shared<nrtc::NativeSenderSessions>();
  fakes::TempDir dir{"tovanta-ft-native-commands"};

  void SetUp() override {
    // Every path is in scope but those below a folder named "forbidden".
    register_native_file_transfer_commands(commands, {engine, sessions},
                                           [](std::string_view, const std::vector<std::string>& paths) -> Status {
                                             for (const auto& path : paths) {
                                               if (path.find("/forbidden/") != std::string::npos)
                                                 return fail("forbidden path: " + path);
                                             }
                                             return {};
                                           });
  }

  // Describes a five-byte file in chunks of four, hence two chunks of 4 and 1 bytes. The values
  // form a valid request, so a test can spoil one field and know which one caused the refusal. The
  // source file itself is not created here.
  Json create_options(const std::string& session_id, Json ice_servers = Json::array()) {
    return {{"sessionId", session_id},
            {"peerId", "peer-1"},
            {"fileId", "file-1"},
            {"filePath", (dir.root() / "source").string()},
            {"fileName", "a.txt"},
            {"fileSize", 5},
            {"totalChunks", 2},
            {"chunkSize", 4},
            {"checksum", "1a2b3c4d"},
            {"sessionKey", std::string(64, 'a')},
            {"iceServers", std::move(ice_servers)}};
  }
  std::string send(const std::string& command, Json options) {
    return answer(command, Json{{"options", std::move(options)}});
  }
};

TEST_F(NativeFileTransferCommandsTest, ArgumentsAreDecodedStrictly) {
  const std::string prefix = "rejected: invalid args `options` for command `ft_native_rtc_create_sender_session`: ";
  // Here urls is a single string where a list is required; the whole-transfer test passes the same
  // address inside a list and succeeds.
  auto urls_text = create_options("s1", Json::array({Json{{"urls", "stun:a.example:3478"}}}));
  EXPECT_TRUE(send("ft_native_rtc_create_sender_session", urls_text).starts_with(prefix))
      << send("ft_native_rtc_create_sender_session", urls_text);
  auto missing = create_options("s1");
  missing.erase("iceServers");
  EXPECT_EQ(send("ft_native_rtc_create_sender_session", missing), prefix + "missing field `iceServers`");
  // A null list is refused just like an absent one, so a caller without servers has to send an
  // empty array.
  auto null_servers = create_options("s1", nullptr);
  EXPECT_TRUE(send("ft_native_rtc_create_sender_session", null_servers).starts_with(prefix));
  auto negative = create_options("s1");
  negative["fileSize"] = -1;
  EXPECT_TRUE(send("ft_native_rtc_create_sender_session", negative).starts_with(prefix));
  auto out_of_scope = create_options("s1");
  out_of_scope["filePath"] = (dir.root() / "forbidden" / "source").string();
  EXPECT_EQ(send("ft_native_rtc_create_sender_session", out_of_scope),
            "rejected: forbidden path: " + out_of_scope["filePath"].get<std::string>());
  // None of the refused requests got as far as creating a connection, including the well-formed
  // one that failed the scope check.
  EXPECT_TRUE(engine->made().empty());

  // 65,536 is one more than 16 bits can hold, so the index is refused during decoding and the
  // missing session is not mentioned.
  EXPECT_TRUE(
      send("ft_native_rtc_add_sender_ice_candidate",
           {{"sessionId", "s1"}, {"candidate", "candidate:1"}, {"sdpMLineIndex", 65536}})
          .starts_with("rejected: invalid args `options` for command `ft_native_rtc_add_sender_ice_candidate`"));
  // With sdpMid and sdpMLineIndex left out the options still decode, and the call goes on to the
  // session lookup.
  EXPECT_EQ(send("ft_native_rtc_add_sender_ice_candidate", {{"sessionId", "s1"}, {"candidate", "candidate:1"}}),
            "rejected: Native sender session not found: s1");
  EXPECT_TRUE(send("ft_native_rtc_retransmit_chunks", {{"sessionId", "s1"}, {"chunkIndices", {1, -1}}})
                  .starts_with("rejected: invalid args `options` for command `ft_native_rtc_retransmit_chunks`"));
}

TEST_F(NativeFileTransferCommandsTest, WholeTransferThroughTheCommands) {
  fakes::write_text(dir.root() / "source", "hello");
  const auto created =
      send("ft_native_rtc_create_sender_session",
           create_options("s1", Json::array({Json{{"urls", {"stun:a.example:3478"}}, {"username", nullptr}}})));
  // Compares just the start of the reply, because the rest of the offer is not fixed; v=0 is the
  // line that opens an SDP description.
  ASSERT_TRUE(created.starts_with(R"({"sessionId":"s1","peerId":"peer-1","offerSdp":"v=0)")) << created;
  const auto sender = engine->made().at(0);
  EXPECT_EQ(sender->config().ice_servers.at(0).urls, std::vector<std::string>{"stun:a.example:3478"});

  // The candidate is sent before the receiver's answer is applied. The count checked after the
  // answer shows that it reached the connection exactly once.
  EXPECT_EQ(send("ft_native_rtc_add_sender_ice_candidate",
                 {{"sessionId", "s1"}, {"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}),
            "null");
  const auto receiver = nrtc::answer_offer(engine->fake, Json::parse(created)["offerSdp"]);
  EXPECT_EQ(send("ft_native_rtc_set_sender_remote_description",
                 {{"sessionId", "s1"}, {"sdp", receiver.answer_sdp}, {"type", "answer"}}),
            "null");
  EXPECT_EQ(sender->remote_candidates().size(), 1u);

  EXPECT_EQ(send("ft_native_rtc_start_sender_transfer", {{"sessionId", "s1"}}), "null");
  EXPECT_EQ(send("ft_native_rtc_start_sender_transfer_multi", {{"sessionIds", {"s1"}}}), "null");
  // The list repeats chunk 1 and names chunk 5, although the file has just chunks 0 and 1. The
  // call still succeeds and replies 2.
  EXPECT_EQ(send("ft_native_rtc_retransmit_chunks", {{"sessionId", "s1"}, {"chunkIndices", {1, 5, 1}}}), "2");
  // The sum is split by call: four messages for the first start, four for the second and three for
  // the retransmission.
  EXPECT_EQ(sender->data_channels().at(0)->sent().size(), 4u + 4 + 3);

  EXPECT_EQ(send("ft_native_rtc_remove_sender_session", {{"sessionId", "s1"}}), "null");
  EXPECT_TRUE(sender->closed());
  // Removing a session that is already gone succeeds, so cleanup may run twice, whereas starting a
  // transfer on it is an error.
  EXPECT_EQ(send("ft_native_rtc_remove_sender_session", {{"sessionId", "s1"}}), "null");
  EXPECT_EQ(send("ft_native_rtc_start_sender_transfer", {{"sessionId", "s1"}}),
            "rejected: Native sender session not found: s1");
}

}  // namespace
}  // namespace tovanta::commands
