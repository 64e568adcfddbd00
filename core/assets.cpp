#include "core/assets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/issue.hpp"
#include "core/layout.hpp"
#include "core/markdown_refs.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace velmo_core::assets {
namespace {

Error fs_error(const std::error_code& ec) { return Error::from_errno(ec.value()); }

using paths::Kind;
using paths::kind_of;

bool unsafe_in_extension(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || text::is_white_space(c) ||
         std::u32string_view(U"()[]<>\"'`\\#?%&:").find(c) != std::u32string_view::npos;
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

// Adds the entry's name to `images` when it is an image: a regular file (links not followed)
// with a plain, valid UTF-8 name.
void add_image(const fs::directory_entry& entry, markdown_refs::Images& images) {
  std::string name = entry.path().filename().native();
  if (!text::is_utf8(name) || !plain_name(name)) return;
  if (auto plain = fsio::is_plain_file(entry); plain && *plain) images.insert(std::move(name));
}

// The images of `dir`.
Result<markdown_refs::Images> images_in(const fs::path& dir) {
  markdown_refs::Images images;
  auto walked = fsio::for_each_entry(dir, [&](const fs::directory_entry& entry) -> Status {
    add_image(entry, images);
    return {};
  });
  if (!walked) return fail(walked.error());
  return images;
}

// Those of `images` that a Markdown file of `folder` names.
Result<std::set<std::string>> named_in(const fs::path& folder, const markdown_refs::Images& images) {
  std::set<std::string> named;
  if (images.empty()) return named;
  auto files = task_files(folder);
  if (!files) return fail(files.error());
  for (const auto& f : *files) {
    auto body = fsio::read_text(f);
    if (!body) return fail(body.error());
    named.merge(markdown_refs::named(*body, images));
  }
  return named;
}

// A directory as the file system knows it, however a path spells it.
struct DirId {
  dev_t device;
  ino_t inode;
  friend bool operator==(const DirId&, const DirId&) = default;
};

// The identity of the directory at `path` (links not followed): none for anything else.
std::optional<DirId> dir_id(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirId{st.st_dev, st.st_ino};
}

// Calls `each` for every Markdown file (a regular file, links not followed, named "*.md") in
// `dir` and the directories in it, however deep, but for git's own and `skip` (listed already),
// and adds to `images`, where given, the images of `dir` itself. An error names its file.
Status walk(const fs::path& dir, const std::optional<DirId>& skip, const std::function<Status(const fs::path&)>& each,
            markdown_refs::Images* images = nullptr) {
  auto visit = [&](const fs::directory_entry& entry) -> Status {
    const fs::path& path = entry.path();
    const std::string_view name = path.native();
    if (name.ends_with("/.git")) return {};
    std::error_code ec;
    if (!entry.is_symlink(ec) && !ec && entry.is_directory(ec)) {
      // Only the directory skipped is asked who it is: it is always an "assets".
      if (skip && name.ends_with("/assets") && dir_id(path) == skip) return {};
      return walk(path, skip, each);
    }
    if (ec) return fail(fsio::about(path, fs_error(ec)));
    if (images) add_image(entry, *images);
    if (!name.ends_with(".md") || name.ends_with("/.md")) return {};
    auto plain = fsio::is_plain_file(entry);
    if (!plain) return fail(fsio::about(path, plain.error()));
    return *plain ? each(path) : Status{};
  };
  std::optional<Error> failed;  // an entry's, naming its file already
  auto walked = fsio::for_each_entry(dir, [&](const fs::directory_entry& entry) -> Status {
    auto visited = visit(entry);
    if (!visited) failed = visited.error();
    return visited;
  });
  if (failed) return fail(*failed);
  if (!walked) return fail(fsio::about(dir, walked.error()));
  return {};
}

// `name`, or "{stem}-{n}{ext}" with the first n from 1 up, that nothing in `dir` has (links not
// followed) and `taken` does not hold.
std::string first_free(const fs::path& dir, const std::string& name, const std::set<std::string>& taken) {
  auto [stem, extension] = split_extension(name);
  std::string candidate = name;
  for (unsigned n = 1; taken.contains(candidate) || kind_of(dir / candidate) != Kind::Missing; ++n) {
    candidate = fmt::format("{}-{}{}", stem, n, extension);
  }
  return candidate;
}

Status copy_image(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) return fail(fs_error(ec));
  return {};
}

}  // namespace

