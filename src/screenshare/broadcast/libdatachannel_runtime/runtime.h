#pragma once
// The process-wide lane runtime: the map of lanes and the operations the lane commands call, and the cell, a
// managed state given at start-up, that makes the runtime on first use.
//
// Threads: every operation is called on the thread that delivers the IPC message. The map lock is never held
// together with a session or lane-state lock; a session lock is taken before its lane-state lock. Tear-downs run on
// their own "hv-dc-session-drop" threads, remote candidates are handed over on "hv-dc-remote-ice-add" threads.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "datachannel/rtc_api.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/network_adapters.h"
#include "screenshare/broadcast/libdatachannel_runtime/lane.h"
#include "screenshare/broadcast/libdatachannel_runtime/remote_ice_worker.h"

namespace tovanta::screenshare::broadcast {

struct LibdatachannelRuntimeServices {
  datachannel::RtcApi* api = nullptr;
  std::shared_ptr<const platform::Environment> environment;
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  std::shared_ptr<platform::Clock> clock;  // the drop thread's deadline and sleeps, payload receive times
  // Test hook: called when a drop thread is started (ended false) and at its end, after its last log line.
  std::function<void(const std::string& reason, bool ended)> session_drop_hook;
  // Called on the library's callback threads when a lane has something to drain (see LibdatachannelLaneState).
  LaneReadyNotifier lane_ready;
};

// What the page hears when a lane has payloads or a changed state; the payload is the lane's key.
inline constexpr std::string_view kLaneReadyEvent = "screenshare:libdatachannel-lane-ready";
Json lane_key_json(const LibdatachannelLaneKey& key);

using LaneSessionPtr = std::shared_ptr<LibdatachannelLaneSession>;

// Work still running: the session-drop threads, and the lane commands that hold the runtime. Shutdown waits for
// both: a drop thread or a command that outlives the data-channel library and the logging it calls ends the process
// with a crash instead of an exit.
class RunningCount : public std::enable_shared_from_this<RunningCount> {
 public:
  void started();
  void ended();
  // True once no drop thread runs; false when `limit` passed on `clock` first. Called on the shutdown thread.
  bool wait_until_none(platform::Clock& clock, platform::Nanos limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::uint64_t expired_waits_ = 0;  // bumped by a wait's deadline timer
};

class LibdatachannelRuntime {
 public:
  explicit LibdatachannelRuntime(LibdatachannelRuntimeServices services,
                                 std::shared_ptr<RunningCount> drop_threads = nullptr);
  // Hands every lane still in the map to a drop thread ("runtime_dropped").
  ~LibdatachannelRuntime();
  LibdatachannelRuntime(const LibdatachannelRuntime&) = delete;
  LibdatachannelRuntime& operator=(const LibdatachannelRuntime&) = delete;

  Result<LibdatachannelLaneSnapshot> ensure_lane(const LibdatachannelLaneKey& key);
  // No snapshot only for an answer on a lane that does not exist.
  Result<std::optional<LibdatachannelLaneSnapshot>> apply_remote_description(const LibdatachannelLaneKey& key,
                                                                             const std::string& description_type,
                                                                             const std::string& sdp);
  Result<LibdatachannelLaneSnapshot> add_remote_ice_candidate(const LibdatachannelRemoteIceCandidate& candidate);
  Result<std::vector<LibdatachannelLocalSignal>> drain_local_signals(const LibdatachannelLaneKey& key);
  Result<std::vector<LibdatachannelReceivedPayload>> drain_received_payloads(const LibdatachannelLaneKey& key);
  Status close_lane(const LibdatachannelLaneKey& key);
  Result<bool> send_binary(const LibdatachannelLaneKey& key, std::span<const std::uint8_t> payload);
  // None when the lane is missing or cannot be read.
  std::optional<LibdatachannelLaneSnapshot> snapshot(const LibdatachannelLaneKey& key);

  Result<LaneSessionPtr> get_lane(const LibdatachannelLaneKey& key);
  Result<LaneSessionPtr> get_or_create_lane(const LibdatachannelLaneKey& key);

