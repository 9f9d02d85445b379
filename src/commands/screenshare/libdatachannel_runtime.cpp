/*
 * Carries the broadcast's data-channel lanes over IPC. A lane is addressed by peer id, lane name
 * and generation; a handler asks the managed cell for the runtime, passes it that key and turns
 * the answer into JSON. When the cell cannot supply the runtime, the handler returns that error
 * before touching the lane. The handlers keep no state between calls: what persists sits behind
 * the cell, and the shared queue keeps the lane commands in order.
 */
#include "commands/screenshare/libdatachannel_runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screenshare/broadcast/libdatachannel_runtime/runtime.h"

namespace tovanta::commands {
namespace {

namespace lanes = screenshare::broadcast;

// The lane commands wait for the WebRTC engine (each wait bounded by the data-channel library): they run in order
// on a queue of their own, off the UI thread.
constexpr std::string_view kLaneQueue = "lanes";
using Cell = lanes::LibdatachannelRuntimeCell;

// One entry of a batch drain. The strings are owned copies, so a target does not depend on the
// JSON it was read from. read_targets fills it by position, so the member order has to stay peer,
// lane, generation.
struct DrainTarget {
  std::string peer_id;
  std::string lane;
  std::uint64_t generation = 0;
};

// {"peerId", "lane", "generation"} or the three values as an array in that order.
Result<std::vector<DrainTarget>> read_targets(const Json& value) {
  // Null or a single object is refused here, while an empty array passes and yields an empty list.
  if (!value.is_array()) return fail("invalid type: expected a sequence");
  std::vector<DrainTarget> targets;
  // The first malformed element ends the read with an error, so the caller gets either the whole
  // list or nothing.
  for (const auto& item : value) {
    DrainTarget target;
    // Json's get throws when a value has another type, such as a number for the peer id. The catch
    // below turns that into a failed Result, so the exception does not leave this function.
    try {
      if (item.is_array()) {
        // The length is settled before indexing, because reading past the end of a const JSON
        // array is undefined. Two elements give "invalid length 2, expected struct ...", four give
        // "invalid length 4, expected fewer elements in array".
        if (item.size() < 3) {
          return fail("invalid length " + std::to_string(item.size()) +
                      ", expected struct LibdatachannelRuntimeDrainTarget with 3 elements");
        }
        if (item.size() > 3) {
          return fail("invalid length " + std::to_string(item.size()) + ", expected fewer elements in array");
        }
        target = {item[0].get<std::string>(), item[1].get<std::string>(), item[2].get<std::uint64_t>()};
      } else if (item.is_object()) {
        // The element is const, so looking up an absent key would be undefined instead of
        // inserting null; presence is checked first. The keys are tried in this order and the
        // first absent one is named: {"lane": "a"} reports `peerId`.
        for (const char* key : {"peerId", "lane", "generation"}) {
          if (!item.contains(key)) return fail(std::string("missing field `") + key + "`");
        }
        // get would convert a negative or fractional number without complaint, so the stored
        // number type is tested: -1 and 1.5 are refused here.
        if (!item["generation"].is_number_unsigned()) return fail("invalid type: expected u64 for `generation`");
        target = {item["peerId"].get<std::string>(), item["lane"].get<std::string>(),
                  item["generation"].get<std::uint64_t>()};
      } else {
        return fail("invalid type: expected struct LibdatachannelRuntimeDrainTarget");
      }
    } catch (const Json::exception& error) {
      return fail(error.what());
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

// An empty optional is an answer, not an error: the page receives null in place of the snapshot
// object.
Json snapshot_or_null(const std::optional<lanes::LibdatachannelLaneSnapshot>& snapshot) {
  return snapshot ? lanes::lane_snapshot_json(*snapshot) : Json(nullptr);
}

// Starts from an explicit array because a default Json is null; with no payloads the page still
// gets [].
Json payloads_json(const std::vector<lanes::LibdatachannelReceivedPayload>& payloads) {
  Json array = Json::array();
  for (const auto& payload : payloads) array.push_back(lanes::received_payload_json(payload));
  return array;
}

using Key = lanes::LibdatachannelLaneKey;

// The unnamed parameters take up the two optional session ids and the reason from the
// registration, in that order. Only the key reaches the runtime, and a failed call returns the
// runtime's error text.
Result<Json> ensure_lane(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation,
                         std::optional<std::string>, std::optional<std::string>, std::string) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  auto snapshot = (*runtime)->ensure_lane({std::move(peer_id), std::move(lane), generation});
  if (!snapshot) return fail(std::move(snapshot.error()));
  return lanes::lane_snapshot_json(*snapshot);
}

// The runtime's Result goes back unchanged, so its bool and its error both reach the caller.
Result<bool> send_binary(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation,
                         std::vector<std::uint8_t> payload) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  return (*runtime)->send_binary({std::move(peer_id), std::move(lane), generation}, payload);
}

// Makes the same runtime call as send_binary, but the bytes are the request body and the key comes
// from headers. The payload therefore stands before the key here, matching the order in the
// registration.
Result<bool> send_binary_raw(Cell& cell, ipc::Bytes payload, std::string peer_id, std::string lane,
                             std::uint64_t generation) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  return (*runtime)->send_binary({std::move(peer_id), std::move(lane), generation}, payload);
}

Status close_lane(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation, std::string) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  return (*runtime)->close_lane({std::move(peer_id), std::move(lane), generation});
}

// A lane without a snapshot answers null; the command fails only when the runtime itself cannot be
// had.
Result<Json> lane_snapshot(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  return snapshot_or_null((*runtime)->snapshot({std::move(peer_id), std::move(lane), generation}));
}

// The answer has two layers: a failed Result becomes the command's error, while a success holding
// no snapshot becomes null.
Result<Json> apply_remote_description(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation,
                                      std::string description_type, std::string sdp) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  auto snapshot =
      (*runtime)->apply_remote_description({std::move(peer_id), std::move(lane), generation}, description_type, sdp);
  if (!snapshot) return fail(std::move(snapshot.error()));
  return snapshot_or_null(*snapshot);
}

