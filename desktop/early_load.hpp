#pragma once
// The first folder's load, started by the shell while the web view starts, so
// that the page's first `load_folder` finds its answer ready instead of
// loading only after the page's script has run.

#include <optional>
#include <string>

#include "core/error.hpp"
#include "desktop/commands.hpp"

namespace velmo_app_lib::early_load {

// The folder the page opens first: the saved active tab, else (no tabs saved)
// the target `open_target` names. Nothing without a repository or with an
// empty tab list saved.
std::optional<std::string> first_folder();

// Loads `first_folder()` on a worker, as `load_folder` does, with the folder's
// fingerprint from before the load.
void start(commands::Commits& commits);

// Waits until the early load, when one was started, has finished; takes
// nothing.
void wait();

// Ends the early load, waiting for it while it runs: its answer when it
// loaded `path` and the folder's fingerprint is still the one from before that
// load (nothing changed it since), else nothing, and the caller loads. Only
// the first call can answer: the page's first load is the one that waits.
std::optional<velmo_core::Result<commands::FolderView>> take(const std::string& path);

// The page's `load_folder`: the early load's answer when `take` has one, else
// `commands::load_folder`.
velmo_core::Result<commands::FolderView> load_folder(commands::Commits& commits, const std::string& path);

}  // namespace velmo_app_lib::early_load
