#include "core/markdown_refs.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "core/named_references.hpp"
#include "core/text.hpp"

namespace velmo_core::markdown_refs {
namespace {

constexpr std::string_view kAssets = "assets";
constexpr std::string_view kMention = "assets/";

bool ascii_punctuation(char c) {
  return std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~").find(c) != std::string_view::npos && c != '\0';
}

bool ascii_control_or_space(char c) {
  auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What a named character reference stands for, when HTML names it: else the text stays as it is.
std::optional<std::string_view> named(std::string_view name) {
  auto it = std::ranges::lower_bound(kNamedReferences, name, {}, &NamedReference::name);
  if (it == std::ranges::end(kNamedReferences) || it->name != name) return std::nullopt;
  return it->text;
}

// What a numeric character reference stands for: U+FFFD for controls, surrogates,
// non-characters and code points past Unicode, as the view's parser does.
char32_t numeric_reference(uint32_t code) {
  bool replaced = code < 9 || code == 11 || (code > 13 && code < 32) || (code > 126 && code < 160) ||
                  (code > 0xD7FF && code < 0xE000) || (code > 0xFDCF && code < 0xFDF0) ||
                  (code & 0xFFFF) == 0xFFFF || (code & 0xFFFF) == 0xFFFE || code > 0x10FFFF;
  return replaced ? 0xFFFD : code;
}

// A destination's text with its backslash escapes and character references resolved.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Where the next "\\" and "&" lie at or after `from`, kept from the last time asked.
  size_t backslash = 0, ampersand = 0;
  auto next = [&](char c, size_t from, size_t& kept) {
    if (kept < from) kept = std::min(s.find(c, from), s.size());
    return kept;
  };
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && ascii_punctuation(s[i + 1])) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    if (c == '&') {
      size_t j = i + 1;
      if (j < s.size() && s[j] == '#') {
        ++j;
        bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
        if (hex) ++j;
        size_t digits = j;
        uint32_t code = 0;
        while (j < s.size() && (hex ? is_hex(s[j]) : is_digit(s[j])) && j - digits < (hex ? 6u : 7u)) {
          code = code * (hex ? 16 : 10) + static_cast<uint32_t>(hex_value(s[j]));
          ++j;
        }
        if (j > digits && j < s.size() && s[j] == ';') {
          append_utf8(out, numeric_reference(code));
          i = j + 1;
          continue;
        }
      } else if (j < s.size() && is_alpha(s[j])) {
        size_t start = j;
        while (j < s.size() && j - start < 32 && (is_alpha(s[j]) || is_digit(s[j]))) ++j;
        if (j < s.size() && s[j] == ';') {
          if (auto value = named(s.substr(start, j - start))) {
            out += *value;
            i = j + 1;
            continue;
          }
        }
      }
    }
    // Up to the next byte that may begin an escape, as it stands.
    size_t end = std::min(next('\\', i + 1, backslash), next('&', i + 1, ampersand));
    out.append(s.substr(i, end - i));
    i = end;
  }
  return out;
}

// A part of a decoded text: from `decoded` on, the bytes of the text from `raw` on, or the one
// byte an escape at `raw` stands for.
struct Piece {
  size_t decoded, raw;
};

// Percent escapes decoded as the view decodes them: at each escape, the longest run of up to
// four escapes whose bytes are valid UTF-8; an escape that begins none stays as it is. Where
// `pieces` is given, it receives where each part of the result came from, and last the ends of
// both.
std::string percent_decode(std::string_view s, std::vector<Piece>* pieces = nullptr) {
  std::string out;
  out.reserve(s.size());
  auto escape_at = [&](size_t at) { return at + 2 < s.size() && s[at] == '%' && is_hex(s[at + 1]) && is_hex(s[at + 2]); };
  size_t copied = 0;  // the bytes of `s` before it are in `out`
  auto copy_to = [&](size_t end) {
    if (end == copied) return;
    if (pieces) pieces->push_back({out.size(), copied});
    out.append(s.substr(copied, end - copied));
    copied = end;
  };
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', std::max(i + 1, copied))) {
    if (!escape_at(i)) continue;
    std::string bytes;
    for (size_t at = i; bytes.size() < 4 && escape_at(at); at += 3) {
      bytes += static_cast<char>(hex_value(s[at + 1]) * 16 + hex_value(s[at + 2]));
    }
    size_t taken = bytes.size();
    while (taken > 0 && !text::is_utf8(std::string_view(bytes).substr(0, taken))) --taken;
    if (taken == 0) {
      i += 2;  // stays as it is
      continue;
    }
    copy_to(i);
    for (size_t k = 0; k < taken; ++k) {
      if (pieces) pieces->push_back({out.size(), i + 3 * k});
      out += bytes[k];
    }
    copied = i + 3 * taken;
  }
  copy_to(s.size());
  if (pieces) pieces->push_back({out.size(), s.size()});
  return out;
}

