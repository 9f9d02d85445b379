// Peer handshakes: admission (four at a time), creation, replacement, removal and the failed-peer prune.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "commands/screenshare.h"
#include "screenshare/broadcast/broadcast_support.h"

namespace tovanta::broadcast_test {
namespace {

using namespace std::chrono_literals;

TEST_F(BroadcastTest, FifthConcurrentHandshakeIsQueuedAndAdmittedWhenASlotFrees) {
  // The first four connections gather until the test lets them finish.
  std::atomic<int> made{0};
  // The hook may run for several handshakes at once, so the counter is atomic. The calls that see
  // 0 to 3 hold their gathering; the fifth sees 4 and completes without help.
  engine->on_connection([&](fakes::FakePeerConnection& connection) {
    if (made++ < 4) connection.hold_gathering();
  });
  auto session = make_session("s");
  std::vector<std::future<Result<bc::BroadcastCreatePeerResult>>> first_four;
  for (int i = 0; i < 4; ++i) first_four.push_back(start_create(session, "p" + std::to_string(i)));
  // Each waits up to 1000 ms for gathering; the session's idle keepalive and network sampler sleep between ticks.
  clock.wait_for_pending(4 + 2);

  // Started only after the other four are known to be waiting, which makes it certain that this
  // one finds every slot taken.
  auto fifth = start_create(session, "p4");
  clock.wait_for_pending(5 + 2);  // the fifth polls every 25 ms
  EXPECT_EQ(logged("Handshake admission threshold exceeded").size(), 1u);
  EXPECT_EQ(logged("Handshake admission threshold exceeded").front(),
            "[NativeBroadcast] Handshake admission threshold exceeded: session=s peer=p4 inFlight=4 limit=4");
  EXPECT_EQ(peek(session).stats.handshake_queue_depth, 1u);
  // This fires one poll. The wait after it returns when the poll timer is set again, so the fifth
  // has been refused a second time before the checks below run.
  clock.advance(25ms);
  clock.wait_for_pending(5 + 2);
  EXPECT_FALSE(ready(fifth));
  EXPECT_EQ(logged("Handshake admission threshold exceeded").size(), 1u);  // logged once while queued

  // Whichever handshake made the first connection finishes.
  engine->broadcast_connections()[0]->finish_gathering();
  // The value 4 means none has finished yet, as the futures are numbered 0 to 3. The loop sleeps
  // in real time because the result comes from a runtime thread, and advancing the test clock here
  // would also fire the fifth's poll.
  std::size_t done = 4;
  for (int i = 0; i < 10000 && done == 4; ++i) {
    for (std::size_t k = 0; k < 4 && done == 4; ++k)
      if (ready(first_four[k])) done = k;
    if (done == 4) std::this_thread::sleep_for(1ms);
  }
  ASSERT_LT(done, 4u);
  auto first = wait(first_four[done]);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->queued_by_admission);
  // The slot is given back before the result is filled in, so 4 held slots read as 3. The fifth
  // still counts as queued, because its next poll needs the clock to move.
  EXPECT_EQ(first->handshake_in_flight, 3u);
  EXPECT_EQ(first->handshake_queue_depth, 1u);

  // Three gatherings, the fifth's poll, the keepalive, the sampler and the first peer's wait to become send-ready.
  clock.wait_for_pending(3 + 1 + 2 + 1);
  // The poll now finds 3 of 4 slots in use and takes the free one. Its connection does not hold
  // gathering, so the handshake runs to its end.
  clock.advance(25ms);
  auto admitted = wait(fifth);
  ASSERT_TRUE(admitted) << admitted.error();
  EXPECT_TRUE(admitted->queued_by_admission);
  // Counted after the fifth returned its own slot, which leaves the three handshakes still held.
  EXPECT_EQ(admitted->handshake_in_flight, 3u);
  EXPECT_EQ(admitted->handshake_queue_depth, 0u);

