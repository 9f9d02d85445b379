#pragma once
// The student's side of a peer: remote descriptions, remote ICE candidates (queued until the description is in
// place, drained afterwards, stale ones recognised by their username fragment) and the ledger that traces them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "screenshare/broadcast/session_state.h"

namespace tovanta::screenshare::broadcast {

// "sha256:" and the first 16 lower-case hexadecimal digits of the SHA-256 of the trimmed fragment; none for an
// absent or blank one.
std::optional<std::string> ice_ufrag_fingerprint(const std::optional<std::string>& username_fragment);

// False when the candidate belongs to an earlier answer than the one applied.
bool ufrag_matches_answer(const std::optional<std::string>& answer_fingerprint,
                          const std::optional<std::string>& candidate_username_fragment);

// "type={} key={} signaled={} queued={} applied={} dropped={} queueReason={} dropReason={}"
std::string ledger_entry_line(const RemoteIceLedgerEntry& entry);

// The actor's handlers; both hold the session lock from the first step to the reply.
async::Task<Status> set_remote_description(LockedSessionState& shared, std::string peer_id, std::string sdp,
                                           std::string type);
async::Task<Status> add_ice_candidate(LockedSessionState& shared, std::string peer_id, std::string candidate,
                                      std::optional<std::string> sdp_mid, std::optional<std::uint16_t> sdp_mline_index,
                                      std::optional<std::string> username_fragment);

// Checks the line structure of an SDP text ("<letter>=<value>" lines beginning with "v=").
Status check_sdp_syntax(std::string_view sdp);

}  // namespace tovanta::screenshare::broadcast
