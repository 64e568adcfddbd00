#include "core/assets.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace velmo_core::assets {
namespace {

constexpr std::string_view kPrefix = "assets/";

Error fs_error(const std::error_code& ec) { return Error::from_errno(ec.value()); }

// What lstat says of `path`: nothing there, a real directory, a regular file, or another kind.
enum class Kind { Missing, Directory, File, Other };

Kind kind_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISREG(st.st_mode)) return Kind::File;
  return Kind::Other;
}

bool ends_name(char32_t c) {
  return text::is_white_space(c) || c == '"' || c == '\'' || c == '(' || c == ')' || c == '<' ||
         c == '>' || c == '[' || c == ']';
}

bool unsafe_in_extension(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c) ||
         std::u32string_view(U"()[]<>\"'`\\#?%:").find(c) != std::u32string_view::npos;
}

// Calls `each(code point, its bytes)` for every code point of valid UTF-8 `s`.
template <class F>
void for_each_char(std::string_view s, F each) {
  while (!s.empty()) {
    char32_t c = 0xFFFD;
    size_t n = text::decode_one(s, c);
    if (n == 0) n = 1;
    each(c, s.substr(0, n));
    s.remove_prefix(n);
  }
}

// The plain names referred to from every Markdown file of `folder`.
Result<std::set<std::string>> referenced_in(const fs::path& folder) {
  auto files = task_files(folder);
  if (!files) return fail(files.error());
  std::set<std::string> names;
  for (const auto& f : *files) {
    auto body = fsio::read_text(f);
    if (!body) return fail(body.error());
    names.merge(referenced_assets(*body));
  }
  return names;
}

Status copy_image(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) return fail(fs_error(ec));
  return {};
}

}  // namespace

std::vector<std::pair<size_t, size_t>> ref_spans(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> spans;
  size_t pos = 0;
  for (size_t at; (at = text.find(kPrefix, pos)) != std::string_view::npos;) {
    size_t start = at + kPrefix.size(), end = start;
    while (end < text.size()) {
      char32_t c = 0xFFFD;
      size_t n = text::decode_one(text.substr(end), c);
      if (n == 0) n = 1;
      if (ends_name(c)) break;
      end += n;
    }
    if (end > start) spans.emplace_back(start, end);
    pos = end;
  }
  return spans;
}

std::set<std::string> referenced_assets(std::string_view text) {
  std::set<std::string> names;
  for (auto [start, end] : ref_spans(text)) {
    std::string_view name = text.substr(start, end - start);
    if (plain_name(name)) names.emplace(name);
  }
  return names;
}

