/*
 * Lets a test run native sender sessions against a fake WebRTC engine under a fake clock.
 * HookEngine passes calls on to the fake it wraps, but records each connection a session makes and
 * shows it to the test's hook before the session gets it, so a hook has to be installed before the
 * session is created. NativeRtcTest starts tasks on its runtime and blocks on their futures. Its
 * connect() creates a session, lets answer_offer() make an answer on the same fake engine and
 * applies that answer to the session. Results are then read from the recorded connections, the app
 * handle's events and the captured log.
 */
#pragma once
// Native sender sessions on the in-memory engine and fake time: an engine whose connections a test can script
// before the session uses them, a receiver that answers offers, and helpers to run tasks and read events.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "core/json.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_webrtc.h"
#include "fakes/run_task.h"
#include "file_transfer/native_rtc/session.h"
#include "file_transfer/native_rtc/signalling.h"

namespace tovanta::file_transfer::native_rtc {

// The fake engine, with a hook that sees each connection a session makes before the session uses it.
class HookEngine final : public rtc::Engine {
 public:
  using Hook = std::function<void(fakes::FakePeerConnection&)>;
  // Public so that tests can script engine failures on it and make receivers directly on it.
  // Connections made this way bypass the wrapper and do not show up in made().
  fakes::FakeWebrtcEngine fake;

  // Takes effect for connections made from now on. An empty hook removes the current one.
  void on_connection(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Returns a copy taken under the lock, since a session on a worker thread may be adding to the
  // list. The order is that of creation, so index 1 is the second connection made.
  std::vector<std::shared_ptr<fakes::FakePeerConnection>> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }

  rtc::EngineCapabilities capabilities() const override { return fake.capabilities(); }
  Result<std::shared_ptr<rtc::Api>> create_api(rtc::ApiSettings settings) override {
    auto api = fake.create_api(std::move(settings));
    if (!api) return api;
    // The wrapper is what lets create_peer_connection be intercepted. It keeps a plain reference
    // to this engine, so the engine must outlive it.
    return std::make_shared<Api>(*this, std::move(*api));
  }
  Result<rtc::Certificate> generate_certificate() override { return fake.generate_certificate(); }
  Result<std::vector<std::size_t>> h264_payload_sizes(std::span<const std::uint8_t> unit,
                                                      std::size_t max) const override {
    return fake.h264_payload_sizes(unit, max);
  }

 private:
  class Api final : public rtc::Api {
   public:
    Api(HookEngine& engine, std::shared_ptr<rtc::Api> inner) : engine_(engine), inner_(std::move(inner)) {}
    Result<std::shared_ptr<rtc::PeerConnection>> create_peer_connection(
        const rtc::PeerConnectionConfig& config) override {
      auto connection = inner_->create_peer_connection(config);
      if (!connection) return connection;
      auto fake = std::dynamic_pointer_cast<fakes::FakePeerConnection>(*connection);
      Hook hook;
      {
        // The hook is copied under the lock but called after the lock is released. The mutex is
        // not recursive, so a hook that called made() or on_connection() while it was held would
        // deadlock.
        std::lock_guard lock(engine_.mutex_);
        engine_.made_.push_back(fake);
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
    HookEngine& engine_;
    std::shared_ptr<rtc::Api> inner_;
  };

  mutable std::mutex mutex_;
  Hook hook_;
  std::vector<std::shared_ptr<fakes::FakePeerConnection>> made_;
};

// The receiving browser: answers an offer on the same fake engine, so applying the answer connects both.
struct Receiver {
  std::shared_ptr<fakes::FakePeerConnection> connection;
  std::string answer_sdp;
};

// Plays the remote side in the order WebRTC asks for: apply the offer, create an answer, then set
// that answer as the local description. The text is read right after create_answer returns, so
// this depends on the fake running its callback before returning.
inline Receiver answer_offer(fakes::FakeWebrtcEngine& engine, const std::string& offer_sdp) {
  auto api = engine.create_api({}).value();
  auto connection = std::dynamic_pointer_cast<fakes::FakePeerConnection>(api->create_peer_connection({}).value());
  std::string answer;
  connection->set_remote_description({rtc::SdpType::offer, offer_sdp}, [](Status) {});
  connection->create_answer([&](Result<rtc::SessionDescription> made) { answer = made.value().sdp; });
  connection->set_local_description({rtc::SdpType::answer, answer}, [](Status) {});
  return {connection, answer};
}

class NativeRtcTest : public ::testing::Test {
 protected:
  fakes::ScopedCapture capture;
  fakes::FakeClock clock;
  std::shared_ptr<HookEngine> engine = std::make_shared<HookEngine>();
  std::shared_ptr<NativeSenderSessions> sessions = std::make_shared<NativeSenderSessions>();
  fakes::FakeAppHandle app;
  // Declared last: destroyed (and joined) first.
  async::Runtime runtime{clock, {.worker_threads = 2, .blocking_threads = 1}};

