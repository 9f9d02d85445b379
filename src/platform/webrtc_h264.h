#pragma once
// H.264 Annex B helpers shared by the engines: NAL unit splitting and the payload sizes of packetization mode 1
// (one NAL unit per packet, FU-A fragments for NAL units larger than the payload; no aggregation).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace tovanta::platform::webrtc {

// The NAL units of an Annex B access unit, without their start codes.
inline std::vector<std::span<const std::uint8_t>> split_annex_b(std::span<const std::uint8_t> data) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t n = data.size();
  std::size_t i = 0;
  std::size_t start = n;  // start of the current unit, n while none
  while (i + 2 < n) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start < n) {
        std::size_t end = i;
        while (end > start && data[end - 1] == 0) --end;  // trailing zero of a four-byte start code
        if (end > start) units.push_back(data.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) units.push_back(data.subspan(start));
  return units;
}

inline Result<std::vector<std::size_t>> h264_mode1_payload_sizes(std::span<const std::uint8_t> access_unit,
                                                                 std::size_t max_payload_size) {
  if (max_payload_size < 3) return fail("payload size too small for H264 fragmentation");
  const auto units = split_annex_b(access_unit);
  if (units.empty()) return fail("no H264 NAL unit in access unit");
  std::vector<std::size_t> sizes;
  for (const auto& unit : units) {
    if (unit.size() <= max_payload_size) {
      sizes.push_back(unit.size());
      continue;
    }
    const std::size_t chunk = max_payload_size - 2;  // FU indicator and FU header
    for (std::size_t rest = unit.size() - 1; rest > 0;) {
      const std::size_t take = rest < chunk ? rest : chunk;
      sizes.push_back(take + 2);
      rest -= take;
    }
  }
  return sizes;
}

}  // namespace tovanta::platform::webrtc
