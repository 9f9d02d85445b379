// The lane commands over the data-channel library and an engine that never answers: the command gives up after the
// library's deadline with its own text, and the window's thread is free meanwhile.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "commands/screenshare/libdatachannel_runtime.h"
#include "datachannel/library/library.h"
#include "datachannel/rtc_api.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/fake_webrtc.h"
#include "ipc/ipc_fixture.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"

namespace tovanta::datachannel {
namespace {

using namespace std::chrono_literals;
namespace lanes = screenshare::broadcast;

class LaneDeadlineTest : public ipc::testing::IpcTest {
 protected:
  std::shared_ptr<fakes::FakeWebrtcEngine> engine = std::make_shared<fakes::FakeWebrtcEngine>();
  std::mutex drop_mutex;
  std::condition_variable drop_changed;
  std::size_t drops_started = 0, drops_ended = 0;

  void SetUp() override {
    // The fixture owns the clock; the library and the lanes borrow it.
    const std::shared_ptr<platform::Clock> borrowed(std::shared_ptr<void>(), &clock);
    ASSERT_TRUE(library::start(engine, borrowed));
    (void)states.manage(std::make_shared<lanes::LibdatachannelRuntimeCell>(
        lanes::LibdatachannelRuntimeServices{&library_rtc_api(),
                                             std::make_shared<fakes::FakeEnvironment>(),
                                             std::make_shared<fakes::FakeNetworkAdapters>(),
                                             borrowed,
                                             [this](const std::string&, bool ended) {
                                               std::lock_guard lock(drop_mutex);
                                               ++(ended ? drops_ended : drops_started);
                                               drop_changed.notify_all();
                                             },
                                             {}}));
    commands::register_lane_commands(commands);
  }
  void TearDown() override {
    IpcTest::TearDown();
    dispatcher.reset();
    states = ipc::ManagedStates{};  // the lanes go to their drop threads
    {
      std::unique_lock lock(drop_mutex);
      drop_changed.wait_for(lock, 10s, [&] { return drops_ended >= drops_started; });
    }
    library::stop();
  }

  static Json key() { return Json{{"peerId", "p1"}, {"lane", "surveillance-thumbnail"}, {"generation", 1}}; }
};

TEST_F(LaneDeadlineTest, ALaneCommandWhoseEngineNeverAnswersTimesOutWhileTheWindowAnswers) {
  auto ensure_args = key();
  ensure_args["reason"] = "test";
  const auto ensured = answer("screenshare_libdatachannel_runtime_ensure_lane", ensure_args);
  ASSERT_NE(ensured.find(R"("state":"negotiating")"), std::string::npos) << ensured;

  // The answer the far side would send, made by a second connection of the same library.
  const auto lane_connection = engine->connection(0);
  const int far = [] {
    rtcConfiguration config{};
    return rtcCreatePeerConnection(&config);
  }();
  ASSERT_EQ(rtcSetRemoteDescription(far, lane_connection->local_description()->sdp.c_str(), "offer"), RTC_ERR_SUCCESS);
  const auto far_answer = engine->connection(1)->local_description()->sdp;

  lane_connection->stall_next("set_remote_description");
  auto apply_args = key();
  apply_args["descriptionType"] = "answer";
  apply_args["sdp"] = far_answer;
  ipc::testing::Call stuck = call("screenshare_libdatachannel_runtime_apply_remote_description", apply_args);
  ASSERT_TRUE(stuck.matched);
  lane_connection->wait_until_stalled();

  // The window's own commands are answered while the lane waits for its engine.
  EXPECT_EQ(stuck.reply.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(answer("screenshare_libdatachannel_runtime_status", Json::object()).substr(0, 17), R"({"available":true)");

  clock.advance(library::kEngineAnswerDeadline);
  EXPECT_EQ(stuck.wait(),
            "rejected: set_remote_description(answer): Timeout: no answer from the WebRTC engine within 10 s");
  rtcDeletePeerConnection(far);
}

}  // namespace
}  // namespace tovanta::datachannel
