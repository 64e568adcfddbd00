#include "core/postponed.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool flag(const toml::table& entry, std::string_view key) {
  const toml::value<bool>* b = entry[key].as_boolean();
  return b && b->get();
}

std::string render(const Postponed& list) {
  constexpr std::string_view kHeader = "[tasks]\n";
  // Reserved from the count alone, for the longest line a task id and a written date make: a walk
  // of the list to add up its sizes would cost as much as the render (a long list's entries lie
  // scattered in memory). Longer hand-edited entries only make the string grow.
  std::string out;
  out.reserve(kHeader.size() + list.entries.size() * 104);
  out += kHeader;
  for (const auto& [id, wait] : list.entries) {
    // Task ids are bare keys; a hand-edited key that is not one is quoted so it reads back.
    if (is_bare_key(id)) {
      out += id;
    } else {
      out += text::toml_basic_string(id);
    }
    out += " = { date = ";
    // A date as written needs no escapes: appended as it is, without a string of its own.
    if (std::ranges::all_of(wait.date, [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; })) {
      out += '"';
      out += wait.date;
      out += '"';
    } else {
      out += text::toml_basic_string(wait.date);
    }
    if (wait.star) out += ", star = true";
    if (wait.bumped) out += ", bumped = true";
    if (wait.exact) out += ", exact = true";
    out += " }\n";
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
