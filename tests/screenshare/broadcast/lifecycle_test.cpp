// The end of the process for broadcast sessions: every actor answers its shutdown after closing its peers, and once
// the runtime's tasks are aborted no task, timer, connection or pool thread of a session is left.

#include <gtest/gtest.h>

#include "fakes/process_threads.h"
#include "screenshare/broadcast/broadcast_support.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;

TEST_F(BroadcastTest, ProcessShutdownClosesEveryPeerAndLeavesNothingRunning) {
  async::AsyncMutex lock;
  bc::BroadcastSessionMap sessions;
  for (const char* id : {"room-1", "room-2"})
    ASSERT_TRUE(bc::screenshare_broadcast_get_or_create_session(sessions, services(), &runtime, id));
  auto first = sessions.at("room-1");
  for (const char* peer : {"p1", "p2"}) {
    auto created = create(first, peer);
    auto student = answer_offer(engine->fake, created.offer_sdp);
    ASSERT_TRUE(run(first->set_remote_description(peer, student.answer_sdp, "answer")));
  }
  (void)create(sessions.at("room-2"), "p3");
  ASSERT_EQ(engine->broadcast_connections().size(), 3u);
  EXPECT_GT(runtime.running_tasks(), 2u);  // the actors, keepalives, samplers and replay waits

  ASSERT_TRUE(runtime.block_on(bc::shut_down_broadcast_sessions(lock, sessions), 10s));
  EXPECT_TRUE(sessions.empty());
  for (const auto& connection : engine->broadcast_connections()) {
    EXPECT_TRUE(connection->closed()) << connection->number();
    for (const auto& sender : connection->senders()) EXPECT_TRUE(sender->stopped());
  }
  // The handles are gone with the map; a late request finds the actor ended.
  EXPECT_EQ(run(first->request_keyframe()).error(), "Broadcast session actor channel closed for session room-1");

  EXPECT_EQ(runtime.abort_tasks(10s), 0u);
  EXPECT_EQ(clock.pending_timers(), 0u);
  runtime.shutdown();
  EXPECT_EQ(fakes::process_thread_names().size(), 1u);
}

}  // namespace
}  // namespace tovanta::broadcast_test
