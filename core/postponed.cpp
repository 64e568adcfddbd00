#include "core/postponed.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <toml++/toml.h>

#include "core/fsio.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace velmo_core::postponed {
namespace {

namespace fs = std::filesystem;

using paths::velmo_dir;

fs::path list_path(const fs::path& folder) { return velmo_dir(folder) / "postponed.toml"; }

// Older versions kept the list as later.toml. It moves only when postponed.toml is absent;
// when both exist, later.toml is left alone and ignored.
Status migrate_later(const fs::path& folder) {
  fs::path later = velmo_dir(folder) / "later.toml";
  fs::path target = list_path(folder);
  struct stat st {};
  // Present, or not knowable: either way the read that follows settles it.
  if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT) return {};
  // No-replace, so a postponed.toml created meanwhile is never overwritten.
  int rc = ::renameat2(AT_FDCWD, later.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    rc = ::rename(later.c_str(), target.c_str());  // file systems without no-replace renames
  }
  if (rc == 0 || errno == ENOENT || errno == EEXIST) return {};
  return fail(Error::from_errno(errno));
}

bool flag(const toml::table& entry, std::string_view key) {
  const toml::value<bool>* b = entry[key].as_boolean();
  return b && b->get();
}

// The render checks every byte of every key and date, and byte by byte that check was most of its
// time: it takes 16 bytes at a time, in the vector type the compiler maps to the machine's vector
// instructions. Bytes are signed, so that every byte from 0x80 up fails a range test of ASCII.
using Block = int8_t __attribute__((vector_size(16)));
using Mask = int8_t __attribute__((vector_size(16)));

Mask in_range(Block b, int8_t lo, int8_t hi) { return (b >= lo) & (b <= hi); }

// True when `test` passes every byte of `s`. Blocks may overlap, as only whether every byte passes
// counts: a long text's last block ends at its end, and a short text goes in one block as its
// first and last k bytes (k a power of two, at most 8), the rest filled with `fill`, a byte that passes.
template <class Test>
bool all_bytes(std::string_view s, int8_t fill, Test test) {
  auto passes = [&](Block b) {
    Mask passed = test(b);
    uint64_t halves[2];
    std::memcpy(halves, &passed, sizeof halves);
    return (halves[0] & halves[1]) == ~uint64_t{0};
  };
  const size_t n = s.size();
  if (n < sizeof(Block)) {
    int8_t bytes[sizeof(Block)];
    std::memset(bytes, fill, sizeof bytes);
    auto ends = [&]<size_t k>() {
      std::memcpy(bytes, s.data(), k);
      std::memcpy(bytes + 8, s.data() + n - k, k);
    };
    if (n >= 8) {
      ends.template operator()<8>();
    } else if (n >= 4) {
      ends.template operator()<4>();
    } else if (n >= 2) {
      ends.template operator()<2>();
    } else if (n == 1) {
      ends.template operator()<1>();
    }
    Block b;
    std::memcpy(&b, bytes, sizeof b);
    return passes(b);
  }
  for (size_t at = 0;; at += sizeof(Block)) {
    Block b;
    std::memcpy(&b, s.data() + std::min(at, n - sizeof(Block)), sizeof b);
    if (!passes(b)) return false;
    if (at + sizeof(Block) >= n) return true;
  }
}

// A key that may stand bare: letters, digits, '_' and '-'.
bool is_bare_key(std::string_view key) {
  return !key.empty() && all_bytes(key, 'a', [](Block b) {
    return in_range(b, 'a', 'z') | in_range(b, 'A', 'Z') | in_range(b, '0', '9') | (b == '_') | (b == '-');
  });
}

// A text that stands in a basic string as it is, without an escape.
bool is_plain(std::string_view text) {
  return all_bytes(text, ' ', [](Block b) { return in_range(b, 0x20, 0x7e) & (b != '"') & (b != '\\'); });
}

