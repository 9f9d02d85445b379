#pragma once
// Our SDP parser and writer: a session is its lines in order. Parsing checks the line syntax ("x=value"), the
// v=, o=, s= and t= lines of the session and every m= line; writing ends each line with CR LF.
// Threads: pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::datachannel {

struct SdpLine {
  char type = 'a';
  std::string value;
  bool operator==(const SdpLine&) const = default;
};

struct SdpSession {
  std::vector<SdpLine> lines;
  bool operator==(const SdpSession&) const = default;
};

Result<SdpSession> parse_sdp(std::string_view text);
std::string write_sdp(const SdpSession& session);

}  // namespace tovanta::datachannel
