/*
 * Converts a pending room to JSON text and back, and keeps that text in the file other processes
 * read. Writing assembles the object by hand in room_json from members that are already JSON text.
 * Reading sends the parser's events to PendingRoomReader, which checks depth, key and type as they
 * arrive and gives a room once the parse has succeeded. Failed reads come back as none, while
 * failed writes carry a text that tells the folder step from the file step.
 */
#include "autoconnect/pending_room.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "core/json.h"
#include "core/private_file.h"

namespace tovanta::autoconnect {

namespace {

// Takes the lowest digit off at each division and puts it in front, so 120 grows as "0", "20",
// "120". Zero needs its own answer, because the loop would leave the text empty.
std::string decimal(DetectedAtMs value) {
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

// Decimal digits only, at most 128 bits; anything else (a fraction, an exponent, a larger value) is none.
std::optional<DetectedAtMs> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  const DetectedAtMs max = ~DetectedAtMs(0);
  DetectedAtMs value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // Checked before multiplying, since unsigned arithmetic would wrap silently. The largest
    // 128-bit value ends in 5, so when value equals max / 10 a digit 5 still fits, while a 6
    // lowers the bound by one and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string string_json(std::string_view text) { return json_text(OrderedJson(std::string(text))); }

std::string room_json(const PendingRoom& room, bool pretty) {
  const std::vector<std::pair<std::string_view, std::string>> members{
      {"roomCode", string_json(room.room_code)},
      {"hostName", room.host_name ? string_json(*room.host_name) : "null"},
      {"detectedAtMs", decimal(room.detected_at_ms)},
      {"source", string_json(room.source)},
  };
  std::string out = pretty ? "{\n" : "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (pretty) out += "  ";
    out += fmt::format("\"{}\":{}{}", members[i].first, pretty ? " " : "", members[i].second);
    if (i + 1 < members.size()) out += ',';
    if (pretty) out += '\n';
  }
  return out + "}";
}

// Reads the file's object event by event, so that a detectedAtMs beyond 64 bits is taken from its own digits
// rather than from the reader's floating-point value.
class PendingRoomReader final : public nlohmann::json_sax<Json> {
 public:
  // A missing hostName gives the same room as a null one; the other three members must have been
  // seen.
  std::optional<PendingRoom> room() const {
    if (!room_code_ || !detected_at_ms_ || !source_) return std::nullopt;
    return PendingRoom{*room_code_, host_name_, *detected_at_ms_, *source_};
  }

  bool null() override {
    return scalar([&] { return key_ == "hostName" ? (host_name_.reset(), true) : false; });
  }
  bool boolean(bool) override {
    return scalar([] { return false; });
  }
  // Refuses a negative number before the cast, which would turn -5 into a huge time.
  bool number_integer(number_integer_t value) override {
    return scalar([&] { return value >= 0 && take_time(static_cast<DetectedAtMs>(value)); });
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar([&] { return take_time(value); });
  }
  // Integers too large for 64 bits arrive here too. The raw digits keep 18446744073709551616
  // exact, while 1.0 and 1e3 fail on the point and the letter.
  bool number_float(number_float_t, const string_t& raw) override {
    return scalar([&] {
      auto value = parse_decimal(raw);
      return value && take_time(*value);
    });
  }
  bool string(string_t& value) override {
    return scalar([&] {
      if (key_ == "roomCode") return room_code_.emplace(value), true;
      if (key_ == "hostName") return host_name_.emplace(value), true;
      if (key_ == "source") return source_.emplace(value), true;
      return false;
    });
  }
  bool binary(binary_t&) override { return false; }
  // depth_ is still that of the enclosing value here, so the test refuses an object given as the
  // value of a known member.
  bool start_object(std::size_t) override {
    if (depth_ == 1 && known_key()) return false;
    ++depth_;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) return false;  // a key twice
    if (depth_ == 1) key_ = name;
    return true;
  }
  bool end_object() override {
    --depth_;
    keys_.pop_back();
    return true;
  }
  // Arrays count towards depth_ but add no key set, so end_array must not pop one.
  bool start_array(std::size_t) override {
    if (depth_ == 0 || (depth_ == 1 && known_key())) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool known_key() const {
    return key_ == "roomCode" || key_ == "hostName" || key_ == "detectedAtMs" || key_ == "source";
  }
  // A value directly in the room object goes to its member; deeper ones belong to unknown keys and are skipped.
  template <class Take>
  bool scalar(Take take) {
    if (depth_ == 0) return false;  // the document is not an object
    // In {"extra":{"source":5}} the 5 sits at depth 2 and is skipped, although its key looks like
    // a known one.
    if (depth_ > 1 || !known_key()) return true;
    return take();
  }
  bool take_time(DetectedAtMs value) {
    if (key_ != "detectedAtMs") return false;
    detected_at_ms_ = value;
    return true;
  }

  int depth_ = 0;
  std::string key_;
  std::vector<std::set<std::string>> keys_;
  std::optional<std::string> room_code_;
  std::optional<std::string> host_name_;
  std::optional<DetectedAtMs> detected_at_ms_;
  std::optional<std::string> source_;
};

}  // namespace

std::string pending_room_pretty_json(const PendingRoom& room) { return room_json(room, true); }
std::string pending_room_compact_json(const PendingRoom& room) { return room_json(room, false); }

std::optional<PendingRoom> parse_pending_room(std::string_view text) {
  PendingRoomReader reader;
  try {
    // The result must be checked before room() is asked: the reader may already hold the required
    // members when a later error stops the parse.
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.room();
}

std::optional<PendingRoom> read_pending_room(const WatcherFiles& files) {
  auto text = read_utf8_file(pending_room_path(files));
  if (!text) return std::nullopt;
  return parse_pending_room(*text);
}

Status write_pending_room(const WatcherFiles& files, const PendingRoom& room) {
  if (auto made = ensure_watcher_data_dir(files); !made) {
    return fail(fmt::format("failed to create pending room dir: {}", made.error()));
  }
  if (auto written = write_private_file(pending_room_path(files), pending_room_pretty_json(room)); !written) {
    return fail(fmt::format("failed to write pending room: {}", written.error()));
  }
  return {};
}

}  // namespace tovanta::autoconnect
