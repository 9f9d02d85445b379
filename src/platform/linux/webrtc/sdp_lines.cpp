/*
 * Reads and edits SDP text with plain string searches, without building a parsed model. Each
 * function takes a view of the whole description and returns new values, so they share no state
 * and can be called in any order. The editing functions walk the text line by line, copy what is
 * there unchanged and insert CRLF-ended lines at a place found from the "m=" lines, which divide
 * it into sections.
 */
#include "platform/linux/webrtc/sdp_lines.h"

#include <algorithm>
#include <charconv>

namespace tovanta::platform::webrtc {

std::vector<std::string> sdp_media_ids(std::string_view sdp) {
  std::vector<std::string> mids;
  std::size_t pos = 0;
  while ((pos = sdp.find("\nm=", pos)) != std::string_view::npos) {
    // Steps from the newline onto the "m", so the next search finds the following section and not
    // this one again.
    ++pos;
    const auto next = sdp.find("\nm=", pos);
    const auto section = sdp.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    const auto at = section.find("a=mid:");
    std::string mid;
    if (at != std::string_view::npos) {
      const auto value = section.substr(at + 6);
      mid = value.substr(0, value.find_first_of("\r\n"));
    }
    // Pushed even when empty, so that an entry's index stays the index of its section.
    mids.push_back(std::move(mid));
  }
  return mids;
}

std::optional<int> sdp_first_video_payload_type(std::string_view sdp) {
  const auto at = sdp.find("m=video ");
  if (at == std::string_view::npos) return std::nullopt;
  const auto rest = sdp.substr(at);
  const auto line = rest.substr(0, rest.find_first_of("\r\n"));
  int field = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto end = line.find(' ', i);
    const auto token = line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    // Fields count from 0: in "m=video 9 UDP/TLS/RTP/SAVPF 96 97" field 3 is "96", so the result
    // is 96.
    if (field++ == 3) {
      int payload_type = 0;
      const auto [last, error] = std::from_chars(token.data(), token.data() + token.size(), payload_type);
      if (error != std::errc() || last == token.data()) return std::nullopt;
      return payload_type;
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return std::nullopt;
}

std::string sdp_with_candidates(std::string_view sdp, const std::vector<GatheredCandidate>& candidates) {
  std::string out;
  out.reserve(sdp.size());
  unsigned section = 0;
  bool in_media = false;
  // Scans the whole list for each section, so candidates of one section keep their order in the
  // list.
  const auto flush = [&](unsigned index) {
    for (const auto& [mline, candidate] : candidates) {
      if (mline != index) continue;
      if (!out.empty() && out.back() != '\n') out.append("\r\n");  // a last line without its line end
      out.append("a=").append(candidate).append("\r\n");
    }
  };
  std::size_t pos = 0;
  while (pos < sdp.size()) {
    auto end = sdp.find('\n', pos);
    end = end == std::string_view::npos ? sdp.size() : end + 1;
    const auto line = sdp.substr(pos, end - pos);
    if (line.starts_with("m=")) {
      // A section ends where the next "m=" line starts, so its candidates go in before that line
      // is copied. The first "m=" line closes nothing; the second flushes index 0 and moves on to
      // 1.
      if (in_media) flush(section++);
      in_media = true;
    }
    out.append(line);
    pos = end;
  }
  // No "m=" line follows the last section, so it is flushed here. With no section at all, nothing
  // is added.
  if (in_media) flush(section);
  return out;
}

std::string sdp_with_max_message_size(std::string_view sdp, std::size_t bytes) {
  // First pass: which sections already declare a size.
  std::vector<bool> declared;
  for (std::size_t pos = 0; pos < sdp.size();) {
    auto end = sdp.find('\n', pos);
    end = end == std::string_view::npos ? sdp.size() : end + 1;
    const auto line = sdp.substr(pos, end - pos);
    if (line.starts_with("m=")) declared.push_back(false);
    if (line.starts_with("a=max-message-size:") && !declared.empty()) declared.back() = true;
    pos = end;
  }
  std::string out;
  out.reserve(sdp.size() + 32);
  std::size_t section = 0;
  bool in_media = false;
  for (std::size_t pos = 0; pos < sdp.size();) {
    auto end = sdp.find('\n', pos);
    end = end == std::string_view::npos ? sdp.size() : end + 1;
    const auto line = sdp.substr(pos, end - pos);
    if (line.starts_with("m=")) {
      if (in_media) ++section;
      in_media = true;
    }
    out.append(line);
    // The in_media test comes first: before any "m=" line, declared may be empty and must not be
    // indexed.
    if (in_media && line.starts_with("a=sctp-port:") && !declared[section]) {
      if (out.back() != '\n') out.append("\r\n");
      out.append("a=max-message-size:").append(std::to_string(bytes)).append("\r\n");
    }
    pos = end;
  }
  return out;
}

namespace {

// A space would split the id into two fields, and a CR or LF would start a new SDP line. The
// unsigned cast lets bytes above 0x7f through.
bool is_sdp_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string sdp_with_video_msid(std::string_view sdp, std::string_view stream_id, std::string_view track_id) {
  if (!is_sdp_token(stream_id) || (!track_id.empty() && !is_sdp_token(track_id))) return std::string(sdp);
  // The first video section's bounds, as line starts.
  std::size_t begin = std::string_view::npos, end = sdp.size();
  for (std::size_t pos = 0; pos < sdp.size();) {
    auto next = sdp.find('\n', pos);
    next = next == std::string_view::npos ? sdp.size() : next + 1;
    const auto line = sdp.substr(pos, next - pos);
    if (line.starts_with("m=")) {
      if (begin != std::string_view::npos) {
        end = pos;
        break;
      }
      if (line.starts_with("m=video ")) begin = pos;
    }
    pos = next;
  }
  if (begin == std::string_view::npos) return std::string(sdp);

  // While insert_at equals end, no "a=mid:" line has been found. The loop still reads on after
  // finding one, since an "a=msid:" further down means returning the text unchanged.
  std::size_t insert_at = end;
  for (std::size_t pos = begin; pos < end;) {
    auto next = sdp.find('\n', pos);
    next = next == std::string_view::npos ? end : std::min(next + 1, end);
    const auto line = sdp.substr(pos, next - pos);
    if (line.starts_with("a=msid:")) return std::string(sdp);
    if (line.starts_with("a=mid:") && insert_at == end) insert_at = next;
    pos = next;
  }
  std::string msid = "a=msid:" + std::string(stream_id);
  if (!track_id.empty()) msid.append(" ").append(track_id);
  msid.append("\r\n");

  std::string out(sdp.substr(0, insert_at));
  if (!out.empty() && out.back() != '\n') out.append("\r\n");  // a last line without its line end
  out.append(msid).append(sdp.substr(insert_at));
  return out;
}

}  // namespace tovanta::platform::webrtc
