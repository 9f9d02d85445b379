#pragma once
// CRC-32C (Castagnoli, reflected, initial value and final XOR all ones), one table step per byte. Callable from any
// thread; a Crc32c object belongs to one caller at a time.

#include <cstdint>
#include <span>
#include <string>

namespace tovanta::file_transfer {

class Crc32c {
 public:
  void update(std::span<const std::uint8_t> bytes);
  std::uint32_t value() const { return ~state_; }

 private:
  std::uint32_t state_ = 0xFFFFFFFFu;
};

std::uint32_t crc32c(std::span<const std::uint8_t> bytes);

// Exactly 8 lowercase hexadecimal digits.
std::string checksum_text(std::uint32_t value);

}  // namespace tovanta::file_transfer
