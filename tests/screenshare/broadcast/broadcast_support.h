/*
 * Puts a recording wrapper between a broadcast session and the fake engine, and drives session
 * tasks from the blocking test thread. A session built by the fixture gets the wrapper as its
 * engine, so each peer connection it makes is listed and shown to the hook before the session
 * receives it. The student side is made directly on the inner fake engine, so its connections
 * never enter that list. Tasks run on the fixture's runtime while the helpers wait in real time,
 * and teardown ends the sessions before it stops the runtime.
 */
#pragma once
// Broadcast sessions on the in-memory engine and fake time: an engine whose new connections a test can script
// before they are used, a student peer that answers offers, and helpers to run handle operations.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_webrtc.h"
#include "fakes/run_task.h"
#include "fakes/test_telemetry.h"
#include "platform/webrtc_async.h"
#include "screenshare/broadcast/session_registry.h"

namespace tovanta::broadcast_test {

namespace rtc = platform::webrtc;
namespace bc = screenshare::broadcast;

// The fake engine, with a hook that sees every connection the broadcast makes before the broadcast uses it.
class ScriptedEngine final : public rtc::Engine {
 public:
  using Hook = std::function<void(fakes::FakePeerConnection&)>;

  fakes::FakeWebrtcEngine fake;

  // Replaces the earlier hook and affects only connections made from now on; an empty function
  // turns it off.
  void on_connection(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Connections the broadcast made, in order.
  std::vector<std::shared_ptr<fakes::FakePeerConnection>> broadcast_connections() const {
    // Returns a copy made under the lock, so a test can walk it while a worker adds another
    // connection.
    std::lock_guard lock(mutex_);
    return made_;
  }

  rtc::EngineCapabilities capabilities() const override { return fake.capabilities(); }
  Result<std::shared_ptr<rtc::Api>> create_api(rtc::ApiSettings settings) override {
    auto api = fake.create_api(std::move(settings));
    if (!api) return api;
    // The wrapper keeps a plain reference to this engine, so the engine must outlive every API
    // object it hands out.
    return std::make_shared<Api>(*this, std::move(*api));
  }
  Result<rtc::Certificate> generate_certificate() override { return fake.generate_certificate(); }
  Result<std::vector<std::size_t>> h264_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                      std::size_t max_payload_size) const override {
    return fake.h264_payload_sizes(access_unit, max_payload_size);
  }

 private:
  class Api final : public rtc::Api {
   public:
    Api(ScriptedEngine& engine, std::shared_ptr<rtc::Api> inner) : engine_(engine), inner_(std::move(inner)) {}
    Result<std::shared_ptr<rtc::PeerConnection>> create_peer_connection(
        const rtc::PeerConnectionConfig& config) override {
      auto connection = inner_->create_peer_connection(config);
      if (!connection) return connection;
      // The cast must succeed, because the hook below receives the result as a reference.
      auto fake = std::dynamic_pointer_cast<fakes::FakePeerConnection>(*connection);
      Hook hook;
      {
        std::lock_guard lock(engine_.mutex_);
        // Listed before the hook runs, so a hook that asks for the broadcast's connections already
        // finds this one.
        engine_.made_.push_back(fake);
        // Copied under the lock but called after its release: the mutex is not recursive, so a
        // hook that calls on_connection or broadcast_connections would otherwise deadlock.
        hook = engine_.hook_;
      }
      if (hook) hook(*fake);
      return connection;
    }
    Result<std::shared_ptr<rtc::VideoSource>> create_video_source(rtc::VideoTrackInfo info) override {
      return inner_->create_video_source(std::move(info));
    }
    std::vector<rtc::SrtpProfile> srtp_profiles() const override { return inner_->srtp_profiles(); }

   private:
    ScriptedEngine& engine_;
    std::shared_ptr<rtc::Api> inner_;
  };

