/*
 * Converts a 128-bit ULID to and from its 26-character base32 text, five bits per character. It
 * also splits a ULID into, or builds one from, a 48-bit millisecond part above an 80-bit random
 * part.
 */
#include "core/ulid.hpp"

namespace velmo_core::ulid {
namespace {

// A character's index here is its digit value, from 0 to 31.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr size_t kLength = 26;
constexpr Ulid kLow80 = (Ulid{1} << 80) - 1;

int digit_value(char c) {
  // Lowercase is folded to uppercase so that parse accepts either case; any other character maps
  // to -1.
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string to_text(Ulid id) {
  std::string text(kLength, '0');
  // Fills from the last character, taking the low five bits each time. 26 × 5 = 130 bits, so the
  // first character gets only the top three bits and is at most '7'.
  for (size_t i = kLength; i-- > 0;) {
    text[i] = kAlphabet[static_cast<size_t>(id & 31)];
    id >>= 5;
  }
  return text;
}

std::optional<Ulid> parse(std::string_view text) {
  if (text.size() != kLength) return std::nullopt;
  Ulid id = 0;
  for (size_t i = 0; i < kLength; ++i) {
    int v = digit_value(text[i]);
    // 26 digits carry 130 bits; the first may only use the lowest three.
    if (v < 0 || (i == 0 && v > 7)) return std::nullopt;
    // After a first digit of at most 7, 25 shifts of five bits give exactly 128 bits, so nothing
    // is shifted out.
    id = (id << 5) | static_cast<Ulid>(v);
  }
  return id;
}

uint64_t millis(Ulid id) { return static_cast<uint64_t>(id >> 80); }

Ulid make(uint64_t millis, Ulid random) {
  // Millis above 48 bits and random above 80 bits are masked off, so the two parts cannot overlap;
  // 48 + 80 = 128.
  return (static_cast<Ulid>(millis & 0xFFFF'FFFF'FFFFull) << 80) | (random & kLow80);
}

}  // namespace velmo_core::ulid
