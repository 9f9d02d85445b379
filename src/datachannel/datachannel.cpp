/*
 * Connects a library channel id to a C++ handler. wrap() stores the RtcDataChannel as the
 * library's user pointer, and the static functions in ChannelCallbacks turn that pointer back into
 * the object and forward to its events_. Sending goes the other way, straight to the API with the
 * id. The destructor deletes the library channel first and drops the handler afterwards.
 */
#include "datachannel/datachannel.h"

#include <climits>
#include <cstring>

#include "core/log.h"

namespace tovanta::datachannel {

struct ChannelCallbacks {
  // ptr must be the address that wrap() registered, and the object must still be alive.
  static RtcChannelEvents& events(void* ptr) { return *static_cast<RtcDataChannel*>(ptr)->events_; }

  static void on_open(int, void* ptr) { events(ptr).on_open(); }
  static void on_closed(int, void* ptr) { events(ptr).on_closed(); }
  static void on_error(int, const char* error, void* ptr) { events(ptr).on_error(lossy_text(error)); }
  // The sign of size tells the kinds apart: zero or more is a binary length, negative is a text
  // message whose buffer size is the absolute value. For "hello" with size -6 the limit is 6, the
  // terminator is found at index 5, and 5 bytes are delivered. A null message arrives as an empty
  // vector.
  static void on_message(int, const char* message, int size, void* ptr) {
    std::vector<std::uint8_t> bytes;
    if (message != nullptr && size >= 0) {
      bytes.assign(message, message + size);
    } else if (message != nullptr) {
      // A text message: its bytes up to the terminator, never past the size the library gave.
      const auto limit = static_cast<std::size_t>(-static_cast<long long>(size));
      const void* nul = std::memchr(message, '\0', limit);
      const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - message) : limit;
      bytes.assign(message, message + length);
    }
    events(ptr).on_message(std::move(bytes));
  }
  // Registered so that the library has a callback; the layer reports neither event.
  static void on_buffered_amount_low(int, void*) {}
  static void on_available(int, void*) {}
};

DcResult<std::unique_ptr<RtcDataChannel>> RtcDataChannel::wrap(RtcApi& api, DataChannelId id,
                                                               std::shared_ptr<RtcChannelEvents> events) {
  std::unique_ptr<RtcDataChannel> channel(new RtcDataChannel(api, id, std::move(events)));
  // The user pointer goes in before the callbacks, because a callback may fire as soon as it is
  // registered and would dereference it.
  api.set_user_pointer(id.value, channel.get());
  // In the library's order; the first failure ends the set-up (the channel is deleted with `channel`).
  int (*steps[])(RtcApi&, int) = {
      [](RtcApi& a, int i) { return a.set_open_callback(i, &ChannelCallbacks::on_open); },
      [](RtcApi& a, int i) { return a.set_closed_callback(i, &ChannelCallbacks::on_closed); },
      [](RtcApi& a, int i) { return a.set_error_callback(i, &ChannelCallbacks::on_error); },
      [](RtcApi& a, int i) { return a.set_message_callback(i, &ChannelCallbacks::on_message); },
      [](RtcApi& a, int i) { return a.set_buffered_amount_low_callback(i, &ChannelCallbacks::on_buffered_amount_low); },
      [](RtcApi& a, int i) { return a.set_available_callback(i, &ChannelCallbacks::on_available); },
  };
  for (auto step : steps)
    if (auto result = check(step(api, id.value)); !result) return std::unexpected(result.error());
  return channel;
}

RtcDataChannel::~RtcDataChannel() {
  // A destructor cannot return the error, so a failed deletion is only logged.
  if (auto result = check(api_.delete_data_channel(id_.value)); !result)
    log::error(kDataChannelTarget, "Error while dropping RtcDataChannel id={} {}: {}", id_.diagnostic(),
               address_text(this), result.error().display());
  // Released only after the delete call, since a callback running until then still uses the
  // handler.
  events_.reset();
}

DcResult<void> RtcDataChannel::send(std::span<const std::uint8_t> bytes) {
  // The library takes the length as an int; a larger span would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(DatachannelError::from_code(RTC_ERR_INVALID));
  auto result =
      check(api_.send_message(id_.value, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
  if (!result) return std::unexpected(result.error());
  return {};
}

}  // namespace tovanta::datachannel
