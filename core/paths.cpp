#include "core/paths.hpp"

#include <sys/stat.h>

#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"

namespace velmo_core::paths {
namespace {
constexpr std::string_view kPrefix = "page-";
constexpr std::string_view kSuffix = ".toml";
}  // namespace

std::string PageId::filename() const { return fmt::format("page-{}.toml", number_); }

std::string PageId::key() const { return fmt::format("page-{}", number_); }

std::optional<PageId> PageId::parse_filename(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  std::uint8_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc{} || end != digits.data() + digits.size() || number == 0) return std::nullopt;
  // Formatting back must give the same name: this refuses leading zeros.
  PageId page(number);
  if (page.filename() != name) return std::nullopt;
  return page;
}

bool is_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

Kind kind_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  return Kind::Other;
}

Status refuse_link(const fs::path& path) {
  if (kind_of(path) != Kind::Link) return {};
  return fail(Error::invalid(
      fmt::format("{} is a link; Velmo writes only inside the repository", text::lossy_utf8(path.native()))));
}

bool has_velmo_dir(const fs::path& folder) {
  return kind_of(folder) == Kind::Directory && kind_of(velmo_dir(folder)) == Kind::Directory;
}

fs::path velmo_dir(const fs::path& folder) { return folder / ".velmo"; }

fs::path issue_path(const fs::path& folder, std::string_view id) {
  std::string name(id);
  name += ".md";
  return folder / name;
}

fs::path page_path(const fs::path& folder, PageId page) { return velmo_dir(folder) / page.filename(); }

}  // namespace velmo_core::paths
