// The transport failure snapshot: at most one per peer connection and only after its transport connected, its warn
// line and telemetry tags, and what an engine without pair state or transport bytes leaves out.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "screenshare/broadcast/broadcast_support.h"
#include "screenshare/broadcast/transport_snapshot.h"

namespace tovanta::broadcast_test {
namespace {

// Owns its strings, because the recorder is handed views that may end with the call.
struct Warning {
  std::string code;
  std::string message;
  Json tags;
};

// Most tests call the snapshot functions directly with a context built by hand; the last one lets
// a real session's state handlers trigger them.
class FailureSnapshotTest : public BroadcastTest {
 protected:
  // Guards the warnings, which are written on runtime threads. A test may read the vector directly
  // only after run has returned from the task that wrote it.
  std::mutex mutex;
  std::condition_variable recorded;
  std::vector<Warning> warnings;

  // The returned function captures the fixture, so it must not be called after the fixture is
  // gone.
  bc::WarningRecorder recorder() {
    return [this](std::string_view code, std::string_view message, Json tags) {
      std::lock_guard lock(mutex);
      warnings.push_back({std::string(code), std::string(message), std::move(tags)});
      recorded.notify_all();
    };
  }

  // Waits (for real, bounded) until `count` warnings were recorded by tasks on the runtime.
  std::vector<Warning> wait_for_warnings(std::size_t count) {
    std::unique_lock lock(mutex);
    // On timeout it still returns what has arrived, so the caller's size check fails instead of
    // the test hanging.
    recorded.wait_for(lock, std::chrono::seconds(10), [&] { return warnings.size() >= count; });
    return warnings;
  }

  // A peer connection with ledgers, as the state handlers see it.
  bc::TransportFailureContext context_for(std::shared_ptr<fakes::FakePeerConnection> connection) {
    bc::TransportFailureContext context;
    context.session_id = "room";
    context.peer_id = "s1";
    context.native_peer_instance_id = "room:s1:1:0";
    context.connection = connection;
    context.local_ledger = std::make_shared<bc::Cell<bc::LocalIceLedger>>();
    context.remote_ledger = std::make_shared<bc::Cell<bc::RemoteIceLedger>>();
    // Both flags start false, and as shared pointers they keep their value across calls with the
    // same context. Until a test sets this one, the context reports nothing.
    context.transport_connected = std::make_shared<std::atomic<bool>>(false);
    context.failure_snapshot_taken = std::make_shared<std::atomic<bool>>(false);
    // The context has its own capabilities, so a test can switch one off here without touching the
    // engine.
    context.capabilities = engine->fake.capabilities();
    context.record_warning = recorder();
    return context;
  }

