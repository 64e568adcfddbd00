/*
 * Backs the first-run commands. Each command checks the page's path with commands::folder_path,
 * then passes it to the setup or config helpers and returns JSON or a Status. new_folder is the
 * one destructive step: it tests the entry itself, not what a link points to, against the home,
 * settings and repository folders before GIO moves it to the Trash and a fresh directory is made.
 * choose_repo first sets any identity, then clears the saved view if the repository changed,
 * stores the path and grants the page access to its assets.
 */
#include "desktop/first_run.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/config.hpp"
#include "core/fsio.hpp"
#include "core/text.hpp"
#include "desktop/commands.hpp"

namespace velmo_app_lib::first_run {

using velmo_core::Error;
using velmo_core::fail;
using ordered_json = nlohmann::ordered_json;

namespace {

std::string text_of(const fs::path& path) { return velmo_core::text::lossy_utf8(path.native()); }

// `path` with its parent made canonical but its own last component kept, so
// that a link is the link; the lexical form when the parent cannot be found.
fs::path entry_itself(const fs::path& path) {
  fs::path entry = path.has_filename() ? path : path.parent_path();  // "a/b/" is "a/b"
  std::error_code ec;
  // Only the parent is canonicalised. Links above the entry are resolved, but a link at the entry
  // itself is kept, so a dangling link still names itself and trashing moves the link.
  fs::path parent = fs::canonical(entry.parent_path(), ec);
  if (ec) return entry.lexically_normal();
  return parent / entry.filename();
}

// `path` canonical, or lexically normal when it does not exist.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// Whether `path` is `inner` or one of its ancestors.
bool holds(const fs::path& path, const fs::path& inner) {
  // Compares element by element. For path "/home" and inner "/home/ada/x", path has 2 elements
  // ("/" and "home") and inner has 4; the first two match, so path holds inner. A path with more
  // elements can never be an ancestor.
  auto p = std::distance(path.begin(), path.end());
  auto i = std::distance(inner.begin(), inner.end());
  if (p > i) return false;
  return std::equal(path.begin(), path.end(), inner.begin());
}

// Why the entry at `path` must never go in the Trash, if it must not.
std::optional<std::string> kept_out_of_trash(const fs::path& path) {
  fs::path entry = entry_itself(path);
  std::vector<std::pair<fs::path, const char*>> kept;
  const char* home = std::getenv("HOME");
  // HOME is used when it is set and non-empty, otherwise GLib's home directory. Each kept place is
  // resolved so that links compare as their targets.
  kept.emplace_back(resolved(home && *home ? fs::path(home) : fs::path(g_get_home_dir())), "your home folder");
  kept.emplace_back(resolved(velmo_core::config::config_dir()), "Velmo's settings folder");
  std::optional<fs::path> repo;
  if (auto config = velmo_core::config::Config::load(velmo_core::config::config_path()); config && config->repo)
    kept.emplace_back(*(repo = resolved(*config->repo)), "your task repo");
  // Refuses an entry that is a kept place or an ancestor of one; for example, the parent of home
  // holds home.
  for (const auto& [place, what] : kept)
    if (holds(entry, place)) return fmt::format("it is or holds {}", what);
  // Its folders, `.git` above all, hold what the user keeps: trashing one loses tasks or history.
  if (repo && holds(*repo, entry)) return "it is inside your task repo";
  return std::nullopt;
}

// Maps each Inspection alternative to the JSON the page reads. The final branch turns every
// remaining alternative into "notEmpty".
ordered_json found_view(const velmo_core::setup::Inspection& found) {
  using I = velmo_core::setup::Inspection;
  return std::visit(
      [](const auto& kind) -> ordered_json {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, I::VelmoRepo>) {
          return {{"kind", "velmoRepo"}, {"repo", text_of(kind.top)}};
        } else if constexpr (std::is_same_v<K, I::InsideVelmoRepo>) {
          return {{"kind", "insideVelmoRepo"}, {"repo", text_of(kind.top)}};
        } else if constexpr (std::is_same_v<K, I::Empty>) {
          return {{"kind", "empty"}, {"isRepo", kind.is_repo}};
        } else if constexpr (std::is_same_v<K, I::InsideOtherRepo>) {
          return {{"kind", "insideOtherRepo"}, {"repo", text_of(kind.top)}};
        } else {
          return {{"kind", "notEmpty"}};
        }
      },
      found.kind);
}

}  // namespace

Status to_trash(const fs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool trashed = g_file_trash(file, nullptr, &error);
  // The GFile is released before the result is checked, so neither outcome leaks it.
  g_object_unref(file);
  if (trashed) return {};
  // When GIO reports failure without a GError, a fixed message is used instead.
  Error e = Error::other(error ? error->message : "the Trash refused it");
  g_clear_error(&error);
  return fail(std::move(e));
}

