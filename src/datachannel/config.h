#pragma once
// Configuration records of the binding layer and their library forms. Threads: plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datachannel/lib.h"

namespace tovanta::datachannel {

struct RtcPeerConfig {
  std::vector<std::string> ice_servers;     // URLs, in order
  std::optional<std::string> bind_address;  // gather only on this address
};

// Options of a channel created locally.
struct RtcChannelInit {
  rtcReliability reliability{};
  std::string protocol;  // "" is passed as an empty C string
  bool negotiated = false;
  bool manual_stream = false;
  std::uint16_t stream = 0;
};

// What the layer reads of a channel that the remote peer opened.
struct RtcChannelInfo {
  std::string label;
  std::optional<std::string> protocol;
  rtcReliability reliability{};
  std::uint16_t stream = 0;
};

// The library's configuration record and the C strings it points at, alive as long as this object.
class LibraryConfiguration {
 public:
  static DcResult<LibraryConfiguration> from(const RtcPeerConfig& config);
  LibraryConfiguration(LibraryConfiguration&&) = default;
  const rtcConfiguration* get();

 private:
  LibraryConfiguration() = default;
  std::vector<std::string> servers_;
  std::vector<const char*> server_pointers_;
  std::optional<std::string> bind_address_;
  rtcConfiguration record_{};
};

// The library's init record and the protocol C string it points at.
class LibraryChannelInit {
 public:
  static DcResult<LibraryChannelInit> from(const RtcChannelInit& init);
  LibraryChannelInit(LibraryChannelInit&&) = default;
  const rtcDataChannelInit* get();

 private:
  LibraryChannelInit() = default;
  std::string protocol_;
  rtcDataChannelInit record_{};
};

}  // namespace tovanta::datachannel