  // Made on the inner fake engine, so it does not appear among the broadcast's connections and no
  // hook sees it.
  std::shared_ptr<fakes::FakePeerConnection> connection() {
    auto api = engine->fake.create_api({}).value();
    return std::dynamic_pointer_cast<fakes::FakePeerConnection>(api->create_peer_connection({}).value());
  }
};

TEST_F(FailureSnapshotTest, OnlyTheFirstFailureOfAConnectedTransportIsReported) {
  auto pc = connection();
  auto context = context_for(pc);
  // A failure before the transport ever connected is ignored and must not use up the single
  // snapshot, because the ice_state call below still has to report.
  run(bc::record_transport_failure_snapshot(context, "pc_state"));
  EXPECT_TRUE(warnings.empty());  // never connected
  EXPECT_TRUE(logged("TRANSPORT_FAILURE_SNAPSHOT").empty());

  context.transport_connected->store(true);
  run(bc::record_transport_failure_snapshot(context, "ice_state"));
  // The flag set by the previous call suppresses this one, so the reason stays ice_state.
  run(bc::record_transport_failure_snapshot(context, "pc_state"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].code, "ORVEL_NATIVE_BROADCAST_TRANSPORT_FAILURE_SNAPSHOT");
  EXPECT_EQ(warnings[0].message, "Native broadcast transport failure snapshot");
  EXPECT_EQ(warnings[0].tags["reason"], "ice_state");
  // The snapshot code itself adds no module tag; only what it passes to the recorder is seen here.
  EXPECT_FALSE(warnings[0].tags.contains("module"));
  EXPECT_EQ(logged("TRANSPORT_FAILURE_SNAPSHOT").size(), 1u);
}

TEST_F(FailureSnapshotTest, TagsAndLineDescribeTheTransport) {
  auto pc = connection();
  pc->set_states(rtc::PeerConnectionState::failed, rtc::IceConnectionState::disconnected);
  rtc::StatsReport report;
  rtc::CandidatePairStats pair;
  pair.local_candidate_id = "L";
  pair.remote_candidate_id = "R";
  pair.state = "in-progress";  // selected by the transport, but not succeeded
  pair.nominated = true;
  // The pair precedes the candidates it names, so their types have to be looked up without relying
  // on report order.
  report.candidate_pairs = {pair};  // before its candidates
  report.candidates = {{"L", true, "host", std::nullopt, std::nullopt, std::nullopt},
                       {"R", false, "srflx", std::nullopt, std::nullopt, std::nullopt}};
  report.transports = {{"T", 10, 20}};
  report.outbound_rtp = {{"O", "video", 7, 700, 0, 0, std::nullopt}};
  pc->set_stats(report);
  pc->set_selected_candidate_pair(rtc::CandidatePairIds{"L", "R"});
  auto context = context_for(pc);
  context.transport_connected->store(true);
  context.local_ledger->with([](bc::LocalIceLedger& ledger) {
    ledger.forwarded = 2;
    ledger.last_candidate_type = "host";
  });
  // Shows up as a received count of 3 in both the tags and the log line.
  context.remote_ledger->with([](bc::RemoteIceLedger& ledger) { ledger.signaled_count = 3; });

  run(bc::record_transport_failure_snapshot(context, "pc_state"));
  ASSERT_EQ(warnings.size(), 1u);
  // Taken a second time because the recording call returns no snapshot. Nothing has changed in
  // between, so the tags built from it must equal those already recorded.
  const auto snapshot = run(bc::take_peer_transport_snapshot(pc, context.local_ledger, context.remote_ledger));
  const auto tags = bc::transport_failure_tags(context, "pc_state", snapshot);
  // The pair is nominated and chosen by the transport but only in progress, so both pair flags are
  // false and both types null. The dump also fixes the order of the tags.
  EXPECT_EQ(tags.dump(),
            R"({"session_id":"room","peer_id":"s1","native_peer_instance_id":"room:s1:1:0","reason":"pc_state",)"
            R"("pc_state":"Failed","ice_state":"Disconnected","signaling_state":"Stable","local_forwarded_count":2,)"
            R"("local_discarded_count":0,"local_last_candidate_type":"host","local_last_discard_reason":null,)"
            R"("remote_received_count":3,"remote_queued_count":0,"remote_applied_count":0,)"
            R"("remote_apply_error_count":0,"pending_remote_ice_count":0,"local_candidate_stats_count":1,)"
            R"("remote_candidate_stats_count":1,"selected_pair_present":false,"nominated_pair_present":false,)"
            R"("selected_pair_local_candidate_type":null,"selected_pair_remote_candidate_type":null,)"
            R"("transport_bytes_sent":10,"transport_bytes_received":20,"packets_sent":7})");
  EXPECT_EQ(Json(tags), warnings[0].tags);
  // The line carries the same values in another spelling: absent ones print as None and present
  // strings as Some("host"), where the tags use null and plain strings.
  EXPECT_EQ(logged("TRANSPORT_FAILURE_SNAPSHOT").front(),
            "[NativeBroadcast] ANDROID_REALTIME_UPLINK_TRANSPORT_FAILURE_SNAPSHOT "
            "event_code=ORVEL_NATIVE_BROADCAST_TRANSPORT_FAILURE_SNAPSHOT session=room peer=s1 reason=pc_state "
            "nativePeerInstanceId=room:s1:1:0 pcState=Failed iceState=Disconnected signalingState=Stable "
            "localForwarded=2 localDiscarded=0 localLastCandidateType=Some(\"host\") localLastDiscardReason=None "
            "remoteReceived=3 remoteQueued=0 remoteApplied=0 remoteApplyErrors=0 pendingRemoteIce=0 "
            "localCandidateStats=1 remoteCandidateStats=1 selectedPairPresent=false nominatedPairPresent=false "
            "selectedPairLocalType=None selectedPairRemoteType=None transportBytesSent=10 transportBytesReceived=20 "
            "packetsSent=7");

  // Succeeded and nominated: both flags and both candidate types, although the pair came first in the report.
  report.candidate_pairs[0].state = "succeeded";
  // Only the pair state changes, so the flags and types that now appear depend on it.
  pc->set_stats(report);
  const auto selected = run(bc::take_peer_transport_snapshot(pc, context.local_ledger, context.remote_ledger));
  EXPECT_TRUE(selected.selected_pair_present && selected.nominated_pair_present);
  EXPECT_EQ(selected.selected_pair_local_type, "host");
  EXPECT_EQ(selected.selected_pair_remote_type, "srflx");
}

TEST_F(FailureSnapshotTest, AnEngineWithoutPairStateOrTransportBytesReportsThemAsNull) {
  auto pc = connection();
  auto context = context_for(pc);
  context.capabilities.selected_candidate_pair = false;
  context.capabilities.transport_bytes = false;
  context.transport_connected->store(true);
  run(bc::record_transport_failure_snapshot(context, "ice_state"));
  ASSERT_EQ(warnings.size(), 1u);
  // Null and not false or 0, which would claim that the engine had looked and found nothing.
  for (const auto* key :
       {"selected_pair_present", "nominated_pair_present", "transport_bytes_sent", "transport_bytes_received"})
    EXPECT_TRUE(warnings[0].tags[key].is_null()) << key;
  // The log line marks an unsupported figure with a dash, unlike None, which stands for a value
  // that is simply not there.
  EXPECT_NE(logged("TRANSPORT_FAILURE_SNAPSHOT").front().find("selectedPairPresent=- nominatedPairPresent=-"),
            std::string::npos);
}

TEST_F(FailureSnapshotTest, TheStateHandlersReportTheFirstTriggerOfAConnectedPeerOnce) {
  auto session = make_session("room");
  // Puts the test's recorder into the session state, under its lock, before the first peer is
  // created.
  run([](std::shared_ptr<bc::LockedSessionState> shared, bc::WarningRecorder record) -> async::Task<> {
    auto lock = co_await bc::lock_session_state(*shared);
    lock->record_warning = std::move(record);
  }(session->state(), recorder()));

  // Never connected: straight to failed reports nothing.
  create(session, "early");
  // Goes to failed without ever being connected. If it did report, the warning count or the peer
  // id checked below would be wrong.
  engine->broadcast_connections().back()->set_states(rtc::PeerConnectionState::failed, rtc::IceConnectionState::failed);

  const auto offer = create(session, "s1").offer_sdp;
  const auto student = answer_offer(engine->fake, offer);
  ASSERT_TRUE(run(session->set_remote_description("s1", student.answer_sdp, "answer")));
  auto teacher = engine->broadcast_connections().back();
  // Applying the answer has connected the transport; without that neither change below could
  // produce a snapshot.
  ASSERT_EQ(teacher->connection_state(), rtc::PeerConnectionState::connected);
  // Only ICE changes here, so the expected reason is ice_state.
  teacher->set_states(rtc::PeerConnectionState::connected, rtc::IceConnectionState::disconnected);
  // Both states now fail, which would trigger again, but the peer's snapshot is already taken.
  teacher->set_states(rtc::PeerConnectionState::failed, rtc::IceConnectionState::failed);

  // The handlers report from a task on the runtime, so the test has to wait for the warning.
  const auto reported = wait_for_warnings(1);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].tags["peer_id"], "s1");
  EXPECT_EQ(reported[0].tags["reason"], "ice_state");
  // The state is a copy, but the flag is shared with the live peer, so this reads its current
  // value.
  EXPECT_EQ(peek(session).peers.at("s1").failure_snapshot_taken->load(), true);

  // A peer created again under the same id reports once more.
  create(session, "s1");
  // The new peer has its own flag, so the snapshot taken for the old connection does not silence
  // it.
  EXPECT_FALSE(peek(session).peers.at("s1").failure_snapshot_taken->load());
  // Returns at once, since one warning is already there, and shows that creating the peer again
  // added none.
  EXPECT_EQ(wait_for_warnings(1).size(), 1u);
  EXPECT_EQ(logged("TRANSPORT_FAILURE_SNAPSHOT").size(), 1u);
}

}  // namespace
}  // namespace tovanta::broadcast_test