Result<Json> add_remote_ice_candidate(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation,
                                      std::string candidate, std::optional<std::string> sdp_mid,
                                      std::optional<std::uint16_t> sdp_m_line_index,
                                      std::optional<std::string> username_fragment) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  // The runtime's candidate struct is filled by position, and its order differs from this
  // handler's parameters. sdp_mid and username_fragment have the same type, so swapping them would
  // still compile.
  auto snapshot = (*runtime)->add_remote_ice_candidate({std::move(peer_id), std::move(lane), std::move(candidate),
                                                        std::move(sdp_mid), std::move(username_fragment), generation,
                                                        sdp_m_line_index});
  if (!snapshot) return fail(std::move(snapshot.error()));
  return lanes::lane_snapshot_json(*snapshot);
}

Result<Json> drain_local_signals(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  auto signals = (*runtime)->drain_local_signals({std::move(peer_id), std::move(lane), generation});
  if (!signals) return fail(std::move(signals.error()));
  // Signals keep the order in which the runtime returned them, and none gives [].
  Json array = Json::array();
  for (const auto& signal : *signals) array.push_back(lanes::local_signal_json(signal));
  return array;
}

Result<Json> drain_received_payloads(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  auto payloads = (*runtime)->drain_received_payloads({std::move(peer_id), std::move(lane), generation});
  if (!payloads) return fail(std::move(payloads.error()));
  return payloads_json(*payloads);
}

// The lane's received payloads and its snapshot; `error` is the drain's failure or null.
Json drain_tick_of(lanes::LibdatachannelRuntime& runtime, const Key& key) {
  auto payloads = runtime.drain_received_payloads(key);
  // A failed drain skips the snapshot but returns the same three keys as a successful one, so
  // readers of a batch can rely on one shape.
  if (!payloads) return Json{{"payloads", Json::array()}, {"snapshot", nullptr}, {"error", payloads.error()}};
  return Json{{"payloads", payloads_json(*payloads)},
              {"snapshot", snapshot_or_null(runtime.snapshot(key))},
              {"error", nullptr}};
}

// The single-lane form: a failed drain fails the whole command, so the answer has no "error" key,
// unlike an element of the batch.
Result<Json> drain_tick(Cell& cell, std::string peer_id, std::string lane, std::uint64_t generation) {
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  // The key serves two calls, the drain and then the snapshot, so it is kept as a named constant
  // and not moved into the first. The snapshot is asked for after the drain.
  const Key key{std::move(peer_id), std::move(lane), generation};
  auto payloads = (*runtime)->drain_received_payloads(key);
  if (!payloads) return fail(std::move(payloads.error()));
  return Json{{"payloads", payloads_json(*payloads)}, {"snapshot", snapshot_or_null((*runtime)->snapshot(key))}};
}

