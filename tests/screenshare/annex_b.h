#pragma once
// Splits an Annex B byte stream into NAL units, for checks on encoder output.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovanta::screenshare::testing {

struct NalUnit {
  int type = 0;
  std::vector<std::uint8_t> bytes;  // from the NAL header on, start code removed
};

// Fails (returns nothing) when the stream does not begin with a start code.
inline std::optional<std::vector<NalUnit>> split_annex_b(std::span<const std::uint8_t> stream) {
  auto start_code_at = [&](std::size_t i) -> std::size_t {
    if (i + 3 <= stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) return 3;
    if (i + 4 <= stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) {
      return 4;
    }
    return 0;
  };
  if (start_code_at(0) == 0) return std::nullopt;
  std::vector<NalUnit> units;
  std::size_t i = 0;
  while (i < stream.size()) {
    const std::size_t begin = i + start_code_at(i);
    std::size_t end = begin;
    while (end < stream.size() && start_code_at(end) == 0) ++end;
    if (end == begin) return std::nullopt;  // empty unit
    NalUnit unit;
    unit.bytes.assign(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                      stream.begin() + static_cast<std::ptrdiff_t>(end));
    unit.type = unit.bytes[0] & 0x1F;
    if (unit.bytes[0] & 0x80) return std::nullopt;  // forbidden_zero_bit
    units.push_back(std::move(unit));
    i = end;
  }
  return units;
}

inline constexpr int kNalIdr = 5;
inline constexpr int kNalSps = 7;
inline constexpr int kNalPps = 8;

}  // namespace tovanta::screenshare::testing
