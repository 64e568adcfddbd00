#pragma once
// Task images: files in the `assets` directory of a task's folder (or of the repository root for
// the Inbox), linked from the task's Markdown as `assets/<name>` (read by markdown_refs). Adding
// stores an image under a safe unique name and appends a reference; sweeping deletes images no
// Markdown file of the repository names; relocating carries a moved task's images to its new
// folder.
//
// `assets` must be a real directory: a link, even to a directory, is never taken for one.

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace velmo_core::assets {

namespace fs = std::filesystem;

// Stores `bytes` under `unique_name(<folder>/assets, dropped_name)` and appends
// "\n\n![](assets/<stored>)\n" to the task's text less its trailing white space. Returns the
// stored name. Refuses an `id` that is no task id with "no such task: {id}" (not found), and an
// `assets` that is a file or a link with "assets is not a folder of this one's own". When the
// task cannot be read or written the image stays (a sweep removes it). Under the working-tree
// lock.
Result<std::string> add_asset(const fs::path& folder, std::string_view id,
                              std::string_view dropped_name, std::string_view bytes);

// The images of `<folder>/assets` (regular files with plain, valid UTF-8 names not beginning
// with ".") that neither a Markdown file of the repository (`*.md` in `git::repo_root(folder)`
// and the directories in it, git's own left out, links not followed) nor the texts `kept` (tasks
// that undo can still bring back) name (markdown_refs::Mentions), as full paths, sorted. A text
// that is not UTF-8 is read with U+FFFD in place of what is not. Empty when `assets` is missing
// or not a real directory. A Markdown file or directory that cannot be read is an error naming
// it ("{path}: {message}").
Result<std::vector<fs::path>> unreferenced_assets(const fs::path& folder, const std::vector<std::string>& kept = {});

// Deletes the unreferenced images in order, those still unreferenced when looked at again after
// fsio::wait_for_outside_save (a task file being saved by another program may refer to nothing
// for a moment); the first error stops the sweep. Returns how many were deleted. Under the
// working-tree lock.
Result<std::size_t> sweep_assets(const fs::path& folder, const std::vector<std::string>& kept = {});

// After the task `id` moved from `source` to `target`: carries the images it names from
// `<source>/assets` to `<target>/assets`, renamed when the target has the name already or the
// name is not safe, and rewrites the task's references that do not name them as
// `assets/<new name>` already. An image with a reference the rewrite leaves as it stands keeps
// the name the text gives it or, when the target has that name, takes the first numbered one
// ("{stem}-{n}{ext}" of that name) the reference can be given; one that can have neither (its
// name begins with ".", say) is not carried and stays at the source. An image is copied when
// another Markdown file at the source still names it or cannot be read, or one of the task's
// references to it is left as it stands; else moved. Nothing at the target is replaced. Does
// nothing when either `assets` is not a real directory. Returns each image carried: its name at
// the source and its name at the target. Refuses an `id` that is no task id with "no such task:
// {id}" (not found).
Result<std::map<std::string, std::string>> relocate_assets(const fs::path& source, const fs::path& target,
                                                           std::string_view id);

// `text` with every reference whose name is a key of `renames` replaced to name the mapped
// image (markdown_refs::replacement); a reference that reads so already is left as it stands.
// A reference is replaced only where the text then reads as before in every other reference and
// as the new name in this one; one whose renaming would change how the text reads otherwise (a
// mention inside a link that does not parse, say) is left as it stands too.
// References are read against the names `renames` holds, old and new. Where `left` is given,
// it receives each name with a reference left as it stands though its text is not the
// replacement, and each the text names only inside another reference (no reference to rename).
std::string rewrite_refs(std::string_view text, const std::map<std::string, std::string>& renames,
                         std::set<std::string>* left = nullptr);

// A name safe for the images directory: slashes become hyphens; in the stem every run of unsafe
// characters (controls, white space, brackets, quotes, backtick, backslash, # ? % & : and the
// hyphen) becomes one hyphen and leading hyphens and dots and trailing hyphens go ("image" when
// nothing is left); in the extension each unsafe character but the hyphen becomes a hyphen.
std::string safe_name(std::string_view name);

// Splits at the last "." that is not the first character: the stem, and the extension with its
// dot; without such a dot the whole name is the stem and the extension is empty.
std::pair<std::string, std::string> split_extension(std::string_view name);

// The safe name, or "{stem}-{n}{ext}" with the first n from 1 up for which nothing exists in
// `dir` (links not followed).
std::string unique_name(const fs::path& dir, std::string_view name);

// Non-empty, not "." or "..", and without "/", "\" or a NUL byte: one file name.
bool plain_name(std::string_view name);

// The folder's Markdown files: its regular files (links not followed) with the extension "md",
// in directory order.
Result<std::vector<fs::path>> task_files(const fs::path& folder);

}  // namespace velmo_core::assets
