/*
 * Computes CRC-32C from a table built at compile time; the running state is kept between update
 * calls, so feeding data in pieces gives the same value as feeding it whole.
 */
#include "file_transfer/crc32c.h"

#include <fmt/format.h>

#include <array>

namespace tovanta::file_transfer {
namespace {

constexpr std::uint32_t kReflectedPolynomial = 0x82F63B78u;

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i;
    // Bits leave at the low end, matching the reflected polynomial; eight steps cover one byte
    // value.
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1u) ? (entry >> 1) ^ kReflectedPolynomial : entry >> 1;
    table[i] = entry;
  }
  return table;
}

constexpr auto kTable = make_table();

}  // namespace

void Crc32c::update(std::span<const std::uint8_t> bytes) {
  std::uint32_t state = state_;
  for (const std::uint8_t byte : bytes) state = kTable[(state ^ byte) & 0xFFu] ^ (state >> 8);
  state_ = state;
}

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) {
  Crc32c crc;
  crc.update(bytes);
  return crc.value();
}

std::string checksum_text(std::uint32_t value) { return fmt::format("{:08x}", value); }

}  // namespace tovanta::file_transfer
