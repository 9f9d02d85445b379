#include "archive/deflate64.h"

#include <algorithm>
#include <array>

namespace tovanta::archive {
namespace {

constexpr std::size_t kWindowSize = 65536;
constexpr std::uint64_t kWindowMask = kWindowSize - 1;

// Lengths of codes 257..285; code 285 is 3 + a 16-bit value here, where Deflate makes it 258.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distances of codes 0..31; codes 30 and 31 exist only with the 64 KiB window.
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Builds the lookup table of a canonical prefix code; false when the lengths over-subscribe the code space.
bool build_table(Deflate64Inflater::Table& table, std::span<const std::uint8_t> lengths) {
  std::array<unsigned, 16> count{};
  for (const auto length : lengths) ++count[length];
  count[0] = 0;
  int left = 1;
  unsigned max_length = 0;
  for (unsigned length = 1; length < 16; ++length) {
    left = left * 2 - static_cast<int>(count[length]);
    if (left < 0) return false;
    if (count[length] != 0) max_length = length;
  }
  std::array<unsigned, 16> next{};
  unsigned code = 0;
  for (unsigned length = 1; length < 16; ++length) {
    code = (code + count[length - 1]) << 1;
    next[length] = code;
  }
  table.bits = std::max(max_length, 1u);
  table.entries.assign(std::size_t{1} << table.bits, 0);
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const unsigned value = next[length]++;
    unsigned reversed = 0;
    for (unsigned bit = 0; bit < length; ++bit) reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
    const auto entry = static_cast<std::uint16_t>(symbol << 4 | length);
    for (std::size_t i = reversed; i < table.entries.size(); i += std::size_t{1} << length) table.entries[i] = entry;
  }
  return true;
}

const Deflate64Inflater::Table& fixed_literals() {
  static const Deflate64Inflater::Table table = [] {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    Deflate64Inflater::Table built;
    build_table(built, lengths);
    return built;
  }();
  return table;
}

const Deflate64Inflater::Table& fixed_distances() {
  static const Deflate64Inflater::Table table = [] {
    std::array<std::uint8_t, 32> lengths{};
    lengths.fill(5);
    Deflate64Inflater::Table built;
    build_table(built, lengths);
    return built;
  }();
  return table;
}

constexpr std::string_view kTruncated = "unexpected end of stream";

}  // namespace

Deflate64Inflater::Deflate64Inflater(Pull pull) : pull_(std::move(pull)), window_(kWindowSize) {}

Status Deflate64Inflater::refill() {
  while (bit_count_ <= 56) {
    if (input_.empty()) {
      if (input_ended_) return {};
      auto chunk = pull_();
      if (!chunk) return fail(std::move(chunk.error()));
      if (chunk->empty()) {
        input_ended_ = true;
        return {};
      }
      input_ = *chunk;
    }
    bit_buffer_ |= std::uint64_t{input_.front()} << bit_count_;
    input_ = input_.subspan(1);
    bit_count_ += 8;
  }
  return {};
}

// Makes `count` bits available; past the end of the input they are zeros that must never be consumed.
Status Deflate64Inflater::need(unsigned count) {
  if (bit_count_ >= count) return {};
  if (auto filled = refill(); !filled) return filled;
  while (bit_count_ < count) {
    bit_count_ += 8;
    padding_bits_ += 8;
  }
  return {};
}

std::uint32_t Deflate64Inflater::take(unsigned count) {
  const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
  bit_buffer_ >>= count;
  bit_count_ -= count;
  return value;
}

Result<unsigned> Deflate64Inflater::decode(const Table& table) {
  if (auto ok = need(table.bits); !ok) return fail(std::move(ok.error()));
  const auto entry = table.entries[bit_buffer_ & ((std::uint64_t{1} << table.bits) - 1)];
  const unsigned length = entry & 15u;
  if (length == 0) return fail("invalid code");
  take(length);
  return static_cast<unsigned>(entry >> 4);
}

Status Deflate64Inflater::read_block_header() {
  if (auto ok = need(3); !ok) return ok;
  final_block_ = take(1) != 0;
  const auto type = take(2);
  if (padding_bits_ > bit_count_) return fail(std::string(kTruncated));
  switch (type) {
    case 0: {
      take(bit_count_ % 8);
      if (auto ok = need(32); !ok) return ok;
      const auto length = take(16);
      const auto complement = take(16);
      if (padding_bits_ > bit_count_) return fail(std::string(kTruncated));
      if ((length ^ 0xFFFFu) != complement) return fail("invalid stored block lengths");
      stored_left_ = length;
      state_ = State::stored;
      return {};
    }
    case 1:
      literals_ = fixed_literals();
      distances_ = fixed_distances();
      state_ = State::codes;
      return {};
    case 2:
      if (auto ok = read_dynamic_tables(); !ok) return ok;
      state_ = State::codes;
      return {};
    default:
      return fail("invalid block type");
  }
}