std::string rewrite_refs(std::string_view text, const std::map<std::string, std::string>& renames,
                         std::set<std::string>* left) {
  markdown_refs::Images images;
  for (const auto& [name, now] : renames) {
    images.insert(name);
    images.insert(now);
  }
  const auto before = markdown_refs::read(text, images);
  struct Change {
    std::string now;
    const std::string* name;
    bool taken = true;
  };
  std::vector<std::optional<Change>> changes(before.size());
  bool any = false;
  for (size_t i = 0; i < before.size(); ++i) {
    const auto& ref = before[i];
    auto it = renames.find(ref.name);
    if (it == renames.end()) continue;
    std::string now = markdown_refs::replacement(it->second, ref.destination);
    if (text.substr(ref.first, ref.last - ref.first) == now) continue;
    changes[i] = Change{std::move(now), &it->second};
    any = true;
  }
  auto settled = [&]() -> std::string {
    if (!any) return std::string(text);

    // The text with the changes taken, and how its references should then read: as before, but
    // each one changed as its new name, each at its place.
    std::vector<markdown_refs::Ref> want;
    auto apply = [&] {
      std::string out;
      size_t copied = 0;
      want.clear();
      for (size_t i = 0; i < before.size(); ++i) {
        const auto& ref = before[i];
        out.append(text.substr(copied, ref.first - copied));
        auto& read_as = want.emplace_back(ref);
        read_as.first = out.size();
        if (changes[i] && changes[i]->taken) {
          out.append(changes[i]->now);
          read_as.name = *changes[i]->name;
        } else {
          out.append(text.substr(ref.first, ref.last - ref.first));
        }
        read_as.last = out.size();
        copied = ref.last;
      }
      out.append(text.substr(copied));
      return out;
    };
    auto reads_right = [&](const std::string& out) { return markdown_refs::read(out, images) == want; };

    if (std::string out = apply(); reads_right(out)) return out;
    // Where references interleave (a mention inside a link that does not parse, say),
    // renaming one can change how another reads. A change is taken only where the text still
    // reads right with it, until no further one can be; the others are left as they stand.
    for (auto& c : changes) {
      if (c) c->taken = false;
    }
    for (bool more = true; more;) {
      more = false;
      for (auto& c : changes) {
        if (!c || c->taken) continue;
        c->taken = true;
        if (reads_right(apply())) {
          more = true;
        } else {
          c->taken = false;
        }
      }
    }
    if (left) {
      for (size_t i = 0; i < changes.size(); ++i) {
        if (changes[i] && !changes[i]->taken) left->insert(before[i].name);
      }
    }
    return apply();
  };
  std::string out = settled();
  if (left) {
    // A mention inside another reference names its image with no reference of its own to rename.
    const auto after = markdown_refs::read(out, images);
    for (const auto& name : markdown_refs::named(out, images)) {
      auto it = renames.find(name);
      if (it != renames.end() && it->second != name &&
          std::ranges::none_of(after, [&](const markdown_refs::Ref& ref) { return ref.name == name; })) {
        left->insert(name);
      }
    }
  }
  return out;
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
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
  return first_free(dir, safe_name(name), {});
}

