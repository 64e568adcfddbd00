#include "core/issue.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/fsio.hpp"
#include "core/text.hpp"

namespace velmo_core::issue {
namespace {

constexpr std::size_t kIdLength = 26;
constexpr std::string_view kExtension = ".md";

bool is_id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string_view> title_line(std::string_view body) {
  // Some phone apps start a file with a byte-order mark; it is no part of the first line's text.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  // Line by line, stopping at the title: every load reads every task's title, and splitting the
  // whole body first cost more than the rest of finding it.
  while (!body.empty()) {
    std::string_view line = text::next_line(body);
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

Result<TaskFile> read_task(const std::filesystem::path& path) {
  constexpr size_t kTitleWindow = 64 << 10;
  auto read = fsio::read_bounded(path, kMaxTaskFile, kTitleWindow);
  if (!read) return fail(read.error());
  if (read->whole) {
    if (!text::is_utf8(read->bytes)) return TaskFile{title_of(""), "", false, true};
    std::string title = title_of(read->bytes);
    return TaskFile{std::move(title), std::move(read->bytes), false};
  }
  // The window may end inside a line, or inside a character: only whole lines count.
  std::string_view head = read->bytes;
  if (size_t end = head.rfind('\n'); end != std::string_view::npos) head = head.substr(0, end);
  for (int cut = 0; cut < 3 && !head.empty() && !text::is_utf8(head); ++cut) head.remove_suffix(1);
  if (!text::is_utf8(head)) head = {};
  return TaskFile{title_of(head), "", true};
}

Error too_large(const std::filesystem::path& path) {
  return Error::invalid(fmt::format("{} is larger than {} MB, too large to open here; open it in your own editor",
                                    fsio::file_name(path), kMaxTaskFile >> 20));
}

}  // namespace velmo_core::issue