Status Deflate64Inflater::read_dynamic_tables() {
  if (auto ok = need(14); !ok) return ok;
  const unsigned literal_count = take(5) + 257;
  const unsigned distance_count = take(5) + 1;
  const unsigned code_length_count = take(4) + 4;
  if (literal_count > 286) return fail("too many length or distance symbols");

  std::array<std::uint8_t, 19> code_length_lengths{};
  for (unsigned i = 0; i < code_length_count; ++i) {
    if (auto ok = need(3); !ok) return ok;
    code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
  }
  Table code_lengths;
  if (!build_table(code_lengths, code_length_lengths)) return fail("invalid code lengths set");

  std::array<std::uint8_t, 286 + 32> lengths{};
  const unsigned total = literal_count + distance_count;
  for (unsigned i = 0; i < total;) {
    auto symbol = decode(code_lengths);
    if (!symbol) return fail(std::move(symbol.error()));
    if (*symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(*symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (auto ok = need(7); !ok) return ok;
    if (*symbol == 16) {
      if (i == 0) return fail("invalid bit length repeat");
      value = lengths[i - 1];
      repeat = 3 + take(2);
    } else if (*symbol == 17) {
      repeat = 3 + take(3);
    } else {
      repeat = 11 + take(7);
    }
    if (i + repeat > total) return fail("invalid bit length repeat");
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (padding_bits_ > bit_count_) return fail(std::string(kTruncated));
  if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");
  if (!build_table(literals_, std::span(lengths.data(), literal_count))) return fail("invalid literal/lengths set");
  if (!build_table(distances_, std::span(lengths.data() + literal_count, distance_count)))
    return fail("invalid distances set");
  return {};
}

Result<std::size_t> Deflate64Inflater::read(std::span<std::uint8_t> out) {
  std::size_t produced = 0;
  const auto emit = [&](std::uint8_t byte) {
    out[produced++] = byte;
    window_[total_out_ & kWindowMask] = byte;
    ++total_out_;
  };
  while (produced < out.size()) {
    if (match_left_ > 0) {
      const auto run = std::min<std::size_t>(match_left_, out.size() - produced);
      for (std::size_t i = 0; i < run; ++i) emit(window_[(total_out_ - match_distance_) & kWindowMask]);
      match_left_ -= static_cast<std::uint32_t>(run);
      continue;
    }
    switch (state_) {
      case State::done:
        return produced;
      case State::header:
        if (final_block_) {
          state_ = State::done;
          return produced;
        }
        if (auto ok = read_block_header(); !ok) return fail(std::move(ok.error()));
        break;
      case State::stored:
        if (stored_left_ == 0) {
          state_ = State::header;
          break;
        }
        if (auto ok = need(8); !ok) return fail(std::move(ok.error()));
        emit(static_cast<std::uint8_t>(take(8)));
        --stored_left_;
        break;
      case State::codes: {
        if (bit_count_ < 48) {
          if (auto ok = refill(); !ok) return fail(std::move(ok.error()));
        }
        auto symbol = decode(literals_);
        if (!symbol) return fail(std::move(symbol.error()));
        if (*symbol < 256) {
          emit(static_cast<std::uint8_t>(*symbol));
        } else if (*symbol == 256) {
          state_ = State::header;
        } else {
          const unsigned index = *symbol - 257;
          if (index >= kLengthBase.size()) return fail("invalid literal/length code");
          if (auto ok = need(kLengthExtra[index]); !ok) return fail(std::move(ok.error()));
          const std::uint32_t length = kLengthBase[index] + take(kLengthExtra[index]);
          auto code = decode(distances_);
          if (!code) return fail(std::move(code.error()));
          if (auto ok = need(kDistanceExtra[*code]); !ok) return fail(std::move(ok.error()));
          const std::uint32_t distance = kDistanceBase[*code] + take(kDistanceExtra[*code]);
          if (distance > std::min<std::uint64_t>(total_out_, kWindowSize)) return fail("invalid distance too far back");
          match_left_ = length;
          match_distance_ = distance;
        }
        break;
      }
    }
    if (padding_bits_ > bit_count_) return fail(std::string(kTruncated));
  }
  return produced;
}

}  // namespace tovanta::archive
