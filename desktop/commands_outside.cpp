/*
 * Implements the commands that reach outside the board: polling a folder's files for changes,
 * swapping the folder watcher, starting an editor, terminal, file manager or link handler, and
 * adding or sweeping task images. The commands that take a folder path check it with `repo_folder`
 * or `board_folder` before touching the disk. Work that blocks, such as a directory scan or
 * waiting for an editor, runs through `runtime::blocking`. Commands that change files queue a
 * commit message through `record`, and error texts name the settings file through `settings_file`.
 */
#include "desktop/commands_outside.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/assets.hpp"
#include "core/config.hpp"
#include "core/folder.hpp"
#include "core/fsio.hpp"
#include "core/git.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "desktop/commands_undo.hpp"
#include "desktop/runtime.hpp"
#include "desktop/trace.hpp"

namespace velmo_app_lib::commands {

namespace fs = std::filesystem;
using velmo_core::Error;
using velmo_core::fail;
using velmo_core::Result;
using velmo_core::Status;

namespace {

// The settings file in use as the texts name it: "~/…" under the home
// directory, else its whole path.
std::string settings_file() {
  // The path is made lossless-safe text for messages; an unset HOME leaves `home` empty, so
  // nothing is shortened.
  std::string file = velmo_core::text::lossy_utf8(velmo_core::config::config_path().native());
  std::string_view home = std::getenv("HOME") ? std::getenv("HOME") : "";
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  // The prefix must end at a separator: with HOME "/home/u/" (trailing slash trimmed),
  // "/home/u/.config/velmo/config.toml" becomes "~/.config/velmo/config.toml", while
  // "/home/ux/config.toml" stays whole. A HOME of "/" never shortens.
  if (!home.empty() && home != "/" && file.starts_with(home) && file.size() > home.size() && file[home.size()] == '/')
    return "~" + file.substr(home.size());
  return file;
}

// Given whenever no editor can be read from the settings, including when config.toml fails to
// load.
std::string no_editor_text() {
  return fmt::format("No editor configured. Set `editor` in {} \u2014 for example `editor = \"code --wait\"` or "
                     "`editor = \"zed --wait\"`.",
                     settings_file());
}

// Written into a new folder config, and compared against it later to tell whether the user wrote
// anything.
constexpr std::string_view kFolderConfigHeader =
    "# Settings for this folder. Travels with it through git.\n#\n# Nothing is read from here yet.\n";

// `is_directory` follows links, and any error it reports is read as "not a folder".
Status a_directory(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return fail(Error::not_found(fmt::format("{} is not a folder", path)));
  return {};
}

// The directory that holds the folder, lexically (the path is checked: no
// ".." in it).
fs::path parent_dir(const std::string& path) {
  // A trailing separator leaves an empty filename, so it is dropped first: "/r/f/" and "/r/f" both
  // give "/r".
  fs::path p = fs::path(path).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  return p.parent_path();
}

}  // namespace

// ---- Fingerprint and watch ----

Result<std::pair<uint64_t, Nanos>> scan_mtimes(const fs::path& dir) {
  // readdir and fstatat on the open directory: the page polls this every
  // second, so no path is built per entry.
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return fail(Error::from_errno(errno));
  uint64_t count = 0;
  Nanos newest = 0;
  int error = 0;
  for (;;) {
    // Cleared so that a null entry with errno still 0 means the end of the directory, not a read
    // error.
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (!entry) {
      error = errno;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // DT_UNKNOWN is kept because some file systems never fill `d_type`; `fstatat` then decides.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    struct stat st {};
    // Links are not followed, so a link to a file is not counted; an entry that fails to stat ends
    // the whole scan with its errno.
    if (::fstatat(::dirfd(handle), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;
    ++count;
    // A file dated before the epoch is counted but adds no time.
    if (st.st_mtim.tv_sec < 0) continue;
    // For example 1700000000 seconds and 5 nanoseconds give 1700000000000000005.
    Nanos nanos = static_cast<Nanos>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(st.st_mtim.tv_nsec);
    if (nanos > newest) newest = nanos;
  }
  ::closedir(handle);
  // The directory is closed on both paths before an error is returned.
  if (error) return fail(Error::from_errno(error));
  return std::pair{count, newest};
}

namespace {

// Digits are inserted at the front: 407 gives "7", then "07", then "407". Zero needs its own case
// because the loop would not run.
std::string decimal(Nanos n) {
  if (n == 0) return "0";
  std::string out;
  while (n > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  }
  return out;
}

}  // namespace

// The text is "count:newest" over the regular files of the folder and of its `.velmo` directory;
// adding, removing or touching any of them changes it. With 3 files above and 2 inside, the count
// part is "5". The inbox flag lets the repository itself be polled.
Result<std::string> folder_fingerprint(const std::string& path) {
  if (auto ok = repo_folder(path, true); !ok) return fail(ok.error());
  // `path` is captured by value because the job runs on another thread.
  return runtime::blocking<std::string>("fingerprint task failed: {}", [path]() -> Result<std::string> {
    auto top = scan_mtimes(path);
    if (!top) return fail(top.error());
    auto [count, newest] = *top;
    if (velmo_core::paths::has_velmo_dir(path)) {
      auto inner = scan_mtimes(velmo_core::paths::velmo_dir(path));
      if (!inner) return fail(inner.error());
      count += inner->first;
      if (inner->second > newest) newest = inner->second;
    }
    return fmt::format("{}:{}", count, decimal(newest));
  });
}

// The new watcher starts before the lock is taken; when it fails to start, the old watch is left
// running.
Status watch_folder(App& app, const std::string& path, Watch& watch) {
  if (auto ok = repo_folder(path, true); !ok) return fail(ok.error());
  auto guard = watcher::start(app, path);
  if (!guard) return fail(guard.error());
  std::lock_guard lock(watch.mutex);
  // The old watch stops here, under the lock; the new one already runs.
  watch.guard.reset();
  watch.guard.emplace(std::move(*guard));
  return {};
}

// ---- Editor, terminal, file manager and links ----

std::vector<std::string> split_words(std::string_view command) {
  // Splits on Unicode white space only: quotes are ordinary characters, so "code --wait" gives
  // ["code", "--wait"].
  std::vector<std::string> words;
  std::string word;
  while (!command.empty()) {
    char32_t c = 0;
    size_t n = velmo_core::text::decode_one(command, c);
    // A byte that does not decode is kept in the word as it is, and the scan moves on by one byte.
    if (n == 0) {
      word += command.front();
      command.remove_prefix(1);
      continue;
    }
    if (velmo_core::text::is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(command.substr(0, n));
    }
    command.remove_prefix(n);
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Signal 0 means a normal exit, so code 1 gives "exit status: 1"; signal 9 gives "signal: 9
// (SIGKILL)".
std::string status_words(int code, int signal, bool core_dumped) {
  if (signal == 0) return fmt::format("exit status: {}", code);
  std::string out = fmt::format("signal: {}", signal);
  if (const char* abbrev = ::sigabbrev_np(signal)) out += fmt::format(" (SIG{})", abbrev);
  if (core_dumped) out += " (core dumped)";
  return out;
}

// The key must parse and the page must be listed in the folder: "page-3" of a folder with two
// pages is "no such page: page-3".
Result<fs::path> page_file(const std::string& path, const std::string& key) {
  auto page = page_from_key(key);
  if (!page) return fail(page.error());
  auto pages = velmo_core::folder::page_ids(path);
  if (!pages) return fail(pages.error());
  if (std::find(pages->begin(), pages->end(), *page) == pages->end())
    return fail(Error::not_found(fmt::format("no such page: {}", key)));
  return velmo_core::paths::page_path(path, *page);
}

// The file becomes the last argument. The call waits for the process, and a non-zero exit or a
// signal is a failure.
Status launch_editor(const std::string& editor, const fs::path& file) {
  auto words = split_words(editor);
  if (words.empty()) return fail(Error::invalid("editor command is empty"));
  velmo_core::process::Command command;
  command.program = words.front();
  command.args.assign(words.begin() + 1, words.end());
  command.args.push_back(file.native());
  auto pid = velmo_core::process::spawn(command, false);
  if (!pid) return fail(Error::other(fmt::format("could not launch {}: {}", command.program, pid.error().text)));
  auto status = velmo_core::process::wait(*pid);
  if (!status) return fail(status.error());
  if (!status->success())
    return fail(Error::other(fmt::format("{} exited with {}", command.program,
                                         status_words(status->code, status->signal, status->core_dumped))));
  return {};
}

namespace {

// The `editor` setting; the no-editor text when it is not set.
Result<std::string> configured_editor() {
  // A settings file that fails to load counts as having no editor.
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  if (!config || !config->editor) return fail(Error::other(no_editor_text()));
  return *config->editor;
}

Status edit_with(const std::string& editor, const fs::path& file) {
  // Run on the blocking pool because `launch_editor` waits until the editor exits.
  return runtime::blocking<void>("editor task failed: {}", [editor, file] { return launch_editor(editor, file); });
}

}  // namespace

// The path is not checked here; callers check it first.
Status edit_file(const fs::path& file) {
  auto editor = configured_editor();
  if (!editor) return fail(editor.error());
  return edit_with(*editor, file);
}

// The folder must be a board, and the page must be one of its pages.
Status edit_page(const std::string& path, const std::string& page) {
  if (auto ok = board_folder(path); !ok) return fail(ok.error());
  auto file = page_file(path, page);
  if (!file) return fail(file.error());
  return edit_file(*file);
}

Status edit_folder_config(const std::string& path) {
  // Every check comes before the write: a refused call leaves no `.velmo`
  // behind to make a board of a directory.
  if (auto ok = repo_folder(path); !ok) return fail(ok.error());
  // A `.velmo` that is a link is refused before anything can be created through it.
  if (auto ok = velmo_core::paths::refuse_link(velmo_core::paths::velmo_dir(path)); !ok) return ok;
  if (auto ok = a_directory(path); !ok) return ok;
  auto editor = configured_editor();
  if (!editor) return fail(editor.error());
  fs::path file = velmo_core::config::folder_config_path(path);
  const fs::path velmo = velmo_core::paths::velmo_dir(path);
  bool made_file = false, made_dir = false;
  {
    // The working-tree lock is held only while the file is created, and it is released before the
    // editor runs.
    auto lock = velmo_core::git::lock_tree(path);
    std::error_code ec;
    (void)fs::symlink_status(file, ec);
    // Only an absent file is created, so an existing one is edited as it is. `made_dir` records
    // whether this call made `.velmo`, so the cleanup removes only what the call added.
    if (ec) {
      made_dir = !velmo_core::fsio::occupied(velmo);
      if (auto made = velmo_core::fsio::create_dirs(velmo); !made) return made;
      if (auto written = velmo_core::fsio::write_file(file, kFolderConfigHeader); !written) return written;
      made_file = true;
    }
  }
  auto edited = edit_with(*editor, file);
  if (!edited && made_file) {
    // A failed editor leaves the folder as it was: a plain folder does not become a board
    // through a file nobody wrote in.
    auto lock = velmo_core::git::lock_tree(path);
    // Removed only while it still holds the untouched header; `rmdir` leaves `.velmo` in place if
    // anything else is in it, and its result is ignored.
    if (velmo_core::fsio::read_file(file).value_or("") == kFolderConfigHeader) {
      ::unlink(file.c_str());
      if (made_dir) ::rmdir(velmo.c_str());
    }
  }
  return edited;
}

// A missing settings file is created empty, with its directories. `edit_file` then reads it, and
// an empty file has no `editor`, so this gives the no-editor text.
Status edit_config() {
  fs::path file = velmo_core::config::config_path();
  std::error_code ec;
  (void)fs::status(file, ec);
  if (ec) {
    if (file.has_parent_path())
      if (auto made = velmo_core::fsio::create_dirs(file.parent_path()); !made) return made;
    if (auto written = velmo_core::fsio::write_file(file, ""); !written) return written;
  }
  return edit_file(file);
}

// The inbox flag lets captures in the repository be edited, and the id is checked before it is
// joined into the file name.
Status open_in_editor(const std::string& path, const std::string& id) {
  if (auto ok = repo_folder(path, true); !ok) return fail(ok.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  return edit_file(fs::path(path) / (id + ".md"));
}

// A configured terminal gets its words plus the folder as the last argument. Without one,
// `x-terminal-emulator` starts with only the working directory set, and nothing waits for it.
Status open_terminal(const std::string& path) {
  if (auto ok = repo_folder(path, true); !ok) return fail(ok.error());
  if (auto ok = a_directory(path); !ok) return ok;
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  velmo_core::process::Command command;
  command.dir = path;
  if (config && config->terminal) {
    auto words = split_words(*config->terminal);
    if (words.empty()) return fail(Error::invalid("`terminal` in config.toml is empty"));
    command.program = words.front();
    command.args.assign(words.begin() + 1, words.end());
    command.args.push_back(path);
  } else {
    command.program = "x-terminal-emulator";
  }
  if (auto started = velmo_core::process::start_detached(command); !started)
    return fail(Error::other(fmt::format(
        "Could not open a terminal ({}). Set `terminal` in {}.", started.error().text, settings_file())));
  return {};
}

// The repository root is opened as a directory; any other folder is shown as an item in its
// parent's window. Every failure reaches `done` as an error value.
void reveal_folder(const std::string& path, platform::Opener& opener, std::function<void(Status)> done) {
  if (auto ok = repo_folder(path, true); !ok) return done(fail(ok.error()));
  if (auto ok = a_directory(path); !ok) return done(ok);
  auto repo = repo_of(path);
  if (!repo) return done(fail(repo.error()));
  auto launched = [done = std::move(done)](Status s) {
    if (!s) return done(fail(Error::other(fmt::format("could not launch {}: {}", "the file manager", s.error().text))));
    done({});
  };
  if (same_path(path, *repo)) return launched(opener.open_directory(*repo));
  // When no file manager answers the call, its parent's window is the next best.
  opener.show_item(path, parent_dir(path), std::move(launched));
}

void reveal_folder(const std::string& path, std::function<void(Status)> done) {
  reveal_folder(path, platform::desktop_opener(), std::move(done));
}

Status open_link(const std::string& url, platform::Opener& opener) {
  std::string lowered = url;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!lowered.starts_with("http://") && !lowered.starts_with("https://") && !lowered.starts_with("mailto:"))
    return fail(Error::invalid(fmt::format("{} is not a web link", url)));
  if (auto opened = opener.open_uri(url); !opened)
    return fail(Error::other(fmt::format("could not launch {}: {}", "the default handler", opened.error().text)));
  return {};
}

Status open_link(const std::string& url) { return open_link(url, platform::desktop_opener()); }

// ---- Task images ----

Result<std::string> add_asset(const std::string& path, const std::string& id, const std::string& filename,
                              const std::vector<uint8_t>& bytes, Commits& commits) {
  // The size is checked before the disk is touched: 12582912 bytes reads as "12.0 MB", and the
  // limit is shown in whole MB through `>> 20`.
  if (auto ok = repo_folder(path, true); !ok) return fail(ok.error());
  if (auto ok = check_id(id); !ok) return fail(ok.error());
  if (bytes.size() > kMaxImageBytes)
    return fail(Error::invalid(fmt::format("the image is {:.1f} MB; Velmo keeps images up to {} MB",
                                           static_cast<double>(bytes.size()) / (1 << 20), kMaxImageBytes >> 20)));
  // A task that is not there gets no image: nothing would refer to it.
  struct stat st {};
  // A missing task file gives the errno of `stat`, such as ENOENT.
  if (::stat((fs::path(path) / (id + ".md")).c_str(), &st) != 0) return fail(Error::from_errno(errno));
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto stored = velmo_core::assets::add_asset(path, id, filename, data);
  if (!stored) return fail(stored.error());
  // The commit message names the stored asset as `add_asset` returned it.
  record(commits, path, fmt::format("velmo: add {}", *stored));
  return *stored;
}

Result<uint64_t> sweep_assets(LastAction& last, const std::string& path, Commits& commits) {
  // Only a board folder: anywhere else the sweep would judge images against
  // the wrong Markdown files and delete ones still in use.
  auto folder = board_folder(path);
  if (!folder) return fail(folder.error());
  // Undo writes a deleted task back as it was: its images must still be there.
  auto kept = undoable_texts(last, *folder);
  if (!kept) return fail(kept.error());
  auto swept = velmo_core::assets::sweep_assets(*folder, *kept);
  if (!swept) return fail(swept.error());
  // Nothing is queued when no image was removed.
  if (*swept > 0) record(commits, path, fmt::format("velmo: reclaim {} unused image(s)", *swept));
  return static_cast<uint64_t>(*swept);
}

}  // namespace velmo_app_lib::commands
