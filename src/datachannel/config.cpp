/*
 * Turns the layer's own option structs into the C records the library reads. Each conversion has
 * two steps: from() copies and checks the strings, and get() fills in the raw pointers to them.
 * get() must be called on the object in its final place, and its result used before that object is
 * moved, changed or destroyed.
 */
#include "datachannel/config.h"

namespace tovanta::datachannel {

DcResult<LibraryConfiguration> LibraryConfiguration::from(const RtcPeerConfig& config) {
  LibraryConfiguration out;
  for (const auto& url : config.ice_servers) {
    auto c_string = to_c_string(url);
    // One URL with an interior NUL fails the whole conversion, since a C string would end early at
    // that byte.
    if (!c_string) return std::unexpected(c_string.error());
    out.servers_.push_back(std::move(*c_string));
  }
  if (config.bind_address) {
    auto c_string = to_c_string(*config.bind_address);
    if (!c_string) return std::unexpected(c_string.error());
    out.bind_address_ = std::move(*c_string);
  }
  return out;
}

const rtcConfiguration* LibraryConfiguration::get() {
  // Pointers are taken here, after every move of this object.
  server_pointers_.clear();
  // The vector is complete before data() is taken below, because growing it could move the array.
  for (const auto& server : servers_) server_pointers_.push_back(server.c_str());
  record_ = rtcConfiguration{};
  record_.iceServers = server_pointers_.empty() ? nullptr : server_pointers_.data();
  record_.iceServersCount = static_cast<int>(server_pointers_.size());
  record_.proxyServer = nullptr;
  // Null stands for an address that was not configured, which differs from a pointer to an empty
  // string.
  record_.bindAddress = bind_address_ ? bind_address_->c_str() : nullptr;
  record_.certificateType = 0;
  record_.iceTransportPolicy = RTC_TRANSPORT_POLICY_ALL;
  record_.enableIceTcp = false;
  record_.enableIceUdpMux = false;
  record_.disableAutoNegotiation = false;
  record_.forceMediaTransport = false;
  record_.portRangeBegin = 0;
  record_.portRangeEnd = 0;
  record_.mtu = 0;
  record_.maxMessageSize = 0;
  return &record_;
}

DcResult<LibraryChannelInit> LibraryChannelInit::from(const RtcChannelInit& init) {
  auto protocol = to_c_string(init.protocol);
  if (!protocol) return std::unexpected(protocol.error());
  LibraryChannelInit out;
  out.protocol_ = std::move(*protocol);
  out.record_.reliability = init.reliability;
  out.record_.negotiated = init.negotiated;
  out.record_.manualStream = init.manual_stream;
  out.record_.stream = init.stream;
  return out;
}

const rtcDataChannelInit* LibraryChannelInit::get() {
  // Set on each call and not in from(): a short std::string usually keeps its characters inside
  // the object, so a move would leave an earlier pointer aimed at the old place.
  record_.protocol = protocol_.c_str();
  return &record_;
}

}  // namespace tovanta::datachannel
