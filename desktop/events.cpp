/*
 * A mutex-guarded multimap from event name to listener ids, where ids come from a counter that
 * only increases.
 */
#include "desktop/events.hpp"

namespace velmo_app_lib::events {

uint32_t Listeners::listen(std::string_view event) {
  std::lock_guard lock(mutex_);
  // Pre-incrementing from 0 makes the first id 1, so 0 is never handed out.
  uint32_t id = ++last_id_;
  ids_.emplace(std::string(event), id);
  return id;
}

void Listeners::unlisten(std::string_view event, uint32_t id) {
  std::lock_guard lock(mutex_);
  auto [from, to] = ids_.equal_range(event);
  for (auto it = from; it != to; ++it) {
    if (it->second == id) {
      ids_.erase(it);
      return;
    }
  }
}

bool Listeners::heard(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return ids_.find(event) != ids_.end();
}

void Listeners::clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

}  // namespace velmo_app_lib::events