Result<Json> drain_tick_batch(ipc::CommandContext& context, Cell& cell, Json targets_value) {
  auto targets = read_targets(targets_value);
  // The targets are read before the runtime is requested, so a malformed argument is reported as
  // such even if the runtime is unavailable too.
  if (!targets) return fail(ipc::invalid_args_text("targets", context.command, targets.error()));
  auto runtime = cell.runtime();
  if (!runtime) return fail(std::move(runtime.error()));
  Json results = Json::array();
  // Gives one element per target, in request order. One lane's failure stays in its own element:
  // if the second of three drains fails, the answer still has three elements, the second with
  // empty payloads, a null snapshot and the error text.
  for (auto& target : *targets) {
    Json element{{"peerId", target.peer_id}, {"lane", target.lane}, {"generation", target.generation}};
    // Adds payloads, snapshot and error to the three identifying keys; the two sets do not
    // overlap, so update overwrites nothing.
    element.update(drain_tick_of(**runtime, {target.peer_id, target.lane, target.generation}));
    results.push_back(std::move(element));
  }
  return results;
}

}  // namespace

// Each parameter list is matched to its handler by position, so the two must change together. The
// quoted argument names are what the page sends.
void register_lane_commands(ipc::CommandRegistry& commands) {
  // The lane cell and the lane's key, the first parameters of most commands.
  const auto lane_key = [] {
    return ipc::params(ipc::state<Cell>(), ipc::arg<std::string>("peerId"), ipc::arg<std::string>("lane"),
                       ipc::arg<std::uint64_t>("generation"));
  };
  // Registered without the queue, so a status request does not line up behind lane commands that
  // are still waiting.
  commands.add_sync("screenshare_libdatachannel_runtime_status",
                    []() -> Result<OrderedJson> { return lanes::libdatachannel_runtime_status(); });
  commands.add_sync_queued(
      kLaneQueue, "screenshare_libdatachannel_runtime_ensure_lane",
      std::tuple_cat(lane_key(), ipc::params(ipc::optional_arg<std::string>("contractSessionId"),
                                             ipc::optional_arg<std::string>("teacherShareSessionId"),
                                             ipc::arg<std::string>("reason"))),
      ensure_lane);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_send_binary",
                           std::tuple_cat(lane_key(), ipc::params(ipc::arg<std::vector<std::uint8_t>>("payload"))),
                           send_binary);
  // The body is taken up by the payload, so the key travels in headers and lane_key cannot be used
  // here.
  commands.add_sync_queued(
      kLaneQueue, "screenshare_libdatachannel_runtime_send_binary_raw",
      ipc::params(ipc::state<Cell>(), ipc::raw_body("send_binary_raw"), ipc::percent_header("x-hv-peer-id"),
                  ipc::text_header("x-hv-lane"), ipc::decimal_header("x-hv-generation")),
      send_binary_raw);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_close_lane",
                           std::tuple_cat(lane_key(), ipc::params(ipc::arg<std::string>("reason"))), close_lane);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_snapshot", lane_key(), lane_snapshot);
  commands.add_sync_queued(
      kLaneQueue, "screenshare_libdatachannel_runtime_apply_remote_description",
      std::tuple_cat(lane_key(), ipc::params(ipc::arg<std::string>("descriptionType"), ipc::arg<std::string>("sdp"))),
      apply_remote_description);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_add_remote_ice_candidate",
                           std::tuple_cat(lane_key(), ipc::params(ipc::arg<std::string>("candidate"),
                                                                  ipc::optional_arg<std::string>("sdpMid"),
                                                                  ipc::optional_arg<std::uint16_t>("sdpMLineIndex"),
                                                                  ipc::optional_arg<std::string>("usernameFragment"))),
                           add_remote_ice_candidate);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_drain_local_signals", lane_key(),
                           drain_local_signals);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_drain_received_payloads", lane_key(),
                           drain_received_payloads);
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_drain_tick", lane_key(), drain_tick);
  // The targets are taken as plain Json so that read_targets can accept both element forms and
  // word the errors itself.
  commands.add_sync_queued(kLaneQueue, "screenshare_libdatachannel_runtime_drain_tick_batch",
                           ipc::params(ipc::state<Cell>(), ipc::arg<Json>("targets")), drain_tick_batch);
}

}  // namespace tovanta::commands
