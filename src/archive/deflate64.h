#pragma once
// An inflater for Deflate64 ("enhanced deflate"): Deflate with a 64 KiB window, length code 285 carrying 16 extra
// bits (lengths 3 to 65,538) and distance codes 30 and 31 (distances up to 65,536). zlib has no decoder for it.
// One instance decodes one stream on one thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::archive {

class Deflate64Inflater {
 public:
  // Hands out the next chunk of compressed bytes; an empty chunk means the input has ended.
  using Pull = std::function<Result<std::span<const std::uint8_t>>()>;

  explicit Deflate64Inflater(Pull pull);

  // Decodes up to out.size() bytes; 0 once the final block has ended. A damaged or truncated stream fails with a
  // short detail ("invalid distance too far back", "unexpected end of stream", ...).
  Result<std::size_t> read(std::span<std::uint8_t> out);

  bool finished() const { return state_ == State::done; }

  // A prefix-code lookup table: entry = symbol << 4 | code length, length 0 marks an unused code.
  struct Table {
    std::vector<std::uint16_t> entries;
    unsigned bits = 0;
  };

 private:
  enum class State { header, stored, codes, done };

  Status refill();
  Status need(unsigned count);
  std::uint32_t take(unsigned count);
  Result<unsigned> decode(const Table& table);
  Status read_block_header();
  Status read_dynamic_tables();

  Pull pull_;
  std::span<const std::uint8_t> input_;
  bool input_ended_ = false;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;
  unsigned padding_bits_ = 0;  // zero bits added past the end of the input, at the top of the buffer

  State state_ = State::header;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  Table literals_;
  Table distances_;

  std::vector<std::uint8_t> window_;
  std::uint64_t total_out_ = 0;
  std::uint32_t match_left_ = 0;
  std::uint32_t match_distance_ = 0;
};

}  // namespace tovanta::archive
