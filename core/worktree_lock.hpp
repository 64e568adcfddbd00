/*
 * Hands out one recursive mutex per working tree, keyed by the directory's weakly canonical path,
 * or by its parent when the directory holds `.velmo`.
 */
#pragma once
// Placeholder with the git runner's interface until its working-tree lock lands.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace velmo_core::git {

using TreeLock = std::unique_lock<std::recursive_mutex>;

inline TreeLock lock_tree(const std::filesystem::path& dir) {
  static auto* mu = new std::mutex;
  static auto* locks = new std::map<std::filesystem::path, std::unique_ptr<std::recursive_mutex>>;
  auto root = std::filesystem::weakly_canonical(dir);
  if (std::filesystem::exists(root / ".velmo")) root = root.parent_path();
  std::lock_guard g(*mu);
  // Entries are never erased, so the mutex a returned lock refers to stays alive.
  auto& m = (*locks)[root];
  if (!m) m = std::make_unique<std::recursive_mutex>();
  return TreeLock(*m);
}

}  // namespace velmo_core::git
