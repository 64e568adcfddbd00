#include "core/issue.hpp"

#include <optional>

#include "core/text.hpp"

namespace velmo_core::issue {
namespace {

constexpr std::size_t kIdLength = 26;
constexpr std::string_view kExtension = ".md";

bool is_id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string_view> title_line(std::string_view body) {
  for (std::string_view line : text::lines(body)) {
    // Only a run of hashes at the very start is a heading mark; "  # Plan" keeps its hash.
    std::size_t hashes = line.find_first_not_of('#');
    line.remove_prefix(hashes == std::string_view::npos ? line.size() : hashes);
    line = text::trim(line);
    if (!line.empty()) return line;
  }
  return std::nullopt;
}

}  // namespace

bool is_issue_id(std::string_view text) {
  if (text.size() != kIdLength) return false;
  for (char c : text) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

bool is_issue_filename(std::string_view name) {
  return name.size() == kIdLength + kExtension.size() && name.ends_with(kExtension) &&
         is_issue_id(name.substr(0, kIdLength));
}

std::string title_of(std::string_view text) {
  return std::string(title_line(text).value_or("Untitled"));
}

bool has_title(std::string_view text) { return title_line(text).has_value(); }

}  // namespace velmo_core::issue
