#pragma once
// The back end of the first-run screen: checking for git, classifying a chosen
// folder, making a fresh folder, creating a repository with its first folder,
// checking a proposed folder name and adopting a repository into the
// settings. Also the one way anything goes to the user's Trash.
//
// Every `path` must be absolute without "." or ".." components, as for the
// other commands.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/setup.hpp"
#include "desktop/app.hpp"

namespace velmo_app_lib::first_run {

namespace fs = std::filesystem;
using velmo_core::Result;
using velmo_core::Status;

// Moves the file, directory or link at `path` (not its target) to the user's
// Trash, the freedesktop one, through GIO. The error is GIO's description.
Status to_trash(const fs::path& path);

// An identity when `name` and `email` are both given and not blank after
// trimming; the trimmed texts.
std::optional<velmo_core::setup::Identity> identity_of(const std::optional<std::string>& name,
                                                       const std::optional<std::string>& email);

// Whether git can be run.
bool developer_tools();

// git comes with the system's package manager, which Velmo does not run: the
// error tells the user what to do.
Status install_developer_tools();

// The configured repository's path when it cannot be looked up any more (gone,
// no permission); none when it is there or none is configured.
std::optional<std::string> missing_repo();

// {"found": {"kind", ...}, "needsIdentity"} for the folder at `path`.
Result<nlohmann::ordered_json> inspect_folder(const std::string& path);

// Moves whatever is at `path` to the Trash, then makes an empty directory
// there (the parent must exist). Refuses, with nothing moved, a path that is
// or holds the home directory, the configuration directory or the configured
// repository, or lies inside that repository: "{name} could not go in the
// Trash: {why}".
Status new_folder(const std::string& path);

// What is wrong with `name` as the first folder of the repository at `path`.
Result<std::optional<std::string>> folder_name_problem(const std::string& path, const std::string& name);

// Makes the repository at `path` with its first folder `folder`, and the
// identity when `name` and `email` give one. The repository is not adopted.
Status make_repo(const std::string& path, const std::string& folder, const std::optional<std::string>& name,
                 const std::optional<std::string>& email);

// Adopts the repository at `path`: sets the identity when given, forgets the
// remembered view when the repository changes, stores `path` in config.toml
// and lets the page load its images.
Status choose_repo(App& app, const std::string& path, const std::optional<std::string>& name,
                   const std::optional<std::string>& email);

}  // namespace velmo_app_lib::first_run
