#pragma once
// What a capture pipeline shares with its commands and its two tasks: the frame queue and three atomics, each
// reference-counted so that the map entry, the pipeline thread and the tasks can each hold one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/async/channel.h"
#include "screenshare/encoded_frame.h"

namespace tovanta::screenshare::pipeline {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedBitrate = std::shared_ptr<std::atomic<std::uint32_t>>;

inline SharedFlag make_flag(bool value) { return std::make_shared<std::atomic<bool>>(value); }
inline SharedBitrate make_bitrate(std::uint32_t value) { return std::make_shared<std::atomic<std::uint32_t>>(value); }

// The queue between the pipeline thread (one sender, never waits) and the forwarder (one receiver).
inline constexpr std::size_t kFrameQueueCapacity = 4;
using FrameSender = async::Sender<EncodedFrame>;
using FrameReceiver = async::Receiver<EncodedFrame>;

inline std::pair<FrameSender, FrameReceiver> make_frame_queue() {
  return async::make_channel<EncodedFrame>(kFrameQueueCapacity);
}

}  // namespace tovanta::screenshare::pipeline
