#pragma once
// One H.264 access unit on its way from a capture pipeline to the broadcast session.

#include <cstdint>
#include <vector>

namespace tovanta::screenshare {

struct EncodedFrame {
  std::vector<std::uint8_t> data;  // Annex B byte stream (start codes included)
  std::int64_t timestamp_us = 0;   // sample time in microseconds
  bool is_keyframe = false;
};

// The timestamp of an EncodedFrame from a sample time in 100-nanosecond units: divided by 10 (toward zero), and 0
// when that is below 1.
inline std::int64_t timestamp_us_from_sample_time(std::int64_t sample_time_100ns) {
  const std::int64_t us = sample_time_100ns / 10;
  return us < 1 ? 0 : us;
}

}  // namespace tovanta::screenshare
