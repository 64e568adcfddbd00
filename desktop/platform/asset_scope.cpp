/*
 * Maps a percent-encoded URL path to a file the asset scheme may serve. decode_path turns the
 * escapes into bytes; resolve then canonicalises the result with realpath and requires a regular
 * file. The file is accepted only under a root granted by allow and outside any .git below that
 * root. Roots and requests are both canonical, so comparing path elements is enough, and mutex_
 * guards roots_ between allow and resolve.
 */
#include "desktop/platform/asset_scope.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace velmo_app_lib::platform {

namespace fs = std::filesystem;
using velmo_core::Error;
using velmo_core::fail;

namespace {

// The value of one hex digit in either case, or -1 for any other character.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `path` lies under `root` (both canonical), whole components only.
bool under(const fs::path& path, const fs::path& root) {
  // Walks both paths element by element, so /repo2/x.png is not under /repo even though the
  // strings share a prefix.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::optional<fs::path> real(const fs::path& p) {
  // realpath fails on a path that does not exist, so real also tells whether the path exists.
  char buffer[PATH_MAX];
  if (!::realpath(p.c_str(), buffer)) return std::nullopt;
  return fs::path(buffer);
}

}  // namespace

velmo_core::Result<std::string> decode_path(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // A percent needs two more characters: for "/a%0", i is 2 and the size is 4, so i + 2 >= 4
      // refuses it.
      if (i + 2 >= encoded.size()) return fail(Error::invalid("bad percent escape"));
      int hi = hex(encoded[i + 1]);
      int lo = hex(encoded[i + 2]);
      if (hi < 0 || lo < 0) return fail(Error::invalid("bad percent escape"));
      c = static_cast<char>(hi * 16 + lo);
      // The check runs on the decoded byte, so %2F and %5c are refused while a literal / still
      // separates components.
      if (c == '/' || c == '\\') return fail(Error::invalid("encoded separator"));
      i += 2;
    }
    // A literal NUL and %00 both reach this check.
    if (c == '\0') return fail(Error::invalid("NUL in path"));
    out.push_back(c);
  }
  return out;
}

void AssetScope::allow(const fs::path& dir) {
  auto canonical = real(dir);
  if (!canonical) return;  // a root that does not resolve serves nothing
  std::lock_guard lock(mutex_);
  // A root that is already granted is not added again.
  for (const auto& r : roots_)
    if (r == *canonical) return;
  roots_.push_back(*canonical);
}

velmo_core::Result<fs::path> AssetScope::resolve(std::string_view encoded_path) const {
  auto decoded = decode_path(encoded_path);
  if (!decoded) return fail(decoded.error());
  fs::path requested(*decoded);
  if (!requested.is_absolute()) return fail(Error::invalid("not an absolute path"));
  auto resolved = real(requested);
  if (!resolved) return fail(Error::not_found("no such file"));
  struct stat st {};
  // Directories and other non-regular files are refused here, before any root is consulted.
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(Error::not_found("not a file"));
  std::lock_guard lock(mutex_);
  for (const auto& root : roots_) {
    if (!under(*resolved, root)) continue;
    // Git's own files (objects, hooks, config) are never images of a task.
    bool in_git = false;
    // Starting past as many elements as the root has leaves only the part below the root; a .git
    // element there rules out this root, and the loop goes on to the next one.
    for (auto it = std::next(resolved->begin(), std::distance(root.begin(), root.end())); it != resolved->end(); ++it)
      if (*it == ".git") in_git = true;
    if (!in_git) return *resolved;
  }
  return fail(Error::not_found("outside the granted directories"));
}

}  // namespace velmo_app_lib::platform