char* put(char* at, std::string_view s) {
  std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

// A line's end for each set of flags (star 1, bumped 2, exact 4), in blocks of a fixed size: one
// copy of a whole block, where a test per flag would be a branch that a list's mixed flags
// mispredict. It begins with the date's closing quote.
struct LineEnd {
  std::array<char, 48> block{};
  size_t size = 0;
};
constexpr std::array<LineEnd, 8> kLineEnds = [] {
  std::array<LineEnd, 8> ends;
  for (size_t flags = 0; flags < ends.size(); ++flags) {
    std::string_view parts[] = {"\"", (flags & 1) ? ", star = true" : "", (flags & 2) ? ", bumped = true" : "",
                                (flags & 4) ? ", exact = true" : "", " }\n"};
    for (std::string_view part : parts) {
      for (char c : part) ends[flags].block[ends[flags].size++] = c;
    }
  }
  return ends;
}();

std::string render(const Postponed& list) {
  constexpr std::string_view kHeader = "[tasks]\n", kDate = " = { date = \"";
  // Reserved from the count alone, for the longest line a task id and a written date make. Longer
  // hand-edited entries only make the string grow.
  std::string out;
  out.reserve(kHeader.size() + list.entries.size() * 104);
  out += kHeader;
  // A list filled in random order lies scattered in memory, and waiting on each entry's key and
  // date in turn took most of the render's time: the entries are listed first, and each one's
  // memory is fetched a few entries before its turn. The listing walks from both ends at once, two
  // chains of pointers whose waits overlap.
  std::vector<const std::pair<const std::string, Wait>*> items(list.entries.size());
  auto front = list.entries.begin();
  auto back = list.entries.end();
  for (size_t i = 0, j = items.size(); i < j;) {
    items[i++] = &*front++;
    if (i < j) items[--j] = &*--back;
  }
  constexpr size_t kAhead = 16;
  std::string quoted_id, quoted_date;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i + 2 * kAhead < items.size()) {
      __builtin_prefetch(&items[i + 2 * kAhead]->first);
      __builtin_prefetch(&items[i + 2 * kAhead]->second);
    }
    if (i + kAhead < items.size()) {
      __builtin_prefetch(items[i + kAhead]->first.data());
      __builtin_prefetch(items[i + kAhead]->second.date.data());
    }
    const auto& [id, wait] = *items[i];
    // Task ids are bare keys; a hand-edited key that is not one is quoted so it reads back.
    std::string_view key = id;
    if (!is_bare_key(key)) key = quoted_id = text::toml_basic_string(id);
    // A date as written needs no escapes; either way the quotes are the constant texts around it.
    std::string_view date = wait.date;
    if (!is_plain(date)) {
      quoted_date = text::toml_basic_string(date);
      date = std::string_view(quoted_date).substr(1, quoted_date.size() - 2);
    }
    const LineEnd& end = kLineEnds[wait.star | wait.bumped << 1 | wait.exact << 2];
    // Each line is copied into room made for it whole, the end's block as a whole.
    const size_t start = out.size();
    const size_t room = key.size() + kDate.size() + date.size() + end.block.size();
    out.resize_and_overwrite(start + room, [&](char* buf, size_t) {
      char* at = put(buf + start, key);
      at = put(at, kDate);
      at = put(at, date);
      std::memcpy(at, end.block.data(), end.block.size());
      return at + end.size - buf;
    });
  }
  return out;
}

// Reads a list in the exact layout `render` writes, without a TOML parser, as nearly every list
// is one we wrote. Trusted only when rendering the result gives back the very same text (then a
// TOML reader would find the same entries); anything else goes to the full reader, which also
// refuses what is not UTF-8.
std::optional<Postponed> parse_own_layout(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  constexpr std::string_view kHeader = "[tasks]\n", kDate = " = { date = \"";
  if (!text.starts_with(kHeader)) return std::nullopt;
  Postponed list;
  std::string_view rest = text.substr(kHeader.size());
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    size_t at = line.find(kDate);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view date = line.substr(at + kDate.size());
    std::string_view flags = date.substr(std::min(date.find('"'), date.size()));
    date = date.substr(0, date.find('"'));
    Wait wait{std::string(date), flags.find(", star = true") != std::string_view::npos,
              flags.find(", bumped = true") != std::string_view::npos,
              flags.find(", exact = true") != std::string_view::npos};
    list.entries.insert_or_assign(std::string(line.substr(0, at)), std::move(wait));
  }
  if (render(list) != text) return std::nullopt;
  return list;
}

}  // namespace

Result<Postponed> Postponed::load(const fs::path& folder) {
  if (auto m = migrate_later(folder); !m) return fail(m.error());

  if (fsio::larger_than(list_path(folder), fsio::kMaxBoardFile)) {
    Postponed list;
    list.frozen = true;
    return list;
  }
  auto text = fsio::read_text(list_path(folder));
  if (!text) {
    if (text.error().is_not_found()) return Postponed{};
    return fail(fsio::about(list_path(folder), text.error()));
  }
  return parse(std::move(*text));
}

Postponed Postponed::parse(std::string text) {
  if (auto own = parse_own_layout(text)) {
    own->on_disk = std::move(text);
    return std::move(*own);
  }
  Postponed list;
  if (text::has_conflict_markers(text)) {
    list.frozen = true;
    list.on_disk = std::move(text);
    return list;
  }
  toml::parse_result doc = toml::parse(text);
  list.on_disk = std::move(text);
  if (!doc) {
    list.frozen = true;
    return list;
  }
  const toml::table* tasks = doc.table()["tasks"].as_table();
  if (!tasks || tasks->is_inline()) return list;
  for (const auto& [key, node] : *tasks) {
    const toml::table* entry = node.as_table();
    if (!entry || !entry->is_inline()) continue;
    const toml::value<std::string>* date = (*entry)["date"].as_string();
    if (!date) continue;
    list.entries.insert_or_assign(std::string(key.str()),
                                  Wait{date->get(), flag(*entry, "star"), flag(*entry, "bumped"),
                                       flag(*entry, "exact")});
  }
  return list;
}

Result<bool> Postponed::save(const fs::path& folder) {
  if (frozen) return false;
  fs::path path = list_path(folder);
  std::string out = to_toml();
  if (on_disk) {
    // Compared with what was read, not with the file now: a list that did not change must not
    // overwrite an edit made on disk since it was loaded.
    if (*on_disk == out) return false;
  } else {
    auto existing = fsio::read_file(path);
    if (entries.empty() && !existing && existing.error().is_not_found()) return false;
    if (existing && *existing == out) return false;
  }
  if (auto d = fsio::create_dirs(velmo_dir(folder)); !d) return fail(d.error());
  if (auto w = fsio::write_file(path, out); !w) return fail(fsio::about(path, w.error()));
  on_disk = std::move(out);
  return true;
}

std::string Postponed::to_toml() const { return render(*this); }

std::optional<Wait> Postponed::get(std::string_view id) const {
  auto it = entries.find(id);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void Postponed::set(std::string id, Wait wait) { entries.insert_or_assign(std::move(id), std::move(wait)); }

}  // namespace velmo_core::postponed
