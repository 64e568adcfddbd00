#pragma once
// The folders of a repository and their lifecycle. For now: the git runner whose standard output
// the folder code reads.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmo_core::folders {

// Runs `git -c core.symlinks=false -c core.quotepath=off --literal-pathspecs <args...>` in
// `repo` (bounded as every git run, see core/git.hpp). On exit status 0, standard output as text
// (invalid UTF-8 replaced), untrimmed. Otherwise "git {args joined by spaces} failed: {trimmed
// stderr}"; a git that cannot be started is the operating system's error.
Result<std::string> git_stdout(const std::filesystem::path& repo,
                               const std::vector<std::string>& args);

}  // namespace velmo_core::folders