  // Members of a derived fixture, such as the temporary directory of the transfer tests, are
  // destroyed before the runtime in this base class. Stopping it here ends its work while they
  // still exist.
  void TearDown() override { runtime.shutdown(); }

  NativeSenderServices services() const { return {engine, sessions}; }

  // The path names no real file, which is enough for tests that only create and connect sessions.
  // Tests that transfer data replace the path, sizes and key.
  static NativeCreateSessionOptions options(std::string session_id, std::string peer_id = "peer-1") {
    NativeCreateSessionOptions options;
    options.session_id = std::move(session_id);
    options.peer_id = std::move(peer_id);
    options.file_id = "file-1";
    options.file_path = "/nonexistent";
    options.file_name = "a.txt";
    options.file_size = 10;
    options.total_chunks = 1;
    options.chunk_size = 65536;
    options.checksum = "1a2b3c4d";
    options.session_key = std::string(64, '0');
    return options;
  }

  // Blocks the test thread until the task ends, so it suits only tasks that need no step of the
  // fake clock. For the others, start the task, advance the clock and then call wait().
  template <class T>
  T run(async::Task<T> task) {
    auto future = fakes::start_task(runtime, std::move(task));
    return wait(future);
  }

  template <class T>
  static T wait(std::future<T>& future) {
    // These are ten real seconds, not fake ones. On a timeout there is no T to return and get()
    // would go on blocking, so the process is aborted.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "task did not finish";
      std::abort();
    }
    return future.get();
  }

  Result<NativeCreateSessionResponse> create(NativeCreateSessionOptions options) {
    return run(create_native_sender_session(app, runtime, services(), std::move(options)));
  }

  // Creates a session and connects a receiver to it through the signalling; its channel is then open.
  Receiver connect(const std::string& session_id, std::string peer_id = "peer-1") {
    return connect(options(session_id, std::move(peer_id)));
  }
  Receiver connect(NativeCreateSessionOptions options) {
    // Copied first, because the options are moved into create() on the next line and the id is
    // needed again for the answer.
    const auto session_id = options.session_id;
    auto created = create(std::move(options));
    EXPECT_TRUE(created) << created.error();
    auto receiver = answer_offer(engine->fake, created->offer_sdp);
    auto set = run(set_native_sender_remote_description(*sessions, {session_id, receiver.answer_sdp, "answer"}));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(set) << set.error();
    return receiver;
  }

  // Gives an empty optional for an id the registry does not hold, so tests use it directly as a
  // check of presence.
  std::optional<NativeSenderSession> session(const std::string& id) { return run(sessions->find(id)); }

  // Payloads of the events named `name`, in order.
  std::vector<Json> events(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& event : app.emitted())
      if (event.name == name) out.push_back(Json::parse(event.payload));
    return out;
  }
  // Payload texts as emitted (key order kept).
  std::vector<std::string> event_texts(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& event : app.emitted())
      if (event.name == name) out.push_back(event.payload);
    return out;
  }

  // Gives the whole text of each captured record that contains `part`, so a comparison with a full
  // list also proves that no other matching line was logged.
  std::vector<std::string> logged(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& record : capture.sink().records())
      if (record.message.find(part) != std::string::npos) out.push_back(record.message);
    return out;
  }
};

}  // namespace tovanta::file_transfer::native_rtc
