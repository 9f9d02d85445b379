/*
 * Gives each lane test a LibdatachannelRuntimeCell over a scripted C API, with a gate in front
 * that can hold library calls. Tests send lane commands through the dispatcher, fire library
 * callbacks on the fake API, then compare the replies with the recorded calls, the captured logs
 * and the drop and ready notices. Those notices can come from other threads, so they are collected
 * under one mutex. Teardown has to let held threads go and wait for the drops, because the
 * callbacks point back into the fixture.
 */
#pragma once
// The lane commands through the dispatcher over the scripted C API, on fake time.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/screenshare/libdatachannel_runtime.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/fake_rtc_api.h"
#include "gated_rtc_api.h"
#include "ipc/ipc_fixture.h"
#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"

namespace tovanta::lanes::testing {

inline constexpr const char* kLane = "surveillance-thumbnail";
inline const std::string kOfferSdp =
    "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:0\r\na=ice-ufrag:uf1\r\na=ice-pwd:pw1\r\n";

// The count-and-character constructor is needed: appending the literal "\0" would add nothing,
// since it reads as an empty C string.
inline std::string with_nul(const std::string& text) { return text + std::string(1, '\0'); }

class LaneTest : public ipc::testing::IpcTest {
 protected:
  fakes::ScopedCapture capture{log::Level::info};
  fakes::FakeRtcApi api;
  // Wraps api, so it is declared after it. The cell is given the gate, and what passes through is
  // still recorded by api.
  GatedRtcApi gated{api};
  std::shared_ptr<fakes::FakeClock> lane_clock = std::make_shared<fakes::FakeClock>();
  std::shared_ptr<screenshare::broadcast::LibdatachannelRuntimeCell> cell;
  // Guards drops, drops_started and ready.
  std::mutex drop_mutex;
  std::condition_variable drop_changed;
  std::vector<std::string> drops;

  void SetUp() override {
    auto environment = std::make_shared<fakes::FakeEnvironment>();
    auto adapters = std::make_shared<fakes::FakeNetworkAdapters>();
    cell = std::make_shared<screenshare::broadcast::LibdatachannelRuntimeCell>(
        screenshare::broadcast::LibdatachannelRuntimeServices{&gated,
                                                              environment,
                                                              adapters,
                                                              lane_clock,
                                                              [this](const std::string& reason, bool ended) {
                                                                // Runs twice for a drop: ended is false when it
                                                                // starts and true when it is over, and only the end
                                                                // records the reason.
                                                                std::lock_guard lock(drop_mutex);
                                                                if (ended) {
                                                                  drops.push_back(reason);
                                                                } else {
                                                                  ++drops_started;
                                                                }
                                                                drop_changed.notify_all();
                                                              },
                                                              {}});
    // The key is stored as JSON so that tests can compare it directly with key().
    cell->set_lane_ready([this](const screenshare::broadcast::LibdatachannelLaneKey& key) {
      std::lock_guard lock(drop_mutex);
      ready.push_back(screenshare::broadcast::lane_key_json(key));
    });
    (void)states.manage(cell);
    commands::register_lane_commands(commands);
  }

  void TearDown() override {
    // Goes first, because a thread still held at the gate could never finish.
    gated.open_gate();
    IpcTest::TearDown();
    // states shares ownership of the cell, so this reset alone does not release it.
    cell.reset();
    dispatcher.reset();
    states = ipc::ManagedStates{};
    std::unique_lock lock(drop_mutex);
    // A drop thread calls back into this fixture, so the members must outlive it. The limit keeps
    // a stuck drop from hanging the run.
    drop_changed.wait_for(lock, std::chrono::seconds(10), [&] { return drops.size() >= drops_started; });
  }

  // Waits for real until `count` drop threads have ended.
  void wait_for_drops(std::size_t count) {
    std::unique_lock lock(drop_mutex);
    // Returns at the limit too, without failing, so a caller still has to check drops.
    drop_changed.wait_for(lock, std::chrono::seconds(10), [&] { return drops.size() >= count; });
  }
  std::size_t drops_started = 0;  // under drop_mutex
  std::vector<Json> ready;        // lanes told ready to drain, under drop_mutex
  std::vector<Json> take_ready() {
    std::lock_guard lock(drop_mutex);
    // Empties the list, so the next call shows only notices that came after this one.
    return std::exchange(ready, {});
  }

  static Json key(const std::string& peer = "p1", std::uint64_t generation = 1, const std::string& lane = kLane) {
    return Json{{"peerId", peer}, {"lane", lane}, {"generation", generation}};
  }
  static Json with(Json base, const Json& more) {
    for (auto& [k, v] : more.items()) base[k] = v;
    return base;
  }
  // Returns the raw reply, so a test can compare a "rejected: ..." text, which ensure_json could
  // not parse.
  std::string ensure(const std::string& peer = "p1", std::uint64_t generation = 1, const std::string& lane = kLane) {
    return answer("screenshare_libdatachannel_runtime_ensure_lane",
                  with(key(peer, generation, lane), {{"reason", "test"}}));
  }
  Json ensure_json(const std::string& peer = "p1", std::uint64_t generation = 1) {
    return Json::parse(ensure(peer, generation));
  }
  Json command(const std::string& name, const Json& args) { return Json::parse(answer(name, args)); }
  std::size_t count_calls(const std::string& function) const {
    std::size_t n = 0;
    for (const auto& name : api.call_names()) n += name == function ? 1 : 0;
    return n;
  }
  // Waits for real, without sleeping, for what the lane's own threads do.
  template <class Predicate>
  static bool eventually(Predicate predicate) {
    // Real time, because the fake clock moves only when a test advances it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Matches by substring, one count per record: "dropped=1" also finds "dropped=101".
  std::size_t count_logs(std::string_view part) {
    std::size_t n = 0;
    for (const auto& record : capture.sink().records()) n += record.message.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

}  // namespace tovanta::lanes::testing
