/*
 * Wraps a library peer connection in a C++ object and turns the library's C callbacks into typed
 * events. Creation registers the object's own address as user pointer; each callback finds the
 * object through it, converts its arguments and calls the events object under the connection's
 * mutex. Calls in the other direction convert text and settings to C form and turn negative codes
 * into errors. The object's address therefore has to stay fixed, and the destructor deletes the
 * library connection before it lets the events go.
 */
#include "datachannel/peerconnection.h"

#include <fmt/format.h>

#include <vector>

#include "core/log.h"

namespace tovanta::datachannel {

namespace {

// Accepts 0 to count - 1: with count 6, 5 is cast, while 6 and -1 give nullopt. The cast keeps the
// number, so Enum must number its values as the C enum does.
template <class Enum>
std::optional<Enum> enum_of(int number, int count) {
  if (number < 0 || number >= count) return std::nullopt;
  return static_cast<Enum>(number);
}

// Cuts NULs at both ends and keeps those inside: for one NUL, "ab" and two NULs, first is 1, last
// is 2 and the result is "ab". Text of NULs alone becomes empty.
std::string trim_nuls(std::string text) {
  const auto first = text.find_first_not_of('\0');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('\0');
  return text.substr(first, last - first + 1);
}

// A label or protocol: size query, then the text of a zero-filled buffer of that size.
DcResult<std::string> read_channel_text(RtcApi& api, int (RtcApi::*getter)(int, char*, int), int dc,
                                        int* size_out = nullptr) {
  auto size = check((api.*getter)(dc, nullptr, 0));
  if (!size) return std::unexpected(size.error());
  // Counts the NUL, so an empty text reports 1; adopt uses this to tell an empty protocol from a
  // real one.
  if (size_out) *size_out = *size;
  std::vector<char> buffer(static_cast<std::size_t>(*size), '\0');
  if (auto read = check((api.*getter)(dc, buffer.data(), *size)); !read) return std::unexpected(read.error());
  return from_fixed_buffer(buffer);
}

}  // namespace

// Matches the whole text, case included; anything else gives the RTC_ERR_INVALID error.
// sdp_type_text is the inverse.
DcResult<SdpType> parse_sdp_type(std::string_view text) {
  if (text == "answer") return SdpType::Answer;
  if (text == "offer") return SdpType::Offer;
  if (text == "pranswer") return SdpType::Pranswer;
  if (text == "rollback") return SdpType::Rollback;
  return std::unexpected(DatachannelError::from_code(RTC_ERR_INVALID));
}

std::string_view sdp_type_text(SdpType type) {
  switch (type) {
    case SdpType::Answer:
      return "answer";
    case SdpType::Offer:
      return "offer";
    case SdpType::Pranswer:
      return "pranswer";
    case SdpType::Rollback:
      return "rollback";
  }
  // Reached only by a value outside the enum.
  return "offer";
}

// The C callbacks handed to the library. The connection's address comes back as the last argument,
// so it must be set as user pointer before these are registered.
struct PeerCallbacks {
  static RtcPeerConnection& of(void* ptr) { return *static_cast<RtcPeerConnection*>(ptr); }

  template <class F>
  static void locked(void* ptr, F&& call) {
    auto& connection = of(ptr);
    // Held while the handler runs, so handlers of one connection run one at a time. A handler must
    // not wait for another thread that needs this mutex.
    std::lock_guard lock(connection.mutex_);
    call(*connection.events_);
  }

  static void on_description(int, const char* sdp, const char* type, void* ptr) {
    const std::string sdp_text = lossy_text(sdp);
    // Parsing is done before the mutex is taken. A description that doesn't parse, or has an
    // unknown type, is logged and dropped, so the events object gets only complete ones.
    auto session = parse_sdp(sdp_text);
    if (!session) {
      log::warn(kPeerConnectionTarget, "Ignoring invalid SDP: {}", session.error());
      log::debug(kPeerConnectionTarget, "{}", sdp_text);
      return;
    }
    const std::string type_text = lossy_text(type);
    auto sdp_type = parse_sdp_type(type_text);
    if (!sdp_type) {
      log::warn(kPeerConnectionTarget, "Ignoring session with invalid SdpType: {}", type_text);
      log::debug(kPeerConnectionTarget, "{}", write_sdp(*session));
      return;
    }
    locked(ptr, [&](RtcPeerEvents& events) {
      events.on_local_description(RtcSessionDescription{*sdp_type, std::move(*session)});
    });
  }

