/*
 * Every helper here rests on decode_one, which validates one UTF-8 sequence at a time. lossy_utf8,
 * is_utf8, trim and trim_end walk their text with it, and invalid_len sets how many bytes one
 * U+FFFD replaces. The line and NUL splitters return views into the caller's text, so that text
 * must outlive them. The TOML writers choose a quoting form from the characters that occur.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace velmo_core::text {

// The lead byte fixes the length. The first continuation byte has a narrower range after E0, ED,
// F0 and F4, which rules out overlong forms, surrogates and code points above U+10FFFF. Example:
// E0 80 80 fails because 0x80 < 0xA0.
size_t decode_one(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) {
    out = c0;
    return 1;
  }
  size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, and F5 to FF start no code point, so all
  // of them fall to the final else and return 0.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    unsigned char ci = b(i);
    if (ci < (i == 1 ? lo : 0x80) || ci > (i == 1 ? hi : 0xBF)) return 0;
    // Each continuation byte adds its low six bits. Example: C3 A9 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    cp = (cp << 6) | (ci & 0x3F);
  }
  out = cp;
  return n;
}

namespace {

// Length of the maximal prefix of an invalid sequence, as the WHATWG decoder replaces it:
// the lead byte plus every continuation byte that could still have been valid.
size_t invalid_len(std::string_view s) {
  // s must not be empty. The result is at least 1, so lossy_utf8 always advances. Example: ED A0
  // 80 breaks at i = 1 because A0 > 9F, returning 1, so each of the three bytes becomes its own
  // mark; E2 82 ends the loop at the end of the text and returns 2, giving one mark.
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  // Stray continuation bytes, C0, C1 and F5 to FF make a length of 1.
  size_t n = c0 >= 0xC2 && c0 <= 0xDF ? 2 : c0 >= 0xE0 && c0 <= 0xEF ? 3 : c0 >= 0xF0 && c0 <= 0xF4 ? 4 : 1;
  if (n == 1) return 1;
  size_t i = 1;
  for (; i < n && i < s.size(); ++i) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (c0 == 0xE0) lo = 0xA0;
      if (c0 == 0xED) hi = 0x9F;
      if (c0 == 0xF0) lo = 0x90;
      if (c0 == 0xF4) hi = 0x8F;
    }
    if (b(i) < lo || b(i) > hi) break;
  }
  return i;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp;
    size_t n = decode_one(bytes, cp);
    if (n) {
      out.append(bytes.substr(0, n));
    } else {
      // Only reached when decode_one rejected the bytes here.
      n = invalid_len(bytes);
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(n);
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // Task texts are mostly ASCII: skip it eight bytes at a time.
    uint64_t word;
    while (bytes.size() >= sizeof word) {
      // memcpy reads the eight bytes without needing alignment. If no byte of the word has its
      // high bit set, the whole word is ASCII.
      std::memcpy(&word, bytes.data(), sizeof word);
      // Stops at the first word holding a non-ASCII byte. That word is then decoded one sequence
      // at a time, and word skipping resumes on the next pass of the outer loop.
      if (word & 0x8080808080808080ull) break;
      bytes.remove_prefix(sizeof word);
    }
    if (bytes.empty()) break;
    char32_t cp;
    size_t n = decode_one(bytes, cp);
    if (!n) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    char32_t cp;
    size_t n = decode_one(s, cp);
    // An invalid sequence also stops trimming and stays in place.
    if (!n || !is_white_space(cp)) break;
    s.remove_prefix(n);
  }
  return trim_end(s);
}

std::string_view trim_end(std::string_view s) {
  // Step back to the start of the last code point.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    size_t n = decode_one(s.substr(start), cp);
    // If the bytes from that lead are not exactly one valid sequence reaching the end, trimming
    // stops rather than cut inside it.
    if (!n || start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view next_line(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  std::string_view line = rest.substr(0, nl);
  // Without a newline, all of rest is taken and rest becomes empty.
  rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  // Only one "\r" is dropped: "a\r\r\n" gives "a\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) out.push_back(next_line(s));
  return out;
}

std::vector<std::string_view> nul_split(std::string_view s) {
  std::vector<std::string_view> pieces;
  while (!s.empty()) {
    size_t end = s.find('\0');
    std::string_view piece = s.substr(0, end);
    // Consecutive NULs produce empty pieces, which are skipped below.
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

bool has_conflict_markers(std::string_view s) {
  for (std::string_view line : lines(s)) {
    // A marker may be followed by anything, such as a branch name, but needs seven bytes.
    if (line.size() < 7) continue;
    char c = line[0];
    if (c != '<' && c != '=' && c != '>') continue;
    // find_first_not_of returns npos only when all seven bytes equal the first.
    if (line.substr(0, 7).find_first_not_of(c) == std::string_view::npos) return true;
  }
  return false;
}

namespace {
// DEL counts along with the C0 controls. Bytes of 0x80 and above do not, so UTF-8 text passes
// through unescaped.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
}  // namespace

std::string toml_basic_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (is_control(c)) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_string(std::string_view s) {
  // One pass records which kinds of character occur; the first form that none of them rules out is
  // used.
  bool control = false, dquote = false, backslash = false, squote = false;
  for (unsigned char c : s) {
    control |= is_control(c);
    dquote |= c == '"';
    backslash |= c == '\\';
    squote |= c == '\'';
  }
  if (!control && !dquote && !backslash) return "\"" + std::string(s) + "\"";
  // TOML literal strings have no escapes, so a backslash or double quote stands as it is, but such
  // a string cannot hold a single quote or a control character.
  if (!control && !squote) return "'" + std::string(s) + "'";
  return toml_basic_string(s);
}

}  // namespace velmo_core::text