  // Connection 0 was finished above. Connection numbers need not match future numbers, so the loop
  // below skips by done and not by 0.
  for (std::size_t i = 1; i < 4; ++i) engine->broadcast_connections()[i]->finish_gathering();
  for (std::size_t i = 0; i < 4; ++i) {
    // The result of this future has already been taken and cannot be waited for again.
    if (i == done) continue;
    EXPECT_TRUE(wait(first_four[i]));
  }
  const auto state = peek(session);
  EXPECT_EQ(state.peers.size(), 5u);
  // Slots must return to zero in the state itself and in the mirrored summary, or later handshakes
  // would queue for nothing.
  EXPECT_EQ(state.handshakes_in_flight, 0u);
  EXPECT_EQ(state.stats.runtime_summary->admission_in_flight, 0u);
}

TEST_F(BroadcastTest, QueuedHandshakeGivesUpAfterTenSeconds) {
  auto session = make_session("s");
  // Four handshakes hold every slot.
  run([](std::shared_ptr<bc::LockedSessionState> shared) -> async::Task<> {
    auto lock = co_await bc::lock_session_state(*shared);
    // The count is set without any handshake behind it, so no slot is ever given back and the
    // queued request can end only by its timeout.
    lock->handshakes_in_flight = 4;
  }(session->state()));
  auto queued = start_create(session, "late");
  // 400 polls of 25 ms. The last round starts at 9975 ms with the request still pending, and its
  // advance reaches the 10000 ms limit. Waiting for the timers first keeps the clock from moving
  // before the poll is set again.
  for (int waited = 0; waited < 10000; waited += 25) {
    clock.wait_for_pending(1 + 2);  // the poll, the keepalive and the sampler
    EXPECT_FALSE(ready(queued)) << waited;
    clock.advance(25ms);
  }
  auto outcome = wait(queued);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Handshake admission timeout for peer late in session s after 10000ms");
  const auto state = peek(session);
  EXPECT_EQ(state.handshake_timeouts, 1u);
  EXPECT_EQ(state.stats.handshake_queue_timeouts, 1u);
  // Giving up must also take the entry out of the queue. No connection was made, since admission
  // comes before creation.
  EXPECT_TRUE(state.handshake_queue.empty());
  EXPECT_TRUE(engine->broadcast_connections().empty());
}

TEST_F(BroadcastTest, CreatingAPeerAgainReplacesTheOldRuntime) {
  auto session = make_session("s");
  create(session, "p");
  // The connection and sender are kept here because the replacement takes them out of the
  // session's state.
  auto old_connection = engine->broadcast_connections().at(0);
  auto old_sender = old_connection->senders().at(0);
  const auto old_instance = peek(session).peers.at("p").native_peer_instance_id;
  create(session, "p");
  EXPECT_TRUE(old_connection->closed());
  EXPECT_TRUE(old_sender->stopped());
  const auto state = peek(session);
  ASSERT_EQ(state.peers.size(), 1u);
  EXPECT_NE(state.peers.at("p").native_peer_instance_id, old_instance);
  EXPECT_FALSE(engine->broadcast_connections().at(1)->closed());
  const auto lines = logged("SHUTDOWN_PEER_RUNTIME_ENTER");
  // Just one teardown is logged, that of the old runtime. It was never answered, hence
  // HaveLocalOffer and remoteDescriptionSet=false in the line below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_SHUTDOWN_PEER_RUNTIME_ENTER session=s peer=p "
            "nativePeerInstanceId=" +
                *old_instance +
                " reason=replaced_or_shutdown pcState=New iceState=New signalingState=HaveLocalOffer "
                "remoteDescriptionSet=false pendingRemoteIce=0 localForwarded=1 localDiscarded=0 "
                "remoteReceived=0 remoteQueued=0 remoteApplied=0 remoteApplyErrors=0 firstFrameAtMs=None");
}

TEST_F(BroadcastTest, ConcurrentHandshakesOfOnePeerIdLeaveOneLiveConnection) {
  // Holding both gatherings lets the two handshakes get past admission before either has inserted
  // its peer, so neither finds the other to replace at the start.
  engine->on_connection([](fakes::FakePeerConnection& connection) { connection.hold_gathering(); });
  auto session = make_session("s");
  auto first = start_create(session, "p");
  auto second = start_create(session, "p");
  clock.wait_for_pending(2 + 2);  // two gatherings, the keepalive and the sampler
  const auto connections = engine->broadcast_connections();
  ASSERT_EQ(connections.size(), 2u);
  // Either handshake may have made the first connection; the one whose gathering ends first inserts first.
  connections[0]->finish_gathering();
  // One finished future shows that the first insertion is done. Finishing the second gathering
  // earlier would leave the order of the insertions open.
  for (int i = 0; i < 10000 && !ready(first) && !ready(second); ++i) std::this_thread::sleep_for(1ms);
  connections[1]->finish_gathering();
  ASSERT_TRUE(wait(first));
  ASSERT_TRUE(wait(second));
  // The peer inserted first was replaced by the second insertion and is torn down, not left running.
  EXPECT_TRUE(connections[0]->closed());
  EXPECT_TRUE(connections[0]->senders().at(0)->stopped());
  EXPECT_FALSE(connections[1]->closed());
  EXPECT_EQ(peek(session).peers.size(), 1u);
}