// The index in the text of the byte at `at` of its decoding, made of `pieces` (the last of which
// marks the ends of both).
size_t raw_index(const std::vector<Piece>& pieces, size_t at) {
  const Piece& piece = *std::prev(std::ranges::upper_bound(pieces, at, {}, &Piece::decoded));
  return piece.raw + (at - piece.decoded);
}

// True for what the view loads as it is: a URL with a scheme, or one beginning "//".
bool not_local(std::string_view url) {
  if (url.starts_with("//")) return true;
  if (url.empty() || !is_alpha(url[0])) return false;
  for (char c : url.substr(1)) {
    if (c == ':') return true;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

// The image a destination's text names: the last component of its path when the one before
// is "assets", after "." and ".." are resolved by name.
std::optional<std::string> image_of(std::string_view destination) {
  // Only an escape or a reference can spell "assets" without the word standing in the text.
  if (destination.find(kAssets) == std::string_view::npos && destination.find('&') == std::string_view::npos &&
      destination.find('%') == std::string_view::npos) {
    return std::nullopt;
  }
  std::string url = unescape(destination);
  if (not_local(url)) return std::nullopt;
  std::string path = percent_decode(url);
  std::vector<std::string_view> parts;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  if (parts.size() < 2 || parts[parts.size() - 2] != kAssets || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

// A destination starting at `at` (after optional spaces or tabs with at most one line ending):
// the bytes of its text and the end of the destination. None when no destination starts there.
struct Destination {
  size_t first, last, end;
};

std::optional<Destination> destination_at(std::string_view text, size_t at) {
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  skip_blanks();
  if (at < text.size() && (text[at] == '\n' || text[at] == '\r')) {
    at += text.substr(at).starts_with("\r\n") ? 2 : 1;
    skip_blanks();
  }
  if (at >= text.size()) return std::nullopt;
  if (text[at] == '<') {
    for (size_t i = at + 1; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size() && ascii_punctuation(text[i + 1])) {
        ++i;
      } else if (c == '>') {
        return Destination{at + 1, i, i + 1};
      } else if (c == '<' || c == '\n' || c == '\r') {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }
  size_t depth = 0, i = at;
  for (; i < text.size(); ++i) {
    char c = text[i];
    // Most bytes of an address are none of those below: past ")", and neither "\" nor DEL.
    if (auto u = static_cast<unsigned char>(c); u > ')' && c != '\\' && u != 0x7F) continue;
    if (c == '\\' && i + 1 < text.size() && ascii_punctuation(text[i + 1])) {
      ++i;
    } else if (ascii_control_or_space(c)) {
      break;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    }
  }
  if (depth != 0 || i == at) return std::nullopt;
  return Destination{at, i, i};
}

bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_lower(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    if ((text[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// The value of the `src` attribute of an image tag beginning at `at` (its "<"), read as the
// Markdown view would take the tag for raw HTML: attributes of letters, digits and "_.:-", each
// after white space, a value quoted or plain (no white space, quotes, "=", "<", ">" or "`"). The
// tag need not be closed. None when the tag has no such attribute before anything else.
std::optional<Destination> image_source(std::string_view text, size_t at) {
  size_t i = at + 4;
  if (!starts_with_lower(text.substr(at + 1), "img") || i >= text.size() || !html_space(text[i])) return std::nullopt;
  auto skip_space = [&] {
    while (i < text.size() && html_space(text[i])) ++i;
  };
  auto name_char = [](char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == ':' || c == '-'; };
  while (i < text.size() && html_space(text[i])) {
    skip_space();
    if (i >= text.size() || !(is_alpha(text[i]) || text[i] == '_' || text[i] == ':')) return std::nullopt;
    size_t name = i;
    while (i < text.size() && name_char(text[i])) ++i;
    const bool src = i - name == 3 && starts_with_lower(text.substr(name), "src");
    size_t after_name = i;
    skip_space();
    if (i >= text.size() || text[i] != '=') {
      i = after_name;  // an attribute without a value
      continue;
    }
    ++i;
    skip_space();
    if (i >= text.size()) return std::nullopt;
    Destination value{};
    if (text[i] == '"' || text[i] == '\'') {
      size_t close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      value = Destination{i + 1, close, close + 1};
    } else {
      size_t end = i;
      while (end < text.size() && !html_space(text[end]) && std::string_view("\"'=<>`").find(text[end]) == std::string_view::npos) {
        ++end;
      }
      if (end == i) return std::nullopt;
      value = Destination{i, end, end};
    }
    if (src) return value;
    i = value.end;
  }
  return std::nullopt;
}

// Where the run of ".", "-", "_" or "~" that starts at `i` ends: `i` itself when none does.
size_t run_end(std::string_view s, size_t i) {
  while (i < s.size() && std::string_view(".-_~").find(s[i]) != std::string_view::npos) ++i;
  return i;
}

// A name's end: the end of the text, or a character that does not go on with a file name. A
// letter, digit or mark does, and so does a run of ".", "-", "_" or "~" followed by one;
// `after_run` is `run_end(s, end)`, which every end inside one run shares.
bool name_ends_at(std::string_view s, size_t end, size_t after_run) {
  if (end >= s.size()) return true;
  if ((static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) return false;  // inside a character
  if (after_run == s.size()) return true;
  char32_t c = 0xFFFD;
  text::decode_one(s.substr(after_run), c);
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0;
}

// One mention: "assets/<name>" at the bytes [first, last) of the text.
struct Mention {
  size_t first, last;
  const std::string* name;
};

// Where the first "assets/" at or after `from` begins: found by its "/", which prose holds far
// fewer of than the letters.
size_t next_mention(std::string_view s, size_t from) {
  constexpr size_t kNone = std::string_view::npos;
  for (size_t slash = s.find('/', from + kAssets.size()); slash != kNone; slash = s.find('/', slash + 1)) {
    if (s.substr(slash - kAssets.size(), kAssets.size()) == kAssets) return slash - kAssets.size();
  }
  return kNone;
}

// Calls `found(first, last, name)` for each image of `images` that `s` writes as "assets/<name>"
// with the name's end after it. Where `doubled` is given, it is set when a "/" follows an
// "assets/".
template <class Found>
void search(std::string_view s, const Images& images, Found found, bool* doubled = nullptr) {
  constexpr size_t kNameMax = 1024;  // longer than any file name (255 bytes), folded or not
  for (size_t at = next_mention(s, 0); at != std::string_view::npos; at = next_mention(s, at + 1)) {
    const size_t name = at + kMention.size();
    if (doubled && name < s.size() && s[name] == '/') *doubled = true;
    const size_t limit = std::min(s.size(), name + kNameMax);
    // Found once per run, so that a long run costs its length, not that times the window.
    size_t after_run = 0;
    for (size_t end = name + 1; end <= limit; ++end) {
      if (end >= after_run) after_run = run_end(s, end);
      if (!name_ends_at(s, end, after_run)) continue;
      std::string_view written = s.substr(name, end - name);
      auto it = images.lower_bound(written);
      if (it == images.end() || !it->starts_with(written)) break;  // no image's name goes on so
      if (*it == written) found(at, end, *it);
    }
  }
}

// Every mention of an image of `images` in `text`, as written and with its percent escapes
// decoded, in no particular order.
std::vector<Mention> mentions(std::string_view text, const Images& images) {
  std::vector<Mention> found;
  if (images.empty()) return found;
  search(text, images,
         [&](size_t first, size_t last, const std::string& name) { found.push_back({first, last, &name}); });
  if (text.find('%') != std::string_view::npos) {
    std::vector<Piece> pieces;
    std::string decoded = percent_decode(text, &pieces);
    search(decoded, images, [&](size_t first, size_t last, const std::string& name) {
      found.push_back({raw_index(pieces, first), raw_index(pieces, last), &name});
    });
  }
  return found;
}

// The link destinations and image sources of `text` that name an image of `images`.
std::vector<Ref> destinations(std::string_view text, const Images& images) {
  std::vector<Ref> found;
  auto name_at = [&](const Destination& d) {
    auto name = image_of(text.substr(d.first, d.last - d.first));
    if (name && images.contains(*name)) found.push_back(Ref{d.first, d.last, std::move(*name), true});
    return name.has_value();
  };
  // The source of the image tag being read, until the reading reaches it; none while its
  // `first` lies past every text.
  constexpr size_t kNone = std::string_view::npos;
  Destination source{kNone, kNone, kNone};
  // Where the next "<" and "]" lie at or after `from`, kept from the last time asked.
  size_t angle = 0, bracket = 0;
  auto next = [&](char c, size_t from, size_t& kept) {
    if (kept < from) kept = std::min(text.find(c, from), text.size());
    return kept;
  };
  for (size_t i = 0; i < text.size();) {
    if (i >= source.first) {
      Destination at = source;
      source.first = kNone;
      if (i == at.first && name_at(at)) {
        i = at.end;
        continue;
      }
    }
    char c = text[i];
    if (c == '<' && source.first == kNone) {
      // The tag's other attributes come first, read as any text is.
      if (auto found_source = image_source(text, i)) source = *found_source;
      ++i;
    } else if (c == ']' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == ':')) {
      auto d = destination_at(text, i + 2);
      if (d && name_at(*d)) {
        i = d->end;
        continue;
      }
      i += 2;
    } else {
      // Only "<", "]" or the source found start a reading.
      i = std::min({next('<', i + 1, angle), next(']', i + 1, bracket), source.first});
    }
  }
  return found;
}

bool has_escape(std::string_view s) {
  return s.find('&') != std::string_view::npos || s.find('\\') != std::string_view::npos ||
         s.find('%') != std::string_view::npos;
}

// How many bytes `s` begins with that are ASCII, found 32 at a time: at least all but the last
// 31 of its ASCII start.
size_t ascii_start(std::string_view s) {
  size_t i = 0;
  for (uint64_t words[4]; i + sizeof words <= s.size(); i += sizeof words) {
    std::memcpy(words, s.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) != 0) break;
  }
  return i;
}

bool is_ascii(std::string_view s) {
  return std::ranges::all_of(s.substr(ascii_start(s)), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Below U+0300 (lead bytes below 0xCC) every character is in NFC and composes with nothing
// before it.
bool may_compose(std::string_view s) {
  return std::ranges::any_of(s.substr(ascii_start(s)), [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
}

// `s` (valid UTF-8) in Unicode NFC.
std::string nfc(std::string s) {
  if (!may_compose(s)) return s;
  UErrorCode ec = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&ec);
  std::u16string wide(s.size(), u'\0');  // UTF-16 takes no more units than UTF-8 takes bytes
  int32_t length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, s.data(), static_cast<int32_t>(s.size()), &ec);
  if (U_FAILURE(ec) || unorm2_quickCheck(nfc, wide.data(), length, &ec) == UNORM_YES || U_FAILURE(ec)) return s;
  std::u16string normal(static_cast<size_t>(length) * 3, u'\0');  // NFC triples a text at most
  int32_t normal_length =
      unorm2_normalize(nfc, wide.data(), length, normal.data(), static_cast<int32_t>(normal.size()), &ec);
  std::string out(static_cast<size_t>(normal_length) * 3, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, normal.data(), normal_length, &ec);
  if (U_FAILURE(ec)) return s;
  out.resize(static_cast<size_t>(out_length));
  return out;
}

}  // namespace

std::string fold(std::string_view text) {
  // An escape may spell another ("&amp;eacute;", "%2561"): a few rounds undo what a writer did
  // over and over; a text made to need more keeps the rest.
  constexpr int kRounds = 4;
  std::string s(text);
  for (int round = 0; round < kRounds && has_escape(s); ++round) {
    std::string decoded = percent_decode(unescape(s));
    if (decoded == s) break;
    s = std::move(decoded);
  }
  // Only after "assets" does a run of slashes stand between a text and a name: elsewhere (an
  // address's "https://") it is left as it stands, which spares most texts a second search.
  constexpr std::string_view kSlashes = "assets//";
  for (size_t at = s.find(kSlashes); at != std::string::npos; at = s.find(kSlashes, at + 1)) {
    size_t run = s.find_first_not_of('/', at + kMention.size());
    s.erase(at + kMention.size(), (run == std::string::npos ? s.size() : run) - at - kMention.size());
  }
  return nfc(std::move(s));
}

Mentions::Mentions(const Images& images) : images_(images) {
  for (const auto& name : images) {
    if (text::is_utf8(name) && !has_escape(name) && !may_compose(name) && !name.starts_with('/')) continue;
    // Folded as it stands after "assets/", so that a slash it begins with joins that one.
    std::string folded = fold(std::string(kMention) + text::lossy_utf8(name));
    folded.erase(0, kMention.size());
    if (folded.empty() || folded == name) continue;
    folded_.insert(folded);
    images_of_.emplace(std::move(folded), name);
  }
}

void Mentions::find(std::string_view text, std::set<std::string>& found) const {
  if (images_.empty()) return;
  // Only a percent escape or a reference can spell "assets" without the word standing in the
  // text (neither a backslash escape nor NFC gives a letter): a text with none names no image.
  const bool percent = text.find('%') != std::string_view::npos;
  const bool reference = text.find('&') != std::string_view::npos;
  if (!percent && !reference && text.find(kAssets) == std::string_view::npos) return;
  const bool ascii = is_ascii(text);
  std::string valid;
  if (!ascii && !text::is_utf8(text)) {
    valid = text::lossy_utf8(text);
    text = valid;
  }
  auto add = [&](size_t, size_t, const std::string& name) { found.insert(name); };
  // What named() finds (its mentions as written and percent-decoded, where they need not be
  // placed); and whether the text holds what folding changes.
  for (auto& ref : destinations(text, images_)) found.insert(std::move(ref.name));
  bool doubled = false;
  search(text, images_, add, &doubled);
  std::string decoded;
  if (percent) {
    decoded = percent_decode(text);
    search(decoded, images_, add);
  }
  const bool escaped = percent || reference || text.find('\\') != std::string_view::npos;
  if (folded_.empty() && !doubled && !escaped && (ascii || !may_compose(text))) return;

  const std::string folded = fold(text);
  // Most often folding only decodes percent escapes: that text was searched already.
  if (folded != (decoded.empty() ? text : decoded)) search(folded, images_, add);
  if (folded_.empty()) return;
  search(folded, folded_, [&](size_t, size_t, const std::string& name) {
    auto [first, last] = images_of_.equal_range(name);
    for (auto it = first; it != last; ++it) found.insert(it->second);
  });
}

std::vector<Ref> read(std::string_view text, const Images& images) {
  std::vector<Ref> found = destinations(text, images);
  auto by_place = [](const Mention& a, const Mention& b) {
    return a.first != b.first ? a.first < b.first : a.last > b.last;
  };
  auto all = mentions(text, images);
  std::stable_sort(all.begin(), all.end(), by_place);
  std::vector<Ref> taken;
  size_t d = 0, free_from = 0;
  for (const auto& m : all) {
    while (d < found.size() && found[d].last <= m.first) ++d;
    if (m.first < free_from || (d < found.size() && found[d].first < m.last)) continue;
    taken.push_back(Ref{m.first, m.last, *m.name, false});
    free_from = m.last;
  }
  std::vector<Ref> out;
  out.reserve(found.size() + taken.size());
  std::ranges::merge(found, taken, std::back_inserter(out), {}, &Ref::first, &Ref::first);
  return out;
}

std::set<std::string> named(std::string_view text, const Images& images) {
  std::set<std::string> names;
  if (images.empty()) return names;
  for (auto& ref : destinations(text, images)) names.insert(std::move(ref.name));
  for (const auto& m : mentions(text, images)) names.insert(*m.name);
  return names;
}

std::string replacement(std::string_view name, bool destination) {
  std::string out(kMention);
  if (!destination) return out.append(name);
  for (char c : name) {
    if (ascii_control_or_space(c) || std::string_view("%&\\<>()").find(c) != std::string_view::npos) {
      constexpr char kHex[] = "0123456789ABCDEF";
      auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velmo_core::markdown_refs
