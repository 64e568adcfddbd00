#pragma once
// Which back-end events the page listens to. The page subscribes by name and
// gets an id back; the shell sends an event only while some id listens to it,
// and forgets every id when the page loads again.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace velmo_app_lib::events {

class Listeners {
 public:
  // Starts a listener for `event`; its id, never 0 and never reused.
  uint32_t listen(std::string_view event);
  // Stops listener `id` of `event`. An unknown id changes nothing.
  void unlisten(std::string_view event, uint32_t id);
  // Whether any listener listens to `event`.
  bool heard(std::string_view event) const;
  // Forgets every listener (a new page has none).
  void clear();

 private:
  mutable std::mutex mutex_;
  uint32_t last_id_ = 0;
  std::multimap<std::string, uint32_t, std::less<>> ids_;  // under `mutex_`
};

}  // namespace velmo_app_lib::events
