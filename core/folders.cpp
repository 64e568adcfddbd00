#include "core/folders.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/git.hpp"
#include "core/text.hpp"

namespace velmo_core::folders {

Result<std::string> git_stdout(const std::filesystem::path& repo,
                               const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "core.quotepath=off", "--literal-pathspecs"};
  all.insert(all.end(), args.begin(), args.end());
  auto o = git::git(repo, all);
  if (!o) return fail(o.error());
  if (!o->status.success()) {
    return fail(Error::other(fmt::format("git {} failed: {}", fmt::join(args, " "),
                                         text::trim(text::lossy_utf8(o->err)))));
  }
  return text::lossy_utf8(o->out);
}

}  // namespace velmo_core::folders
