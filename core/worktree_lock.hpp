#pragma once
// Placeholder until the repository's working-tree lock lands with the git runner.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace velmo_core::worktree {

using Guard = std::unique_lock<std::recursive_mutex>;

inline Guard lock_repository(const std::filesystem::path& repository) {
  static auto* mu = new std::mutex;
  static auto* locks = new std::map<std::filesystem::path, std::unique_ptr<std::recursive_mutex>>;
  std::lock_guard g(*mu);
  auto& m = (*locks)[repository.lexically_normal()];
  if (!m) m = std::make_unique<std::recursive_mutex>();
  return Guard(*m);
}

inline Guard lock_folder(const std::filesystem::path& folder) {
  auto normal = folder.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  return lock_repository(normal.parent_path());
}

}  // namespace velmo_core::worktree