TEST_F(BroadcastTest, CreationFailureReleasesTheSlotAndEverythingMadeForThePeer) {
  // has_sender tells whether the step fails after the track was attached. When add_video itself
  // fails there is no sender to stop.
  struct Case {
    std::string operation, error;
    bool has_sender;
  };
  const std::vector<Case> cases{
      {"add_video", "Failed to attach native broadcast track: no video", false},
      {"create_offer", "Failed to create native broadcast offer: no video", true},
      {"set_local_description", "Failed to set native broadcast local description: no video", true},
  };
  auto session = make_session("s");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].operation);
    // Each round replaces the hook, so its connection fails at one step only. The operation is
    // copied into the callback, which the engine keeps after this statement.
    engine->on_connection([operation = cases[i].operation](fakes::FakePeerConnection& connection) {
      connection.fail_next(operation, "no video");
    });
    auto failed = run(session->create_peer("p", {}, {}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), cases[i].error);
    // Every round makes exactly one connection and the engine keeps it in its list, so the round
    // number is also its index.
    auto connection = engine->broadcast_connections().at(i);
    EXPECT_TRUE(connection->closed());
    // The close joins streaming threads: the blocking pool's job, never a runtime worker's or an engine thread's.
    EXPECT_EQ(connection->close_thread(), "rt-blocking");
    if (cases[i].has_sender) {
      EXPECT_TRUE(connection->senders().at(0)->stopped());  // the RTCP reader's too
    }
  }

  // Clears the hook so that this creation succeeds. A count of 0 afterwards shows that none of the
  // three failures kept its slot.
  engine->on_connection({});
  const auto next = create(session, "q");
  EXPECT_EQ(next.handshake_in_flight, 0u);
  EXPECT_EQ(peek(session).peers.count("p"), 0u);

  // Here the engine fails before a connection exists, and the error text names the peer rather
  // than the track or the offer.
  engine->fake.fail_next("create_peer_connection", "out of ports");
  auto refused = run(session->create_peer("r", {}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to create native broadcast peer: out of ports");
}

TEST_F(BroadcastTest, RecreatedPeerSurvivesThePruneOfItsFailedPredecessor) {
  auto session = make_session("s");
  auto emitter = commands::make_peer_state_emitter(app, "screenshare:broadcast-peer-state-s", session, runtime);
  create(session, "p", emitter);
  auto old_connection = engine->broadcast_connections().at(0);
  const auto old_instance = *peek(session).peers.at("p").native_peer_instance_id;
  create(session, "p", emitter);
  const auto new_instance = *peek(session).peers.at("p").native_peer_instance_id;

  // The old runtime's prune arrives after the peer was created again.
  run(commands::prune_failed_broadcast_peer(std::nullopt, "s", "p", old_instance, session));
  // The prune names the old instance, which no longer matches the stored one, so the peer must
  // stay. Matching by peer id alone would remove the new connection.
  ASSERT_EQ(peek(session).peers.count("p"), 1u);
  EXPECT_EQ(peek(session).peers.at("p").native_peer_instance_id, new_instance);
  EXPECT_FALSE(engine->broadcast_connections().at(1)->closed());
  EXPECT_EQ(
      logged("FAILED_PEER_PRUNE").front(),
      "[NativeBroadcast] ANDROID_REALTIME_UPLINK_FAILED_PEER_PRUNE session=s peer=p nativePeerInstanceId=Some(\"" +
          old_instance + "\") firstFrameAtMs=None");

  // A failure of the current runtime prunes it.
  engine->broadcast_connections().at(1)->set_states(rtc::PeerConnectionState::failed, rtc::IceConnectionState::failed);
  // The prune starts from the state event and finishes on the runtime, so the test polls in real
  // time for about a second at most.
  for (int i = 0; i < 1000 && peek(session).peers.count("p") == 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(peek(session).peers.count("p"), 0u);
  EXPECT_TRUE(engine->broadcast_connections().at(1)->closed());
  (void)old_connection;
}

TEST_F(BroadcastTest, RemovePeerTearsDownAndUnknownPeersStillSucceed) {
  auto session = make_session("s");
  create(session, "p");
  auto connection = engine->broadcast_connections().at(0);
  EXPECT_TRUE(run(session->remove_peer("p")));
  EXPECT_TRUE(connection->closed());
  EXPECT_EQ(logged("REMOVE_PEER_ENTER").size(), 1u);
  // Removing an absent peer succeeds without a teardown, which is why the log count stays at 1.
  EXPECT_TRUE(run(session->remove_peer("p")));
  EXPECT_EQ(logged("REMOVE_PEER_ENTER").size(), 1u);
  EXPECT_EQ(peek(session).stats.peer_count, 0u);
}

TEST_F(BroadcastTest, ShutdownEndsTheActorAndLaterRequestsFail) {
  auto session = make_session("s");
  create(session, "a");
  create(session, "b");
  EXPECT_TRUE(run(session->shutdown()));
  for (const auto& connection : engine->broadcast_connections()) EXPECT_TRUE(connection->closed());
  // The handle outlives the actor, so a late request gets an error instead of waiting for a reply.
  auto later = run(session->request_keyframe());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "Broadcast session actor channel closed for session s");
}

TEST_F(BroadcastTest, CollectSummaryCopiesLockWaitCountersAndAdmissionMirrors) {
  auto session = make_session("s");
  create(session, "p");
  auto summary = run(session->collect_summary()).value();
  EXPECT_EQ(summary.track_mode, "sample");
  EXPECT_EQ(summary.stats.peer_count, 1u);
  // Only a lower bound is checked, so further uses of the state lock do not break the test.
  EXPECT_GE(summary.stats.lock_wait_count, 3u);
  EXPECT_EQ(summary.stats.runtime_summary->admission_limit, 4u);
  EXPECT_EQ(summary.stats.runtime_summary->sampled_peer_count, 1u);
  // A sample time is present even though this test never advances the clock.
  EXPECT_TRUE(summary.stats.last_network_sample_at_ms);
}

}  // namespace
}  // namespace tovanta::broadcast_test