Result<std::vector<fs::path>> task_files(const fs::path& folder) {
  std::vector<fs::path> files;
  auto walked = fsio::for_each_entry(folder, [&](const fs::directory_entry& entry) -> Status {
    if (split_extension(entry.path().filename().native()).second != ".md") return {};
    auto plain = fsio::is_plain_file(entry);
    if (!plain) return fail(plain.error());
    if (*plain) files.push_back(entry.path());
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
  std::string updated =
      fmt::format("{}\n\n![]({})\n", text::trim_end(*body), markdown_refs::replacement(stored, true));
  if (auto w = fsio::write_file(task, updated); !w) return fail(w.error());
  return stored;
}

Result<std::vector<fs::path>> unreferenced_assets(const fs::path& folder, const std::vector<std::string>& kept) {
  const fs::path dir = folder / "assets";
  const std::optional<DirId> id = dir_id(dir);
  if (!id) return std::vector<fs::path>{};
  // The images and the Markdown files among them come from one listing, which the walk of the
  // repository then skips: a text there may name an image too.
  markdown_refs::Images images;
  std::vector<fs::path> among;  // the Markdown files there
  auto listed = walk(
      dir, std::nullopt,
      [&](const fs::path& file) -> Status {
        among.push_back(file);
        return {};
      },
      &images);
  if (!listed) return fail(listed.error());
  std::erase_if(images, [](const std::string& name) { return name.starts_with('.'); });
  if (images.empty()) return std::vector<fs::path>{};
  // Any Markdown file of the repository may name the image (an Inbox capture names a folder's
  // image as "Work/assets/x.png"), and one that cannot be read might: it stops the sweep.
  const markdown_refs::Mentions mentions(images);
  std::set<std::string> named;
  auto read = [&](const fs::path& file) -> Status {
    auto body = fsio::read_file(file);
    if (!body) return fail(fsio::about(file, body.error()));
    mentions.find(*body, named);
    return {};
  };
  for (const auto& file : among) {
    if (auto r = read(file); !r) return fail(r.error());
  }
  if (auto walked = walk(git::repo_root(folder), id, read); !walked) return fail(walked.error());
  for (const auto& text : kept) mentions.find(text, named);
  std::vector<fs::path> unused;
  for (const auto& name : images) {
    if (!named.contains(name)) unused.push_back(dir / name);
  }
  return unused;
}

Result<size_t> sweep_assets(const fs::path& folder, const std::vector<std::string>& kept) {
  auto lock = git::lock_tree(folder);
  auto unused = unreferenced_assets(folder, kept);
  if (!unused) return fail(unused.error());
  if (unused->empty()) return 0;
  // A task file caught in the middle of an outside save (renamed aside, emptied, half written)
  // refers to none of its images: only those a second look, a moment later, finds unused too go.
  fsio::wait_for_outside_save();
  auto again = unreferenced_assets(folder, kept);
  if (!again) return fail(again.error());
  std::erase_if(*unused, [&](const fs::path& image) { return !std::binary_search(again->begin(), again->end(), image); });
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
  const std::map<std::string, std::string> none;
  const fs::path from = source / "assets", to = target / "assets";
  Kind target_kind = kind_of(to);
  if (target_kind != Kind::Missing && target_kind != Kind::Directory) return none;
  if (kind_of(from) != Kind::Directory) return none;
  auto images = images_in(from);
  if (!images) return fail(images.error());
  std::set<std::string> carry = markdown_refs::named(*body, *images);
  if (carry.empty()) return none;
  // An image another Markdown file at the source names stays there too. When one of them
  // cannot be read, any image might be: each is copied, never taken away.
  auto still_used = named_in(source, *images);

  // The names at the target, settled before anything is written. A reference that the rewrite
  // leaves as it stands still gives the image's old name, so that image keeps it there, or,
  // where the target holds it already, takes a numbered one the reference can be given. An
  // image that can have neither stays where it is: carried under another name, the text would
  // no longer find it anywhere. A name beginning with "." is never written as it stands: git
  // reads ".git", ".gitignore" and ".gitattributes" as its own.
  std::map<std::string, std::string> kept;  // images whose references stay: their names at the target
  std::set<std::string> stay;               // images not carried
  std::map<std::string, std::string> renames;
  std::set<std::string> left;
  std::string rewritten;
  auto names_of = [](const std::map<std::string, std::string>& images) {
    std::set<std::string> names;
    for (const auto& [_, name] : images) names.insert(name);
    return names;
  };
  for (bool again = true; again;) {
    renames = kept;
    std::set<std::string> taken = names_of(kept);
    for (const auto& name : carry) {
      if (kept.contains(name) || stay.contains(name)) continue;
      auto [at, _] = renames.emplace(name, first_free(to, safe_name(name), taken));
      taken.insert(at->second);
    }
    left.clear();
    rewritten = rewrite_refs(*body, renames, &left);
    again = false;
    for (const auto& name : left) {
      if (renames.at(name) == name) continue;
      again = true;
      if (kept.contains(name) || name.starts_with('.')) {
        kept.erase(name);
        stay.insert(name);
      } else {
        kept.emplace(name, first_free(to, name, names_of(kept)));
      }
    }
  }

  for (const auto& [name, new_name] : renames) {
    if (auto made = fsio::create_dirs(to); !made) return fail(made.error());
    // A reference left as it stands may still point at the source ("../Home/assets/x.png").
    if (!still_used || still_used->contains(name) || left.contains(name)) {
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
  }
  // Every carried image is named afresh: a path such as "../Work/assets/x.png" would still
  // point at the source.
  if (rewritten != *body) {
    if (auto w = fsio::write_file(task, rewritten); !w) return fail(w.error());
  }
  return renames;
}

}  // namespace velmo_core::assets