std::optional<velmo_core::setup::Identity> identity_of(const std::optional<std::string>& name,
                                                       const std::optional<std::string>& email) {
  if (!name || !email) return std::nullopt;
  // JSON texts are valid UTF-8, as trimming needs.
  velmo_core::setup::Identity identity{std::string(velmo_core::text::trim(*name)),
                                       std::string(velmo_core::text::trim(*email))};
  // Blank after trimming counts as absent; for example, "   " gives none.
  if (identity.name.empty() || identity.email.empty()) return std::nullopt;
  return identity;
}

bool developer_tools() { return velmo_core::setup::developer_tools(); }

Status install_developer_tools() {
  return fail(Error::other("Velmo cannot install git itself. Install it with your system's package manager "
                           "(on Debian or Ubuntu: sudo apt install git), then try again."));
}

std::optional<std::string> missing_repo() {
  auto config = velmo_core::config::Config::load(velmo_core::config::config_path());
  if (!config || !config->repo) return std::nullopt;
  struct stat st {};
  // stat follows links and fails on any error, so a missing target, a dangling link or a
  // permission error all report the repository as missing.
  if (::stat(config->repo->c_str(), &st) == 0) return std::nullopt;
  return text_of(*config->repo);
}

Result<ordered_json> inspect_folder(const std::string& path) {
  auto dir = commands::folder_path(path);
  if (!dir) return fail(dir.error());
  auto found = velmo_core::setup::inspect(*dir);
  if (!found) return fail(found.error());
  using I = velmo_core::setup::Inspection;
  // Identity is checked at the repository's top when the folder is, or lies inside, a Velmo
  // repository; otherwise at the folder itself.
  fs::path identity_dir = *dir;
  if (auto* repo = std::get_if<I::VelmoRepo>(&found->kind)) identity_dir = repo->top;
  if (auto* inside = std::get_if<I::InsideVelmoRepo>(&found->kind)) identity_dir = inside->top;
  return ordered_json{{"found", found_view(*found)},
                      {"needsIdentity", !velmo_core::setup::has_identity(identity_dir)}};
}

Status new_folder(const std::string& path) {
  auto dir = commands::folder_path(path);
  if (!dir) return fail(dir.error());
  struct stat st {};
  // lstat rather than stat: a dangling link exists as an entry and must be trashed, or mkdir below
  // would fail on it.
  if (::lstat(dir->c_str(), &st) == 0) {
    std::string name = velmo_core::fsio::file_name(*dir);
    // The guard runs before anything moves, so a refusal leaves the disk untouched.
    if (auto why = kept_out_of_trash(*dir))
      return fail(Error::invalid(fmt::format("{} could not go in the Trash: {}", name, *why)));
    if (auto trashed = to_trash(*dir); !trashed)
      return fail(Error::other(fmt::format("{} could not go in the Trash: {}", name, trashed.error().text)));
  }
  // When nothing was there and the parent is missing, nothing has been trashed and the errno text
  // is returned. The process umask reduces mode 0777.
  if (::mkdir(dir->c_str(), 0777) != 0) return fail(Error::from_errno(errno));
  return {};
}

Result<std::optional<std::string>> folder_name_problem(const std::string& path, const std::string& name) {
  auto dir = commands::folder_path(path);
  if (!dir) return fail(dir.error());
  return velmo_core::setup::folder_name_problem(*dir, name);
}

Status make_repo(const std::string& path, const std::string& folder, const std::optional<std::string>& name,
                 const std::optional<std::string>& email) {
  auto dir = commands::folder_path(path);
  if (!dir) return fail(dir.error());
  auto made = velmo_core::setup::make_repo(*dir, folder, identity_of(name, email));
  if (!made) return fail(made.error());
  return {};
}

Status choose_repo(App& app, const std::string& path, const std::optional<std::string>& name,
                   const std::optional<std::string>& email) {
  auto dir = commands::folder_path(path);
  if (!dir) return fail(dir.error());
  // The identity is written first and stays even when a later step fails. A missing or blank name
  // or email leaves git's configuration untouched.
  if (auto identity = identity_of(name, email))
    if (auto set = velmo_core::setup::set_identity(*dir, *identity); !set) return set;
  const fs::path config_path = velmo_core::config::config_path();
  // An unparseable config.toml stops adoption here, before state.toml is touched.
  if (auto editable = velmo_core::config::editable(config_path); !editable) return fail(editable.error());
  auto config = velmo_core::config::Config::load(config_path);
  // No config, no configured repository, or a different path (as decided by same_path) all count
  // as a change of repository.
  if (!config || !config->repo || !commands::same_path(*config->repo, *dir)) {
    // Another repository: the remembered folder and tabs belong to the old one.
    auto state = velmo_core::config::State::load(commands::state_path());
    if (!state) return fail(state.error());
    state->last_folder.reset();
    state->last_page = 0;
    state->tabs.reset();
    state->active_tab = 0;
    if (auto saved = state->save(commands::state_path()); !saved) return saved;
  }
  if (auto stored = velmo_core::config::set_repo(config_path, *dir); !stored) return stored;
  // Asset access is granted only after the path is stored.
  commands::allow_assets_in(app, *dir);
  return {};
}

}  // namespace velmo_app_lib::first_run