  static void on_candidate(int, const char* candidate, const char* mid, void* ptr) {
    locked(ptr, [&](RtcPeerEvents& events) { events.on_local_candidate(lossy_text(candidate), lossy_text(mid)); });
  }

  // One body for the four state callbacks. Count is the number of values in the C enum, so a
  // number beyond it is logged and dropped instead of being cast.
  template <class Enum, int Count, void (RtcPeerEvents::*Handler)(Enum)>
  static void on_number(int number, const char* what, void* ptr) {
    const auto value = enum_of<Enum>(number, Count);
    if (!value) {
      log::warn(kPeerConnectionTarget, "Ignoring unknown {} {} of RtcPeerConnection {}", what, number,
                address_text(ptr));
      return;
    }
    locked(ptr, [&](RtcPeerEvents& events) { (events.*Handler)(*value); });
  }
  static void on_state(int, rtcState state, void* ptr) {
    on_number<ConnectionState, 6, &RtcPeerEvents::on_state_change>(state, "state", ptr);
  }
  static void on_gathering(int, rtcGatheringState state, void* ptr) {
    on_number<GatheringState, 3, &RtcPeerEvents::on_gathering_state_change>(state, "gathering state", ptr);
  }
  static void on_signaling(int, rtcSignalingState state, void* ptr) {
    on_number<SignalingState, 5, &RtcPeerEvents::on_signaling_state_change>(state, "signaling state", ptr);
  }
  static void on_ice(int, rtcIceState state, void* ptr) {
    on_number<IceState, 7, &RtcPeerEvents::on_ice_state_change>(state, "ICE state", ptr);
  }