 private:
  // Under the map lock.
  Status create_lane_session(const LibdatachannelLaneKey& key);
  // The session lock is held by the caller.
  Status negotiate_local_description(LibdatachannelLaneSession& session, const std::string& type, bool force);
  Result<bool> queue_current_local_description(LibdatachannelLaneSession& session, const std::string& type);
  void spawn_lane_session_drop(LaneSessionPtr session, std::string reason);
  // A changed offer's new session in place of `session` (dropped on its own thread), holding the candidates that
  // still fit; `session_lock` is released meanwhile and then holds the new session.
  Status replace_offer_session(const LibdatachannelLaneKey& key, LaneSessionPtr& session,
                               std::unique_lock<std::mutex>& session_lock,
                               const std::optional<std::string>& stored_offer, const std::string& normalized);
  // Sets the remote description, hands over the buffered candidates it unlocks, answers an offer and records the
  // description; the session lock is held by the caller.
  Status set_remote_and_answer(LibdatachannelLaneSession& lane, const datachannel::RtcSessionDescription& description,
                               const std::string& description_type, const std::string& normalized,
                               bool first_description);
  // Hands eligible buffered candidates to the library; the session lock is held by the caller.
  Status flush_buffered_remote_ice(LibdatachannelLaneSession& session, const std::optional<std::string>& remote_ufrag,
                                   bool apply_without_ufrag, const std::optional<std::string>& only_key);

  LibdatachannelRuntimeServices services_;
  std::shared_ptr<RunningCount> drop_threads_;
  std::mutex map_mutex_;
  std::map<LibdatachannelLaneKey, LaneSessionPtr> lanes_;
  // Last, so it stops (and no candidate is added any more) before the lanes above go.
  std::unique_ptr<RemoteIceWorker> remote_ice_worker_ = std::make_unique<RemoteIceWorker>();
};

// A lane command's hold on the runtime: the runtime lives, and shutdown waits, until the hold is released.
class LaneRuntimeLease {
 public:
  LaneRuntimeLease(std::shared_ptr<LibdatachannelRuntime> runtime, std::shared_ptr<RunningCount> commands)
      : runtime_(std::move(runtime)), commands_(std::move(commands)) {}
  LaneRuntimeLease(LaneRuntimeLease&& other) noexcept = default;
  LaneRuntimeLease& operator=(LaneRuntimeLease&&) = delete;
  LaneRuntimeLease(const LaneRuntimeLease&) = delete;
  LaneRuntimeLease& operator=(const LaneRuntimeLease&) = delete;
  ~LaneRuntimeLease();

  LibdatachannelRuntime* operator->() const { return runtime_.get(); }
  LibdatachannelRuntime& operator*() const { return *runtime_; }

 private:
  std::shared_ptr<LibdatachannelRuntime> runtime_;
  std::shared_ptr<RunningCount> commands_;  // null once moved from
};

// The managed state that holds the process-wide runtime; fills itself once, on the first lane command.
class LibdatachannelRuntimeCell {
 public:
  explicit LibdatachannelRuntimeCell(LibdatachannelRuntimeServices services) : services_(std::move(services)) {}
  // Who hears of lanes ready to drain, once the application that carries events exists; lanes made before keep
  // what they had. Called on the main thread at start-up.
  void set_lane_ready(LaneReadyNotifier notifier);
  // Runs the two library initialisers once per process, then makes the runtime unless one exists. Once shutdown
  // began it fails with "libdatachannel runtime missing after init" and makes nothing. Called on the lane queue.
  Result<LaneRuntimeLease> runtime();
  // At application exit, before the data-channel library stops: refuses new lane commands, waits for the running
  // ones, drops every lane and waits for all drop threads to end, all within `limit` (false when something still
  // ran). Called on the shutdown thread.
  bool shut_down(platform::Nanos limit);

 private:
  LibdatachannelRuntimeServices services_;
  std::shared_ptr<RunningCount> drop_threads_ = std::make_shared<RunningCount>();
  std::shared_ptr<RunningCount> commands_ = std::make_shared<RunningCount>();
  std::mutex mutex_;
  std::shared_ptr<LibdatachannelRuntime> runtime_;
  bool shutting_down_ = false;
};

// The constant reply of the status command, keys in this order.
OrderedJson libdatachannel_runtime_status();

}  // namespace tovanta::screenshare::broadcast
