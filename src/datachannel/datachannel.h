#pragma once
// One data channel of the library, owned by its single owner; destroying it deletes the library channel.
//
// Threads: send may be called from any thread. The RtcChannelEvents operations are called on the library's callback
// thread, without any lock of this layer: the handler serialises itself. The handler stays referenced until the
// library channel has been deleted.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "datachannel/config.h"
#include "datachannel/lib.h"

namespace tovanta::datachannel {

class RtcChannelEvents {
 public:
  virtual ~RtcChannelEvents() = default;
  virtual void on_open() = 0;
  virtual void on_closed() = 0;
  virtual void on_error(std::string error) = 0;
  virtual void on_message(std::vector<std::uint8_t> bytes) = 0;
  virtual void on_buffered_amount_low() {}
  virtual void on_available() {}
};

class RtcDataChannel {
 public:
  // Takes over a library channel id: registers this object as its user pointer and the six callbacks. On failure
  // the channel is deleted and the error returned.
  static DcResult<std::unique_ptr<RtcDataChannel>> wrap(RtcApi& api, DataChannelId id,
                                                        std::shared_ptr<RtcChannelEvents> events);
  ~RtcDataChannel();
  RtcDataChannel(const RtcDataChannel&) = delete;
  RtcDataChannel& operator=(const RtcDataChannel&) = delete;

  DataChannelId id() const { return id_; }
  // One binary message.
  DcResult<void> send(std::span<const std::uint8_t> bytes);

 private:
  RtcDataChannel(RtcApi& api, DataChannelId id, std::shared_ptr<RtcChannelEvents> events)
      : api_(api), id_(id), events_(std::move(events)) {}
  friend struct ChannelCallbacks;

  RtcApi& api_;
  DataChannelId id_;
  std::shared_ptr<RtcChannelEvents> events_;
};

}  // namespace tovanta::datachannel