  // Doesn't go through locked, because adopt takes the mutex itself and reads from the library
  // without it.
  static void on_data_channel(int, int dc, void* ptr) { of(ptr).adopt(DataChannelId{dc}); }
};

// Turns a channel announced by the library into an RtcDataChannel. Each property is read by
// itself, and a failed read is logged and leaves the default, so a bad label doesn't cost the
// application the channel.
void RtcPeerConnection::adopt(DataChannelId id) {
  RtcChannelInfo info;
  if (auto label = read_channel_text(api_, &RtcApi::get_data_channel_label, id.value); label) {
    info.label = std::move(*label);
  } else {
    const auto level = label.error().kind() == DatachannelError::Kind::BadString ? log::Level::error : log::Level::warn;
    log::emit(level, kDataChannelTarget, "Couldn't get label for RtcDataChannel id={}, {}", id.diagnostic(),
              label.error().display());
  }
  int protocol_size = 0;
  if (auto protocol = read_channel_text(api_, &RtcApi::get_data_channel_protocol, id.value, &protocol_size); protocol) {
    // A size of 1 is the NUL alone, so info.protocol then stays at its default.
    if (protocol_size > 1) info.protocol = std::move(*protocol);
  } else {
    const auto level =
        protocol.error().kind() == DatachannelError::Kind::BadString ? log::Level::error : log::Level::warn;
    log::emit(level, kDataChannelTarget, "Couldn't get protocol for RtcDataChannel id={}, {}", id.diagnostic(),
              protocol.error().display());
  }
  // The library answers these two for any channel it has just announced; a failure keeps the defaults.
  if (auto result = check(api_.get_data_channel_reliability(id.value, &info.reliability)); !result)
    log::warn(kDataChannelTarget, "Couldn't get reliability for RtcDataChannel id={}, {}", id.diagnostic(),
              result.error().display());
  if (auto stream = check(api_.get_data_channel_stream(id.value)); stream)
    info.stream = static_cast<std::uint16_t>(*stream);
  else
    log::warn(kDataChannelTarget, "Couldn't get stream for RtcDataChannel id={}, {}", id.diagnostic(),
              stream.error().display());

  // The events object comes first because wrap needs it. The mutex is released before wrap and
  // taken again for the announcement, so wrap runs without it.
  std::shared_ptr<RtcChannelEvents> channel_events;
  {
    std::lock_guard lock(mutex_);
    channel_events = events_->make_channel_events(info);
  }
  auto channel = RtcDataChannel::wrap(api_, id, std::move(channel_events));
  if (!channel) {
    log::error(kDataChannelTarget, "Couldn't create RtcDataChannel with id={} from RtcPeerConnection {}: {}",
               id.diagnostic(), address_text(this), channel.error().display());
    return;
  }
  std::lock_guard lock(mutex_);
  events_->on_data_channel(std::move(*channel));
}

// Works in a fixed order: logger, configuration record, library connection, C++ object, user
// pointer, callbacks. A failure before the object exists has no library connection to delete.
DcResult<std::unique_ptr<RtcPeerConnection>> RtcPeerConnection::create(RtcApi& api, const RtcPeerConfig& config,
                                                                       std::shared_ptr<RtcPeerEvents> events) {
  ensure_rtc_logger(api);
  auto record = LibraryConfiguration::from(config);
  if (!record) return std::unexpected(record.error());
  auto id = check(api.create_peer_connection(record->get()));
  if (!id) return std::unexpected(id.error());
  // Built as soon as the id is known, so each early return from here on runs the destructor, which
  // deletes the library connection.
  std::unique_ptr<RtcPeerConnection> connection(new RtcPeerConnection(api, PeerConnectionId{*id}, std::move(events)));
  // Goes before the callbacks, which dereference this pointer.
  api.set_user_pointer(*id, connection.get());
  // In the library's order; the first failure ends the set-up (the connection is deleted with `connection`).
  int (*steps[])(RtcApi&, int) = {
      [](RtcApi& a, int i) { return a.set_local_description_callback(i, &PeerCallbacks::on_description); },
      [](RtcApi& a, int i) { return a.set_local_candidate_callback(i, &PeerCallbacks::on_candidate); },
      [](RtcApi& a, int i) { return a.set_state_change_callback(i, &PeerCallbacks::on_state); },
      [](RtcApi& a, int i) { return a.set_gathering_state_change_callback(i, &PeerCallbacks::on_gathering); },
      [](RtcApi& a, int i) { return a.set_signaling_state_change_callback(i, &PeerCallbacks::on_signaling); },
      [](RtcApi& a, int i) { return a.set_ice_state_change_callback(i, &PeerCallbacks::on_ice); },
      [](RtcApi& a, int i) { return a.set_data_channel_callback(i, &PeerCallbacks::on_data_channel); },
  };
  for (auto step : steps)
    if (auto result = check(step(api, *id)); !result) return std::unexpected(result.error());
  return connection;
}

// Deletes the library connection first: a callback may still use events_ and the mutex until that
// call returns. A failure can only be logged, as a destructor has no result.
RtcPeerConnection::~RtcPeerConnection() {
  if (auto result = check(api_.delete_peer_connection(id_.value)); !result)
    log::error(kPeerConnectionTarget, "Error while dropping RtcPeerConnection id={} {}: {}", id_.diagnostic(),
               address_text(this), result.error().display());
  events_.reset();
}

DcResult<void> RtcPeerConnection::set_local_description(SdpType type) {
  // Copied to a string because the C function needs a terminating NUL, which a string_view doesn't
  // promise.
  const std::string type_text(sdp_type_text(type));
  if (auto result = check_engine_call(api_, api_.set_local_description(id_.value, type_text.c_str())); !result)
    return std::unexpected(result.error());
  return {};
}

DcResult<void> RtcPeerConnection::set_remote_description(const RtcSessionDescription& description) {
  auto sdp = to_c_string(description.sdp_text());
  if (!sdp) return std::unexpected(sdp.error());
  const std::string type_text(sdp_type_text(description.sdp_type));
  if (auto result = check_engine_call(api_, api_.set_remote_description(id_.value, sdp->c_str(), type_text.c_str()));
      !result)
    return std::unexpected(result.error());
  return {};
}

DcResult<void> RtcPeerConnection::add_remote_candidate(std::string_view candidate, std::string_view mid) {
  auto candidate_text = to_c_string(candidate);
  if (!candidate_text) return std::unexpected(candidate_text.error());
  auto mid_text = to_c_string(mid);
  if (!mid_text) return std::unexpected(mid_text.error());
  if (auto result =
          check_engine_call(api_, api_.add_remote_candidate(id_.value, candidate_text->c_str(), mid_text->c_str()));
      !result)
    return std::unexpected(result.error());
  return {};
}

// Asks for the size, reads into a zero-filled buffer of that size and checks the UTF-8. The size
// counts the NUL: "offer" needs 6 bytes, and trim_nuls brings the 6-character string back to 5.
std::optional<std::string> RtcPeerConnection::sized_read(int (RtcApi::*getter)(int, char*, int),
                                                         std::string_view name) {
  auto size = check((api_.*getter)(id_.value, nullptr, 0));
  if (!size) {
    log::error(kPeerConnectionTarget, "Couldn't get buffer size: {}", size.error().display());
    return std::nullopt;
  }
  std::string buffer(static_cast<std::size_t>(*size), '\0');
  if (auto read = check((api_.*getter)(id_.value, buffer.data(), *size)); !read) {
    // The state can change between the two calls, so NotAvailable is not logged here.
    if (read.error().kind() != DatachannelError::Kind::NotAvailable)
      log::warn(kPeerConnectionTarget, "Couldn't get RtcPeerConnection {} {}: {}", address_text(this), name,
                read.error().display());
    return std::nullopt;
  }
  if (auto error = utf8_error(buffer)) {
    log::error(kPeerConnectionTarget, "Couldn't get RtcPeerConnection {} {}: {}", address_text(this), name,
               DatachannelError::bad_string(*error).display());
    return std::nullopt;
  }
  return trim_nuls(std::move(buffer));
}

std::optional<std::string> RtcPeerConnection::local_description() {
  return sized_read(&RtcApi::get_local_description, "local_description");
}

std::optional<std::string> RtcPeerConnection::local_description_type() {
  return sized_read(&RtcApi::get_local_description_type, "local_description_type");
}

// Text and type come from two separate library calls, and both must be there. An unknown type
// gives nullopt without a log line.
std::optional<RtcSessionDescription> RtcPeerConnection::local_session_description() {
  auto sdp_text = local_description();
  auto type_text = local_description_type();
  if (!sdp_text || !type_text) return std::nullopt;
  auto session = parse_sdp(*sdp_text);
  if (!session) {
    log::error(kPeerConnectionTarget, "Got an invalid Sessiondescription: {}", session.error());
    return std::nullopt;
  }
  auto type = parse_sdp_type(*type_text);
  if (!type) return std::nullopt;
  return RtcSessionDescription{*type, std::move(*session)};
}

std::optional<std::pair<std::string, std::string>> RtcPeerConnection::selected_candidate_pair() {
  auto size = check(api_.get_selected_candidate_pair(id_.value, nullptr, 0, nullptr, 0));
  // No pair selected yet is an ordinary answer, not worth a line.
  if (!size && size.error().kind() == DatachannelError::Kind::NotAvailable) return std::nullopt;
  if (!size) {
    log::error(kPeerConnectionTarget, "Couldn't get buffer size: {}", size.error().display());
    return std::nullopt;
  }
  // The size fits the longer text, so the shorter one leaves extra zeros at the end of its buffer.
  std::vector<char> local(static_cast<std::size_t>(*size), '\0');
  std::vector<char> remote(static_cast<std::size_t>(*size), '\0');
  if (auto read = check(api_.get_selected_candidate_pair(id_.value, local.data(), *size, remote.data(), *size));
      !read) {
    if (read.error().kind() != DatachannelError::Kind::NotAvailable)
      log::warn(kPeerConnectionTarget, "Couldn't get RtcPeerConnection {} candidate_pair: {}", address_text(this),
                read.error().display());
    return std::nullopt;
  }
  auto local_text = from_fixed_buffer(local);
  // If the local text failed, its error is copied into remote_text and the remote buffer isn't
  // converted. The test below then logs the local error; otherwise a failure can only be the
  // remote one.
  auto remote_text = local_text ? from_fixed_buffer(remote) : local_text;
  if (!local_text || !remote_text) {
    const auto& error = local_text ? remote_text.error() : local_text.error();
    log::error(kPeerConnectionTarget, "Couldn't get RtcPeerConnection {} candidate_pair: {}", address_text(this),
               error.display());
    return std::nullopt;
  }
  return std::pair{std::move(*local_text), std::move(*remote_text)};
}

// Opens a channel from this side. The label and the record are named locals, so pointers into them
// stay valid through the library call. Unlike adopt, it returns a failure to the caller and
// doesn't announce the channel through events_.
DcResult<std::unique_ptr<RtcDataChannel>> RtcPeerConnection::create_data_channel(
    std::string_view label, const RtcChannelInit& init, std::shared_ptr<RtcChannelEvents> events) {
  auto label_text = to_c_string(label);
  if (!label_text) return std::unexpected(label_text.error());
  auto record = LibraryChannelInit::from(init);
  if (!record) return std::unexpected(record.error());
  auto id = check_engine_call(api_, api_.create_data_channel_ex(id_.value, label_text->c_str(), record->get()));
  if (!id) return std::unexpected(id.error());
  return RtcDataChannel::wrap(api_, DataChannelId{*id}, std::move(events));
}

}  // namespace tovanta::datachannel
