#pragma once
// A broadcast session with connected peers for the frame path: pushing frames, looking into the session state, and
// stepping fake time in lockstep with the session's background tasks.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "screenshare/broadcast/broadcast_support.h"
#include "screenshare/broadcast/frame_fanout.h"

namespace tovanta::broadcast_test {

class FrameFanoutTest : public BroadcastTest {
 protected:
  static constexpr auto kNewPeerPoll = std::chrono::milliseconds(150);

  // A peer whose student answered: its connection is connected and it can take media. Returns its sender. The
  // peer's new-peer task has run its one replay when this returns.
  std::shared_ptr<fakes::FakeVideoSender> connect_peer(const std::shared_ptr<bc::BroadcastSessionHandle>& session,
                                                       const std::string& peer_id) {
    auto offer = create(session, peer_id).offer_sdp;
    auto student = answer_offer(engine->fake, offer);
    students_.push_back(student);
    EXPECT_TRUE(run(session->set_remote_description(peer_id, student.answer_sdp, "answer")));
    const auto before = connected_replays(peer_id);
    for (int i = 0; i < 1000 && connected_replays(peer_id) == before; ++i) {
      if (i % 100 == 0) clock.advance(kNewPeerPoll);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(connected_replays(peer_id), before + 1) << peer_id;
    return engine->broadcast_connections().back()->senders().front();
  }

  // Log lines of the new-peer replay (written, skipped or without a keyframe) for one peer.
  std::size_t connected_replays(const std::string& peer_id) {
    std::size_t count = 0;
    for (const auto& line : logged("reason=connected_send_ready"))
      if (line.find("\"" + peer_id + "\"") != std::string::npos) ++count;
    return count;
  }

  Result<bool> push(const std::shared_ptr<bc::BroadcastSessionHandle>& session, std::string type, std::uint64_t ts,
                    std::vector<std::uint8_t> data = {0, 0, 0, 1, 0x65, 1, 2, 3}) {
    return run(bc::push_broadcast_frame(*session, bc::BroadcastFrame{std::move(data), std::move(type), ts}));
  }

  // The first pushes answer the peer's join and its connection with keyframe requests; after them the controller
  // alone decides.
  void settle(const std::shared_ptr<bc::BroadcastSessionHandle>& session) {
    EXPECT_EQ(push(session, "key", 1'000'000), true);
    EXPECT_EQ(push(session, "delta", 1'010'000), true);
    EXPECT_EQ(push(session, "delta", 1'020'000), false);
  }

  template <class F>
  void with_state(const std::shared_ptr<bc::BroadcastSessionHandle>& session, F f) {
    run([](std::shared_ptr<bc::LockedSessionState> shared, F body) -> async::Task<bool> {
      auto lock = co_await bc::lock_session_state(*shared);
      body(*lock);
      co_return true;
    }(session->state(), std::move(f)));
  }

  // Moves fake time on and waits until `sleepers` background tasks are asleep again, so that whatever the step
  // made due has run.
  void step(platform::Nanos by, std::size_t sleepers) {
    clock.advance(by);
    clock.wait_for_pending(sleepers);
  }

  std::vector<Student> students_;
};

}  // namespace tovanta::broadcast_test
