/*
 * Converts and escapes text, mostly by decoding UTF-8 into code points, working on those and
 * encoding them again. decode_one is the one place that judges UTF-8: the validity check stops at
 * its first failure, while the lossy decoder puts U+FFFD there and goes on. Lower-casing and debug
 * quoting build on that decoder, so they accept arbitrary bytes. Markup escaping works on single
 * bytes instead.
 */
#include "core/text.h"

#include <locale.h>

#include <clocale>
#include <cstring>
#include <cwctype>

namespace tovanta::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at `pos`. On an invalid sequence returns nullopt and sets `pos` past the maximal
// subpart, as the Unicode standard recommends for replacement.
std::optional<char32_t> decode_one(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int length = 0;
  // Bounds for the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise
  // allow overlong forms, ED surrogates, and F4 values above U+10FFFF. Later bytes use the full 80
  // to BF range.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return std::nullopt;
    }
    const unsigned char b = byte(i);
    const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      // Stops at the offending byte without consuming it, since it may start a character: E2 82 41
      // gives one replacement and then "A".
      pos = i;
      return std::nullopt;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// The reverse of decode_one: 0x20AC becomes E2 82 AC. It does not check for surrogates, so callers
// must replace them beforehand.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string decode_lossy(std::string_view s) {
  std::u32string out;
  // Enough for any input, as each code point or replacement uses up at least one byte.
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out += decode_one(s, pos).value_or(kReplacement);
  return out;
}

// The C.UTF-8 locale carries the Unicode simple case mappings; made once, never freed.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// Letters that are cased or case-ignorable enough for the final-sigma rule: any letter with a case mapping.
bool is_cased(char32_t c, locale_t loc) {
  const auto w = static_cast<wint_t>(c);
  // A digit maps to itself both ways and is not cased; "a" changes in upper case and is.
  return towlower_l(w, loc) != w || towupper_l(w, loc) != w;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();)
    if (!decode_one(bytes, pos)) return false;
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char32_t cp : decode_lossy(bytes)) append_utf8(out, cp);
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      // Only this unit is replaced; the one after a lone high surrogate is examined in the next
      // turn.
      append_utf8(out, high || low ? kReplacement : unit);
    }
  }
  return out;
}

std::string to_lower(std::string_view utf8) {
  const std::u32string chars = decode_lossy(utf8);
  const locale_t loc = unicode_locale();
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    // Handled apart because towlower_l returns a single character.
    if (c == 0x0130) {  // capital I with dot above lower-cases to two characters
      append_utf8(out, U'i');
      append_utf8(out, 0x0307);
    } else if (c == 0x03A3) {  // capital sigma: final form at the end of a word
      const bool after_cased = i > 0 && is_cased(chars[i - 1], loc);
      const bool before_cased = i + 1 < chars.size() && is_cased(chars[i + 1], loc);
      // The last sigma of "ΟΔΟΣ" has a cased letter before it and none after, so it becomes
      // U+03C2; a sigma standing alone becomes U+03C3.
      append_utf8(out, after_cased && !before_cased ? 0x03C2 : 0x03C3);
    } else if (loc != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)));
    } else {
      // Reached when the C.UTF-8 locale could not be made: A to Z are lowered and other characters
      // stay as they are.
      append_utf8(out, c >= U'A' && c <= U'Z' ? c + 32 : c);
    }
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (char32_t cp : decode_lossy(text)) {
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
        else
          append_utf8(out, cp);
    }
  }
  return out + "\"";
}

std::string os_error_text(int error_number) {
  char buffer[256];
  // The result must be read through the returned pointer, as buffer may be left unused.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);  // GNU form: may return a static text
  return fmt::format("{} (os error {})", message, error_number);
}

std::string escape_markup(std::string_view text, std::string_view apostrophe) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte cannot split a character, because the bytes of multi-byte UTF-8 are all
  // 0x80 or above. A single pass also keeps the "&" of an inserted entity from being escaped
  // again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tovanta::text
