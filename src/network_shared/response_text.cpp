/*
 * Turns the raw parts of an HTTP response into text, working only on its arguments and constant
 * tables. For a body, the Content-Type is parsed for a charset label, the label is looked up in
 * the encoding table, and a byte-order mark may then overrule the result. The decoder name that
 * comes out picks one of three routes: the shared lossy UTF-8 conversion, a built-in windows-1252
 * table, or iconv. A label the table does not know counts as no label, so such a body is read as
 * UTF-8 unless it carries a mark.
 */
#include "network_shared/response_text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/text.h"

namespace tovanta::network {
namespace {

constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The web's encoding labels the web interface meets, mapped to glibc iconv names. "windows-1252" and "utf-8" are
// decoded without iconv (glibc's CP1252 leaves five bytes undefined that the web maps to C1 controls).
struct EncodingLabels {
  // Passed to iconv_open as it stands, except for the two names that decode_body_text compares and
  // handles itself; a changed spelling must be changed there and in is_double_byte too.
  std::string_view decoder;
  // Must be lower case: the look-up lowers the label it is given, not these entries.
  std::vector<std::string_view> labels;
};
// Several labels select a wider encoding than they name: "iso-8859-1" gives windows-1252 and
// "gb2312" gives GB18030. "utf-16" without a byte order means little-endian. The views point at
// string literals, so a returned decoder name stays valid after the look-up.
const std::vector<EncodingLabels> kEncodings = {
    {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"windows-1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"CP949",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {"CP932", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"GB18030",
     {"chinese", "csgb2312", "csiso58gb231280", "gb18030", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58",
      "x-gbk"}},
    {"BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
      "latin2"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
};

// Lead bytes of these encodings take a trail byte; an undecodable pair is skipped whole unless the trail is ASCII.
bool is_double_byte(std::string_view decoder) {
  return decoder == "CP949" || decoder == "CP932" || decoder == "EUC-JP" || decoder == "GB18030" ||
         decoder == "BIG5-HKSCS";
}

// Trims ASCII white space and lowers A-Z by hand, so the locale plays no part: " Latin1 " becomes
// "latin1" and gives "windows-1252". None for an unknown label.
std::optional<std::string_view> decoder_for_label(std::string_view label) {
  while (!label.empty() && std::string_view(" \t\n\f\r").contains(label.front())) label.remove_prefix(1);
  while (!label.empty() && std::string_view(" \t\n\f\r").contains(label.back())) label.remove_suffix(1);
  std::string lowered;
  for (char c : label) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  for (const auto& encoding : kEncodings) {
    if (std::ranges::find(encoding.labels, lowered) != encoding.labels.end()) return encoding.decoder;
  }
  return std::nullopt;
}

bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  // Quotes, slash, semicolon, equals sign and blanks are absent, so each of them ends a token in
  // content_type_charset.
  return std::string_view("!#$%&'*+-.^_`|~").contains(c);
}

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Cuts the longest run of token characters off the front of `text`. An empty result means that the
// next character is not one, or that nothing is left; `text` is then unchanged, and the parser
// treats this as malformed.
std::string_view take_token(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_token_char(text[length])) ++length;
  const auto token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

std::string decode_windows_1252(std::string_view bytes) {
  // Indexed by byte minus 0x80. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the control
  // characters of the same value, so every byte decodes and no replacement character is needed.
  static constexpr std::array<char16_t, 32> kHighControls = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Outside 0x80-0x9F the byte is its own code point. Byte 0xE9 takes the two-byte form C3 A9;
    // byte 0x80 becomes U+20AC and takes the three-byte form E2 82 AC. The table holds 16-bit
    // values, so no four-byte form is needed.
    const char32_t code = byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string decode_with_iconv(std::string_view decoder, std::string_view bytes) {
  // iconv_open needs a terminated string, which a string_view does not promise.
  const std::string from(decoder);
  iconv_t converter = iconv_open("UTF-8", from.c_str());
  // An encoding that the installed iconv lacks falls back to lossy UTF-8 instead of failing.
  if (converter == reinterpret_cast<iconv_t>(-1)) return text::utf8_lossy(bytes);
  // The bytes to skip after an error: UTF-16 must move by whole two-byte units, or all later text
  // would be read out of step.
  const std::size_t unit = decoder.starts_with("UTF-16") ? 2 : 1;

  std::string out;
  // Scratch space reused on every round, not a limit on the result. The extra 16 bytes leave room
  // to write even when the body is empty.
  std::string chunk(bytes.size() * 2 + 16, '\0');
  auto* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (true) {
    char* out_cursor = chunk.data();
    std::size_t out_left = chunk.size();
    // iconv moves `in` and lowers `in_left` itself, so each round resumes where the last one
    // stopped. An empty body goes straight to the flushing form with null input.
    const std::size_t result = in_left > 0 ? iconv(converter, &in, &in_left, &out_cursor, &out_left)
                                           : iconv(converter, nullptr, nullptr, &out_cursor, &out_left);
    // Appended before the result is looked at, because a call that stops at a bad sequence has
    // already written the good text ahead of it.
    out.append(chunk.data(), chunk.size() - out_left);
    if (result != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush the shift state of stateful encodings once, then stop.
        char* flush_cursor = chunk.data();
        std::size_t flush_left = chunk.size();
        iconv(converter, nullptr, nullptr, &flush_cursor, &flush_left);
        out.append(chunk.data(), chunk.size() - flush_left);
        break;
      }
      continue;
    }
    // The chunk is full; its content is already saved, so the next round carries on with an empty
    // one.
    if (errno == E2BIG) continue;
    append_replacement(out);
    if (errno == EINVAL) break;  // a sequence cut off at the end of the body
    std::size_t skip = std::min(unit, in_left);
    // Example for CP949: a bad lead byte followed by 'A' skips one byte and keeps the 'A', while
    // one followed by 0xFF skips both and leaves a single U+FFFD. The length test comes first so
    // that in[1] is not read past the end.
    if (is_double_byte(decoder) && in_left >= 2 && static_cast<unsigned char>(in[1]) >= 0x80) skip = 2;
    in += skip;
    in_left -= skip;
    // With null pointers throughout, this puts the converter back in its initial state and writes
    // nothing.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (in_left == 0) break;
  }
  // The loop is left by break, not by return, so that the converter is closed here.
  iconv_close(converter);
  return out;
}

}  // namespace

// The views refer to string literals and stay valid for the whole run.
std::string_view reason_phrase(std::uint16_t status) {
  for (const auto& [code, phrase] : kReasons) {
    if (code == status) return phrase;
  }
  return "";
}

// One byte outside the range empties the whole value, so a refused value looks the same as an
// empty one. The unsigned cast makes bytes from 0x80 up compare as above 126 instead of negative.
std::string visible_header_value(std::string_view value) {
  const bool visible = std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  return visible ? std::string(value) : std::string();
}

// Parses type, slash, subtype and then parameters, consuming `rest` from the left; a malformed
// piece anywhere rejects the whole value, even after a good charset. `text/html; Charset="EUC-KR"`
// returns "EUC-KR" in its original case.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  // The two differ only when the check refused the value; an empty value passes here and fails at
  // the missing type below.
  if (visible_header_value(content_type) != content_type) return std::nullopt;
  std::string_view rest = content_type;
  skip_blanks(rest);
  if (take_token(rest).empty() || !rest.starts_with('/')) return std::nullopt;
  rest.remove_prefix(1);
  if (take_token(rest).empty()) return std::nullopt;
  std::optional<std::string> charset;
  while (true) {
    skip_blanks(rest);
    if (rest.empty()) break;
    if (!rest.starts_with(';')) return std::nullopt;
    rest.remove_prefix(1);
    skip_blanks(rest);
    // A trailing semicolon, as in "text/html;", is accepted.
    if (rest.empty()) break;
    const std::string_view name = take_token(rest);
    if (name.empty() || !rest.starts_with('=')) return std::nullopt;
    rest.remove_prefix(1);
    std::string value;
    if (rest.starts_with('"')) {
      rest.remove_prefix(1);
      while (!rest.empty() && rest.front() != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value. A lone backslash at the very end is kept, but the missing closing quote then
        // rejects the value.
        if (rest.front() == '\\' && rest.size() > 1) rest.remove_prefix(1);
        value += rest.front();
        rest.remove_prefix(1);
      }
      if (rest.empty()) return std::nullopt;
      rest.remove_prefix(1);
    } else {
      value = std::string(take_token(rest));
      if (value.empty()) return std::nullopt;
    }
    const bool is_charset =
        name.size() == 7 && std::ranges::equal(name, std::string_view("charset"),
                                               [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
    // The first charset wins. If its label is unknown, the result is none, even when a later
    // charset would be known.
    if (is_charset && !charset) charset = std::move(value);
  }
  if (charset && decoder_for_label(*charset)) return charset;
  return std::nullopt;
}

std::string decode_body_text(std::optional<std::string_view> content_type, std::string_view body) {
  std::string_view decoder = "UTF-8";
  if (content_type) {
    // The second look-up can be dereferenced because content_type_charset returns only labels that
    // decoder_for_label knows.
    if (auto label = content_type_charset(*content_type)) decoder = *decoder_for_label(*label);
  }
  // The mark is removed as well as obeyed, or it would show up as U+FEFF at the start of the text.
  // The body FF FE 41 00 decodes as UTF-16LE to "A", whatever the header said.
  if (body.starts_with("\xEF\xBB\xBF")) {
    decoder = "UTF-8";
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    decoder = "UTF-16LE";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFE\xFF")) {
    decoder = "UTF-16BE";
    body.remove_prefix(2);
  }
  if (decoder == "UTF-8") return text::utf8_lossy(body);
  if (decoder == "windows-1252") return decode_windows_1252(body);
  return decode_with_iconv(decoder, body);
}

}  // namespace tovanta::network
