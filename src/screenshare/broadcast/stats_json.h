#pragma once
// The JSON forms of the statistics records: keys in their declared order, optional values and non-finite floats as
// null.

#include <string>

#include "core/json.h"
#include "screenshare/broadcast/stats.h"

namespace tovanta::screenshare::broadcast {

OrderedJson to_json(const BroadcastRuntimeSummary& summary);
OrderedJson to_json(const WorstPeerSample& sample);
OrderedJson to_json(const PeerNetworkSummary& summary);
OrderedJson to_json(const BroadcastPeerDiagnostics& diagnostics);
OrderedJson to_json(const BroadcastStats& stats);
// {stats, track_mode}
OrderedJson session_report_json(const BroadcastStats& stats, const std::string& track_mode);

// What the statistics commands answer for a session that does not exist: every counter 0, every optional value
// null, both presets "auto", no runtime summary.
BroadcastStats empty_broadcast_stats(const std::string& session_id);

}  // namespace tovanta::screenshare::broadcast