  mutable std::mutex mutex_;
  Hook hook_;
  std::vector<std::shared_ptr<fakes::FakePeerConnection>> made_;
};

// A student's browser: answers an offer on the same fake engine, so that applying the answer connects both.
struct Student {
  std::shared_ptr<fakes::FakePeerConnection> connection;
  std::string answer_sdp;
};

// Plays the whole answering side in one call: offer in, answer made, answer set locally. The
// caller still has to hand the returned SDP to the session and keep the connection.
inline Student answer_offer(fakes::FakeWebrtcEngine& engine, const std::string& offer_sdp) {
  auto api = engine.create_api({}).value();
  auto connection = std::dynamic_pointer_cast<fakes::FakePeerConnection>(api->create_peer_connection({}).value());
  std::string answer;
  connection->set_remote_description({rtc::SdpType::offer, offer_sdp}, [](Status) {});
  // The callback must run before create_answer returns, because it writes a local variable that
  // the next line reads.
  connection->create_answer([&](Result<rtc::SessionDescription> made) { answer = made.value().sdp; });
  connection->set_local_description({rtc::SdpType::answer, answer}, [](Status) {});
  return {connection, answer};
}

class BroadcastTest : public ::testing::Test {
 protected:
  fakes::ScopedCapture capture;
  fakes::TestTelemetry telemetry;
  fakes::FakeClock clock;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<fakes::FakeEnvironment> environment = std::make_shared<fakes::FakeEnvironment>();
  std::shared_ptr<fakes::FakeNetworkAdapters> adapters = std::make_shared<fakes::FakeNetworkAdapters>();
  fakes::FakeAppHandle app;
  // Declared last: destroyed (and joined) first.
  async::Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};

  void SetUp() override {
    // The one adapter gets number 3 and the route index below is the same number, so the route
    // points at this adapter.
    adapters->add("Ethernet", 3, {"192.168.1.20"});
    adapters->route_index = 3;
  }
  // Sessions end before the runtime, so that no peer runtime outlives it.
  void TearDown() override {
    // The shutdown result is dropped, so an error from it does not fail the test; only a shutdown
    // that hangs does, through run.
    for (const auto& session : sessions_) (void)run(session->shutdown());
    sessions_.clear();
    runtime.shutdown();
  }

  // Sessions of one test share the same engine, environment and adapters, so connections of two
  // sessions land in one list.
  bc::BroadcastServices services() const {
    return {engine, environment, adapters, telemetry.failure_recorder(), telemetry.warning_recorder()};
  }

  std::shared_ptr<bc::BroadcastSessionHandle> make_session(const std::string& id) {
    auto session = bc::create_broadcast_session(services(), id, runtime).value();
    // Kept here so that teardown shuts the session down even when the test has let go of its own
    // handle.
    sessions_.push_back(session);
    return session;
  }

  // Blocks the calling thread until the task has finished, so it belongs on the test thread and
  // not inside a task on this runtime.
  template <class T>
  T run(async::Task<T> task) {
    auto future = fakes::start_task(runtime, std::move(task));
    // Measured in real time: advancing the fake clock neither shortens nor extends this limit.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      // There is no T to return, and the task may still use objects of the test, so the process
      // ends here.
      std::abort();
    }
    return future.get();
  }

  // Starts the creation without waiting, so a test can act while it is under way. The Result is
  // kept, which lets a test look at a failed creation.
  std::future<Result<bc::BroadcastCreatePeerResult>> start_create(const std::shared_ptr<bc::BroadcastSessionHandle>& h,
                                                                  const std::string& peer_id,
                                                                  bc::PeerStateEmitter states = {}) {
    return fakes::start_task(runtime, h->create_peer(peer_id, {}, std::move(states)));
  }

  bc::BroadcastCreatePeerResult create(const std::shared_ptr<bc::BroadcastSessionHandle>& h, const std::string& peer_id,
                                       bc::PeerStateEmitter states = {}) {
    // Unwraps the Result, so this is for peers whose creation is expected to succeed.
    return run(h->create_peer(peer_id, {}, std::move(states))).value();
  }

  // Log messages that contain `part`, in order.
  std::vector<std::string> logged(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& record : capture.sink().records())
      if (record.message.find(part) != std::string::npos) out.push_back(record.message);
    return out;
  }

  std::vector<std::shared_ptr<bc::BroadcastSessionHandle>> sessions_;

  // Copies the session state under its lock. Plain fields are frozen at that moment, but shared
  // pointers in the copy still lead to the live objects.
  bc::BroadcastSessionState peek(const std::shared_ptr<bc::BroadcastSessionHandle>& h) {
    // The state is passed as a parameter and not captured, so it lives in the coroutine's own
    // frame across the suspension at the lock.
    return run([](std::shared_ptr<bc::LockedSessionState> shared) -> async::Task<bc::BroadcastSessionState> {
      auto guard = co_await shared->mutex.lock();
      co_return shared->value;
    }(h->state()));
  }
};

template <class T>
bool ready(const std::future<T>& future) {
  // A zero timeout only polls; false means no result yet and says nothing about failure.
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

template <class T>
T wait(std::future<T>& future) {
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    std::abort();
  }
  // Uses up the future, so each future can be waited for only once.
  return future.get();
}

}  // namespace tovanta::broadcast_test