std::string rewrite_refs(std::string_view text, const std::map<std::string, std::string>& renames) {
  std::string out;
  size_t copied = 0;
  for (auto [start, end] : ref_spans(text)) {
    auto it = renames.find(std::string(text.substr(start, end - start)));
    if (it == renames.end()) continue;
    out.append(text.substr(copied, start - copied));
    out.append(it->second);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string safe_name(std::string_view dropped) {
  std::string name = text::lossy_utf8(dropped);
  std::replace(name.begin(), name.end(), '/', '-');
  std::replace(name.begin(), name.end(), '\\', '-');
  auto [stem, extension] = split_extension(name);

  std::string clean;
  for_each_char(stem, [&](char32_t c, std::string_view bytes) {
    if (unsafe_in_extension(c) || c == '-') {
      if (!clean.ends_with('-')) clean += '-';
    } else {
      clean.append(bytes);
    }
  });
  size_t first = clean.find_first_not_of("-.");
  clean.erase(0, first == std::string::npos ? clean.size() : first);
  while (clean.ends_with('-')) clean.pop_back();
  if (clean.empty()) clean = "image";

  for_each_char(extension, [&](char32_t c, std::string_view bytes) {
    if (unsafe_in_extension(c)) {
      clean += '-';
    } else {
      clean.append(bytes);
    }
  });
  return clean;
}

std::string unique_name(const fs::path& dir, std::string_view name) {
  std::string safe = safe_name(name);
  auto [stem, extension] = split_extension(safe);
  std::string candidate = safe;
  for (unsigned n = 1; kind_of(dir / candidate) != Kind::Missing; ++n) {
    candidate = fmt::format("{}-{}{}", stem, n, extension);
  }
  return candidate;
}

Result<std::vector<fs::path>> task_files(const fs::path& folder) {
  std::vector<fs::path> files;
  auto walked = fsio::for_each_entry(folder, [&](const fs::directory_entry& entry) -> Status {
    std::error_code ec;
    auto st = entry.symlink_status(ec);
    if (ec) return fail(fs_error(ec));
    std::string name = entry.path().filename().string();
    if (st.type() == fs::file_type::regular && split_extension(name).second == ".md") {
      files.push_back(entry.path());
    }
    return {};
  });
  if (!walked) return fail(walked.error());
  return files;
}

Result<std::string> add_asset(const fs::path& folder, std::string_view id,
                              std::string_view dropped_name, std::string_view bytes) {
  if (!issue::is_issue_id(id)) return fail(layout::not_found(id));
  auto lock = git::lock_tree(folder);
  const fs::path dir = folder / "assets";
  Kind kind = kind_of(dir);
  if (kind != Kind::Missing && kind != Kind::Directory) {
    return fail(Error::other("assets is not a folder of this one's own"));
  }
  if (auto made = fsio::create_dirs(dir); !made) return fail(made.error());
  std::string stored = unique_name(dir, dropped_name);
  if (auto w = fsio::write_file(dir / stored, bytes); !w) return fail(w.error());
  const fs::path task = paths::issue_path(folder, id);
  auto body = fsio::read_text(task);
  if (!body) return fail(body.error());
  std::string updated = fmt::format("{}\n\n![](assets/{})\n", text::trim_end(*body), stored);
  if (auto w = fsio::write_file(task, updated); !w) return fail(w.error());
  return stored;
}

Result<std::vector<fs::path>> unreferenced_assets(const fs::path& folder) {
  const fs::path dir = folder / "assets";
  if (kind_of(dir) != Kind::Directory) return std::vector<fs::path>{};
  auto referenced = referenced_in(folder);
  if (!referenced) return fail(referenced.error());
  std::vector<fs::path> unused;
  auto walked = fsio::for_each_entry(dir, [&](const fs::directory_entry& entry) -> Status {
    std::error_code ec;
    auto st = entry.symlink_status(ec);
    if (ec || st.type() != fs::file_type::regular) return {};
    std::string name = entry.path().filename().string();
    if (!text::is_utf8(name) || !plain_name(name) || name.starts_with('.')) return {};
    if (!referenced->contains(name)) unused.push_back(entry.path());
    return {};
  });
  if (!walked) return fail(walked.error());
  std::sort(unused.begin(), unused.end());
  return unused;
}

Result<size_t> sweep_assets(const fs::path& folder) {
  auto lock = git::lock_tree(folder);
  auto unused = unreferenced_assets(folder);
  if (!unused) return fail(unused.error());
  size_t deleted = 0;
  for (const auto& image : *unused) {
    std::error_code ec;
    fs::remove(image, ec);
    if (ec) return fail(fs_error(ec));
    ++deleted;
  }
  return deleted;
}

Result<std::map<std::string, std::string>> relocate_assets(const fs::path& source, const fs::path& target,
                                                           std::string_view id) {
  if (!issue::is_issue_id(id)) return fail(layout::not_found(id));
  const fs::path task = paths::issue_path(target, id);
  auto body = fsio::read_text(task);
  if (!body) return fail(body.error());
  std::map<std::string, std::string> carried;
  std::set<std::string> carry = referenced_assets(*body);
  if (carry.empty()) return carried;
  const fs::path from = source / "assets", to = target / "assets";
  Kind target_kind = kind_of(to);
  if (target_kind != Kind::Missing && target_kind != Kind::Directory) return carried;
  if (kind_of(from) != Kind::Directory) return carried;
  auto still_used = referenced_in(source);
  if (!still_used) return fail(still_used.error());

  std::map<std::string, std::string> renames;
  for (const auto& name : carry) {
    if (kind_of(from / name) != Kind::File) continue;
    if (auto made = fsio::create_dirs(to); !made) return fail(made.error());
    std::string new_name = unique_name(to, name);
    if (still_used->contains(name)) {
      if (auto c = copy_image(from / name, to / new_name); !c) return fail(c.error());
    } else {
      std::error_code ec;
      fs::rename(from / name, to / new_name, ec);
      if (ec) {
        // Across file systems: copy, then delete the original.
        if (auto c = copy_image(from / name, to / new_name); !c) return fail(c.error());
        fs::remove(from / name, ec);
        if (ec) return fail(fs_error(ec));
      }
    }
    carried.emplace(name, new_name);
    if (new_name != name) renames.emplace(name, std::move(new_name));
  }
  if (!renames.empty()) {
    if (auto w = fsio::write_file(task, rewrite_refs(*body, renames)); !w) return fail(w.error());
  }
  return carried;
}

}  // namespace velmo_core::assets
